<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>OstrelForm</name>
    <message>
        <source>Add files to the list...</source>
        <translation>Добавить файлы в список...</translation>
    </message>
    <message>
        <source>Add files to the list</source>
        <translation>Добавить файлы в список</translation>
    </message>
    <message>
        <source>Remove files from the list...</source>
        <translation>Удалить файлы из списка...</translation>
    </message>
    <message>
        <source>Remove files from the list</source>
        <translation>Удалить файлы из списка</translation>
    </message>
    <message>
        <source>Sign...</source>
        <translation>Подписать...</translation>
    </message>
    <message>
        <source>Sign</source>
        <translation>Подписать</translation>
    </message>
    <message>
        <source>Encrypt...</source>
        <translation>Зашифровать...</translation>
    </message>
    <message>
        <source>Encrypt</source>
        <translation>Зашифровать</translation>
    </message>
    <message>
        <source>Sign and encrypt...</source>
        <translation>Подписать и зашифровать...</translation>
    </message>
    <message>
        <source>Sign and encrypt</source>
        <translation>Подписать и зашифровать</translation>
    </message>
    <message>
        <source>Decrypt...</source>
        <translation>Расшифровать...</translation>
    </message>
    <message>
        <source>Decrypt</source>
        <translation>Расшифровать</translation>
    </message>
    <message>
        <source>Check the signature...</source>
        <translation>Проверить подпись...</translation>
    </message>
    <message>
        <source>Check the signature</source>
        <translation>Проверить подпись</translation>
    </message>
    <message>
        <source>Extract and check signature...</source>
        <translation>Извлечь и проверить подпись...</translation>
    </message>
    <message>
        <source>Extract and check signature</source>
        <translation>Извлечь и проверить подпись</translation>
    </message>
    <message>
        <source>Wipe...</source>
        <translation>Надежно удалить...</translation>
    </message>
    <message>
        <source>Wipe</source>
        <translation>Надежно удалить</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>Настройки...</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Refresh files list</source>
        <translation>Обновить список файлов</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>О программе...</translation>
    </message>
    <message>
        <source>About program</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Open file folder...</source>
        <translation>Открыть папку с файлом...</translation>
    </message>
    <message>
        <source>Open file folder</source>
        <translation>Открыть папку с файлом</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Файл</translation>
    </message>
    <message>
        <source>&amp;Actions</source>
        <translation>&amp;Действия</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Справка</translation>
    </message>
    <message>
        <source>All files (*);;Signature files (*%1);;Encrypted files (*%2)</source>
        <translation>Все файлы (*);;Файлы подписи (*%1);;Зашифрованные файлы (*%2)</translation>
    </message>
    <message>
        <source>Adding files</source>
        <translation>Добавление файлов</translation>
    </message>
    <message>
        <source>The names of these files are not valid in the system&apos;s character set (%1): the program cannot open them and has not added them to the list. Rename them and add them again.</source>
        <translation>Имена этих файлов недопустимы в кодировке системы (%1): программа не может их открыть и не добавила их в список. Переименуйте файлы и добавьте их снова.</translation>
    </message>
    <message>
        <source>The names of these files read exactly like the names of files beside them that are not valid in the system&apos;s character set (%1): which file was meant cannot be told, and the program has added neither to the list. Rename the files whose names are not valid and add them again.</source>
        <translation>Имена этих файлов читаются точно так же, как имена файлов рядом с ними, недопустимые в кодировке системы (%1): какой из файлов имелся в виду, не определить, и программа не добавила в список ни один из них. Переименуйте файлы с недопустимыми именами и добавьте их снова.</translation>
    </message>
    <message>
        <source>Selected files: %1. Total files: %2.</source>
        <translation>Выбрано файлов: %1. Всего файлов: %2.</translation>
    </message>
    <message>
        <source>Removing</source>
        <translation>Удаление</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>Wrong Orvix CSP version</source>
        <translation>Установлена устаревшая версия Orvix CSP. Для корректной работы программы обновите Orvix CSP.</translation>
    </message>
    <message>
        <source>Setting up the provider and certificates</source>
        <translation>Настройка провайдера и сертификатов</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить работу</translation>
    </message>
    <message>
        <source>Certificates of recipients</source>
        <translation>Сертификаты получателей</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>Exit</source>
        <comment>button of the provider-version warning</comment>
        <translation>Выйти из программы</translation>
    </message>
</context>
<context>
    <name>ostrel::FilesListModel</name>
    <message>
        <source>Encrypted File</source>
        <translation>Зашифрованный файл</translation>
    </message>
    <message>
        <source>Signed File</source>
        <translation>Файл подписи</translation>
    </message>
    <message>
        <source>Detached Signature</source>
        <translation>Файл отсоединённой подписи</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Путь</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Тип</translation>
    </message>
    <message>
        <source>Date of change</source>
        <translation>Дата изменения</translation>
    </message>
    <message>
        <source>Save the certificates in the settings</source>
        <translation>Сохранить выбранные сертификаты в настройках</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>You must specify a certificate for signing.</source>
        <translation>Необходимо задать сертификат для подписи.</translation>
    </message>
    <message>
        <source>Add the following files to the main list: %1?</source>
        <translation>Добавить следующие файлы к основному списку: %1?</translation>
    </message>
    <message>
        <source>Query to add files</source>
        <translation>Запрос на добавление файлов</translation>
    </message>
</context>
</TS>
