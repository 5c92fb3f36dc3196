// What the differential test of the ZIP reader and its sweep share (zippeers_test.cpp,
// zipsweep_test.cpp): python3's zipfile and unzip as peers, what each of them writes for an
// archive, and the comparison with what ours unpacked.
//
// Names are compared by the rule of the host that made the entry: python3's zipfile reads a name
// without the UTF-8 flag in code page 437, so its bytes are compared (read as the host gives them);
// unzip writes the names of MS-DOS, OS/2 and (version 5.0) NTFS entries through an OEM table of
// its own, which the tests learn from unzip itself before they compare.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel/testkit.h"
#include "ziptests_testkit.h"

namespace ostreltest {

inline std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    for (size_t a = 0, b; a <= text.size(); a = b + 1) {
        b = text.find(separator, a);
        if (b == std::string::npos) b = text.size();
        parts.push_back(text.substr(a, b - a));
    }
    return parts;
}

inline std::string Unhex(const std::string& hex) {
    return QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
}

inline std::string FileSha256(const std::string& path) {
    // By the bytes of its path: unzip writes names that are no UTF-8.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "unreadable " + path;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) hash.addData(buffer, static_cast<int>(got));
    ::close(fd);
    return hash.result().toHex().toStdString();
}

// The name a file gets when an entry is unpacked flat: after the last '/' (a backslash is a
// character of a name).
inline std::string Flat(const std::string& name) {
    std::string flat = name;
    while (!flat.empty() && flat.back() == '/') flat.pop_back();
    const size_t cut = flat.rfind('/');
    return cut == std::string::npos ? flat : flat.substr(cut + 1);
}

inline bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Whether unzip puts a name through its OEM table: MS-DOS, OS/2 and NTFS of version 5.0.
inline bool OemEntry(int system, int version) { return system == 0 || system == 6 || (system == 11 && version == 50); }

inline bool ValidUtf8(const std::string& bytes) {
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
inline std::string HostText(const std::string& bytes, int flags, int system, int version) {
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
inline void RawFiles(const std::string& root, const std::string& relative,
                     std::vector<std::pair<std::string, off_t>>& files) {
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
    bool anyField = false;  // a Unicode Path field of any kind in its central record, fitting or not
    std::uint32_t attributes = 0;  // the external attributes
};

// What python3's zipfile reads from each of the archives, in one run of the helper; an archive it
// cannot read has a problem instead.
struct PythonReading {
    std::vector<PeerEntry> entries;
    std::string problem;
};
inline std::map<std::string, PythonReading> PythonEntries(const std::vector<std::string>& archives) {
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
        if (line.compare(0, 6, "error ") == 0 || f.size() != 10) {
            current->problem += "python3's zipfile: " + line + "\n";
            continue;
        }
        current->entries.push_back(PeerEntry{Unhex(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]),
                                             f[4] == "-" ? std::string() : Unhex(f[4]), f[5] == "1", f[6],
                                             Unhex(f[7]), f[8] == "1", static_cast<std::uint32_t>(std::stoul(f[9]))});
    }
    return read;
}

// What unzip writes for the bytes 0x80-0xFF of a name of an OEM host (empty: left out), learned
// from unzip itself with the "oemtable" archive.
inline std::vector<std::string> LearnUnzipTable(const std::string& archive, const std::string& out) {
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

// The name unzip gives an entry: the Unicode Path field's without bit 11; for an OEM host its table's
// bytes (but for MS-DOS 2.5, 2.6 and 4.0 with a Unix mode in the attributes), not under bit 11
// beside a Unicode Path field; otherwise the bytes but 0xFF. Control characters left out, and a
// backslash of MS-DOS taken for '/' in a name without '/'.
inline std::string UnzipExpected(const PeerEntry& e, const std::vector<std::string>& table) {
    std::string name;
    const bool unixFat = e.system == 0 && (e.version == 25 || e.version == 26 || e.version == 40) &&
                         (e.attributes >> 16) != 0;
    if (!e.field.empty() && (e.flags & 0x800) == 0) {
        name = e.field;
    } else if (OemEntry(e.system, e.version) && !unixFat && !((e.flags & 0x800) != 0 && e.anyField)) {
        for (const char c : e.bytes) {
            const unsigned char b = static_cast<unsigned char>(c);
            name += b < 0x80 ? std::string(1, c) : table[b - 0x80];
        }
    } else {
        for (const char c : e.bytes)
            if (static_cast<unsigned char>(c) != 0xFF) name += c;
    }
    std::string kept;
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) kept += c;
    if (e.system == 0 && kept.find('/') == std::string::npos) std::replace(kept.begin(), kept.end(), '\\', '/');
    return kept;
}

