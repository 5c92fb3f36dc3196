// The settings file's INI text against Qt's settings library as the peer: what the library
// writes reads the same here, what is written here reads the same there, and a change of one
// key leaves every other key as the library reads it.
//
// The library keeps what it read of a file and takes a file of the same size and time for
// unchanged, so every file it reads here is one it has never seen.
#include "core/initext.h"
#include "core/ostrelsettings.h"
#include "support/translations.h"

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <QDebug>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

#include <functional>

// Values as Qt's debug output shows them.
inline void PrintTo(const QVariant& value, std::ostream* out) {
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using ostrel::settings::IniText;

class IniTextPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ostreltest::EnsureApplication(); }

    // A file of the text that the library has not read before.
    QString Fresh(const QByteArray& text) {
        const QString path = QString::fromStdString(dir_.File("f" + std::to_string(++files_) + ".ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    QByteArray Bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What the library writes for the value of key.
    QByteArray LibraryText(const QString& key, const QVariant& value) {
        const QString path = Fresh(QByteArray());
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(key, value);
        }
        return Bytes(path);
    }
    // The library's reading of the text: every key and its value.
    QVariantMap LibraryRead(const QByteArray& text) {
        QSettings settings(Fresh(text), QSettings::IniFormat);
        QVariantMap values;
        for (const QString& key : settings.allKeys())
            if (!key.isEmpty()) values.insert(key, settings.value(key));
        return values;
    }
    // The library's and this reading of each key the library lists and of each of the program's
    // keys, having read the whole text: whether it is there and its value; for each key that
    // differs, what the library read and what this read.
    QStringList Differences(const QByteArray& text) {
        QSettings settings(Fresh(text), QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        keys << ProgramKeys();
        const IniText ours(text);
        QStringList differences;
        for (const QString& key : keys) {
            // The empty key, which no caller asks for (the library refuses to give its value).
            if (key.isEmpty()) continue;
            if (settings.contains(key) == ours.Contains(key) && settings.value(key) == ours.Value(key)) continue;
            QString line;
            QDebug(&line) << key << settings.contains(key) << settings.value(key) << "here:" << ours.Contains(key)
                          << ours.Value(key);
            differences << line;
        }
        return differences;
    }
    static QStringList ProgramKeys() {
        using namespace ostrel::settings;
        return {keyFileDialogDirs, keyInputFiles, keyCspType, keyIsInsertingTimeStamp, keyTSPServerUrl,
                keyIsUsingProxyForTSPServer, keyTSPServerProxyUrl, keyIsUsingDefaultProxyForTSPServer,
                keyTSPServerRequestCert, keyAttachSign, keyArcFilesBeforeEncrypt, keySenderCert, keyReceiverCerts,
                keySignAlgId, keyEncryptAlgId, keyChangeEncCerts, keyReportsFolder, keyLogSeverity,
                keyBase64Encoding, keySingleThreadGui};
    }

    ostreltest::TempDir dir_{"initext"};
    int files_ = 0;
};

// Values of every kind the program keeps and the characters the format treats apart.
QVariantList Values() {
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b) everyByte.append(static_cast<char>(b));
    const QVariantList texts = {
        QString(),
        QStringLiteral("http://tsa.example/tsp"),
        QStringLiteral("http://tsa.example/tsp?a=1&b=2;c,d"),
        QStringLiteral(" leading and trailing "),
        QStringLiteral("\ttab\t"),
        QStringLiteral("quote\" and back\\slash"),
        QStringLiteral("lines\nand\r\nbreaks"),
        QStringLiteral("@at the start"),
        QStringLiteral("@@two"),
        QStringLiteral("@ByteArray(not bytes)"),
        QString::fromUtf8("Сервер штампов времени"),
        QString::fromUtf8("caf\xC3\xA9"
                          "1 digit after a character beyond ASCII"),
        QString::fromUtf8("\xF0\x9F\x98\x80 outside the basic plane"),
        QString(QChar(0)) + QStringLiteral("7 after a zero"),
        QStringLiteral("\x01"
                       "f after a control character"),
        QStringLiteral(";comment-like"),
        QStringLiteral("[section-like]"),
        QStringLiteral("a, b, c"),
    };
    QVariantList values = texts;
    values << true << false << 0 << 42 << -7 << 4294967295u << QByteArray() << everyByte
           << QByteArray::fromHex("000000080043004e") << QStringList() << QStringList{QStringLiteral("one")}
           << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b,c"), QStringLiteral(" d ")}
           << QStringList{QStringLiteral("@x"), QStringLiteral("y")};
    return values;
}

TEST_F(IniTextPeer, WhatTheLibraryWritesReadsTheSame) {
    for (const QVariant& value : Values()) {
        const QByteArray text = LibraryText(QStringLiteral("key"), value);
        SCOPED_TRACE(text.toStdString());
        const QVariantMap library = LibraryRead(text);
        ASSERT_TRUE(library.contains(QStringLiteral("key")));
        const IniText ours(text);
        EXPECT_TRUE(ours.Contains(QStringLiteral("key")));
        EXPECT_EQ(ours.Value(QStringLiteral("key")), library.value(QStringLiteral("key")));
    }
}

TEST_F(IniTextPeer, WhatIsWrittenHereTheLibraryReadsTheSame) {
    for (const QVariant& value : Values()) {
        IniText ours;
        ours.SetValue(QStringLiteral("key"), value);
        ours.SetValue(QStringLiteral("group/other"), QStringLiteral("next"));
        const QByteArray text = ours.Text();
        SCOPED_TRACE(text.toStdString());
        // The library reads both what it wrote itself and what was written here alike.
        const QVariantMap library = LibraryRead(text);
        EXPECT_EQ(library.value(QStringLiteral("key")),
                  LibraryRead(LibraryText(QStringLiteral("key"), value)).value(QStringLiteral("key")));
        EXPECT_EQ(library.value(QStringLiteral("group/other")), QVariant(QStringLiteral("next")));
        EXPECT_EQ(IniText(text).Value(QStringLiteral("key")), library.value(QStringLiteral("key")));
    }
}

// Texts a person may have written, or another version of the program.
const char* const kHandWritten[] = {
    "[General]\nkeyAttachSign=false\nkeyTSPServerUrl=http://tsa.example\n",
    "keyAttachSign=false\n[General]\nkeyBase64Encoding=true\n",
    "; a comment\n[General]\r\nkeyAttachSign = false ; trailing comment\r\nkeyTSPServerUrl=\"a;b\"\r\n",
    "[general]\nkeyAttachSign=false\n[%General]\nkeyAttachSign=true\n",
    "[General]\nkeyTSPServerUrl=http://one\nkeyTSPServerUrl=http://two\n",
    "[General]\nkeyTSPServerUrl=http://split\\\n.example\nkeyAttachSign=0\n",
    "[General]\nkeyTSPServerUrl=\"across\na line\"\nkeyAttachSign=false\n",
    "[General]\nkeyTSPServerUrl=\\x41\\102\\q\\tz\nkey%20with%20blanks=1\nkeyAttachSign=\"  x  \"  \n",
    "[General]\nkeyTSPServerUrl=\xC3\xA9\nkeyAttachSign= a , \"b\" c ,\n",
    "[Group]\nkeyCspType=75\n[General]\nkeyAttachSign=true\n[Group]\nkeySignAlgId=32798\n",
    "[General]\nGroup\\keyCspType=75\nline without a key\n",
    "[General]\nkeyTSPServerUrl=unclosed \"quote\nkeyAttachSign=false\n",
    "[General]\nkeyTSPServerUrl=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x7)\nkeyAttachSign=@Invalid()\n",
    "[General]\nkeyTSPServerUrl=ends in a backslash\\",
    "[%general]\nkeyAttachSign=1\n[%GENERAL]\nkeyAttachSign=2\n[%General]\nkeyAttachSign=3\n[GeNeRaL]\nk=4\n",
    "[ \x0bGroup\x0c ]\nkeyCspType=75\n[\x0bgeneral]\nkeyAttachSign=false\n",
    "[General]\nkeyAttach%53ign=false\nkeyBase64Encodin%U0067=true\nkeyTSPServerUr%U+06C=http://a\n",
    // Keys no lookup finds, beside the ones it finds.
    "[General]\n\\keyAttachSign=false\n%2FkeyBase64Encoding=true\nkeyChangeEncCerts\\=x\nkeyTSPServerUrl=1\n"
    "[G]\n\\keyCspType=75\n[\\]\nk=1\n[]\nkeyAttachSign=false\n",
    // A key given in two sections.
    "[a]\nb=2\n[General]\na\\b=1\n[A]\nb=1\n[General]\nA\\b=3\nkeyAttachSign=false\n[a]\nb=4\n",
    // A byte order mark: values beyond ASCII read as UTF-8, keys as Latin-1.
    "\xEF\xBB\xBFkeyAttachSign=\xC3\xA9\n[General]\nkeyTSPServerUrl=\xC3\xA9 \"\xEF\xBB\xBFx\",\xEF\xBB\xBFy\n"
    "keySenderCert=@ByteArray(\xC3\xA9\xC3)\nk\xC3\xA9=\xF0\x9F\x98 a\xEF\xBB\xBF\n",
    "\xEF\xBB\xBF[G]\nk=1\n",
};

TEST_F(IniTextPeer, HandWrittenTextsReadAsTheLibraryReadsThem) {
    for (const char* text : kHandWritten) {
        SCOPED_TRACE(text);
        const QVariantMap library = LibraryRead(text);
        const IniText ours(text);
        for (auto it = library.begin(); it != library.end(); ++it)
            EXPECT_EQ(ours.Value(it.key()), it.value()) << it.key().toStdString();
        const QStringList differences = Differences(text);
        EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
    }
}

// A change of one key rewrites the text with every other key as it read before, the unclosed
// quote and the backslash at the end included, which would otherwise take in the next line.
TEST_F(IniTextPeer, AChangeKeepsEveryOtherKey) {
    for (const char* text : kHandWritten) {
        SCOPED_TRACE(text);
        const QVariantMap before = LibraryRead(text);
        IniText ours(text);
        ours.SetValue(QStringLiteral("keyIsInsertingTimeStamp"), true);
        QVariantMap after = LibraryRead(ours.Text());
        EXPECT_EQ(after.take(QStringLiteral("keyIsInsertingTimeStamp")), QVariant(QStringLiteral("true")));
        QVariantMap expected = before;
        expected.remove(QStringLiteral("keyIsInsertingTimeStamp"));
        EXPECT_EQ(after, expected) << ours.Text().toStdString();
    }
}

// A "%" escape in a key (or a group's name) is read as the library reads it: the two characters
// after "%" (four after "%U") as one hexadecimal number the way QByteArray::toInt reads one, with
// white space around it, a sign or "0x"; a "%" that no such number follows stays a "%".
TEST_F(IniTextPeer, KeyEscapesReadAsTheLibraryReadsThem) {
    struct Case {
        const char* key;
        const char16_t* read;
    } const cases[] = {
        {"keyAttachSig%6E", u"keyAttachSign"},
        {"keyAttachSig%U006E", u"keyAttachSign"},
        {"keyAttachSig%U+06E", u"keyAttachSign"},
        {"keyAttachSig%U 06E", u"keyAttachSign"},
        {"keyAttachSig%U0x6E", u"keyAttachSign"},
        {"a%4 b", u"a\u0004b"},  // a short escape: one digit, then a blank
        {"a% 4b", u"a\u0004b"},
        {"a%4\tb", u"a\u0004b"},
        {"a%+4b", u"a\u0004b"},
        {"a%-1b", u"a\uFFFFb"},
        {"a%U  41b", u"aAb"},
        {"a%U4142x", u"a\u4142x"},
        {"a%4z", u"a%4z"},
        {"a%4", u"a%4"},
        {"a%U41", u"a%U41"},
        {"a%U41 b", u"a%U41 b"},
        {"a%0x4b", u"a%0x4b"},
        {"a%", u"a%"},
        {"%G", u"%G"},
    };
    for (const Case& c : cases) {
        const QString expected = QString::fromUtf16(c.read);
        for (const bool section : {false, true}) {
            const QByteArray text = section ? "[" + QByteArray(c.key) + "]\nk=v\n" : "[General]\n" + QByteArray(c.key) + "=v\n";
            const QString key = section ? expected + QStringLiteral("/k") : expected;
            SCOPED_TRACE(text.toStdString());
            const QVariantMap library = LibraryRead(text);
            ASSERT_EQ(library.keys(), QStringList{key}) << "the library reads the key otherwise than this test says";
            const IniText ours(text);
            EXPECT_TRUE(ours.Contains(key)) << "the key's \"%\" escape is read otherwise than the library reads it";
            EXPECT_EQ(ours.Value(key), QVariant(QStringLiteral("v")));
            // Written back, the key reads the same in the library.
            IniText changed(text);
            changed.SetValue(QStringLiteral("zz"), 1);
            EXPECT_EQ(LibraryRead(changed.Text()).value(key), QVariant(QStringLiteral("v"))) << changed.Text().toStdString();
        }
    }
}

// Keys and groups made of "%" escapes, digits, signs and white space: every key the library reads
// this reads the same.
TEST_F(IniTextPeer, MadeUpKeyEscapesReadAsTheLibraryReadsThem) {
    const char alphabet[] = "%%%UU0149aFfx+- \t\x0b\x0cgz";
    QRandomGenerator random(20262);
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray name = "k";
        for (int n = 1 + random.bounded(8); n > 0; --n) name += alphabet[random.bounded(int(sizeof alphabet) - 1)];
        name += random.bounded(2) == 0 ? "" : "q";
        const QByteArray text = round % 2 == 0 ? "[General]\n" + name + "=v\n" : "[" + name + "]\nk=v\n";
        const QVariantMap library = LibraryRead(text);
        const IniText ours(text);
        for (auto it = library.begin(); it != library.end(); ++it) {
            ++compared;
            EXPECT_TRUE(ours.Contains(it.key()))
                << "the key's \"%\" escape is read otherwise than the library reads it: " << text.toHex().toStdString();
        }
    }
    EXPECT_GT(compared, 2500);
}

