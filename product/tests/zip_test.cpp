// ZIP archives: ours pass independent readers (unzip, python3's zipfile), archives of other tools
// unpack with ours, and hostile or damaged archives are refused without leaving anything behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QTranslator>

#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <unistd.h>
#include <unzip.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <random>
#include <system_error>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/testkit.h"
#include "ziptests_testkit.h"
#include "zip/zipcommon.h"
#include "zip/zipreader.h"
#include "zip/zipwriter.h"
#include "zip/zipdeflate.h"

#include <zurkit/replacingfile.h>

using namespace ostreltest;

namespace {

struct PeerEntry {
    std::string name;
    int method = 0;
    int flags = 0;
    std::string date;
    long attributes = 0;
    std::string sha256;
};

// What python3's zipfile reads from an archive (it also tests every entry's CRC).
std::vector<PeerEntry> PeerList(const std::string& archive) {
    std::string output;
    EXPECT_EQ(0, Shell(Python() + " list " + Quote(archive), &output)) << output;
    std::vector<PeerEntry> entries;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::vector<std::string> f;
        const std::string line = output.substr(start, end - start);
        for (size_t a = 0, b; a <= line.size(); a = b + 1) {
            b = line.find('|', a);
            if (b == std::string::npos) b = line.size();
            f.push_back(line.substr(a, b - a));
        }
        if (f.size() == 2) {
            EXPECT_EQ("testzip|None", line);
        } else if (f.size() == 6) {
            entries.push_back(PeerEntry{f[0], std::stoi(f[1]), std::stoi(f[2]), f[3], std::stol(f[4]), f[5]});
        }
        start = end + 1;
    }
    return entries;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

void SetMtime(const std::string& path, time_t when) {
    struct utimbuf times {
        when, when
    };
    ASSERT_EQ(0, utime(path.c_str(), &times));
}

time_t Mtime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Runs `work` on a thread of its own; a run that does not end within `seconds` (an open that waits
// for a pipe's writer, a deflater waiting for workers that never came) stops the test program
// with a failure at once instead of hanging it.
void RunWithin(int seconds, const std::function<void()>& work) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&] {
        work();
        done.set_value();
    });
    if (ended.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: still running after %d seconds\n", seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
}

const std::string kCyrillic = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.doc";  // "Отчёт.doc"

// ---- writing ------------------------------------------------------------------------------------

TEST(ZipWriter, ArchivePassesUnzipAndPythonWithOemNamesAndLocalDates) {
    TempDir dir;
    const std::string a = dir.File("a"), b = dir.File("b");
    ASSERT_EQ(0, mkdir(a.c_str(), 0700));
    ASSERT_EQ(0, mkdir(b.c_str(), 0700));
    std::string binary;
    for (int i = 0; i < 300000; ++i) binary += static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
    WriteText(a + "/x.txt", "first x\n");
    WriteText(a + "/" + kCyrillic, binary);
    WriteText(b + "/x.txt", "second x\n");
    WriteText(b + "/\xE2\x82\xACuro.txt", "euro");  // "€uro.txt": the OEM page has no euro sign, UTF-8 has
    const time_t when = LocalTime(2021, 3, 4, 5, 6, 9);
    for (const std::string& f : {a + "/x.txt", a + "/" + kCyrillic, b + "/x.txt", b + "/\xE2\x82\xACuro.txt"})
        SetMtime(f, when);

    const std::string archive = dir.File("out.zip");
    {
        CZipper zipper(archive.c_str(), nullptr, false);
        for (const std::string& f : {a + "/x.txt", a + "/" + kCyrillic, b + "/x.txt", b + "/\xE2\x82\xACuro.txt"})
            ASSERT_TRUE(zipper.AddFile(f.c_str(), true)) << f << ": " << zipper.ErrorText().toStdString();
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    }
    std::string output;
    EXPECT_EQ(0, Shell("unzip -t " + Quote(archive), &output)) << output;

    const std::vector<PeerEntry> entries = PeerList(archive);
    ASSERT_EQ(4u, entries.size());
    const std::vector<std::string> names{"x.txt", kCyrillic, "x.txt", "\xE2\x82\xACuro.txt"};
    const std::vector<std::string> sources{a + "/x.txt", a + "/" + kCyrillic, b + "/x.txt", b + "/\xE2\x82\xACuro.txt"};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i], entries[i].name);
        EXPECT_EQ(8, entries[i].method);
        EXPECT_EQ(i == 3 ? 0x800 : 0, entries[i].flags & 0x800);  // UTF-8 only where the OEM page fails
        EXPECT_EQ("2021-03-04 05:06:08", entries[i].date);  // local time, two-second steps
        EXPECT_EQ(0x20, entries[i].attributes);  // the file's attributes (archive bit)
        EXPECT_EQ(Trim(Sha256(sources[i])), entries[i].sha256);
    }

    // Our reader gives the names back in the local code page, and the entry's record.
    CUnzipper unzipper(archive.c_str());
    ASSERT_EQ(4, unzipper.GetEntryCount());
    ZipEntryInfo info;
    ASSERT_TRUE(unzipper.GetEntryInfo(1, info));
    EXPECT_EQ(kCyrillic, info.name);
    EXPECT_EQ(8u, info.compressionMethod);
    EXPECT_EQ(binary.size(), info.uncompressedSize);
    EXPECT_LT(info.compressedSize, info.uncompressedSize);
    EXPECT_EQ(0x20u, info.externalAttributes);
    EXPECT_FALSE(info.isFolder);
    EXPECT_EQ((41u << 25 | 3u << 21 | 4u << 16) | (5u << 11 | 6u << 5 | 4u), info.dosDateTime);
    EXPECT_FALSE(unzipper.GetEntryInfo(4, info));
    EXPECT_FALSE(unzipper.GetEntryInfo(-1, info));
    ASSERT_TRUE(unzipper.GetEntryInfo(0, info));  // back to the start
    EXPECT_STREQ("x.txt", info.name);
}

TEST(ZipWriter, OutputAppearsOnlyAfterCloseAndAFailureLeavesTheOldFile) {
    TempDir dir;
    const std::string archive = dir.File("out.zip"), source = dir.File("data.txt");
    WriteText(archive, "old content");
    WriteText(source, "data");
    {
        CZipper zipper(archive.c_str(), nullptr, false);
        ASSERT_TRUE(zipper.AddFile(source.c_str(), true));
        EXPECT_FALSE(zipper.AddFile(dir.File("missing.txt").c_str(), true));
        EXPECT_FALSE(zipper.ErrorText().isEmpty());
        EXPECT_EQ("old content", ReadText(archive));  // nothing replaced before Close()
    }  // not closed: discarded
    EXPECT_EQ("old content", ReadText(archive));
    EXPECT_EQ((std::vector<std::string>{"data.txt", "out.zip"}), Tree(dir.Path()));

    // Closed: the archive replaces the file.
    CZipper zipper(archive.c_str(), nullptr, false);
    ASSERT_TRUE(zipper.AddFile(source.c_str(), true));
    ASSERT_TRUE(zipper.Close());
    EXPECT_TRUE(zipper.Close());  // nothing open any more
    EXPECT_EQ(1u, PeerList(archive).size());
    EXPECT_EQ((std::vector<std::string>{"data.txt", "out.zip"}), Tree(dir.Path()));

    // Appending: the new archive follows the old bytes, which readers skip.
    const std::string prefixed = dir.File("prefixed.zip");
    WriteText(prefixed, "SELF-EXTRACTOR STUB\n");
    CZipper appender(prefixed.c_str(), nullptr, true);
    ASSERT_TRUE(appender.AddFile(source.c_str(), true));
    ASSERT_TRUE(appender.Close());
    EXPECT_EQ(0u, ReadText(prefixed).find("SELF-EXTRACTOR STUB\n"));
    const std::vector<PeerEntry> entries = PeerList(prefixed);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("data.txt", entries[0].name);
    bool ok = false;
    QString error;
    EXPECT_EQ(QStringList{QString::fromStdString(dir.File("out/data.txt"))},
              Unzip(prefixed, dir.File("out"), &ok, &error));
    EXPECT_TRUE(ok) << error.toStdString();
    EXPECT_EQ("data", ReadText(dir.File("out/data.txt")));
}

TEST(ZipWriter, PathsBelowTheRootFolderKeepTheirFoldersAndNothingOutsideIsTaken) {
    TempDir dir;
    const std::string root = dir.File("root");
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    ASSERT_EQ(0, mkdir((root + "/sub").c_str(), 0700));
    WriteText(root + "/sub/a.txt", "a");
    WriteText(root + "/sub/b.txt", "b");
    WriteText(dir.File("outside.txt"), "outside");

    const std::string archive = dir.File("out.zip");
    CZipper zipper(archive.c_str(), root.c_str(), false);
    EXPECT_TRUE(zipper.AddFile((root + "/sub/a.txt").c_str(), false));
    EXPECT_TRUE(zipper.AddFile("./sub/b.txt", false));  // relative to the root folder
    EXPECT_FALSE(zipper.AddFile("sub\\a.txt", false));  // a backslash is no separator: no such file
    EXPECT_FALSE(zipper.AddFile(dir.File("outside.txt").c_str(), false));
    EXPECT_FALSE(zipper.AddFile("../outside.txt", false));
    EXPECT_FALSE(zipper.AddFile("..\\outside.txt", false));
    EXPECT_FALSE(zipper.AddFile("sub/../../outside.txt", false));
    ASSERT_TRUE(zipper.Close());

    const std::vector<PeerEntry> entries = PeerList(archive);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("sub/a.txt", entries[0].name);
    EXPECT_EQ("sub/b.txt", entries[1].name);
}

TEST(ZipWriter, FilesThatMayReachFourGibibytesGetZip64Records) {
    const ULONGLONG k4G = 0x100000000ull;
    struct Case {
        ULONGLONG before, size;
        bool zip64;
    } cases[] = {
        {0, 0, false},
        {0, 1000000, false},
        {0, 0xF0000000ull, false},     // 3.75 GiB: even incompressible data stays below 4 GiB
        {0, k4G - 1, true},            // the 32-bit size field cannot hold it
        {0, k4G - 1024 * 1024, true},  // deflate may grow it past 4 GiB
        {0, 0xFF000000ull, true},      // past it only with what each block of the deflater adds
        {0, 5 * k4G, true},
        {0xF0000000ull, 0x10000000ull, true},  // its end may pass 4 GiB
        {0xF0000000ull, 1000, false},
        {k4G, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.zip64, CZipper::NeedsZip64(c.before, c.size)) << c.before << " + " << c.size;
}

// The deflated data of every entry, in archive order, as it stands in the archive (read raw).
std::vector<std::string> RawEntries(const std::string& archive) {
    std::vector<std::string> entries;
    unzFile zip = unzOpen64(archive.c_str());
    EXPECT_NE(nullptr, zip);
    if (zip == nullptr) return entries;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        int method = 0, level = 0;
        EXPECT_EQ(UNZ_OK, unzOpenCurrentFile2(zip, &method, &level, 1));
        EXPECT_EQ(Z_DEFLATED, method);
        std::string data;
        char buffer[65536];
        int got = 0;
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<size_t>(got));
        EXPECT_EQ(0, got);
        unzCloseCurrentFile(zip);
        entries.push_back(data);
    }
    unzClose(zip);
    return entries;
}

