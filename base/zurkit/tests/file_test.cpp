// Tests of CZURFile and the free file functions.
#include <zurkit/file.h>

#include <win32/win32.h>

#include <gtest/gtest.h>
#include <ostrel/testkit.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Five GiB is 5 << 30 = 5368709120 bytes, more than a 32-bit offset can hold.
const uint64_t kFiveGiB = 5ULL << 30;

class FileTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder of its own under the system temp folder. mkdtemp replaces the
    // XXXXXX in place, so afterwards pattern holds the created path.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zurkit-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Removal uses an error_code, so a failed cleanup cannot throw out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

    // The ofstream is a temporary that is closed at the end of the statement, so the file is
    // complete by the time its path is returned.
    std::string Make(const std::string& name, const std::string& content) const {
        const std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A missing file gives an empty string.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Counts the entries of /proc/self/fd. Each call counts the same way, so the tests compare
    // only differences between calls.
    static size_t OpenDescriptors() {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++n;
        }
        return n;
    }

    static double SecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The test's own folder, made in SetUp and removed with everything in it in TearDown.
    std::string dir_;
};

// ---------------------------------------------------------------------------------------------
// Opening

// A backslash is a character of the name: docs\data.bin is a file of its own beside the folder
// docs, whose data.bin keeps its bytes.
TEST_F(FileTest, OpenTakesABackslashAsPartOfTheName) {
    ASSERT_EQ(mkdir(PathOf("docs").c_str(), 0700), 0);
    const std::string other = Make("docs/data.bin", "other");
    const std::string path = PathOf("docs\\data.bin");
    {
        // The path names a new file directly in the test folder, not one inside docs.
        CZURFile f(path.c_str(), "wb", false);
        ASSERT_TRUE(f.IsOpen()) << f.GetStatus();
        EXPECT_STREQ(f.GetFileName(), path.c_str());
        EXPECT_EQ(f.Write("0123456789", 10), 10u);
    }
    EXPECT_EQ(Slurp(path), "0123456789");
    EXPECT_EQ(Slurp(other), "other");

    CZURFile f(path.c_str(), "rb", false);
    char buf[16] = {0};
    // Counting from the end of the 10-byte file, -4 is offset 6, so a 10-byte read gets the last
    // four bytes.
    ASSERT_EQ(f.Seek(-4, SEEK_END), 0);
    EXPECT_EQ(f.Read(buf, 10), 4u);  // a short read at the end is no error
    EXPECT_STREQ(buf, "6789");
    EXPECT_FALSE(f.IsError());
    EXPECT_TRUE(f.IsEOF());
}

TEST_F(FileTest, MissingFileFailsAtOnceWithItsStatus) {
    const std::string path = PathOf("missing.bin");
    const auto start = std::chrono::steady_clock::now();
    CZURFile f(path.c_str(), "rb", false);
    // The call takes under a second, so the missing file is not retried with waits.
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetStatus(), 4);
    EXPECT_EQ(f.GetErrno(), ENOENT);
    EXPECT_STREQ(f.GetContextText(), path.c_str());
    // The platform's last-error value is set to match as well.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    try {
        // With the raise flag set, the failure raises from the constructor itself.
        CZURFile raising(path.c_str(), "rb", true);
        ADD_FAILURE() << "no exception";
    } catch (const XZURFile& e) {
        EXPECT_EQ(e.GetStatus(), 4);
        EXPECT_STREQ(e.GetContextText(), path.c_str());
    }
}

TEST_F(FileTest, UnreachablePathIsAFailureLikeAnyOther) {
    const char* unreachable = "Q:\\no\\such\\drive.bin";
    // The drive-letter form is unreachable here, as ExistenceAndReachability also shows, while a
    // plain relative name is reachable.
    ASSERT_FALSE(ZUR::PathReachable(unreachable));

    CZURFile quiet(unreachable, "rb", false);
    EXPECT_FALSE(quiet.IsOpen());
    EXPECT_TRUE(quiet.IsError());
    // The status is the one the Win32 path-not-found code converts to. The context text is the
    // path as given.
    EXPECT_EQ(quiet.GetStatus(), ZUR::StatusFromWin32(ERROR_PATH_NOT_FOUND));
    EXPECT_STREQ(quiet.GetContextText(), unreachable);

    EXPECT_THROW(CZURFile(unreachable, "rb", true), XZURFile);
    // A null name also raises when the flag is set.
    EXPECT_THROW(CZURFile(nullptr, "rb", true), XZURFile);

    // A failing re-open does not leave the earlier file open behind the error.
    CZURFile reopened(Make("a.txt", "x").c_str(), "rb", false);
    ASSERT_TRUE(reopened.IsOpen());
    // Open on an object that already holds a file replaces it. When the new open fails, the object
    // is left closed rather than still holding the earlier file.
    reopened.Open(unreachable, "rb", false);
    EXPECT_FALSE(reopened.IsOpen());
    EXPECT_TRUE(reopened.IsError());
}

TEST_F(FileTest, ExistingFileThatCannotBeOpenedGives17WithoutWaiting) {
    // A folder exists but cannot be opened for writing.
    const auto start = std::chrono::steady_clock::now();
    // The test folder itself serves as an existing path that cannot be opened for reading and
    // writing.
    CZURFile f(dir_.c_str(), "r+b", false);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetStatus(), 17);
    EXPECT_EQ(f.GetErrno(), EISDIR);
}

