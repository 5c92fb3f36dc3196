// Names of files as bytes and as text, under a UTF-8 locale: which names the program can reach
// by their text, how a name it cannot reach is shown, and which paths from outside it takes.
// The folder of each sorting test holds "caf\xE9.txt" (a name in Latin-1, not valid UTF-8) and
// its likeness "caf\xEF\xBF\xBD.txt" (the name Qt's text of the first one names).
#include "core/localnames.h"
#include "support/workfolder.h"

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTextCodec>
#include <QUrl>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>

namespace {

using ostrel::utils::IsWholeName;
using ostrel::utils::LocalPathSorter;
using ostrel::utils::NameForDisplay;
using ostrel::utils::RefusedName;
using Why = RefusedName::Why;

const QByteArray kLatin1 = "caf\xE9.txt";
const QByteArray kLikeness = "caf\xEF\xBF\xBD.txt";

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

class LocalNames : public ::testing::Test {
protected:
    void SetUp() override {
        m_locale = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        // Not a QTemporaryDir: Qt removes a folder by the text of its names.
        std::string folder = ostreltest::TestDataHome() + "/names.XXXXXX";
        ASSERT_NE(::mkdtemp(&folder[0]), nullptr);
        m_folder = QByteArray::fromStdString(folder);
    }
    void TearDown() override {
        ostreltest::RemoveTree(m_folder.toStdString());
        QTextCodec::setCodecForLocale(m_locale);
    }

    // A file of the test's folder by the bytes of its name (folders on the way made).
    QByteArray Make(const QByteArray& name, const std::string& content = "x") {
        const QByteArray path = m_folder + '/' + name;
        const int slash = path.lastIndexOf('/');
        ::mkdir(path.left(slash).constData(), 0700);
        EXPECT_TRUE(ostreltest::WriteText(path.toStdString(), content)) << path.constData();
        return path;
    }
    std::string Content(const QByteArray& path) { return ostreltest::ReadText(path.toStdString()); }

