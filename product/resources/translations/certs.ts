<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>The certificate store &quot;%1&quot; cannot be opened: %2</source>
        <translation>Не удалось открыть хранилище сертификатов «%1»: %2</translation>
    </message>
    <message>
        <source>The stores lie in the folder that OSTREL_CRYPT_ROOT names (by default ~/.local/share/ostrel): you must be able to read it and the folders in it.</source>
        <translation>Хранилища находятся в папке, которую задает переменная OSTREL_CRYPT_ROOT (по умолчанию ~/.local/share/ostrel): у вас должно быть право читать ее и папки в ней.</translation>
    </message>
    <message>
        <source>CERT_TRUST_NO_ERROR.</source>
        <translation>Ошибок нет.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_NOT_TIME_VALID.</source>
        <translation>Срок действия сертификата истек или еще не наступил.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_NOT_TIME_NESTED.</source>
        <translation>Срок действия сертификата выходит за пределы срока действия сертификата издателя.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_REVOKED.</source>
        <translation>Сертификат отозван.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_NOT_SIGNATURE_VALID.</source>
        <translation>Подпись сертификата недействительна.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_NOT_VALID_FOR_USAGE.</source>
        <translation>Сертификат не предназначен для этого применения.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_UNTRUSTED_ROOT.</source>
        <translation>Корневой сертификат не является доверенным.</translation>
    </message>
    <message>
        <source>CERT_TRUST_REVOCATION_STATUS_UNKNOWN.</source>
        <translation>Не удалось определить, отозван ли сертификат.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_CYCLIC.</source>
        <translation>Цепочка сертификатов замкнута в цикл.</translation>
    </message>
    <message>
        <source>CERT_TRUST_INVALID_EXTENSION.</source>
        <translation>Сертификат содержит недопустимое расширение.</translation>
    </message>
    <message>
        <source>CERT_TRUST_INVALID_POLICY_CONSTRAINTS.</source>
        <translation>Нарушены ограничения политик сертификата.</translation>
    </message>
    <message>
        <source>CERT_TRUST_INVALID_BASIC_CONSTRAINTS.</source>
        <translation>Нарушены основные ограничения сертификата.</translation>
    </message>
    <message>
        <source>CERT_TRUST_INVALID_NAME_CONSTRAINTS.</source>
        <translation>Нарушены ограничения имен.</translation>
    </message>
    <message>
        <source>CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT.</source>
        <translation>Ограничение имен не поддерживается.</translation>
    </message>
    <message>
        <source>CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT.</source>
        <translation>Ограничение имен не определено.</translation>
    </message>
    <message>
        <source>CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT.</source>
        <translation>Имя не входит в разрешенные ограничениями имен.</translation>
    </message>
    <message>
        <source>CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT.</source>
        <translation>Имя исключено ограничениями имен.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_OFFLINE_REVOCATION.</source>
        <translation>Сведения об отзыве недоступны или устарели.</translation>
    </message>
    <message>
        <source>CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY.</source>
        <translation>В цепочке сертификатов нет требуемой политики выдачи.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_EXPLICIT_DISTRUST.</source>
        <translation>Сертификат явно помечен как недоверенный.</translation>
    </message>
    <message>
        <source>CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT.</source>
        <translation>Сертификат содержит неподдерживаемое критическое расширение.</translation>
    </message>
    <message>
        <source>CERT_TRUST_IS_PARTIAL_CHAIN.</source>
        <translation>Не удалось построить цепочку до корневого сертификата.</translation>
    </message>
    <message>
        <source>CERT_TRUST_CTL_IS_NOT_TIME_VALID.</source>
        <translation>Срок действия списка доверия истек.</translation>
    </message>
    <message>
        <source>CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID.</source>
        <translation>Подпись списка доверия недействительна.</translation>
    </message>
    <message>
        <source>CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE.</source>
        <translation>Список доверия не предназначен для этого применения.</translation>
    </message>
    <message>
        <source>Certificate checking error.</source>
        <translation>Ошибка проверки сертификата.</translation>
    </message>
    <message>
        <source>Wrong certificate usage.</source>
        <translation>Недопустимое использование сертификата.</translation>
    </message>
    <message>
        <source>Certificate or private key validity period expired or not yet come.</source>
        <translation>Срок действия сертификата или закрытого ключа истек или еще не наступил.</translation>
    </message>
    <message>
        <source>Certificate hasn&apos;t been checked.</source>
        <translation>Сертификат не проверялся.</translation>
    </message>
    <message>
        <source>- certificate for signing &apos;%1&apos; is not valid ( %2 )</source>
        <translation>- сертификат подписи &apos;%1&apos; недействителен ( %2 )</translation>
    </message>
    <message>
        <source>- certificate for encryption &apos;%1&apos; is not valid ( %2 )</source>
        <translation>- сертификат шифрования &apos;%1&apos; недействителен ( %2 )</translation>
    </message>
    <message>
        <source>Query to continue</source>
        <translation>Запрос на продолжение</translation>
    </message>
    <message>
        <source>During check certificates have the following comments:

%1
Do you want to continue?</source>
        <translation>При проверке сертификатов сделаны следующие замечания:

%1
Продолжить?</translation>
    </message>
    <message>
        <source>not defined</source>
        <comment>the string which is displayed, if the encryption algorithm can not determine</comment>
        <translation>не определен</translation>
    </message>
</context>
</TS>
