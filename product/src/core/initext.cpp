#include "core/initext.h"

#include <QDataStream>
#include <QStringList>
#include <QTextCodec>

namespace ostrel {
namespace settings {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

bool IsAscii(const QByteArray& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text without the blanks at its ends.
QByteArray Trimmed(const QByteArray& text) {
    int begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// One line of the text as the library reads it: a backslash joins the next line to it, and a
// line break inside quotes is part of it. Where its first "=" and its comment (";") stand, both
// outside quotes and before any comment; -1 when it has none.
struct Line {
    QByteArray text;
    int equals = -1;
    int comment = -1;
    bool closed = true;  // no quote left open, no backslash without its character
};

// The line that starts at `at`; `at` moves past it and its line break.
Line NextLine(const QByteArray& data, int& at) {
    Line line;
    const int start = at;
    bool quoted = false;
    while (at < data.size()) {
        const char c = data[at];
        // In a comment only a line break counts.
        if (c == '\\' && line.comment < 0) {
            if (++at >= data.size()) {
                line.closed = false;
                break;
            }
            const char escaped = data[at++];
            // A line break may be two characters, each way round.
            if (IsLineBreak(escaped) && at < data.size() && IsLineBreak(data[at]) && data[at] != escaped) ++at;
            continue;
        }
        if (line.comment < 0) {
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && c == ';')
                line.comment = at - start;
            else if (!quoted && c == '=' && line.equals < 0)
                line.equals = at - start;
        }
        if (IsLineBreak(c) && !quoted) break;
        ++at;
    }
    if (quoted && line.comment < 0) line.closed = false;
    line.text = data.mid(start, at - start);
    if (at < data.size()) {
        const char first = data[at++];
        if (at < data.size() && IsLineBreak(data[at]) && data[at] != first) ++at;
    }
    return line;
}

// Whether a value's text can be written back as it is, on a line of its own: it leaves no quote
// open and ends in no backslash, either of which would take the next line in.
bool IsClosed(const QByteArray& value) {
    int at = 0;
    const QByteArray lines = "k=" + value + "\nk=";
    return NextLine(lines, at).closed && at == lines.size() - 2;
}

// A value's text as text and, after a comma outside quotes, as a list.
struct Items {
    QStringList items;
    bool list = false;
};

// The library reads the bytes beyond ASCII of a file that starts with a UTF-8 byte order mark as
// UTF-8, in runs: each run of bytes between the characters a value treats apart (a backslash,
// a quote, a comma) is decoded on its own, a byte order mark at its start dropped.
QString DecodeRun(const QByteArray& run, bool utf8) {
    if (!utf8) return QString::fromLatin1(run);
    static QTextCodec* const codec = QTextCodec::codecForName("UTF-8");
    return codec->toUnicode(run);
}

Items SplitValue(const QByteArray& text, bool utf8) {
    Items out;
    QString current;
    QByteArray run;  // the plain bytes not yet decoded
    bool quoted = false, quotedItem = false, skipBlanks = true;
    int kept = 0;  // what an escape made is never trimmed
    const auto flush = [&] {
        if (run.isEmpty()) return;
        current += DecodeRun(run, utf8);
        run.clear();
    };
    const auto finish = [&] {
        flush();
        if (!quotedItem)
            while (current.size() > kept && (current.endsWith(QLatin1Char(' ')) || current.endsWith(QLatin1Char('\t'))))
                current.chop(1);
        out.items.append(current);
        current.clear();
        quotedItem = false;
        kept = 0;
    };
    int at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (skipBlanks && IsBlank(c)) {
            ++at;
            continue;
        }
        skipBlanks = false;
        if (c == '\\') {
            flush();
            if (++at >= text.size()) {
                // A backslash that ends the text keeps the blanks before it.
                kept = current.size();
                break;
            }
            const char escaped = text[at++];
            switch (escaped) {
            case 'a': current += QChar('\a'); break;
            case 'b': current += QChar('\b'); break;
            case 'f': current += QChar('\f'); break;
            case 'n': current += QChar('\n'); break;
            case 'r': current += QChar('\r'); break;
            case 't': current += QChar('\t'); break;
            case 'v': current += QChar('\v'); break;
            case '"':
            case '\'':
            case '?':
            case '\\': current += QLatin1Char(escaped); break;
            case 'x': {
                unsigned code = 0;
                bool any = false;
                for (; at < text.size() && HexDigit(text[at]) >= 0; ++at, any = true)
                    code = ((code << 4) | static_cast<unsigned>(HexDigit(text[at]))) & 0xFFFF;
                if (any) current += QChar(static_cast<ushort>(code));
                break;
            }
            case '\n':
            case '\r':
                if (at < text.size() && IsLineBreak(text[at]) && text[at] != escaped) ++at;
                break;
            default:
                if (escaped >= '0' && escaped <= '7') {
                    unsigned code = static_cast<unsigned>(escaped - '0');
                    for (; at < text.size() && text[at] >= '0' && text[at] <= '7'; ++at)
                        code = (code * 8 + static_cast<unsigned>(text[at] - '0')) & 0xFFFF;
                    current += QChar(static_cast<ushort>(code));
                }
                // Any other escaped character is dropped with its backslash.
                break;
            }
            kept = current.size();
            continue;
        }
        ++at;
        if (c == '"') {
            flush();
            quoted = !quoted;
            quotedItem = true;
            skipBlanks = !quoted;
            continue;
        }
        if (!quoted && c == ';') break;
        if (!quoted && c == ',') {
            finish();
            out.list = true;
            skipBlanks = true;
            continue;
        }
        run += c;
    }
    finish();
    return out;
}

// A text value as the library gives it.
QVariant TextToValue(const QString& text) {
    if (!text.startsWith(QLatin1Char('@'))) return text;
    if (text.startsWith(QLatin1String("@@"))) return text.mid(1);
    if (!text.endsWith(QLatin1Char(')'))) return text;
    const auto inner = [&text](const char* prefix) {
        return text.mid(int(qstrlen(prefix)), text.size() - int(qstrlen(prefix)) - 1);
    };
    if (text == QLatin1String("@Invalid()")) return QVariant();
    if (text.startsWith(QLatin1String("@ByteArray("))) return inner("@ByteArray(").toLatin1();
    if (text.startsWith(QLatin1String("@String("))) return inner("@String(");
    for (const char* prefix : {"@Variant(", "@DateTime("}) {
        if (!text.startsWith(QLatin1String(prefix))) continue;
        const QByteArray bytes = inner(prefix).toLatin1();
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_4_0);
        QVariant value;
        in >> value;
        return in.status() == QDataStream::Ok ? value : QVariant();
    }
    return text;
}

// Text with the library's escapes, quoted where the library quotes it.
QByteArray EscapeText(const QString& text) {
    QByteArray out;
    bool quote = false;
    bool escapeDigit = false;  // a digit after an escape would join it
    const auto escape = [&out](ushort code) {
        out += "\\x";
        out += QByteArray::number(code, 16);
    };
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == ';' || code == ',' || code == '=') quote = true;
        if (escapeDigit && HexDigit(code < 0x80 ? code : -1) >= 0) {
            escape(code);
            continue;
        }
        escapeDigit = false;
        switch (code) {
        case 0:
            out += "\\0";
            escapeDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (code < 0x20 || code >= 0x7F) {
                escape(code);
                escapeDigit = true;
            } else {
                out += static_cast<char>(code);
            }
        }
    }
    if (quote || out.startsWith(' ') || out.endsWith(' ')) out = '"' + out + '"';
    return out;
}

