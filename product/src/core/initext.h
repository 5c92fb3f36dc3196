// The text of a settings file in the INI format of Qt's settings library (QSettings with
// QSettings::IniFormat), read and written without the library, so that the program can read
// the bytes of a file it opened itself and write them through a file it made itself.
//
// Reading follows the library: sections "[group]" ("[General]" and the lines before the first
// section hold the keys without a group; "[%General]" is a group of that name; the keys of a
// group without a name are not read), "key=value"
// lines whose key is trimmed and unescaped ("%XX", "%UXXXX", "\" for "/"), ";" comments, a
// backslash at a line's end continuing the line, quotes (which may span lines), the escapes
// \a \b \f \n \r \t \v \" \' \? \\, \x with hexadecimal and \ with octal digits (any other
// escaped character is dropped), unquoted spaces trimmed, a comma outside quotes making a list,
// and bytes beyond ASCII read as Latin-1. The last line of a key wins. A value reads as the
// library gives it: "@ByteArray(...)" as bytes, "@String(...)" as text, "@Variant(...)" and
// "@DateTime(...)" through QDataStream, "@Invalid()" as an invalid value, "@@..." as text that
// starts with "@", a list as a string list, anything else as text.
//
// Writing keeps every other key's value text as it was and writes the one key's value as the
// library writes it: the values of booleans and numbers as text, text with the library's
// escapes (quoted where it holds ";", "," or "=" or starts or ends with a space), bytes as
// "@ByteArray(...)", string lists comma-separated ("@Invalid()" when empty), anything else as
// "@Variant(...)". The library reads the result as this reads it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

namespace ostrel {
namespace settings {

class IniText {
public:
    explicit IniText(const QByteArray& text = QByteArray());

    // Whether the key ("name" without a group, "group/name" in one) has a line.
    bool Contains(const QString& key) const;
    // The key's value as the library reads it; an invalid value when it has no line.
    QVariant Value(const QString& key) const;
    // Gives the key the value, in its line or in a new one at the end of its group.
    void SetValue(const QString& key, const QVariant& value);
    // The text: the keys without a group under "[General]", then each group, every key once, in
    // the order they first came.
    QByteArray Text() const;

    // The library's forms of one value and one key.
    static QByteArray EncodeValue(const QVariant& value);
    static QVariant DecodeValue(const QByteArray& text);
    static QByteArray EncodeKey(const QString& key);
    static QString DecodeKey(const QByteArray& text);

private:
    struct Entry {
        QString group;
        QString name;
        QByteArray value;  // the value's text as the file holds it
    };

    Entry* Find(const QString& group, const QString& name);
    const Entry* Find(const QString& group, const QString& name) const;
    void Put(const QString& group, const QString& name, const QByteArray& value);

    std::vector<Entry> m_entries;
};

}  // namespace settings
}  // namespace ostrel