// Inflates one raw deflate stream with zlib; false unless the stream ends exactly where the data
// does.
bool InflateRaw(const std::string& deflated, std::string& plain) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    plain.clear();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    int rc = Z_OK;
    char buffer[65536];
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        plain.append(buffer, sizeof buffer - stream.avail_out);
    }
    const bool ended = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return ended;
}

// How often the mark that a sync flush leaves (an empty stored block) occurs.
size_t SyncMarks(const std::string& deflated) {
    static const std::string mark("\x00\x00\xFF\xFF", 4);
    size_t count = 0;
    for (size_t at = deflated.find(mark); at != std::string::npos; at = deflated.find(mark, at + 1)) ++count;
    return count;
}

// Text whose repeats reach back across blocks, or bytes that do not compress.
std::string Compressible(size_t size) {
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i)
        text += "entry " + std::to_string(i % 977) + " of the ledger, amount " + std::to_string(i * 7919 % 10007) +
                "\n";
    text.resize(size);
    return text;
}
std::string Incompressible(size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() >> 24);
    return bytes;
}

// A zipper whose reads of the files fail once `budget` bytes were read.
class FailingZipper : public CZipper {
public:
    FailingZipper(const std::string& archive, ULONGLONG budget) : CZipper(archive.c_str()), m_budget(budget) {}

protected:
    bool ReadSource(int file, void* buffer, std::size_t size, std::size_t& got) override {
        if (m_budget == 0) {
            got = 0;
            return false;
        }
        const std::size_t wanted = static_cast<std::size_t>(std::min<ULONGLONG>(size, m_budget));
        if (!CZipper::ReadSource(file, buffer, wanted, got)) return false;
        m_budget -= got;
        return true;
    }

private:
    ULONGLONG m_budget;
};

TEST(ZipWriter, EntriesOfManyBlocksInflateToTheirFilesWithZlibAndThePeers) {
    // The smallest block, below the 32 KiB a block takes from the data before it: the
    // dictionary of a block spans the two blocks before.
    const size_t block = ostrel::zip::ParallelDeflater::kMinBlockSize;
    const size_t sizes[] = {0, block - 1, block, block + 1, 7 * block + 5};
    for (const bool compressible : {true, false}) {
        SCOPED_TRACE(compressible ? "compressible" : "incompressible");
        TempDir dir;
        std::vector<std::string> sources, contents;
        for (const size_t size : sizes) {
            sources.push_back(dir.File("data-" + std::to_string(size) + ".bin"));
            contents.push_back(compressible ? Compressible(size) : Incompressible(size));
            WriteText(sources.back(), contents.back());
        }
        // All in one archive: the blocks of a file are deflated while those before are written.
        const std::string archive = dir.File("blocks.zip");
        {
            CZipper zipper;
            zipper.SetBlockSize(block);
            ASSERT_TRUE(zipper.Open(archive.c_str()));
            for (const std::string& source : sources)
                ASSERT_TRUE(zipper.AddFile(source.c_str(), true)) << zipper.ErrorText().toStdString();
            ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
        }
        std::string output;
        EXPECT_EQ(0, Shell("unzip -t " + Quote(archive), &output)) << output;
        const std::vector<PeerEntry> peer = PeerList(archive);
        const std::vector<std::string> raw = RawEntries(archive);
        ASSERT_EQ(sources.size(), peer.size());
        ASSERT_EQ(sources.size(), raw.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(sizes[i]);
            EXPECT_EQ(Trim(Sha256(sources[i])), peer[i].sha256);
            std::string plain;
            EXPECT_TRUE(InflateRaw(raw[i], plain));
            EXPECT_TRUE(plain == contents[i]);
            // One stream of as many blocks as the data fills, each but the last ended by a sync
            // flush; primed with the data before them, the blocks shrink compressible data about
            // as much as one stream does (without, they would come out some 6 % larger here).
            EXPECT_GE(SyncMarks(raw[i]), sizes[i] == 0 ? 0 : (sizes[i] - 1) / block);
            if (compressible && sizes[i] > block) {
                uLongf single = compressBound(static_cast<uLong>(sizes[i]));
                std::string whole(single, '\0');
                ASSERT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&whole[0]), &single,
                                         reinterpret_cast<const Bytef*>(contents[i].data()), sizes[i]));
                EXPECT_LT(static_cast<double>(raw[i].size()), 1.03 * static_cast<double>(single));
            }
        }
        // Our reader unpacks them as they were.
        const std::string out = dir.File("out");
        bool ok = false;
        QString error;
        Unzip(archive, out, &ok, &error);
        ASSERT_TRUE(ok) << error.toStdString();
        for (size_t i = 0; i < sources.size(); ++i)
            EXPECT_TRUE(ReadText(out + "/data-" + std::to_string(sizes[i]) + ".bin") == contents[i]) << sizes[i];
    }
}

TEST(ZipWriter, AReadErrorInTheMiddleOfAFileFailsTheArchiveAndLeavesNothing) {
    const size_t block = ostrel::zip::ParallelDeflater::kMinBlockSize;
    TempDir dir;
    const std::string first = dir.File("first.bin"), second = dir.File("second.bin"), third = dir.File("third.bin");
    WriteText(first, Incompressible(10 * block));
    WriteText(second, Compressible(20 * block));
    WriteText(third, "third");
    const std::string archive = dir.File("out.zip");
    WriteText(archive, "old content");
    const std::vector<std::string> before = Tree(dir.Path());
    const struct {
        const char* what;
        ULONGLONG budget;
        const std::string& failing;
    } cases[] = {
        {"the first read of the first file", 0, first},
        {"in the first file", 3 * block + 100, first},
        {"in the second file, the first still being written", 10 * block + 5 * block, second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            FailingZipper zipper(archive, c.budget);
            zipper.SetBlockSize(block);
            bool failed = false;
            for (const std::string& source : {first, second}) {
                const bool added = zipper.AddFile(source.c_str(), true);
                if (source == c.failing) {
                    EXPECT_FALSE(added);
                    EXPECT_EQ(QString::fromStdString("Cannot read the file \"" + source + "\""), zipper.ErrorText());
                    failed = true;
                } else {
                    EXPECT_EQ(!failed, added) << zipper.ErrorText().toStdString();
                }
            }
            // The archive is spoiled: nothing more goes in, and it is never finished.
            EXPECT_FALSE(zipper.AddFile(third.c_str(), true));
            EXPECT_FALSE(zipper.Close());
            EXPECT_FALSE(zipper.ErrorText().isEmpty());
        }
        EXPECT_EQ("old content", ReadText(archive));
        EXPECT_EQ(before, Tree(dir.Path()));
    }
}

// ---- reading ------------------------------------------------------------------------------------

TEST(ZipReader, ArchivesOfPythonAndTheZipCommandUnpackFlat) {
    TempDir dir;
    const std::string peer = dir.File("peer.zip"), out = dir.File("out");
    MakeFixture("peer", peer);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    WriteText(out + "/a.txt", "an older file of the same name");

    bool ok = false;
    QString error;
    QStringList files = Unzip(peer, out + "/", &ok, &error);
    ASSERT_TRUE(ok) << error.toStdString();
    const QString o = QString::fromStdString(out + "/");
    EXPECT_EQ((QStringList{o + "a.txt", o + "stored.bin", o + QString::fromUtf8("Привет.txt")}), files);
    std::string alpha;
    for (int i = 0; i < 1000; ++i) alpha += "alpha\n";
    EXPECT_EQ(alpha, ReadText(out + "/a.txt"));
    EXPECT_EQ(2560u, ReadText(out + "/stored.bin").size());
    EXPECT_EQ("privet", ReadText(out + "/Привет.txt"));  // the UTF-8 flag is honoured
    EXPECT_EQ(LocalTime(2020, 1, 2, 3, 4, 6), Mtime(out + "/a.txt"));
    EXPECT_EQ(LocalTime(2019, 12, 31, 23, 59, 58), Mtime(out + "/stored.bin"));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "stored.bin", "Привет.txt"}), Tree(out));

    // The zip command: folders with their entries, deflated and stored members.
    const std::string src = dir.File("src");
    ASSERT_EQ(0, mkdir(src.c_str(), 0700));
    ASSERT_EQ(0, mkdir((src + "/sub").c_str(), 0700));
    WriteText(src + "/top.txt", std::string(20000, 't'));
    WriteText(src + "/sub/inner.txt", "inner");
    SetMtime(src + "/top.txt", LocalTime(2022, 6, 7, 8, 9, 10));
    const std::string cmd = dir.File("cmd.zip");
    std::string output;
    ASSERT_EQ(0, Shell("cd " + Quote(src) + " && zip -q -r " + Quote(cmd) + " . && zip -q -0 " + Quote(cmd) +
                           " sub/inner.txt",
                       &output))
        << output;
    const std::string out2 = dir.File("out2");
    files = Unzip(cmd, out2, &ok, &error);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(2, files.size());
    EXPECT_EQ(std::string(20000, 't'), ReadText(out2 + "/top.txt"));
    EXPECT_EQ("inner", ReadText(out2 + "/inner.txt"));
    EXPECT_EQ(LocalTime(2022, 6, 7, 8, 9, 10), Mtime(out2 + "/top.txt"));
    EXPECT_EQ((std::vector<std::string>{"inner.txt", "top.txt"}), Tree(out2));
}

TEST(ZipReader, OurArchiveRoundTripsWithNamesAndTimes) {
    TempDir dir;
    const std::string source = dir.File(kCyrillic);
    WriteText(source, "content");
    SetMtime(source, LocalTime(2023, 11, 30, 22, 15, 41));
    const std::string archive = dir.File("round.zip");
    CZipper zipper(archive.c_str(), nullptr, false);
    ASSERT_TRUE(zipper.AddFile(source.c_str(), true));
    ASSERT_TRUE(zipper.Close());

    bool ok = false;
    QString error;
    const QStringList files = Unzip(archive, dir.File("out"), &ok, &error);
    ASSERT_TRUE(ok) << error.toStdString();
    ASSERT_EQ(1, files.size());
    EXPECT_EQ(QString::fromStdString(dir.File("out") + "/" + kCyrillic), files[0]);
    EXPECT_EQ("content", ReadText(dir.File("out") + "/" + kCyrillic));
    EXPECT_EQ(LocalTime(2023, 11, 30, 22, 15, 40), Mtime(dir.File("out") + "/" + kCyrillic));
}

// Someone who may write to the output folder swaps the new file for a link to a file of the
// victim just before it takes its name: neither the archive nor an unpacked entry follows it.
std::string g_zipVictim;
void SwapNewFileForLink(const char* name) {
    ::unlink(name);
    if (::symlink(g_zipVictim.c_str(), name) != 0) ADD_FAILURE() << "no link made";
}

