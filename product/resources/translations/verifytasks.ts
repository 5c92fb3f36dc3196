<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>Checking the signature</source>
        <translation>Проверка подписи</translation>
    </message>
    <message>
        <source>File extraction</source>
        <translation>Извлечение файла</translation>
    </message>
    <message>
        <source>A temporary folder cannot be created in the work folder.</source>
        <translation>Не удалось создать временную папку в рабочей папке.</translation>
    </message>
    <message>
        <source>The data signed in "%1" differ from the archive's file "%2": both would be extracted to the one file</source>
        <translation>Данные, подписанные в "%1", отличаются от файла архива "%2": оба извлеклись бы в один и тот же файл</translation>
    </message>
</context>
<context>
    <name>ostrel::tasks::CryptoUniversalSignVerify</name>
    <message>
        <source>The signature could not be verified.</source>
        <translation>Не удалось проверить подпись.</translation>
    </message>
</context>
</TS>
