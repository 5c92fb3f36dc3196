// The names test of the ZIP reader: what unzip and python3's zipfile write for entry names, found
// by running them here, against what ours unpacks (support/zipnames.py makes the archives and
// judges). Every byte 0x01-0xFF at the start, in the middle and at the end of a name's last part
// and of a folder part, the endings that unpacking programs treat apart (";", ";1", ";0042",
// dots, blanks...), names with drive letters, roots, empty and dot parts, made by Unix, MS-DOS, OS/2 and NTFS, with and without bit 11, and names of other
// code pages with a Unicode Path field or a stale one: wherever ours unpacks the entry, both peers
// write the same name as ours, their character sets aside.
#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ostrel/testkit.h"
#include "zip/zipcommon.h"
#include "zip/zipreader.h"
#include "zippeers_testkit.h"
#include "ziptests_testkit.h"

using namespace ostreltest;

namespace {

std::string NamesScript() {
    const std::string python = Python();
    return python.substr(0, python.rfind("zipfixtures.py")) + "zipnames.py'";
}

// The bytes of a text in hexadecimal.
std::string HexText(const std::string& text) {
    return HexOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// One entry of a manifest as the model of unzip takes it: the host that made it, the version, the
// flags, the external attributes, and its name and extra field in hexadecimal ("-": none).
struct Modelled {
    Modelled(const std::string& host, const std::string& version, const std::string& flags,
             const std::string& attributes, const std::string& nameHex, const std::string& extraHex)
        : bytes(Unhex(nameHex)),
          utf8((std::stoi(flags) & 0x800) != 0),
          madeBy(static_cast<std::uint16_t>(std::stoi(host) << 8 | std::stoi(version))),
          external(static_cast<std::uint32_t>(std::stoul(attributes))) {
        const std::string extra = extraHex == "-" ? std::string() : Unhex(extraHex);
        std::string local;
        ostrel::zip::ReadStoredName(bytes, utf8, madeBy, reinterpret_cast<const unsigned char*>(extra.data()),
                                    extra.size(), local, &field, &fieldName);
    }
    std::string Unzip() const { return ostrel::zip::UnzipName(bytes, madeBy, external, utf8, field, fieldName); }
    bool Apart() const { return ostrel::zip::UnzipReadsHeadersApart(bytes, madeBy, external, utf8, field); }

    std::string bytes;
    bool utf8;
    std::uint16_t madeBy;
    std::uint32_t external;
    ostrel::zip::UnicodeField field = ostrel::zip::UnicodeField::None;
    std::string fieldName;
};

// The judge's lines "problem: ...", the first 40 of them failures of the test; how many there are.
size_t Problems(const std::string& output) {
    size_t problems = 0;
    for (const std::string& line : Split(output, '\n')) {
        if (line.compare(0, 9, "problem: ") != 0) continue;
        if (++problems <= 40) ADD_FAILURE() << line.substr(9);
    }
    return problems;
}

}  // namespace

TEST(ZipNames, EveryNameThatOursUnpacksIsTheNameBothPeersWrite) {
    TempDir dir;
    const std::string cases = dir.File("cases");
    std::string output;
    ASSERT_EQ(0, Shell(NamesScript() + " cases " + Quote(cases), &output)) << output;
    std::vector<std::string> files, what;
    std::vector<std::vector<std::string>> entries;  // each manifest line's fields
    for (const std::string& line : Split(ReadText(cases + "/manifest"), '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() != 10) continue;
        files.push_back(fields[0]);
        what.push_back(fields[8]);
        entries.push_back(fields);
    }
    ASSERT_GE(files.size(), 12000u);

    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&started] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    };
    // Ours: the name of the entry, and the file the tasks' unpacking writes for it.
    std::vector<std::string> results(files.size());
    std::map<int, size_t> faults;
    std::vector<int> fault(files.size(), -1);
    InParallel(files.size(), [&](size_t i) {
        const std::string archive = cases + "/" + files[i];
        const std::string folder = dir.File("ours/" + std::to_string(i));
        bool ok = false;
        QString error;
        UnzipFailure failure;
        const QStringList written = Unzip(archive, folder, &ok, &error, &failure);
        if (!ok || written.size() != 1) {
            fault[i] = static_cast<int>(failure.fault);
            results[i] = files[i] + "\t-\t-\t-\t-";
        } else {
            CUnzipper reader(archive.c_str());
            ZipEntryInfo info{};
            EXPECT_TRUE(reader.GetEntryInfo(0, info)) << what[i];
            const std::string file = written.front().toLocal8Bit().toStdString();
            const std::string flat = file.substr(file.rfind('/') + 1);
            // What ours takes each peer to write, which the collision checks compare.
            const std::vector<std::string>& e = entries[i];
            const Modelled entry(e[1], e[2], e[3], e[9], e[4], e[7]);
            results[i] = files[i] + "\t" + HexText(info.name) + "\t" + HexText(flat) + "\t" + HexText(entry.Unzip()) + "\t" +
                         HexText(ostrel::zip::PythonName(entry.bytes, entry.utf8));
        }
        RemoveTree(folder);
    });
    std::string ours;
    for (size_t i = 0; i < files.size(); ++i) {
        ours += results[i] + "\n";
        if (fault[i] >= 0) ++faults[fault[i]];
    }
    WriteText(dir.File("ours.txt"), ours);
    const auto oursSeconds = seconds();

