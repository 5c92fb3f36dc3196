// The text of a settings file in the INI format of Qt's settings library (QSettings with
// QSettings::IniFormat), read and written without the library, so that the program can read
// the bytes of a file it opened itself and write them through a file it made itself.
//
// Reading follows the library: sections "[group]" ("[General]", in any case, and the lines
// before the first section hold the keys without a group; "[%general]", in any case, is a group
// of that name after the "%"; the keys of a group without a name are not read; a group's name is
// trimmed of every white space), "key=value" lines whose key is trimmed of blanks and unescaped
// ("\" for "/", "%XX" and "%UXXXX": the two or four characters after "%" or "%U" are read as the
// library reads them, as a hexadecimal number the way QByteArray::toInt reads one, so white space
// around the digits, a sign and a "0x" before them are taken too ("%4 " is the character 4,
// "%U+06E" an "n"); where they are no such number, or the key ends before them, the "%" is a
// character of the key), ";" comments, a backslash at a line's end continuing the line, quotes
// (which may span lines), the escapes \a \b \f \n \r \t \v \" \' \? \\, \x with hexadecimal
// and \ with octal digits (any other escaped character is dropped), unquoted spaces trimmed, a
// comma outside quotes making a list, and bytes beyond ASCII read as Latin-1. The last line of a
// key wins. A value reads as the library gives it: "@ByteArray(...)" as bytes, "@String(...)" as
// text, "@Variant(...)" and "@DateTime(...)" through QDataStream, "@Invalid()" as an invalid
// value, "@@..." as text that starts with "@", a list as a string list, anything else as text.
// A file that starts with a UTF-8 byte order mark has the bytes beyond ASCII of its values read
// as UTF-8, as the library reads them: each run of bytes between a value's backslashes, quotes
// and commas on its own, a byte order mark at a run's start dropped; its keys stay Latin-1. The
// mark does not hide a section on the first line, but it is a part of a key there.
//
// A key is what the library keeps for it: the section's name, "/" and the line's key. One that
// starts or ends with "/" or holds two together ("\key" under [General], "[a]" "\b=") is kept
// and written back, but no lookup finds it, as in the library. Of a key given in two sections
// ("[a]" "b=" and "[General]" "a\b=") the library reads one or the other, as it was asked for
// keys before (it reads a file's sections as they are needed); this reads the one it reads
// having read them all, that of the section whose name comes later (with a "/" after it, the
// section without a name first), and keeps both.
//
// Writing keeps every other key's value text as it was and writes the one key's value as the
// library writes it: the values of booleans and numbers as text, text with the library's
// escapes (quoted where it holds ";", "," or "=" or starts or ends with a space), bytes as
// "@ByteArray(...)", string lists comma-separated ("@Invalid()" when empty), anything else as
// "@Variant(...)". Keys are written in the library's escapes ("%XX", "%UXXXX" in upper case,
// four digits), and a group named "general" in any case as "[%general]" in that case. A value
// read as UTF-8 that holds bytes beyond ASCII is written in the escapes too (the text written has
// no byte order mark). The library reads the result as this reads it.
//
// Reading and writing take time in proportion to the text: keys are found through a hash.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <climits>
#include <vector>

namespace ostrel {
namespace settings {

class IniText {
public:
    // Reads the text; at most mostLines lines of sections and keys (lines with "=") are read,
    // and a text with more is read up to there, Whole() then false.
    explicit IniText(const QByteArray& text = QByteArray(), int mostLines = INT_MAX);

    // Whether the whole text was read: it held no more lines of sections and keys than allowed.
    bool Whole() const { return m_whole; }

    // Whether the library reads a value for the key ("name" without a group, "group/name" in
    // one; looked up as the library looks it up, without a "/" at its ends or two together).
    bool Contains(const QString& key) const;
    // The key's value as the library reads it; an invalid value when it has no line.
    QVariant Value(const QString& key) const;
    // Gives the key the value, in its line or in a new one at the end of its section (the part
    // before its first "/"); every other line of the key goes.
    void SetValue(const QString& key, const QVariant& value);
    // The text: the lines of the section without a name under "[General]", then each section,
    // every line of a key in it once, in the order they first came.
    QByteArray Text() const;

    // The library's forms of one value and one key.
    static QByteArray EncodeValue(const QVariant& value);
    static QVariant DecodeValue(const QByteArray& text);
    static QByteArray EncodeKey(const QString& key);
    static QString DecodeKey(const QByteArray& text);

private:
    // One line of a key: the section it stands in ("" for the one without a name) and its key
    // there, as the library reads them, and its value's text as the file holds it.
    struct Entry {
        QString section;
        QString name;
        QByteArray value;
        bool removed;  // another line of its key was set in its place
    };

    // The line the library reads for the key, or null.
    const Entry* Find(const QString& key) const;
    // A line of the section's key name with the value: the one there, or a new one at the end of
    // the section. only: every other line of the same key goes.
    void Put(const QString& section, const QString& name, const QByteArray& value, bool only);
    static QVariant DecodeValue(const QByteArray& text, bool utf8);

    std::vector<Entry> m_entries;
    // The lines of each key as the library keeps it (the section's name, "/" and the key), and
    // the one of them it reads.
    QHash<QString, std::vector<int>> m_lines;
    QHash<QString, int> m_read;
    // The sections in the order they first came, and the lines of each in their order.
    std::vector<QString> m_sections;
    QHash<QString, std::vector<int>> m_sectionEntries;
    bool m_utf8 = false;  // the text starts with a UTF-8 byte order mark
    bool m_whole = true;
};

}  // namespace settings
}  // namespace ostrel
