#include "core/localnames.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QTextCodec>
#include <QUrl>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace ostrel {
namespace utils {
namespace {

// The longest character of the character sets a locale uses (UTF-8, GB18030), in bytes.
constexpr int kMaxCharBytes = 4;

bool IsLocale(const QTextCodec* codec) { return codec == nullptr || codec == QTextCodec::codecForLocale(); }

// bytes in codec's character set (the locale's as QFile reads names when null), without a
// byte-order mark.
QString Decoded(const QByteArray& bytes, QTextCodec* codec) {
    if (IsLocale(codec)) return QFile::decodeName(bytes);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return codec->toUnicode(bytes.constData(), bytes.size(), &state);
}

QByteArray Encoded(const QString& text, QTextCodec* codec) {
    if (IsLocale(codec)) return QFile::encodeName(text);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return codec->fromUnicode(text.constData(), text.size(), &state);
}

// A character shown as it is, or escaped when it cannot be shown.
void AppendShown(QString& out, uint code) {
    if (code == '\\') {
        out += QLatin1String("\\\\");
    } else if (QChar::isPrint(code) && (code == ' ' || !QChar::isSpace(code))) {
        if (QChar::requiresSurrogates(code)) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(static_cast<ushort>(code));
        }
    } else if (code > 0xFFFF) {
        out += QLatin1String("\\U") + QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
    } else {
        out += QLatin1String("\\u") + QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
    }
}

void AppendShown(QString& out, const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            AppendShown(out, QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            AppendShown(out, c.unicode());  // a lone surrogate is no printable character
        }
    }
}

// Whether a part of a path may read like a name that is not whole. Under UTF-8, the locale's
// character set nearly everywhere, bytes that are no character read as U+FFFD; another character
// set may read them as any character.
bool MayBeLikeness(const QString& part) {
    return QTextCodec::codecForLocale()->mibEnum() != 106 || part.contains(QChar(QChar::ReplacementCharacter));
}

QByteArray JoinPath(const QByteArray& folder, const QByteArray& name) {
    if (folder.isEmpty()) return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

}  // namespace

bool IsWholeName(const QByteArray& name, QTextCodec* codec) { return Encoded(Decoded(name, codec), codec) == name; }

QString NameForDisplay(const QByteArray& name, QTextCodec* codec) {
    QString shown;
    int at = 0;
    while (at < name.size()) {
        // The shortest run of bytes from here that is a whole character, if any.
        int length = 1;
        while (length <= kMaxCharBytes && at + length <= name.size() && !IsWholeName(name.mid(at, length), codec))
            ++length;
        if (length <= kMaxCharBytes && at + length <= name.size()) {
            AppendShown(shown, Decoded(name.mid(at, length), codec));
            at += length;
        } else {
            shown += QLatin1String("\\x") +
                     QStringLiteral("%1").arg(static_cast<uchar>(name.at(at)), 2, 16, QLatin1Char('0')).toUpper();
            ++at;
        }
    }
    return shown;
}

QString NameForDisplay(const QString& name) {
    QString shown;
    AppendShown(shown, name);
    return shown;
}

QByteArray AbsoluteLocalPath(const QByteArray& path) {
    if (path.isEmpty() || path.startsWith('/')) return path;
    const std::unique_ptr<char, decltype(&free)> current(getcwd(nullptr, 0), &free);
    if (current == nullptr) return path;
    return JoinPath(QByteArray(current.get()), path);
}

QByteArray LocalFileOfUrl(const QUrl& url) {
    if (!url.isLocalFile()) return QByteArray();
    // Another machine's file ("file://host/...") is none of this one's, whatever its path.
    if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QByteArray();
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

void LocalPathSorter::Add(const QByteArray& path, QTextCodec* codec) {
    if (!IsLocale(codec)) {
        if (IsWholeName(path, codec))
            Add(Decoded(path, codec));
        else
            Refuse(NameForDisplay(path, codec));
        return;
    }
    const QByteArray name = m_form == Form::Absolute ? AbsoluteLocalPath(path) : path;
    if (!IsWholeName(name)) {
        Refuse(NameForDisplay(name));
        return;
    }
    const QStringList alike = LikenessesOf(name);
    if (!alike.isEmpty()) {
        for (const QString& shown : alike) Refuse(shown);
        return;
    }
    m_reachable.append(QFile::decodeName(name));
}

void LocalPathSorter::Add(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (QFile::decodeName(name) != path)
        Refuse(NameForDisplay(path));
    else
        Add(name);
}

QStringList LocalPathSorter::LikenessesOf(const QByteArray& path) {
    QStringList alike;
    int from = 0;
    while (from < path.size()) {
        int end = path.indexOf('/', from);
        if (end < 0) end = path.size();
        const QString part = QFile::decodeName(path.mid(from, end - from));
        if (!part.isEmpty() && MayBeLikeness(part)) {
            const QByteArray folder = from == 0 ? QByteArray() : from == 1 ? QByteArray("/") : path.left(from - 1);
            QList<QByteArray> names = NamesNotWholeIn(folder).values(part);
            std::sort(names.begin(), names.end());
            for (const QByteArray& name : qAsConst(names)) alike.append(NameForDisplay(JoinPath(folder, name)));
        }
        from = end + 1;
    }
    return alike;
}

const QMultiHash<QString, QByteArray>& LocalPathSorter::NamesNotWholeIn(const QByteArray& folder) {
    const auto known = m_folders.constFind(folder);
    if (known != m_folders.constEnd()) return *known;
    QMultiHash<QString, QByteArray>& names = m_folders[folder];
    if (DIR* dir = opendir(folder.isEmpty() ? "." : folder.constData())) {
        while (const dirent* entry = readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (!IsWholeName(name)) names.insert(QFile::decodeName(name), name);
        }
        closedir(dir);
    }
    return names;
}

void LocalPathSorter::Refuse(const QString& shown) {
    if (!m_refusedOnce.contains(shown)) {
        m_refusedOnce.insert(shown);
        m_refused.append(shown);
    }
}

void ShowNamesNotValid(QWidget* parent, const QString& title, const QStringList& names, const QString& text) {
    constexpr int kShown = 10;
    QStringList shown = names.mid(0, kShown);
    if (names.size() > kShown)
        shown.append(QCoreApplication::translate("QObject", "... (%1 in all)").arg(names.size()));
    const QString said = !text.isEmpty()
                             ? text
                             : QCoreApplication::translate("QObject",
                                                           "The names of these files are not valid in the system's "
                                                           "character set (%1): the program cannot open them. Rename "
                                                           "them and try again.");
    QMessageBox::warning(parent, title,
                         said.arg(QString::fromLatin1(QTextCodec::codecForLocale()->name())) + QLatin1String("\n\n") +
                             shown.join(QLatin1Char('\n')),
                         QMessageBox::Ok);
}

}  // namespace utils
}  // namespace ostrel
