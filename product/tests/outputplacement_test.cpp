// How the tasks put their outputs in place, seen by someone who may write to the output's folder:
// signing, encryption, decryption and extraction copy across file systems (forced here) without
// letting a link swapped in for the new file redirect them. A work folder swapped for a link
// while a run signs redirects no temporary and places nothing that is not whole. And a run that
// ends without its cleanup: a file size limit fails the step and leaves nothing; a run killed
// mid-decryption leaves files that the next start removes, while a running one keeps its own.
// An extraction's journal of the files it replaces: synced once for each file; a new file it
// cannot name there is not placed; and what it takes back after a failure leaves the files the
// user saved meanwhile.
#include "tasks/archivetask.h"
#include "tasks/decrypttask.h"
#include "tasks/encrypttask.h"
#include "enctasks_testkit.h"
#include "tasks/extracttask.h"
#include "tasks/taskrun.h"
#include "tasks/verifytask.h"
#include "tasks/signencrypttask.h"
#include "tasks/signtask.h"

#include "core/keptfiles.h"
#include "core/ostrelerrors.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "zip/zipwriter.h"

#include <win32/errors.h>
#include <zurkit/replacingfile.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The journals of the kept files (".placing-" and 16 hex digits, in the work folder) that this
// process has open, and how often it asks the system to sync one: fsync and fdatasync are
// defined here, in the test program, so that every call of the engine's passes through them on
// its way to the system.
namespace journals {

std::atomic<int> g_syncs{0};

bool IsJournal(int fd) {
    char target[PATH_MAX];
    const ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (size <= 0) return false;
    target[size] = '\0';
    const char* name = std::strrchr(target, '/');
    return name != nullptr && std::strncmp(name + 1, ".placing-", 9) == 0;
}

// The descriptors of the journals open now.
std::vector<int> Open() {
    std::vector<int> open;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return open;
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != own && IsJournal(fd)) open.push_back(fd);
    }
    ::closedir(listing);
    return open;
}

}  // namespace journals

