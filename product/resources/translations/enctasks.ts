<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>Encryption</source>
        <translation>Шифрование</translation>
    </message>
    <message>
        <source>Signing and encryption</source>
        <translation>Подпись и шифрование</translation>
    </message>
    <message>
        <source>Archiving</source>
        <translation>Архивирование</translation>
    </message>
    <message>
        <source>Archiving group of files</source>
        <translation>Архивирование</translation>
    </message>
    <message>
        <source>Forming encrypted archive of files</source>
        <translation>Формирование зашифрованного архива файлов</translation>
    </message>
    <message>
        <source>Forming encrypted archive of signed files</source>
        <translation>Формирование зашифрованного архива подписанных файлов</translation>
    </message>
</context>
<context>
    <name>ostrel::tasks::ArchiveEncryptTask</name>
    <message>
        <source>Encrypted files (*%1);;All files (*)</source>
        <translation>Зашифрованные файлы (*%1);;Все файлы (*)</translation>
    </message>
    <message>
        <source>The archive was not made</source>
        <translation>Архив не создан</translation>
    </message>
    <message>
        <source>The archive was not made: %1</source>
        <translation>Архив не создан: %1</translation>
    </message>
    <message>
        <source>The files were not archived: %1</source>
        <translation>Файлы не заархивированы: %1</translation>
    </message>
</context>
<context>
    <name>ostrel::tasks::CryptoArcAndEncrypt</name>
    <message>
        <source>Specify the file to save the results of archiving and encryption operation</source>
        <translation>Укажите файл для сохранения результатов архивирования и шифрования</translation>
    </message>
</context>
<context>
    <name>ostrel::tasks::CryptoSignArcAndEncrypt</name>
    <message>
        <source>Specify the file to save the results of an operation signature, archiving and encryption</source>
        <translation>Укажите файл для сохранения результатов подписи, архивирования и шифрования</translation>
    </message>
    <message>
        <source>signing %1 failed</source>
        <translation>не удалось подписать %1</translation>
    </message>
</context>
</TS>
