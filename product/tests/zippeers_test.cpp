// The differential test of the ZIP reader: every archive the fixture maker makes (each kind it
// lists, honest and hostile), our archives and those of Info-ZIP's zip go through our unpacking
// (as the tasks unpack), python3's zipfile and unzip. Wherever ours accepts an archive, both
// peers give the same files under the same flattened names with the same bytes: none more, none
// fewer, none in place of another. Every archive ours refuses is refused for the fault the table
// below gives its kind; a kind missing from the table fails the test.
//
// Names are compared by the rule of the host that made the entry: python3's zipfile reads a name
// without the UTF-8 flag in code page 437, so its bytes are compared (read as the host gives them);
// unzip writes the names of MS-DOS, OS/2 and (version 5.0) NTFS entries through an OEM table of
// its own, which the test learns from unzip itself before it compares.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/testkit.h"
#include "ziptests_testkit.h"
#include "zip/zipcommon.h"
#include "zip/zipreader.h"
#include "zip/zipwriter.h"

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
    {"name a\\..\\..\\evil.txt", {ZipFault::EntryName}},
    {"name /etc/evil.txt", {ZipFault::EntryName}},
    {"nul", {ZipFault::EntryName}},
    {"forged", {ZipFault::EntryBomb}},
    {"encrypted", {ZipFault::Unsupported}},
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
    {"trailing", {ZipFault::NotZip}},
    {"endincomment", {ZipFault::NotZip}},
    {"end64", {ZipFault::None}},
    {"end64prefixed", {ZipFault::None}},
    {"end64extensible", {ZipFault::NotZip}},
    {"end64pointer", {ZipFault::NotZip}},
    {"end64twin", {ZipFault::NotZip}},
    {"hidden", {ZipFault::NotZip}},
    {"fieldascii", {ZipFault::NotZip}},
    {"fieldfolder", {ZipFault::NotZip}},
    {"fieldlocal", {ZipFault::NotZip}},
    {"fieldstale", {ZipFault::None}},
    {"backslashfolder", {ZipFault::FolderWithData}},
    {"pythoncollision", {ZipFault::NotZip}},
    {"unzipcollision", {ZipFault::NotZip}},
    {"hostnames", {ZipFault::None}},
    {"nametext", {ZipFault::EntryName}},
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
    {"foldername backslashdata", {ZipFault::FolderWithData}},
    {"foldername slashdata", {ZipFault::FolderWithData}},
    {"foldername packedonly", {ZipFault::FolderWithData}},
    {"foldername sizeonly", {ZipFault::FolderWithData}},
    {"foldername deflateddata", {ZipFault::FolderWithData}},
    {"foldername emptyfolders", {ZipFault::None}},
    {"storeddeclares 10", {ZipFault::EntryBomb}},
    {"smallfiles 20 100", {ZipFault::None}},
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    for (size_t a = 0, b; a <= text.size(); a = b + 1) {
        b = text.find(separator, a);
        if (b == std::string::npos) b = text.size();
        parts.push_back(text.substr(a, b - a));
    }
    return parts;
}

std::string Unhex(const std::string& hex) { return QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString(); }

std::string FileSha256(const std::string& path) {
    // By the bytes of its path: unzip writes names that are no UTF-8.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "unreadable " + path;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) hash.addData(buffer, static_cast<int>(got));
    ::close(fd);
    return hash.result().toHex().toStdString();
}

// The name a file gets when an entry is unpacked flat: after the last '/' or '\'.
std::string Flat(const std::string& name) {
    std::string flat = name;
    while (!flat.empty() && (flat.back() == '/' || flat.back() == '\\')) flat.pop_back();
    const size_t cut = flat.find_last_of("/\\");
    return cut == std::string::npos ? flat : flat.substr(cut + 1);
}

