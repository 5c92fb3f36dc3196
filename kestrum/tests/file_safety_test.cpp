// What every file operation (signing, encryption, decryption) guarantees about its output
// whatever happens around it: the new file cannot be redirected by a link put in its place, a
// replaced output keeps its permissions, and no temporary or partial file stays behind; each as
// an output given by its path and as one named in a folder the caller opened, which stays
// written in that folder whatever is done to the folder's path.
#include "encryption_testkit.h"

#include <ostrel/testkit.h>

#include <kestrum/encryption.h>
#include <kestrum/signing.h>

#include <win32/errors.h>
#include <tarnic/filetype.h>
#include <zurkit/replacingfile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace enctest;

const unsigned int kGost94 = CALG_GOST_R3411_94;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One file operation from an input to an output.
struct Operation {
    std::string name;
    // The input it takes: plain data or an envelope of it.
    bool envelope;
    std::function<bool(const std::string& input, const std::string& output, Kestrum::Result* result)> run;
};

// The output path's folder opened, and the output named in it, shown as the path.
class InFolder {
public:
    explicit InFolder(const std::string& output) {
        const size_t slash = output.rfind('/');
        fd_ = ::open(output.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        file_ = Kestrum::FolderFile{fd_, W(output.substr(slash + 1)), W(output)};
    }
    ~InFolder() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    const Kestrum::FolderFile& File() const { return file_; }

private:
    int fd_ = -1;
    Kestrum::FolderFile file_;
};

bool Sign(bool attached, bool base64, bool inFolder, const std::string& in, const std::string& out,
          Kestrum::Result* result) {
    const Kestrum::Certificate cert = MyCert("signer");
    if (inFolder) {
        const InFolder output(out);
        return attached ? Kestrum::SignAttachFile(W(in), output.File(), cert, kGost94, 0, nullptr, base64, nullptr,
                                                  result)
                        : Kestrum::SignDetachFile(W(in), output.File(), L"", cert, kGost94, 0, nullptr, base64,
                                                  nullptr, result);
    }
    return attached ? Kestrum::SignAttachFile(W(in), W(out), cert, kGost94, 0, nullptr, base64, nullptr, result)
                    : Kestrum::SignDetachFile(W(in), W(out), L"", cert, kGost94, 0, nullptr, base64, nullptr, result);
}

bool Encrypt(bool base64, bool inFolder, const std::string& in, const std::string& out, Kestrum::Result* result) {
    Provider gost(GostType());
    if (inFolder) {
        const InFolder output(out);
        return Kestrum::FileEncrypt(W(in), output.File(), Certs({"recipient"}), gost.Get(), Oid(kGost89), base64,
                                    nullptr, result);
    }
    return Kestrum::FileEncrypt(W(in), W(out), Certs({"recipient"}), gost.Get(), Oid(kGost89), base64, nullptr,
                                result);
}

bool Decrypt(bool withStore, bool inFolder, const std::string& in, const std::string& out, Kestrum::Result* result) {
    if (inFolder) {
        const InFolder output(out);
        return withStore ? Kestrum::FileDecrypt(W(in), output.File(), nullptr, result)
                         : Kestrum::FileDecrypt(W(in), output.File(), MyCert("recipient"), nullptr, result);
    }
    return withStore ? Kestrum::FileDecrypt(W(in), W(out), nullptr, result)
                     : Kestrum::FileDecrypt(W(in), W(out), MyCert("recipient"), nullptr, result);
}

// Every operation, its output given by path and named in an open folder ("...InFolder").
const std::vector<Operation>& Operations() {
    using namespace std::placeholders;
    static const std::vector<Operation> all = [] {
        std::vector<Operation> made;
        for (const bool inFolder : {false, true}) {
            const auto name = [inFolder](const char* base) { return std::string(base) + (inFolder ? "InFolder" : ""); };
            made.push_back({name("SignAttachedDer"), false, std::bind(Sign, true, false, inFolder, _1, _2, _3)});
            made.push_back({name("SignAttachedBase64"), false, std::bind(Sign, true, true, inFolder, _1, _2, _3)});
            made.push_back({name("SignDetachedDer"), false, std::bind(Sign, false, false, inFolder, _1, _2, _3)});
            made.push_back({name("SignDetachedBase64"), false, std::bind(Sign, false, true, inFolder, _1, _2, _3)});
            made.push_back({name("EncryptDer"), false, std::bind(Encrypt, false, inFolder, _1, _2, _3)});
            made.push_back({name("EncryptBase64"), false, std::bind(Encrypt, true, inFolder, _1, _2, _3)});
            made.push_back({name("Decrypt"), true, std::bind(Decrypt, false, inFolder, _1, _2, _3)});
            made.push_back({name("DecryptFromStore"), true, std::bind(Decrypt, true, inFolder, _1, _2, _3)});
        }
        return made;
    }();
    return all;
}

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

std::string g_victim;

// What someone who may write to the output's folder does between the writing and the rename
// (of the output itself: a temporary file of the user's own temporary folder is not theirs). A
// new file named in an open folder comes by its name alone: the output's folder, the victim's.
void SwapForLink(const char* name) {
    const std::string folder = g_victim.substr(0, g_victim.rfind('/') + 1);
    const std::string path = std::string(name).find('/') == std::string::npos ? folder + name : name;
    if (path.compare(0, folder.size(), folder) != 0)
        return;
    ::unlink(path.c_str());
    if (::symlink(g_victim.c_str(), path.c_str()) != 0)
        ADD_FAILURE() << "cannot make the link " << path;
}

class FileSafety : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Kit().Ready()) << Kit().Problem();
        const char* previous = getenv("TMPDIR");
        hadTmp_ = previous != nullptr;
        if (hadTmp_)
            previousTmp_ = previous;
        setenv("TMPDIR", temp_.Path().c_str(), 1);
        data_ = dir_.File("data.bin");
        ASSERT_TRUE(kestrumtest::WriteFile(data_, Pattern(70001, 5)));
        input_ = data_;
        if (GetParam().envelope) {
            input_ = dir_.File("data.p7m");
            ASSERT_TRUE(Encrypt(false, false, data_, input_, nullptr));
        }
        output_ = dir_.File("out.bin");
        ASSERT_TRUE(kestrumtest::WriteFile(output_, Bytes{'o', 'l', 'd'}));
        ASSERT_EQ(::chmod(output_.c_str(), 0640), 0);
    }
    void TearDown() override {
        CZURReplacingFile::SetCommitHook(nullptr);
        if (hadTmp_)
            setenv("TMPDIR", previousTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // Whatever happened, the library's temporary files are gone.
        EXPECT_TRUE(Listing(temp_.Path()).empty()) << ::testing::PrintToString(Listing(temp_.Path()));
    }

    // The folder holds the inputs and the output, nothing else.
    void ExpectOnlyInputsAndOutput() {
        std::set<std::string> expected = {"data.bin", "out.bin"};
        if (GetParam().envelope)
            expected.insert("data.p7m");
        if (!g_victim.empty())
            expected.insert("victim");
        EXPECT_EQ(Listing(dir_.Path()), expected);
    }

    kestrumtest::TempDir dir_{"kestrum-safety"};
    kestrumtest::TempDir temp_{"kestrum-safety-tmp"};
    bool hadTmp_ = false;
    std::string previousTmp_;
    std::string data_;
    std::string input_;
    std::string output_;
};