// The text the library writes for a value before its escapes.
QString ValueToText(const QVariant& value) {
    switch (value.userType()) {
    case QMetaType::UnknownType: return QStringLiteral("@Invalid()");
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.contains(QChar(0))) return QStringLiteral("@String(") + text + QLatin1Char(')');
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return value.toString();
    default: {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_0);
        out << value;
        return QStringLiteral("@Variant(") + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    }
}

// A key's group and name: the group is what comes before its first "/".
void SplitKey(const QString& key, QString* group, QString* name) {
    const int slash = key.indexOf(QLatin1Char('/'));
    *group = slash < 0 ? QString() : key.left(slash);
    *name = slash < 0 ? key : key.mid(slash + 1);
}

// A key as the library looks it up: without a "/" at either end and without two together.
QString NormalKey(const QString& key) {
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The key the library keeps for a line of a section: the section's name, "/" and the line's
// key; the line's key alone in the section without a name.
QString FullKey(const QString& section, const QString& name) {
    return section.isEmpty() ? name : section + QLatin1Char('/') + name;
}

// The library reads the sections in the order of their names with a "/" after them (none for
// the section without a name), so that of a key given in two sections the one read last is the
// one of the section that comes later in that order.
bool ReadLater(const QString& section, const QString& than) {
    const QString one = section.isEmpty() ? section : section + QLatin1Char('/');
    const QString other = than.isEmpty() ? than : than + QLatin1Char('/');
    return !(one < other);
}

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

}  // namespace

