// Texts of the failures the user sees: the program's own error codes, the crypto library's
// error record and the system's texts of Windows and CryptoAPI error numbers.
//
// The first two are translation keys in the context "QObject"; the display texts come from the
// program's catalogue for the interface language.
#pragma once

#include <kestrum/result.h>
#include <win32/types.h>

#include <QString>
#include <QTranslator>

#include <string>
#include <vector>

namespace ostrel {

// The log's language. While one lives in a thread, the texts built there are English, as the
// log's records are: the program's translator (ProgramTranslator) gives the source texts of the
// catalogues, and GetSystemErrorText the system's English texts. Scopes may nest.
class EnglishTexts {
public:
    EnglishTexts();
    ~EnglishTexts();
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

private:
    bool m_previous;
};

// A reason the user is told that a log record tells too (why a step failed, why a folder cannot
// be used): the same text in the interface's language and in the log's English, both built by the
// same code where the reason arises (Reason::Of), so that a record that tells it, wherever it is
// made, holds English alone while rows and messages show the user's language.
struct Reason {
    QString shown;   // in the interface's language: for rows and messages
    QString logged;  // in English: for the log's records

    // The text build() makes, in both languages: build runs twice, the second time within an
    // EnglishTexts.
    template <class Build>
    static Reason Of(Build&& build) {
        Reason reason;
        reason.shown = build();
        const EnglishTexts english;
        reason.logged = build();
        return reason;
    }
    bool IsEmpty() const { return shown.isEmpty(); }
};

// The program's translator: its catalogue, loaded as QTranslator loads one, whose texts give
// way to the source texts while an EnglishTexts lives in the calling thread. Installed last (it
// is asked first), it answers then for Qt's catalogue too.
class ProgramTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;
};

// The program's own error codes; 0 means no error.
enum TaskErrorCode {
    errNoError = 0,
    errInFileIsEmpty = 1,
    errInFileDoesntExist = 2,
    errCSPNotFoundForSignCert = 3,
    errHashAlgNotFoundForCSPInCfg = 4,   // the text takes the provider type as %1
    errReplacingFile = 5,
    errCopyingFile = 6,
    errMovingFile = 7,
    errMovingGroupOfFiles = 8,
    errUnzipFile = 9,
    errCheckingSignGroupOfFiles = 10,
    errDecrInitialization = 11,
    errWrongPathOfProgram = 12,
    errUnsupportedFileFormat = 13,
    errCSPNotFoundForEncCerts = 14,
    errListOfFilesToZipIsEmpty = 15,
    errOneOrMoreFilesInListArentExistToZip = 16,
    errListOfFilesToZipContainIdenticalNames = 17,
    errAppendFileToZipArc = 18,
    errWipeFile = 19,
};

// The translated text of a code; only errHashAlgNotFoundForCSPInCfg uses text (for its %1).
// An empty text for a code outside the table.
QString GetTaskErrorText(TaskErrorCode code, QString text = QString());

// The translated text of the record's code with its placeholders filled from its parameters
// (a missing parameter fills in nothing); an empty text for a code outside 0 to 53. A file named
// by a parameter is shown as utils::NameForDisplay shows names (its bytes as they are, a byte that
// is no character of the local code page as "\xHH", a backslash as "\\"). A time-stamp
// request that failed (errSendingRequestToTspServer) names the proxy it went through and, when
// the system settings chose it, where they took it from (an environment variable, the registry's
// ProxyServer value), or why it went without one.
QString GetResultErrorText(const Kestrum::Result& result);

// Parameter index (from 0) of a record, decoded from the local 8-bit code page; an empty text
// when there is no such parameter.
QString GetResultParam(const std::vector<std::string>& params, unsigned index);

// The system's message text of a Windows or CryptoAPI error number, trimmed; module's message
// table is searched first when module is not null. An empty text when there is none.
QString GetSystemErrorText(DWORD code, HMODULE module);

// The reason of a failed wipe, from the wiping library's last-error value: the translated texts
// of its own values (a file with other hard links; a failure after overwriting had begun, which
// says whether the contents were overwritten only in part or in whole, with the system's text of
// its cause); a failure before anything was written says that the file is unchanged, with the
// system's text of its cause (only a file that is not found gets the system's text alone); an
// empty text for 0.
QString GetWipeErrorText(DWORD lastError);

// Whether the record tells of something the user cancelled: a PIN entry
// (SCARD_W_CANCELLED_BY_USER) or the wait for a time-stamp server.
bool IsCancelledByUser(const Kestrum::Result& result);

// The system's text of the record's error number, looked up in its message modules first; an
// empty text when the number is 0 or has no text. What the user cancelled (IsCancelledByUser) is
// told by the program's own translated text.
QString GetResultSystemErrorText(const Kestrum::Result& result);

}  // namespace ostrel
