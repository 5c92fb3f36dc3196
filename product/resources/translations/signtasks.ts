<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>Signing</source>
        <translation>Подпись</translation>
    </message>
    <message>
        <source>Decryption</source>
        <translation>Расшифрование</translation>
    </message>
    <message>
        <source>Wipe file</source>
        <translation>Надежное удаление</translation>
    </message>
    <message>
        <source>Request for action with an existing file</source>
        <translation>Запрос действия с существующим файлом</translation>
    </message>
    <message>
        <source>A file %1 already exists, select the desired action on the file</source>
        <translation>Файл с именем %1 уже существует, выберите необходимое действие с файлом</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Перезаписать</translation>
    </message>
    <message>
        <source>Add sign</source>
        <translation>Добавить подпись</translation>
    </message>
</context>
</TS>
