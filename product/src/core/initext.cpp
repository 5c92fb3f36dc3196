#include "core/initext.h"

#include <QDataStream>
#include <QStringList>

namespace ostrel {
namespace settings {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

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

Items SplitValue(const QByteArray& text) {
    Items out;
    QString current;
    bool quoted = false, quotedItem = false, skipBlanks = true;
    int kept = 0;  // what an escape made is never trimmed
    const auto finish = [&] {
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
        current += QChar::fromLatin1(c);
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

}  // namespace

IniText::IniText(const QByteArray& text) {
    QString group;
    bool unnamed = false;  // the keys of a group without a name, which the library does not read
    for (int at = 0; at < text.size();) {
        const Line line = NextLine(text, at);
        const QByteArray head = Trimmed(line.comment < 0 ? line.text : line.text.left(line.comment));
        if (head.startsWith('[')) {
            const int end = head.indexOf(']');
            const QByteArray name = Trimmed(head.mid(1, end < 0 ? -1 : end - 1));
            unnamed = name.isEmpty();
            if (name == "%General")
                group = QStringLiteral("General");
            else
                group = name.compare("General", Qt::CaseInsensitive) == 0 ? QString() : DecodeKey(name);
            continue;
        }
        if (line.equals < 0 || unnamed) continue;
        const QString name = DecodeKey(Trimmed(line.text.left(line.equals)));
        if (name.isEmpty()) continue;
        // "a\b" under [General] is the key "b" of the group "a", as under [a].
        QString keyGroup, keyName;
        SplitKey(group.isEmpty() ? name : group + QLatin1Char('/') + name, &keyGroup, &keyName);
        Put(keyGroup, keyName, line.text.mid(line.equals + 1));
    }
}

IniText::Entry* IniText::Find(const QString& group, const QString& name) {
    for (Entry& entry : m_entries)
        if (entry.group == group && entry.name == name) return &entry;
    return nullptr;
}

const IniText::Entry* IniText::Find(const QString& group, const QString& name) const {
    return const_cast<IniText*>(this)->Find(group, name);
}

void IniText::Put(const QString& group, const QString& name, const QByteArray& value) {
    if (Entry* entry = Find(group, name))
        entry->value = value;
    else
        m_entries.push_back({group, name, value});
}

bool IniText::Contains(const QString& key) const {
    QString group, name;
    SplitKey(key, &group, &name);
    return Find(group, name) != nullptr;
}

QVariant IniText::Value(const QString& key) const {
    QString group, name;
    SplitKey(key, &group, &name);
    const Entry* entry = Find(group, name);
    return entry != nullptr ? DecodeValue(entry->value) : QVariant();
}

void IniText::SetValue(const QString& key, const QVariant& value) {
    QString group, name;
    SplitKey(key, &group, &name);
    Put(group, name, EncodeValue(value));
}

QByteArray IniText::Text() const {
    QStringList groups;
    for (const Entry& entry : m_entries)
        if (!groups.contains(entry.group)) groups.append(entry.group);
    if (groups.removeAll(QString()) > 0) groups.prepend(QString());
    QByteArray text;
    for (const QString& group : groups) {
        if (!text.isEmpty()) text += '\n';
        text += '[';
        text += group.isEmpty()                     ? QByteArray("General")
                : group == QLatin1String("General") ? QByteArray("%General")
                                                    : EncodeKey(group);
        text += "]\n";
        for (const Entry& entry : m_entries) {
            if (entry.group != group) continue;
            text += EncodeKey(entry.name) + '=';
            text += IsClosed(entry.value) ? entry.value : EncodeValue(DecodeValue(entry.value));
            text += '\n';
        }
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

QVariant IniText::DecodeValue(const QByteArray& text) {
    const Items split = SplitValue(text);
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
        if (c == '%') {
            const bool wide = at + 1 < text.size() && text[at + 1] == 'U';
            const int from = at + (wide ? 2 : 1), digits = wide ? 4 : 2;
            unsigned code = 0;
            int taken = 0;
            for (; taken < digits && from + taken < text.size() && HexDigit(text[from + taken]) >= 0; ++taken)
                code = code * 16 + static_cast<unsigned>(HexDigit(text[from + taken]));
            if (taken == digits) {
                key += QChar(static_cast<ushort>(code));
                at = from + digits - 1;
                continue;
            }
        }
        key += QChar::fromLatin1(c);
    }
    return key;
}

}  // namespace settings
}  // namespace ostrel
