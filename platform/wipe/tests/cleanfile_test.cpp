// CleanFile: regular files are overwritten, renamed and removed; links, folders and FIFOs are
// refused and left as they were.
#include "../wipe.h"

#include <ostrel/testkit.h>
#include <win32/errors.h>
#include <win32/scrublet.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using ostreltest::Bytes;

// A recognisable pattern of the given size.
Bytes Pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>("SECRET-"[i % 7]);
    return out;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
    return out;
}

struct Outcome {
    bool wiped = false;
    DWORD error = 0;
};

// CleanFile of the path in a child process that first runs prepare (which may drop privileges
// or lower limits: none of it reaches the test process).
Outcome CleanFileInChild(const std::string& path, const std::function<bool()>& prepare) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Outcome out;
        out.error = 0xFFFFFFFFu;
        if (prepare()) {
            out.wiped = CleanFile(path.c_str(), 0) != 0;
            out.error = GetLastError();
        }
        (void)!write(fds[1], &out, sizeof out);
        _exit(0);
    }
    close(fds[1]);
    Outcome out;
    out.error = 0xFFFFFFFEu;
    if (pid > 0) {
        (void)!read(fds[0], &out, sizeof out);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

// Names of the folder: the file's own and no other (no random name left behind).
void ExpectOnlyEntry(const std::string& folder, const std::string& name) {
    EXPECT_EQ(Entries(folder), std::vector<std::string>{name});
}

TEST(CleanFile, RemovesRegularFilesOfAnySize) {
    ostreltest::TempDir dir("wipe");
    for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(200000)}) {
        const std::string path = dir.File("secret.txt");
        ostreltest::WriteAll(path, Pattern(size));
        SetLastError(12345);
        EXPECT_NE(CleanFile(path.c_str(), 0), 0) << size;
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_FALSE(ostreltest::Exists(path)) << size;
        // Neither the name nor the random name it was given stays behind.
        EXPECT_TRUE(Entries(dir.Path()).empty()) << size;
    }
}

// A backslash is a character of the name: docs\a.bin is wiped, docs/a.bin keeps its bytes.
TEST(CleanFile, TakesABackslashAsPartOfTheName) {
    ostreltest::TempDir dir("wipe");
    ASSERT_EQ(::mkdir(dir.File("docs").c_str(), 0700), 0);
    const std::string other = dir.File("docs/a.bin");
    const std::string path = dir.File("docs\\a.bin");
    ostreltest::WriteAll(other, Pattern(10));
    ostreltest::WriteAll(path, Pattern(20));
    EXPECT_NE(CleanFile(path.c_str(), 0), 0);
    EXPECT_FALSE(ostreltest::Exists(path));
    EXPECT_EQ(ostreltest::ReadAll(other), Pattern(10));
}

// The bytes are overwritten in place, on the same inode, before anything is removed: a second
// descriptor of the file sees none of the old contents.
TEST(CleanFile, OverwritesTheContentsInPlace) {
    ostreltest::TempDir dir("wipe");
    const std::string path = dir.File("data");
    const Bytes original = Pattern(100000);
    ostreltest::WriteAll(path, original);
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);
    ASSERT_EQ(platform_wipe::Overwrite(fd, before.st_size), 0);
    close(fd);
    const Bytes after = ostreltest::ReadAll(path);
    struct stat now;
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    // Never past the end: the file keeps its size.
    ASSERT_EQ(after.size(), original.size());
    const std::string text(after.begin(), after.end());
    EXPECT_EQ(text.find("SECRET-SECRET"), std::string::npos);
    size_t same = 0;
    for (size_t i = 0; i < original.size(); ++i) same += after[i] == original[i];
    EXPECT_LT(same, original.size() / 50);  // random bytes match about 1 in 256
}