TEST(ZipFiles, ALinkSwappedInForTheNewFileIsNeitherFollowedNorPlaced) {
    TempDir dir;
    g_zipVictim = dir.File("victim");
    WriteText(g_zipVictim, "private");
    ASSERT_EQ(0, ::chmod(g_zipVictim.c_str(), 0600));
    const std::string source = dir.File("data.txt"), archive = dir.File("out.zip"), good = dir.File("good.zip");
    WriteText(source, "data");
    {
        CZipper zipper(good.c_str(), nullptr, false);
        ASSERT_TRUE(zipper.AddFile(source.c_str(), true));
        ASSERT_TRUE(zipper.Close());
    }
    CZURReplacingFile::SetCommitHook(SwapNewFileForLink);
    {
        CZipper zipper(archive.c_str(), nullptr, false);
        ASSERT_TRUE(zipper.AddFile(source.c_str(), true));
        EXPECT_FALSE(zipper.Close());
    }
    CUnzipper unzipper(good.c_str());
    EXPECT_FALSE(unzipper.ExtractEntry(0, dir.File("one").c_str(), true));
    CZURReplacingFile::SetCommitHook(nullptr);
    EXPECT_EQ("private", ReadText(g_zipVictim));
    struct stat info;
    ASSERT_EQ(0, ::stat(g_zipVictim.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_FALSE(Exists(archive));
    EXPECT_FALSE(Exists(dir.File("one/data.txt")));
}

TEST(ZipReader, EntriesKeepTheirFoldersWhenAsked) {
    TempDir dir;
    const std::string peer = dir.File("in/peer.zip");
    ASSERT_EQ(0, mkdir(dir.File("in").c_str(), 0700));
    MakeFixtures({Fixture{"peer", peer, "dup"}});
    CUnzipper unzipper(peer.c_str());
    ASSERT_EQ(7, unzipper.GetEntryCount());
    const std::string out = dir.File("out");
    for (int i = 0; i < unzipper.GetEntryCount(); ++i)
        EXPECT_TRUE(unzipper.ExtractEntry(i, out.c_str(), false)) << i << ": " << unzipper.ErrorText().toStdString();
    EXPECT_EQ((std::vector<std::string>{"docs", "docs/a.txt", "empty", "new", "new/dup.txt", "old", "old/dup.txt",
                                        "stored.bin", "Привет.txt"}),
              Tree(out));
    // Without a folder: beside the archive. A folder entry, flattened, writes nothing.
    EXPECT_TRUE(unzipper.ExtractEntry(2, nullptr, true));
    EXPECT_TRUE(unzipper.ExtractEntry(0, nullptr, true));
    EXPECT_EQ((std::vector<std::string>{"peer.zip", "stored.bin"}), Tree(dir.File("in")));
}

TEST(ZipReader, HostileArchivesAreRefusedAndNothingIsWritten) {
    TempDir dir;
    // The target lies deep in a sandbox, so that escaping names would land inside the sandbox.
    const std::string sandbox = dir.File("sandbox");
    const std::string target = sandbox + "/one/two/out";
    ASSERT_EQ(0, system(("mkdir -p " + Quote(target)).c_str()));
    const std::string absolute = sandbox + "/absolute-evil.txt";
    struct Case {
        const char* kind;
        std::string arg;
        const char* says;  // a piece of the error text
    } cases[] = {
        {"name", "../evil.txt", "name"},
        {"name", "sub/../../evil.txt", "name"},
        // A backslash of an MS-DOS name, which unzip reads as a separator (of Unix, a character).
        {"dosname", "..\\..\\evil.txt", "name"},
        {"dosname", "a\\..\\..\\evil.txt", "name"},
        {"dosname", "\\evil.txt", "name"},
        {"name", "..", "name"},
        {"name", "x/..", "name"},
        {"name", "/", "name"},
        {"name", absolute, "name"},
        {"dosname", "C:\\evil.txt", "name"},
        // Names that are not made of names: unzip writes a last "." as "_", python3's zipfile
        // drops it, and DEL is left out by unzip ("doc\x7F.txt" lands on "doc.txt").
        {"name", "doc.txt/.", "name"},
        {"dosname", "doc.txt\\.", "name"},
        {"name", "./doc.txt", "name"},
        {"name", "sub//doc.txt", "name"},
        {"name", "doc\x7F.txt", "name"},
        {"nul", "", "name"},
        {"forged", "", "ZIP bomb"},
        {"longer", "", "ZIP bomb"},
        {"prefix", "", "ZIP bomb"},
        {"overlap", "", "share their data (a ZIP bomb)"},
        {"overlapstored", "", "share their data (a ZIP bomb)"},
        {"toomany", "", "more than 1000000 entries"},
        {"endmismatch", "", "is not a ZIP archive or is damaged"},
        {"zip64short", "", "\"big.bin\" is damaged"},
        {"zip64missing", "", "\"big.bin\" is damaged"},
        {"zip64lie", "", "ZIP bomb"},
        {"zip64overlap", "", "share their data (a ZIP bomb)"},
        {"localname", "", "\"big.bin\" is damaged"},
        {"localcrc", "", "\"big.bin\" is damaged"},
        {"storedmore", "", "\"more.bin\" is damaged"},
        {"short", "", "\"big.bin\" is damaged"},
        {"ratio", "", "\"zeros.bin\" unpacks to far more data than its size allows (a ZIP bomb)"},
        {"ratioexact", "", "\"zeros.bin\" is damaged"},
        {"hidden", "", "is not a ZIP archive or is damaged"},  // a record after those counted
        {"endtruncated", "", "is not a ZIP archive or is damaged"},
        {"end64extensible", "", "is not a ZIP archive or is damaged"},
        {"fieldascii", "", "has two names that other unpacking programs read apart"},
        {"emptyname", "", "has a name that cannot be used"},
        {"encrypted", "", "encrypted"},
        {"crc", "", "checksum"},
        {"inflate", "", "damaged"},
    };
    std::vector<Fixture> fixtures;
    for (const Case& c : cases)
        fixtures.push_back(Fixture{c.kind, dir.File("hostile" + std::to_string(fixtures.size()) + ".zip"), c.arg});
    MakeFixtures(fixtures);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.kind) + " " + c.arg);
        const std::string& archive = fixtures[i].out;
        bool ok = true;
        QString error;
        const QStringList files = Unzip(archive, target, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(files.isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
        // Not even the harmless first entry, nor a temporary file, nor anything outside.
        EXPECT_EQ((std::vector<std::string>{"one", "one/two", "one/two/out"}), Tree(sandbox));
    }
    EXPECT_FALSE(Exists(dir.File("evil.txt")));
}

// Unpacked flat, every entry needs a file name of its own: an archive in which two entries come
// to one name, or to names of one file but for their case, is refused with both named, before
// anything is written. A backslash is a character of a file's name, as both peers write it from an
// archive made on Unix.
TEST(ZipReader, FlatEntriesGetFilesOfTheirOwnOrTheArchiveIsRefused) {
    TempDir dir;
    struct Case {
        std::string entries;  // "|" between the names (see "several" in the helper)
        // When the archive unpacks: the files written, sorted, each as "file=its entry's name";
        // otherwise a piece of the error text that names the two entries.
        std::vector<std::string> files;
        std::string named;
    } cases[] = {
        {"x/same.txt|y/same.txt", {}, "\"x/same.txt\" and \"y/same.txt\""},
        {"same.txt|other.txt|same.txt", {}, "\"same.txt\" and \"same.txt\""},
        // A Unicode Path field that renames an ASCII name: unzip takes it, python3's zipfile does not.
        {"a.txt|b.txt>a.txt", {}, "\"b.txt\" has two names that other unpacking programs read apart"},
        {"docs\\same.txt|same.txt", {"docs\\same.txt=docs\\same.txt", "same.txt=same.txt"}, ""},
        {"one/same.txt|two\\same.txt", {"same.txt=one/same.txt", "two\\same.txt=two\\same.txt"}, ""},
        {"docs\\plan.txt|sub/inner\\x.txt|y.txt",
         {"docs\\plan.txt=docs\\plan.txt", "inner\\x.txt=sub/inner\\x.txt", "y.txt=y.txt"},
         ""},
        {"sub/..\\..\\x.txt", {"..\\..\\x.txt=sub/..\\..\\x.txt"}, ""},
        // Names of one file but for their case: one file in a folder that takes them for one name.
        {"x/Same.txt|y/same.txt", {}, "\"x/Same.txt\" and \"y/same.txt\" may be unpacked under one name"},
        // A name that ends with a backslash, without data: an empty file ('/' makes a folder).
        {"x/Other.txt|y/same.txt|dir\\|sub/", {"Other.txt=x/Other.txt", "dir\\=", "same.txt=y/same.txt"}, ""},
    };
    std::vector<Fixture> fixtures;
    for (const Case& c : cases)
        fixtures.push_back(Fixture{"several", dir.File("flat" + std::to_string(fixtures.size()) + ".zip"), c.entries});
    MakeFixtures(fixtures);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.entries);
        const std::string out = dir.File("out" + std::to_string(i));
        ASSERT_EQ(0, mkdir(out.c_str(), 0700));
        bool ok = false;
        QString error;
        const QStringList files = Unzip(fixtures[i].out, out, &ok, &error);
        EXPECT_EQ(c.named.empty(), ok) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromStdString(c.named))) << error.toStdString();
        std::vector<std::string> written;
        for (const std::string& file : Tree(out)) written.push_back(file + "=" + ReadText(out + "/" + file));
        EXPECT_EQ(c.files, written);
        EXPECT_EQ(static_cast<int>(c.files.size()), files.size());
    }
    // One entry unpacked flat by itself: the name after its last '/', backslashes and all.
    CUnzipper unzipper(fixtures[5].out.c_str());
    ASSERT_TRUE(unzipper.ExtractEntry(1, dir.File("one").c_str(), true)) << unzipper.ErrorText().toStdString();
    EXPECT_EQ((std::vector<std::string>{"inner\\x.txt"}), Tree(dir.File("one")));
}