// A text with more lines of sections and keys than allowed is read up to there, and says so.
TEST(IniTextBounds, LinesBeyondTheBoundAreNotRead) {
    const QByteArray text = "; a comment\n[General]\na=1\nno key here\n[G]\nb=2\n";
    EXPECT_TRUE(IniText(text, 4).Whole());
    EXPECT_TRUE(IniText(text, 4).Contains(QStringLiteral("G/b")));
    const IniText cut(text, 3);
    EXPECT_FALSE(cut.Whole());
    EXPECT_TRUE(cut.Contains(QStringLiteral("a")));
    EXPECT_FALSE(cut.Contains(QStringLiteral("G/b")));
}

// Texts made of the characters the format treats apart, in lines of keys and groups: every key
// of plain letters and digits the library reads, this reads the same, before and after a change.
TEST_F(IniTextPeer, MadeUpTextsReadAsTheLibraryReadsThem) {
    const char alphabet[] = "kv=;,\"\\ \t\n\r[]@x0179%UG()\xC3\xA9\xEF\xBB\xBF\xF0";
    QRandomGenerator random(20261);
    const auto plainKey = [](const QString& key) {
        const QStringList parts = key.split(QLatin1Char('/'));
        if (parts.size() > 2) return false;
        for (const QString& part : parts) {
            if (part.isEmpty()) return false;
            for (const QChar c : part)
                if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_')) return false;
        }
        return true;
    };
    const auto some = [&](int most) {
        QByteArray text;
        for (int n = random.bounded(most); n > 0; --n) text += alphabet[random.bounded(int(sizeof alphabet) - 1)];
        return text;
    };
    const char* const keys[] = {"k", "v", "x0", "G", "key_1"};
    const char* const ends[] = {"\n", "\r\n", "\r", "\\\n", ";\n"};
    int compared = 0;
    for (int round = 0; round < 2000; ++round) {
        // Half of them lines of a key and a value, half characters as they come.
        QByteArray text;
        if (round % 2 == 0) {
            for (int line = random.bounded(6); line > 0; --line) {
                if (random.bounded(6) == 0)
                    text += "[" + QByteArray(keys[random.bounded(5)]) + "]\n";
                else
                    text += keys[random.bounded(5)] + QByteArray("=") + some(12) + ends[random.bounded(5)];
            }
        } else {
            text = some(40);
        }
        if (round % 3 == 0) text.prepend("\xEF\xBB\xBF");
        // A group's name without its bracket or an empty one the library takes as a fault of the
        // format.
        if (text.contains("[]") || text.contains("[\n") || text.contains("[\r")) continue;
        SCOPED_TRACE(text.toHex().toStdString());
        const QVariantMap library = LibraryRead(text);
        IniText ours(text);
        ours.SetValue(QStringLiteral("zz"), 1);
        const QVariantMap rewritten = LibraryRead(ours.Text());
        for (auto it = library.begin(); it != library.end(); ++it) {
            if (!plainKey(it.key()) || it.key() == QLatin1String("zz")) continue;
            ++compared;
            EXPECT_EQ(IniText(text).Value(it.key()), it.value()) << it.key().toStdString();
            EXPECT_EQ(rewritten.value(it.key()), it.value()) << it.key().toStdString() << "\n"
                                                             << ours.Text().toStdString();
        }
        const QStringList differences = Differences(text);
        EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_GT(compared, 500);
}

}  // namespace
