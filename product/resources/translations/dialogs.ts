<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>CertManagerWidget</name>
    <message>
        <source>Encryption</source>
        <translation>Шифрование</translation>
    </message>
    <message>
        <source>Certificates of recipients list</source>
        <translation>Список сертификатов получателей</translation>
    </message>
    <message>
        <source>Add...</source>
        <translation>Добавить...</translation>
    </message>
    <message>
        <source>Remove...</source>
        <translation>Удалить...</translation>
    </message>
    <message>
        <source>Details...</source>
        <translation>Подробнее...</translation>
    </message>
    <message>
        <source>Additional information</source>
        <translation>Дополнительная информация</translation>
    </message>
    <message>
        <source>Archive files before encryption</source>
        <translation>Архивировать файлы перед шифрованием</translation>
    </message>
    <message>
        <source>Request certificates for encryption</source>
        <translation>Запрашивать сертификаты для шифрования</translation>
    </message>
    <message>
        <source>Removing</source>
        <translation>Удаление</translation>
    </message>
    <message>
        <source>The saved recipients (%1) are not shown and stay in the settings as they are.</source>
        <translation>Сохранённые получатели (%1) не показаны и останутся в настройках без изменений.</translation>
    </message>
    <message>
        <source>Set the certificates of recipients list</source>
        <translation>Укажите сертификаты получателей</translation>
    </message>
    <message>
        <source>For encryption to be used &quot;%1&quot;</source>
        <translation>Для шифрования будет использован криптопровайдер &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Could not find a suitable CSP for encryption, the recipient list can contain only certificates for which encryption is possible on a single cryptographic</source>
        <translation>Не удалось найти подходящий криптопровайдер для шифрования: в списке получателей могут быть только сертификаты, шифрование для которых возможно на одном криптопровайдере.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Owner</source>
        <translation>Владелец</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Издатель</translation>
    </message>
    <message>
        <source>Valid to</source>
        <translation>Действителен до</translation>
    </message>
    <message>
        <source>Data encryption algorithm</source>
        <translation>Алгоритм шифрования данных</translation>
    </message>
    <message>
        <source>Keys encryption algorithm</source>
        <translation>Алгоритм шифрования ключей</translation>
    </message>
</context>
<context>
    <name>SettingsForm</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Signing</source>
        <translation>Подпись</translation>
    </message>
    <message>
        <source>Use a certificate:</source>
        <translation>Использовать сертификат:</translation>
    </message>
    <message>
        <source>Not specified</source>
        <translation>Не задан</translation>
    </message>
    <message>
        <source>Details...</source>
        <translation>Подробнее...</translation>
    </message>
    <message>
        <source>Change...</source>
        <translation>Изменить...</translation>
    </message>
    <message>
        <source>Use attached signature</source>
        <translation>Использовать присоединенную подпись</translation>
    </message>
    <message>
        <source>Encryption</source>
        <translation>Шифрование</translation>
    </message>
    <message>
        <source>Encode to Base64</source>
        <translation>Кодировать в Base64</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>ostrel::SettingsForm</name>
    <message>
        <source>Not specified</source>
        <translation>Не задан</translation>
    </message>
    <message>
        <source> , expires </source>
        <translation> , действителен до </translation>
    </message>
    <message>
        <source>Change...</source>
        <translation>Изменить...</translation>
    </message>
    <message>
        <source>Set...</source>
        <translation>Задать...</translation>
    </message>
    <message>
        <source>The saved certificate is not shown and stays in the settings until you set another.</source>
        <translation>Сохранённый сертификат не показан и останется в настройках, пока вы не зададите другой.</translation>
    </message>
    <message>
        <source>TSP Server</source>
        <translation>TSP-сервер</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;body&gt;Insert a time stamp in the signature using &lt;a href=&quot;tsp.tsp&quot;&gt;%1&lt;/a&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;Добавлять в подпись штамп времени: &lt;a href=&quot;tsp.tsp&quot;&gt;%1&lt;/a&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>GetTSPServerUrl</name>
    <message>
        <source>TSP Server</source>
        <translation>TSP-сервер</translation>
    </message>
    <message>
        <source>Type the address of TSP server:</source>
        <translation>Введите адрес TSP-сервера:</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Проверить</translation>
    </message>
    <message>
        <source>Use a proxy</source>
        <translation>Использовать прокси-сервер</translation>
    </message>
    <message>
        <source>Proxy address:</source>
        <translation>Адрес прокси-сервера:</translation>
    </message>
    <message>
        <source>Use the system settings</source>
        <translation>Использовать системные настройки</translation>
    </message>
    <message>
        <source>ОК</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>ostrel::GetTspServerUrl</name>
    <message>
        <source>Information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>Connection to the server has successfully tested.</source>
        <translation>Соединение с сервером успешно проверено.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Error connecting to server.</source>
        <translation>Ошибка соединения с сервером.</translation>
    </message>
</context>
<context>
    <name>AboutForm</name>
    <message>
        <source>About Orvix Ostrel</source>
        <translation>О программе Orvix Ostrel</translation>
    </message>
    <message>
        <source>Orvix Ostrel</source>
        <translation>Orvix Ostrel</translation>
    </message>
    <message>
        <source>Orvix Ostrel %1.%2.%3.%4</source>
        <translation>Orvix Ostrel %1.%2.%3.%4</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Защита файлов электронной подписью и шифрованием. © Dalvoren, все права защищены.</translation>
    </message>
    <message>
        <source>If you have any questions, please contact &quot;Dalvoren&quot;</source>
        <translation>По всем вопросам обращайтесь в компанию &quot;Dalvoren&quot;</translation>
    </message>
    <message>
        <source>Internet contacts</source>
        <translation>&lt;html&gt;&lt;body&gt;Сайт: &lt;a href=&quot;https://www.dalvoren.example/&quot;&gt;www.dalvoren.example&lt;/a&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Phone contacts</source>
        <translation>&lt;html&gt;&lt;body&gt;Телефон:&lt;br/&gt;+7 (495) 000-00-00&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>We welcome your ideas and suggestions by e-mail</source>
        <translation>&lt;html&gt;&lt;body&gt;Ваши идеи и предложения мы ждем по адресу &lt;a href=&quot;mailto:ideas@dalvoren.example&quot;&gt;ideas@dalvoren.example&lt;/a&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
</TS>
