// The sweep of every field of a ZIP archive against the peers (zippeers_testkit.h): honest
// archives and every single-field variant of them (support/zipsweep.py).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ostrel/testkit.h"
#include "zip/zipcommon.h"
#include "zip/zipreader.h"
#include "zip/zipwriter.h"
#include "zippeers_testkit.h"
#include "ziptests_testkit.h"

using namespace ostreltest;

// The sweep of every field. Honest archives of the writers people use (Info-ZIP's zip plain,
// stored, with ZIP64 forced, without folder entries, into a pipe, with a comment, with UTF-8 names
// made on Unix, from its standard input; 7-Zip; python3's zipfile deflated, stored, with ZIP64 and
// into a pipe; bsdtar into a file and into a pipe, padded with zeros; fastjar; the JDK jar's marker;
// our writer; names in code page 866 by MS-DOS and by Windows NT with Unicode Path fields, and in
// code page 850 with one) are read by ours as by both peers; then every variant that sets one
// field of one record (each local header, data descriptor, central record, ZIP64 field, ZIP64 end
// record, locator and end record) to each value of a small table (0, 1, the largest, the escapes,
// the value +-1, another entry's, the other copy's), or a field in all its copies at once, or a
// file type, or that moves bytes (names of other forms, VMS versions among them, bytes between
// records, descriptors and ZIP64 fields added, extra fields of each kind the reader knows and of
// kinds it does not, ASi Unix modes of each type on hosts unzip takes them from and others):
// wherever ours accepts a variant, python3's zipfile and unzip read it without complaint and give
// the same files under the same flattened names with the same bytes.
// OSTREL_ZIP_SWEEP_RANDOM="SEED COUNT" makes COUNT variants of several changes each instead, for
// longer runs.
TEST(ZipSweep, EveryVariantOfAnHonestArchiveReadsAsBothPeersReadItOrIsRefused) {
    TempDir dir;
    const std::string src = dir.File("src"), ours = dir.File("ours.zip");
    ASSERT_EQ(0, mkdir(src.c_str(), 0700));
    {
        CZipper zipper(ours.c_str(), nullptr, false);
        for (const std::string name : {"doc.txt",
                                       "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x84\x96"
                                       "1.txt",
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
    ASSERT_EQ(21u, honest.size()) << output;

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
    std::string command = Sweep() + (random != nullptr && *random != '\0'
                                         ? " random " + Quote(variants) + " " + std::string(random)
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
              << archives.size() - refused - wrong << " read as both peers read them, " << wrong << " wrong, "
              << refused << " refused:";
    for (const auto& fault : faults) std::cout << " fault " << fault.first << " x" << fault.second;
    std::cout << "; read in " << seconds.count() << " s" << std::endl;
}