TEST_P(FileSafety, ReplacedOutputKeepsItsPermissions) {
    g_victim.clear();
    Kestrum::Result result;
    ASSERT_TRUE(GetParam().run(input_, output_, &result)) << "code " << result.code;
    EXPECT_NE(kestrumtest::ReadFile(output_), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ModeOf(output_), 0640u);
    ExpectOnlyInputsAndOutput();
}

TEST_P(FileSafety, ALinkInPlaceOfTheNewFileIsNotFollowedAndFailsTheCall) {
    g_victim = dir_.File("victim");
    ASSERT_TRUE(kestrumtest::WriteFile(g_victim, Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
    ASSERT_EQ(::chmod(g_victim.c_str(), 0600), 0);
    CZURReplacingFile::SetCommitHook(SwapForLink);
    Kestrum::Result result;
    EXPECT_FALSE(GetParam().run(input_, output_, &result));
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(kestrumtest::ReadFile(g_victim), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
    EXPECT_EQ(ModeOf(g_victim), 0600u);
    EXPECT_EQ(kestrumtest::ReadFile(output_), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ModeOf(output_), 0640u);
    CZURReplacingFile::SetCommitHook(nullptr);
    // The attacker's link is theirs to remove.
    for (const std::string& name : Listing(dir_.Path()))
        if (name[0] == '.')
            ::unlink(dir_.File(name).c_str());
    ExpectOnlyInputsAndOutput();
    g_victim.clear();
}

// Only regular files are taken: a pipe without a writer is neither waited for nor read as an
// empty file, and neither is a device or a folder.
TEST_P(FileSafety, InputThatIsNoRegularFileIsRefusedNamingIt) {
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The kernel's pseudo files too (sysfs may be missing in a container).
    for (const std::string& input : {fifo, std::string("/dev/null"), dir_.File("folder"),
                                     std::string("/proc/self/status"), std::string("/sys/kernel/uevent_seqnum")}) {
        if (input.compare(0, 5, "/sys/") == 0 && ::access(input.c_str(), R_OK) != 0) continue;
        SCOPED_TRACE(input);
        if (input == dir_.File("folder")) {
            ASSERT_EQ(::mkdir(input.c_str(), 0700), 0);
        }
        Kestrum::Result result;
        EXPECT_FALSE(GetParam().run(input, output_, &result));
        EXPECT_NE(result.code, 0);
        EXPECT_EQ(result.lastError, static_cast<DWORD>(ERROR_OPEN_FAILED));
        EXPECT_NE(std::find(result.params.begin(), result.params.end(), input), result.params.end())
            << ::testing::PrintToString(result.params);
        EXPECT_EQ(kestrumtest::ReadFile(output_), (Bytes{'o', 'l', 'd'}));
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir_.File("folder").c_str());
    ExpectOnlyInputsAndOutput();
}

// A disk that fills up (here: a file-size limit far below the output's size) fails the call,
// with the error behind it, and leaves neither a temporary nor a partial file.
TEST_P(FileSafety, FullDiskLeavesNoTemporaryOrPartialFile) {
    Kestrum::Result result;
    bool ok = true;
    {
        ostreltest::FullDisk full(512);
        try {
            ok = GetParam().run(input_, output_, &result);
        } catch (...) {
            ok = false;  // an exception of the base library may reach the caller
            result.code = -1;
        }
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(result.code, 0);
    if (result.code > 0) {
        EXPECT_NE(result.lastError, 0u);
        EXPECT_NE(result.lastError, static_cast<DWORD>(ERROR_NO_MORE_ITEMS)) << "a stale last error";
    }
    EXPECT_EQ(kestrumtest::ReadFile(output_), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ModeOf(output_), 0640u);
    ExpectOnlyInputsAndOutput();
}

INSTANTIATE_TEST_SUITE_P(Operations, FileSafety, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

// The operations with an output named in an open folder.
std::vector<Operation> FolderOperations() {
    std::vector<Operation> chosen;
    for (const Operation& operation : Operations())
        if (operation.name.find("InFolder") != std::string::npos)
            chosen.push_back(operation);
    return chosen;
}

class FolderOutput : public FileSafety {};

// An output named in an open folder is made, written and renamed in that folder whatever is done
// to the folder's path first: the folder renamed and a link to another folder put in its place.
// The output is the operation's whole output (of the size and kind the same operation gives by
// path), and the link's target gets nothing. A folder that is not open, or a name that is no
// one name of it, is refused before anything is made.
TEST_P(FolderOutput, StaysInTheFolderWhateverIsDoneToItsPath) {
    g_victim.clear();
    const std::string reference = dir_.File("reference.bin");
    ASSERT_TRUE(GetParam().run(input_, reference, nullptr));

    const std::string work = dir_.File("work"), moved = dir_.File("moved"), elsewhere = dir_.File("elsewhere");
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const int folder = ::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::rename(work.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), work.c_str()), 0);
    // The operation under test, with the folder opened before its path was changed.
    const auto run = [&](const Kestrum::FolderFile& output, Kestrum::Result* result) {
        const std::string& name = GetParam().name;
        const Kestrum::Certificate cert = MyCert("signer");
        const bool base64 = name.find("Base64") != std::string::npos;
        Provider gost(GostType());
        if (name.compare(0, 12, "SignAttached") == 0)
            return Kestrum::SignAttachFile(W(input_), output, cert, kGost94, 0, nullptr, base64, nullptr, result);
        if (name.compare(0, 12, "SignDetached") == 0)
            return Kestrum::SignDetachFile(W(input_), output, L"", cert, kGost94, 0, nullptr, base64, nullptr,
                                           result);
        if (name.compare(0, 7, "Encrypt") == 0)
            return Kestrum::FileEncrypt(W(input_), output, Certs({"recipient"}), gost.Get(), Oid(kGost89), base64,
                                        nullptr, result);
        if (name.compare(0, 16, "DecryptFromStore") == 0)
            return Kestrum::FileDecrypt(W(input_), output, nullptr, result);
        return Kestrum::FileDecrypt(W(input_), output, MyCert("recipient"), nullptr, result);
    };
    Kestrum::Result result;
    EXPECT_TRUE(run(Kestrum::FolderFile{folder, L"out.bin", W(work + "/out.bin")}, &result)) << "code " << result.code;
    EXPECT_EQ(Listing(moved), std::set<std::string>{"out.bin"});
    EXPECT_EQ(Listing(elsewhere), std::set<std::string>());
    const Bytes written = kestrumtest::ReadFile(moved + "/out.bin");
    const Bytes expected = kestrumtest::ReadFile(reference);
    EXPECT_EQ(written.size(), expected.size());
    if (GetParam().envelope) {
        EXPECT_EQ(written, expected);
    }
    EXPECT_EQ(tarnic::GetFileTypeByContent((moved + "/out.bin").c_str()),
              tarnic::GetFileTypeByContent(reference.c_str()));

    // No output where the folder is no open folder or the name no one name of it; AT_FDCWD, which
    // is no descriptor either, is not taken for the current folder (here the link's target).
    const struct {
        int folder;
        const wchar_t* name;
    } refused[] = {{-1, L"out.bin"}, {AT_FDCWD, L"out.bin"}, {folder, L""},
                   {folder, L"."},   {folder, L".."},        {folder, L"inner/out.bin"}};
    const int current = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(current, 0);
    ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
    for (const auto& r : refused) {
        SCOPED_TRACE(&r - refused);
        Kestrum::Result bad;
        EXPECT_FALSE(run(Kestrum::FolderFile{r.folder, r.name, L"refused"}, &bad));
        EXPECT_EQ(bad.code, Kestrum::errBadArguments);
    }
    ASSERT_EQ(::fchdir(current), 0);
    ::close(current);
    ::close(folder);
    EXPECT_EQ(Listing(moved), std::set<std::string>{"out.bin"});
    EXPECT_EQ(Listing(elsewhere), std::set<std::string>());
    ::unlink((moved + "/out.bin").c_str());
    ::rmdir(moved.c_str());
    ::unlink(work.c_str());
    ::rmdir(elsewhere.c_str());
    ::unlink(reference.c_str());
    ExpectOnlyInputsAndOutput();
}

INSTANTIATE_TEST_SUITE_P(Operations, FolderOutput, ::testing::ValuesIn(FolderOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

// The operations that report a write failure of their own output as such.
std::vector<Operation> EnvelopeOperations() {
    std::vector<Operation> chosen;
    for (const Operation& operation : Operations())
        if (operation.name.compare(0, 7, "Encrypt") == 0 ||
            operation.name.compare(0, 7, "Decrypt") == 0)
            chosen.push_back(operation);
    return chosen;
}

class EnvelopeOutput : public FileSafety {};

// An output that cannot be written (a file size limit) is a failure to write it: the code that
// names the output as the caller gave it, and the system's reason (not an exception, not the
// failure of a step that names neither).
TEST_P(EnvelopeOutput, AFailureToWriteItNamesItWithTheReason) {
    g_victim.clear();
    Kestrum::Result result;
    bool ok = true;
    {
        ostreltest::FullDisk full(4096);
        ok = GetParam().run(input_, output_, &result);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(result.code, Kestrum::errWriteToFile);
    EXPECT_EQ(result.params, std::vector<std::string>{output_});
    EXPECT_EQ(result.lastError, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(kestrumtest::ReadFile(output_), (Bytes{'o', 'l', 'd'}));
    ExpectOnlyInputsAndOutput();
}

INSTANTIATE_TEST_SUITE_P(Operations, EnvelopeOutput, ::testing::ValuesIn(EnvelopeOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

// The operations that write Base64: its text is encoded from a DER file made first.
std::vector<Operation> Base64Operations() {
    std::vector<Operation> chosen;
    for (const Operation& operation : Operations())
        if (operation.name.find("Base64") != std::string::npos)
            chosen.push_back(operation);
    return chosen;
}

class Base64Output : public FileSafety {};

// A Base64 output that cannot be written whole (a file-size limit above the DER's size and
// below its Base64 form's) fails the call with the system's error behind it.
TEST_P(Base64Output, FailureToWriteItGivesTheErrorBehindIt) {
    g_victim.clear();
    const std::string scratch = dir_.File("scratch.b64");
    ASSERT_TRUE(GetParam().run(input_, scratch, nullptr));
    const rlim_t text = kestrumtest::ReadFile(scratch).size();
    ASSERT_EQ(::unlink(scratch.c_str()), 0);
    Kestrum::Result result;
    bool ok = true;
    {
        ostreltest::FullDisk full(text * 7 / 8);
        ok = GetParam().run(input_, output_, &result);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(result.lastError, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    if (GetParam().name.compare(0, 4, "Sign") == 0) {
        EXPECT_EQ(result.code, Kestrum::errEncodeToBase64);
    } else {
        // The encryption names the output that could not be written, as the caller gave it.
        EXPECT_EQ(result.code, Kestrum::errWriteToFile);
        EXPECT_EQ(result.params, std::vector<std::string>{output_});
    }
    EXPECT_EQ(kestrumtest::ReadFile(output_), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ModeOf(output_), 0640u);
    ExpectOnlyInputsAndOutput();
}

INSTANTIATE_TEST_SUITE_P(Operations, Base64Output, ::testing::ValuesIn(Base64Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

}  // namespace
