// Handle wrappers and the temporary file.
#include "support/pki.h"
#include "support/sourceline.h"

#include <kestrum/logging.h>
#include <kestrum/smartwrapper.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <mutex>
#include <set>
#include <stdexcept>

namespace {

// ---- SmartWrapper ----

struct CountingTraits {
    static std::vector<int> released;
    static void Release(int handle) { released.push_back(handle); }
};
std::vector<int> CountingTraits::released;

typedef Kestrum::SmartWrapper<int, CountingTraits> CountingWrapper;

// Each case builds a wrapper in its own scope and checks which handles its destruction passed to
// Release. Only an owned, non-zero handle that is still held is released, so only "owned" expects
// {7}. Handle 0 is skipped even when owned, FALSE ownership skips release, and Detach gives the
// handle back while leaving nothing to release.
TEST(SmartWrapper, ReleasesOnlyAnOwnedNonZeroHandleOnce) {
    struct Case {
        const char* what;
        int handle;
        BOOL owns;
        bool detach;
        std::vector<int> released;
    } cases[] = {
        {"owned", 7, TRUE, false, {7}},
        {"empty", 0, TRUE, false, {}},
        {"not owned", 7, FALSE, false, {}},
        {"handed on", 7, TRUE, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case so one case's releases cannot satisfy or spoil the next case's
        // expectation.
        CountingTraits::released.clear();
        {
            // The enclosing braces end the wrapper's life before the check below, so its
            // destructor has already run.
            CountingWrapper wrapper(c.handle, c.owns);
            if (c.detach) {
                EXPECT_EQ(wrapper.Detach(), c.handle);
            }
        }
        EXPECT_EQ(CountingTraits::released, c.released);
    }
}

// A default-built wrapper whose public handle member is written through its address, as an
// out-parameter would be, must release that handle when the scope is left by an exception, giving
// exactly {9}.
TEST(SmartWrapper, HandleFilledThroughItsAddressIsReleasedOnAnException) {
    CountingTraits::released.clear();
    try {
        CountingWrapper wrapper;
        int* out = &wrapper.handle;  // as a creating call fills it
        *out = 9;
        throw std::runtime_error("way out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(CountingTraits::released, (std::vector<int>{9}));
}

// h is declared after prov, so it is destroyed first and the hash is released before the provider
// it was created from.
TEST(SmartWrapper, CryptoApiHandlesAreReleased) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    {
        Kestrum::CryptProvWrapper prov(0);
        ASSERT_TRUE(CryptAcquireContextA(&prov.handle, nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT));
        Kestrum::CryptHashWrapper h(0);
        ASSERT_TRUE(CryptCreateHash(prov.handle, CALG_GOST_R3411_94, 0, 0, &h.handle));
        provider = prov.handle;
        hash = h.handle;
    }
    const BYTE data[1] = {1};
    // Both calls must fail because the scope above released the hash and the provider; the values
    // are kept only to show they no longer work.
    EXPECT_FALSE(CryptHashData(hash, data, 1, 0));
    DWORD size = 0;
    EXPECT_FALSE(CryptGetProvParam(provider, PP_NAME, nullptr, &size, 0));

    // A provider handed on stays usable; its new owner releases it.
    {
        Kestrum::CryptProvWrapper prov(0);
        ASSERT_TRUE(CryptAcquireContextA(&prov.handle, nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT));
        // Detach returns the handle and zeroes the wrapper's member, so the destructor releases
        // nothing and the release below is the only one.
        provider = prov.Detach();
        EXPECT_EQ(prov.handle, 0u);
    }
    // A null buffer only asks for the size, which is enough to prove the provider is still alive.
    EXPECT_TRUE(CryptGetProvParam(provider, PP_NAME, nullptr, &size, 0));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

// ---- TempFile ----

class Recorder : public Kestrum::logging::ILogger {
public:
    struct Record {
        int level;
        std::string message;
        int line;
        std::string function, file;
    };
    // Every call is stored, with its level, message, file, line and function, for the tests to
    // inspect. The second argument is ignored, and lock_ serializes concurrent writes.
    void Write(int level, const char*, const char* message, const char* file, int line,
               const char* function) override {
        std::lock_guard<std::mutex> guard(lock_);
        records.push_back(Record{level, message, line, function, file});
    }
    std::mutex lock_;
    std::vector<Record> records;
};

// The temporary folder ($TMPDIR) of one test, and the records written meanwhile.
class TempFiles : public ::testing::Test {
protected:
    // Points TMPDIR at this test's own folder, which the tests expect TempFile to use, and
    // remembers any earlier value so TearDown can restore it. It then routes logging into sink_.
    void SetUp() override {
        // An ASSERT here stops the test before TMPDIR is touched if the folder could not be made.
        ASSERT_FALSE(dir_.Path().empty());
        const char* previous = getenv("TMPDIR");
        hadTmp_ = previous != nullptr;
        if (hadTmp_)
            previousTmp_ = previous;
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        Kestrum::logging::InitLogger(&sink_);
    }
    void TearDown() override {
        // Logging is shut down before sink_ is destroyed with the fixture.
        Kestrum::logging::Shutdown();
        if (hadTmp_)
            setenv("TMPDIR", previousTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // Full paths of the folder's direct entries, without "." and "..". The set is empty when the
    // folder cannot be opened.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        if (DIR* d = opendir(dir_.Path().c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    names.insert(dir_.File(name));
            }
            closedir(d);
        }
        return names;
    }

    kestrumtest::TempDir dir_{"kestrum-tmp"};
    Recorder sink_;
    bool hadTmp_ = false;
    std::string previousTmp_;
};

// GetPath is never called, so no file may be created, none removed and nothing logged.
TEST_F(TempFiles, UnusedObjectCreatesAndRemovesNothing) {
    { Kestrum::TempFile unused; }
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(sink_.records.empty());
}

TEST_F(TempFiles, FileIsPrivateNewAndRemovedAtTheEnd) {
    // A permissive umask must not widen the file's mode: signed content passes through it.
    const mode_t previousMask = umask(0);
    std::string path;
    {
        Kestrum::TempFile file;
        const std::string opened = file.GetPath();
        path = file.GetName();
        umask(previousMask);
        ASSERT_FALSE(path.empty());
        // rfind with position 0 is a prefix test: the file must sit directly under this test's
        // folder.
        EXPECT_EQ(path.rfind(dir_.Path() + "/", 0), 0u) << path;
        EXPECT_EQ(file.GetPath(), opened);  // made once
        EXPECT_EQ(file.GetName(), path);
        struct stat info = {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(Entries(), (std::set<std::string>{path}));
    }
    umask(previousMask);
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(sink_.records.empty());
}

// All 64 objects are alive at once, so every created file must still exist with a distinct,
// non-empty name, and all of them must be gone once the vector is destroyed.
TEST_F(TempFiles, EveryObjectGetsAFileOfItsOwn) {
    std::set<std::string> paths;
    {
        std::vector<std::unique_ptr<Kestrum::TempFile>> files;
        for (int i = 0; i < 64; ++i) {
            files.emplace_back(new Kestrum::TempFile());
            ASSERT_FALSE(files.back()->GetPath().empty());
            paths.insert(files.back()->GetName());
        }
        EXPECT_EQ(paths.size(), 64u);
        EXPECT_EQ(paths.count(""), 0u);
        EXPECT_EQ(Entries(), paths);
    }
    EXPECT_TRUE(Entries().empty());
}

// The file is deleted by name before the destructor runs, and no log record may result.
TEST_F(TempFiles, FileGoneBeforeTheEndIsNoError) {
    {
        Kestrum::TempFile file;
        ASSERT_FALSE(file.GetPath().empty());
        ASSERT_EQ(::remove(file.GetName().c_str()), 0);
    }
    EXPECT_TRUE(sink_.records.empty());
}

TEST_F(TempFiles, FailedCreationIsRecordedAndRetriedOnTheNextCall) {
    // A folder whose path leaves no room for a file name within MAX_PATH.
    std::string deep = dir_.Path();
    // Each pass appends a 41-character component until fewer than 8 characters of MAX_PATH remain,
    // too few for a generated file name.
    while (deep.size() < MAX_PATH - 8) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    setenv("TMPDIR", deep.c_str(), 1);
    Kestrum::TempFile file;
    // Creation fails, GetPath returns an empty string, and exactly one error record (level 4)
    // names GenerateTempFile.
    EXPECT_EQ(file.GetPath(), "");
    ASSERT_EQ(sink_.records.size(), 1u);
    EXPECT_EQ(sink_.records[0].level, 4);
    EXPECT_EQ(kestrumtest::FileNameOf(sink_.records[0].file), "tempfile.cpp");
    // SourceLine reads the logged source file at the logged line, tying the record to that
    // KESTRUM_LOG call.
    EXPECT_NE(kestrumtest::SourceLine(sink_.records[0].file, sink_.records[0].line).find("KESTRUM_LOG(LevelError"),
              std::string::npos);
    EXPECT_EQ(sink_.records[0].function, "Kestrum::TempFile::GenerateTempFile");
    EXPECT_EQ(sink_.records[0].message.rfind("GetTempFileName failed with error: ", 0), 0u)
        << sink_.records[0].message;

    // With a usable TMPDIR the same object creates its file on the next call, so a failure is not
    // remembered.
    setenv("TMPDIR", dir_.Path().c_str(), 1);
    ASSERT_FALSE(file.GetPath().empty());
    const std::string path = file.GetName();
    EXPECT_EQ(path.rfind(dir_.Path() + "/", 0), 0u) << path;
}

// A non-empty folder put in the file's place makes removal fail. The destructor must then leave it
// in place and record one level 3 warning whose exact text holds the path and code 43.
TEST_F(TempFiles, FileThatCannotBeRemovedStaysWithAWarning) {
    std::string path;
    {
        Kestrum::TempFile file;
        ASSERT_FALSE(file.GetPath().empty());
        path = file.GetName();
        // A folder with content in its place cannot be removed as a file.
        ASSERT_EQ(::remove(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_TRUE(kestrumtest::WriteFile(path + "/content", kestrumtest::Bytes{1}));
    }
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0);
    ASSERT_EQ(sink_.records.size(), 1u);
    EXPECT_EQ(sink_.records[0].level, 3);
    EXPECT_EQ(kestrumtest::FileNameOf(sink_.records[0].file), "tempfile.cpp");
    EXPECT_NE(kestrumtest::SourceLine(sink_.records[0].file, sink_.records[0].line).find("KESTRUM_LOG(LevelWarning"),
              std::string::npos);
    EXPECT_EQ(sink_.records[0].function, "Kestrum::TempFile::~TempFile");
    EXPECT_EQ(sink_.records[0].message, "Temporary file \"" + path + "\" hasn't been removed with error: 43");
}

// The file is reached through the descriptor held since its creation: a file put in place of
// its name (by whoever may write to the temporary folder) is neither written, nor read, nor
// removed.
TEST_F(TempFiles, FileIsReachedThroughItsDescriptorWhateverHappensToItsName) {
    // GetPath gives a route to the open file, while GetName gives its name in the folder. After
    // the name is unlinked and reused by another file, writes and reads through GetPath still
    // reach the original content, and the stranger under the name keeps "other" after destruction.
    std::string name;
    {
        Kestrum::TempFile file;
        const std::string path = file.GetPath();
        ASSERT_FALSE(path.empty());
        name = file.GetName();
        ASSERT_TRUE(kestrumtest::WriteFile(path, kestrumtest::Bytes{'m', 'i', 'n', 'e'}));
        ASSERT_EQ(::unlink(name.c_str()), 0);
        ASSERT_TRUE(kestrumtest::WriteFile(name, kestrumtest::Bytes{'o', 't', 'h', 'e', 'r'}));
        EXPECT_EQ(kestrumtest::ReadFile(file.GetPath()), (kestrumtest::Bytes{'m', 'i', 'n', 'e'}));
        ASSERT_TRUE(kestrumtest::WriteFile(file.GetPath(), kestrumtest::Bytes{'n', 'e', 'w'}));
        EXPECT_EQ(kestrumtest::ReadFile(file.GetPath()), (kestrumtest::Bytes{'n', 'e', 'w'}));
    }
    EXPECT_EQ(kestrumtest::ReadFile(name), (kestrumtest::Bytes{'o', 't', 'h', 'e', 'r'}));
    ASSERT_EQ(sink_.records.size(), 1u);
    EXPECT_EQ(kestrumtest::FileNameOf(sink_.records[0].file), "tempfile.cpp");
    EXPECT_NE(kestrumtest::SourceLine(sink_.records[0].file, sink_.records[0].line).find("KESTRUM_LOG(LevelWarning"),
              std::string::npos);
    ::unlink(name.c_str());
}

}  // namespace