extern "C" int fsync(int fd) {
    if (journals::IsJournal(fd)) ++journals::g_syncs;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    if (journals::IsJournal(fd)) ++journals::g_syncs;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

using enctest::Contents;
using enctest::RunOne;
using enctest::RunRows;
using ostrel::tasks::CryptoDecrypter;
using ostrel::tasks::CryptoEncrypter;
using ostrel::tasks::CryptoListTask;
using ostrel::tasks::CryptoSigner;
using ostrel::tasks::CryptoUniversalDataExtractor;
using ostrel::tasks::TaskResult;
using ostreltest::LogText;

unsigned ModeOf(const QString& path) {
    struct stat info;
    return ::lstat(path.toLocal8Bit().constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The attacker: the first new file made in the output folder becomes a link to the victim.
std::string g_outputFolder;
std::string g_victim;
int g_swaps = 0;
void SwapForLink(const char* name) {
    if (std::string(name).compare(0, g_outputFolder.size() + 1, g_outputFolder + "/") != 0) return;
    ::unlink(name);
    if (::symlink(g_victim.c_str(), name) == 0) ++g_swaps;
}

class OutputPlacement : public enctest::TaskTest {
protected:
    void SetUp() override {
        enctest::TaskTest::SetUp();
        ostrel::settings::SetSenderCert(enctest::Cert("signer"));
        ostrel::settings::SetAttachSign(true);
    }
    void TearDown() override {
        CZURReplacingFile::SetCommitHook(nullptr);
        ostrel::utils::SetMovesCopyForTesting(false);
        ostrel::utils::SetKeepsMoveForTesting(false);
        ostrel::utils::SetCopyMadeHookForTesting(nullptr);
        ostrel::utils::SetPlacedHookForTesting(nullptr);
        service.whileAsked = nullptr;
        enctest::TaskTest::TearDown();
    }
    // An archive `place`/`place`.zip of the files named, each holding "new <name>", made in the
    // new folder place.
    QString MakeArchive(const QString& place, const QStringList& names) {
        EXPECT_TRUE(QDir().mkpath(place));
        const QString zip = place + QLatin1Char('/') + QFileInfo(place).fileName() + QStringLiteral(".zip");
        CZipper zipper(zip.toLocal8Bit().constData(), nullptr, false);
        for (const QString& name : names) {
            const QString source = Make(QFileInfo(place).fileName() + QStringLiteral("-sources/") + name,
                                        QByteArray("new ") + name.toLocal8Bit());
            EXPECT_TRUE(zipper.AddFile(source.toLocal8Bit().constData(), true));
        }
        EXPECT_TRUE(zipper.Close());
        return zip;
    }
    // Everything in the folder, hidden entries included.
    static QStringList Entries(const QString& place) {
        return QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // An extraction of zip in a child process that arm sets up there (its seams kill the child
    // while it places the files); fails unless the child was killed.
    void ExtractKilled(const QString& zip, const std::function<void()>& arm) {
        const pid_t child = ::fork();
        if (child == 0) {
            arm();
            RunOne<CryptoUniversalDataExtractor>(zip, &service);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the placing was not killed";
    }
    // What the next start writes in the log, and does (PrepareForTasks).
    static QString Start() {
        const int logged = LogText().size();
        ostrel::utils::PrepareForTasks();
        return LogText().mid(logged);
    }
    // Files of the output folder besides the given ones.
    QStringList Others(const QStringList& known) const {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot);
        for (const QString& name : known) names.removeAll(name);
        return names;
    }
};

TEST_F(OutputPlacement, ALinkSwappedInForTheNewOutputRedirectsNoTask) {
    const QByteArray data(70000, 'd');
    const QString plain = Make(QStringLiteral("plain.txt"), data);
    // The inputs of decryption and extraction, made the ordinary way.
    ASSERT_TRUE(RunOne<CryptoEncrypter>(plain, &service).success);
    ASSERT_TRUE(RunOne<CryptoSigner>(plain, &service).success);
    const QString encrypted = folder + QStringLiteral("/sealed.bin.enc");
    const QString attached = folder + QStringLiteral("/signed.bin.sig");
    ASSERT_TRUE(QFile::rename(plain + QStringLiteral(".enc"), encrypted));
    ASSERT_TRUE(QFile::rename(plain + QStringLiteral(".sig"), attached));
    const QString victim = Make(QStringLiteral("victim"), "private key material");
    ASSERT_EQ(::chmod(victim.toLocal8Bit().constData(), 0600), 0);
    g_outputFolder = folder.toStdString();
    g_victim = victim.toStdString();

    const QString replacing = QString::fromUtf8("Ошибка замещения файла");
    // The extraction names the file it could not put in place, and what happened.
    const QString swapped = QString::fromUtf8("Не удалось поместить извлечённый файл \"%1\" на его место: пока новый "
                                              "файл записывался, на его место был подложен другой файл")
                                .arg(folder + QStringLiteral("/signed.bin"));
    const struct {
        const char* task;
        std::function<TaskResult()> run;
        QString output;
        QString error;
    } cases[] = {
        {"signing", [&] { return RunOne<CryptoSigner>(plain, &service); }, plain + QStringLiteral(".sig"), replacing},
        {"encryption", [&] { return RunOne<CryptoEncrypter>(plain, &service); }, plain + QStringLiteral(".enc"),
         replacing},
        {"decryption", [&] { return RunOne<CryptoDecrypter>(encrypted, &service); },
         folder + QStringLiteral("/sealed.bin"), replacing},
        {"extraction", [&] { return RunOne<CryptoUniversalDataExtractor>(attached, &service); },
         folder + QStringLiteral("/signed.bin"), swapped},
    };
    const QStringList inputs = {QStringLiteral("plain.txt"), QStringLiteral("sealed.bin.enc"),
                                QStringLiteral("signed.bin.sig"), QStringLiteral("victim")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        ostrel::utils::SetMovesCopyForTesting(true);
        CZURReplacingFile::SetCommitHook(SwapForLink);
        g_swaps = 0;
        const TaskResult result = c.run();
        CZURReplacingFile::SetCommitHook(nullptr);
        ostrel::utils::SetMovesCopyForTesting(false);
        EXPECT_EQ(g_swaps, 1) << "the copy path was not taken";
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorDescription, c.error);
        // The victim keeps its bytes and its mode; no output, and nothing of ours beside the
        // attacker's own link.
        EXPECT_EQ(Contents(victim), QByteArray("private key material"));
        EXPECT_EQ(ModeOf(victim), 0600u);
        EXPECT_FALSE(QFileInfo::exists(c.output));
        const QStringList others = Others(inputs);
        ASSERT_EQ(others.size(), 1) << others.join(QLatin1Char(' ')).toStdString();
        const QString link = folder + QLatin1Char('/') + others.first();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        QFile::remove(link);
        EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList());
    }
    // Without the attacker the copy path places every output, with a new file's permissions.
    ostrel::utils::SetMovesCopyForTesting(true);
    const TaskResult decrypted = RunOne<CryptoDecrypter>(encrypted, &service);
    ostrel::utils::SetMovesCopyForTesting(false);
    ASSERT_TRUE(decrypted.success) << decrypted.errorDescription.toStdString();
    EXPECT_EQ(Contents(folder + QStringLiteral("/sealed.bin")), data);
    EXPECT_EQ(ModeOf(folder + QStringLiteral("/sealed.bin")), CZURReplacingFile::NewFileMode());
}

// How a step of T on input ended in a child process under a file size limit of 256 KiB: the
// text of the run's failed row, or what went wrong instead.
struct LimitedStep {
    QString problem;
    QString text;
};
// The parent's side of a child that writes its row text into the pipe result and ends: the
// text, or why there is none (exitCodes tells what the child's own exit codes mean).
LimitedStep ChildText(pid_t child, int result[2], const char* exitCodes) {
    ::close(result[1]);
    QByteArray text;
    char block[4096];
    for (ssize_t got; (got = ::read(result[0], block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(block, static_cast<int>(got));
    }
    ::close(result[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return {QStringLiteral("no child"), QString()};
    if (WIFSIGNALED(status)) return {QStringLiteral("ended by signal %1").arg(WTERMSIG(status)), QString()};
    if (WEXITSTATUS(status) != 0)
        return {QStringLiteral("exit %1 (%2)").arg(WEXITSTATUS(status)).arg(QLatin1String(exitCodes)), QString()};
    return {QString(), QString::fromUtf8(text)};
}

// Limits the size of the files this (child) process writes to 256 KiB; false where it is refused.
bool LimitFileSize() {
    const struct rlimit limit = {256 * 1024, 256 * 1024};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

template <class T>
LimitedStep StepUnderFileSizeLimit(const QString& input, QObject* service) {
    int result[2];
    if (::pipe(result) != 0) return {QStringLiteral("no pipe"), QString()};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        ostrel::utils::PrepareForTasks();
        LimitFileSize();
        // As the run loop steps a task: a step that throws is a failed step too.
        CryptoListTask<T> task;
        if (!task.Initialize(QVariant(QStringList{input}), QVariant(), service)) ::_exit(3);
        ostrel::TaskSignaler signaler;
        QString errorText;
        QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithError,
                         [&errorText](const QString& text) { errorText = text; });
        int processed = 0;
        int succeeded = 0;
        signaler.Run(task, processed, succeeded);
        const QByteArray text = errorText.toUtf8();
        if (::write(result[1], text.constData(), static_cast<size_t>(text.size())) != text.size()) ::_exit(4);
        ::_exit(succeeded != 0 ? 1 : errorText.isEmpty() ? 2 : 0);
    }
    return ChildText(child, result, "1: the step succeeded; 2: it failed without a word; 3: no step");
}

// A file size limit below the output's size: the write fails (no SIGXFSZ ends the process), the
// step reports it as a failure to write its output (never one to read its input), and neither
// the output nor a temporary is left.
TEST_F(OutputPlacement, AFileSizeLimitFailsTheStepCleanly) {
    const QString plain = Make(QStringLiteral("big.bin"), QByteArray(1 << 20, 'b'));
    const QString signature = plain + QStringLiteral(".sig");
    const QString encrypted = plain + QStringLiteral(".enc");
    ASSERT_TRUE(RunOne<CryptoEncrypter>(plain, &service).success);
    const QString unreadable = QString::fromUtf8("не удалось прочитать");

    // Attached signing copies its input first: the copy is what cannot be written.
    const LimitedStep signing = StepUnderFileSizeLimit<CryptoSigner>(plain, &service);
    EXPECT_EQ(signing.problem, QString());
    EXPECT_TRUE(signing.text.contains(QString::fromUtf8("Ошибка записи в файл \"%1\"").arg(signature)))
        << signing.text.toStdString();
    EXPECT_FALSE(signing.text.contains(unreadable)) << signing.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(signature));
    EXPECT_EQ(Others({QStringLiteral("big.bin"), QStringLiteral("big.bin.enc")}), QStringList());

    ASSERT_TRUE(QFile::remove(plain));
    const LimitedStep decryption = StepUnderFileSizeLimit<CryptoDecrypter>(encrypted, &service);
    EXPECT_EQ(decryption.problem, QString());
    EXPECT_FALSE(QFileInfo::exists(plain));
    EXPECT_EQ(Others({QStringLiteral("big.bin.enc")}), QStringList());
}

TEST_F(OutputPlacement, WhatAKilledDecryptionLeftGoesAtTheNextStart) {
    QByteArray data(16 << 20, 'k');
    for (int i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i / 4096);
    const QString plain = Make(QStringLiteral("large.bin"), data);
    data.clear();
    ASSERT_TRUE(RunOne<CryptoEncrypter>(plain, &service).success);
    ASSERT_TRUE(QFile::remove(plain));
    const QDir work(QString::fromStdString(ostreltest::TestWorkFolder()));
    const pid_t child = ::fork();
    if (child == 0) {
        const TaskResult result = RunOne<CryptoDecrypter>(plain + QStringLiteral(".enc"), &service);
        ::_exit(result.success ? 0 : 1);
    }
    // Killed once its decrypted data has begun to reach the disk.
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
        for (const QFileInfo& entry : work.entryInfoList({QStringLiteral(".dec-*")}, QDir::Files | QDir::Hidden))
            caught = caught || entry.size() > 0;
        if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(caught && WIFSIGNALED(status)) << "the decryption was over before it could be killed";
    const QStringList left = enctest::WorkFolderLeftovers();
    // The library's new file alone: the temporary's name gets a file only when the library puts
    // its finished output there.
    EXPECT_EQ(left.filter(QRegularExpression(QStringLiteral("^\\.dec-"))).size(), 1) << left.join(' ').toStdString();
    EXPECT_EQ(left.size(), 1) << left.join(' ').toStdString();

    // The next start, beside a run that is still going (this process's own temporary).
    {
        const ostrel::utils::TempFileRemover running;
        ostrel::utils::PrepareForTasks();
        EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList{QFileInfo(running.Path()).fileName()});
    }
    EXPECT_FALSE(QFileInfo::exists(plain));
}

// ---- A work folder swapped for a link during a run -------------------------------------------

// The attacker of the work folder: at the crypto library's n-th commit of a new file made by its
// name in an open folder (named without a '/'), after the step's check of the work folder, the
// work folder goes elsewhere and a link to another folder takes its path.
int g_commitsBeforeSwap = 0;
std::string g_work;
std::string g_workMoved;
std::string g_linkTarget;
void SwapWorkFolderForLink(const char* name) {
    if (std::strchr(name, '/') != nullptr || --g_commitsBeforeSwap != 0) return;
    if (::rename(g_work.c_str(), g_workMoved.c_str()) != 0 || ::symlink(g_linkTarget.c_str(), g_work.c_str()) != 0)
        ADD_FAILURE() << "the work folder could not be swapped: " << std::strerror(errno);
}

// A run of six files whose work folder is swapped for a link in the middle of the third step,
// after its check, when the signature has been made: the signatures made before are placed
// whole; the third step and every one after it fail with a row naming the signature and saying
// that the work folder is a link; no signature of theirs is placed (no empty one either), nothing
// is written where the link leads, and nothing is left in the work folder once it is back.
// Attached and detached signatures alike.
TEST_F(OutputPlacement, AWorkFolderSwappedForALinkDuringASigningRunRedirectsNothing) {
    const QString work = QString::fromStdString(ostreltest::TestWorkFolder());
    const QString target = folder + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    g_work = work.toStdString();
    g_workMoved = g_work + ".moved";
    g_linkTarget = target.toStdString();
    QStringList inputs;
    for (int i = 1; i <= 6; ++i)
        inputs << Make(QStringLiteral("run/file%1.txt").arg(i), QByteArray(1000 * i, static_cast<char>('a' + i)));
    const QString linkReason =
        QString::fromUtf8("«%1» — символическая ссылка: свои файлы программа хранит только в собственной папке")
            .arg(work);
    for (const bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "detached");
        ostrel::settings::SetAttachSign(attached);
        CryptoListTask<CryptoSigner> task;
        ASSERT_TRUE(task.Initialize(QVariant(inputs), QVariant(), &service));
        g_commitsBeforeSwap = 3;
        CZURReplacingFile::SetCommitHook(SwapWorkFolderForLink);
        const std::vector<std::pair<bool, QString>> rows = RunRows(task);
        CZURReplacingFile::SetCommitHook(nullptr);
        ASSERT_EQ(::unlink(g_work.c_str()), 0) << "the work folder was never swapped: the crypto library committed "
                                                  "no new file by its name in the work folder";
        ASSERT_EQ(::rename(g_workMoved.c_str(), g_work.c_str()), 0);

        ASSERT_EQ(rows.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i + 1);
            const QString output = inputs[i] + QStringLiteral(".sig");
            const QString& text = rows[i].second;
            if (i < 2) {
                EXPECT_TRUE(rows[i].first) << text.toStdString();
                EXPECT_EQ(ostrel::utils::KindOf(output),
                          attached ? tarnic::CmsSignedAttached : tarnic::CmsSignedDetached);
            } else {
                EXPECT_FALSE(rows[i].first) << text.toStdString();
                EXPECT_TRUE(text.contains(QString::fromUtf8("Описание ошибки: Файл \"%1\" не создан. ").arg(output) +
                                          linkReason))
                    << text.toStdString();
                EXPECT_FALSE(QFileInfo::exists(output)) << "placed: " << output.toStdString();
            }
        }
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList());
        for (const QString& input : qAsConst(inputs)) QFile::remove(input + QStringLiteral(".sig"));
    }
}

