// The differential test of the ZIP reader: every archive the fixture maker makes (each kind it
// lists, honest and hostile), our archives and those of Info-ZIP's zip go through our unpacking
// (as the tasks unpack), python3's zipfile and unzip. Wherever ours accepts an archive, both
// peers give the same files under the same flattened names with the same bytes: none more, none
// fewer, none in place of another. Every archive ours refuses is refused for the fault the table
// below gives its kind; a kind missing from the table fails the test.
// Names are compared as zippeers_testkit.h says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/testkit.h"
#include "zip/zipcommon.h"
#include "zip/zipreader.h"
#include "zip/zipwriter.h"
#include "zippeers_testkit.h"
#include "ziptests_testkit.h"

using namespace ostreltest;
using ostrel::zip::ZipFault;

namespace {

// What ours does with an archive of each kind: unpack it (ZipFault::None) or refuse it for a
// fault; or the reason it is left out of this test (a large archive that tests of its own take).
struct Outcome {
    ZipFault fault;
    const char* leftOut = nullptr;
    // Where unzip ends with an error over an archive whose files it writes as ours: why.
    const char* unzipComplains = nullptr;
};

const char kLarge[] = "80 MiB of data: the ratio tests of zip_test.cpp unpack it";
const char kMany[] = "66,000 entries: ZipPeers.ArchivesOfMoreThan65535EntriesWithoutZip64ReadWhole compares them";
const char kMillion[] = "a million entries: ZipLimits.AMillionEntriesOpenAndOneMoreIsRefused takes it";

// Kind, or "kind argument" for a kind listed with an argument.
const std::map<std::string, Outcome> kOutcomes = {
    {"peer", {ZipFault::None}},
    {"peer dup", {ZipFault::SameName}},
    {"empty", {ZipFault::None}},
    {"descriptor", {ZipFault::None}},
    {"prefixed", {ZipFault::None}},
    {"forcedzip64", {ZipFault::None}},
    {"folderbit", {ZipFault::None}},
    {"emptydeflated",
     {ZipFault::None, nullptr,
      "unzip takes a deflated entry without deflate data for damaged, and writes its empty file"}},
    {"several x/same.txt|y/same.txt", {ZipFault::SameName}},
    {"several docs\\plan.txt|sub/inner\\x.txt|y.txt|dir\\|folder/", {ZipFault::None}},
    {"many 3", {ZipFault::None}},
    {"name ../evil.txt", {ZipFault::EntryName}},
    {"name a\\..\\..\\evil.txt", {ZipFault::None}},
    {"name /etc/evil.txt", {ZipFault::EntryName}},
    {"nul", {ZipFault::EntryName}},
    {"forged", {ZipFault::EntryBomb}},
    {"encrypted", {ZipFault::Encrypted}},
    {"crc", {ZipFault::Crc}},
    {"inflate", {ZipFault::Damaged}},
    {"zeros", {ZipFault::None, kLarge}},
    {"longer", {ZipFault::EntryBomb, kLarge}},
    {"prefix", {ZipFault::EntryBomb, kLarge}},
    {"member", {ZipFault::None, kLarge}},
    {"overlap", {ZipFault::Overlap}},
    {"overlapstored", {ZipFault::Overlap}},
    {"toomany", {ZipFault::TooManyEntries}},
    {"endmismatch", {ZipFault::NotZip}},
    {"zip64short", {ZipFault::Damaged}},
    {"zip64missing", {ZipFault::Damaged}},
    {"zip64lie", {ZipFault::EntryBomb}},
    {"zip64overlap", {ZipFault::Overlap}},
    {"localname", {ZipFault::Damaged}},
    {"localcrc", {ZipFault::Damaged}},
    {"storedmore", {ZipFault::Damaged}},
    {"short", {ZipFault::Damaged}},
    {"ratio", {ZipFault::EntryBomb}},
    {"ratioexact", {ZipFault::Damaged}},
    {"endtruncated", {ZipFault::NotZip}},
    {"endcomment", {ZipFault::NotZip}},
    {"comment", {ZipFault::None}},
    {"trailing", {ZipFault::BytesAfterEnd}},
    {"endincomment", {ZipFault::NotZip}},
    {"end64", {ZipFault::None}},
    {"end64prefixed", {ZipFault::None}},
    {"end64extensible", {ZipFault::NotZip}},
    {"end64pointer", {ZipFault::NotZip}},
    {"end64twin", {ZipFault::NotZip}},
    {"hidden", {ZipFault::NotZip}},
    {"fieldascii", {ZipFault::NameField}},
    {"fieldfolder", {ZipFault::NameField}},
    {"fieldlocal", {ZipFault::NameField}},
    {"fieldstale", {ZipFault::None}},
    {"backslashfolder", {ZipFault::BackslashParts}},
    {"pythoncollision", {ZipFault::OneName}},
    {"unzipcollision", {ZipFault::OneName}},
    {"hostnames", {ZipFault::None}},
    {"nametext", {ZipFault::NameCharset}},
    {"namecontrol", {ZipFault::EntryName}},
    {"extratail", {ZipFault::Damaged}},
    {"emptyname", {ZipFault::EntryName}},
    {"oemtable", {ZipFault::None}},
    {"manyold", {ZipFault::None, kMany}},
    {"manywrapped", {ZipFault::None, kMany}},
    {"entries 1000000", {ZipFault::None, kMillion}},
    {"entries 1000001/16", {ZipFault::TooManyEntries, kMillion}},
    {"edges fixed 262143 262150 524294", {ZipFault::None}},
    {"edges huffman 262150 524288", {ZipFault::None}},
    {"edges default 262150", {ZipFault::None}},
    {"foldername backslashdata", {ZipFault::None}},
    {"foldername slashdata", {ZipFault::FolderWithData}},
    {"foldername packedonly", {ZipFault::FolderWithData}},
    {"foldername sizeonly", {ZipFault::FolderWithData}},
    {"foldername deflateddata", {ZipFault::FolderWithData}},
    {"foldername emptyfolders", {ZipFault::None}},
    {"storeddeclares 10", {ZipFault::EntryBomb}},
    {"smallfiles 20 100", {ZipFault::None}},
    {"canonical localzip64", {ZipFault::Damaged}},
    {"canonical localzip64central", {ZipFault::Damaged}},
    {"canonical link", {ZipFault::NotAFile}},
    {"canonical linkabsolute", {ZipFault::NotAFile}},
    {"canonical device", {ZipFault::None}},
    {"canonical volumelabel", {ZipFault::NotAFile}},
    {"canonical dotname", {ZipFault::EntryName}},
    {"canonical fileandfolder", {ZipFault::FileAndFolder}},
    {"canonical folderthenfile", {ZipFault::FileAndFolder}},
    {"canonical localdescriptor", {ZipFault::Damaged}},
    {"canonical padding", {ZipFault::None}},
    {"canonical gap", {ZipFault::StrayBytes}},
    {"canonical gapbeforedirectory", {ZipFault::StrayBytes}},
    {"canonical descriptor", {ZipFault::None}},
    {"canonical descriptorwide", {ZipFault::None}},
    {"canonical descriptorlie", {ZipFault::Damaged}},
    {"canonical descriptorfield", {ZipFault::NotZip}},
    {"canonical deflatetail", {ZipFault::Damaged}},
    {"canonical version46", {ZipFault::None}},
    {"canonical version47", {ZipFault::Damaged}},
    {"canonical zip64twice", {ZipFault::Damaged}},
    {"canonical utf8central", {ZipFault::Damaged}},
    {"canonical patched", {ZipFault::Unsupported}},
    {"canonical localnamesame", {ZipFault::Damaged}},
    {"canonical signatureincomment", {ZipFault::NotZip}},
    {"canonical extrashort", {ZipFault::None}},
    {"canonical ntfs1251", {ZipFault::None}},
    {"foldername crc", {ZipFault::FolderWithData}},
    {"canonical descriptorboth", {ZipFault::Damaged}},
    {"canonical peerfolder", {ZipFault::OneName}},
    {"peerforms version", {ZipFault::VersionSuffix}},
    {"peerforms versionsig", {ZipFault::VersionSuffix}},
    {"peerforms versionfolder", {ZipFault::VersionSuffix}},
    {"peerforms versionutf8", {ZipFault::VersionSuffix}},
    {"peerforms asilink", {ZipFault::NotAFile}},
    {"peerforms asilinkbeos", {ZipFault::NotAFile}},
    {"peerforms asilinkname", {ZipFault::NotAFile}},
    {"peerforms unknownfield", {ZipFault::ExtraField}},
    {"peerforms extrapadding", {ZipFault::None}},
    {"peerforms extratailbytes", {ZipFault::Damaged}},
    {"peerforms extratwice", {ZipFault::Damaged}},
    {"peerforms dotdrop", {ZipFault::EntryName}},
    {"peerforms cp850field", {ZipFault::None}},
    {"peerforms cp850fieldntfs", {ZipFault::None}},
    {"peerforms fifo", {ZipFault::None}},
    {"peerforms unixfat", {ZipFault::OneName}},
    {"peerforms unixfatsig", {ZipFault::OneName}},
    {"peerforms unixfatutf8", {ZipFault::OneName}},
    {"peerforms dosbackslash", {ZipFault::None}},
    {"peerforms paddingdata", {ZipFault::ExtraField}},
    {"peerforms asishort", {ZipFault::Damaged}},
    {"peerforms utf8stale", {ZipFault::None}},
    {"method pylzma", {ZipFault::Unsupported}},
    {"method lzma", {ZipFault::Unsupported}},
    {"method ppmd", {ZipFault::Unsupported}},
    {"method aes", {ZipFault::Encrypted}},
};

struct Archive {
    std::string key;  // the table's key
    Fixture fixture;
};

}  // namespace