// Honest archives unpack whatever their ratio, highly compressible data of a few hundred MiB
// too (ours of a sparse file and those of python3's zipfile), within the sizes they declare.
TEST(ZipReader, HonestArchivesUnpackWhateverTheirRatio) {
    TempDir dir;
    const ULONGLONG size = 300ull << 20;
    const std::string sparse = dir.File("sparse.img"), ours = dir.File("sparse.zip");
    ASSERT_EQ(0, truncate((WriteText(sparse, ""), sparse).c_str(), static_cast<off_t>(size)));
    {
        CZipper zipper(ours.c_str(), nullptr, false);
        ASSERT_TRUE(zipper.AddFile(sparse.c_str(), true)) << zipper.ErrorText().toStdString();
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    }
    ASSERT_LT(ReadText(ours).size() * 900, size);  // far beyond the ratio it was once refused for
    MakeFixtures({Fixture{"zeros", dir.File("zeros.zip"), ""}, Fixture{"member", dir.File("member.zip"), ""}});
    const struct {
        std::string archive, file;
        ULONGLONG size;
    } cases[] = {
        {ours, "sparse.img", size},
        {dir.File("zeros.zip"), "zeros.bin", 80ull << 20},
        {dir.File("member.zip"), "zeros.bin", 70ull << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string out = dir.File("out");
        bool ok = false;
        QString error;
        const QStringList files = Unzip(c.archive, out, &ok, &error);
        ASSERT_TRUE(ok) << error.toStdString();
        ASSERT_TRUE(files.contains(QString::fromStdString(out + "/" + c.file)));
        const std::string unpacked = out + "/" + c.file;
        EXPECT_EQ(0, Shell("test \"$(stat -c %s " + Quote(unpacked) + ")\" = " + std::to_string(c.size) +
                           " && cmp -s -n " + std::to_string(c.size) + " " + Quote(unpacked) + " /dev/zero"));
        ASSERT_EQ(0, Shell("rm -rf " + Quote(out)));
    }
}

// An entry is a folder by its name alone, as unzip and python3's zipfile take it: one that carries
// the folder attribute (0x10) under a file's name is a file, unpacked and named like any other.
TEST(ZipReader, AnEntryWithTheFolderAttributeAndAFilesNameIsAFile) {
    TempDir dir;
    const std::string archive = dir.File("folderbit.zip");
    MakeFixture("folderbit", archive);
    std::string output;
    const std::string byUnzip = dir.File("unzip");
    ASSERT_EQ(0, mkdir(byUnzip.c_str(), 0700));
    ASSERT_EQ(0, Shell("cd " + Quote(byUnzip) + " && unzip -q " + Quote(archive), &output)) << output;
    EXPECT_EQ((std::vector<std::string>{"docs", "other.txt", "report.txt"}), Tree(byUnzip));
    EXPECT_EQ(3u, PeerList(archive).size());

    // Flat, as the tasks unpack: both files.
    const std::string flat = dir.File("flat");
    bool ok = false;
    QString error;
    const QStringList files = Unzip(archive, flat, &ok, &error);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ((QStringList{QString::fromStdString(flat + "/report.txt"), QString::fromStdString(flat + "/other.txt")}),
              files);
    EXPECT_EQ((std::vector<std::string>{"other.txt", "report.txt"}), Tree(flat));
    EXPECT_EQ("report data", ReadText(flat + "/report.txt"));
    EXPECT_EQ("other data", ReadText(flat + "/other.txt"));

    // Entry by entry with their folders: what unzip makes.
    CUnzipper unzipper(archive.c_str());
    ZipEntryInfo info;
    ASSERT_TRUE(unzipper.GetEntryInfo(0, info));
    EXPECT_EQ(0x10u, info.externalAttributes);
    EXPECT_FALSE(info.isFolder);
    ASSERT_TRUE(unzipper.GetEntryInfo(1, info));
    EXPECT_TRUE(info.isFolder);
    const std::string tree = dir.File("tree");
    for (int i = 0; i < unzipper.GetEntryCount(); ++i)
        EXPECT_TRUE(unzipper.ExtractEntry(i, tree.c_str(), false)) << unzipper.ErrorText().toStdString();
    EXPECT_EQ(Tree(byUnzip), Tree(tree));
    EXPECT_EQ("report data", ReadText(tree + "/report.txt"));
}

// Archives of the peers in every layout unpack as the peers read them: Info-ZIP's forced ZIP64
// (the central record's ZIP64 field holds the one size its record escapes; the end record escapes
// the directory's offset), python3's zipfile writing a ZIP64 field into a local header, sizes and
// checksum in data descriptors after the data (written to a stream that cannot seek), and an
// archive after other bytes whose offsets do not count them (a self-extractor's).
TEST(ZipReader, ArchivesOfThePeersInEveryLayoutUnpack) {
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(0, mkdir(src.c_str(), 0700));
    WriteText(src + "/doc.txt", "PAY 10 TO BOB\n");
    WriteText(src + "/doc.txt.sig", std::string(3000, 's'));
    const std::string forcedByZip = dir.File("fz.zip"), forcedByPython = dir.File("python.zip");
    std::string output;
    ASSERT_EQ(0, Shell("cd " + Quote(src) + " && zip -q -fz " + Quote(forcedByZip) + " doc.txt doc.txt.sig", &output))
        << output;
    const std::string descriptors = dir.File("descriptors.zip"), prefixed = dir.File("prefixed.zip");
    MakeFixtures({Fixture{"forcedzip64", forcedByPython, ""}, Fixture{"descriptor", descriptors, ""},
                  Fixture{"prefixed", prefixed, ""}});
    for (const std::string& archive : {forcedByZip, forcedByPython, descriptors, prefixed}) {
        SCOPED_TRACE(archive);
        const std::string out = dir.File("out");
        bool ok = false;
        QString error;
        const QStringList files = Unzip(archive, out, &ok, &error);
        ASSERT_TRUE(ok) << error.toStdString();
        // The peer's files (not its folders), flat.
        std::vector<PeerEntry> peer;
        for (PeerEntry& entry : PeerList(archive)) {
            if (entry.name.back() == '/') continue;
            entry.name = entry.name.substr(entry.name.rfind('/') + 1);
            peer.push_back(entry);
        }
        ASSERT_EQ(static_cast<size_t>(files.size()), peer.size());
        for (size_t i = 0; i < peer.size(); ++i) {
            EXPECT_EQ(QString::fromStdString(out + "/" + peer[i].name), files[static_cast<int>(i)]);
            EXPECT_EQ(peer[i].sha256, Trim(Sha256(out + "/" + peer[i].name)));
        }
        ASSERT_EQ(0, Shell("rm -rf " + Quote(out)));
    }
}

// Empty entries unpack to empty files: a deflated one whose data are the empty deflate stream
// (python3's zipfile, zlib), and one with no deflate data at all.
TEST(ZipReader, EmptyDeflatedEntriesUnpackToEmptyFiles) {
    TempDir dir;
    const std::string archive = dir.File("empty.zip"), out = dir.File("out");
    MakeFixture("emptydeflated", archive);
    bool ok = false;
    QString error;
    const QStringList files = Unzip(archive, out, &ok, &error);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ((QStringList{QString::fromStdString(out + "/none.txt"), QString::fromStdString(out + "/two.txt")}),
              files);
    EXPECT_EQ((std::vector<std::string>{"none.txt", "two.txt"}), Tree(out));
    EXPECT_EQ("", ReadText(out + "/none.txt"));
    EXPECT_EQ("", ReadText(out + "/two.txt"));
}

// Runs `work` in a child process, so that the limits and mounts it sets stay there; what it
// returned, or how the child ended.
std::string InChild(const std::function<std::string()>& work) {
    int result[2];
    if (::pipe(result) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(result[0]);
        const std::string text = work();
        const bool written = ::write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(result[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(result[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status) + ": " + text;
    return text;
}

// Exactly 65,535 entries (the end record's count, which no ZIP64 record replaces) open; one more,
// as our writer writes them (with a ZIP64 end record), come back from unzip, python3's zipfile and
// ours, the last one too.
TEST(ZipReader, ArchivesOfMoreThan65535EntriesOpen) {
    TempDir dir;
    const std::string exact = dir.File("exact.zip");
    MakeFixtures({Fixture{"many", exact, "65535"}});
    {
        CUnzipper unzipper(exact.c_str());
        EXPECT_EQ(65535, unzipper.GetEntryCount()) << unzipper.ErrorText().toStdString();
    }
    // One file, added again and again: entries of one name, whose count is what counts.
    const int count = 65536;
    const std::string source = dir.File("entry.txt"), archive = dir.File("many.zip");
    WriteText(source, "one of many");
    {
        CZipper zipper(archive.c_str(), nullptr, false);
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(zipper.AddFile(source.c_str(), true)) << i << ": " << zipper.ErrorText().toStdString();
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    }
    std::string output;
    EXPECT_EQ(0, Shell("unzip -tq " + Quote(archive), &output)) << output;
    EXPECT_EQ(0, Shell("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                       "assert len(z.infolist()) == 65536 and z.testzip() is None' " +
                           Quote(archive),
                       &output))
        << output;
    CUnzipper unzipper(archive.c_str());
    ASSERT_EQ(count, unzipper.GetEntryCount()) << unzipper.ErrorText().toStdString();
    ASSERT_TRUE(unzipper.ExtractEntry(count - 1, dir.File("last").c_str(), true)) << unzipper.ErrorText().toStdString();
    EXPECT_EQ("one of many", ReadText(dir.File("last/entry.txt")));
}

// The most entries an archive holds, ostrel::zip::kMaxEntries, open; one more is refused, whether
// a ZIP64 end record declares them or the records are counted within the central directory.
TEST(ZipLimits, AMillionEntriesOpenAndOneMoreIsRefused) {
    ASSERT_EQ(1000000ul, ostrel::zip::kMaxEntries);
    TempDir dir;
    const std::string million = dir.File("million.zip"), more = dir.File("more.zip");
    MakeFixtures({Fixture{"entries", million, "1000000"}, Fixture{"entries", more, "1000001/16"}});
    {
        CUnzipper unzipper(million.c_str());
        EXPECT_EQ(1000000, unzipper.GetEntryCount()) << unzipper.ErrorText().toStdString();
    }
    CUnzipper unzipper(more.c_str());
    EXPECT_EQ(0, unzipper.GetEntryCount());
    EXPECT_EQ("The archive \"" + more + "\" holds more than 1000000 entries", unzipper.ErrorText().toStdString());
}

// Unpacking holds one file open at a time whatever the number of entries: under a limit of 64
// open files, an archive of 3,000 entries unpacks whole.
TEST(ZipReader, ManyEntriesUnpackWithFewOpenFiles) {
    TempDir dir;
    const int count = 3000;
    const std::string archive = dir.File("many.zip"), out = dir.File("out");
    MakeFixtures({Fixture{"many", archive, std::to_string(count)}});
    const std::string unpacked = InChild([&] {
        const struct rlimit limit = {64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
        bool ok = false;
        QString error;
        const QStringList files = Unzip(archive, out, &ok, &error);
        if (!ok) return error.toStdString();
        return std::to_string(files.size()) + " files";
    });
    EXPECT_EQ(std::to_string(count) + " files", unpacked);
    EXPECT_EQ(static_cast<size_t>(count), Tree(out).size());
}

// Unpacking onto a file system with too little room says that the space is lacking, and leaves
// nothing: 80 MiB of declared data onto 2 MiB, and small entries onto a file system without room
// for more files. The tmpfs is mounted in a mount namespace of a child process; where that is
// refused (no right to mount), the test is skipped.
TEST(ZipReader, TooLittleRoomIsToldAsSuch) {
    TempDir dir;
    const std::string zeros = dir.File("zeros.zip"), several = dir.File("several.zip"), small = dir.File("small");
    MakeFixtures({Fixture{"zeros", zeros, ""}, Fixture{"several", several, "a.txt|b.txt|c.txt|d.txt"}});
    ASSERT_EQ(0, mkdir(small.c_str(), 0700));
    const std::string result = InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("skip");
        std::string said;
        for (const auto& c : {std::make_pair(zeros, "size=2m"), std::make_pair(several, "size=2m,nr_inodes=5")}) {
            if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, c.second) != 0)
                return std::string("skip");
            bool ok = true;
            QString error;
            UnzipFailure failure;
            const QStringList files = Unzip(c.first, small + "/out", &ok, &error, &failure);
            said += (ok ? "unpacked" : error.toStdString()) +
                    (failure.fault == ostrel::zip::ZipFault::NoSpace ? "" : " (no NoSpace)");
            std::vector<std::string> left = Tree(small);
            said += left == std::vector<std::string>{"out"} ? "\n" : " (left " + std::to_string(left.size()) + ")\n";
            ::umount2(small.c_str(), MNT_DETACH);
        }
        return said;
    });
    if (result == "skip") GTEST_SKIP() << "no file system could be mounted here";
    EXPECT_EQ("Not enough free disk space to unpack the archive \"" + zeros + "\"\n" +
                  "Not enough free disk space to unpack the archive \"" + several + "\"\n",
              result);
}

TEST(ZipReader, DamagedEntryFailsAndIsRemoved) {
    TempDir dir;
    for (const char* kind : {"crc", "inflate"}) {
        SCOPED_TRACE(kind);
        const std::string archive = dir.File(std::string(kind) + ".zip"), out = dir.File(std::string(kind));
        MakeFixture(kind, archive);
        CUnzipper unzipper(archive.c_str());
        ASSERT_EQ(2, unzipper.GetEntryCount());
        EXPECT_TRUE(unzipper.ExtractEntry(0, out.c_str(), true));
        EXPECT_FALSE(unzipper.ExtractEntry(1, out.c_str(), true));
        EXPECT_FALSE(unzipper.ErrorText().isEmpty());
        EXPECT_EQ((std::vector<std::string>{"first.txt"}), Tree(out));
    }
}

TEST(ZipReader, NonArchivesFailAndAnEmptyArchiveIsEmpty) {
    TempDir dir;
    WriteText(dir.File("text.zip"), "this is no archive at all, only text");
    WriteText(dir.File("half.zip"), ReadText(dir.File("text.zip")) + "PK\x05\x06");
    bool ok = true;
    QString error;
    for (const std::string name : {"text.zip", "half.zip", "missing.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Unzip(dir.File(name), dir.File("out"), &ok, &error).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.contains(QLatin1String("is not a ZIP archive"))) << error.toStdString();
        CUnzipper unzipper(dir.File(name).c_str());
        EXPECT_EQ(0, unzipper.GetEntryCount());
        ZipEntryInfo info;
        EXPECT_FALSE(unzipper.GetEntryInfo(0, info));
    }
    EXPECT_FALSE(Exists(dir.File("out")));

    MakeFixture("empty", dir.File("empty.zip"));
    EXPECT_TRUE(Unzip(dir.File("empty.zip"), dir.File("out"), &ok, &error).isEmpty());
    EXPECT_TRUE(ok) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
}

TEST(ZipFolders, FolderChainsAreCreatedAndNothingElseIsTakenForAFolder) {
    TempDir dir;
    WriteText(dir.File("file"), "x");
    ASSERT_EQ(0, mkdir(dir.File("real").c_str(), 0700));
    ASSERT_EQ(0, symlink(dir.File("real").c_str(), dir.File("link").c_str()));
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {dir.File("a/b/c/"), true},     // new, with a trailing separator
        {dir.File("a\\b\\d"), true},    // a backslash is a character of the name
        {dir.File("a/b/c"), true},      // exists
        {dir.File("file"), false},      // a file
        {dir.File("file/sub"), false},  // below a file
        {dir.File("link"), false},      // a link is no folder
        {dir.File("link/sub"), false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, CreateFolderChain(c.path.c_str())) << c.path;
    EXPECT_FALSE(Exists(dir.File("real/sub")));
    EXPECT_TRUE(CreateParentFolders(dir.File("p/q/file.txt").c_str()));
    EXPECT_TRUE(Exists(dir.File("p/q")));
    EXPECT_FALSE(Exists(dir.File("p/q/file.txt")));
    EXPECT_FALSE(CreateParentFolders("file.txt"));

    SYSTEMTIME t{};
    SetMtime(dir.File("file"), LocalTime(2018, 5, 6, 7, 8, 9));
    WriteText(dir.File("fil?"), "wildcard in the name");
    SetMtime(dir.File("fil?"), LocalTime(2017, 1, 1, 0, 0, 0));
    ASSERT_TRUE(GetFileLastWriteTime(dir.File("file").c_str(), t));
    EXPECT_EQ(2018, t.wYear);
    EXPECT_EQ(9, t.wSecond);
    ASSERT_TRUE(GetFileLastWriteTime(dir.File("fil?").c_str(), t));  // that file, not "file"
    EXPECT_EQ(2017, t.wYear);
    EXPECT_FALSE(GetFileLastWriteTime(dir.File("none").c_str(), t));
    EXPECT_EQ(0, t.wYear);
}

// ---- entry names --------------------------------------------------------------------------------

struct NameRow {
    std::string name;  // the file's name (UTF-8, the local code page)
    bool utf8;         // stored in UTF-8 under bit 11, rather than in code page 866
    bool unicodePath;  // with the Unicode Path field beside it (every non-ASCII name)
};

const NameRow kNameRows[] = {
    {"plain.txt", false, false},
    {kCyrillic, false, true},                                              // "Отчёт.doc": code page 866 holds it
    {"\xE2\x84\x96 5 \xD1\x81\xD1\x87\xD1\x91\xD1\x82.txt", false, true},  // "№ 5 счёт.txt"
    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", true, true},                          // "日本.txt"
    {"\xE4\xB8\xAD\xE5\x9B\xBD.txt", true, true},                          // "中国.txt": once both "??.txt"
    {"caf\xC3\xA9 na\xC3\xAFve.txt", true, true},                          // "café naïve.txt"
    {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC.txt", true, true},  // mixed
};

TEST(ZipNames, EveryNameComesBackWholeFromOursUnzipAndPython) {
    TempDir dir;
    const std::string src = dir.File("src");
    ASSERT_EQ(0, mkdir(src.c_str(), 0700));
    const std::string archive = dir.File("names.zip");
    {
        CZipper zipper(archive.c_str(), nullptr, false);
        for (const NameRow& row : kNameRows) {
            WriteText(src + "/" + row.name, "content of " + row.name);
            ASSERT_TRUE(zipper.AddFile((src + "/" + row.name).c_str(), true)) << zipper.ErrorText().toStdString();
        }
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    }
    std::vector<std::string> expected;
    for (const NameRow& row : kNameRows) expected.push_back(row.name);
    std::sort(expected.begin(), expected.end());

    // python3's zipfile: UTF-8 names exact; others it takes for code page 437, and their bytes are
    // the name in code page 866. The Unicode Path field stands in both headers, fitting the name.
    std::string output;
    ASSERT_EQ(0, Shell(Python() + " names " + Quote(archive), &output)) << output;
    size_t at = 0;
    for (const NameRow& row : kNameRows) {
        SCOPED_TRACE(row.name);
        const size_t end = output.find('\n', at);
        ASSERT_NE(std::string::npos, end);
        std::string line = output.substr(at, end - at);
        at = end + 1;
        const std::string pythonName = line.substr(0, line.find('|'));
        line = line.substr(pythonName.size() + 1);
        const std::string field = row.unicodePath ? row.name : "-";
        EXPECT_EQ(row.name + "|" + (row.utf8 ? "1" : "0") + "|" + field + "|" + field, line);
        if (row.utf8) {
            EXPECT_EQ(row.name, pythonName);
        }
    }

    // unzip, in a UTF-8 locale: every file under its own name.
    const std::string byUnzip = dir.File("unzip");
    ASSERT_EQ(0, mkdir(byUnzip.c_str(), 0700));
    ASSERT_EQ(0, Shell("cd " + Quote(byUnzip) + " && LC_ALL=C.UTF-8 unzip -q " + Quote(archive), &output)) << output;
    EXPECT_EQ(expected, Tree(byUnzip));

    // Ours: every file, none lost to another of the same stored name.
    bool ok = false;
    QString error;
    const QStringList files = Unzip(archive, dir.File("ours"), &ok, &error);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(static_cast<int>(expected.size()), files.size());
    EXPECT_EQ(expected, Tree(dir.File("ours")));
    for (const NameRow& row : kNameRows) EXPECT_EQ("content of " + row.name, ReadText(dir.File("ours/" + row.name)));

    // The names as the archiving task compares them: as they are read back.
    for (const NameRow& row : kNameRows) {
        std::string readBack;
        EXPECT_TRUE(CZipper::EntryNameOf((src + "/" + row.name).c_str(), readBack));
        EXPECT_EQ(row.name, readBack);
    }
}

// Replaces every `from` in a file by `to` (of the same length).
void Patch(const std::string& path, const std::string& from, const std::string& to) {
    std::string data = ReadText(path);
    for (size_t at = data.find(from); at != std::string::npos; at = data.find(from, at + to.size()))
        data.replace(at, from.size(), to);
    WriteText(path, data);
}

// A Unicode Path field that fits the header's name (its checksum) must name the entry as the header
// does: unzip takes the field, python3's zipfile the header. One left stale by a tool that renamed
// the entry without knowing the field is passed by, by unzip too.
TEST(ZipNames, AFieldThatRenamesTheEntryIsRefusedAndAStaleOneIsPassedBy) {
    TempDir dir;
    const std::string source = dir.File(kCyrillic), archive = dir.File("field.zip");
    WriteText(source, "content");
    {
        CZipper zipper(archive.c_str(), nullptr, false);
        ASSERT_TRUE(zipper.AddFile(source.c_str(), true));
        ASSERT_TRUE(zipper.Close());
    }
    const std::string fitting = dir.File("fitting.zip");
    ASSERT_EQ(0, Shell("cp " + Quote(archive) + " " + Quote(fitting)));
    // The field's name changed (its checksum still fits the header's name): two names.
    // "т.doc" in UTF-8 stands only in the field; the header holds the name in code page 866.
    Patch(archive, "\xD1\x82.doc", "\xD1\x82.xoc");
    ZipEntryInfo info;
    {
        CUnzipper unzipper(archive.c_str());
        EXPECT_EQ("The archive entry \"" + kCyrillic +
                      "\" has two names that other unpacking programs read apart (in its headers or a Unicode "
                      "Path field): ask for the archive to be made again",
                  unzipper.ErrorText().toStdString());
        EXPECT_EQ(0, unzipper.GetEntryCount());
        CUnzipper unchanged(fitting.c_str());
        ASSERT_TRUE(unchanged.GetEntryInfo(0, info)) << unchanged.ErrorText().toStdString();
        EXPECT_EQ(kCyrillic, std::string(info.name));
    }
    // The header's name changed by a tool that did not know the field ("Отчёт." to "Отчёу." in
    // code page 866): the field's checksum no longer fits, and the header's name counts.
    Patch(archive, "\x8E\xE2\xE7\xF1\xE2.", "\x8E\xE2\xE7\xF1\xE3.");
    {
        CUnzipper unzipper(archive.c_str());
        ASSERT_TRUE(unzipper.GetEntryInfo(0, info));
        EXPECT_EQ("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x83.doc", std::string(info.name));
    }
}

// A name without the UTF-8 flag or a Unicode Path field is in the code page of the host that made
// it: code page 866 for MS-DOS, OS/2 and NTFS of version 5.0, as unzip takes them; for NTFS of
// other versions (whose writers store the system's code page or UTF-8) UTF-8 where the bytes are
// UTF-8 and code page 866 where they are not; the bytes as they are (UTF-8 here) for Unix. python3's
// zipfile gives the same bytes (in code page 437, which is why its text differs); unzip gives the
// same text, or for an OEM host the same bytes through its OEM table, or for another version of
// NTFS the bytes themselves.
TEST(ZipNames, NamesFollowTheHostThatMadeThem) {
    TempDir dir;
    const std::string archive = dir.File("hosts.zip");
    MakeFixture("hostnames", archive);
    enum class UnzipGives { OurText, OemTable, Bytes };
    const struct Row {
        const char* how;
        std::string ours;    // our name (UTF-8)
        std::string stored;  // the header's bytes, as python3's zipfile gives them
        UnzipGives unzip;    // what unzip gives
    } rows[] = {
        {"raw UTF-8 made on Unix", "Отчёт №1.txt", "Отчёт №1.txt", UnzipGives::OurText},
        {"UTF-8 under bit 11", "Отчёт №2.txt", "Отчёт №2.txt", UnzipGives::OurText},
        {"code page 866 with the Unicode Path field", "Отчёт 3.txt", "\x8E\xE2\xE7\xF1\xE2 3.txt", UnzipGives::OurText},
        {"code page 866 made on MS-DOS", "Отчёт 4.txt", "\x8E\xE2\xE7\xF1\xE2 4.txt", UnzipGives::OemTable},
        {"code page 866 made on NTFS 5.0", "Отчёт 5.txt", "\x8E\xE2\xE7\xF1\xE2 5.txt", UnzipGives::OemTable},
        {"ASCII made on NTFS 2.0", "plain.txt", "plain.txt", UnzipGives::OurText},
        {"code page 866 made on OS/2", "Отчёт 6.txt", "\x8E\xE2\xE7\xF1\xE2 6.txt", UnzipGives::OemTable},
        {"code page 866 made on NTFS 6.3 with the Unicode Path field", "Отчёт 7.txt", "\x8E\xE2\xE7\xF1\xE2 7.txt",
         UnzipGives::OurText},
        {"code page 866 made on NTFS 2.0", "Отчёт 8.txt", "\x8E\xE2\xE7\xF1\xE2 8.txt", UnzipGives::Bytes},
        {"UTF-8 made on NTFS 6.3", "Отчёт №9.txt", "Отчёт №9.txt", UnzipGives::OurText},
    };
    const int count = static_cast<int>(sizeof rows / sizeof rows[0]);
    std::string python, unzip;
    ASSERT_EQ(0, Shell(Python() + " peer " + Quote(archive) + " | tail -n +2 | cut -d'|' -f1", &python)) << python;
    ASSERT_EQ(0, Shell("LC_ALL=C.UTF-8 unzip -Z1 " + Quote(archive), &unzip)) << unzip;
    CUnzipper unzipper(archive.c_str());
    ASSERT_EQ(count, unzipper.GetEntryCount()) << unzipper.ErrorText().toStdString();
    std::istringstream pythonLines(python), unzipLines(unzip);
    for (int i = 0; i < count; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.how);
        ZipEntryInfo info;
        ASSERT_TRUE(unzipper.GetEntryInfo(i, info));
        EXPECT_EQ(row.ours, info.name);
        std::string pythonHex, unzipName;
        std::getline(pythonLines, pythonHex);
        std::getline(unzipLines, unzipName);
        EXPECT_EQ(QByteArray::fromStdString(row.stored).toHex().toStdString(), pythonHex);
        if (row.unzip == UnzipGives::OurText)
            EXPECT_EQ(row.ours, unzipName);
        else if (row.unzip == UnzipGives::Bytes)
            EXPECT_EQ(row.stored, unzipName);
        else  // "Отчёт" in code page 866 through unzip's table (into ISO 8859-1).
            EXPECT_EQ(std::string("\xC4\xD4\xFE\xB1\xD4") + row.ours.substr(row.ours.size() - 6), unzipName);
    }
    // Code page 866 made on Unix: no UTF-8, so no name that the user would be given.
    const std::string unix866 = dir.File("unix866.zip");
    MakeFixture("nametext", unix866);
    bool ok = true;
    QString error;
    EXPECT_TRUE(Unzip(unix866, dir.File("out"), &ok, &error).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(QLatin1String("is in no known character set: ask for the archive to be made with "
                                             "its names in UTF-8")))
        << error.toStdString();
}

TEST(ZipReader, EntryNamesKeepTheirSlashesAndABackslashIsACharacter) {
    TempDir dir;
    const std::string archive = dir.File("names.zip");
    MakeFixtures({Fixture{"name", archive, "docs\\plan.txt"}});
    CUnzipper unzipper(archive.c_str());
    ASSERT_EQ(2, unzipper.GetEntryCount());
    ZipEntryInfo info;
    ASSERT_TRUE(unzipper.GetEntryInfo(1, info));
    EXPECT_STREQ("docs\\plan.txt", info.name);
    const std::string peer = dir.File("peer.zip");
    MakeFixture("peer", peer);
    CUnzipper peerUnzipper(peer.c_str());
    ASSERT_TRUE(peerUnzipper.GetEntryInfo(1, info));
    EXPECT_STREQ("docs/a.txt", info.name);
}

TEST(ZipWriter, ANameWithABackslashIsRefusedAndNoOtherFileIsTaken) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.File("docs").c_str(), 0700));
    WriteText(dir.File("docs/plan.txt"), "the other file");
    WriteText(dir.File("docs\\plan.txt"), "the named file");
    WriteText(dir.File("..\\..\\x.txt"), "a downloaded file");
    const std::string archive = dir.File("out.zip");
    CZipper zipper(archive.c_str(), dir.Path().c_str(), false);
    for (const std::string& name : {std::string("docs\\plan.txt"), std::string("..\\..\\x.txt")}) {
        SCOPED_TRACE(name);
        for (const bool ignorePath : {true, false}) {
            EXPECT_FALSE(zipper.AddFile(dir.File(name).c_str(), ignorePath));
            EXPECT_EQ(QString::fromStdString("The name of the file \"" + dir.File(name) +
                                             "\" holds a backslash, which archive entry names cannot hold: "
                                             "rename the file"),
                      zipper.ErrorText());
        }
        std::string readBack;
        EXPECT_FALSE(CZipper::EntryNameOf(dir.File(name).c_str(), readBack));
    }
    ASSERT_TRUE(zipper.AddFile(dir.File("docs/plan.txt").c_str(), false));
    ASSERT_TRUE(zipper.Close());
    const std::vector<PeerEntry> entries = PeerList(archive);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("docs/plan.txt", entries[0].name);
    EXPECT_EQ(Trim(Sha256(dir.File("docs/plan.txt"))), entries[0].sha256);
    EXPECT_EQ("the other file", ReadText(dir.File("docs/plan.txt")));
    EXPECT_EQ("the named file", ReadText(dir.File("docs\\plan.txt")));
}