// ---- An extraction places all of its files or none -------------------------------------------

// The attacker of the third file placed: the new file made for it becomes a link to the victim.
int g_commits = 0;
void SwapThirdForLink(const char* name) {
    if (++g_commits == 3) SwapForLink(name);
}

// An archive of a.txt, b.txt and c.txt (plain, and encrypted), beside an older a.txt whose
// replacement the user allows. A folder named b.txt in the way is found before anything is asked
// or placed: the step names it and why, and nothing is placed. A placing that fails part-way (a
// file's new file swapped for a link) takes back what it placed, gives the older a.txt back, and
// the row names the file and says what happened. Without a fault every file is placed, and no
// replaced file is left beside them.
TEST_F(OutputPlacement, AnExtractionPlacesAllOfItsFilesOrNone) {
    const QString place = folder + QStringLiteral("/place");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        Make(QStringLiteral("src/") + QLatin1String(name), QByteArray("new ") + name);
    const QString zip = place + QStringLiteral("/place.zip");
    ASSERT_TRUE(QDir().mkpath(place));
    {
        CZipper zipper(zip.toLocal8Bit().constData(), nullptr, false);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            const QString source = folder + QStringLiteral("/src/") + QLatin1String(name);
            ASSERT_TRUE(zipper.AddFile(source.toLocal8Bit().constData(), true));
        }
        ASSERT_TRUE(zipper.Close());
    }
    ASSERT_TRUE(RunOne<CryptoEncrypter>(zip, &service).success);
    const QString encrypted = zip + QStringLiteral(".enc");
    const QString a = place + QStringLiteral("/a.txt"), b = place + QStringLiteral("/b.txt");
    g_outputFolder = place.toStdString();
    g_victim = Make(QStringLiteral("victim"), "private").toStdString();
    // The file whose new file becomes a link: the third made beside its place (the decryption of the
    // encrypted archive makes one of its own first, in the temporary folder).
    const std::pair<QString, QString> inputs[] = {{zip, QStringLiteral("c.txt")}, {encrypted, QStringLiteral("b.txt")}};
    for (const auto& [input, swappedName] : inputs) {
        SCOPED_TRACE(input.toStdString());
        ASSERT_TRUE(enctest::WriteContents(a, "older a.txt"));
        ASSERT_TRUE(QDir().mkpath(b));
        service.asked.clear();
        CryptoListTask<CryptoUniversalDataExtractor> task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
        TaskResult result = task.ExecSubTask();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorDescription,
                  QString::fromUtf8("Папка \"%1\" находится на месте извлекаемого файла: ничего не извлечено").arg(b));
        EXPECT_EQ(result.lastOsError, QString());
        EXPECT_EQ(service.asked, QStringList());
        EXPECT_EQ(task.GetOutFiles(), QStringList());
        EXPECT_EQ(Contents(a), QByteArray("older a.txt"));
        EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"a.txt", "b.txt", "place.zip", "place.zip.enc"}));
        ASSERT_TRUE(QDir(b).removeRecursively());

        // The third file cannot be placed: the first two are taken back.
        ostrel::utils::SetMovesCopyForTesting(true);
        CZURReplacingFile::SetCommitHook(SwapThirdForLink);
        g_commits = 0;
        g_swaps = 0;
        CryptoListTask<CryptoUniversalDataExtractor> again;
        ASSERT_TRUE(again.Initialize(QVariant(QStringList{input}), QVariant(), &service));
        result = again.ExecSubTask();
        CZURReplacingFile::SetCommitHook(nullptr);
        ostrel::utils::SetMovesCopyForTesting(false);
        EXPECT_EQ(g_swaps, 1);
        EXPECT_FALSE(result.success);
        // The row names the file that could not be placed and why.
        EXPECT_EQ(result.errorDescription,
                  QString::fromUtf8("Не удалось поместить извлечённый файл \"%1\" на его место: пока новый файл "
                                    "записывался, на его место был подложен другой файл. Ничего не извлечено: "
                                    "извлечённые файлы не сохранены, замещённые ими файлы остались прежними")
                      .arg(place + QLatin1Char('/') + swappedName))
            << result.errorDescription.toStdString();
        EXPECT_EQ(service.asked, QStringList{a});
        EXPECT_EQ(again.GetOutFiles(), QStringList());
        EXPECT_EQ(Contents(a), QByteArray("older a.txt"));
        EXPECT_EQ(Contents(g_victim.c_str()), QByteArray("private"));
        // Nothing but the attacker's own link beside the inputs and the older a.txt.
        QStringList others =
            QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const char* known : {"a.txt", "place.zip", "place.zip.enc"}) others.removeAll(QLatin1String(known));
        ASSERT_EQ(others.size(), 1) << others.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(QFileInfo(place + QLatin1Char('/') + others.first()).isSymLink());
        QFile::remove(place + QLatin1Char('/') + others.first());
        EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList());

        // Nothing in the way: every file is placed, and no replaced file stays beside them, whether
        // it was kept as a second link or, as on a file system without links, moved aside.
        for (const bool links : {true, false}) {
            SCOPED_TRACE(links ? "kept as a second link" : "kept by a move");
            ASSERT_TRUE(enctest::WriteContents(b, "older b.txt"));
            ostrel::utils::SetKeepsMoveForTesting(!links);
            CryptoListTask<CryptoUniversalDataExtractor> placing;
            ASSERT_TRUE(placing.Initialize(QVariant(QStringList{input}), QVariant(), &service));
            result = placing.ExecSubTask();
            ostrel::utils::SetKeepsMoveForTesting(false);
            EXPECT_TRUE(result.success) << result.errorDescription.toStdString();
            EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      (QStringList{"a.txt", "b.txt", "c.txt", "place.zip", "place.zip.enc"}))
                << "a replaced file was left beside the extracted files: " << Entries(place).join(' ').toStdString();
            for (const char* name : {"a.txt", "b.txt", "c.txt"})
                EXPECT_EQ(Contents(place + QLatin1Char('/') + QLatin1String(name)), QByteArray("new ") + name);
            EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList()) << "the journal of the kept files was left";
            ASSERT_TRUE(QFile::remove(b) && QFile::remove(place + QStringLiteral("/c.txt")));
        }
    }
}

// The places of an extraction's files may change while a replace question is open: after the last
// answer every place is looked at again. A folder or a pipe that took a place (the one asked about,
// or another) refuses the step naming it, and stays as it is (never moved aside under a hidden
// name); nothing is placed, and the log names it as the row does. A file that appeared where
// nothing was asked is asked about too.
TEST_F(OutputPlacement, APlaceThatChangesWhileAQuestionIsOpenIsLookedAtAgain) {
    const QString place = folder + QStringLiteral("/changing");
    const QString zip = MakeArchive(place, {"a.txt", "b.txt", "c.txt"});
    const QString a = place + QStringLiteral("/a.txt"), c = place + QStringLiteral("/c.txt");
    const QString folderText = QString::fromUtf8("Папка \"%1\" находится на месте извлекаемого файла: ничего не извлечено");
    const QString otherText = QString::fromUtf8(
        "\"%1\" не является обычным файлом и не может быть замещён извлекаемым файлом: ничего не извлечено");
    const auto makeFolder = [](const QString& path) {
        QFile::remove(path);
        return QDir().mkpath(path + QStringLiteral("/inside"));
    };
    const auto makePipe = [](const QString& path) { return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0; };
    const auto makeFile = [](const QString& path) { return enctest::WriteContents(path, "appeared"); };
    const struct {
        const char* what;
        QString changed;  // the place that changes while the question about a.txt is open
        std::function<bool(const QString&)> change;
        QString refusal;  // the row's text; empty where the extraction goes on
        QString logged;   // the log's line of the refusal
    } cases[] = {
        {"the place asked about becomes a folder", a, makeFolder, folderText.arg(a),
         QStringLiteral("The folder \"%1\" is in the place of an extracted file: nothing was extracted").arg(a)},
        {"another place becomes a folder", c, makeFolder, folderText.arg(c),
         QStringLiteral("The folder \"%1\" is in the place of an extracted file: nothing was extracted").arg(c)},
        {"another place becomes a pipe", c, makePipe, otherText.arg(c),
         QStringLiteral("\"%1\" is no regular file and cannot be replaced by an extracted file: nothing was extracted")
             .arg(c)},
        {"another place becomes a file", c, makeFile, QString(), QString()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        for (const QString& name : Entries(place)) {
            const QFileInfo entry(place + QLatin1Char('/') + name);
            if (name == QFileInfo(zip).fileName()) continue;
            ASSERT_TRUE(entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()));
        }
        ASSERT_TRUE(enctest::WriteContents(a, "older a.txt"));
        service.asked.clear();
        bool changed = false;
        service.whileAsked = [&](const QString& path) {
            if (path == a && !changed) changed = k.change(k.changed);
        };
        CryptoListTask<CryptoUniversalDataExtractor> task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{zip}), QVariant(), &service));
        const TaskResult result = task.ExecSubTask();
        service.whileAsked = nullptr;
        ASSERT_TRUE(changed);
        if (k.refusal.isEmpty()) {
            EXPECT_TRUE(result.success) << result.errorDescription.toStdString();
            EXPECT_EQ(service.asked, (QStringList{a, c})) << "the file that appeared was not asked about";
            for (const char* name : {"a.txt", "b.txt", "c.txt"})
                EXPECT_EQ(Contents(place + QLatin1Char('/') + QLatin1String(name)), QByteArray("new ") + name);
            EXPECT_EQ(Entries(place), (QStringList{"a.txt", "b.txt", "c.txt", "changing.zip"}));
            continue;
        }
        EXPECT_FALSE(result.success) << "the row says the extraction succeeded";
        EXPECT_EQ(result.errorDescription, k.refusal);
        EXPECT_EQ(service.asked, QStringList{a});
        EXPECT_EQ(task.GetOutFiles(), QStringList());
        // What took the place is where it was, whole; nothing else was placed or left.
        QStringList expected{QStringLiteral("a.txt"), QStringLiteral("changing.zip")};
        if (k.changed == c) {
            expected << QStringLiteral("c.txt");
            EXPECT_EQ(Contents(a), QByteArray("older a.txt"));
        }
        expected.sort();
        EXPECT_EQ(Entries(place), expected) << "something was moved aside or placed: "
                                            << Entries(place).join(' ').toStdString();
        if (QFileInfo(k.changed).isDir()) {
            EXPECT_TRUE(QFileInfo(k.changed + QStringLiteral("/inside")).isDir());
        }
        const QString log = LogText();
        EXPECT_TRUE(log.contains(QStringLiteral("Nothing is extracted from \"%1\": %2").arg(zip, k.logged)))
            << "the log does not name the place as the row does";
        EXPECT_FALSE(log.contains(QStringLiteral("\"%1\" is in the place"))) << "the log's line keeps its %1";
    }
}