TEST(ZipPeers, EveryArchiveReadsAsBothPeersReadItOrIsRefusedForItsFault) {
    TempDir dir;

    // Every kind the fixture maker lists, made in one run.
    std::string listing;
    ASSERT_EQ(0, Shell(Python() + " kinds", &listing)) << listing;
    std::vector<Archive> archives;
    std::vector<Fixture> fixtures;
    for (const std::string& line : Split(listing, '\n')) {
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        ASSERT_NE(std::string::npos, tab) << line;
        const std::string kind = line.substr(0, tab), arg = line.substr(tab + 1);
        const std::string key = arg.empty() ? kind : kind + " " + arg;
        const auto outcome = kOutcomes.find(key);
        if (outcome == kOutcomes.end()) {
            ADD_FAILURE() << "the kind \"" << key << "\" is missing from the table of outcomes";
            continue;
        }
        if (outcome->second.leftOut != nullptr) continue;
        const Fixture fixture{kind, dir.File("archive" + std::to_string(archives.size()) + ".zip"), arg};
        archives.push_back(Archive{key, fixture});
        fixtures.push_back(fixture);
    }
    MakeFixtures(fixtures);

    // Archives of our writer (names in code page 866 with the Unicode Path field, and in UTF-8
    // under bit 11) and of Info-ZIP's zip (names as the bytes they are, made on Unix).
    const std::string src = dir.File("src");
    ASSERT_EQ(0, mkdir(src.c_str(), 0700));
    const std::vector<std::string> names = {"plain.txt",
                                            "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x84\x96"
                                            "1.txt",
                                            "\xE6\x97\xA5\xE6\x9C\xAC.txt", "caf\xC3\xA9.txt"};
    {
        const std::string ours = dir.File("ours.zip");
        CZipper zipper(ours.c_str(), nullptr, false);
        for (const std::string& name : names) {
            WriteText(src + "/" + name, "content of " + name);
            ASSERT_TRUE(zipper.AddFile((src + "/" + name).c_str(), true)) << zipper.ErrorText().toStdString();
        }
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
        archives.push_back(Archive{"ours", Fixture{"ours", ours, ""}});
    }
    {
        const std::string infozip = dir.File("infozip.zip");
        std::string output;
        ASSERT_EQ(0, Shell("cd " + Quote(src) + " && LC_ALL=C.UTF-8 zip -q " + Quote(infozip) + " *", &output))
            << output;
        archives.push_back(Archive{"infozip", Fixture{"infozip", infozip, ""}});
    }

    // unzip's OEM table, from the archive of a name for each byte.
    std::vector<std::string> table;
    for (const Archive& a : archives)
        if (a.key == "oemtable") table = LearnUnzipTable(a.fixture.out, dir.File("oemtable"));
    ASSERT_EQ(128u, table.size());

    // Ours first; then python3's zipfile reads every archive ours accepts, in one run.
    std::vector<QStringList> unpackedFiles(archives.size());
    std::vector<std::string> accepted;
    for (size_t i = 0; i < archives.size(); ++i) {
        const Archive& a = archives[i];
        SCOPED_TRACE(a.key);
        const std::string work = dir.File("work" + std::to_string(i));
        bool ok = false;
        QString error;
        UnzipFailure failure;
        const QStringList files = Unzip(a.fixture.out, work + "/ours", &ok, &error, &failure);
        const auto outcome = kOutcomes.find(a.key);
        const ZipFault expected = outcome == kOutcomes.end() ? ZipFault::None : outcome->second.fault;
        EXPECT_EQ(static_cast<int>(expected), static_cast<int>(failure.fault)) << error.toStdString();
        if (!ok) {
            // A refusal names the archive or the entry, and says why.
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        unpackedFiles[i] = files;
        accepted.push_back(a.fixture.out);
    }
    const std::map<std::string, PythonReading> python = PythonEntries(accepted);
    for (size_t i = 0; i < archives.size(); ++i) {
        const Archive& a = archives[i];
        if (std::find(accepted.begin(), accepted.end(), a.fixture.out) == accepted.end()) continue;
        SCOPED_TRACE(a.key);
        const auto outcome = kOutcomes.find(a.key);
        const bool complains = outcome != kOutcomes.end() && outcome->second.unzipComplains != nullptr;
        const auto reading = python.find(a.fixture.out);
        ASSERT_NE(python.end(), reading);
        const std::string problem = CompareWithPeers(a.fixture.out, unpackedFiles[i], reading->second,
                                                     dir.File("work" + std::to_string(i)), table, complains);
        EXPECT_TRUE(problem.empty()) << problem;
    }
    const size_t unpacked = accepted.size();
    // Both kinds of archive are there.
    EXPECT_GE(unpacked, 15);
    EXPECT_GE(archives.size() - unpacked, 30u);
}

// Archives of more than 65,535 entries without a ZIP64 end record, as minizip made them (the end
// record's count 0xFFFF) and as other writers make them (the count's low 16 bits): python3's
// zipfile reads every record within the central directory's size, unzip reads on past the count
// while records follow (over 0xFFFF it says that it expected more, and unpacks every one). Ours
// reads them whole too, the last entry in its place.
TEST(ZipPeers, ArchivesOfMoreThan65535EntriesWithoutZip64ReadWhole) {
    TempDir dir;
    const std::string old = dir.File("old.zip"), wrapped = dir.File("wrapped.zip");
    MakeFixtures({Fixture{"manyold", old, ""}, Fixture{"manywrapped", wrapped, ""}});
    for (const std::string& archive : {old, wrapped}) {
        SCOPED_TRACE(archive);
        std::string output;
        EXPECT_EQ("66000", Trim(Capture("unzip -Z1 " + Quote(archive) + " 2>/dev/null | wc -l")));
        EXPECT_EQ(0, Shell("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                           "assert len(z.infolist()) == 66000 and z.testzip() is None' " +
                               Quote(archive),
                           &output))
            << output;
        CUnzipper unzipper(archive.c_str());
        ASSERT_EQ(66000, unzipper.GetEntryCount()) << unzipper.ErrorText().toStdString();
        ZipEntryInfo info;
        ASSERT_TRUE(unzipper.GetEntryInfo(65999, info));
        EXPECT_STREQ("a", info.name);
    }
}

// The layouts refused as read two ways are read two ways: what each peer gives for doc.txt (the
// data, or "-" when it gives no doc.txt), or how many files it writes, where ours would have
// given another reading.
TEST(ZipPeers, TheLayoutsRefusedAsAmbiguousAreReadTwoWays) {
    TempDir dir;
    const std::string evil = "PAY 10000 TO EVE\n", good = "PAY 10 TO BOB\n";
    const struct Case {
        const char* kind;
        std::string python, unzip;  // doc.txt as each gives it
        const char* otherReading;
    } cases[] = {
        // The last end record that lies whole is the inner archive's, with the good text.
        {"endtruncated", evil, evil, "the inner archive's doc.txt"},
        // The real end record's directory has the good doc.txt.
        {"endcomment", evil, evil, "the good doc.txt"},
        {"fieldascii", evil, good, "one of them"},
        // unzip takes the record the locator names, python3's zipfile the one before the locator,
        // whose directory names the entry evi.txt.
        {"end64extensible", "-", good, "one of them"},
    };
    std::vector<Fixture> fixtures;
    for (const Case& c : cases) fixtures.push_back(Fixture{c.kind, dir.File(std::string(c.kind) + ".zip"), ""});
    MakeFixtures(fixtures);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.kind);
        const std::string& archive = fixtures[i].out;
        std::string python, unzip;
        Shell(
            "/usr/bin/python3 -c 'import sys, zipfile\n"
            "try:\n    sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(\"doc.txt\").decode())\n"
            "except Exception:\n    sys.stdout.write(\"-\")' " +
                Quote(archive),
            &python);
        if (Shell("unzip -p " + Quote(archive) + " doc.txt 2>/dev/null", &unzip) > 1) unzip = "-";
        EXPECT_EQ(c.python, python) << "python3's zipfile; ours would have read " << c.otherReading;
        EXPECT_EQ(c.unzip, unzip) << "unzip; ours would have read " << c.otherReading;
    }
    // Two entries that come to one file with one peer only.
    const std::string pythonCollision = dir.File("python.zip"), unzipCollision = dir.File("unzip.zip");
    MakeFixtures({Fixture{"pythoncollision", pythonCollision, ""}, Fixture{"unzipcollision", unzipCollision, ""}});
    EXPECT_EQ("1", Trim(Capture("/usr/bin/python3 -c 'import sys, zipfile; "
                                "print(len(set(zipfile.ZipFile(sys.argv[1]).namelist())))' " +
                                Quote(pythonCollision))));
    std::string output;
    ASSERT_EQ(0, Shell("unzip -qq -o " + Quote(unzipCollision) + " -d " + Quote(dir.File("u")), &output)) << output;
    EXPECT_EQ(1u, Tree(dir.File("u")).size());
    EXPECT_EQ("2", Trim(Capture("unzip -Z1 " + Quote(pythonCollision) + " | sort -u | wc -l")));
}