// Only regular files are opened: a pipe without a writer (which would block the open), a
// device and a folder, for reading or writing, fail at once with status 17.
TEST_F(FileTest, OnlyRegularFilesAreOpened) {
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Three paths times three modes make nine opens. Each one is refused before it could block.
    for (const std::string& path : {fifo, std::string("/dev/null"), dir_}) {
        for (const char* mode : {"rb", "wb", "r+b"}) {
            SCOPED_TRACE(path + " " + mode);
            CZURFile f(path.c_str(), mode, false);
            EXPECT_FALSE(f.IsOpen());
            EXPECT_EQ(f.GetStatus(), 17);
            EXPECT_STREQ(f.GetContextText(), path.c_str());
            // Each refusal also sets the platform last-error value to the open-failed code.
            EXPECT_EQ(GetLastError(), ERROR_OPEN_FAILED);
        }
    }
    // The kernel's pseudo files are regular to stat() but hold no one's data: refused for
    // reading the same way.
    for (const char* path : {"/proc/self/status", "/sys/kernel/uevent_seqnum"}) {
        if (access(path, R_OK) != 0) continue;  // sysfs may be missing in a container
        SCOPED_TRACE(path);
        // IsOrdinaryFile gives the same verdict without opening the file.
        EXPECT_FALSE(ZUR::IsOrdinaryFile(path));
        CZURFile f(path, "rb", false);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(f.GetStatus(), 17);
        EXPECT_EQ(GetLastError(), ERROR_OPEN_FAILED);
    }
    EXPECT_FALSE(ZUR::IsOrdinaryFile(fifo.c_str()));
    EXPECT_FALSE(ZUR::IsOrdinaryFile(dir_.c_str()));
    EXPECT_FALSE(ZUR::IsOrdinaryFile(static_cast<const char*>(nullptr)));
    Make("plain.txt", "data");
    EXPECT_TRUE(ZUR::IsOrdinaryFile(PathOf("plain.txt").c_str()));
}