bool IsFolderName(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// The text of a name by the rule of the host that made it: UTF-8 under bit 11, code page 866 for
// MS-DOS, OS/2 and NTFS of version 5.0, the bytes themselves (UTF-8 here) for the others.
bool OemEntry(int system, int version) { return system == 0 || system == 6 || (system == 11 && version == 50); }
std::string HostText(const std::string& bytes, int flags, int system, int version) {
    if ((flags & 0x800) != 0 || !OemEntry(system, version)) return bytes;
    iconv_t convert = iconv_open("UTF-8", "CP866");
    if (convert == reinterpret_cast<iconv_t>(-1)) return "no conversion from CP866";
    std::string in = bytes, text(bytes.size() * 3, '\0');
    char* from = &in[0];
    char* to = &text[0];
    size_t left = in.size(), room = text.size();
    const bool whole = iconv(convert, &from, &left, &to, &room) != static_cast<size_t>(-1);
    iconv_close(convert);
    text.resize(text.size() - room);
    return whole ? text : "not CP866: " + bytes;
}

// Every regular file below `root` (relative path as the bytes of its name, and its size), with
// names whatever their bytes: unzip writes names that are no UTF-8.
void RawFiles(const std::string& root, const std::string& relative, std::vector<std::pair<std::string, off_t>>& files) {
    DIR* folder = ::opendir((relative.empty() ? root : root + "/" + relative).c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (::lstat((root + "/" + path).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) RawFiles(root, path, files);
        if (S_ISREG(info.st_mode)) files.emplace_back(path, info.st_size);
    }
    ::closedir(folder);
}

// One entry as python3's zipfile reads it (the helper's "peer").
struct PeerEntry {
    std::string bytes;  // the name as stored
    int flags = 0, system = 0, version = 0;
    std::string field;  // a Unicode Path field's name that fits the name (UTF-8), or empty
    bool folder = false;
    std::string sha256;
    std::string text;  // the name python3's zipfile gives it (in code page 437 without bit 11)
};

// What python3's zipfile reads from each of the archives, in one run of the helper; an archive it
// cannot read has a problem instead.
struct PythonReading {
    std::vector<PeerEntry> entries;
    std::string problem;
};
std::map<std::string, PythonReading> PythonEntries(const std::vector<std::string>& archives) {
    std::map<std::string, PythonReading> read;
    std::string command = Python() + " peer", output;
    for (const std::string& archive : archives) command += " " + Quote(archive);
    EXPECT_EQ(0, Shell(command, &output)) << output;
    PythonReading* current = nullptr;
    for (const std::string& line : Split(output, '\n')) {
        if (line.compare(0, 8, "archive ") == 0) {
            current = &read[line.substr(8)];
            continue;
        }
        if (line.empty() || current == nullptr) continue;
        const std::vector<std::string> f = Split(line, '|');
        if (line.compare(0, 6, "error ") == 0 || f.size() != 8) {
            current->problem += "python3's zipfile: " + line + "\n";
            continue;
        }
        current->entries.push_back(PeerEntry{Unhex(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]),
                                             f[4] == "-" ? std::string() : Unhex(f[4]), f[5] == "1", f[6],
                                             Unhex(f[7])});
    }
    return read;
}

// What unzip writes for the bytes 0x80-0xFF of a name of an OEM host (empty: left out), learned
// from unzip itself with the "oemtable" archive.
std::vector<std::string> LearnUnzipTable(const std::string& archive, const std::string& out) {
    std::string output;
    EXPECT_EQ(0, Shell("unzip -qq -o " + Quote(archive) + " -d " + Quote(out), &output)) << output;
    std::vector<std::string> table(128);
    int learned = 0;
    std::vector<std::pair<std::string, off_t>> files;
    RawFiles(out, std::string(), files);
    for (const auto& file : files) {
        const std::string& name = file.first;
        // "tXX_" and what unzip made of the byte 0xXX.
        if (name.size() < 4 || name[0] != 't' || name[3] != '_') continue;
        const int byte = std::stoi(name.substr(1, 2), nullptr, 16);
        if (byte < 0x80 || byte > 0xFF) continue;
        table[static_cast<size_t>(byte - 0x80)] = name.substr(4);
        ++learned;
    }
    // One byte that unzip leaves out gives "tXX_" alone.
    EXPECT_GE(learned, 120) << "unzip's OEM table could not be learned";
    return table;
}

// The name unzip gives an entry: the Unicode Path field's; for an OEM host its table's bytes (a
// backslash taken for '/'); otherwise the bytes. Control characters left out.
std::string UnzipExpected(const PeerEntry& e, const std::vector<std::string>& table) {
    std::string name;
    if (!e.field.empty()) {
        name = e.field;
    } else if (OemEntry(e.system, e.version)) {
        for (const char c : e.bytes) {
            const unsigned char b = static_cast<unsigned char>(c);
            name += b < 0x80 ? std::string(1, c == '\\' ? '/' : c) : table[b - 0x80];
        }
    } else {
        name = e.bytes;
    }
    std::string kept;
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) kept += c;
    return kept;
}

