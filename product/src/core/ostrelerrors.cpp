/*
 * Turns the program's task error codes, the crypto library's result codes and system error numbers
 * into text for the user. Each code maps to a translation key in the "QObject" context. A result's
 * parameters are substituted in one pass, with file names shown through NameForDisplay. Code 50
 * instead picks one of several keys according to which proxy the request used and where it came
 * from. A thread-local flag, set for a scope by EnglishTexts, makes ProgramTranslator return the
 * untranslated source text and makes FormatMessage ask for English, so the same calls can produce
 * text for the log.
 */
#include "core/ostrelerrors.h"

#include "core/localnames.h"

#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <win32/resources.h>
#include <win32/scrublet.h>
#include <win32/winhttp.h>

#include <QCoreApplication>

#include <cstddef>
#include <iterator>

namespace ostrel {

namespace {

// Pairs a task code with its key. The table is searched linearly, so its order does not matter,
// and a code absent from it gives empty text.
struct TaskErrorKey {
    TaskErrorCode code;
    const char* key;
};

// QT_TRANSLATE_NOOP only marks the strings for extraction; the translation is looked up later in
// Translate under the same "QObject" context.
const TaskErrorKey kTaskErrorKeys[] = {
    {errNoError, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errNoError")},
    {errInFileIsEmpty, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errInFileIsEmpty")},
    {errInFileDoesntExist, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errInFileDoesntExist")},
    {errCSPNotFoundForSignCert, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errCSPNotFoundForSignCert")},
    {errHashAlgNotFoundForCSPInCfg, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errHashAlgNotFoundForCSPInCfg %1")},
    {errReplacingFile, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errReplacingFile")},
    {errCopyingFile, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errCopyingFile")},
    {errMovingFile, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errMovingFile")},
    {errMovingGroupOfFiles, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errMovingGroupOfFiles")},
    {errUnzipFile, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errUnzipFile")},
    {errCheckingSignGroupOfFiles, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errCheckingSignGroupOfFiles")},
    {errDecrInitialization, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errDecrInitialization")},
    {errWrongPathOfProgram, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errWrongPathOfProgram")},
    {errUnsupportedFileFormat, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errUnsupportedFileFormat")},
    {errCSPNotFoundForEncCerts, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errCSPNotFoundForEncCerts")},
    {errListOfFilesToZipIsEmpty, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errListOfFilesToZipIsEmpty")},
    {errOneOrMoreFilesInListArentExistToZip,
     QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errOneOrMoreFilesInListArentExistToZip")},
    {errListOfFilesToZipContainIdenticalNames,
     QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errListOfFilesToZipContainIdenticalNames")},
    {errAppendFileToZipArc, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errAppendFileToZipArc")},
    {errWipeFile, QT_TRANSLATE_NOOP("QObject", "TaskErrorCode::errWipeFile")},
};

// The keys of the crypto library's codes, indexed by code. Code 50 has a second key for a
// request sent through a proxy.
const char* const kResultKeys[Kestrum::ErrorCodeCount] = {
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errNoError"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errBadArguments"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errArgFileNotFound %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errArgReadFileFailed %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errArgReadSignDataFailed"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errArgWrongSignatureFile"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errRemoveFile %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errOpeningCertStore %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errFindOIDInfoForAlg %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCSPNotFoundForHashAlg %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCreatingHash %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errHashingServiceData %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errHashingFile %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errHashingData"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errGettingHashParams"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errFileAlreadySigned %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errFileAlreadySignedByCert %1 %2 %3"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errDataAlreadySignedByCert %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSettingHashParam"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSettingCSPParam %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errImportingPublicKey"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCSPWithPrivateKeyNotFoundForCert %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCSPNotSupportHashAlg %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCSPNotSupportEncAlg %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errGettingUserKey"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errAttachFileDataToSign"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errWriteToFile %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errWriteData"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSigningHash %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCertSubjPublicKeyNotFound %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errEncodeToBase64"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errDecodeFromBase64 %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errGeneratingEncryptionKey %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errImportingEncryptionKey"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errExportingEncryptionKey"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCryptMsgDllExportEncryptKey"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCreatingTempFile"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errGeneratingNewInitVector"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSettingKeyParams"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errGettingKeyParams"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errFileEncryption %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errDataEncryption"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errContentDecryption"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errFormingEncServiceInfo"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errNoneRecipientCertFoundInSysStorage"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCantDecryptFile"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errDetachData"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errInitOIDFunctionSet %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errGetOIDFunctionAddress %1 %2"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errUnexpectedException %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSendingRequestToTspServer %1"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errWrongTspServerRespond"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errWrongTspServerRespondData"),
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errCreatingTspServerRequest %1 %2"),
};
// Code 50 by the way the request went: the address and the proxy are parameters 1 and 2; where
// the system settings took the proxy from is parameter 5 (see Kestrum::SendRequest).
const char* const kSendingThroughProxyKey =
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSendingRequestToTspServer %1 %2");
// Chosen when the origin is neither "environment" nor "ProxyServer" and a proxy was given; %3
// takes the origin text.
const char* const kSendingThroughEnvironmentProxyKey =
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSendingRequestToTspServer %1 %2 environment %3");
// The registry's ProxyServer value named a proxy for this address: %1 is the address and %2 the
// proxy.
const char* const kSendingThroughRegistryProxyKey =
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSendingRequestToTspServer %1 %2 registry");
// An origin other than the two above with no proxy: the request bypassed the proxy, and %2 shows
// the origin.
const char* const kSendingBypassingProxyKey = QT_TRANSLATE_NOOP("QObject",
                                                                "Kestrum::errSendingRequestToTspServer %1 bypass %2");
// The origin is "environment", or the registry's ProxyServer value named no proxy for the address.
const char* const kSendingWithoutSystemProxyKey =
    QT_TRANSLATE_NOOP("QObject", "Kestrum::errSendingRequestToTspServer %1 system none");
// The provider's PIN window was cancelled: told in the interface's language, whatever the
// system's texts are in.
const char* const kPinEntryCancelledKey = QT_TRANSLATE_NOOP("QObject", "Provider::PinEntryCancelled");
// The user stopped the wait for the time-stamp server.
const char* const kTimeStampCancelledText = QT_TRANSLATE_NOOP("QObject",
                                                              "Obtaining the time stamp was cancelled by the user");

// Qt returns the key itself when no installed translator supplies a text for it.
QString Translate(const char* key) {
    return QCoreApplication::translate("QObject", key);
}

// Whether the record's parameter names a file: the first one of the codes that name a file.
bool NamesFile(int code, unsigned index) {
    // Only parameter 0 of these codes is treated as a file name; every other parameter is decoded
    // as local 8-bit text.
    switch (code) {
    case Kestrum::errArgFileNotFound:
    case Kestrum::errArgReadFileFailed:
    case Kestrum::errRemoveFile:
    case Kestrum::errHashingFile:
    case Kestrum::errFileAlreadySigned:
    case Kestrum::errFileAlreadySignedByCert:
    case Kestrum::errWriteToFile:
    case Kestrum::errDecodeFromBase64:
    case Kestrum::errFileEncryption: return index == 0;
    default: return false;
    }
}

// A parameter as the text shows it: a file's name as every name is shown to the user.
QString ShownParam(const Kestrum::Result& result, unsigned index) {
    // An index past the end goes through GetResultParam and gives empty text. A file name keeps
    // its bytes and is shown with escapes rather than decoded in the locale's character set.
    if (!NamesFile(result.code, index) || index >= result.params.size()) return GetResultParam(result.params, index);
    const std::string& name = result.params[index];
    return utils::NameForDisplay(QByteArray(name.data(), static_cast<int>(name.size())));
}

// The number of placeholders a key names: the count of " %N" after the code's name.
int PlaceholderCount(const char* key) {
    // Counts each '%' followed by a digit from 1 to 9. For example,
    // "Kestrum::errFileAlreadySignedByCert %1 %2 %3" gives 3, and "Kestrum::errHashingData" gives
    // 0.
    int count = 0;
    for (const char* p = key; *p != '\0'; ++p)
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9')
            ++count;
    return count;
}

// Code 50: the address, then the proxy the request went through and where the system settings
// took it from, or why it went without one.
QString SendingRequestText(const std::vector<std::string>& params) {
    const QString url = GetResultParam(params, 0);
    const QString proxy = GetResultParam(params, 1);
    // Index 4 is the header's parameter 5. When it is empty, the proxy did not come from the
    // system settings.
    const QString origin = GetResultParam(params, 4);
    // With no origin, an explicitly given proxy picks the two-placeholder key, and no proxy picks
    // the table's one-placeholder key.
    if (origin.isEmpty())
        return proxy.isEmpty() ? Translate(kResultKeys[Kestrum::errSendingRequestToTspServer]).arg(url)
                               : Translate(kSendingThroughProxyKey).arg(url, proxy);
    // The system settings: the registry's value (which may name no proxy for the address's
    // scheme), or the environment.
    if (origin == QLatin1String("environment") || (proxy.isEmpty() && origin == QLatin1String("ProxyServer")))
        return Translate(kSendingWithoutSystemProxyKey).arg(url);
    // For example, origin "ProxyServer" with proxy "p:8080" gives the registry key, with %1 the
    // address and %2 "p:8080".
    if (origin == QLatin1String("ProxyServer")) return Translate(kSendingThroughRegistryProxyKey).arg(url, proxy);
    // Reached only for an origin other than "environment" or "ProxyServer".
    if (proxy.isEmpty()) return Translate(kSendingBypassingProxyKey).arg(url, origin);
    return Translate(kSendingThroughEnvironmentProxyKey).arg(url, proxy, origin);
}

}  // namespace

// Only errHashAlgNotFoundForCSPInCfg uses text; every other code ignores it.
QString GetTaskErrorText(TaskErrorCode code, QString text) {
    for (const TaskErrorKey& entry : kTaskErrorKeys) {
        if (entry.code != code)
            continue;
        QString translated = Translate(entry.key);
        if (code == errHashAlgNotFoundForCSPInCfg)
            return translated.arg(text, 0, QLatin1Char(' '));
        return translated;
    }
    return QString();
}

// An index past the end gives a null QString, which arg() substitutes as empty text.
QString GetResultParam(const std::vector<std::string>& params, unsigned index) {
    if (index >= params.size())
        return QString();
    const std::string& param = params[index];
    return QString::fromLocal8Bit(param.data(), static_cast<int>(param.size()));
}

QString GetResultErrorText(const Kestrum::Result& result) {
    // Codes outside the table give empty text instead of indexing past kResultKeys.
    if (result.code < 0 || result.code >= Kestrum::ErrorCodeCount)
        return QString();
    // Code 50 is handled before the table because its key depends on the proxy parameters.
    if (result.code == Kestrum::errSendingRequestToTspServer) return SendingRequestText(result.params);
    const char* key = kResultKeys[result.code];
    const QString translated = Translate(key);
    // One substitution for all placeholders, so that a "%1" inside a parameter (a file name)
    // stays as it is.
    switch (PlaceholderCount(key)) {
    // Chained arg() calls would scan text already substituted, so a file named "a%2" would take
    // the next parameter; the multi-argument form replaces %1 to %3 in one pass.
    case 1:
        return translated.arg(ShownParam(result, 0));
    case 2:
        return translated.arg(ShownParam(result, 0), ShownParam(result, 1));
    case 3:
        return translated.arg(ShownParam(result, 0), ShownParam(result, 1), ShownParam(result, 2));
    // Keys with no placeholder come back translated as they are; a count above three would also
    // land here, unsubstituted.
    default:
        return translated;
    }
}

namespace {

// The flag is per thread, so switching one thread's texts to English leaves another thread's texts
// as they are.
thread_local bool t_english = false;

}  // namespace

// Saves the current flag so nested scopes restore the outer state rather than clearing it. Since
// the flag is thread_local, the object must be destroyed on the thread that created it.
EnglishTexts::EnglishTexts() : m_previous(t_english) { t_english = true; }

EnglishTexts::~EnglishTexts() { t_english = m_previous; }

QString ProgramTranslator::translate(const char* context, const char* sourceText, const char* disambiguation,
                                     int n) const {
    // While the flag is set, the source text comes back as UTF-8 whatever the context, and a
    // non-null result becomes the translation. A null sourceText gives a null QString instead.
    if (t_english) return sourceText != nullptr ? QString::fromUtf8(sourceText) : QString();
    return QTranslator::translate(context, sourceText, disambiguation, n);
}

// Always reports content, so this translator never counts as empty, even when no translation file
// was loaded into it.
bool ProgramTranslator::isEmpty() const { return false; }

QString GetSystemErrorText(DWORD code, HMODULE module) {
    // ALLOCATE_BUFFER has FormatMessage allocate the text, which LocalFree releases.
    // IGNORE_INSERTS keeps inserts such as %1 literal, and MAX_WIDTH_MASK drops the message's own
    // line breaks. With a module, that module is searched before the system table.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                  FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if (module != nullptr)
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    char* buffer = nullptr;
    // The user's language, or English for the log.
    const DWORD language = t_english ? MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT) : 0;
    // When English is asked for and the message has no English text, FormatMessage fails, and the
    // result is empty.
    const DWORD length = FormatMessageA(flags, module, code, language, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    QString text;
    if (length != 0 && buffer != nullptr)
        text = QString::fromLocal8Bit(buffer, static_cast<int>(length));
    LocalFree(buffer);
    // The buffer is freed whether or not FormatMessage succeeded, and the trailing whitespace of
    // the message is trimmed.
    return text.trimmed();
}

QString GetWipeErrorText(DWORD lastError) {
    // 0 means the wipe succeeded, so there is nothing to report.
    if (lastError == 0) return QString();
    // This value is compared whole, before any of the bit tests.
    if (lastError == SCRUBLET_ERROR_OTHER_LINKS)
        return Translate(QT_TRANSLATE_NOOP("QObject", "CleanFile::otherLinks"));
    // Destroyed only when every byte was overwritten; a partial overwrite may leave data behind.
    const QString cause = GetSystemErrorText(SCRUBLET_ERROR_CODE(lastError), nullptr);
    // The partial overwrite is tested before content destroyed, so a value with both bits reports
    // the partial overwrite.
    if ((lastError & SCRUBLET_ERROR_PARTLY_OVERWRITTEN) == SCRUBLET_ERROR_PARTLY_OVERWRITTEN)
        return Translate(QT_TRANSLATE_NOOP("QObject", "CleanFile::partlyOverwritten %1")).arg(cause).trimmed();
    if ((lastError & SCRUBLET_ERROR_CONTENT_DESTROYED) == SCRUBLET_ERROR_CONTENT_DESTROYED)
        return Translate(QT_TRANSLATE_NOOP("QObject", "CleanFile::contentDestroyed %1")).arg(cause).trimmed();
    // Refused before anything was written: the file is as it was (a file that is gone has
    // nothing left to say so of).
    if (lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND)
        return GetSystemErrorText(lastError, nullptr);
    // Any other error left the file as it was, and the system's cause is appended.
    return Translate(QT_TRANSLATE_NOOP("QObject", "CleanFile::unchanged %1")).arg(cause).trimmed();
}

bool IsCancelledByUser(const Kestrum::Result& result) {
    // A cancelled PIN entry counts for any code; a WinHTTP cancellation counts only for code 50.
    return result.lastError == SCARD_W_CANCELLED_BY_USER || (result.code == Kestrum::errSendingRequestToTspServer &&
                                                             result.lastError == ERROR_WINHTTP_OPERATION_CANCELLED);
}

QString GetResultSystemErrorText(const Kestrum::Result& result) {
    if (result.lastError == 0)
        return QString();
    // Tested first because IsCancelledByUser also matches this value and would otherwise give the
    // time-stamp text.
    if (result.lastError == SCARD_W_CANCELLED_BY_USER) return Translate(kPinEntryCancelledKey);
    if (IsCancelledByUser(result)) return Translate(kTimeStampCancelledText);
    // The result's modules are tried in order, and the first non-empty text wins. A module not
    // loaded in the process gives a null handle, which makes that attempt a plain system lookup.
    for (const std::string& name : result.messageModules) {
        const QString text = GetSystemErrorText(result.lastError, GetModuleHandleA(name.c_str()));
        if (!text.isEmpty())
            return text;
    }
    // Falls back to the system's own table; the text is empty when no message exists for the
    // number.
    return GetSystemErrorText(result.lastError, nullptr);
}

}  // namespace ostrel
