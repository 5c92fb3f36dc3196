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
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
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
    {"trailing", {ZipFault::BytesAfterEnd}},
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
    {"foldername backslashdata", {ZipFault::FolderWithData}},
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
    {"canonical device", {ZipFault::NotAFile}},
    {"canonical volumelabel", {ZipFault::NotAFile}},
    {"canonical dotname", {ZipFault::EntryName}},
    {"canonical fileandfolder", {ZipFault::FileAndFolder}},
    {"canonical folderthenfile", {ZipFault::FileAndFolder}},
    {"canonical localdescriptor", {ZipFault::Damaged}},
    {"canonical padding", {ZipFault::BytesAfterEnd}},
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
    {"canonical patched", {ZipFault::Damaged}},
    {"canonical localnamesame", {ZipFault::Damaged}},
    {"canonical signatureincomment", {ZipFault::NotZip}},
    {"canonical extrashort", {ZipFault::Damaged}},
    {"canonical ntfs1251", {ZipFault::NameCharset}},
    {"foldername crc", {ZipFault::FolderWithData}},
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

// Whether unzip puts a name through its OEM table: MS-DOS, OS/2 and NTFS of version 5.0.
bool OemEntry(int system, int version) { return system == 0 || system == 6 || (system == 11 && version == 50); }

