<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>SignInfoForm</name>
    <message>
        <source>Owner of signature</source>
        <translation>Владелец подписи</translation>
    </message>
    <message>
        <source>Date of signing</source>
        <translation>Дата подписи</translation>
    </message>
    <message>
        <source>Status of signature</source>
        <translation>Статус подписи</translation>
    </message>
    <message>
        <source>Certificate status</source>
        <translation>Статус сертификата</translation>
    </message>
    <message>
        <source>Time stamp</source>
        <translation>Штамп времени</translation>
    </message>
    <message>
        <source>Create report...</source>
        <translation>Создать отчет...</translation>
    </message>
    <message>
        <source>Details about the time stamp...</source>
        <translation>Штамп времени...</translation>
    </message>
    <message>
        <source>Details about the certificate...</source>
        <translation>Сертификат...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>ostrel::SignInfoForm</name>
    <message>
        <source>Result of checking the signature</source>
        <translation>Результат проверки подписи</translation>
    </message>
    <message>
        <source>The number of signature files: %1</source>
        <translation>Количество файлов подписи: %1</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>Не найдено</translation>
    </message>
    <message>
        <source>Correct</source>
        <translation>Верна</translation>
    </message>
    <message>
        <source>Not correct</source>
        <translation>Не верна</translation>
    </message>
    <message>
        <source>Weak algorithm</source>
        <translation>Ненадежный алгоритм</translation>
    </message>
    <message>
        <source>Is valid</source>
        <translation>Действителен</translation>
    </message>
    <message>
        <source>Is not valid</source>
        <translation>Недействителен</translation>
    </message>
    <message>
        <source>Absent</source>
        <translation>Отсутствует</translation>
    </message>
    <message>
        <source>Not checked</source>
        <comment>time stamp</comment>
        <translation>Не проверен</translation>
    </message>
    <message>
        <source>Not correct</source>
        <comment>time stamp</comment>
        <translation>Не верен</translation>
    </message>
    <message>
        <source>No signatures</source>
        <translation>Подписей нет</translation>
    </message>
    <message>
        <source>The file holds no signature.</source>
        <translation>Файл не содержит подписей.</translation>
    </message>
    <message>
        <source>Failure to create a report.</source>
        <translation>Ошибка создания отчета.</translation>
    </message>
    <message>
        <source>The report data %1 cannot be read: %2.</source>
        <translation>Не удалось прочитать данные отчета %1: %2.</translation>
    </message>
    <message>
        <source>The report stylesheet is missing.</source>
        <translation>Таблица стилей отчета отсутствует.</translation>
    </message>
    <message>
        <source>The report stylesheet is not valid: %1.</source>
        <translation>Таблица стилей отчета содержит ошибку: %1.</translation>
    </message>
    <message>
        <source>The report cannot be transformed: %1.</source>
        <translation>Не удалось преобразовать отчет: %1.</translation>
    </message>
    <message>
        <source>No reports folder is set.</source>
        <translation>Папка отчетов не задана.</translation>
    </message>
    <message>
        <source>The reports folder %1 cannot be used: the work folder %2 cannot be used now.</source>
        <translation>Папку отчетов %1 сейчас нельзя использовать: нельзя использовать рабочую папку %2.</translation>
    </message>
    <message>
        <source>The reports folder cannot be used. %1</source>
        <translation>Папку отчетов нельзя использовать. %1</translation>
    </message>
    <message>
        <source>The reports folder %1 cannot be created: %2.</source>
        <translation>Не удалось создать папку отчетов %1: %2.</translation>
    </message>
    <message>
        <source>The report %1 cannot be written: %2.</source>
        <translation>Не удалось записать отчет %1: %2.</translation>
    </message>
    <message>
        <source>The reports folder %1 holds too many reports of this second.</source>
        <translation>В папке отчетов %1 слишком много отчетов, созданных в эту секунду.</translation>
    </message>
    <message>
        <source>The report %1 was written, but no program to show it could be started.</source>
        <translation>Отчет %1 записан, но не удалось запустить программу для его просмотра.</translation>
    </message>
    <message>
        <source>Not accepted (time stamp)</source>
        <translation>Не принята (штамп времени)</translation>
    </message>
    <message>
        <source>The report %1 was written, but it could not be shown: the program %2 ended abnormally.</source>
        <translation>Отчет %1 записан, но показать его не удалось: программа %2 завершилась аварийно.</translation>
    </message>
    <message>
        <source>The report %1 was written, but the desktop has no program to show it (the program %2 ended with the status %3).</source>
        <translation>Отчет %1 записан, но на рабочем столе нет программы для его просмотра (программа %2 завершилась с кодом %3).</translation>
    </message>
    <message>
        <source>The report %1 was written, but it could not be shown: the program %2 ended with the status %3.</source>
        <translation>Отчет %1 записан, но показать его не удалось: программа %2 завершилась с кодом %3.</translation>
    </message>
    <message>
        <source>Signature check report</source>
        <translation>Отчет о проверке подписи</translation>
    </message>
