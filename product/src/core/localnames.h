// File names as the system holds them (bytes) and as the program keeps and shows them (text).
//
// The program reaches a file through its name's text: QFile::encodeName turns the text into the
// locale's 8-bit form. Qt reads a name into text in the locale's character set
// (QFile::decodeName), where bytes that are no character there become U+FFFD; written back, such
// a text names another file, one whose name holds U+FFFD itself ("caf\xE9.txt" reads as
// "caf\uFFFD.txt", whose bytes are "caf\xEF\xBF\xBD.txt"). So a name is taken only when its bytes
// come back whole from its text, and a name that reads exactly like a name beside it that is not
// whole is not taken either: its text may be the likeness another program made of that name (a
// file dialog, a file manager that lost the bytes), and which of the two was meant cannot be
// told. Every path that comes from outside (the command line, a second start, a drop, a file
// dialog, the kept list, a list file) goes through LocalPathSorter.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class QTextCodec;
class QUrl;

namespace ostrel {
namespace utils {

// Whether a name in a character set (the locale's, as QFile reads names, when codec is null)
// comes back byte for byte from its text: decoded, then encoded again.
bool IsWholeName(const QByteArray& name, QTextCodec* codec = nullptr);

// A name for the user that never reads like another, shown by the contract's one rule (see
// contract::ShownAsItIs): a stray byte as \xHH, a character that cannot be shown for what it is as
// \uXXXX (\UXXXXXXXX beyond the first plane), the backslash as \\.
QString NameForDisplay(const QByteArray& name, QTextCodec* codec = nullptr);
QString NameForDisplay(const QString& name);

// The path made absolute against the current folder, in bytes (the current folder's name need
// not be whole); unchanged when it is absolute or empty, or when the current folder is gone.
QByteArray AbsoluteLocalPath(const QByteArray& path);

// The file of this machine a URL names ("file:" with no host, "localhost" or this machine's own
// host name), as the bytes the URL holds (percent-encoded bytes that are no UTF-8 too); empty
// for any other URL.
QByteArray LocalFileOfUrl(const QUrl& url);

// A name refused, as the user is told of it.
struct RefusedName {
    enum class Why {
        NotWhole,        // the name does not come back whole from its text
        ReadsAlike,      // the name reads exactly like names beside it that are not whole
        NotThisMachine,  // a URL that names no file of this machine
    };
    Why why = Why::NotWhole;
    QString shown;      // NameForDisplay of the name (or the URL) as it came
    QStringList alike;  // ReadsAlike: NameForDisplay of the names it reads like
    bool operator==(const RefusedName& other) const {
        return why == other.why && shown == other.shown && alike == other.alike;
    }
};

// Sorts paths that come from outside into those the program can reach by their text and those
// it refuses. Each folder on a path that may hold a likeness is read once per sorter.
class LocalPathSorter {
public:
    // Absolute: relative paths are made absolute in bytes (AbsoluteLocalPath) before anything
    // else; AsGiven: every path is kept as it came (an empty one too).
    enum class Form { AsGiven, Absolute };
    explicit LocalPathSorter(Form form = Form::AsGiven) : m_form(form) {}

    // A path in the locale's 8-bit form; or in codec's character set when codec is not null
    // (a list file in Unicode), then taken as its text.
    void Add(const QByteArray& path, QTextCodec* codec = nullptr);
    // A path as text: refused when the locale's character set cannot hold it.
    void Add(const QString& path);
    // The file of this machine a URL names, by its bytes (LocalFileOfUrl); a URL that names none
    // (another machine's file, a web address) is refused.
    void Add(const QUrl& url);

    // The paths taken, as text, in the order they came.
    const QStringList& Reachable() const { return m_reachable; }
    // Each name refused, once, in the order they came: a name not whole, or a name that reads
    // exactly like names beside it that are not whole, with those.
    const QList<RefusedName>& Refused() const { return m_refused; }

private:
    QStringList LikenessesOf(const QByteArray& path);
    const QMultiHash<QString, QByteArray>& NamesNotWholeIn(const QByteArray& folder);
    void Refuse(const RefusedName& name);

    Form m_form;
    QStringList m_reachable;
    QList<RefusedName> m_refused;
    QSet<QString> m_refusedOnce;  // each refusal's kind and names, one a line
    // Per folder read: the names in it that are not whole, by their text.
    QHash<QByteArray, QMultiHash<QString, QByteArray>> m_folders;
};

}  // namespace utils
}  // namespace ostrel