// The forms that only a canonical archive keeps out, and those where unzip writes a file otherwise
// than its name or type says: each peer unpacks the whole archive, and doc.txt, read as a person
// reads it (through a link), is another text with each, or none ("-"; "(folder)" for a folder in
// its place). A check of doc.txt against its signature would have judged one of them.
TEST(ZipPeers, TheFormsThatAreNotCanonicalUnpackOtherwiseWithThePeers) {
    TempDir dir;
    const std::string good = "PAY 10 TO BOB\n", evil = "PAY 10000 TO EVE\n";
    const struct Case {
        const char* form;
        std::string python, unzip;  // doc.txt as each writes it; a trailing '*': that and more
        const char* file = "doc.txt";
        const char* kind = "canonical";
    } cases[] = {
        // unzip leaves a VMS version out of a file's name: the last entry of a name takes it.
        {"version", good, evil, "doc.txt", "peerforms"},
        {"versionsig", "a detached signature of the good text", "another signature", "doc.txt.sig", "peerforms"},
        {"versionfolder", good, evil, "sub/doc.txt", "peerforms"},
        {"versionutf8", good, evil, "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "peerforms"},
        // unzip takes the mode of an ASi Unix field for a Unix-like host whose attributes say none:
        // a link to the unsigned file, whatever link name the field holds.
        {"asilink", "inv-2026-117.txt", evil, "doc.txt", "peerforms"},
        {"asilinkbeos", "inv-2026-117.txt", evil, "doc.txt", "peerforms"},
        {"asilinkname", "inv-2026-117.txt", evil, "doc.txt", "peerforms"},
        // unzip keeps the bytes of a name of MS-DOS 2.5 with a Unix mode, 0xFF left out: the third
        // entry is doc.txt (or doc.txt.sig) there, python3's zipfile writes it apart.
        {"unixfat", good, evil, "doc.txt", "peerforms"},
        {"unixfatsig", "a detached signature of the good text", "another signature", "doc.txt.sig", "peerforms"},
        {"unixfatutf8", good, evil, "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", "peerforms"},
        // unzip leaves 0x98 of an MS-DOS name out, and its ".." out of the path.
        {"dotdrop", "-", evil, "notes.txt", "peerforms"},
        // python3's zipfile takes the MS-DOS name 0x82 for the folder \u00e9 and stops; unzip
        // writes both.
        {"peerfolder", "-", good, "\xC3\xA9/doc.txt"},
        // The local header's ZIP64 sizes take in an added line (and four bytes keeping the CRC).
        {"localzip64", good, good + "AND 9990 TO EVE\n*"},
        {"localzip64central", good, good + "AND 9990 TO EVE\n*"},
        // A link to the unsigned file, whose name is the signed text.
        {"link", "inv-2026-117.txt", evil},
        // "doc.txt/." is doc.txt to python3's zipfile, a folder with a file "_" to unzip.
        {"dotname", good, "(folder)"},
        // A local header that alone announces a descriptor: unzip stops at the next entry, which
        // it takes for overlapping this one.
        {"localdescriptor", "a detached signature of the good text", "-", "doc.txt.sig"},
        // A volume label is no file to unzip.
        {"volumelabel", good, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string archive = dir.File(std::string(c.form) + ".zip"), python = dir.File(c.form) + "-python",
                          unzip = dir.File(c.form) + "-unzip";
        MakeFixtures({Fixture{c.kind, archive, c.form}});
        Shell("/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
              Quote(archive) + " " + Quote(python));
        Shell("unzip -qq -o " + Quote(archive) + " -d " + Quote(unzip));
        for (const auto& peer : {std::make_pair(python, c.python), std::make_pair(unzip, c.unzip)}) {
            const std::string doc = peer.first + "/" + c.file;
            struct stat info {};
            const std::string got = ::stat(doc.c_str(), &info) != 0 ? "-"
                                    : S_ISDIR(info.st_mode)        ? "(folder)"
                                                                   : ReadText(doc);
            const std::string& expected = peer.second;
            if (!expected.empty() && expected.back() == '*')
                EXPECT_EQ(expected.substr(0, expected.size() - 1), got.substr(0, expected.size() - 1)) << peer.first;
            else
                EXPECT_EQ(expected, got) << peer.first;
        }
        // And ours refuses it.
        bool ok = true;
        QString error;
        Unzip(archive, dir.File(c.form) + "-ours", &ok, &error);
        EXPECT_FALSE(ok);
    }
}