IniText::IniText(const QByteArray& text, int mostLines) : m_utf8(text.startsWith(kByteOrderMark)) {
    QString section;
    bool unnamed = false;  // the keys of a section without a name, which the library does not read
    int lines = 0;
    for (int at = 0; at < text.size();) {
        // The library looks for the sections after the byte order mark, but reads the keys
        // before the first section with it: the mark is a part of the first line's key.
        const int mark = at == 0 && m_utf8 ? kByteOrderMark.size() : 0;
        const Line line = NextLine(text, at);
        const QByteArray head =
            Trimmed(line.text.mid(mark, line.comment < 0 ? -1 : line.comment - mark));
        const bool sectionLine = head.startsWith('[');
        if (!sectionLine && line.equals < 0) continue;
        if (++lines > mostLines) {
            m_whole = false;
            break;
        }
        if (sectionLine) {
            const int end = head.indexOf(']');
            // The library trims a section's name of every white space.
            const QByteArray name = head.mid(1, end < 0 ? -1 : end - 1).trimmed();
            unnamed = name.isEmpty();
            if (name.compare("General", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%General", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.mid(1));
            else
                section = DecodeKey(name);
            continue;
        }
        if (unnamed) continue;
        const QString name = DecodeKey(Trimmed(line.text.left(line.equals)));
        if (name.isEmpty()) continue;
        Put(section, name, line.text.mid(line.equals + 1), false);
    }
}

const IniText::Entry* IniText::Find(const QString& key) const {
    const auto found = m_read.constFind(NormalKey(key));
    return found == m_read.constEnd() ? nullptr : &m_entries[static_cast<size_t>(*found)];
}

void IniText::Put(const QString& section, const QString& name, const QByteArray& value, bool only) {
    const QString key = FullKey(section, name);
    std::vector<int>& lines = m_lines[key];
    if (only) {
        // Every other line of the key goes, so that the library reads this one whatever it was
        // asked before.
        for (const int at : lines) {
            Entry& entry = m_entries[static_cast<size_t>(at)];
            if (entry.section != section || entry.name != name) entry.removed = true;
        }
    }
    int at = -1;
    for (const int line : lines) {
        const Entry& entry = m_entries[static_cast<size_t>(line)];
        if (!entry.removed && entry.section == section && entry.name == name) at = line;
    }
    if (at < 0) {
        at = static_cast<int>(m_entries.size());
        m_entries.push_back({section, name, value, false});
        lines.push_back(at);
        auto entries = m_sectionEntries.find(section);
        if (entries == m_sectionEntries.end()) {
            m_sections.push_back(section);
            entries = m_sectionEntries.insert(section, std::vector<int>());
        }
        entries->push_back(at);
    } else {
        m_entries[static_cast<size_t>(at)].value = value;
    }
    const auto read = m_read.find(key);
    if (only || read == m_read.end() || m_entries[static_cast<size_t>(*read)].removed ||
        ReadLater(section, m_entries[static_cast<size_t>(*read)].section))
        m_read.insert(key, at);
}

bool IniText::Contains(const QString& key) const { return Find(key) != nullptr; }

QVariant IniText::Value(const QString& key) const {
    const Entry* entry = Find(key);
    return entry != nullptr ? DecodeValue(entry->value, m_utf8) : QVariant();
}

void IniText::SetValue(const QString& key, const QVariant& value) {
    QString section, name;
    SplitKey(NormalKey(key), &section, &name);
    Put(section, name, EncodeValue(value), true);
}

QByteArray IniText::Text() const {
    // The section without a name first, then the others in the order they first came.
    std::vector<QString> sections;
    if (m_sectionEntries.contains(QString())) sections.push_back(QString());
    for (const QString& section : m_sections)
        if (!section.isEmpty()) sections.push_back(section);
    QByteArray text;
    for (const QString& section : sections) {
        QByteArray lines;
        for (const int at : m_sectionEntries.value(section)) {
            const Entry& entry = m_entries[static_cast<size_t>(at)];
            if (entry.removed) continue;
            lines += EncodeKey(entry.name) + '=';
            // A value goes as it was unless it would take in the next line, or it holds bytes
            // beyond ASCII that the library read as UTF-8 (the text written has no byte order
            // mark): those are written in the library's escapes.
            lines += IsClosed(entry.value) && (!m_utf8 || IsAscii(entry.value))
                         ? entry.value
                         : EncodeValue(DecodeValue(entry.value, m_utf8));
            lines += '\n';
        }
        if (lines.isEmpty()) continue;
        if (!text.isEmpty()) text += '\n';
        text += '[';
        // A section named "general" in any case takes a "%", which the library reads back in its
        // case; without it the section would read as the one without a name.
        if (section.isEmpty())
            text += "General";
        else if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
            text += '%' + section.toLatin1();
        else
            text += EncodeKey(section);
        text += "]\n";
        text += lines;
    }
    return text;
}

QByteArray IniText::EncodeValue(const QVariant& value) {
    if (value.userType() != QMetaType::QStringList) return EscapeText(ValueToText(value));
    const QStringList items = value.toStringList();
    if (items.isEmpty()) return "@Invalid()";
    QByteArray text;
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += EscapeText(ValueToText(items[i]));
    }
    return text;
}

QVariant IniText::DecodeValue(const QByteArray& text) { return DecodeValue(text, false); }

QVariant IniText::DecodeValue(const QByteArray& text, bool utf8) {
    const Items split = SplitValue(text, utf8);
    if (!split.list) return TextToValue(split.items.value(0));
    // A list with an item of the library's own forms is a list of values.
    bool values = false;
    for (const QString& item : split.items) values = values || item.startsWith(QLatin1Char('@'));
    if (!values) return split.items;
    QVariantList list;
    for (const QString& item : split.items) list.append(TextToValue(item));
    return list;
}

QByteArray IniText::EncodeKey(const QString& key) {
    QByteArray text;
    for (const QChar c : key) {
        const ushort code = c.unicode();
        if (code == '/') {
            text += '\\';
        } else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                   code == '_' || code == '-' || code == '.') {
            text += static_cast<char>(code);
        } else {
            text += code <= 0xFF ? "%" : "%U";
            text += QByteArray::number(code, 16).toUpper().rightJustified(code <= 0xFF ? 2 : 4, '0');
        }
    }
    return text;
}

QString IniText::DecodeKey(const QByteArray& text) {
    QString key;
    for (int at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\\') {
            key += QLatin1Char('/');
            continue;
        }
        if (c == '%' && at + 1 < text.size()) {
            // The library reads the two characters after "%" (four after "%U") as one number,
            // as QByteArray::toInt does: white space around it, a sign and "0x" are taken too.
            const bool wide = text[at + 1] == 'U';
            const int from = at + (wide ? 2 : 1), digits = wide ? 4 : 2;
            if (from + digits <= text.size()) {
                bool number = false;
                const int code = text.mid(from, digits).toInt(&number, 16);
                if (number) {
                    key += QChar(static_cast<ushort>(code & 0xFFFF));
                    at = from + digits - 1;
                    continue;
                }
            }
        }
        key += QChar::fromLatin1(c);
    }
    return key;
}

}  // namespace settings
}  // namespace ostrel