// A name with a control character (a tab, a line break) would come back otherwise: unzip leaves
// the character out, and our reader refuses such a name. The file is refused with the name, and
// the archive made of the others unpacks.
TEST(ZipWriter, ANameWithAControlCharacterIsRefused) {
    TempDir dir;
    const std::string tab = dir.File("a\tb.txt"), plain = dir.File("plain.txt"), archive = dir.File("out.zip");
    WriteText(tab, "tab");
    WriteText(plain, "plain");
    std::string readBack;
    EXPECT_FALSE(CZipper::EntryNameOf(tab.c_str(), readBack));
    CZipper zipper(archive.c_str(), nullptr, false);
    EXPECT_FALSE(zipper.AddFile(tab.c_str(), true));
    EXPECT_EQ(QString::fromStdString("The archive entry \"a\tb.txt\" has a name that cannot be used"),
              zipper.ErrorText());
    ASSERT_TRUE(zipper.AddFile(plain.c_str(), true)) << zipper.ErrorText().toStdString();
    ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    bool ok = false;
    QString error;
    EXPECT_EQ(1, Unzip(archive, dir.File("out"), &ok, &error).size());
    EXPECT_TRUE(ok) << error.toStdString();
}

// ---- what is archived ---------------------------------------------------------------------------

TEST(ZipWriter, OnlyRegularFilesAreArchivedAndNoOpenWaitsForAPipe) {
    TempDir dir;
    const std::string good = dir.File("good.txt"), pipe = dir.File("pipe"), link = dir.File("pipe-link"),
                      folder = dir.File("folder"), socketPath = dir.File("socket");
    WriteText(good, "good");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));  // nobody ever writes to it
    ASSERT_EQ(0, symlink(pipe.c_str(), link.c_str()));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const std::string refused[] = {pipe, link, folder, socketPath, "/dev/zero", "/dev/null", "/proc/self/status"};
    const std::string archive = dir.File("out.zip");
    RunWithin(60, [&] {
        CZipper zipper(archive.c_str(), nullptr, false);
        ASSERT_TRUE(zipper.AddFile(good.c_str(), true));
        for (const std::string& path : refused) {
            EXPECT_FALSE(zipper.AddFile(path.c_str(), true)) << path;
            EXPECT_EQ(QString::fromStdString("The file \"" + path +
                                             "\" is not a regular file: pipes, devices, folders and the files of "
                                             "/proc and /sys are not archived"),
                      zipper.ErrorText());
        }
        // Refused before anything of theirs was read: the archive goes on.
        EXPECT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    });
    ::close(listener);
    const std::vector<PeerEntry> entries = PeerList(archive);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("good.txt", entries[0].name);
}