// ---- A run that ends while it places an extraction's files ------------------------------------

void KillAtSecondCommit(const char* /*name*/) {
    if (++g_commits == 2) ::raise(SIGKILL);
}

// The kept files of the folder, by what they hold.
std::map<QByteArray, QString> KeptIn(const QString& place) {
    std::map<QByteArray, QString> kept;
    for (const QString& name : QDir(place).entryList({QStringLiteral(".ostrel-kept-*")}, QDir::Files | QDir::Hidden))
        kept[Contents(place + QLatin1Char('/') + name)] = place + QLatin1Char('/') + name;
    return kept;
}

// A run killed while it places an extraction's files (a.txt has taken its place, b.txt's new file
// is being copied beside it) leaves the replaced files kept beside their places and its journal in
// the work folder. The next start settles them and says so in the log: a.txt's kept file goes, its
// new file being whole in its place; b.txt's takes its name back (where it was kept as a second
// link, the name holds it still and the second name goes); where a.txt holds another file by then
// (the user's), its kept file stays, named in the log, and a link in the place of a kept file is
// neither followed nor touched. A journal whose placing still runs is left alone.
TEST_F(OutputPlacement, AKillWhilePlacingIsSettledAtTheNextStart) {
    const struct {
        const char* what;
        bool links;
        bool newerFile;  // the user writes a newer a.txt before the next start
        bool keptLink;   // a.txt's kept name is a link to another file by the next start
    } cases[] = {
        {"kept as second links", true, false, false},
        {"kept by moves, as without links", false, false, false},
        {"a.txt holds another file at the next start", true, true, false},
        {"a.txt's kept name is a link at the next start", true, false, true},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString place = folder + QStringLiteral("/killed%1").arg(++n);
        const QString zip = MakeArchive(place, {"a.txt", "b.txt", "c.txt"});
        const QString a = place + QStringLiteral("/a.txt"), b = place + QStringLiteral("/b.txt");
        ASSERT_TRUE(enctest::WriteContents(a, "older a.txt") && enctest::WriteContents(b, "older b.txt"));
        ASSERT_NO_FATAL_FAILURE(ExtractKilled(zip, [&k] {
            ostrel::utils::SetKeepsMoveForTesting(!k.links);
            ostrel::utils::SetMovesCopyForTesting(true);
            g_commits = 0;
            CZURReplacingFile::SetCommitHook(KillAtSecondCommit);
        }));
        // What the killed run left.
        std::map<QByteArray, QString> kept = KeptIn(place);
        ASSERT_EQ(kept.size(), 2u);
        ASSERT_EQ(kept.count("older a.txt"), 1u);
        ASSERT_EQ(kept.count("older b.txt"), 1u);
        EXPECT_EQ(Contents(a), QByteArray("new a.txt"));
        EXPECT_EQ(QFileInfo::exists(b), k.links);
        EXPECT_EQ(enctest::WorkFolderLeftovers().filter(QRegularExpression(QStringLiteral("^\\.placing-"))).size(), 1);
        const QString victim = Make(QStringLiteral("victim%1").arg(n), "victim");
        if (k.keptLink) {
            ASSERT_TRUE(QFile::remove(kept["older a.txt"]));
            ASSERT_TRUE(QFile::link(victim, kept["older a.txt"]));
        }
        if (k.newerFile) {
            // Another file (written beside, then moved there), not the new file written over.
            const QString newer = place + QStringLiteral("/newer");
            ASSERT_TRUE(enctest::WriteContents(newer, "newer a.txt"));
            ASSERT_EQ(::rename(newer.toLocal8Bit().constData(), a.toLocal8Bit().constData()), 0);
        }

        const QString log = Start();

        EXPECT_EQ(Contents(a), QByteArray(k.newerFile ? "newer a.txt" : "new a.txt"));
        // A link is never followed, given a name or removed.
        EXPECT_EQ(Contents(victim), QByteArray("victim"));
        EXPECT_EQ(QFileInfo(victim).fileName(), QStringLiteral("victim%1").arg(n));
        EXPECT_EQ(Contents(b), QByteArray("older b.txt")) << "b.txt was not given back";
        QStringList expected{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QFileInfo(zip).fileName()};
        if (k.newerFile || k.keptLink) expected << QFileInfo(kept["older a.txt"]).fileName();
        expected.sort();
        EXPECT_EQ(Entries(place), expected)
            << "a kept file, or a new one, was left beside the files: " << Entries(place).join(' ').toStdString();
        EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList())
            << "the journal was left: " << enctest::WorkFolderLeftovers().join(' ').toStdString();
        if (k.keptLink) {
            EXPECT_TRUE(QFileInfo(kept["older a.txt"]).isSymLink());
            EXPECT_TRUE(log.contains(QStringLiteral("Left \"%1\" as it is").arg(kept["older a.txt"])))
                << log.toStdString();
        } else if (k.newerFile) {
            EXPECT_EQ(Contents(kept["older a.txt"]), QByteArray("older a.txt"));
            EXPECT_TRUE(log.contains(QStringLiteral("Left \"%1\" as it is").arg(kept["older a.txt"])))
                << log.toStdString();
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("Removed \"%1\", the file that \"%2\" held").arg(kept["older a.txt"], a)))
                << log.toStdString();
        }
        EXPECT_TRUE(log.contains(k.links ? QStringLiteral("\"%1\" was in its place: removed its second name \"%2\"")
                                               .arg(b, kept["older b.txt"])
                                         : QStringLiteral("Given back \"%1\"").arg(b)))
            << log.toStdString();
    }

    // A placing that still runs keeps its files and its journal through a start.
    const QString place = folder + QStringLiteral("/running");
    const QString a = Make(QStringLiteral("running/a.txt"), "a.txt");
    {
        ostrel::utils::KeptFiles running(place);
        ostrel::utils::KeepError error;
        ASSERT_TRUE(running.Keep(QStringLiteral("a.txt"), &error)) << error.errnoValue;
        ostrel::utils::PrepareForTasks();
        EXPECT_EQ(KeptIn(place).size(), 1u);
        EXPECT_EQ(enctest::WorkFolderLeftovers().filter(QRegularExpression(QStringLiteral("^\\.placing-"))).size(), 1);
        running.Drop();
    }
    EXPECT_EQ(Entries(place), QStringList{QStringLiteral("a.txt")});
}

// The places where the last kill tests stop a run: just after a copy's new file is made beside a
// target in g_killPlace, or just after a new file took its name.
std::string g_killPlace;
void KillAtCopyMade(const char* name) {
    if (std::string(name).compare(0, g_killPlace.size() + 1, g_killPlace + "/") == 0) ::raise(SIGKILL);
}
void KillAtPlaced(const char* /*name*/) { ::raise(SIGKILL); }