</context>
<context>
    <name>TimeStampDetails</name>
    <message>
        <source>Time stamp details</source>
        <translation>Сведения о штампе времени</translation>
    </message>
    <message>
        <source>Time stamp:</source>
        <translation>Штамп времени:</translation>
    </message>
    <message>
        <source>Check result:</source>
        <translation>Результат проверки:</translation>
    </message>
    <message>
        <source>Time stamping authority name:</source>
        <translation>Служба штампов времени:</translation>
    </message>
    <message>
        <source>TSA policy ID:</source>
        <translation>Политика службы штампов:</translation>
    </message>
    <message>
        <source>Hash algorithm:</source>
        <translation>Алгоритм хэширования:</translation>
    </message>
    <message>
        <source>Details about TSA certificate...</source>
        <translation>Сертификат службы...</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>ostrel::TimeStampDetails</name>
    <message>
        <source>Success</source>
        <translation>Успешно</translation>
    </message>
    <message>
        <source>The signature of the time stamp is not correct</source>
        <translation>Неверная подпись штампа времени</translation>
    </message>
    <message>
        <source>The time stamp does not match this signature</source>
        <translation>Штамп времени не соответствует этой подписи</translation>
    </message>
    <message>
        <source>The time of the time stamp is impossible</source>
        <translation>Недопустимое время штампа</translation>
    </message>
    <message>
        <source>Nonce verification failed</source>
        <translation>Ошибка проверки случайного числа</translation>
    </message>
    <message>
        <source>Policy verification failed</source>
        <translation>Ошибка проверки политики</translation>
    </message>
    <message>
        <source>TSA server certificate not found</source>
        <translation>Сертификат службы штампов времени не найден</translation>
    </message>
    <message>
        <source>The certificate of the time-stamping service is not trusted (certificate chain)</source>
        <translation>Сертификат службы штампов времени не является доверенным (цепочка сертификатов)</translation>
    </message>
    <message>
        <source>The certificate of the time-stamping service is revoked</source>
        <translation>Сертификат службы штампов времени отозван</translation>
    </message>
    <message>
        <source>The certificate of the time-stamping service is not valid at the time of the stamp</source>
        <translation>Сертификат службы штампов времени недействителен на время штампа</translation>
    </message>
    <message>
        <source>The certificate of the time-stamping service is not meant for time stamps</source>
        <translation>Сертификат службы штампов времени не предназначен для штампов времени</translation>
    </message>
    <message>
        <source>The validity period of the time-stamping service&apos;s certificate or of its key is over or has not begun</source>
        <translation>Срок действия сертификата службы штампов времени или его ключа истек или не наступил</translation>
    </message>
    <message>
        <source>Not checked</source>
        <translation>Не проверен</translation>
    </message>
    <message>
        <source>A time stamp is checked only when the signature itself is correct.</source>
        <translation>Штамп времени проверяется только у верной подписи.</translation>
    </message>
    <message>
        <source>The time stamp of the signature was not accepted. Reason: %1</source>
        <translation>Штамп времени подписи не принят. Причина: %1</translation>
    </message>
    <message>
        <source>The time stamp of the signature was not accepted.</source>
        <translation>Штамп времени подписи не принят.</translation>
    </message>
    <message>
        <source>The time stamp is signed with a weak algorithm and was not checked</source>
        <translation>Штамп времени подписан ненадежным алгоритмом и не проверялся</translation>
    </message>
</context>
<context>
    <name>CertCheckingDetails</name>
    <message>
        <source>Certificate checking details</source>
        <translation>Сведения о проверке сертификата</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Подробности:</translation>
    </message>
    <message>
        <source>Display certificate...</source>
        <translation>Сертификат...</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>ostrel::CertCheckingDetails</name>
    <message>
        <source>Is valid</source>
        <translation>Действителен</translation>
    </message>
    <message>
        <source>Is not valid</source>
        <translation>Недействителен</translation>
    </message>
</context>
</TS>