// ---- the parallel deflater ----------------------------------------------------------------------

using ostrel::zip::DeflatedBlock;
using ostrel::zip::ParallelDeflater;

TEST(ZipDeflater, ReadingNeverRunsMoreThanThePoolAheadOfTheWriter) {
    const size_t block = ParallelDeflater::kMinBlockSize;
    const std::string data = Compressible(40 * block + 7);
    // The read-ahead it must keep: twice the workers, at least 3.
    const struct {
        unsigned workers;
        size_t ahead;
    } cases[] = {{1, 3}, {2, 4}, {4, 8}};
    for (const auto& c : cases) {
        const unsigned workers = c.workers;
        SCOPED_TRACE(workers);
        EXPECT_EQ(c.ahead, ParallelDeflater::PoolSize(workers));
        size_t read = 0, written = 0, most = 0;
        std::string deflated;
        // A slow writer: the workers are done long before it takes their blocks.
        ParallelDeflater deflater(
            [&](const DeflatedBlock& b) {
                if (b.uncompressed > 0) ++written;
                deflated.append(reinterpret_cast<const char*>(b.data), b.size);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            },
            block, workers);
        size_t offset = 0;
        const auto reader = [&](unsigned char* buffer, size_t size, size_t& got) {
            got = std::min(size, data.size() - offset);
            std::memcpy(buffer, data.data() + offset, got);
            offset += got;
            if (got > 0) most = std::max(most, ++read - written);
            return true;
        };
        ASSERT_EQ(ParallelDeflater::Status::Ok, deflater.AddEntry(0, reader));
        ASSERT_EQ(ParallelDeflater::Status::Ok, deflater.Finish());
        EXPECT_EQ(read, written);
        EXPECT_LE(most, c.ahead);  // memory stays bounded
        EXPECT_GE(most, 2u);                                   // and the workers are kept busy
        std::string plain;
        EXPECT_TRUE(InflateRaw(deflated, plain));
        EXPECT_TRUE(plain == data);
    }
}