// A run killed in the last moments of placing a.txt in place of an older a.txt: just after its new
// file took the name (moved there, or copied beside it first, as onto another file system than
// the work folder), or just after that copy's new file was made, empty, beside it. The next start
// finds the name holding a file that the journal knows: where the new file took it, the kept file
// goes; otherwise the older a.txt is given back, and the copy's new file goes, told in the log.
TEST_F(OutputPlacement, AKillInAPlacingsLastMomentsIsSettledAtTheNextStart) {
    const struct {
        const char* what;
        bool links;
        bool copies;
        bool atCopyMade;  // else just after the new file took the name
    } cases[] = {
        {"moved into its name, the older kept as a second link", true, false, false},
        {"moved into its name, the older moved aside", false, false, false},
        {"copied into its name, the older kept as a second link", true, true, false},
        {"copied into its name, the older moved aside", false, true, false},
        {"its copy just made, the older kept as a second link", true, true, true},
        {"its copy just made, the older moved aside", false, true, true},
    };
    const QRegularExpression copyName(QStringLiteral("^\\.ostrel-[A-Za-z0-9]{6}$"));
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString place = folder + QStringLiteral("/moment%1").arg(++n);
        const QString zip = MakeArchive(place, {"a.txt", "b.txt"});
        const QString a = place + QStringLiteral("/a.txt");
        ASSERT_TRUE(enctest::WriteContents(a, "older a.txt"));
        ASSERT_NO_FATAL_FAILURE(ExtractKilled(zip, [&k, &place] {
            ostrel::utils::SetKeepsMoveForTesting(!k.links);
            ostrel::utils::SetMovesCopyForTesting(k.copies);
            g_killPlace = place.toStdString();
            if (k.atCopyMade)
                ostrel::utils::SetCopyMadeHookForTesting(KillAtCopyMade);
            else
                ostrel::utils::SetPlacedHookForTesting(KillAtPlaced);
        }));
        // What the killed run left.
        std::map<QByteArray, QString> kept = KeptIn(place);
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(kept.count("older a.txt"), 1u);
        const QStringList copies = Entries(place).filter(copyName);
        ASSERT_EQ(copies.size(), k.atCopyMade ? 1 : 0) << Entries(place).join(' ').toStdString();
        EXPECT_EQ(enctest::WorkFolderLeftovers().filter(QRegularExpression(QStringLiteral("^\\.placing-"))).size(), 1);

        const QString log = Start();

        EXPECT_EQ(Contents(a), QByteArray(k.atCopyMade ? "older a.txt" : "new a.txt"));
        EXPECT_EQ(Entries(place), (QStringList{QStringLiteral("a.txt"), QFileInfo(zip).fileName()}))
            << "a kept file, or a new one, was left beside the files: " << Entries(place).join(' ').toStdString();
        EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList())
            << "the journal was left: " << enctest::WorkFolderLeftovers().join(' ').toStdString();
        const QString settled =
            !k.atCopyMade ? QStringLiteral("Removed \"%1\", the file that \"%2\" held").arg(kept["older a.txt"], a)
            : k.links
                ? QStringLiteral("\"%1\" was in its place: removed its second name \"%2\"").arg(a, kept["older a.txt"])
                : QStringLiteral("Given back \"%1\"").arg(a);
        EXPECT_TRUE(log.contains(settled)) << log.toStdString();
        if (k.atCopyMade) {
            EXPECT_TRUE(
                log.contains(QStringLiteral("Removed \"%1/%2\", the new file of a copy").arg(place, copies.first())))
                << log.toStdString();
        }
    }
}

// ---- The journal of the kept files ------------------------------------------------------------

// An extraction that replaces each file it places syncs its journal once for each: the file kept
// and the new file moved into its place are named in one write, synced before either is touched.
// A copy made beside its place (as onto another file system than the work folder) is known only
// once it is made, and is named and synced then: twice for such a file. Either way every older
// file is replaced, and none is left beside the new ones.
TEST_F(OutputPlacement, AnExtractionSyncsItsJournalOnceForEachFileItReplaces) {
    const int count = 25;
    QStringList names;
    for (int i = 0; i < count; ++i) names << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    const QString place = folder + QStringLiteral("/synced");
    const QString zip = MakeArchive(place, names);
    const struct {
        const char* what;
        bool links;
        bool copies;
        int syncs;
    } cases[] = {
        {"moved into their places, the older files kept as second links", true, false, count},
        {"moved into their places, the older files moved aside", false, false, count},
        {"copied beside their places, the older files kept as second links", true, true, 2 * count},
        {"copied beside their places, the older files moved aside", false, true, 2 * count},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        for (const QString& name : names)
            ASSERT_TRUE(enctest::WriteContents(place + QLatin1Char('/') + name, "older " + name.toLocal8Bit()));
        ostrel::utils::SetKeepsMoveForTesting(!k.links);
        ostrel::utils::SetMovesCopyForTesting(k.copies);
        service.asked.clear();
        journals::g_syncs = 0;
        const TaskResult result = RunOne<CryptoUniversalDataExtractor>(zip, &service);
        const int syncs = journals::g_syncs;
        ostrel::utils::SetKeepsMoveForTesting(false);
        ostrel::utils::SetMovesCopyForTesting(false);
        EXPECT_TRUE(result.success) << result.errorDescription.toStdString();
        EXPECT_EQ(service.asked.size(), count);
        EXPECT_EQ(syncs, k.syncs) << "the journal's syncs for " << count << " files replaced";
        for (const QString& name : names)
            EXPECT_EQ(Contents(place + QLatin1Char('/') + name), "new " + name.toLocal8Bit()) << name.toStdString();
        QStringList expected = names;
        expected << QFileInfo(zip).fileName();
        expected.sort();
        EXPECT_EQ(Entries(place), expected) << Entries(place).join(' ').toStdString();
    }
}

// The user's saves while an extraction places a.txt, b.txt and c.txt: once b.txt has taken its
// place, a.txt is saved by rename (as an editor saves), and a folder takes c.txt's place. The
// extraction fails at c.txt, naming the folder; what it takes back leaves the user's a.txt as it
// is, whether a.txt's place was empty before or held an older a.txt (which then stays under its
// kept name, named in the log), and b.txt's new file goes.
std::string g_savePlace;
void SaveWhenBPlaced(const char* name) {
    if (std::strcmp(name, "b.txt") != 0) return;
    const QString place = QString::fromStdString(g_savePlace);
    const QString beside = place + QStringLiteral("/a.txt.swp");
    if (!enctest::WriteContents(beside, "saved a.txt") ||
        ::rename(beside.toLocal8Bit().constData(), (place + QStringLiteral("/a.txt")).toLocal8Bit().constData()) != 0 ||
        ::mkdir((place + QStringLiteral("/c.txt")).toLocal8Bit().constData(), 0700) != 0)
        ADD_FAILURE() << "the user's saves could not be made: " << std::strerror(errno);
}

TEST_F(OutputPlacement, ATakeBackLeavesWhatTheUserSavedInAPlaceMeanwhile) {
    int n = 0;
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "a.txt replaced an older a.txt" : "a.txt was new");
        const QString place = folder + QStringLiteral("/saved%1").arg(++n);
        const QString zip = MakeArchive(place, {"a.txt", "b.txt", "c.txt"});
        const QString a = place + QStringLiteral("/a.txt"), c = place + QStringLiteral("/c.txt");
        if (older) {
            ASSERT_TRUE(enctest::WriteContents(a, "older a.txt"));
        }
        g_savePlace = place.toStdString();
        ostrel::utils::SetPlacedHookForTesting(SaveWhenBPlaced);
        const int logged = LogText().size();
        const TaskResult result = RunOne<CryptoUniversalDataExtractor>(zip, &service);
        ostrel::utils::SetPlacedHookForTesting(nullptr);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorDescription,
                  QString::fromUtf8("Папка \"%1\" находится на месте извлекаемого файла: ничего не извлечено").arg(c));
        EXPECT_EQ(Contents(a), QByteArray("saved a.txt")) << "the user's a.txt was taken back";
        EXPECT_TRUE(QFileInfo(c).isDir());
        const std::map<QByteArray, QString> kept = KeptIn(place);
        QStringList expected{QStringLiteral("a.txt"), QStringLiteral("c.txt"), QFileInfo(zip).fileName()};
        if (older) {
            ASSERT_EQ(kept.size(), 1u);
            ASSERT_EQ(kept.count("older a.txt"), 1u);
            expected << QFileInfo(kept.at("older a.txt")).fileName();
            EXPECT_TRUE(LogText().mid(logged).contains(
                QStringLiteral("The file \"%1\" could not be given back from \"%2\": its name holds another file now")
                    .arg(a, kept.at("older a.txt"))))
                << LogText().mid(logged).toStdString();
        } else {
            EXPECT_TRUE(kept.empty());
        }
        expected.sort();
        EXPECT_EQ(Entries(place), expected)
            << "b.txt's new file, or another, was left: " << Entries(place).join(' ').toStdString();
    }
}

// The work folder's file system fills up under the journal of the kept files: from then on
// every write to the journals this process holds open fails as on a full disk.
int g_copiesMade = 0;
void FillJournals() {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) ADD_FAILURE() << "/dev/full: " << std::strerror(errno);
    const std::vector<int> open = journals::Open();
    if (open.empty()) ADD_FAILURE() << "no journal is open";
    for (const int fd : open)
        if (::dup3(full, fd, O_CLOEXEC) != fd)
            ADD_FAILURE() << "the journal could not be filled: " << std::strerror(errno);
    ::close(full);
}
// Once a.txt has taken its place.
void FillJournalsWhenAPlaced(const char* name) {
    if (std::strcmp(name, "a.txt") == 0) FillJournals();
}
// Once the copy of b.txt's new file is made beside its place, before it is recorded.
void FillJournalsWhenBCopied(const char* /*name*/) {
    if (++g_copiesMade == 2) FillJournals();
}

