// Error texts: the program's codes and the crypto library's record in Russian, the placeholders
// filled once, and the system's texts of error numbers.
#include "core/ostrelerrors.h"
#include "support/translations.h"
#include "tasks/ostreltasks.h"
#include "core/ostrelutils.h"
#include "tasks/taskfiles.h"

#include <win32/errors.h>
#include <win32/scrublet.h>

#include <gtest/gtest.h>

#include <QString>
#include <QTextCodec>

#include <cerrno>
#include <string>

namespace {

QString Ru(const char* text) {
    return QString::fromUtf8(text);
}

Kestrum::Result Record(int code, std::vector<std::string> params = {}, DWORD lastError = 0,
                       std::vector<std::string> modules = {}) {
    Kestrum::Result result;
    result.code = code;
    result.lastError = lastError;
    result.params = std::move(params);
    result.messageModules = std::move(modules);
    return result;
}

class ErrorTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ostreltest::InstallRussianTranslations()); }
};

TEST_F(ErrorTexts, TaskCodesInRussian) {
    const struct {
        ostrel::TaskErrorCode code;
        const char* text;
    } cases[] = {
        {ostrel::errNoError, "Нет ошибки"},
        {ostrel::errInFileDoesntExist, "Входной файл не существует"},
        {ostrel::errCopyingFile, "Ошибка копирования файла"},
        {ostrel::errMovingFile, "Ошибка перемещения файла"},
        {ostrel::errWipeFile, "Ошибка надежного удаления файла"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::GetTaskErrorText(c.code, QStringLiteral("75")), Ru(c.text)) << c.code;
    // Only code 4 takes the argument.
    EXPECT_EQ(ostrel::GetTaskErrorText(ostrel::errHashAlgNotFoundForCSPInCfg, QStringLiteral("75")),
              Ru("Не удалось найти алгоритм хэширования в файле настроек для криптопровайдера типа 75"));
    EXPECT_TRUE(ostrel::GetTaskErrorText(static_cast<ostrel::TaskErrorCode>(20), QString()).isEmpty());
    EXPECT_TRUE(ostrel::GetTaskErrorText(static_cast<ostrel::TaskErrorCode>(-1), QString()).isEmpty());
}

TEST_F(ErrorTexts, ResultCodesFillTheirPlaceholders) {
    const struct {
        Kestrum::Result result;
        const char* text;
    } cases[] = {
        {Record(0), "Нет ошибки"},
        {Record(1, {"ignored"}), "Неверный аргумент функции"},
        {Record(2, {"/d/a.txt"}), "Файл \"/d/a.txt\" не найден"},
        {Record(31, {"/d/a.sig"}), "Ошибка декодирования файла \"/d/a.sig\" из BASE64"},
        {Record(16, {"/d/a.txt", "01 02", "Иванов"}),
         "Файл \"/d/a.txt\" уже подписан сертификатом владельца \"Иванов\" с серийным номером \"01 02\""},
        // A missing third parameter fills in nothing.
        {Record(16, {"/d/a.txt", "01 02"}),
         "Файл \"/d/a.txt\" уже подписан сертификатом владельца \"\" с серийным номером \"01 02\""},
        {Record(19, {"Orvix CSP", "PIN"}), "Ошибка установки параметра \"PIN\" криптопровайдера \"Orvix CSP\""},
        // A placeholder inside a parameter stays as it is.
        {Record(40, {"/d/%2 report %1.txt", "1.2.643.2.2.21"}),
         "Ошибка шифрования файла \"/d/%2 report %1.txt\" симметричным алгоритмом \"1.2.643.2.2.21\""},
        {Record(50, {"http://tsa.example/tsp", ""}),
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\""},
        {Record(50, {"http://tsa.example/tsp"}), "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\""},
        {Record(50, {"http://tsa.example/tsp", "proxy:3128"}),
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" через прокси-сервер \"proxy:3128\""},
        {Record(53, {"1.2.643.2.2.9", ""}),
         "Ошибка создания запроса к TSP-серверу с помошью алгоритма \"1.2.643.2.2.9\" и политикой \"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::GetResultErrorText(c.result), Ru(c.text)) << c.result.code;
    EXPECT_TRUE(ostrel::GetResultErrorText(Record(54)).isEmpty());
    EXPECT_TRUE(ostrel::GetResultErrorText(Record(-1)).isEmpty());
}

// The files the record names are shown as every name is shown to the user, so that a name never
// reads like another: a backslash as "\\", a byte that is no character as "\xHH", a character
// that cannot be shown as "\uXXXX". Its other parameters (an owner, a provider) stay as they are.
TEST_F(ErrorTexts, FilesOfTheRecordAreShownByTheRuleOfTheMessages) {
    QTextCodec* const locale = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const struct {
        Kestrum::Result result;
        const char* text;
    } cases[] = {
        {Record(Kestrum::errWriteToFile, {"/d/caf\\xE9.txt"}, ERROR_FILE_TOO_LARGE),
         "Ошибка записи в файл \"/d/caf\\\\xE9.txt\""},
        {Record(Kestrum::errArgFileNotFound, {"/d/caf\xE9.txt"}), "Файл \"/d/caf\\xE9.txt\" не найден"},
        {Record(Kestrum::errArgReadFileFailed, {"/d/a\xE2\x80\xAEtxt.exe"}),
         "Файл \"/d/a\\u202Etxt.exe\" не удалось прочитать"},
        {Record(Kestrum::errFileAlreadySignedByCert, {"/d/a\\b.txt", "01 02", "ООО \\ Ромашка"}),
         "Файл \"/d/a\\\\b.txt\" уже подписан сертификатом владельца \"ООО \\ Ромашка\" с серийным номером \"01 02\""},
        {Record(Kestrum::errSettingCSPParam, {"Orvix\\CSP", "PIN"}),
         "Ошибка установки параметра \"PIN\" криптопровайдера \"Orvix\\CSP\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::GetResultErrorText(c.result), Ru(c.text)) << c.result.code;
    QTextCodec::setCodecForLocale(locale);
}

TEST_F(ErrorTexts, EveryResultCodeHasARussianText) {
    for (int code = 0; code < Kestrum::ErrorCodeCount; ++code) {
        const QString text = ostrel::GetResultErrorText(Record(code, {"a", "b", "c"}));
        EXPECT_FALSE(text.isEmpty()) << code;
        EXPECT_FALSE(text.contains(QStringLiteral("Kestrum::"))) << code << ": " << text.toStdString();
    }
    for (int code = 0; code <= ostrel::errWipeFile; ++code) {
        const QString text = ostrel::GetTaskErrorText(static_cast<ostrel::TaskErrorCode>(code), QString());
        EXPECT_FALSE(text.isEmpty()) << code;
        EXPECT_FALSE(text.contains(QStringLiteral("TaskErrorCode::"))) << code;
    }
}

TEST_F(ErrorTexts, ParametersDecodeFromTheLocalCodePage) {
    const std::vector<std::string> params = {"первый", "second"};
    EXPECT_EQ(ostrel::GetResultParam(params, 0), Ru("первый"));
    EXPECT_EQ(ostrel::GetResultParam(params, 1), QStringLiteral("second"));
    EXPECT_TRUE(ostrel::GetResultParam(params, 2).isEmpty());
}

TEST_F(ErrorTexts, SystemTextsOfErrorNumbers) {
    EXPECT_EQ(ostrel::GetSystemErrorText(2, nullptr), QStringLiteral("The system cannot find the file specified."));
    // CryptoAPI numbers come from the same table.
    EXPECT_FALSE(ostrel::GetSystemErrorText(0x80090006u, nullptr).isEmpty());
    EXPECT_TRUE(ostrel::GetSystemErrorText(0x7FFFFFF0u, nullptr).isEmpty());

    // A record: the text of its number, whatever its modules; nothing for number 0.
    EXPECT_TRUE(ostrel::GetResultSystemErrorText(Record(26, {"x"}, 0, {"winhttp.dll"})).isEmpty());
    EXPECT_EQ(ostrel::GetResultSystemErrorText(Record(26, {"x"}, 2, {"not-loaded-module.dll", "winhttp.dll"})),
              QStringLiteral("The system cannot find the file specified."));
    EXPECT_EQ(ostrel::GetResultSystemErrorText(Record(26, {"x"}, 2)),
              QStringLiteral("The system cannot find the file specified."));
    EXPECT_EQ(ostrel::GetResultSystemErrorText(Record(51, {}, 0x80090020u, {"kestrum"})),
              ostrel::GetSystemErrorText(0x80090020u, nullptr));
}

// The wiping library's own values get the program's texts; a failure says how far overwriting
// got (not at all, in part, or in whole), with its cause.
TEST_F(ErrorTexts, WipeReasons) {
    const struct {
        DWORD error;
        const char* text;
    } cases[] = {
        {0, ""},
        // Refused before anything was written: unchanged, and why; a file that is gone has no
        // state to tell.
        {ERROR_ACCESS_DENIED, "Содержимое файла не перезаписано: файл не изменен. Access is denied."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {SCRUBLET_ERROR_OTHER_LINKS,
         "У файла есть другие имена (жесткие ссылки) с теми же данными: удаление "
         "уничтожило бы и их. Файл не изменен."},
        {SCRUBLET_ERROR_CONTENT_DESTROYED | ERROR_DISK_FULL,
         "Содержимое файла уже уничтожено, но сам файл удалить не удалось. There is not enough space on the disk."},
        {SCRUBLET_ERROR_PARTLY_OVERWRITTEN | ERROR_DISK_FULL,
         "Содержимое файла перезаписано лишь частично, часть данных может сохраниться; файл не удален. "
         "There is not enough space on the disk."},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::GetWipeErrorText(c.error), Ru(c.text)) << c.error;
}

// A failed time-stamp request under the system settings: the proxy they gave and where from, or
// why the request went without one (the fifth parameter, Kestrum::SendRequest).
TEST_F(ErrorTexts, TimeStampRequestNamesTheSystemProxyAndItsOrigin) {
    const std::string url = "http://tsa.example/tsp";
    const struct {
        std::string proxy;
        std::string origin;
        const char* text;
    } cases[] = {
        {"http://10.0.0.1:3128", "https_proxy",
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" через прокси-сервер "
         "\"http://10.0.0.1:3128\" "
         "из системных настроек (переменная окружения https_proxy)"},
        {"http://10.0.0.1:3128", "HTTP_PROXY",
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" через прокси-сервер "
         "\"http://10.0.0.1:3128\" "
         "из системных настроек (переменная окружения HTTP_PROXY)"},
        {"10.0.0.1:3128", "all_proxy",
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" через прокси-сервер \"10.0.0.1:3128\" "
         "из системных настроек (переменная окружения all_proxy)"},
        {"10.0.0.2:8080", "ProxyServer",
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" через прокси-сервер \"10.0.0.2:8080\" "
         "из системных настроек (значение ProxyServer реестра)"},
        {"", "no_proxy",
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" без прокси-сервера: системные настройки "
         "направляют этот адрес напрямую (переменная окружения no_proxy)"},
        {"", "environment",
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" без прокси-сервера: системные настройки не "
         "задают прокси-сервер"},
        // A registry value that names a proxy only for another scheme.
        {"", "ProxyServer",
         "Ошибка отправки запроса на TSP-сервер \"http://tsa.example/tsp\" без прокси-сервера: системные настройки не "
         "задают прокси-сервер"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::GetResultErrorText(Record(50, {url, c.proxy, "", "1", c.origin}, 12029)), Ru(c.text))
            << c.origin;
}

TEST_F(ErrorTexts, ACancelledTimeStampRequestIsToldAlone) {
    const Kestrum::Result cancelled = Record(50, {"http://tsa.example/tsp", "", "", "1"}, 12017,
                                             {"wininet.dll", "Winhttp.dll"});
    EXPECT_TRUE(ostrel::IsCancelledByUser(cancelled));
    EXPECT_EQ(ostrel::GetResultSystemErrorText(cancelled), Ru("Получение штампа времени отменено пользователем"));
    const ostrel::tasks::TaskResult row(QStringLiteral("/d/a.txt"), QStringLiteral("/d/a.txt.sig"), cancelled);
    EXPECT_FALSE(row.success);
    EXPECT_EQ(row.errorDescription, Ru("Получение штампа времени отменено пользователем"));
    EXPECT_TRUE(row.lastOsError.isEmpty());
    // The same number from another operation is the system's.
    EXPECT_FALSE(ostrel::IsCancelledByUser(Record(26, {"x"}, 12017)));
    EXPECT_FALSE(ostrel::IsCancelledByUser(Record(50, {"x"}, 12029)));
}

// The file operations of the tasks that fail: the system's reason in Russian under a Russian
// locale, in English under the C locale; a file too large to be read is not said to be one that
// cannot be saved.
TEST_F(ErrorTexts, TheSystemsReasonsOfFileOperationsFollowTheUsersLanguage) {
    const struct {
        const char* lang;
        const char* denied;    // ERROR_ACCESS_DENIED (EACCES, EPERM)
        const char* tooLarge;  // ERROR_FILE_TOO_LARGE (EFBIG)
        const char* notFound;
    } locales[] = {
        {"ru_RU.UTF-8", "Отказано в доступе.", "Размер файла превышает допустимый предел.",
         "Не удаётся найти указанный файл."},
        {"C", "Access is denied.", "The file size exceeds the limit allowed.", "The system cannot find the file specified."},
    };
    const QString target = QStringLiteral("/d/a.txt.sig");
    for (const auto& l : locales) {
        SCOPED_TRACE(l.lang);
        const ostreltest::SystemLanguage language(l.lang);
        // A work file that cannot be read while the output is put in place.
        ostrel::utils::MoveError unreadable;
        unreadable.errnoValue = EACCES;
        unreadable.atSource = true;
        const ostrel::tasks::TaskResult placed = ostrel::tasks::StepOutput(target).PlacementFailure(
            QStringLiteral("/d/a.txt"), QStringLiteral("/w/a.tmp"), target, unreadable, ostrel::errReplacingFile);
        EXPECT_EQ(placed.errorDescription, Ru("Ошибка замещения файла"));
        EXPECT_EQ(placed.lastOsError, Ru(l.denied));
        // An output that may not be written.
        const ostrel::tasks::TaskResult written =
            ostrel::tasks::StepOutput(target).WriteFailure(QStringLiteral("/d/a.txt"), target, ERROR_ACCESS_DENIED);
        EXPECT_EQ(written.errorDescription, Ru("Ошибка записи в файл \"/d/a.txt.sig\""));
        EXPECT_EQ(written.lastOsError, Ru(l.denied));
        // Inputs that cannot be read: one too large to be read, one that is gone.
        for (const auto& read : {std::make_pair(ERROR_FILE_TOO_LARGE, l.tooLarge),
                                 std::make_pair(ERROR_FILE_NOT_FOUND, l.notFound)}) {
            const ostrel::tasks::TaskResult row(QStringLiteral("/d/a.sig"), QString(),
                                                Record(Kestrum::errArgReadFileFailed, {"/d/a.sig"}, read.first));
            EXPECT_EQ(row.errorDescription, Ru("Файл \"/d/a.sig\" не удалось прочитать"));
            EXPECT_EQ(row.lastOsError, Ru(read.second));
            EXPECT_FALSE(row.lastOsError.contains(QStringLiteral("saved"))) << "a read said to be a save";
            EXPECT_FALSE(row.lastOsError.contains(Ru("сохран"))) << "a read said to be a save";
        }
        // A file the wiping may not open.
        EXPECT_EQ(ostrel::GetWipeErrorText(ERROR_ACCESS_DENIED),
                  Ru("Содержимое файла не перезаписано: файл не изменен. ") + Ru(l.denied));
    }
}

TEST_F(ErrorTexts, ACancelledPinEntryIsToldInTheInterfacesLanguage) {
    // Whatever language the system's texts are in (this process: the C locale's English).
    const Kestrum::Result cancelled = Record(24, {}, 0x8010006Eu);
    EXPECT_EQ(ostrel::GetResultErrorText(cancelled), Ru("Ошибка получения секретного ключа пользователя"));
    EXPECT_EQ(ostrel::GetResultSystemErrorText(cancelled), Ru("Ввод PIN-кода отменён пользователем"));
    EXPECT_EQ(ostrel::GetSystemErrorText(0x8010006Eu, nullptr), QStringLiteral("The user cancelled the PIN entry."));
}

}  // namespace