    QByteArray m_folder;

private:
    QTextCodec* m_locale = nullptr;
};

TEST_F(LocalNames, OnlyNamesThatComeBackWholeAreWhole) {
    const struct {
        QByteArray name;
        bool whole;
    } cases[] = {
        {"plain.txt", true},
        {"\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.pdf", true},  // Cyrillic
        {kLikeness, true},                                       // U+FFFD, valid of its own
        {"\xF0\x9F\x93\x84", true},                              // beyond the first plane
        {"notes\\plan.txt", true},
        {"", true},
        {kLatin1, false},
        {"cut\xD0", false},
        {"\xED\xA0\x80", false},      // a surrogate written in UTF-8
        {"\xC0\xAF", false},          // an overlong "/"
        {"\xEF\xBB\xBFname", false},  // the text of a name that starts with a byte-order mark drops it
    };
    for (const auto& c : cases) EXPECT_EQ(IsWholeName(c.name), c.whole) << c.name.toHex().constData();
}

TEST_F(LocalNames, NamesAreShownWithEscapesWhereTheyCannotBeShown) {
    const struct {
        QByteArray name;
        QString shown;
    } cases[] = {
        {kLatin1, QStringLiteral("caf\\xE9.txt")},
        {kLikeness, Text("caf\uFFFD.txt")},
        {"\xD0\xBC\xD0\xBD \xF0\x9F\x93\x84", Text("мн \U0001F4C4")},
        {"cut\xD0", QStringLiteral("cut\\xD0")},
        {"\xED\xA0\x80", QStringLiteral("\\xED\\xA0\\x80")},
        {"\xEF\xBB\xBFname", QStringLiteral("\\xEF\\xBB\\xBFname")},
        {"notes\\plan.txt", QStringLiteral("notes\\\\plan.txt")},
        {"two\nlines\tand\x7F", QStringLiteral("two\\u000Alines\\u0009and\\u007F")},
        {QByteArray("no\xC2\xA0") + "break", QStringLiteral("no\\u00A0break")},
        {"\xE2\x80\xAEtxt.exe", QStringLiteral("\\u202Etxt.exe")},         // a right-to-left override
        {"\xF3\xA0\x80\x81", QStringLiteral("\\U000E0001")},               // a format character beyond the first plane
        {"\xEF\xBF\xBE", QStringLiteral("\\uFFFE")},                       // a noncharacter
        {"\xEE\x80\x80", QStringLiteral("\\uE000")},                       // a private-use character
        {QByteArray("a\xE2\x80\xA8") + "b", QStringLiteral("a\\u2028b")},  // a line separator
        {"\xE3\x80\x80", QStringLiteral("\\u3000")},                       // an ideographic space
        {"\\xE9", QStringLiteral("\\\\xE9")},                              // a backslash before "xE9"
    };
    for (const auto& c : cases) EXPECT_EQ(NameForDisplay(c.name), c.shown) << c.name.toHex().constData();

    // As text: what the locale's character set cannot hold.
    EXPECT_EQ(NameForDisplay(QStringLiteral("/d/x") + QChar(0xD800) + QStringLiteral(".txt")),
              QStringLiteral("/d/x\\uD800.txt"));
    EXPECT_EQ(NameForDisplay(Text("/d/отчёт.txt")), Text("/d/отчёт.txt"));

    // In a list's own character set: a lone surrogate of UTF-16 and a byte cut short.
    QTextCodec* utf16 = QTextCodec::codecForName("UTF-16LE");
    EXPECT_EQ(NameForDisplay(QByteArray::fromHex("61 00 00 D8 62 00"), utf16), QStringLiteral("a\\uD800b"));
    EXPECT_EQ(NameForDisplay(QByteArray::fromHex("61 00 3C"), utf16), QStringLiteral("a\\x3C"));
}

// Two different names never read alike: the shown form gives the bytes back.
TEST_F(LocalNames, NoTwoNamesReadAlike) {
    const QByteArray names[] = {kLatin1,           kLikeness,     "caf\\xE9.txt", "caf\\\\xE9.txt",
                                "caf\xC3\xA9.txt", "caf\xE9\x0A", "caf\\u000A",   "caf\n",
                                "\\u00A0",         "\xC2\xA0",    "\\xC2\\xA0"};
    QSet<QString> shown;
    for (const QByteArray& name : names) shown.insert(NameForDisplay(name));
    EXPECT_EQ(shown.size(), static_cast<int>(std::size(names)));
}

TEST_F(LocalNames, UrlsGiveTheBytesOfTheirFiles) {
    const struct {
        const char* url;
        QByteArray path;
    } cases[] = {
        {"file:///tmp/caf%E9.txt", "/tmp/caf\xE9.txt"},
        {"file:///tmp/caf%EF%BF%BD.txt", "/tmp/" + kLikeness},
        {"file:///tmp/a%20b%5Cc.txt", "/tmp/a b\\c.txt"},
        {"file://localhost/tmp/x.txt", "/tmp/x.txt"},
        {"file://LOCALHOST/tmp/x.txt", "/tmp/x.txt"},
        {"file://server/tmp/x.txt", ""},  // another machine's file
        {"https://example.org/x.txt", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::utils::LocalFileOfUrl(QUrl::fromEncoded(c.url)), c.path) << c.url;
    // This machine by its own host name is this machine.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const QByteArray own = "file://" + QByteArray(host) + "/tmp/x.txt";
    EXPECT_EQ(ostrel::utils::LocalFileOfUrl(QUrl::fromEncoded(own)), QByteArray("/tmp/x.txt")) << own.constData();
}

// A URL of a file: the file by the URL's bytes, taken, or refused as a name that is not whole or
// reads like one is; a URL of no file of this machine is refused by its address.
TEST_F(LocalNames, UrlsOfOtherMachinesAreRefusedByTheirAddress) {
    Make(kLatin1);
    Make(kLikeness);
    const QByteArray plain = Make("plain.txt");
    const QByteArray cyrillic = Make("\xD0\xBE\xD1\x82.txt");
    const auto url = [](const QByteArray& encoded) { return QUrl::fromEncoded(encoded); };
    const QByteArray folder = "file://" + m_folder.toPercentEncoding("/");
    LocalPathSorter sorter;
    sorter.Add(url("file://localhost" + plain.toPercentEncoding("/")));
    sorter.Add(url(folder + "/%D0%BE%D1%82.txt"));  // UTF-8 in percent-encoded bytes
    sorter.Add(url(folder + "/caf%E9.txt"));        // Latin-1 in percent-encoded bytes
    sorter.Add(url(folder + "/caf%EF%BF%BD.txt"));  // the likeness
    sorter.Add(url("file://otherhost" + plain.toPercentEncoding("/")));
    sorter.Add(url("file://otherhost/d/caf%E9%0A.txt"));
    sorter.Add(url("https://example.org/x.txt"));
    EXPECT_EQ(sorter.Reachable(), QStringList({QFile::decodeName(plain), QFile::decodeName(cyrillic)}));
    const QString latin1 = NameForDisplay(m_folder + '/' + kLatin1);
    EXPECT_EQ(sorter.Refused(),
              QList<RefusedName>({{Why::NotWhole, latin1, {}},
                                  {Why::ReadsAlike, NameForDisplay(m_folder + '/' + kLikeness), {latin1}},
                                  {Why::NotThisMachine, "file://otherhost" + QFile::decodeName(plain), {}},
                                  {Why::NotThisMachine, QStringLiteral("file://otherhost/d/caf%E9%0A.txt"), {}},
                                  {Why::NotThisMachine, QStringLiteral("https://example.org/x.txt"), {}}}));
}

// Only names that come back whole are taken; a name that reads exactly like one beside it that
// is not whole is the likeness of that one and is not taken either; the name shown is the one
// that is not whole.
TEST_F(LocalNames, OnlyReachableNamesAreTakenAndNoLikeness) {
    const QByteArray latin1 = Make(kLatin1, "named");
    const QByteArray likeness = Make(kLikeness, "the likeness, another file");
    const QByteArray plain = Make("plain.txt");
    const QByteArray alone = Make("alone/" + kLikeness);  // a likeness of no name beside it
    const QByteArray deep = Make("d\xE9/x.txt");
    Make("d\xEF\xBF\xBD/x.txt");  // the folder's likeness
    const QString shownLatin1 = NameForDisplay(latin1);
    ASSERT_TRUE(shownLatin1.endsWith(QStringLiteral("/caf\\xE9.txt")));

    LocalPathSorter sorter;
    sorter.Add(latin1);
    sorter.Add(likeness);
    sorter.Add(QFile::decodeName(latin1));  // the text Qt made of the name: the likeness
    sorter.Add(plain);
    sorter.Add(alone);
    sorter.Add(QFile::decodeName(deep));
    sorter.Add(QStringLiteral("/d/x") + QChar(0xD800));  // text the locale cannot hold
    sorter.Add(QByteArray());
    EXPECT_EQ(sorter.Reachable(), QStringList({QFile::decodeName(plain), QFile::decodeName(alone), QString()}));
    // Each name as it came: one not whole escaped, a likeness as it reads with the names it reads
    // like, once whichever way it came.
    EXPECT_EQ(sorter.Refused(),
              QList<RefusedName>(
                  {{Why::NotWhole, shownLatin1, {}},
                   {Why::ReadsAlike, NameForDisplay(likeness), {shownLatin1}},
                   {Why::ReadsAlike, NameForDisplay(QFile::decodeName(deep)), {NameForDisplay(m_folder + "/d\xE9")}},
                   {Why::NotWhole, QStringLiteral("/d/x\\uD800"), {}}}));
    EXPECT_EQ(Content(latin1), "named");
    EXPECT_EQ(Content(likeness), "the likeness, another file");
}

// A relative path is made absolute in bytes: under a current folder whose name is not whole its
// text would be the folder's likeness.
TEST_F(LocalNames, RelativePathsBecomeAbsoluteInBytes) {
    const QByteArray folder = m_folder + "/d\xE9";
    const QByteArray file = Make("d\xE9/plain.txt");
    Make("d\xEF\xBF\xBD/plain.txt");
    char* before = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(folder.constData()), 0);
    EXPECT_EQ(ostrel::utils::AbsoluteLocalPath("plain.txt"), file);
    EXPECT_EQ(ostrel::utils::AbsoluteLocalPath("/etc/hosts"), QByteArray("/etc/hosts"));
    EXPECT_EQ(ostrel::utils::AbsoluteLocalPath(QByteArray()), QByteArray());
    LocalPathSorter absolute(LocalPathSorter::Form::Absolute);
    absolute.Add(QByteArray("plain.txt"));
    LocalPathSorter asGiven;
    asGiven.Add(QByteArray("plain.txt"));
    ASSERT_EQ(::chdir(before), 0);
    ::free(before);
    EXPECT_TRUE(absolute.Reachable().isEmpty());
    EXPECT_EQ(absolute.Refused(), QList<RefusedName>({{Why::NotWhole, NameForDisplay(file), {}}}));
    EXPECT_EQ(asGiven.Reachable(), QStringList{QStringLiteral("plain.txt")});
}

}  // namespace
