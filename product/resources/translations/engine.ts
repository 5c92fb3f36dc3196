<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>TaskErrorCode::errNoError</source>
        <translation>Нет ошибки</translation>
    </message>
    <message>
        <source>TaskErrorCode::errInFileIsEmpty</source>
        <translation>Входной файл пустой</translation>
    </message>
    <message>
        <source>TaskErrorCode::errInFileDoesntExist</source>
        <translation>Входной файл не существует</translation>
    </message>
    <message>
        <source>TaskErrorCode::errCSPNotFoundForSignCert</source>
        <translation>Не удалось найти подходящий криптопровайдер для сертификата подписи</translation>
    </message>
    <message>
        <source>TaskErrorCode::errHashAlgNotFoundForCSPInCfg %1</source>
        <translation>Не удалось найти алгоритм хэширования в файле настроек для криптопровайдера типа %1</translation>
    </message>
    <message>
        <source>TaskErrorCode::errReplacingFile</source>
        <translation>Ошибка замещения файла</translation>
    </message>
    <message>
        <source>TaskErrorCode::errCopyingFile</source>
        <translation>Ошибка копирования файла</translation>
    </message>
    <message>
        <source>TaskErrorCode::errMovingFile</source>
        <translation>Ошибка перемещения файла</translation>
    </message>
    <message>
        <source>TaskErrorCode::errMovingGroupOfFiles</source>
        <translation>Ошибка перемещения группы файлов</translation>
    </message>
    <message>
        <source>TaskErrorCode::errUnzipFile</source>
        <translation>Ошибка разархивирования файла</translation>
    </message>
    <message>
        <source>TaskErrorCode::errCheckingSignGroupOfFiles</source>
        <translation>Ошибка проверки подписи одного или нескольких файлов в контейнере</translation>
    </message>
    <message>
        <source>TaskErrorCode::errDecrInitialization</source>
        <translation>Ошибка инициализации процедуры расшифрования</translation>
    </message>
    <message>
        <source>TaskErrorCode::errWrongPathOfProgram</source>
        <translation>Неправильный путь выполнения программы</translation>
    </message>
    <message>
        <source>TaskErrorCode::errUnsupportedFileFormat</source>
        <translation>Неподдерживаемый формат файла</translation>
    </message>
    <message>
        <source>TaskErrorCode::errCSPNotFoundForEncCerts</source>
        <translation>Не удалось найти подходящий криптопровайдер для сертификатов шифрования</translation>
    </message>
    <message>
        <source>TaskErrorCode::errListOfFilesToZipIsEmpty</source>
        <translation>Отсутствуют файлы для добавления в архив</translation>
    </message>
    <message>
        <source>TaskErrorCode::errOneOrMoreFilesInListArentExistToZip</source>
        <translation>Один или несколько файлов в списке для архивирования не существуют на диске</translation>
    </message>
    <message>
        <source>TaskErrorCode::errListOfFilesToZipContainIdenticalNames</source>
        <translation>Список файлов для архивирования содержит одинаковые имена файлов</translation>
    </message>
    <message>
        <source>TaskErrorCode::errAppendFileToZipArc</source>
        <translation>Ошибка добавления файла в архив</translation>
    </message>
    <message>
        <source>TaskErrorCode::errWipeFile</source>
        <translation>Ошибка надежного удаления файла</translation>
    </message>
    <message>
        <source>CleanFile::otherLinks</source>
        <translation>У файла есть другие имена (жесткие ссылки) с теми же данными: удаление уничтожило бы и их. Файл не изменен.</translation>
    </message>
    <message>
        <source>CleanFile::contentDestroyed %1</source>
        <translation>Содержимое файла уже уничтожено, но сам файл удалить не удалось. %1</translation>
    </message>
    <message>
        <source>CleanFile::partlyOverwritten %1</source>
        <translation>Содержимое файла перезаписано лишь частично, часть данных может сохраниться; файл не удален. %1</translation>
    </message>
    <message>
        <source>CleanFile::unchanged %1</source>
        <translation>Содержимое файла не перезаписано: файл не изменен. %1</translation>
    </message>
    <message>
        <source>Kestrum::errNoError</source>
        <translation>Нет ошибки</translation>
    </message>
    <message>
        <source>Kestrum::errBadArguments</source>
        <translation>Неверный аргумент функции</translation>
    </message>
    <message>
        <source>Kestrum::errArgFileNotFound %1</source>
        <translation>Файл &quot;%1&quot; не найден</translation>
    </message>
    <message>
        <source>Kestrum::errArgReadFileFailed %1</source>
        <translation>Файл &quot;%1&quot; не удалось прочитать</translation>
    </message>
    <message>
        <source>Kestrum::errArgReadSignDataFailed</source>
        <translation>Ошибка чтения данных с подписью</translation>
    </message>
    <message>
        <source>Kestrum::errArgWrongSignatureFile</source>
        <translation>Неверный формат файла подписи</translation>
    </message>
    <message>
        <source>Kestrum::errRemoveFile %1</source>
        <translation>Ошибка удаления файла &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errOpeningCertStore %1</source>
        <translation>Ошибка открытия хранилища сертификатов &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errFindOIDInfoForAlg %1</source>
        <translation>Не найдена информация об алгоритме &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errCSPNotFoundForHashAlg %1</source>
        <translation>Не найден криптопровайдер для алгоритма хэширования &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errCreatingHash %1</source>
        <translation>Ошибка инициализации процедуры хэширования для алгоритма &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errHashingServiceData %1</source>
        <translation>Ошибка хэширования служебной информации с помощью алгоритма &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errHashingFile %1</source>
        <translation>Ошибка хэширования файла &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errHashingData</source>
        <translation>Ошибка хэширования данных из буфера</translation>
    </message>
    <message>
        <source>Kestrum::errGettingHashParams</source>
        <translation>Ошибка получения параметров алгоритма хэширования</translation>
    </message>
    <message>
        <source>Kestrum::errFileAlreadySigned %1</source>
        <translation>Файл &quot;%1&quot; уже подписан</translation>
    </message>
    <message>
        <source>Kestrum::errFileAlreadySignedByCert %1 %2 %3</source>
        <translation>Файл &quot;%1&quot; уже подписан сертификатом владельца &quot;%3&quot; с серийным номером &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errDataAlreadySignedByCert %1 %2</source>
        <translation>Данные уже подписаны сертификатом владельца &quot;%2&quot; с серийным номером &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errSettingHashParam</source>
        <translation>Ошибка установки параметров хаширования</translation>
    </message>
    <message>
        <source>Kestrum::errSettingCSPParam %1 %2</source>
        <translation>Ошибка установки параметра &quot;%2&quot; криптопровайдера &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errImportingPublicKey</source>
        <translation>Ошибка импорта открытого ключа</translation>
    </message>
    <message>
        <source>Kestrum::errCSPWithPrivateKeyNotFoundForCert %1 %2</source>
        <translation>Не найден подходящий криптопровайдер содержащий закрытый ключ для сертификата  владельца &quot;%2&quot; с серийным номером &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errCSPNotSupportHashAlg %1 %2</source>
        <translation>Криптопровайдер &quot;%1&quot; не поддерживает алгоритм хэширования &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errCSPNotSupportEncAlg %1 %2</source>
        <translation>Криптопровайдер &quot;%1&quot; не поддерживает алгоритм шифрования &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errGettingUserKey</source>
        <translation>Ошибка получения секретного ключа пользователя</translation>
    </message>
    <message>
        <source>Kestrum::errAttachFileDataToSign</source>
        <translation>Ошибка добавления данных файла к подписи</translation>
    </message>
    <message>
        <source>Kestrum::errWriteToFile %1</source>
        <translation>Ошибка записи в файл &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errWriteData</source>
        <translation>Ошибка записи данных в буфер</translation>
    </message>
    <message>
        <source>Kestrum::errSigningHash %1</source>
        <translation>Ошибка подписи хэша с помошью алгоритма &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errCertSubjPublicKeyNotFound %1 %2</source>
        <translation>Открытый ключ сертификата владельца &quot;%2&quot; с серийным номером &quot;%1&quot; не найден</translation>
    </message>
    <message>
        <source>Kestrum::errEncodeToBase64</source>
        <translation>Ошибка кодирования в BASE64</translation>
    </message>
    <message>
        <source>Kestrum::errDecodeFromBase64 %1</source>
        <translation>Ошибка декодирования файла &quot;%1&quot; из BASE64</translation>
    </message>
    <message>
        <source>Kestrum::errGeneratingEncryptionKey %1 %2</source>
        <translation>Не удалось создать ключ для алгоритма (&quot;%2&quot;) симметричного шифрования на криптопровайдере &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errImportingEncryptionKey</source>
        <translation>Ошибка импорта ключа симметричного шифрования</translation>
    </message>
    <message>
        <source>Kestrum::errExportingEncryptionKey</source>
        <translation>Ошибка экспорта ключа симметричного шифрования</translation>
    </message>
    <message>
        <source>Kestrum::errCryptMsgDllExportEncryptKey</source>
        <translation>Ошибка при вызове MS Crypto API функции CryptMsgDllExportEncryptKey при экспорте ключа симметричного шифрования</translation>
    </message>
    <message>
        <source>Kestrum::errCreatingTempFile</source>
        <translation>Не удалось создать временный файл</translation>
    </message>
    <message>
        <source>Kestrum::errGeneratingNewInitVector</source>
        <translation>Ошибка генерации синхропосылки</translation>
    </message>
    <message>
        <source>Kestrum::errSettingKeyParams</source>
        <translation>Ошибка установки параметров ключа шифрования</translation>
    </message>
    <message>
        <source>Kestrum::errGettingKeyParams</source>
        <translation>Ошибка получения параметров ключа шифрования</translation>
    </message>
    <message>
        <source>Kestrum::errFileEncryption %1 %2</source>
        <translation>Ошибка шифрования файла &quot;%1&quot; симметричным алгоритмом &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errDataEncryption</source>
        <translation>Ошибка шифрования данных симметричным алгоритмом</translation>
    </message>
    <message>
        <source>Kestrum::errContentDecryption</source>
        <translation>Ошибка расшифровки контента</translation>
    </message>
    <message>
        <source>Kestrum::errFormingEncServiceInfo</source>
        <translation>Ошибка формирования служебной информации для шифруемого файла</translation>
    </message>
    <message>
        <source>Kestrum::errNoneRecipientCertFoundInSysStorage</source>
        <translation>Не удалось найти ни одного сертификата получателя в системном хранилище</translation>
    </message>
    <message>
        <source>Kestrum::errCantDecryptFile</source>
        <translation>Не удалось расшифровать файл ни с одним сертификатом из списка получателей</translation>
    </message>
    <message>
        <source>Kestrum::errDetachData</source>
        <translation>Ошибка открепления данных от подписи</translation>
    </message>
    <message>
        <source>Kestrum::errInitOIDFunctionSet %1</source>
        <translation>Ошибка инициализации множества функций &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errGetOIDFunctionAddress %1 %2</source>
        <translation>Ошибка получения адреса функции для множества &quot;%1&quot; для алгоритма &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errUnexpectedException %1</source>
        <translation>Произошло неожиданное исключение (&quot;%1&quot;)</translation>
    </message>
    <message>
        <source>Kestrum::errSendingRequestToTspServer %1</source>
        <translation>Ошибка отправки запроса на TSP-сервер &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errSendingRequestToTspServer %1 %2</source>
        <translation>Ошибка отправки запроса на TSP-сервер &quot;%1&quot; через прокси-сервер &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Kestrum::errSendingRequestToTspServer %1 %2 environment %3</source>
        <translation>Ошибка отправки запроса на TSP-сервер &quot;%1&quot; через прокси-сервер &quot;%2&quot; из системных настроек (переменная окружения %3)</translation>
    </message>
    <message>
        <source>Kestrum::errSendingRequestToTspServer %1 %2 registry</source>
        <translation>Ошибка отправки запроса на TSP-сервер &quot;%1&quot; через прокси-сервер &quot;%2&quot; из системных настроек (значение ProxyServer реестра)</translation>
    </message>
    <message>
        <source>Kestrum::errSendingRequestToTspServer %1 bypass %2</source>
        <translation>Ошибка отправки запроса на TSP-сервер &quot;%1&quot; без прокси-сервера: системные настройки направляют этот адрес напрямую (переменная окружения %2)</translation>
    </message>
    <message>
        <source>Kestrum::errSendingRequestToTspServer %1 system none</source>
        <translation>Ошибка отправки запроса на TSP-сервер &quot;%1&quot; без прокси-сервера: системные настройки не задают прокси-сервер</translation>
    </message>
    <message>
        <source>Kestrum::errWrongTspServerRespond</source>
        <translation>Неправильный ответ TSP-сервера на запрос</translation>
    </message>
    <message>
        <source>Kestrum::errWrongTspServerRespondData</source>
        <translation>TSP-сервер вернул неверные данные</translation>
    </message>
    <message>
        <source>Kestrum::errCreatingTspServerRequest %1 %2</source>
        <translation>Ошибка создания запроса к TSP-серверу с помошью алгоритма &quot;%1&quot; и политикой &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Provider::PinEntryCancelled</source>
        <translation>Ввод PIN-кода отменён пользователем</translation>
    </message>
    <message>
        <source>Obtaining the time stamp was cancelled by the user</source>
        <translation>Получение штампа времени отменено пользователем</translation>
    </message>
    <message>
        <source>Replacing</source>
        <translation>Замена файла</translation>
    </message>
    <message>
        <source>A file %1 already exists, replace?</source>
        <translation>Файл %1 уже существует. Заменить?</translation>
    </message>
    <message>
        <source>Wipping file</source>
        <translation>Надежное удаление файла</translation>
    </message>
    <message>
        <source>Do you really want to wipe the file %1? Recovery will not be possible.</source>
        <translation>Вы действительно хотите надежно удалить файл %1? Восстановить его будет невозможно.</translation>
    </message>
    <message>
        <source>Result of checking the signature</source>
        <translation>Результат проверки подписи</translation>
    </message>
    <message>
        <source>No one signed file found</source>
        <translation>Не найдено ни одного подписанного файла</translation>
    </message>
    <message>
        <source>The list of selected files is too long: at most %1 files can be processed at once.</source>
        <translation>Список выбранных файлов слишком велик: за один раз можно обработать не более %1 файлов.</translation>
    </message>
    <message>
        <source>The operation was not run: the work folder &quot;%1&quot;, which holds the list of the selected files, cannot be used now.</source>
        <translation>Операция не выполнена: рабочую папку «%1», в которой лежит список выбранных файлов, сейчас нельзя использовать.</translation>
    </message>
    <message>
        <source>The names of these files are not valid in the system&apos;s character set (%1): the program cannot open them. Rename them and try again.</source>
        <translation>Имена этих файлов недопустимы в кодировке системы (%1): программа не может их открыть. Переименуйте файлы и повторите операцию.</translation>
    </message>
    <message>
        <source>The names of these files read exactly like the names of files beside them that are not valid in the system&apos;s character set (%1): which file was meant cannot be told, and the program has not opened either. Rename the files whose names are not valid and try again.</source>
        <translation>Имена этих файлов читаются точно так же, как имена файлов рядом с ними, недопустимые в кодировке системы (%1): какой из файлов имелся в виду, не определить, и программа не открыла ни один из них. Переименуйте файлы с недопустимыми именами и повторите операцию.</translation>
    </message>
    <message>
        <source>%1 (reads like %2)</source>
        <translation>%1 (читается как %2)</translation>
    </message>
    <message>
        <source>These addresses name no file of this computer: the program opens only files of this computer. Copy the files here and try again.</source>
        <translation>Эти адреса не указывают на файлы этого компьютера: программа открывает только файлы этого компьютера. Скопируйте файлы сюда и повторите операцию.</translation>
    </message>
    <message>
        <source>... (%1 in all)</source>
        <translation>... (всего %1)</translation>
    </message>
    <message>
        <source>Remove %1 element?</source>
        <translation>Удалить %1 элемент?</translation>
    </message>
    <message>
        <source>Remove %1 elements (2, 3, 4, 22, 23, ...)?</source>
        <translation>Удалить %1 элемента?</translation>
    </message>
    <message>
        <source>Remove %1 elements (remaining)?</source>
        <translation>Удалить %1 элементов?</translation>
    </message>
    <message>
        <source>%1 byte</source>
        <translation>%1 байт</translation>
    </message>
    <message>
        <source>%1 bytes (2, 3, 4, 22, 23, ...)</source>
        <translation>%1 байта</translation>
    </message>
    <message>
        <source>%1 bytes (remaining)</source>
        <translation>%1 байт</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>КБ</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>МБ</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>ГБ</translation>
    </message>
</context>
</TS>