// An extraction of a.txt and b.txt, each replacing an older file, whose journal cannot be written
// once a.txt is in its place: when b.txt's older file is to be kept (its new file moved into its
// place, named in the same write), or when b.txt's new file has been copied beside its place
// and is to be named. b.txt's new file is not placed, a.txt's goes again, both older files are
// in their places, and the row says that the work folder could not be written, naming b.txt, with
// the system's reason; nothing is left beside them or in the work folder.
TEST_F(OutputPlacement, ANewFileThatCannotBeJournalledIsNotPlaced) {
    const struct {
        const char* what;
        bool copies;
    } cases[] = {
        {"b.txt kept with its new file named", false},
        {"b.txt's new file copied beside its place", true},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString place = folder + QStringLiteral("/unjournalled%1").arg(++n);
        const QString zip = MakeArchive(place, {"a.txt", "b.txt"});
        const QString a = place + QStringLiteral("/a.txt"), b = place + QStringLiteral("/b.txt");
        ASSERT_TRUE(enctest::WriteContents(a, "older a.txt") && enctest::WriteContents(b, "older b.txt"));
        ostrel::utils::SetMovesCopyForTesting(k.copies);
        g_copiesMade = 0;
        if (k.copies)
            ostrel::utils::SetCopyMadeHookForTesting(FillJournalsWhenBCopied);
        else
            ostrel::utils::SetPlacedHookForTesting(FillJournalsWhenAPlaced);
        CryptoListTask<CryptoUniversalDataExtractor> task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{zip}), QVariant(), &service));
        const TaskResult result = task.ExecSubTask();
        ostrel::utils::SetCopyMadeHookForTesting(nullptr);
        ostrel::utils::SetPlacedHookForTesting(nullptr);
        ostrel::utils::SetMovesCopyForTesting(false);
        EXPECT_FALSE(result.success) << "the extraction succeeded without its journal";
        EXPECT_EQ(result.errorDescription,
                  QString::fromUtf8("Ошибка записи в рабочую папку \"%1\", где создается файл \"%2\". Ничего не "
                                    "извлечено: извлечённые файлы не сохранены, замещённые ими файлы остались прежними")
                      .arg(QString::fromStdString(ostreltest::TestWorkFolder()), b));
        EXPECT_EQ(result.lastOsError.trimmed(),
                  ostrel::GetSystemErrorText(PlatformWin32ErrorFromErrno(ENOSPC), nullptr).trimmed());
        EXPECT_EQ(task.GetOutFiles(), QStringList());
        EXPECT_EQ(Contents(a), QByteArray("older a.txt"));
        EXPECT_EQ(Contents(b), QByteArray("older b.txt")) << "b.txt's new file was placed without its journal";
        EXPECT_EQ(Entries(place),
                  (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QFileInfo(zip).fileName()}))
            << Entries(place).join(' ').toStdString();
        EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList());
    }
}

// ---- A step that cannot write its output -----------------------------------------------------

// A mount namespace of this (child) process's own, in which its mounts stay: the test's file
// systems are seen by nobody else and go when the process ends. False where it is refused.
bool PrivateMounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The folder, in a private mount namespace, on a read-only view of its file system.
bool ReadOnlyInPrivate(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    return PrivateMounts() && ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// The work folder, in a private mount namespace, on a small file system of its own (256 KiB)
// that holds what its files held (the settings).
bool SmallWorkFolderInPrivate() {
    const QString work = QString::fromStdString(ostreltest::TestWorkFolder());
    std::vector<std::pair<QString, QByteArray>> kept;
    for (const QFileInfo& file : QDir(work).entryInfoList(QDir::Files | QDir::Hidden))
        kept.emplace_back(file.fileName(), Contents(file.absoluteFilePath()));
    const QByteArray path = QFile::encodeName(work);
    if (!PrivateMounts() ||
        ::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
        return false;
    for (const auto& file : kept)
        if (!enctest::WriteContents(work + QLatin1Char('/') + file.first, file.second)) return false;
    return true;
}

// Whether this process may make the mounts of a child's private namespace.
bool MountsAllowed() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(PrivateMounts() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A small file system of its own under path (tmpfs of 2 MiB), unmounted when the object goes;
// Mounted() is false where mounting is refused (no right to mount).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString& path) : m_path(path.toLocal8Bit()) {
        m_mounted = QDir().mkpath(path) &&
                    ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

// The text of the first failed row of a task's run (a later step may fail for want of what the
// failed one would have made).
QString FirstFailedRow(ostrel::tasks::CryptoTaskBase& task) {
    ostrel::TaskSignaler signaler;
    QString errorText;
    QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithError, [&errorText](const QString& text) {
        if (errorText.isEmpty()) errorText = text;
    });
    int processed = 0;
    int succeeded = 0;
    signaler.Run(task, processed, succeeded);
    return errorText;
}

template <class T>
QString FirstFailedRowOf(const QVariant& input, QObject* service) {
    T task;
    if (!task.Initialize(input, QVariant(), service)) return QStringLiteral("not initialized");
    return FirstFailedRow(task);
}

// Runs `run` in a child process with the system's texts in Russian, after `cause` (in the child);
// the row text it gave, or what went wrong instead.
LimitedStep InChild(const std::function<bool()>& cause, const std::function<QString()>& run) {
    int result[2];
    if (::pipe(result) != 0) return {QStringLiteral("no pipe"), QString()};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
        ostrel::utils::PrepareForTasks();
        if (!cause()) ::_exit(5);
        const QByteArray text = run().toUtf8();
        if (::write(result[1], text.constData(), static_cast<size_t>(text.size())) != text.size()) ::_exit(4);
        ::_exit(text.isEmpty() ? 2 : 0);
    }
    return ChildText(child, result, "2: no step failed; 5: the cause could not be made");
}

// Bytes that no compression shrinks, the same for the same seed.
QByteArray RandomBytes(int size, quint32 seed) {
    QByteArray data(size, '\0');
    for (char& byte : data) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return data;
}

// Every operation whose output cannot be written, under a file size limit, onto a full file
// system and onto a read-only one, or whose work folder has no room left, fails its row naming
// the output (the file the user asked for, never a work file) with the system's reason in the
// user's language, and leaves no output. Where the room ran out in the work folder, the row names
// that folder too; nothing else names it. A decryption with several certificates of the user's
// is one of them: the certificate worked, the writing did not.
TEST_F(OutputPlacement, AnOutputThatCannotBeWrittenIsNamedWithTheReason) {
    using ostrel::tasks::CryptoArcAndEncrypt;
    using ostrel::tasks::CryptoSignAndEncrypt;
    // Random data: the archive cannot be smaller than its file.
    const QByteArray data = RandomBytes(1280 * 1024, 12345);
    const QString plain = Make(QStringLiteral("sources/data.bin"), data);
    ASSERT_TRUE(RunOne<CryptoEncrypter>(plain, &service).success);
    ASSERT_TRUE(RunOne<CryptoSigner>(plain, &service).success);
    {
        CZipper zipper((folder + QStringLiteral("/sources/data.zip")).toLocal8Bit().constData());
        ASSERT_TRUE(zipper.AddFile(plain.toLocal8Bit().constData(), true));
        ASSERT_TRUE(zipper.Close());
    }
    const QString both = Make(QStringLiteral("sources/both.bin"), data);
    enctest::SetRecipients({"recipient", "recipient2"});
    ASSERT_TRUE(RunOne<CryptoEncrypter>(both, &service).success);
    enctest::SetRecipients({"recipient"});

    const struct {
        const char* operation;
        QString input;   // its file name in sources/
        QString output;  // the output's file name beside it
        QString (*run)(const QVariant& input, QObject* service);
    } operations[] = {
        {"signing", QStringLiteral("data.bin"), QStringLiteral("data.bin.sig"),
         &FirstFailedRowOf<CryptoListTask<CryptoSigner>>},
        {"encryption", QStringLiteral("data.bin"), QStringLiteral("data.bin.enc"),
         &FirstFailedRowOf<CryptoListTask<CryptoEncrypter>>},
        {"decryption", QStringLiteral("data.bin.enc"), QStringLiteral("data.bin"),
         &FirstFailedRowOf<CryptoListTask<CryptoDecrypter>>},
        {"decryption with two certificates", QStringLiteral("both.bin.enc"), QStringLiteral("both.bin"),
         &FirstFailedRowOf<CryptoListTask<CryptoDecrypter>>},
        {"signing and encryption", QStringLiteral("data.bin"), QStringLiteral("data.bin.sig.enc"),
         &FirstFailedRowOf<CryptoListTask<CryptoSignAndEncrypt>>},
        {"archiving and encryption", QStringLiteral("data.bin"), QStringLiteral("data.bin.zip.enc"),
         &FirstFailedRowOf<CryptoArcAndEncrypt>},
        {"extraction from a signature", QStringLiteral("data.bin.sig"), QStringLiteral("data.bin"),
         &FirstFailedRowOf<CryptoListTask<CryptoUniversalDataExtractor>>},
        {"extraction from an encrypted file", QStringLiteral("data.bin.enc"), QStringLiteral("data.bin"),
         &FirstFailedRowOf<CryptoListTask<CryptoUniversalDataExtractor>>},
        {"extraction from an archive", QStringLiteral("data.zip"), QStringLiteral("data.bin"),
         &FirstFailedRowOf<CryptoListTask<CryptoUniversalDataExtractor>>},
    };

    const QString writeFailure = QString::fromUtf8("Ошибка записи в файл \"%1\"");
    const QString work = QString::fromStdString(ostreltest::TestWorkFolder());
    const QString workFailure =
        QString::fromUtf8("Ошибка записи в рабочую папку \"%1\", где создается файл \"%2\"").arg(work);
    const bool mounts = MountsAllowed();
    SmallFileSystem small(folder + QStringLiteral("/small"));
    const QString readOnly = folder + QStringLiteral("/readonly");
    const struct {
        const char* cause;
        QString folder;  // where the input lies and the output goes
        bool needsMounts;
        std::function<bool()> apply;
        QString text;  // the failure's text, %1 for the output
        QString reason;
    } causes[] = {
        {"a file size limit", folder + QStringLiteral("/limited"), false, LimitFileSize, writeFailure,
         QString::fromUtf8("Размер файла превышает допустимый предел.")},
        {"a full file system", folder + QStringLiteral("/small"), false, [] { return true; }, writeFailure,
         QString::fromUtf8("Недостаточно места на диске.")},
        {"a read-only file system", readOnly, true, [readOnly] { return ReadOnlyInPrivate(readOnly); }, writeFailure,
         QString::fromUtf8("Файловая система доступна только для чтения.")},
        {"a work folder without room", folder + QStringLiteral("/roomy"), true,
         [] { return SmallWorkFolderInPrivate(); }, workFailure, QString::fromUtf8("Недостаточно места на диске.")},
    };
    QStringList notTried;
    for (const auto& cause : causes) {
        if ((cause.folder.endsWith(QStringLiteral("/small")) && !small.Mounted()) || (cause.needsMounts && !mounts)) {
            notTried << QString::fromUtf8(cause.cause);
            continue;
        }
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(cause.cause) + ", " + operation.operation);
            ASSERT_TRUE(QDir().mkpath(cause.folder));
            const QString input = cause.folder + QLatin1Char('/') + operation.input;
            const QString output = cause.folder + QLatin1Char('/') + operation.output;
            ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/sources/") + operation.input, input));
            const LimitedStep row = InChild(cause.apply, [&] {
                QString text = operation.run(QStringList{input}, &service);
                // What the run left in the work folder, seen from the child (a work folder of its
                // own is seen by nobody else).
                const QStringList left = enctest::WorkFolderLeftovers();
                if (!left.isEmpty()) text += QStringLiteral("\nleft in the work folder: ") + left.join(QLatin1Char(' '));
                return text;
            });
            EXPECT_EQ(row.problem, QString());
            EXPECT_TRUE(row.text.contains(cause.text.arg(output))) << row.text.toStdString();
            EXPECT_TRUE(row.text.contains(cause.reason)) << row.text.toStdString();
            // The work folder is named where the room ran out there, and nowhere else.
            EXPECT_EQ(row.text.contains(work), cause.text == workFailure) << row.text.toStdString();
            EXPECT_FALSE(row.text.contains(QStringLiteral("left in the work folder"))) << row.text.toStdString();
            EXPECT_FALSE(QFileInfo::exists(output));
            EXPECT_EQ(QDir(cause.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{operation.input});
            ASSERT_TRUE(QFile::remove(input));
        }
    }
    if (!notTried.isEmpty())
        GTEST_SKIP() << "no file system could be mounted here, not tried: " << notTried.join(", ").toStdString();
}