bool ValidUtf8(const std::string& bytes) {
    iconv_t convert = iconv_open("UTF-16LE", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = bytes, out(bytes.size() * 4 + 4, '\0');
    char* from = &in[0];
    char* to = &out[0];
    size_t left = in.size(), room = out.size();
    const bool valid = iconv(convert, &from, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
    iconv_close(convert);
    return valid;
}

// The text of a name by the rule of the host that made it: UTF-8 under bit 11, code page 866 for
// MS-DOS, OS/2 and NTFS of version 5.0, and for NTFS of other versions where the bytes are no
// UTF-8; the bytes themselves (UTF-8 here) for the others.
std::string HostText(const std::string& bytes, int flags, int system, int version) {
    if ((flags & 0x800) != 0 || !(OemEntry(system, version) || (system == 11 && !ValidUtf8(bytes)))) return bytes;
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
// strict: unzip may only warn of bytes before the archive (a self-extractor's), nothing else.
std::string CompareWithPeers(const std::string& archive, const QStringList& ours, const PythonReading& reading,
                             const std::string& work, const std::vector<std::string>& table, bool unzipComplains,
                             bool strict = false) {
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
    else if (strict && status == 1 && output.find("extra bytes at beginning or within zipfile") == std::string::npos &&
             output.find("appears to use backslashes as path separators") == std::string::npos)
        problem += "unzip warns: " + output + "\n";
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

// Runs work(0) ... work(count - 1) on a few threads.
void InParallel(size_t count, const std::function<void(size_t)>& work) {
    const size_t threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;) work(i);
        });
    for (std::thread& thread : pool) thread.join();
}

// The sweep's maker of honest archives and of their variants (support/zipsweep.py).
std::string Sweep() {
    const std::string python = Python();
    return python.substr(0, python.rfind("zipfixtures.py")) + "zipsweep.py'";
}

// Reads each archive as the tasks unpack it, and with both peers wherever ours accepts it. The
// problems of each archive (empty: none): ours refused an archive that `mustRead` says it must
// read, or accepted one that a peer reads otherwise. *faults counts ours's refusals by fault.
std::vector<std::string> ReadWithAll(const std::vector<std::string>& archives, const std::string& work,
                                     const std::vector<std::string>& table, bool mustRead,
                                     std::map<int, size_t>* faults = nullptr) {
    std::vector<std::string> problems(archives.size());
    std::vector<QStringList> files(archives.size());
    std::vector<int> fault(archives.size(), 0);
    InParallel(archives.size(), [&](size_t i) {
        bool ok = false;
        QString error;
        UnzipFailure failure;
        files[i] = Unzip(archives[i], work + "/" + std::to_string(i) + "/ours", &ok, &error, &failure);
        fault[i] = ok ? -1 : static_cast<int>(failure.fault);
        if (!ok && mustRead) problems[i] = "ours refuses it: " + error.toStdString() + "\n";
        if (!ok) RemoveTree(work + "/" + std::to_string(i));
    });
    std::vector<size_t> accepted;
    for (size_t i = 0; i < archives.size(); ++i) {
        if (fault[i] < 0) accepted.push_back(i);
        if (fault[i] >= 0 && faults != nullptr) ++(*faults)[fault[i]];
    }
    // python3's zipfile over the accepted ones, a share of them for each of a few processes.
    const size_t shares = 8;
    std::vector<std::map<std::string, PythonReading>> readings(shares);
    InParallel(shares, [&](size_t share) {
        std::vector<std::string> mine;
        for (size_t k = share; k < accepted.size(); k += shares) mine.push_back(archives[accepted[k]]);
        if (!mine.empty()) readings[share] = PythonEntries(mine);
    });
    InParallel(accepted.size(), [&](size_t k) {
        const size_t i = accepted[k];
        const auto reading = readings[k % shares].find(archives[i]);
        const std::string folder = work + "/" + std::to_string(i);
        problems[i] = reading == readings[k % shares].end()
                          ? "python3's zipfile did not read it\n"
                          : CompareWithPeers(archives[i], files[i], reading->second, folder, table, false, true);
        RemoveTree(folder);
    });
    return problems;
}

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

// The sweep of every field. Honest archives of the writers people use (Info-ZIP's zip plain,
// stored, with ZIP64 forced, without folder entries, into a pipe, with a comment, with UTF-8 names
// made on Unix; 7-Zip; python3's zipfile deflated, stored, with ZIP64 and into a pipe; our writer;
// names in code page 866 by MS-DOS and by Windows NT with Unicode Path fields) are read by ours as
// by both peers; then every variant that sets one field of one record (each local header, data
// descriptor, central record, ZIP64 field, ZIP64 end record, locator and end record) to each value
// of a small table (0, 1, the largest, the escapes, the value +-1, another entry's, the other
// copy's), or a field in all its copies at once, or a file type, or that moves bytes (names of
// other forms, bytes between records, descriptors and ZIP64 fields added): wherever ours accepts
// a variant, python3's zipfile and unzip read it without complaint and give the same files under
// the same flattened names with the same bytes. OSTREL_ZIP_SWEEP_RANDOM="SEED COUNT" makes COUNT
// variants of several changes each instead, for longer runs.
TEST(ZipPeers, EveryVariantOfAnHonestArchiveReadsAsBothPeersReadItOrIsRefused) {
    TempDir dir;
    const std::string src = dir.File("src"), ours = dir.File("ours.zip");
    ASSERT_EQ(0, mkdir(src.c_str(), 0700));
    {
        CZipper zipper(ours.c_str(), nullptr, false);
        for (const std::string name : {"doc.txt", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x84\x96" "1.txt",
                                       "\xE6\x97\xA5\xE6\x9C\xAC.txt"}) {
            WriteText(src + "/" + name, "content of " + name);
            ASSERT_TRUE(zipper.AddFile((src + "/" + name).c_str(), true)) << zipper.ErrorText().toStdString();
        }
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    }
    const std::string bases = dir.File("bases");
    std::string output;
    ASSERT_EQ(0, Shell(Sweep() + " bases " + Quote(bases) + " " + Quote(ours), &output)) << output;
    std::vector<std::string> honest;
    for (const std::string& name : Split(Capture("ls " + Quote(bases)), '\n'))
        if (!name.empty()) honest.push_back(bases + "/" + name);
    ASSERT_EQ(15u, honest.size()) << output;

    const std::string oemtable = dir.File("oemtable.zip");
    MakeFixture("oemtable", oemtable);
    const std::vector<std::string> table = LearnUnzipTable(oemtable, dir.File("oemtable"));
    ASSERT_EQ(128u, table.size());

    // No honest archive is refused, and each reads as both peers read it.
    const std::vector<std::string> honestProblems = ReadWithAll(honest, dir.File("honest"), table, true);
    for (size_t i = 0; i < honest.size(); ++i) EXPECT_EQ("", honestProblems[i]) << honest[i];

    // Every variant of them.
    const std::string variants = dir.File("variants");
    const char* random = std::getenv("OSTREL_ZIP_SWEEP_RANDOM");
    std::string command = Sweep() + (random != nullptr && *random != '\0' ? " random " + Quote(variants) + " " +
                                                                                std::string(random)
                                                                          : " variants " + Quote(variants));
    for (const std::string& base : honest) command += " " + Quote(base);
    ASSERT_EQ(0, Shell(command, &output)) << output;
    std::vector<std::string> archives, changes;
    for (const std::string& line : Split(ReadText(variants + "/manifest"), '\n')) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        archives.push_back(variants + "/" + line.substr(0, tab));
        changes.push_back(line.substr(tab + 1));
    }
    ASSERT_GE(archives.size(), random != nullptr ? 1u : 5000u);
    std::map<int, size_t> faults;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> problems = ReadWithAll(archives, dir.File("read"), table, false, &faults);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    size_t refused = 0, wrong = 0;
    for (const auto& fault : faults) refused += fault.second;
    // OSTREL_ZIP_SWEEP_KEEP=FOLDER keeps the honest archives and every variant read otherwise.
    const char* keep = std::getenv("OSTREL_ZIP_SWEEP_KEEP");
    if (keep != nullptr && *keep != '\0')
        Shell("mkdir -p " + Quote(keep) + " && cp " + Quote(bases) + "/*.zip " + Quote(keep));
    for (size_t i = 0; i < archives.size(); ++i) {
        if (problems[i].empty()) continue;
        if (keep != nullptr && *keep != '\0') {
            Shell("cp " + Quote(archives[i]) + " " + Quote(keep));
            WriteText(std::string(keep) + "/" + archives[i].substr(archives[i].rfind('/') + 1) + ".txt",
                      changes[i] + "\n" + problems[i]);
        }
        if (++wrong <= 40) ADD_FAILURE() << changes[i] << "\n" << problems[i];
        if (wrong > 40 && wrong <= 1000) std::cout << "also: " << changes[i] << std::endl;
    }
    EXPECT_EQ(0u, wrong) << "variants that ours accepts and a peer reads otherwise";
    std::cout << "sweep: " << honest.size() << " honest archives, " << archives.size() << " variants, "
              << archives.size() - refused << " read as both peers read them, " << refused << " refused:";
    for (const auto& fault : faults) std::cout << " fault " << fault.first << " x" << fault.second;
    std::cout << "; read in " << seconds.count() << " s" << std::endl;
}

// The forms that only a canonical archive keeps out: each peer unpacks the whole archive, and
// doc.txt, read as a person reads it (through a link), is another text with each, or none ("-";
// "(folder)" for a folder in its place). A check of doc.txt against its signature would have
// judged one of them.
TEST(ZipPeers, TheFormsThatAreNotCanonicalUnpackOtherwiseWithThePeers) {
    TempDir dir;
    const std::string good = "PAY 10 TO BOB\n", evil = "PAY 10000 TO EVE\n";
    const struct Case {
        const char* form;
        std::string python, unzip;  // doc.txt as each writes it; a trailing '*': that and more
        const char* file = "doc.txt";
    } cases[] = {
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
        MakeFixtures({Fixture{"canonical", archive, c.form}});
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