// A deflater that can start only so many worker threads.
class ThreadStarvedDeflater : public ParallelDeflater {
public:
    ThreadStarvedDeflater(Sink sink, unsigned startable)
        : ParallelDeflater(std::move(sink), kMinBlockSize, 4), m_startable(startable) {}

protected:
    std::thread StartWorker(std::function<void()> work) override {
        if (m_started == m_startable)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++m_started;
        return ParallelDeflater::StartWorker(std::move(work));
    }

private:
    const unsigned m_startable;
    unsigned m_started = 0;
};

TEST(ZipDeflater, WithoutAWorkerThreadItFailsAndWithFewerItDoesTheWork) {
    const std::string data = Compressible(12 * ParallelDeflater::kMinBlockSize + 3);
    for (const unsigned startable : {0u, 1u}) {
        SCOPED_TRACE(startable);
        RunWithin(60, [&] {
            std::string deflated;
            ThreadStarvedDeflater deflater(
                [&](const DeflatedBlock& b) {
                    deflated.append(reinterpret_cast<const char*>(b.data), b.size);
                    return true;
                },
                startable);
            size_t offset = 0;
            const auto reader = [&](unsigned char* buffer, size_t size, size_t& got) {
                got = std::min(size, data.size() - offset);
                std::memcpy(buffer, data.data() + offset, got);
                offset += got;
                return true;
            };
            const ParallelDeflater::Status added = deflater.AddEntry(0, reader);
            const ParallelDeflater::Status finished = deflater.Finish();
            if (startable == 0) {
                EXPECT_EQ(ParallelDeflater::Status::DeflateFailed, added);
                EXPECT_EQ(ParallelDeflater::Status::DeflateFailed, finished);
                EXPECT_TRUE(deflated.empty());
            } else {
                EXPECT_EQ(ParallelDeflater::Status::Ok, added);
                EXPECT_EQ(ParallelDeflater::Status::Ok, finished);
                std::string plain;
                EXPECT_TRUE(InflateRaw(deflated, plain));
                EXPECT_TRUE(plain == data);
            }
        });
    }
}

TEST(ZipTexts, FailuresAreToldInRussian) {
    int argc = 1;
    char name[] = "zip_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/translations/ostrel_ru.qm")));
    app.installTranslator(&translator);
    TempDir dir;
    WriteText(dir.File("text.zip"), "no archive");
    CUnzipper unzipper(dir.File("text.zip").c_str());
    EXPECT_EQ(QString::fromUtf8("Файл \"%1\" не является ZIP-архивом или повреждён")
                  .arg(QString::fromStdString(dir.File("text.zip"))),
              unzipper.ErrorText());
    EXPECT_EQ(QString::fromUtf8("Элементы архива \"x/a.txt\" и \"y\\a.txt\" распаковались бы в один и тот же файл"),
              ostrel::zip::FaultText(ostrel::zip::ZipFault::SameName, QStringLiteral("x/a.txt"),
                                     QStringLiteral("y\\a.txt")));
    // An honest archive followed by other bytes than zeros says why it is refused.
    MakeFixture("trailing", dir.File("trailing.zip"));
    CUnzipper trailing(dir.File("trailing.zip").c_str());
    EXPECT_EQ(QString::fromUtf8("Архив \"%1\" повреждён: после его конца записаны лишние байты")
                  .arg(QString::fromStdString(dir.File("trailing.zip"))),
              trailing.ErrorText());
}

}  // namespace

namespace {

// ---- the unpacking's data and its failures -----------------------------------------------------

// Deflated entries whose output crosses the reader's 256 KiB write blocks unpack as unzip and
// python3's zipfile read them, whatever the deflater's strategy: zlib may still hold output (the
// rest of a match, the end of the stream) when a block fills with every stored byte taken. The
// sizes put the blocks' edges at and around the end of each text, inside the last matches of its
// closing run: fixed codes and Huffman-only hold output there at the sizes listed past the edges;
// the other strategies are read at the same edges.
TEST(ZipData, DeflatedEntriesAcrossTheOutputBlocksUnpackAsThePeersReadThem) {
    TempDir dir;
    const struct {
        const char* strategy;
        const char* sizes;
    } cases[] = {
        {"fixed", "262143 262144 262145 262150 262189 262194 262250 524288 524335 524397"},
        {"default", "262143 262144 262145 262150 524288"},
        {"huffman", "262144 262148 524288 524289 524292"},
        {"rle", "262143 262144 262145 262150 524288"},
        {"filtered", "262143 262144 262145 262150 524288"},
    };
    std::vector<Fixture> fixtures;
    for (const auto& c : cases) fixtures.push_back(Fixture{"edges", dir.File(std::string(c.strategy) + ".zip"),
                                                            std::string(c.strategy) + " " + c.sizes});
    MakeFixtures(fixtures);
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.arg);
        std::string output;
        ASSERT_EQ(0, Shell("unzip -tq " + Quote(fixture.out), &output)) << output;
        const std::vector<PeerEntry> peer = PeerList(fixture.out);
        const std::string out = dir.File("out");
        bool ok = false;
        QString error;
        const QStringList files = Unzip(fixture.out, out, &ok, &error);
        ASSERT_TRUE(ok) << error.toStdString();
        ASSERT_EQ(peer.size(), static_cast<size_t>(files.size()));
        for (size_t i = 0; i < peer.size(); ++i) {
            EXPECT_EQ(QString::fromStdString(out + "/" + peer[i].name), files[static_cast<int>(i)]);
            EXPECT_EQ(peer[i].sha256, Trim(Sha256(out + "/" + peer[i].name))) << peer[i].name;
        }
        ASSERT_EQ(0, Shell("rm -rf " + Quote(out)));
    }
}

// An entry is a folder by its name: one ending with '/'. Such a name on an entry that holds data
// (stored or deflated, or declared by either size) refuses the archive naming the entry, before
// anything is written. Folders as the tools write them (stored and empty, or the empty deflate
// stream) are skipped. A name that ends with a backslash is a file's, as unzip and python3's
// zipfile write it from an archive made on Unix.
TEST(ZipData, AFoldersNameOnAnEntryThatHoldsDataRefusesTheArchive) {
    TempDir dir;
    const QString holdsData = "The archive entry \"%1\" is named as a folder but holds data";
    const struct {
        const char* arg;
        const char* refused;  // the entry named, or nullptr when the archive unpacks
        QString text;         // the refusal, %1 for the entry
        std::vector<std::string> files;  // what an archive that unpacks writes
    } cases[] = {
        {"backslashdata", nullptr, "", {"doc.txt\\", "first.txt"}},
        {"slashdata", "doc.txt/", holdsData, {}},
        {"packedonly", "doc.txt/", holdsData, {}},
        // A stored entry that declares more than it stores: its name alone refuses it (its sizes
        // would too, see AStoredEntryThatDeclaresMoreThanItStoresIsRefusedByItsSizes).
        {"sizeonly", "doc.txt/", holdsData, {}},
        {"deflateddata", "doc.txt/", holdsData, {}},
        {"emptyfolders", nullptr, "", {"both\\", "first.txt", "old\\"}},
    };
    std::vector<Fixture> fixtures;
    for (const auto& c : cases) fixtures.push_back(Fixture{"foldername", dir.File(std::string(c.arg) + ".zip"), c.arg});
    MakeFixtures(fixtures);
    // The peers take the first of them for a file of 23 bytes.
    std::string output;
    ASSERT_EQ(0, Shell("unzip -tq " + Quote(fixtures[0].out), &output)) << output;
    const std::vector<PeerEntry> peer = PeerList(fixtures[0].out);
    ASSERT_EQ(2u, peer.size());
    EXPECT_EQ("doc.txt\\", peer[1].name);
    EXPECT_NE("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", peer[1].sha256);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(cases[i].arg);
        const std::string out = dir.File("out" + std::to_string(i));
        ASSERT_EQ(0, mkdir(out.c_str(), 0700));
        bool ok = false;
        QString error;
        UnzipFailure failure;
        const QStringList files = Unzip(fixtures[i].out, out, &ok, &error, &failure);
        if (cases[i].refused == nullptr) {
            ASSERT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(static_cast<int>(cases[i].files.size()), files.size());
            EXPECT_EQ(cases[i].files, Tree(out));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(cases[i].text.arg(QString::fromUtf8(cases[i].refused)), error);
        EXPECT_EQ(cases[i].refused, failure.entry);
        EXPECT_TRUE(files.isEmpty());
        EXPECT_EQ(std::vector<std::string>(), Tree(out));
        // Entry by entry, flat, the entry is refused the same way.
        CUnzipper unzipper;
        if (unzipper.Open(fixtures[i].out.c_str())) {
            EXPECT_FALSE(unzipper.ExtractEntry(1, out.c_str(), true));
        }
        EXPECT_EQ(failure.fault, unzipper.Failure().fault);
        EXPECT_EQ(std::vector<std::string>(), Tree(out));
    }
    CUnzipper unzipper(fixtures[1].out.c_str());
    EXPECT_FALSE(unzipper.ExtractEntry(1, dir.File("tree").c_str(), false));
    EXPECT_EQ(ostrel::zip::ZipFault::FolderWithData, unzipper.Failure().fault);
    EXPECT_FALSE(Exists(dir.File("tree/doc.txt")));
}

// A stored entry unpacks to its stored bytes: one whose uncompressed size declares more than it
// stores, its compressed size telling the truth, is refused by its sizes alone, as a ZIP bomb,
// before anything is written (not as damaged once written, nor for want of room).
TEST(ZipData, AStoredEntryThatDeclaresMoreThanItStoresIsRefusedByItsSizes) {
    TempDir dir;
    const std::string more = dir.File("ten.zip"), huge = dir.File("huge.zip");
    MakeFixtures({Fixture{"storeddeclares", more, "10"}, Fixture{"storeddeclares", huge, "4294960000"}});
    for (const std::string& archive : {more, huge}) {
        SCOPED_TRACE(archive);
        const std::string out = dir.File("out");
        bool ok = true;
        QString error;
        UnzipFailure failure;
        Unzip(archive, out, &ok, &error, &failure);
        EXPECT_FALSE(ok);
        EXPECT_EQ(ostrel::zip::ZipFault::EntryBomb, failure.fault) << error.toStdString();
        EXPECT_EQ("more.bin", failure.entry);
        EXPECT_EQ(std::vector<std::string>(), Tree(out));
    }
}

// The names made in a folder while `work` runs, as inotify sees them.
std::vector<std::string> NamesMadeIn(const std::string& folder, const std::function<void()>& work) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ADD_FAILURE() << "no watch on " << folder;
        return {};
    }
    work();
    std::vector<std::string> made;
    alignas(struct inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            made.push_back(event->len > 0 ? event->name : "?");
            at += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(watch);
    return made;
}