TEST(CleanFile, RefusesWhatIsNoRegularFile) {
    ostreltest::TempDir dir("wipe");
    const std::string target = dir.File("target");
    ostreltest::WriteAll(target, Pattern(64));
    const std::string link = dir.File("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string folder = dir.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {link, ERROR_NOT_SUPPORTED},
        {folder, ERROR_ACCESS_DENIED},
        {folder + "/", ERROR_ACCESS_DENIED},
        {fifo, ERROR_NOT_SUPPORTED},  // returns at once: nobody writes to it
        {"/dev/null", ERROR_NOT_SUPPORTED},
        {dir.File("missing"), ERROR_FILE_NOT_FOUND},
        {dir.File("nofolder/file"), ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CleanFile(c.path.c_str(), 0), 0) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // The link and its target, the folder and the FIFO are all still there, untouched.
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ostreltest::ReadAll(target), Pattern(64));
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(CleanFile, RejectsBadArguments) {
    ostreltest::TempDir dir("wipe");
    const std::string path = dir.File("kept");
    ostreltest::WriteAll(path, Pattern(8));
    EXPECT_EQ(CleanFile(nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CleanFile("", 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CleanFile(path.c_str(), 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ostreltest::ReadAll(path), Pattern(8));
}

TEST(CleanFile, ReadOnlyFileIsKept) {
    if (geteuid() == 0) GTEST_SKIP() << "the tests run as root, who may write any file: run them as another user";
    ostreltest::TempDir dir("wipe");
    const std::string path = dir.File("f");
    ostreltest::WriteAll(path, Pattern(8));
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    EXPECT_EQ(CleanFile(path.c_str(), 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ostreltest::ReadAll(path), Pattern(8));
}

// Other names share the data: the file is refused and every name keeps its bytes.
TEST(CleanFile, RefusesAFileWithOtherHardLinks) {
    ostreltest::TempDir dir("wipe");
    const std::string path = dir.File("shared");
    const std::string other = dir.File("other-name");
    ostreltest::WriteAll(path, Pattern(300));
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    EXPECT_EQ(CleanFile(path.c_str(), 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(SCRUBLET_ERROR_OTHER_LINKS));
    EXPECT_EQ(ostreltest::ReadAll(path), Pattern(300));
    EXPECT_EQ(ostreltest::ReadAll(other), Pattern(300));
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}

// A writable file in a folder the user may not change cannot be removed: it is refused before a
// byte is overwritten and keeps its size.
TEST(CleanFile, KeepsAFileThatMayNotBeRemovedWhole) {
    ostreltest::TempDir dir("wipe");
    const std::string folder = dir.File("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/note.txt";
    ostreltest::WriteAll(path, Pattern(19));
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();  // root is no test: it may change any folder
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(path.c_str(), user, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const Outcome out = CleanFileInChild(path,
                                         [user] { return user == geteuid() || setresuid(user, user, user) == 0; });
    chmod(folder.c_str(), 0700);
    EXPECT_FALSE(out.wiped);
    EXPECT_EQ(out.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ostreltest::ReadAll(path), Pattern(19));
    ExpectOnlyEntry(folder, "note.txt");
}

// A sparse file: 10 MiB with data in a few places, each a recognisable pattern. Extents are
// given as (offset, size); the file ends with a hole when the last one does not reach its end.
struct Extent {
    off_t offset;
    size_t size;
};
const off_t kSparseSize = 10 << 20;

bool MakeSparse(const std::string& path, const std::vector<Extent>& extents) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, kSparseSize) == 0;
    for (const Extent& e : extents) {
        const Bytes data = Pattern(e.size);
        ok = ok && pwrite(fd, data.data(), data.size(), e.offset) == static_cast<ssize_t>(data.size());
    }
    ok = ok && fsync(fd) == 0;
    close(fd);
    return ok;
}

// Where the file system keeps data: (start, end) of each stretch between holes.
std::vector<std::pair<off_t, off_t>> DataMap(const std::string& path) {
    std::vector<std::pair<off_t, off_t>> out;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    struct stat st;
    fstat(fd, &st);
    for (off_t at = 0; at < st.st_size;) {
        const off_t start = lseek(fd, at, SEEK_DATA);
        if (start < 0) break;
        const off_t end = lseek(fd, start, SEEK_HOLE);
        out.emplace_back(start, end);
        at = end;
    }
    close(fd);
    return out;
}

blkcnt_t Blocks(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_blocks : -1;
}

// How many bytes of [from, to) of the extent still hold its pattern.
size_t Surviving(const Bytes& file, const Extent& e, off_t from, off_t to) {
    const Bytes pattern = Pattern(e.size);
    size_t same = 0;
    for (off_t at = std::max(from, e.offset); at < std::min(to, e.offset + static_cast<off_t>(e.size)); ++at)
        same += file[static_cast<size_t>(at)] == pattern[static_cast<size_t>(at - e.offset)];
    return same;
}
size_t Surviving(const Bytes& file, const Extent& e) {
    return Surviving(file, e, e.offset, e.offset + static_cast<off_t>(e.size));
}

// Whether the file system here keeps holes (a 10 MiB file of a few written blocks takes little room).
bool HolesKept(const std::string& path) {
    return Blocks(path) >= 0 && Blocks(path) * 512 < kSparseSize / 2 && !DataMap(path).empty();
}

// The data of a sparse file is overwritten and its holes stay holes: it takes no more room than
// before, so a wipe never fills the file system.
TEST(CleanFile, OverwritesTheDataOfASparseFileAndNotItsHoles) {
    ostreltest::TempDir dir("wipe");
    const std::string path = dir.File("sparse.img");
    const std::vector<Extent> extents = {{0, 65536}, {4 << 20, 100000}, {kSparseSize - 8192, 8192}};
    ASSERT_TRUE(MakeSparse(path, extents));
    if (!HolesKept(path)) GTEST_SKIP() << "the file system here keeps no holes";
    const blkcnt_t blocks = Blocks(path);
    const auto map = DataMap(path);

    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    bool begun = false;
    EXPECT_EQ(platform_wipe::Overwrite(fd, kSparseSize, &begun), 0);
    close(fd);
    EXPECT_TRUE(begun);
    EXPECT_EQ(Blocks(path), blocks);
    EXPECT_EQ(DataMap(path), map);
    const Bytes after = ostreltest::ReadAll(path);
    ASSERT_EQ(after.size(), static_cast<size_t>(kSparseSize));
    for (const Extent& e : extents) EXPECT_LT(Surviving(after, e), e.size / 50) << e.offset;
    // The holes still read as zeros.
    EXPECT_EQ(std::count(after.begin() + 65536 + 4096, after.begin() + (4 << 20), 0), (4 << 20) - 65536 - 4096);

    // CleanFile removes it all the same.
    EXPECT_NE(CleanFile(path.c_str(), 0), 0);
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

// A file whose last stretch is a hole, or that holds no data at all: the search for more data
// answers "none" there, which ends the overwrite and is no failure.
TEST(CleanFile, RemovesASparseFileThatEndsInAHoleOrHoldsNoData) {
    ostreltest::TempDir dir("wipe");
    const struct {
        const char* name;
        std::vector<Extent> extents;
    } cases[] = {
        {"ends-in-a-hole.img", {{0, 65536}, {1 << 20, 4096}}},
        {"all-hole.img", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(MakeSparse(path, c.extents));
        SetLastError(12345);
        EXPECT_NE(CleanFile(path.c_str(), 0), 0);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_TRUE(Entries(dir.Path()).empty());
    }
}

// A failure once overwriting has begun (here the file-size limit, met part-way) says that the
// contents were only partly overwritten, and one before the first byte changed says nothing of
// the kind: the file is as it was. Either way the file gets its name back, takes no more room
// than it did, and the data beyond the failure is still there. "Destroyed" is said only once
// every byte has been overwritten.
TEST(CleanFile, SaysHowFarAFailedOverwriteGot) {
    ostreltest::TempDir dir("wipe");
    const DWORD partly = SCRUBLET_ERROR_PARTLY_OVERWRITTEN | ERROR_FILE_TOO_LARGE;
    const struct {
        const char* name;
        bool sparse;
        std::vector<Extent> extents;  // of a sparse file; else the file is extents[0].size bytes
        rlim_t limit;
        DWORD error;
        bool begun;
    } cases[] = {
        {"dense.bin", false, {{0, 200000}}, 100000, partly, true},
        {"sparse.img", true, {{0, 65536}, {kSparseSize - 65536, 65536}}, 1 << 20, partly, true},
        {"late.img", true, {{4 << 20, 65536}}, 1 << 20, ERROR_FILE_TOO_LARGE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        if (c.sparse) {
            ASSERT_TRUE(MakeSparse(path, c.extents));
            if (!HolesKept(path)) GTEST_SKIP() << "the file system here keeps no holes";
        } else {
            ostreltest::WriteAll(path, Pattern(c.extents[0].size));
        }
        const blkcnt_t blocks = Blocks(path);
        const rlim_t limit = c.limit;
        const Outcome out = CleanFileInChild(path, [limit] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit fsize{limit, limit};
            return setrlimit(RLIMIT_FSIZE, &fsize) == 0;
        });
        EXPECT_FALSE(out.wiped);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(SCRUBLET_ERROR_CODE(out.error), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
        ExpectOnlyEntry(dir.Path(), c.name);
        EXPECT_EQ(Blocks(path), blocks);
        const Bytes after = ostreltest::ReadAll(path);
        ASSERT_EQ(after.size(), c.sparse ? static_cast<size_t>(kSparseSize) : c.extents[0].size);
        // What lies below the limit is overwritten (when anything is), what lies beyond it
        // survives.
        const off_t at = static_cast<off_t>(c.limit);
        for (const Extent& e : c.extents) {
            const off_t end = e.offset + static_cast<off_t>(e.size);
            const size_t below = static_cast<size_t>(std::max<off_t>(0, std::min(end, at) - e.offset));
            EXPECT_EQ(Surviving(after, e, at, end), e.size - below) << e.offset;
            if (c.begun)
                EXPECT_LE(Surviving(after, e, e.offset, at), below / 50) << e.offset;
            else
                EXPECT_EQ(Surviving(after, e, e.offset, at), below) << e.offset;
        }
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

}  // namespace