// Runs `unzip -qq -o ARCHIVE -d FOLDER` without a shell (the sweep runs it thousands of times);
// its exit status, and what it said in *output.
inline int UnzipInto(const std::string& archive, const std::string& folder, std::string* output) {
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 2);
    const char* argv[] = {"unzip", "-qq", "-o", archive.c_str(), "-d", folder.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "unzip", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    output->clear();
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipes[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        output->append(buffer, static_cast<size_t>(got));
    }
    ::close(pipes[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares what ours unpacked (files, archive order) with both peers; the differences, empty
// when there are none.
// strict: unzip may only warn of bytes before the archive (a self-extractor's), nothing else.
inline std::string CompareWithPeers(const std::string& archive, const QStringList& ours, const PythonReading& reading,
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
    for (const PeerEntry& e : python) {
        // A folder's name: nothing to unpack.
        if (e.folder) continue;
        // Ours names an entry as a Unicode Path field that fits its header does.
        pythonFiles.emplace_back(Flat(e.field.empty() ? HostText(e.bytes, e.flags, e.system, e.version) : e.field),
                                 e.sha256);
        unzipExpected.emplace_back(Flat(UnzipExpected(e, table)), e.sha256);
    }
    // python3's zipfile writes each file under its own name: none of them over another.
    std::vector<std::string> pythonNames;
    for (const PeerEntry& e : python)
        if (!e.folder) pythonNames.push_back(Flat(e.text));
    std::sort(pythonNames.begin(), pythonNames.end());
    if (std::adjacent_find(pythonNames.begin(), pythonNames.end()) != pythonNames.end())
        problem += "python3's zipfile writes two files under one name\n";
    // (name, SHA-256) pairs as " name=first 8 hex digits".
    const auto listed = [](const std::vector<std::pair<std::string, std::string>>& files) {
        std::string text;
        for (const auto& f : files) text += " " + f.first + "=" + f.second.substr(0, 8);
        return text;
    };
    if (pythonFiles != ourFiles)
        problem += "python3's zipfile gives other files:" + listed(pythonFiles) + "; ours:" + listed(ourFiles) + "\n";
    // unzip: every file it writes (none written over another), against what it should write.
    const std::string out = work + "/unzip";
    std::string output;
    const int status = UnzipInto(archive, out, &output);
    // 1: a warning (bytes before the archive); 2: an error.
    if (status != 0 && status != 1 && !(status == 2 && unzipComplains))
        problem += "unzip ended with " + std::to_string(status) + ": " + output + "\n";
    else if (strict && status == 1 && output.find("extra bytes at beginning or within zipfile") == std::string::npos)
        problem += "unzip warns: " + output + "\n";
    std::vector<std::pair<std::string, off_t>> written;
    RawFiles(out, std::string(), written);
    for (const auto& file : written) {
        if (IsFolderName(file.first) && file.second == 0) continue;
        unzipFiles.emplace_back(Flat(file.first), FileSha256(out + "/" + file.first));
    }
    std::sort(unzipFiles.begin(), unzipFiles.end());
    std::sort(unzipExpected.begin(), unzipExpected.end());
    if (unzipFiles != unzipExpected)
        problem += "unzip writes other files:" + listed(unzipFiles) + "; expected:" + listed(unzipExpected) + "\n";
    // The same bytes under each name unzip gives (where its name is ours, as UTF-8 names are).
    std::vector<std::string> unzipData, ourData;
    for (const auto& f : unzipFiles) unzipData.push_back(f.second);
    for (const auto& f : ourFiles) ourData.push_back(f.second);
    std::sort(unzipData.begin(), unzipData.end());
    std::sort(ourData.begin(), ourData.end());
    if (unzipData != ourData) problem += "unzip writes other data than ours\n";
    return problem;
}

// Runs work(0) ... work(count - 1) on a few threads.
inline void InParallel(size_t count, const std::function<void(size_t)>& work) {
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
inline std::string Sweep() {
    const std::string python = Python();
    return python.substr(0, python.rfind("zipfixtures.py")) + "zipsweep.py'";
}

// Reads each archive as the tasks unpack it, and with both peers wherever ours accepts it. The
// problems of each archive (empty: none): ours refused an archive that `mustRead` says it must
// read, or accepted one that a peer reads otherwise. *faults counts ours's refusals by fault.
inline std::vector<std::string> ReadWithAll(const std::vector<std::string>& archives, const std::string& work,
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

}  // namespace ostreltest
