// The settings file's INI text against Qt's settings library as the peer: what the library
// writes reads the same here, what is written here reads the same there, and a change of one
// key leaves every other key as the library reads it.
//
// The library keeps what it read of a file and takes a file of the same size and time for
// unchanged, so every file it reads here is one it has never seen.
#include "core/initext.h"
#include "support/translations.h"

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

#include <functional>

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
};

TEST_F(IniTextPeer, HandWrittenTextsReadAsTheLibraryReadsThem) {
    for (const char* text : kHandWritten) {
        SCOPED_TRACE(text);
        const QVariantMap library = LibraryRead(text);
        const IniText ours(text);
        for (auto it = library.begin(); it != library.end(); ++it) {
            EXPECT_TRUE(ours.Contains(it.key())) << it.key().toStdString();
            EXPECT_EQ(ours.Value(it.key()), it.value()) << it.key().toStdString();
        }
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

// Texts made of the characters the format treats apart, in lines of keys and groups: every key
// of plain letters and digits the library reads, this reads the same, before and after a change.
TEST_F(IniTextPeer, MadeUpTextsReadAsTheLibraryReadsThem) {
    const char alphabet[] = "kv=;,\"\\ \t\n\r[]@x0179%UG()";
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
    }
    EXPECT_GT(compared, 500);
}

}  // namespace
