// Whether two entries of an archive come to one name by any reading (zip/zipreadings.h), judged by
// the readings alone: no exact name of ours or of a peer's model is given, so none of the model's
// own rules (the VMS version, the backslash of MS-DOS names, 0xFF, the versions whose names unzip
// keeps as bytes) has a part in it. Every form a peer was found to write over another entry, here
// and in the differential tests, meets its victim; the forms that honest archives hold do not.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "zip/zipreadings.h"

using ostrel::zip::NameReadings;

namespace {

// An entry: its header's name bytes and, where it has one, a Unicode Path field's name (whatever
// checksum it holds).
struct Named {
    Named(std::string b, std::string f = std::string()) : bytes(std::move(b)), field(std::move(f)) {}
    std::string bytes;
    std::string field;
};

std::string UnicodePath(const std::string& name) {
    std::string field = "\x75\x70";
    const size_t size = 5 + name.size();
    field += static_cast<char>(size & 0xFF);
    field += static_cast<char>(size >> 8);
    field += std::string("\x01\xde\xad\xbe\xef", 5) + name;
    return field;
}

// Whether the entries meet, with no name of ours or the peers', and which two.
bool Meet(const std::vector<Named>& entries, std::pair<size_t, size_t>* which = nullptr) {
    NameReadings readings;
    std::vector<std::string> extras;
    for (const Named& entry : entries) extras.push_back(entry.field.empty() ? std::string() : UnicodePath(entry.field));
    for (size_t i = 0; i < entries.size(); ++i)
        readings.Add(i, entries[i].bytes, reinterpret_cast<const unsigned char*>(extras[i].data()), extras[i].size(),
                     nullptr, {});
    size_t first = 0, second = 0;
    const bool met = readings.Meet([](size_t, size_t) { return false; }, first, second);
    if (which != nullptr) *which = {first, second};
    return met;
}

const std::string kReport = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt";  // "Отчёт.txt" in UTF-8

}  // namespace