// The head of a file, read to tell its kind: only a regular file outside the kernel's pseudo
// file systems is read, links followed; a pipe without a writer is not waited for, and bytes
// waiting in a pipe stay there.
TEST_F(FileTest, ReadFileHeadReadsOnlyAnOrdinaryFile) {
    const std::string hundred(100, 'a');
    Make("long.bin", hundred + "tail");
    Make("short.bin", "abc");
    Make("empty.bin", "");
    const std::string lonely = PathOf("lonely"), held = PathOf("held");
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
    // Opened read-write and non-blocking, this descriptor is both reader and writer of held. The
    // four bytes written stay queued, and an open of held for reading finds a writer and does not
    // wait.
    const int holder = open(held.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(write(holder, "data", 4), 4);
    ASSERT_EQ(symlink(PathOf("long.bin").c_str(), PathOf("to-long").c_str()), 0);
    ASSERT_EQ(symlink(lonely.c_str(), PathOf("to-pipe").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/status", PathOf("to-proc").c_str()), 0);
    // Each case gives the count ReadFileHead must return and the bytes it must place. The buffer
    // holds 100 bytes, so the 104-byte file is read only up to 100.
    const struct {
        std::string path;
        long read;  // -1: nothing read
        std::string bytes;
    } cases[] = {
        {PathOf("long.bin"), 100, hundred},
        {PathOf("short.bin"), 3, "abc"},
        {PathOf("empty.bin"), 0, ""},
        {PathOf("to-long"), 100, hundred},
        {lonely, -1, ""},
        {PathOf("to-pipe"), -1, ""},
        {held, -1, ""},
        {dir_, -1, ""},
        {"/dev/null", -1, ""},
        {PathOf("missing"), -1, ""},
        {"/proc/self/status", -1, ""},
        {PathOf("to-proc"), -1, ""},
        {"/sys/kernel/uevent_seqnum", -1, ""},  // sysfs may be missing in a container: -1 too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char head[100];
        // The value -2 marks a call that never returned, as distinct from the -1 of a refused
        // read.
        long got = -2;
        // The read is timed. ReleasePipeReader on lonely is handed along as the way to free a read
        // left stuck on that pipe.
        EXPECT_TRUE(ostreltest::EndsInTime([&] { got = ZUR::ReadFileHead(c.path.c_str(), head, sizeof head); },
                                           [&] { ostreltest::ReleasePipeReader(lonely); }));
        EXPECT_EQ(got, c.read);
        if (got > 0) {
            EXPECT_EQ(std::string(head, static_cast<size_t>(got)), c.bytes);
        }
    }
    int waiting = -1;
    // FIONREAD still reports the four bytes written to held, so no case consumed them.
    EXPECT_EQ(ioctl(holder, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 4);
    close(holder);
    char byte;
    // A null path gives -1, and a zero-length buffer gives 0.
    EXPECT_EQ(ZUR::ReadFileHead(nullptr, &byte, 1), -1);
    EXPECT_EQ(ZUR::ReadFileHead(PathOf("short.bin").c_str(), &byte, 0), 0);
}

// Whether the calling process has a controlling terminal.
bool HasControllingTerminal() {
    // Opening /dev/tty succeeds only for a process that has a controlling terminal. O_NOCTTY keeps
    // the probe itself from acquiring one.
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The link the file-head hook puts in the place of the file it is called for, once.
std::string g_terminalLink, g_terminalSwapTarget;
void SwapInTheTerminalLink(const char* path) {
    // The hook acts only on the target path and only once. Clearing the target makes later calls
    // return at once, and the test checks that the target is empty to know the hook ran.
    if (g_terminalSwapTarget.empty() || g_terminalSwapTarget != path) return;
    // Exit code 10 lies outside the fault table, so the parent reports it as a failed swap.
    if (::rename(g_terminalLink.c_str(), path) != 0) ::_exit(10);
    g_terminalSwapTarget.clear();
}

// A terminal listed under an archive's name never becomes the process's controlling terminal
// (a session leader without one takes the first terminal it opens without O_NOCTTY): reached
// through a link named like an archive, and through a link put in a listed regular file's place
// just before ReadFileHead opens the path. The child that reads them leads a session of its own
// without a terminal; at the end it opens the terminal itself, without O_NOCTTY, to show that the
// system would have given it one.
TEST_F(FileTest, ReadFileHeadNeverTakesATerminal) {
    int master = -1, slave = -1;
    // The master stays open in the parent while the child runs. The slave descriptor is closed
    // before the fork, so the child holds no open descriptor of the terminal.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char terminal[256] = {0};
    ASSERT_EQ(ttyname_r(slave, terminal, sizeof terminal), 0);
    ::close(slave);
    const std::string direct = PathOf("terminal.zip"), swapped = PathOf("listed.zip");
    ASSERT_EQ(symlink(terminal, direct.c_str()), 0);
    // The listed file starts like an archive and is an ordinary regular file until the hook
    // renames the terminal link over it.
    Make("listed.zip", "PK\x03\x04 a listed archive");
    g_terminalLink = PathOf("swap-link");
    g_terminalSwapTarget = swapped;
    ASSERT_EQ(symlink(terminal, g_terminalLink.c_str()), 0);

    // The reads run in a child process, because setsid and gaining a terminal would otherwise
    // change the test process itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setsid makes the child a session leader without a controlling terminal. Exit codes 2 to
        // 8 each name one failed step in kFaults.
        if (::setsid() < 0 || HasControllingTerminal()) ::_exit(2);
        char head[16];
        if (ZUR::ReadFileHead(direct.c_str(), head, sizeof head) != -1) ::_exit(3);
        if (HasControllingTerminal()) ::_exit(4);
        // The hook runs inside ReadFileHead for the path it is about to open, and there it renames
        // the terminal link onto listed.zip.
        ZUR::SetFileHeadHook(SwapInTheTerminalLink);
        const long got = ZUR::ReadFileHead(swapped.c_str(), head, sizeof head);
        ZUR::SetFileHeadHook(nullptr);
        if (!g_terminalSwapTarget.empty()) ::_exit(5);
        if (got != -1) ::_exit(6);
        if (HasControllingTerminal()) ::_exit(7);
        // Opening the terminal without O_NOCTTY must give the session leader a controlling
        // terminal. If it does not, exit 8 reports that the earlier checks proved nothing.
        const int own = ::open(terminal, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ::_exit(own >= 0 && HasControllingTerminal() ? 0 : 8);
    }
    int status = -1;
    // A child that does not end in time is killed, and WIFEXITED is then false below.
    EXPECT_TRUE(ostreltest::EndsInTime([&] { ::waitpid(child, &status, 0); }, [&] { ::kill(child, SIGKILL); }));
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // The table is indexed by the child's exit code. Code 0 is success and 1 is never used, so
    // both entries are empty.
    const char* const kFaults[] = {
        "",
        "",
        "the child could not lead a session of its own without a terminal",
        "the terminal behind a link was read",
        "the terminal behind a link became the controlling terminal",
        "the hook was not called",
        "the terminal put in a listed file's place was read",
        "the terminal put in a listed file's place became the controlling terminal",
        "this system gives no controlling terminal to a session leader: the test proves nothing",
    };
    const int code = WEXITSTATUS(status);
    // Code 10 from the hook, or any other code outside 1 to 8, is reported as a failed swap.
    EXPECT_EQ(code, 0) << (code > 0 && code < 9 ? kFaults[code] : "the swap failed");
}

// The regular file the file-head hook puts in the place of the file it is called for, once.
std::string g_otherFile, g_otherSwapTarget;
void SwapInAnotherFile(const char* path) {
    if (g_otherSwapTarget.empty() || g_otherSwapTarget != path) return;
    // Unlike the terminal hook, a failed rename here keeps the target, so the assertion after the
    // read reports it.
    if (::rename(g_otherFile.c_str(), path) == 0) g_otherSwapTarget.clear();
}

// What ReadFileHead opened is read only when it is the file it looked at: another regular file
// put in its place in between (one the reader may not have been meant to see, or of another
// kind) is not read, whatever it holds.
TEST_F(FileTest, ReadFileHeadReadsOnlyTheFileItLookedAt) {
    Make("looked.bin", "the file looked at");
    Make("other.bin", "the other file");
    const std::string looked = PathOf("looked.bin");
    char head[64];
    // "the file looked at" is 18 bytes, all of which fit in the 64-byte buffer.
    ASSERT_EQ(ZUR::ReadFileHead(looked.c_str(), head, sizeof head), 18);
    g_otherFile = PathOf("other.bin");
    g_otherSwapTarget = looked;
    ZUR::SetFileHeadHook(SwapInAnotherFile);
    // The hook renames other.bin over looked.bin between the look and the open, so the call must
    // refuse the file it opened.
    const long got = ZUR::ReadFileHead(looked.c_str(), head, sizeof head);
    ZUR::SetFileHeadHook(nullptr);
    ASSERT_TRUE(g_otherSwapTarget.empty()) << "the hook did not put the other file in place";
    EXPECT_EQ(got, -1) << "the file put in the place of the one looked at was read: \""
                       << std::string(head, got > 0 ? static_cast<size_t>(got) : 0) << "\"";
    // looked.bin now holds the other file's 14 bytes. They are read once they are the file the
    // call looks at.
    EXPECT_EQ(ZUR::ReadFileHead(looked.c_str(), head, sizeof head), 14) << "the other file, looked at, is read";
}

TEST_F(FileTest, OpenWithoutModeOrInCommitModeKeepsOrCreates) {
    struct Case {
        bool committed;
        bool exists;
    };
    // The loop covers all four combinations of commit mode and prior existence.
    for (const Case& c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(testing::Message() << "committed " << c.committed << " exists " << c.exists);
        const std::string path = PathOf("nomode.bin");
        // The file is removed first, so the not-existing cases do not see the previous case's
        // file.
        std::remove(path.c_str());
        if (c.exists)
            Make("nomode.bin", "old content");
        {
            // This first open fails when the file is missing, and the Open call that follows
            // replaces whatever it did.
            CZURFile f(path.c_str(), "rb", false);
            if (c.committed)
                f.OpenCommitted(path.c_str(), nullptr, false);
            else
                f.Open(path.c_str(), nullptr, false);
            ASSERT_TRUE(f.IsOpen()) << f.GetStatus();
            // The flush happens while the object is open, so a write error would show in IsError
            // below.
            EXPECT_EQ(f.Write("NEW", 3), 3u);
            f.Flush();
            EXPECT_FALSE(f.IsError());
        }
        // A null mode keeps the existing bytes and writes from the start, so "NEW" over "old
        // content" gives "NEW content". A missing file is created.
        EXPECT_EQ(Slurp(path), c.exists ? "NEW content" : "NEW");
    }
}

TEST_F(FileTest, CommitModeIsAddedToWritingModesOnly) {
    // Modes with an encoding or a space still open; a read mode stays a read mode.
    struct Case {
        const char* mode;
        const char* content;
    };
    // Modes that truncate leave the file empty, while the append, update and read modes keep
    // "abc".
    for (const Case& c : {Case{"wb", ""}, Case{"ab", "abc"}, Case{"w, ccs=UTF-8", ""},
                          Case{"r+b", "abc"}, Case{"rb", "abc"}, Case{"wbn", ""}}) {
        SCOPED_TRACE(c.mode);
        const std::string path = Make("commit.bin", "abc");
        CZURFile f(path.c_str(), "rb", false);
        f.OpenCommitted(path.c_str(), c.mode, false);
        ASSERT_TRUE(f.IsOpen()) << f.GetStatus();
        f.Close();
        EXPECT_EQ(Slurp(path), c.content);
    }
}

// ---------------------------------------------------------------------------------------------
// Operations

TEST_F(FileTest, OperationsOnAClosedFileStore117WithTheirLocation) {
    struct Case {
        const char* name;
        int line;
        std::function<bool(CZURFile&)> call;  // true when the result is the documented one
    };
    char buf[8];
    // Each operation records a location text of its own. Each case pairs that text with the value
    // its call returns on a closed file.
    const std::vector<Case> cases = {
        {"Read", 439, [&](CZURFile& f) { return f.Read(buf, 4) == 0; }},
        {"Write", 533, [&](CZURFile& f) { return f.Write("x", 1) == 0; }},
        {"Close", 551, [&](CZURFile& f) { f.Close(); return true; }},
        {"Seek", 632, [&](CZURFile& f) { return f.Seek(0, SEEK_SET) == -1; }},
        {"Tell", 662, [&](CZURFile& f) { return f.Tell() == -1; }},
        {"IsEOF", 679, [&](CZURFile& f) { return f.IsEOF(); }},
        {"Truncate", 715, [&](CZURFile& f) { return !f.Truncate(); }},
        {"Flush", 750, [&](CZURFile& f) { f.Flush(); return true; }},
        {"ReadLine", 852, [&](CZURFile& f) { return f.ReadLine(buf, sizeof buf) == nullptr; }},
    };
    const std::string missing = PathOf("missing");
    const std::string existing = Make("existing.txt", "e");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object comes from a failed open with status 4, so the 117 read below shows that the
        // call stored its own status over it.
        CZURFile f(missing.c_str(), "rb", false);
        ASSERT_FALSE(f.IsOpen());
        EXPECT_TRUE(c.call(f));
        EXPECT_EQ(f.GetStatus(), 117);
        EXPECT_EQ(std::string(f.GetContextText()),
                  "file - ..\\..\\source\\file_com, line - " + std::to_string(c.line));

        // With the raise flag set the same call raises.
        CZURFile raising(existing.c_str(), "rb", true);
        // Opened and then closed, so it is the closed state, not a failed open, that makes the
        // call raise.
        raising.Close();
        try {
            c.call(raising);
            ADD_FAILURE() << "no exception";
        } catch (const XZURFile& e) {
            EXPECT_EQ(e.GetStatus(), 117);
        }
    }
    CZURFile f(missing.c_str(), "rb", false);
    // GetLength also stores 117, while SetFileTime stores 122 and GetFileTime returns a date with
    // every field zero.
    EXPECT_EQ(f.GetLength(), -1);
    EXPECT_EQ(f.GetStatus(), 117);
    EXPECT_FALSE(f.SetFileTime(CZURDateTime(2011, 1, 31, 10, 20, 31, 0)));
    EXPECT_EQ(f.GetStatus(), 122);
    const CZURDateTime zero = f.GetFileTime();
    EXPECT_EQ(zero, CZURDateTime(0, 0, 0, 0, 0, 0, 0));
}

TEST_F(FileTest, CopiesShareOneStreamClosedByTheLast) {
    const std::string path = Make("shared.txt", "abcdef");
    // Counted before opening, so each later count shows whether the one shared descriptor is open.
    const size_t before = OpenDescriptors();
    {
        CZURFile first(path.c_str(), "rb", false);
        ASSERT_TRUE(first.IsOpen());
        EXPECT_EQ(OpenDescriptors(), before + 1);
        char c = 0;
        ASSERT_EQ(first.Read(&c, 1), 1u);
        // Copying shares the stream, and no second descriptor is opened.
        CZURFile second(first);
        CZURFile third(PathOf("missing").c_str(), "rb", false);
        // Assignment takes second's stream and name, but the status read below is still the 4 from
        // third's own failed open.
        third = second;
        EXPECT_STREQ(third.GetFileName(), path.c_str());
        EXPECT_EQ(third.GetStatus(), 4);  // assignment keeps the error part
        // Closing first and second only detaches them. The descriptor stays open while third still
        // holds it.
        first.Close();
        second.Close();
        EXPECT_FALSE(first.IsOpen());
        ASSERT_TRUE(third.IsOpen());
        EXPECT_EQ(OpenDescriptors(), before + 1);
        // One position for all: the copy goes on where the first stopped.
        EXPECT_EQ(third.Read(&c, 1), 1u);
        EXPECT_EQ(c, 'b');
        // Closing the last holder closes the descriptor.
        third.Close();
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileTest, ReadLineDropsOneLineEnd) {
    const std::string path = Make("lines.txt", "first\r\nsecond\n\r\nlone\r\rlast");
    CZURFile f(path.c_str(), "rb", false);
    char buf[64];
    // Only "\r\n" or "\n" ends a line. The "\n\r\n" after second gives one empty line, and lone
    // carriage returns stay in the text.
    for (const char* expected : {"first", "second", "", "lone\r\rlast"}) {
        ASSERT_NE(f.ReadLine(buf, sizeof buf), nullptr) << expected;
        EXPECT_STREQ(buf, expected);
    }
    // At the end of the file ReadLine returns null without marking an error.
    EXPECT_EQ(f.ReadLine(buf, sizeof buf), nullptr);
    EXPECT_FALSE(f.IsError());
}

TEST_F(FileTest, ReadAndWriteErrorsAreStored) {
    // Reading a file opened for writing only fails with the stream's error indicator set.
    const std::string path = Make("write-only.bin", "data");
    CZURFile writeOnly(path.c_str(), "ab", false);
    ASSERT_TRUE(writeOnly.IsOpen());
    char buf[16];
    EXPECT_EQ(writeOnly.Read(buf, sizeof buf), 0u);
    // The failed read stores status 5 with errno EBADF and names the file.
    EXPECT_EQ(writeOnly.GetStatus(), 5);
    EXPECT_EQ(writeOnly.GetErrno(), EBADF);
    EXPECT_STREQ(writeOnly.GetContextText(), path.c_str());
    // ReadLine fails the same way and keeps status 5.
    EXPECT_EQ(writeOnly.ReadLine(buf, sizeof buf), nullptr);
    EXPECT_EQ(writeOnly.GetStatus(), 5);
    writeOnly.Close();

    // A full disk (a file-size limit): a write larger than the stream's buffer comes up short,
    // and so does a flush.
    ostreltest::FullDisk fullDisk(4096);
    // The limit is 4096 bytes, far below the 1 MiB block written next.
    CZURFile full(PathOf("full.bin").c_str(), "wb", false);
    ASSERT_TRUE(full.IsOpen());
    std::vector<char> block(1 << 20, 'x');
    EXPECT_LT(full.Write(block.data(), static_cast<unsigned>(block.size())), block.size());
    EXPECT_EQ(full.GetStatus(), 6);
    EXPECT_EQ(full.GetErrno(), 0);
    // Writing nothing leaves the earlier error in place.
    EXPECT_EQ(full.Write(block.data(), 0), 0u);
    EXPECT_EQ(full.GetStatus(), 6);
    // A further byte goes into the buffer. The flush that cannot write it stores 120 with errno
    // -1.
    full.Write("y", 1);
    full.Flush();
    EXPECT_EQ(full.GetStatus(), 120);
    EXPECT_EQ(full.GetErrno(), -1);
    CZURFile raising(PathOf("full2.bin").c_str(), "wb", true);
    // The 8192-byte write is twice the limit, and either the write or the flush must raise.
    EXPECT_THROW(
        {
            raising.Write(block.data(), 8192);
            raising.Flush();
        },
        XZURFile);
}

TEST_F(FileTest, TruncateCutsAtThePositionAfterBufferedWrites) {
    const std::string path = PathOf("cut.bin");
    CZURFile f(path.c_str(), "w+b", false);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Write("0123456789", 10), 10u);
    // The length counts what still sits in the stream's buffer.
    EXPECT_EQ(f.GetLength(), 10);
    ASSERT_EQ(f.Seek(4, SEEK_SET), 0);
    EXPECT_EQ(f.Write("ab", 2), 2u);
    // Truncate writes out the buffered bytes and then cuts at the current position, 4 + 2 = 6,
    // leaving "0123ab".
    EXPECT_TRUE(f.Truncate());
    EXPECT_EQ(f.GetLength(), 6);
    f.Close();
    EXPECT_EQ(Slurp(path), "0123ab");
}

TEST_F(FileTest, FilesBeyondFourGiB) {
    const std::string path = PathOf("big.bin");
    {
        CZURFile f(path.c_str(), "w+b", false);
        ASSERT_TRUE(f.IsOpen());
        // Offsets are passed as long, so these 5 GiB positions rely on a 64-bit long.
        ASSERT_EQ(f.Seek(static_cast<long>(kFiveGiB) - 1, SEEK_SET), 0);
        EXPECT_EQ(f.Tell(), static_cast<long>(kFiveGiB) - 1);
        EXPECT_EQ(f.Write("z", 1), 1u);  // sparse: only the last byte is stored
        EXPECT_EQ(f.GetLength(), static_cast<long>(kFiveGiB));
        ASSERT_EQ(f.Seek(static_cast<long>(kFiveGiB) - 1, SEEK_SET), 0);
        char c = 0;
        EXPECT_EQ(f.Read(&c, 1), 1u);
        EXPECT_EQ(c, 'z');
    }
    XZURFile error(false);
    // The free functions report the same size by name, without an open object.
    EXPECT_EQ(ZUR::FileGetLength(path.c_str(), error), static_cast<long>(kFiveGiB));
    uint64_t size = 0;
    EXPECT_EQ(ZUR::FileGetSize64(path.c_str(), &size, false), 0);
    EXPECT_EQ(size, kFiveGiB);
    // Both values of the last flag return 0 and the full size.
    EXPECT_EQ(ZUR::FileGetSize64(path.c_str(), &size, true), 0);
    EXPECT_EQ(size, kFiveGiB);
}

// ---------------------------------------------------------------------------------------------
// File times

class FileTimeTest : public FileTest {
protected:
    // The zone is set for the whole process, so the old value is saved for TearDown. tzset makes
    // localtime_r use the new zone.
    void SetUp() override {
        FileTest::SetUp();
        const char* tz = std::getenv("TZ");
        savedTz_ = tz != nullptr;
        if (savedTz_)
            oldTz_ = tz;
        // A zone with daylight saving, so that summer and winter times differ.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (savedTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        FileTest::TearDown();
    }

    // Reads the modification time through the C library, in the zone set above.
    static struct tm LocalMtime(const std::string& path) {
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        struct tm lt;
        localtime_r(&st.st_mtime, &lt);
        return lt;
    }

    bool savedTz_ = false;
    std::string oldTz_;
};

TEST_F(FileTimeTest, SetAndGetInWinterAndSummer) {
    struct Case {
        CZURDateTime set;
        int fileSecond;  // an open file keeps two-second resolution
    };
    // The open file rounds odd seconds down to even: 31 reads back as 30, 59 as 58, and 0 stays 0.
    for (const Case& c : {Case{CZURDateTime(2011, 1, 31, 10, 20, 31, 0), 30},
                          Case{CZURDateTime(2011, 7, 15, 23, 59, 59, 0), 58},
                          Case{CZURDateTime(2020, 3, 29, 12, 0, 0, 0), 0}}) {
        SCOPED_TRACE(c.set.Format(1, 1, 0).operator const char*());
        const std::string path = Make("timed.txt", "t");
        {
            CZURFile f(path.c_str(), "r+b", false);
            ASSERT_TRUE(f.IsOpen());
            EXPECT_TRUE(f.SetFileTime(c.set));
            const CZURDateTime got = f.GetFileTime();
            EXPECT_EQ(got, CZURDateTime(c.set.GetYear(), c.set.GetMonth(), c.set.GetDay(),
                                        c.set.GetHour(), c.set.GetMinute(), c.fileSecond, 0));
        }
        // Seen in local time, the stored time keeps the hour that was set, so the conversion uses
        // each date's own offset.
        const struct tm lt = LocalMtime(path);
        EXPECT_EQ(lt.tm_hour, c.set.GetHour());
        EXPECT_EQ(lt.tm_sec, c.fileSecond);

        XZURFile error(false);
        // Set and read by name, the time round-trips exactly, with no two-second rounding.
        EXPECT_TRUE(ZUR::SetFileTime(path.c_str(), c.set, error));
        EXPECT_FALSE(error.IsError());
        EXPECT_EQ(ZUR::GetFileTime(path.c_str(), error), c.set);
    }
}

TEST_F(FileTimeTest, WrittenDataDoesNotMoveTheTimeSetAfterIt) {
    const std::string path = PathOf("late.txt");
    {
        CZURFile f(path.c_str(), "wb", false);
        f.Write("pending", 7);
        // The 7 bytes are still buffered when the time is set. They must reach the file first, or
        // writing them on close would replace the time.
        EXPECT_TRUE(f.SetFileTime(CZURDateTime(2011, 1, 31, 10, 20, 30, 0)));
    }
    EXPECT_EQ(Slurp(path), "pending");
    const struct tm lt = LocalMtime(path);
    // tm_year counts from 1900, so 111 is the year that was set.
    EXPECT_EQ(lt.tm_year, 111);
    EXPECT_EQ(lt.tm_min, 20);
}

TEST_F(FileTimeTest, DatesOutsideTheDosRangeFail) {
    CZURFile f(Make("old.txt", "o").c_str(), "r+b", false);
    // A date before the first year of the DOS range fails with 122.
    EXPECT_FALSE(f.SetFileTime(CZURDateTime(1979, 12, 31, 0, 0, 0, 0)));
    EXPECT_EQ(f.GetStatus(), 122);
}

TEST_F(FileTimeTest, TimeOfAMissingFileIsNow) {
    XZURFile error(false);
    const CZURDateTime before(true);
    const CZURDateTime got = ZUR::GetFileTime(PathOf("missing").c_str(), error);
    EXPECT_FALSE(error.IsError());
    // The result is within 5 seconds of the time taken before the call, and no error is stored.
    EXPECT_LE(std::llabs(got.GetSecondsSince1970() - before.GetSecondsSince1970()), 5);
    EXPECT_FALSE(ZUR::SetFileTime(PathOf("missing").c_str(), before, error));
    // Setting the time of a missing file fails with 122 and ENOENT.
    EXPECT_EQ(error.GetStatus(), 122);
    EXPECT_EQ(error.GetErrno(), ENOENT);
}

// ---------------------------------------------------------------------------------------------
// Free functions

TEST_F(FileTest, ExistenceAndReachability) {
    const std::string file = Make("here.txt", "h");
    struct Case {
        std::string path;
        bool exists;
        bool reachable;
    };
    // Trailing spaces are trimmed, and slash is the only separator. Any path under the root is
    // reachable, whether or not it exists.
    const std::vector<Case> cases = {
        {file, true, true},
        {dir_, true, true},
        {dir_ + "/  ", true, true},  // a trailing separator and spaces
        {dir_ + "\\", false, true},  // a backslash is no separator
        {PathOf("here.txt\\"), false, true},
        {dir_ + "/here.txt  ", true, true},
        {PathOf("missing.txt"), false, true},  // its root "/" exists
        {"relative-missing.txt", false, true},
        {"/", true, true},
        {"Q:\\x.txt", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // FileCheck gives 0 or -1, and both FileExists overloads agree with it in every case.
        EXPECT_EQ(ZUR::FileCheck(c.path.c_str()), c.exists ? 0 : -1);
        EXPECT_EQ(ZUR::FileExists(c.path.c_str()), c.exists);
        EXPECT_EQ(ZUR::FileExists(CZURString(c.path.c_str())), c.exists);
        EXPECT_EQ(ZUR::PathReachable(c.path.c_str()), c.reachable);
    }
    EXPECT_FALSE(ZUR::FileExists(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(ZUR::PathReachable(nullptr));

    // A pattern is matched against the folder's entries, so here.txt matches *.txt.
    EXPECT_TRUE(ZUR::FileOrPatternExists((dir_ + "/*.txt").c_str()));
    EXPECT_FALSE(ZUR::FileOrPatternExists((dir_ + "/*.doc").c_str()));
    EXPECT_TRUE(ZUR::IsDirectory(dir_.c_str()));
    EXPECT_FALSE(ZUR::IsDirectory(file.c_str()));
    EXPECT_TRUE(ZUR::AccessOK(file.c_str(), 6));
    EXPECT_FALSE(ZUR::AccessOK(PathOf("missing.txt").c_str(), 0));
}

TEST_F(FileTest, RemoveCopyAndMove) {
    XZURFile error(false);
    const std::string src = Make("src.txt", "content");
    // Copy, move and remove all succeed on existing files, and remove returns 0.
    EXPECT_TRUE(ZUR::FileCopy(src.c_str(), PathOf("copy.txt").c_str(), false, error));
    EXPECT_EQ(Slurp(PathOf("copy.txt")), "content");
    EXPECT_TRUE(ZUR::FileMove(PathOf("copy.txt").c_str(), PathOf("moved.txt").c_str(), error));
    EXPECT_FALSE(fs::exists(PathOf("copy.txt")));
    EXPECT_EQ(Slurp(PathOf("moved.txt")), "content");
    EXPECT_EQ(ZUR::FileRemove(PathOf("moved.txt").c_str(), error), 0);
    EXPECT_FALSE(fs::exists(PathOf("moved.txt")));

    // A read-only file is removed by FileDelete.
    ASSERT_TRUE(ZUR::SetFileAttributes(src.c_str(), FILE_ATTRIBUTE_READONLY, error));
    EXPECT_NE(ZUR::GetFileAttributes(src.c_str(), error) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(ZUR::FileDelete(src.c_str(), error), 0);
    EXPECT_FALSE(fs::exists(src));
}

TEST_F(FileTest, MissingTargetsFailAfterOneMoreAttemptWithoutWaiting) {
    const std::string missing = PathOf("missing.txt");
    const std::string other = PathOf("other.txt");
    struct Case {
        const char* name;
        int status;
        std::function<bool(XZURFile&)> call;  // true on success
    };
    const std::vector<Case> cases = {
        {"remove", 43, [&](XZURFile& e) { return ZUR::FileRemove(missing.c_str(), e) == 0; }},
        {"copy", 64, [&](XZURFile& e) { return ZUR::FileCopy(missing.c_str(), other.c_str(), true, e); }},
        {"move", 124, [&](XZURFile& e) { return ZUR::FileMove(missing.c_str(), other.c_str(), e); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XZURFile error(false);
        error.SetError(99, 99);  // cleared first
        const auto start = std::chrono::steady_clock::now();
        // The call finishes under a second even though one more attempt is made, so the retry does
        // not sleep.
        EXPECT_FALSE(c.call(error));
        EXPECT_LT(SecondsSince(start), 1.0);
        // Each call stores its own status, but all of them carry ENOENT and the missing path as
        // context.
        EXPECT_EQ(error.GetStatus(), c.status);
        EXPECT_EQ(error.GetErrno(), ENOENT);
        EXPECT_STREQ(error.GetContextText(), missing.c_str());
    }
    XZURFile raising(true);
    EXPECT_THROW(ZUR::FileRemove(missing.c_str(), raising), XZURFile);
}

TEST_F(FileTest, AttributesOfAMissingFile) {
    const std::string missing = PathOf("missing.txt");
    XZURFile error(false);
    // Both attribute calls store 41 and name the file.
    EXPECT_EQ(ZUR::GetFileAttributes(missing.c_str(), error), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(error.GetStatus(), 41);
    EXPECT_STREQ(error.GetContextText(), missing.c_str());
    EXPECT_FALSE(ZUR::SetFileAttributes(missing.c_str(), FILE_ATTRIBUTE_NORMAL, error));
    EXPECT_EQ(error.GetStatus(), 41);
    EXPECT_NE(ZUR::GetFileAttributes(Make("f", "x").c_str(), error) & FILE_ATTRIBUTE_ARCHIVE, 0u);
    // A successful call clears the error stored before it.
    EXPECT_FALSE(error.IsError());
}

TEST_F(FileTest, LengthsAndSizes) {
    XZURFile error(false);
    const std::string file = Make("ten.bin", "0123456789");
    EXPECT_EQ(ZUR::FileGetLength(file.c_str(), error), 10);
    EXPECT_FALSE(error.IsError());
    EXPECT_EQ(ZUR::FileGetLength(PathOf("missing").c_str(), error), -1);
    // A missing file gives 17 with ENOENT here, not the 4 of a failed open.
    EXPECT_EQ(error.GetStatus(), 17);
    EXPECT_EQ(error.GetErrno(), ENOENT);

    uint64_t size = 99;
    EXPECT_EQ(ZUR::FileGetSize64(file.c_str(), &size, false), 0);
    EXPECT_EQ(size, 10u);
    // On a missing file FileGetSize64 returns 4 and sets the size it was given to zero.
    EXPECT_EQ(ZUR::FileGetSize64(PathOf("missing").c_str(), &size, false), 4);
    EXPECT_EQ(size, 0u);
}

TEST_F(FileTest, CompressedFilesAreNotSupportedHere) {
    // An existing path gives 121. A new path gives 47 and is not created.
    EXPECT_EQ(ZUR::CreateCompressedFile(Make("exists", "e").c_str()), 121);
    const std::string fresh = PathOf("fresh");
    EXPECT_EQ(ZUR::CreateCompressedFile(fresh.c_str()), 47);
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(FileTest, TempFileNamesAreNewFiles) {
    // Each call creates the file it names, in the folder given.
    const CZURString first = ZUR::GetTempFileName(dir_.c_str(), "abc");
    const CZURString second = ZUR::GetTempFileName(dir_.c_str(), nullptr);
    EXPECT_NE(first, second);
    for (const CZURString& name : {first, second}) {
        SCOPED_TRACE(static_cast<const char*>(name));
        EXPECT_EQ(fs::path(static_cast<const char*>(name)).parent_path(), fs::path(dir_));
        EXPECT_TRUE(fs::is_regular_file(static_cast<const char*>(name)));
    }
    EXPECT_EQ(fs::path(static_cast<const char*>(first)).filename().string().substr(0, 3), "abc");
    // Without a prefix, the name starts with dlv.
    EXPECT_EQ(fs::path(static_cast<const char*>(second)).filename().string().substr(0, 3), "dlv");

    const std::string missing = PathOf("no/such/folder");
    try {
        ZUR::GetTempFileName(missing.c_str(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_NE(e.GetStatus(), 0);
        EXPECT_STREQ(e.GetContextText(), missing.c_str());
    }
}

TEST_F(FileTest, MakeValidFileName) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Colon, star, question mark, dot, slash, backslash, bar, angle brackets, quote and tab become
    // underscores. Every other byte is kept.
    const std::vector<Case> cases = {
        {"a:b*c?.txt", "a_b_c__txt"},
        {"$%'-_@~`!(){}^#&+,;=[] ok", "$%'-_@~`!(){}^#&+,;=[] ok"},
        {"a/b\\c|d<e>f\"g\th", "a_b_c_d_e_f_g_h"},
        {"\xd0\xbf\xd1\x80\xd0\xb8.txt", "\xd0\xbf\xd1\x80\xd0\xb8_txt"},
        {std::string(300, 'a'), std::string(252, 'a')},
        {std::string(252, 'a') + "\xd1\x8f", std::string(252, 'a')},
        // A character across the limit is left out whole, never split.
        {std::string(251, 'a') + "\xd1\x8f", std::string(251, 'a')},
        {std::string(250, 'a') + "\xe2\x82\xac", std::string(250, 'a')},
        {std::string(249, 'a') + "\xf0\x9f\x98\x80" + "b", std::string(249, 'a')},
        {std::string(250, 'a') + "\xd1\x8f" + "bb", std::string(250, 'a') + "\xd1\x8f"},
    };
    // Results are cut to 252 bytes. With 251 + 2 = 253 the two-byte character is dropped whole.
    // With 249 + 4 the four-byte character and the b after it go. With 250 + 2 = 252 the character
    // fits and the bb is cut.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 20));
        const CZURString got = ZUR::MakeValidFileName(CZURString(c.in.c_str()));
        EXPECT_EQ(std::string(got), c.out);
    }
}

TEST_F(FileTest, MakeValidFileNameCutsBytesInWindows1251) {
    // The code page is set for the whole process and restored right after the call, before any
    // check runs.
    const UINT previous = PlatformSetAnsiCodePage(1251);
    ASSERT_NE(previous, 0u);
    // In a single-byte page every byte is a character: the cut is at 252 bytes exactly, even
    // where the bytes would form a UTF-8 sequence.
    const std::string name = std::string(251, 'a') + "\xd1\x8f";
    const CZURString got = ZUR::MakeValidFileName(CZURString(name.c_str()));
    PlatformSetAnsiCodePage(previous);
    // 251 + 2 = 253 bytes, cut by bytes alone to 252, keeps the first of the two trailing bytes.
    EXPECT_EQ(std::string(got), std::string(251, 'a') + "\xd1");
}

TEST_F(FileTest, SameFileByDeviceAndInodeOrByFullNameWhenNeitherExists) {
    Make("x", "x");
    Make("other", "x");
    ASSERT_EQ(mkdir(PathOf("dir").c_str(), 0700), 0);
    ASSERT_EQ(link(PathOf("x").c_str(), PathOf("hard").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("x").c_str(), PathOf("soft").c_str()), 0);
    struct Case {
        std::string first;
        std::string second;
        bool same;
    };
    // Existing paths compare by device and inode, so hard links, symbolic links and dot segments
    // all match. A backslash is a name character, so dir\..\x is a different name.
    const Case cases[] = {
        {PathOf("x"), PathOf("x"), true},
        {PathOf("x"), PathOf("hard"), true},
        {PathOf("soft"), PathOf("x"), true},
        {dir_ + "/./x", PathOf("x"), true},
        {PathOf("dir/../x"), PathOf("x"), true},
        {PathOf("dir\\..\\x"), PathOf("x"), false},
        {PathOf("x"), PathOf("other"), false},
        {PathOf("x"), PathOf("dir"), false},
        // Only one exists: an output yet to be made is never an existing input.
        {PathOf("x"), PathOf("missing"), false},
        {PathOf("missing"), PathOf("x"), false},
        // Neither exists: the place they would be made in decides.
        {PathOf("missing"), PathOf("dir/../missing"), true},
        {PathOf("missing"), dir_ + "/./missing", true},
        {PathOf("dir\\missing"), PathOf("dir/missing"), false},
        {PathOf("missing"), PathOf("dir/missing"), false},
        {PathOf("nofolder/missing"), PathOf("nofolder/missing"), true},
        {PathOf("nofolder/missing"), PathOf("nofolder/./missing"), false},
        {PathOf("x"), "", false},
        {"", "", false},
    };
    // Every case is checked both ways round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " ~ " + c.second);
        EXPECT_EQ(ZUR::IsSameFile(c.first.c_str(), c.second.c_str()), c.same);
        EXPECT_EQ(ZUR::IsSameFile(c.second.c_str(), c.first.c_str()), c.same);
    }
    // A null name on either side is never the same file.
    EXPECT_FALSE(ZUR::IsSameFile(nullptr, PathOf("x").c_str()));
    EXPECT_FALSE(ZUR::IsSameFile(PathOf("x").c_str(), nullptr));

    // A relative name is taken from the current folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working folder is changed only for the two calls and restored before the checks.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const bool relativeExisting = ZUR::IsSameFile("x", PathOf("hard").c_str());
    // A missing relative name is also resolved from the current folder.
    const bool relativeMissing = ZUR::IsSameFile("dir/new", PathOf("dir/new").c_str());
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(relativeExisting);
    EXPECT_TRUE(relativeMissing);
}

// The error of a file that could not be made names it as shown, and carries both the status of
// the last error and the system's error number: the messages take the system's reason from it.
TEST_F(FileTest, AFileErrorCarriesTheNameTheStatusAndTheSystemsReason) {
    struct Case {
        DWORD lastError;
        int errnoValue;
    };
    for (const Case& c :
         {Case{ERROR_ACCESS_DENIED, EACCES}, Case{ERROR_PATH_NOT_FOUND, ENOENT}, Case{ERROR_DISK_FULL, ENOSPC}}) {
        SCOPED_TRACE(std::strerror(c.errnoValue));
        // The status comes from the last-error value set here, and the errno comes from the
        // argument.
        SetLastError(c.lastError);
        try {
            ZUR::ThrowFileError("/shown/name.bin", c.errnoValue);
        } catch (const XZURFile& e) {
            EXPECT_STREQ(e.GetContextText(), "/shown/name.bin");
            EXPECT_EQ(e.GetStatus(), ZUR::StatusFromWin32(c.lastError));
            EXPECT_EQ(e.GetErrno(), c.errnoValue);
            // XZURFile's own text shows only its status, so the base's GetText is called by name
            // to get the system's message.
            EXPECT_EQ(std::string(e.XZURErrno::GetText()), std::strerror(c.errnoValue));
        }
    }
}

TEST_F(FileTest, NamesAndFullPaths) {
    struct Case {
        const char* path;
        const char* nameWithExt;
    };
    // The name is whatever follows the last slash. Backslashes stay in it, and a trailing slash
    // leaves nothing.
    for (const Case& c : {Case{"/dir/name.ext", "name.ext"}, Case{"/dir/docs\\plan.txt", "docs\\plan.txt"},
                          Case{"/a/b.c/d", "d"}, Case{"mixed\\sep/file.tar.gz", "file.tar.gz"}, Case{"/dir/", ""}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(std::string(ZUR::GetFileNameWithExt(CZURString(c.path))), c.nameWithExt);
    }

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Repeated slashes collapse into one, backslashes are kept, and the current folder is put in
    // front.
    CZURString path("a\\\\b//c");
    EXPECT_TRUE(ZUR::GetFullPath(path));
    EXPECT_EQ(std::string(path), std::string(cwd) + "/a\\\\b/c");

    char buf[4096] = "x//y";
    EXPECT_TRUE(ZUR::GetFullPath(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), std::string(cwd) + "/x/y");
    char tiny[4] = "x";
    // The call still reports success.
    EXPECT_TRUE(ZUR::GetFullPath(tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "x");  // too small for the full path: left as it was
}

}  // namespace
