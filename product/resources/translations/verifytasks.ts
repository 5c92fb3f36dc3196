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
</context>
<context>
    <name>ostrel::tasks::CryptoUniversalSignVerify</name>
    <message>
        <source>The signature could not be verified.</source>
        <translation>Не удалось проверить подпись.</translation>
    </message>
</context>
</TS>