// Compares what ours unpacked (files, archive order) with both peers; the differences, empty
// when there are none.
std::string CompareWithPeers(const std::string& archive, const QStringList& ours, const PythonReading& reading,
                             const std::string& work, const std::vector<std::string>& table, bool unzipComplains) {
    std::string problem = reading.problem;
    if (!problem.empty()) return problem;
    const std::vector<PeerEntry>& python = reading.entries;
    // (flattened name, SHA-256) of our files, of python3's entries, and what unzip should write.
    std::vector<std::pair<std::string, std::string>> ourFiles, pythonFiles, unzipExpected, unzipFiles;
    for (const QString& file : ours) {
        const std::string path = file.toLocal8Bit().toStdString();
        ourFiles.emplace_back(Flat(path), FileSha256(path));
    }
    const std::string emptySha =
        QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex().toStdString();
    for (const PeerEntry& e : python) {
        // A folder's name: nothing to unpack (python3's zipfile makes a file of an empty one that
        // ends with a backslash, unzip one on some hosts: no data either way).
        if (e.folder || (IsFolderName(e.bytes) && e.sha256 == emptySha)) continue;
        pythonFiles.emplace_back(Flat(HostText(e.bytes, e.flags, e.system, e.version)), e.sha256);
        unzipExpected.emplace_back(Flat(UnzipExpected(e, table)), e.sha256);
    }
    // python3's zipfile writes each file under its own name: none of them over another.
    std::vector<std::string> pythonNames;
    for (const PeerEntry& e : python)
        if (!e.folder && !(IsFolderName(e.bytes) && e.sha256 == emptySha)) pythonNames.push_back(Flat(e.text));
    std::sort(pythonNames.begin(), pythonNames.end());
    if (std::adjacent_find(pythonNames.begin(), pythonNames.end()) != pythonNames.end())
        problem += "python3's zipfile writes two files under one name\n";
    if (pythonFiles != ourFiles) {
        problem += "python3's zipfile gives other files:";
        for (const auto& f : pythonFiles) problem += " " + f.first + "=" + f.second.substr(0, 8);
        problem += "; ours:";
        for (const auto& f : ourFiles) problem += " " + f.first + "=" + f.second.substr(0, 8);
        problem += "\n";
    }
    // unzip: every file it writes (none written over another), against what it should write.
    const std::string out = work + "/unzip";
    std::string output;
    const int status = Shell("unzip -qq -o " + Quote(archive) + " -d " + Quote(out), &output);
    // 1: a warning (bytes before the archive); 2: an error.
    if (status != 0 && status != 1 && !(status == 2 && unzipComplains))
        problem += "unzip ended with " + std::to_string(status) + ": " + output + "\n";
    std::vector<std::pair<std::string, off_t>> written;
    RawFiles(out, std::string(), written);
    for (const auto& file : written) {
        if (IsFolderName(file.first) && file.second == 0) continue;
        unzipFiles.emplace_back(Flat(file.first), FileSha256(out + "/" + file.first));
    }
    std::sort(unzipFiles.begin(), unzipFiles.end());
    std::sort(unzipExpected.begin(), unzipExpected.end());
    std::vector<std::pair<std::string, std::string>> oursSorted = ourFiles;
    std::sort(oursSorted.begin(), oursSorted.end());
    if (unzipFiles != unzipExpected) {
        problem += "unzip writes other files:";
        for (const auto& f : unzipFiles) problem += " " + f.first + "=" + f.second.substr(0, 8);
        problem += "; expected:";
        for (const auto& f : unzipExpected) problem += " " + f.first + "=" + f.second.substr(0, 8);
        problem += "\n";
    }
    // The same bytes under each name unzip gives (where its name is ours, as UTF-8 names are).
    std::vector<std::string> unzipData, ourData;
    for (const auto& f : unzipFiles) unzipData.push_back(f.second);
    for (const auto& f : ourFiles) ourData.push_back(f.second);
    std::sort(unzipData.begin(), unzipData.end());
    std::sort(ourData.begin(), ourData.end());
    if (unzipData != ourData) problem += "unzip writes other data than ours\n";
    return problem;
}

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