    ASSERT_EQ(0, Shell(NamesScript() + " judge " + Quote(cases) + " " + Quote(dir.File("ours.txt")) + " " +
                           Quote(dir.File("judge")),
                       &output))
        << output;
    const size_t problems = Problems(output);
    EXPECT_EQ(0u, problems) << "names that ours unpacks and a peer writes otherwise";
    // Both kinds are there: names every reader writes alike, and names ours refuses.
    size_t refused = 0;
    for (const auto& f : faults) refused += f.second;
    EXPECT_GE(files.size() - refused, 6000u);
    EXPECT_GE(refused, 1000u);
    std::cout << "names: " << files.size() << " archives, " << files.size() - refused - problems
              << " unpacked as both peers write them, " << problems << " wrong, " << refused << " refused:";
    for (const auto& f : faults) std::cout << " fault " << f.first << " x" << f.second;
    std::cout << "; ours in " << oursSeconds << " s, the peers in " << seconds() - oursSeconds << " s" << std::endl;
}

// What unzip writes for each probe name (bytes of its OEM table and others, a backslash, a Unicode
// Path field that names the entry, a stale one and one that names it otherwise) under every host
// 0-30 and version byte 0-255, with and without a Unix mode in the external attributes, under both
// flags: the name UnzipName gives, as unzip writes it, and a complaint of the local header's name
// where UnzipReadsHeadersApart says. And the name of an entry whose local header says another: the
// central record's, which is the one ours reads (and refuses the archive for the other).
TEST(ZipNames, UnzipNamesEveryEntryOfEveryHostAndVersionAsTheModelSays) {
    TempDir dir;
    const std::string cases = dir.File("versions");
    std::string output;
    ASSERT_EQ(0, Shell(NamesScript() + " versions " + Quote(cases), &output)) << output;
    std::string model;
    size_t entries = 0;
    for (const std::string& line : Split(ReadText(cases + "/manifest"), '\n')) {
        const std::vector<std::string> e = Split(line, '\t');
        if (e.size() != 9) continue;
        const Modelled entry(e[2], e[3], e[4], e[5], e[6], e[7]);
        const bool apart = e[8] == "local name" || entry.Apart();
        model += e[0] + "\t" + e[1] + "\t" + HexText(entry.Unzip()) + "\t" + (apart ? "1" : "0") + "\n";
        ++entries;
    }
    ASSERT_GE(entries, 31u * 3 * 2 * 256 * 5);
    WriteText(dir.File("model.txt"), model);
    ASSERT_EQ(0, Shell(NamesScript() + " judgeversions " + Quote(cases) + " " + Quote(dir.File("model.txt")) + " " +
                           Quote(dir.File("judge")),
                       &output))
        << output;
    EXPECT_EQ(0u, Problems(output)) << "names that unzip writes otherwise than the model says";
    std::cout << output.substr(output.rfind("judged")) << std::flush;
}