// Data decrypted into the work folder that become no file of the user's (an encrypted archive's
// ZIP, which extraction unpacks; the content of an encrypted file, which a check only reads) and
// cannot be written there, under a file size limit or in a work folder without room: the row names
// them for what they are and the encrypted file they come from, with the system's reason; never
// that encrypted file as the file written, nor a work file, nor the archive beside the input that
// is never written. Only where the room ran out in the work folder is the work folder named.
TEST_F(OutputPlacement, DecryptedDataThatCannotBeWrittenAreNamedForWhatTheyAre) {
    using ostrel::tasks::CryptoUniversalSignVerify;
    const QByteArray data = RandomBytes(1280 * 1024, 777);
    const QString plain = Make(QStringLiteral("in/data.bin"), data);
    const QString zip = folder + QStringLiteral("/in/data.zip");
    {
        CZipper zipper(zip.toLocal8Bit().constData());
        ASSERT_TRUE(zipper.AddFile(plain.toLocal8Bit().constData(), true));
        ASSERT_TRUE(zipper.Close());
    }
    ASSERT_TRUE(RunOne<CryptoEncrypter>(zip, &service).success);
    ASSERT_TRUE(RunOne<CryptoEncrypter>(plain, &service).success);
    ASSERT_TRUE(QFile::remove(zip) && QFile::remove(plain));
    const QString archive = zip + QStringLiteral(".enc"), sealed = plain + QStringLiteral(".enc");
    const QString work = QString::fromStdString(ostreltest::TestWorkFolder());
    const QString room = QString::fromUtf8("Недостаточно места на диске.");
    const QString size = QString::fromUtf8("Размер файла превышает допустимый предел.");
    const struct {
        const char* what;
        QString input;
        QString (*run)(const QVariant& input, QObject* service);
        bool (*cause)();
        bool needsMounts;
        QString text;
        QString reason;
    } cases[] = {
        {"extraction of an encrypted archive, a file size limit", archive,
         &FirstFailedRowOf<CryptoListTask<CryptoUniversalDataExtractor>>, LimitFileSize, false,
         QString::fromUtf8("Ошибка записи архива, расшифрованного из файла \"%1\"").arg(archive), size},
        {"extraction of an encrypted archive, a work folder without room", archive,
         &FirstFailedRowOf<CryptoListTask<CryptoUniversalDataExtractor>>, SmallWorkFolderInPrivate, true,
         QString::fromUtf8("Ошибка записи в рабочую папку \"%1\", где создается архив, расшифрованный из файла \"%2\"")
             .arg(work, archive),
         room},
        {"a check of an encrypted file, a file size limit", sealed,
         &FirstFailedRowOf<CryptoListTask<CryptoUniversalSignVerify>>, LimitFileSize, false,
         QString::fromUtf8("Ошибка записи данных, расшифрованных из файла \"%1\"").arg(sealed), size},
        {"a check of an encrypted file, a work folder without room", sealed,
         &FirstFailedRowOf<CryptoListTask<CryptoUniversalSignVerify>>, SmallWorkFolderInPrivate, true,
         QString::fromUtf8("Ошибка записи в рабочую папку \"%1\", где создаются данные, расшифрованные из файла \"%2\"")
             .arg(work, sealed),
         room},
    };
    const bool mounts = MountsAllowed();
    QStringList notTried;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsMounts && !mounts) {
            notTried << QString::fromUtf8(c.what);
            continue;
        }
        const QString input = c.input;
        const auto run = c.run;
        const LimitedStep row = InChild(c.cause, [&] { return run(QStringList{input}, &service); });
        ASSERT_EQ(row.problem, QString());
        EXPECT_TRUE(row.text.contains(QString::fromUtf8("Описание ошибки: ") + c.text + QLatin1Char('\n')))
            << row.text.toStdString();
        EXPECT_TRUE(row.text.contains(c.reason)) << row.text.toStdString();
        EXPECT_FALSE(row.text.contains(QString::fromUtf8("Ошибка записи в файл"))) << row.text.toStdString();
        EXPECT_FALSE(row.text.contains(zip + QLatin1Char('"'))) << row.text.toStdString();
        EXPECT_FALSE(row.text.contains(QString::fromUtf8("Выходной файл"))) << row.text.toStdString();
        EXPECT_EQ(row.text.contains(work), c.reason == room) << row.text.toStdString();
        EXPECT_EQ(QDir(folder + QStringLiteral("/in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("data.bin.enc"), QStringLiteral("data.zip.enc")}));
    }
    if (!notTried.isEmpty())
        GTEST_SKIP() << "no file system could be mounted here, not tried: " << notTried.join(", ").toStdString();
}

// Signing into an encrypted archive under a file size limit: the signature cannot be written, and
// its row says so naming the archive the user asked for with the system's reason. The next rows
// say why nothing was archived or encrypted, the signing that failed, never that the files are
// not on the disk; nothing is left.
TEST_F(OutputPlacement, ASignatureThatCannotBeWrittenIsWhyNothingIsArchived) {
    using ostrel::tasks::CryptoSignArcAndEncrypt;
    const QString plain = Make(QStringLiteral("limited/big.bin"), QByteArray(1 << 20, 'b'));
    const QString archive = plain + QStringLiteral(".sig.zip.enc");
    const LimitedStep run = InChild(LimitFileSize, [&] {
        CryptoSignArcAndEncrypt task;
        if (!task.Initialize(QVariant(QStringList{plain}), QVariant(), &service)) return QString();
        ostrel::TaskSignaler signaler;
        QStringList rows;
        QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithSuccess,
                         [&rows](const QString& text) { rows << QStringLiteral("success: ") + text; });
        QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithError,
                         [&rows](const QString& text) { rows << text; });
        int processed = 0;
        int succeeded = 0;
        signaler.Run(task, processed, succeeded);
        return rows.join(QStringLiteral("\n--\n"));
    });
    ASSERT_EQ(run.problem, QString());
    const QStringList rows = run.text.split(QStringLiteral("\n--\n"));
    ASSERT_EQ(rows.size(), 3) << run.text.toStdString();
    EXPECT_TRUE(rows[0].contains(QString::fromUtf8("Ошибка записи в файл \"%1\"").arg(archive))) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(QString::fromUtf8("Размер файла превышает допустимый"))) << rows[0].toStdString();
    const QString why = QString::fromUtf8("не удалось подписать \"big.bin\"");
    EXPECT_TRUE(rows[1].contains(QString::fromUtf8("Описание ошибки: Файлы не заархивированы: ") + why))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[2].contains(QString::fromUtf8("Описание ошибки: Архив не создан: ") + why)) << rows[2].toStdString();
    for (const QString& row : rows) EXPECT_FALSE(row.contains(QString::fromUtf8("не существуют"))) << row.toStdString();
    EXPECT_EQ(QDir(folder + QStringLiteral("/limited")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("big.bin")});
}