// Room and the way to the archive, as unpacking meets them: an archive that declares more than the
// room left is refused before anything is made in the target folder (watched while it runs, not
// only looked at afterwards); a disk that fills while honest entries are written (small files
// taking whole pages of a small tmpfs) is told as too little room and leaves nothing; a pipe in
// the archive's place is no archive, and nothing waits for its writer.
TEST(ZipData, RoomAndPipesAreToldBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string zeros = dir.File("zeros.zip"), small = dir.File("small.zip"), mount = dir.File("mount");
    MakeFixtures({Fixture{"zeros", zeros, ""}, Fixture{"smallfiles", small, "400 4100"}});
    ASSERT_EQ(0, mkdir(mount.c_str(), 0700));
    const std::string result = InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0)
            return std::string("skip");
        const std::string out = mount + "/out";
        if (::mkdir(out.c_str(), 0700) != 0) return std::string("no folder");
        std::string said;
        for (const std::string& archive : {zeros, small}) {
            bool ok = true;
            QString error;
            UnzipFailure failure;
            const std::vector<std::string> made =
                NamesMadeIn(out, [&] { Unzip(archive, out, &ok, &error, &failure); });
            said += (ok ? std::string("unpacked") : error.toStdString()) +
                    (failure.fault == ostrel::zip::ZipFault::NoSpace ? "" : " (no NoSpace)") +
                    (Tree(mount) == std::vector<std::string>{"out"} ? "" : " (left files)") + "; made " +
                    std::to_string(made.size()) + "\n";
        }
        return said;
    });
    if (result == "skip") GTEST_SKIP() << "no file system could be mounted here";
    // The first is refused before its staging folder is made; the second gets that far.
    EXPECT_EQ("Not enough free disk space to unpack the archive \"" + zeros + "\"; made 0\n" +
                  "Not enough free disk space to unpack the archive \"" + small + "\"; made 1\n",
              result);

    const std::string pipe = dir.File("pipe.zip");
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    bool ok = true;
    QString error;
    UnzipFailure failure;
    EXPECT_TRUE(EndsInTime([&] { Unzip(pipe, dir.File("from-pipe"), &ok, &error, &failure); },
                           [&] { ReleasePipeReader(pipe); }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(ostrel::zip::ZipFault::NotZip, failure.fault);
    EXPECT_FALSE(Exists(dir.File("from-pipe")));
}

// The files take their names at the end, all or none: a name that cannot be taken (a folder in
// the way of the third entry) leaves no file of the archive, neither the new one of the second
// entry nor the first, whose older file it had replaced already and is given back.
TEST(ZipData, ANameThatCannotBeTakenLeavesNoFileOfTheArchive) {
    TempDir dir;
    const std::string archive = dir.File("four.zip"), out = dir.File("out");
    MakeFixtures({Fixture{"several", archive, "a.txt|new.txt|b.txt|c.txt"}});
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    WriteText(out + "/a.txt", "the older a.txt");
    ASSERT_EQ(0, mkdir((out + "/b.txt").c_str(), 0700));
    WriteText(out + "/b.txt/inside", "kept");
    bool ok = true;
    QString error;
    UnzipFailure failure;
    const QStringList files = Unzip(archive, out, &ok, &error, &failure);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(files.isEmpty());
    EXPECT_EQ(ostrel::zip::ZipFault::UnpackEntry, failure.fault) << error.toStdString();
    EXPECT_EQ("b.txt", failure.file);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "b.txt/inside"}), Tree(out));
    EXPECT_EQ("the older a.txt", ReadText(out + "/a.txt"));
}

// Makes every exchange of two names (renameat2 with RENAME_EXCHANGE) fail with EINVAL in this
// process, as on a file system that cannot exchange; other renames go on. False where the
// system takes no such filter.
bool WithoutExchange() {
#if defined(__x86_64__)
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// Where the file system cannot exchange two names, a replaced file is kept as a second link until
// every name is taken: an unpacking that ends well leaves none of them, one that fails part-way
// gives each replaced file its name back.
TEST(ZipData, WithoutExchangeReplacedFilesAreKeptAsLinksAndGivenBack) {
    struct Case {
        const char* name;
        bool folderInTheWay;  // b.txt a folder: its name cannot be taken
        std::vector<std::string> tree;
        std::string a;  // what a.txt holds after
    };
    const Case cases[] = {
        {"every name taken", false, {"a.txt", "b.txt", "c.txt", "new.txt"}, "a.txt"},
        {"a name that cannot be taken", true, {"a.txt", "b.txt", "b.txt/inside"}, "the older a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string archive = dir.File("four.zip"), out = dir.File("out");
        MakeFixtures({Fixture{"several", archive, "a.txt|new.txt|b.txt|c.txt"}});
        ASSERT_EQ(0, mkdir(out.c_str(), 0700));
        WriteText(out + "/a.txt", "the older a.txt");
        if (c.folderInTheWay) {
            ASSERT_EQ(0, mkdir((out + "/b.txt").c_str(), 0700));
            WriteText(out + "/b.txt/inside", "kept");
        } else {
            WriteText(out + "/b.txt", "the older b.txt");
        }
        const std::string result = InChild([&] {
            if (!WithoutExchange()) return std::string("skip");
            const std::string probe = out + "/probe";
            WriteText(probe, "x");
            const bool exchanges =
                ::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, (out + "/a.txt").c_str(), RENAME_EXCHANGE) == 0;
            ::unlink(probe.c_str());
            if (exchanges) return std::string("the filter let an exchange through");
            bool ok = false;
            QString error;
            const QStringList files = Unzip(archive, out, &ok, &error);
            return std::string(ok ? "placed " : "refused ") + std::to_string(files.size());
        });
        if (result == "skip") GTEST_SKIP() << "no system call filter can be set here";
        EXPECT_EQ(c.folderInTheWay ? "refused 0" : "placed 4", result);
        EXPECT_EQ(c.tree, Tree(out)) << "a kept link or a staging folder left behind, or a file lost";
        EXPECT_EQ(c.a, ReadText(out + "/a.txt"));
    }
}

// Writing and unpacking in a folder held by its descriptor: the folder's path is given to another
// folder meanwhile (renamed, and a link to a folder elsewhere put in its place), and nothing goes
// there: the archive is written, and the entries unpacked, in the folder the descriptor holds.
TEST(ZipData, AFolderHeldByItsDescriptorIsWrittenWhateverIsDoneToItsPath) {
    TempDir dir;
    const std::string held = dir.File("held"), moved = dir.File("moved"), elsewhere = dir.File("elsewhere");
    ASSERT_EQ(0, mkdir(held.c_str(), 0700));
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    const std::string input = dir.File("doc.txt");
    WriteText(input, "PAY 10 TO BOB\n");
    const int fd = ::open(held.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::rename(held.c_str(), moved.c_str()));
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), held.c_str()));
    {
        CZipper zipper;
        ASSERT_TRUE(zipper.Open(fd, "out.zip", (held + "/out.zip").c_str())) << zipper.ErrorText().toStdString();
        ASSERT_TRUE(zipper.AddFile(input.c_str(), true)) << zipper.ErrorText().toStdString();
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    }
    EXPECT_EQ((std::vector<std::string>{"out.zip"}), Tree(moved));
    QStringList files;
    UnzipFailure failure;
    ASSERT_TRUE(ostrel::tasks::UnzipArchiveToFolder(QString::fromStdString(moved + "/out.zip"), fd,
                                                    QString::fromStdString(held), files, &failure))
        << failure.Text(QStringLiteral("out.zip")).toStdString();
    EXPECT_EQ(QStringList{QString::fromStdString(held + "/doc.txt")}, files);
    EXPECT_EQ((std::vector<std::string>{"doc.txt", "out.zip"}), Tree(moved));
    EXPECT_EQ("PAY 10 TO BOB\n", ReadText(moved + "/doc.txt"));
    EXPECT_TRUE(Tree(elsewhere).empty()) << "written through the link put in the folder's place";
    ::close(fd);
}

// Unpacking needs no /proc: in a mount namespace whose /proc is an empty tmpfs, an archive
// unpacks whole and leaves no staging folder.
TEST(ZipData, UnpackingNeedsNoProc) {
    TempDir dir;
    const std::string archive = dir.File("peer.zip"), out = dir.File("out");
    MakeFixture("peer", archive);
    const std::string result = InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            return std::string("skip");
        if (Exists("/proc/self/fd")) return std::string("/proc is still there");
        bool ok = false;
        QString error;
        const QStringList files = Unzip(archive, out, &ok, &error);
        return ok ? std::to_string(files.size()) + " files" : error.toStdString();
    });
    if (result == "skip") GTEST_SKIP() << "no mount namespace could be made here";
    EXPECT_EQ("3 files", result);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "stored.bin", "Привет.txt"}), Tree(out));
}

// ---- past 4 GiB ---------------------------------------------------------------------------------

// Writes `size` bytes into path: pseudo-random bytes (which deflate cannot shrink) for the first
// `random` of them, zeros after.
void WriteLargeFile(const std::string& path, ULONGLONG size, ULONGLONG random) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    std::mt19937_64 generator(4711);
    std::vector<std::uint64_t> block(1 << 17);
    for (ULONGLONG written = 0; written < random; written += block.size() * 8) {
        for (std::uint64_t& word : block) word = generator();
        const size_t part = static_cast<size_t>(std::min<ULONGLONG>(block.size() * 8, random - written));
        ASSERT_EQ(part, std::fwrite(block.data(), 1, part, file));
    }
    ASSERT_EQ(0, std::fclose(file));
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(size)));
}

}  // namespace

// The program's own archive of a file past 4 GiB whose deflated data pass 4 GiB too, followed by
// a small file whose entry starts past 4 GiB: every size and offset in ZIP64 records. unzip and
// python3's zipfile test it, and ours unpacks it whole. Some 14 GiB of disk and a few minutes: it
// runs only when OSTREL_LARGE_FILE_TESTS is set, as the crypto library's tests of files past
// 4 GiB run with KESTRUM_LARGE_FILE_TESTS.
TEST(ZipLarge, AnArchivePastFourGibibytesComesBack) {
    if (std::getenv("OSTREL_LARGE_FILE_TESTS") == nullptr) GTEST_SKIP() << "set OSTREL_LARGE_FILE_TESTS to run";
    TempDir dir;
    const ULONGLONG size = 9ull << 29;  // 4.5 GiB
    const std::string big = dir.File("big.bin"), small = dir.File("after.txt"), archive = dir.File("large.zip");
    WriteLargeFile(big, size, (17ull << 28) + 12345);  // 4.25 GiB of random bytes
    WriteText(small, "the entry after the large one");
    {
        CZipper zipper(archive.c_str(), nullptr, false);
        ASSERT_TRUE(zipper.AddFile(big.c_str(), true)) << zipper.ErrorText().toStdString();
        ASSERT_TRUE(zipper.AddFile(small.c_str(), true)) << zipper.ErrorText().toStdString();
        ASSERT_TRUE(zipper.Close()) << zipper.ErrorText().toStdString();
    }
    std::string output;
    EXPECT_EQ(0, Shell("unzip -t " + Quote(archive), &output)) << output;
    EXPECT_EQ(0, Shell("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                       "assert z.testzip() is None; print([(i.filename, i.file_size, i.compress_size, "
                       "i.header_offset) for i in z.infolist()])' " +
                           Quote(archive),
                       &output))
        << output;
    std::printf("%s", output.c_str());

    const std::string out = dir.File("out");
    bool ok = false;
    QString error;
    const QStringList files = Unzip(archive, out, &ok, &error);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ((QStringList{QString::fromStdString(out + "/big.bin"), QString::fromStdString(out + "/after.txt")}),
              files);
    EXPECT_EQ(0, Shell("cmp " + Quote(big) + " " + Quote(out + "/big.bin"), &output)) << output;
    EXPECT_EQ("the entry after the large one", ReadText(out + "/after.txt"));
}