TEST(ZipReadings, EveryFormThatAPeerWritesOverAnotherEntryMeetsIt) {
    const struct Case {
        const char* what;
        std::vector<Named> entries;  // the last one meets the first
    } cases[] = {
        // unzip keeps the bytes of a name of MS-DOS 2.5, 2.6 or 4.0 with a Unix mode, 0xFF left out.
        {"0xFF after the data's name", {{"doc.txt"}, {"doc.txt.sig"}, {"doc.txt\xff"}}},
        {"0xFF after the signature's name", {{"doc.txt.sig"}, {"doc.txt"}, {"doc.txt.sig\xff"}}},
        {"0xFF after a version", {{"doc.txt"}, {"doc.txt;1\xff"}}},
        {"the UTF-8 bytes of a name, without bit 11", {{kReport}, {kReport + ".sig"}, {kReport}}},
        // unzip leaves out a VMS version, control characters and what its OEM table has nothing for.
        {"a version", {{"doc.txt"}, {"doc.txt;1"}}},
        {"an empty version", {{"doc.txt"}, {"doc.txt;"}}},
        {"a version of a signature", {{"doc.txt.sig"}, {"doc.txt.sig;2"}}},
        {"a version in a folder", {{"sub/doc.txt"}, {"sub/doc.txt;0042"}}},
        {"a version of a UTF-8 name", {{kReport}, {kReport + ";"}}},
        {"a control character", {{"doc.txt"}, {"doc\x01.txt"}}},
        {"a byte of no character in unzip's table", {{"doc.txt"}, {"doc\x98.txt"}}},
        // unzip takes a backslash of an MS-DOS name for a separator.
        {"a backslash for '/'", {{"docs/a.txt"}, {"docs\\a.txt"}}},
        {"a backslash making a file a folder", {{"docs"}, {"docs\\a.txt"}}},
        {"a backslash ending a name", {{"docs"}, {"docs\\"}}},
        {"a backslash going up", {{"doc.txt"}, {"sub\\..\\doc.txt"}}},
        // Names in the code pages the readers take them in.
        {"code page 437 for python3's zipfile", {{"\xC3\x84.txt"}, {"\x8E.txt"}}},
        {"code page 866", {{"\xD0\x9E.txt"}, {"\x8E.txt"}}},
        {"an MS-DOS name that is a UTF-8 folder", {{"\xC3\xA9/doc.txt"}, {"\x82"}}},
        {"code page 1252", {{"caf\xC3\xA9.txt"}, {"caf\xE9.txt"}}},
        // A Unicode Path field, whatever checksum or version it holds, may name the entry.
        {"a Unicode Path field", {{"doc.txt"}, {"other.txt", "doc.txt"}}},
        {"a Unicode Path field with a control character", {{"doc.txt"}, {"other.txt", "doc\n.txt"}}},
        // The file systems of Windows and macOS: case, the Unicode normalization, and on Windows the
        // dots and blanks at a name's end and a drive letter.
        {"the case", {{"Doc.TXT"}, {"doc.txt"}}},
        {"the case of a UTF-8 name", {{kReport}, {"\xD0\xBE\xD1\x82\xD1\x87\xD0\x81\xD1\x82.TXT"}}},
        {"the case of a folder", {{"Sub/doc.txt"}, {"sub/doc.txt"}}},
        {"the case of a file and a folder", {{"Sub"}, {"sub/doc.txt"}}},
        {"decomposed", {{"caf\xC3\xA9.txt"}, {"cafe\xCC\x81.txt"}}},
        {"a dot at the end", {{"doc.txt"}, {"doc.txt."}}},
        {"a blank at the end", {{"doc.txt"}, {"doc.txt "}}},
        {"a folder's dot at the end", {{"sub/doc.txt"}, {"sub./doc.txt"}}},
        {"a drive letter", {{"doc.txt"}, {"c:doc.txt"}}},
        {"a drive letter and a backslash", {{"doc.txt"}, {"C:\\doc.txt"}}},
        {"a root", {{"doc.txt"}, {"/doc.txt"}}},
        {"dot parts", {{"sub/doc.txt"}, {"./sub//doc.txt"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::pair<size_t, size_t> which;
        EXPECT_TRUE(Meet(c.entries, &which));
        EXPECT_EQ(c.entries.size() - 1, which.second);
    }
}

TEST(ZipReadings, TheNamesOfHonestArchivesStayApart) {
    const std::vector<Named> cases[] = {
        {{"doc.txt"}, {"doc.txt.sig"}, {"doc.txt.enc"}},
        {{"docs\\same.txt"}, {"same.txt"}},
        {{"one/same.txt"}, {"two\\same.txt"}},
        {{"docs/"}, {"docs/a.txt"}, {"docs/b/"}, {"docs/b/c.txt"}},
        {{kReport}, {"\xD0\x9E\xD1\x82\xD1\x87\xD0\xB5\xD1\x82.txt"}},  // ё and е
        {{"caf\xC3\xA9.txt"}, {"cafe.txt"}},
        {{"a.txt"}, {"a.txt.1"}, {"a;b.txt"}},
        {{"META-INF/"}, {"META-INF/MANIFEST.MF"}, {"META-INF/manifest.xml"}},
    };
    for (const std::vector<Named>& entries : cases) {
        SCOPED_TRACE(entries.front().bytes + " ...");
        EXPECT_FALSE(Meet(entries));
    }
}

// Ours unpacks flat: two files in other folders of names that differ only in case meet by ours's
// names, as a folder of a file system that takes them for one name would hold them. Two files of
// one name with us are left to the unpacking, as the caller says, however many they are.
TEST(ZipReadings, OursFlatNamesMeetByCaseAndTheCallersOwnPairsAreLeftToIt) {
    const std::string upper = "x/Same.txt", lower = "y/same.txt", other = "y/other.txt";
    NameReadings readings;
    readings.Add(0, upper, nullptr, 0, &upper, {});
    readings.Add(1, other, nullptr, 0, &other, {});
    readings.Add(2, lower, nullptr, 0, &lower, {});
    size_t first = 0, second = 0;
    ASSERT_TRUE(readings.Meet([](size_t, size_t) { return false; }, first, second));
    EXPECT_EQ(0u, first);
    EXPECT_EQ(2u, second);

    NameReadings same;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("d" + std::to_string(i) + "/same.txt");
    for (size_t i = 0; i < names.size(); ++i) same.Add(i, names[i], nullptr, 0, &names[i], {});
    // All of one file name to the caller: none meets another; a call for each of them, not for each
    // pair.
    size_t calls = 0;
    EXPECT_FALSE(same.Meet(
        [&calls](size_t, size_t) {
            ++calls;
            return true;
        },
        first, second));
    EXPECT_LT(calls, 2 * names.size());
}

// The readings of one name, as Add looks at them: each code page's text, with and without the bytes
// readers leave out, folded.
TEST(ZipReadings, ANameIsReadInEachCodePageFoldedAndWithoutWhatReadersLeaveOut) {
    const std::vector<std::string> readings = NameReadings::Readings("Caf\x82\xFF.txt", nullptr, 0, {});
    const auto has = [&readings](const std::string& name) {
        return std::find(readings.begin(), readings.end(), name) != readings.end();
    };
    EXPECT_TRUE(has("caf\xC3\xA9\xC2\xA0.txt"));  // code page 437 and 850: é and a no-break space
    EXPECT_TRUE(has("caf\xC3\xA9.txt"));          // 0xFF left out
    EXPECT_TRUE(has("caf\xD0\xB2\xC2\xA0.txt"));  // code page 866: в
    EXPECT_TRUE(has("caf\xE2\x80\x9A\xC3\xBF.txt"));  // code page 1252: ‚ ÿ
    EXPECT_TRUE(has("caf\x82.txt"));              // the bytes as they are, 0xFF left out
    EXPECT_TRUE(has("caf\xE9\xA0.txt"));          // unzip's OEM table
    EXPECT_FALSE(has("Caf\x82\xFF.txt"));         // never unfolded
}