// A file that cannot be kept aside while it is replaced (here one mounted in its place, which can
// be neither linked nor moved), the second of three: the first, placed already, goes again (and
// the file it replaced gets its name back), nothing else is placed, and the row names the file
// and why, and says that nothing was extracted.
TEST_F(OutputPlacement, AFileThatCannotBeKeptAsideTakesBackWhatWasPlaced) {
    if (!MountsAllowed()) GTEST_SKIP() << "no file system could be mounted here";
    int n = 0;
    for (const bool firstReplaces : {true, false}) {
        SCOPED_TRACE(firstReplaces ? "the first file replaces one" : "the first file is new");
        const QString place = folder + QStringLiteral("/unkept%1").arg(++n);
        const QString zip = MakeArchive(place, {"a.txt", "b.txt", "c.txt"});
        const QString a = place + QStringLiteral("/a.txt"), b = place + QStringLiteral("/b.txt");
        if (firstReplaces) {
            ASSERT_TRUE(enctest::WriteContents(a, "older a.txt"));
        }
        ASSERT_TRUE(enctest::WriteContents(b, "older b.txt"));
        const QString mounted = Make(QStringLiteral("mounted%1").arg(n), "mounted");
        const LimitedStep row = InChild(
            [&] {
                return PrivateMounts() && ::mount(mounted.toLocal8Bit().constData(), b.toLocal8Bit().constData(),
                                                  nullptr, MS_BIND, nullptr) == 0;
            },
            [&] {
                CryptoListTask<CryptoUniversalDataExtractor> task;
                if (!task.Initialize(QVariant(QStringList{zip}), QVariant(), &service)) return QStringLiteral("none");
                const TaskResult result = task.ExecSubTask();
                return result.errorDescription + QLatin1Char('\n') + result.lastOsError + QLatin1Char('\n') +
                       task.GetOutFiles().join(QLatin1Char(';'));
            });
        ASSERT_EQ(row.problem, QString());
        const QStringList parts = row.text.split(QLatin1Char('\n'));
        ASSERT_EQ(parts.size(), 3) << row.text.toStdString();
        EXPECT_EQ(parts[0], QString::fromUtf8("Не удалось заместить файл \"%1\": его не удалось временно сохранить "
                                              "рядом, пока все извлекаемые файлы не займут свои места. Ничего не "
                                              "извлечено: извлечённые файлы не сохранены, замещённые ими файлы "
                                              "остались прежними")
                                .arg(b));
        EXPECT_FALSE(parts[1].isEmpty()) << "the row gives no reason";
        EXPECT_EQ(parts[2], QString()) << "files are named as extracted";
        // As it was before the run.
        if (firstReplaces)
            EXPECT_EQ(Contents(a), QByteArray("older a.txt")) << "the first file stays placed, yet the row says "
                                                                 "nothing was extracted";
        else
            EXPECT_FALSE(QFileInfo::exists(a)) << "the first file stays placed, yet the row says nothing was extracted";
        EXPECT_EQ(Contents(b), QByteArray("older b.txt"));
        EXPECT_EQ(Contents(mounted), QByteArray("mounted"));
        QStringList expected{QStringLiteral("b.txt"), QFileInfo(zip).fileName()};
        if (firstReplaces) expected << QStringLiteral("a.txt");
        expected.sort();
        EXPECT_EQ(Entries(place), expected) << Entries(place).join(' ').toStdString();
    }
}

// How a step of T on input ended in a child process under a file size limit of limit bytes.
template <class T>
LimitedStep StepUnderLimit(const QString& input, QObject* service, rlim_t limit) {
    int result[2];
    if (::pipe(result) != 0) return {QStringLiteral("no pipe"), QString()};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
        ostrel::utils::PrepareForTasks();
        const struct rlimit fileSize = {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(5);
        CryptoListTask<T> task;
        if (!task.Initialize(QVariant(QStringList{input}), QVariant(), service)) ::_exit(3);
        const std::vector<std::pair<bool, QString>> rows = RunRows(task);
        const QByteArray text = rows.size() == 1 ? rows.front().second.toUtf8() : QByteArray();
        if (::write(result[1], text.constData(), static_cast<size_t>(text.size())) != text.size()) ::_exit(4);
        ::_exit(rows.size() != 1 ? 6 : rows.front().first ? 1 : 0);
    }
    return ChildText(child, result, "1: the step succeeded; 3: no step; 5: no limit; 6: not one row");
}

// An output that cannot be made whole: a file size limit a byte below its size, so that only its
// last bytes are lost (when the file is written or flushed), a block below it, and half of it.
// Each step fails naming the output with the system's reason, never as a success; no output is
// placed (no part of one either) and nothing is left in the work folder.
TEST_F(OutputPlacement, AnOutputThatCannotBeMadeWholeIsNeverPlaced) {
    const QByteArray data = RandomBytes(300 * 1024, 4242);
    const QString plain = Make(QStringLiteral("cut/data.bin"), data);
    const QString encrypted = plain + QStringLiteral(".enc");
    ASSERT_TRUE(RunOne<CryptoEncrypter>(plain, &service).success);
    const QString sourceOfDecryption = folder + QStringLiteral("/cut/sealed.bin.enc");
    ASSERT_TRUE(QFile::rename(encrypted, sourceOfDecryption));
    const struct {
        const char* operation;
        bool attached;
        bool base64;
        QString input;
        QString output;
        TaskResult (*whole)(const QString&, QObject*);
        LimitedStep (*limited)(const QString&, QObject*, rlim_t);
    } operations[] = {
        {"attached signing", true, false, plain, plain + QStringLiteral(".sig"), &RunOne<CryptoSigner>,
         &StepUnderLimit<CryptoSigner>},
        {"attached signing in Base64", true, true, plain, plain + QStringLiteral(".sig"), &RunOne<CryptoSigner>,
         &StepUnderLimit<CryptoSigner>},
        {"detached signing", false, false, plain, plain + QStringLiteral(".sig"), &RunOne<CryptoSigner>,
         &StepUnderLimit<CryptoSigner>},
        {"encryption", true, false, plain, encrypted, &RunOne<CryptoEncrypter>, &StepUnderLimit<CryptoEncrypter>},
        {"encryption in Base64", true, true, plain, encrypted, &RunOne<CryptoEncrypter>,
         &StepUnderLimit<CryptoEncrypter>},
        {"decryption", true, false, sourceOfDecryption, folder + QStringLiteral("/cut/sealed.bin"),
         &RunOne<CryptoDecrypter>, &StepUnderLimit<CryptoDecrypter>},
    };
    const auto inputs = [this] {
        return QDir(folder + QStringLiteral("/cut")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = inputs();
    const QString writeFailure = QString::fromUtf8("Ошибка записи в файл \"%1\"");
    const QString reason = QString::fromUtf8("Размер файла превышает допустимый");
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.operation);
        ostrel::settings::SetAttachSign(operation.attached);
        ostrel::settings::SetBase64Encoding(operation.base64);
        // The whole output's size, from a run without a limit.
        const TaskResult whole = operation.whole(operation.input, &service);
        ASSERT_TRUE(whole.success) << whole.errorDescription.toStdString();
        const qint64 size = QFileInfo(operation.output).size();
        ASSERT_GT(size, 600);
        ASSERT_TRUE(QFile::remove(operation.output));
        for (const rlim_t limit : {static_cast<rlim_t>(size - 1), static_cast<rlim_t>(size - 512),
                                   static_cast<rlim_t>(size / 2)}) {
            SCOPED_TRACE(limit);
            const LimitedStep step = operation.limited(operation.input, &service, limit);
            EXPECT_EQ(step.problem, QString());
            EXPECT_TRUE(step.text.contains(writeFailure.arg(operation.output))) << step.text.toStdString();
            EXPECT_TRUE(step.text.contains(reason)) << step.text.toStdString();
            EXPECT_FALSE(QFileInfo::exists(operation.output));
            EXPECT_EQ(inputs(), before);
            EXPECT_EQ(enctest::WorkFolderLeftovers(), QStringList());
        }
    }
}

}  // namespace

#include "moc_enctasks_testkit.cpp"
