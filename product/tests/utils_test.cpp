// File utilities: the private work folder, temporary files and folders and their removal on
// every way out, removal and replacement of files, output names, file kinds, plural and size
// texts.
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "core/temporaries.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include <ostrel/testkit.h>
#include <win32/errors.h>
#include <zurkit/replacingfile.h>
#include <zurkit/string.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ostreltest::Bytes;
using ostreltest::Hex;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

unsigned ModeOf(const QString& path) {
    struct stat info;
    if (::lstat(path.toLocal8Bit().constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A ContentInfo of SignedData (with or without its content) or EnvelopedData, as far as the
// kind of a file is told from its start.
Bytes SignedData(bool withContent) {
    const Bytes data = Hex("06 09 2A 86 48 86 F7 0D 01 07 01");
    const Bytes encap = withContent
                            ? ostreltest::Tlv(0x30, ostreltest::Cat({data, ostreltest::Tlv(0xA0, ostreltest::Tlv(0x04, Hex("68 69")))}))
                            : ostreltest::Tlv(0x30, data);
    const Bytes signedData = ostreltest::Tlv(0x30, ostreltest::Cat({Hex("02 01 01"), Hex("31 00"), encap, Hex("31 00")}));
    return ostreltest::Tlv(0x30, ostreltest::Cat({Hex("06 09 2A 86 48 86 F7 0D 01 07 02"), ostreltest::Tlv(0xA0, signedData)}));
}

class FileUtilities : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ostreltest::EnsureApplication();
        // The log is this process's from the start, whatever a test does to the work folder later.
        OSTREL_LOG(ostrel::logging::info) << "The tests of the file utilities start";
    }
    ostreltest::TempDir dir_;
    QString File(const char* name) const { return Q(dir_.File(name)); }
};

TEST_F(FileUtilities, WorkFolderIsPrivateToTheUser) {
    EXPECT_EQ(ostrel::utils::GetCompanyName(), QStringLiteral("Dalvoren"));
    EXPECT_EQ(ostrel::utils::GetProductName(), QStringLiteral("Orvix Ostrel"));
    const QString folder = ostrel::utils::GetAppDataFolder();
    EXPECT_EQ(folder, Q(ostreltest::TestWorkFolder()));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(Q(ostreltest::TestDataHome() + "/Dalvoren")), 0700u);
    // One that others may enter is used as it is; one that they may write in is not used, and
    // left as it is too.
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0755), 0);
    EXPECT_EQ(ostrel::utils::GetAppDataFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0755u);
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0777), 0);
    EXPECT_TRUE(ostrel::utils::GetAppDataFolder().isEmpty());
    EXPECT_EQ(ostrel::utils::OpenWorkFolder(), -1);
    EXPECT_EQ(ModeOf(folder), 0777u);
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0700), 0);
}

TEST_F(FileUtilities, TemporaryFilesAreNewPrivateFilesWithFreshNames) {
    const QString work = ostrel::utils::GetAppDataFolder();
    const QRegularExpression name(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));
    const QString first = ostrel::utils::MakeTempFilePath();
    const QString second = ostrel::utils::MakeTempFilePath();
    EXPECT_NE(first, second);
    for (const QString& path : {first, second}) {
        EXPECT_TRUE(path.startsWith(work + QLatin1Char('/'))) << path.toStdString();
        EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_EQ(ModeOf(path), 0600u);
        QFile::remove(path);
    }

    // In a given folder: a separator only where the folder text lacks one.
    const QString in = ostrel::utils::MakeTempFilePathIn(Q(dir_.Path()));
    EXPECT_EQ(QFileInfo(in).absolutePath(), Q(dir_.Path()));
    EXPECT_FALSE(in.contains(QStringLiteral("//")));
    const QString withSlash = ostrel::utils::MakeTempFilePathIn(Q(dir_.Path() + "/"));
    EXPECT_TRUE(withSlash.startsWith(Q(dir_.Path() + "/")) && !withSlash.contains(QStringLiteral("//")));
    EXPECT_TRUE(QFileInfo::exists(in) && QFileInfo::exists(withSlash));
    // A folder that is not there gives no name.
    EXPECT_TRUE(ostrel::utils::MakeTempFilePathIn(File("missing")).isEmpty());

    const QString folder = ostrel::utils::MakeTempFolderPath();
    EXPECT_TRUE(folder.startsWith(work + QLatin1Char('/')) && folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(ModeOf(folder), 0700u);
    QDir().rmdir(folder);
}

// A temporary in a folder of the work folder is made through the work folder's check one name
// at a time: a name on the way that is a link, or a folder that others may write in, gets no
// temporary, and nothing is made where a link leads.
TEST_F(FileUtilities, TemporariesInTheWorkFolderFollowNoLink) {
    const QString work = ostrel::utils::GetAppDataFolder();
    ASSERT_FALSE(work.isEmpty());
    const std::string elsewhere = dir_.File("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((elsewhere + "/inner").c_str(), 0700), 0);
    const QString linked = work + QStringLiteral("/linked"), open = work + QStringLiteral("/open");
    ASSERT_EQ(::symlink(elsewhere.c_str(), linked.toLocal8Bit().constData()), 0);
    ASSERT_EQ(::mkdir(open.toLocal8Bit().constData(), 0700), 0);
    ASSERT_EQ(::chmod(open.toLocal8Bit().constData(), 0777), 0);
    const QString own = ostrel::utils::MakeTempFolderPath();
    ASSERT_FALSE(own.isEmpty());
    for (const QString& folder : {linked, linked + QStringLiteral("/inner"), open, own + QStringLiteral("../linked")}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_TRUE(ostrel::utils::MakeTempFilePathIn(folder).isEmpty());
    }
    EXPECT_EQ(ostreltest::Capture("find " + ostreltest::Quote(elsewhere) + " " + ostreltest::Quote(open.toStdString()) +
                                  " -type f"),
              "");
    // A folder of the user's own in it takes one.
    const QString inOwn = ostrel::utils::MakeTempFilePathIn(own);
    EXPECT_TRUE(inOwn.startsWith(own)) << inOwn.toStdString();
    ostrel::utils::RemoveDirRecursive(own);
    ::unlink(linked.toLocal8Bit().constData());
    ::rmdir(open.toLocal8Bit().constData());
}

// A temporary output reserves a fresh name in the work folder and makes no file: only its writer
// does, by that name relative to Folder(). It is whole once a regular file of the user's own with
// one name is there and the work folder is still the folder it was made in; whatever has the name
// goes with the object, from that folder, and a start leaves it alone meanwhile.
TEST_F(FileUtilities, ATemporaryOutputIsReachedOnlyThroughItsFolder) {
    const QString work = ostrel::utils::GetAppDataFolder();
    ASSERT_FALSE(work.isEmpty());
    const QRegularExpression name(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));
    QString path;
    {
        const ostrel::utils::TempOutput output;
        ASSERT_TRUE(output.IsValid()) << output.Problem().shown.toStdString();
        path = output.Path();
        EXPECT_EQ(path, work + QLatin1Char('/') + QString::fromLocal8Bit(output.Name()));
        EXPECT_TRUE(name.match(QString::fromLocal8Bit(output.Name())).hasMatch()) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << "a file before its writer made one";
        ostrel::Reason reason;
        EXPECT_FALSE(output.Whole(&reason));
        EXPECT_EQ(reason.shown, QStringLiteral("It was not written whole in the work folder \"%1\".").arg(work));

        const int fd = ::openat(output.Folder(), output.Name().constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_TRUE(output.Whole(&reason)) << reason.shown.toStdString();
        // A start meanwhile keeps it: its name is marked.
        ostrel::utils::RemoveStaleTemporaries();
        EXPECT_TRUE(QFileInfo::exists(path));
        // A second name makes it no file of its own.
        const QString second = Q(dir_.File("second"));
        ASSERT_EQ(::link(path.toLocal8Bit().constData(), second.toLocal8Bit().constData()), 0);
        EXPECT_FALSE(output.Whole(&reason));
        ASSERT_EQ(::unlink(second.toLocal8Bit().constData()), 0);
        EXPECT_TRUE(output.Whole(&reason)) << reason.shown.toStdString();

        // The work folder renamed and another put in its place: the temporary stays in the first
        // one, which is no longer the work folder; a link in its place is not followed.
        const std::string moved = work.toStdString() + ".moved";
        ASSERT_EQ(::rename(work.toLocal8Bit().constData(), moved.c_str()), 0);
        ASSERT_EQ(::mkdir(work.toLocal8Bit().constData(), 0700), 0);
        EXPECT_FALSE(output.Whole(&reason));
        EXPECT_EQ(reason.shown, QStringLiteral("The work folder \"%1\" was replaced by another folder while the file "
                                               "was made.")
                                    .arg(work));
        ASSERT_EQ(::rmdir(work.toLocal8Bit().constData()), 0);
        const std::string elsewhere = dir_.File("elsewhere");
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), work.toLocal8Bit().constData()), 0);
        EXPECT_FALSE(output.Whole(&reason));
        EXPECT_TRUE(reason.shown.contains(work) && reason.shown.contains(QStringLiteral("symbolic link")))
            << reason.shown.toStdString();
        // No new temporary while the work folder is a link, and none of the helpers reaches
        // through it.
        const ostrel::utils::TempOutput refused;
        EXPECT_FALSE(refused.IsValid());
        EXPECT_TRUE(refused.Problem().shown.contains(QStringLiteral("symbolic link")))
            << refused.Problem().shown.toStdString();
        ostreltest::WriteText(elsewhere + "/victim", "keep");
        EXPECT_FALSE(ostrel::utils::RemoveFile(work + QStringLiteral("/victim")));
        ostrel::utils::RemoveDirRecursive(work);
        ostrel::utils::MoveError error;
        EXPECT_FALSE(ostrel::utils::RemoveAndCopyFile(Q(dir_.File("missing")), work + QStringLiteral("/copy"), &error));
        ostreltest::WriteText(dir_.File("source"), "source");
        EXPECT_FALSE(ostrel::utils::RemoveAndCopyFile(Q(dir_.File("source")), work + QStringLiteral("/copy"), &error));
        EXPECT_TRUE(error.reason.shown.contains(QStringLiteral("symbolic link"))) << error.reason.shown.toStdString();
        EXPECT_FALSE(ostrel::utils::ReplaceMovingFile(Q(dir_.File("source")), work + QStringLiteral("/moved"), &error));
        EXPECT_EQ(ostreltest::ReadText(elsewhere + "/victim"), "keep");
        EXPECT_EQ(ostreltest::Capture("ls -A " + ostreltest::Quote(elsewhere)), "victim\n");
        ASSERT_EQ(::unlink(work.toLocal8Bit().constData()), 0);
        ASSERT_EQ(::rename(moved.c_str(), work.toLocal8Bit().constData()), 0);
        EXPECT_TRUE(output.Whole(&reason)) << reason.shown.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "left when the object went";
}

TEST_F(FileUtilities, ScopeObjectsRemoveOnEveryWayOut) {
    QString file;
    QString folder;
    try {
        ostrel::utils::TempFileRemover remover;
        ostrel::utils::TempDirWrapper wrapper;
        file = remover.Path();
        folder = wrapper.Path();
        ASSERT_TRUE(QFileInfo::exists(file));
        ASSERT_TRUE(QFileInfo(folder).isDir());
        ostreltest::WriteText((folder + QStringLiteral("data.txt")).toStdString(), "data");
        throw std::runtime_error("leaving the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));

    {
        ostreltest::WriteText(dir_.File("given.txt"), "x");
        ostrel::utils::TempFileRemover remover(File("given.txt"));
    }
    EXPECT_FALSE(QFileInfo::exists(File("given.txt")));
}

TEST_F(FileUtilities, TempDirWrapperWithoutAWorkFolder) {
    // The work folder cannot be made where a file stands.
    const std::string saved = ostreltest::TestDataHome();
    ostreltest::WriteText(dir_.File("plain"), "x");
    ::setenv("XDG_DATA_HOME", dir_.File("plain").c_str(), 1);
    {
        ostrel::utils::TempDirWrapper wrapper;
        EXPECT_TRUE(wrapper.Path().isEmpty());
        EXPECT_TRUE(ostrel::utils::MakeTempFilePath().isEmpty());
    }
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_TRUE(ostreltest::Exists(dir_.File("plain")));
}

// A temporary folder that cannot be made says why: the work folder that cannot be used now (and
// what to do), or the system's reason for a folder that cannot be made in it.
TEST_F(FileUtilities, ATemporaryFolderThatCannotBeMadeSaysWhy) {
    ASSERT_TRUE(ostreltest::InstallRussianTranslations());
    const QByteArray work = QFile::encodeName(Q(ostreltest::TestWorkFolder()));
    ASSERT_EQ(ostrel::utils::GetAppDataFolder(), QString::fromLocal8Bit(work));
    ASSERT_EQ(::chmod(work.constData(), 0777), 0);
    ostrel::Reason expected;
    EXPECT_EQ(ostrel::utils::OpenWorkFolder(&expected), -1);
    {
        const ostrel::utils::TempDirWrapper wrapper;
        EXPECT_TRUE(wrapper.Path().isEmpty());
        EXPECT_TRUE(wrapper.Problem().shown.startsWith(QString::fromUtf8("В папку «") + QString::fromLocal8Bit(work) +
                                                       QString::fromUtf8("» может писать любой пользователь")))
            << wrapper.Problem().shown.toStdString();
        EXPECT_EQ(wrapper.Problem().shown, expected.shown);
    }
    ASSERT_EQ(::chmod(work.constData(), 0700), 0);
    // A work folder in which nothing can be made: read-only for a user, immutable for root (where
    // the file system allows it).
    int made = -1;
    int error = EACCES;
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(work.constData(), 0500), 0);
    } else {
        made = ::open(work.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (made < 0 || ::ioctl(made, FS_IOC_GETFLAGS, &flags) != 0 ||
            (flags |= FS_IMMUTABLE_FL, ::ioctl(made, FS_IOC_SETFLAGS, &flags) != 0)) {
            if (made >= 0) ::close(made);
            GTEST_SKIP() << "the tests run as root, who may write in any folder, and the file system or the "
                            "process cannot make one immutable here: run them as another user";
        }
        error = EPERM;
    }
    QString problem;
    const QString path = ostrel::utils::MakeTempFolderPath(&problem);
    if (made >= 0) {
        int flags = 0;
        ::ioctl(made, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(made, FS_IOC_SETFLAGS, &flags);
        ::close(made);
    } else {
        ::chmod(work.constData(), 0700);
    }
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(problem, QString::fromUtf8("В рабочей папке «") + QString::fromLocal8Bit(work) +
                           QString::fromUtf8("» не удается создать новую папку: ") +
                           ostrel::GetSystemErrorText(PlatformWin32ErrorFromErrno(error), nullptr));
}

// The work folder is checked again wherever something is opened in it: once its own folder or
// the company folder has been given to another user after the start, no temporary is made there,
// and the settings there are neither read nor written (they read as their defaults). Only root
// can give a folder away.
TEST_F(FileUtilities, AWorkFolderGivenToAnotherUserAfterTheStartIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const QString work = ostrel::utils::GetAppDataFolder();
    ASSERT_EQ(work, Q(ostreltest::TestWorkFolder()));
    ostrel::settings::SetTSPServerUrl(QStringLiteral("http://kept.example"));
    const QString settingsFile = ostrel::settings::SettingsFilePath(ostrel::settings::SharedScope);
    const std::string before = ostreltest::ReadText(settingsFile.toStdString());
    ASSERT_NE(before.find("kept.example"), std::string::npos);
    const QString inside = ostrel::utils::MakeTempFolderPath();
    ASSERT_FALSE(inside.isEmpty());
    for (const QString& given : {work, QFileInfo(work).path()}) {
        SCOPED_TRACE(given.toStdString());
        const QStringList entries = QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_EQ(::chown(given.toLocal8Bit().constData(), 4242, 4242), 0);
        EXPECT_TRUE(ostrel::utils::GetAppDataFolder().isEmpty());
        EXPECT_EQ(ostrel::utils::OpenWorkFolder(), -1);
        EXPECT_TRUE(ostrel::utils::MakeTempFilePath().isEmpty());
        EXPECT_TRUE(ostrel::utils::MakeTempFolderPath().isEmpty());
        EXPECT_TRUE(ostrel::utils::MakeTempFilePathIn(inside).isEmpty());
        EXPECT_TRUE(ostrel::utils::TempFileRemover().Path().isEmpty());
        EXPECT_EQ(ostrel::settings::TSPServerUrl(), QString());
        ostrel::settings::SetTSPServerUrl(QStringLiteral("http://lost.example"));
        EXPECT_EQ(ostreltest::ReadText(settingsFile.toStdString()), before);
        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
        ASSERT_EQ(::chown(given.toLocal8Bit().constData(), 0, 0), 0);
    }
    // The user's own again: used again.
    EXPECT_EQ(ostrel::settings::TSPServerUrl(), QStringLiteral("http://kept.example"));
    const QString file = ostrel::utils::MakeTempFilePath();
    EXPECT_TRUE(file.startsWith(work + QLatin1Char('/'))) << file.toStdString();
    QFile::remove(file);
    ostrel::utils::RemoveDirRecursive(inside);
    ostrel::settings::SetTSPServerUrl(QString());
}

TEST_F(FileUtilities, RemoveDirRecursiveTakesHiddenEntriesAndNeverFollowsLinks) {
    const std::string tree = dir_.File("tree");
    const std::string outside = dir_.File("outside");
    ::mkdir(tree.c_str(), 0700);
    ::mkdir((tree + "/sub").c_str(), 0700);
    ::mkdir((tree + "/.hidden-folder").c_str(), 0700);
    ::mkdir(outside.c_str(), 0700);
    ostreltest::WriteText(tree + "/a.txt", "a");
    ostreltest::WriteText(tree + "/.hidden", "h");
    ostreltest::WriteText(tree + "/sub/.b", "b");
    ostreltest::WriteText(tree + "/.hidden-folder/c", "c");
    ostreltest::WriteText(outside + "/keep.txt", "keep");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (tree + "/sub/link-to-file").c_str()), 0);

    ostrel::utils::RemoveDirRecursive(Q(tree));
    EXPECT_FALSE(ostreltest::Exists(tree));
    EXPECT_EQ(ostreltest::ReadText(outside + "/keep.txt"), "keep");
}

TEST_F(FileUtilities, RemoveFile) {
    EXPECT_TRUE(ostrel::utils::RemoveFile(QString()));
    EXPECT_TRUE(ostrel::utils::RemoveFile(File("missing")));
    ostreltest::WriteText(dir_.File("a"), "a");
    EXPECT_TRUE(ostrel::utils::RemoveFile(File("a")));
    EXPECT_FALSE(ostreltest::Exists(dir_.File("a")));
    // A dangling link is removed itself.
    ASSERT_EQ(::symlink(dir_.File("nowhere").c_str(), dir_.File("dangling").c_str()), 0);
    EXPECT_TRUE(ostrel::utils::RemoveFile(File("dangling")));
    EXPECT_NE(::access(dir_.File("dangling").c_str(), F_OK), 0);
    // A folder is no file to remove.
    ::mkdir(dir_.File("folder").c_str(), 0700);
    EXPECT_FALSE(ostrel::utils::RemoveFile(File("folder")));
}

TEST_F(FileUtilities, ReplacingAFileNeverLosesTheTarget) {
    ostreltest::WriteText(dir_.File("a"), "new content");
    ostreltest::WriteText(dir_.File("b"), "old content");
    // The same name: nothing to do.
    EXPECT_TRUE(ostrel::utils::RemoveAndCopyFile(File("a"), File("a")));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("a")), "new content");
    // Onto a new name and over an existing file; the source stays.
    EXPECT_TRUE(ostrel::utils::RemoveAndCopyFile(File("a"), File("c")));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("c")), "new content");
    EXPECT_TRUE(ostrel::utils::RemoveAndCopyFile(File("a"), File("b")));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("b")), "new content");
    EXPECT_EQ(ostreltest::ReadText(dir_.File("a")), "new content");

    // A copy that fails leaves the target as it was and nothing beside it.
    ostreltest::WriteText(dir_.File("b"), "old content");
    EXPECT_FALSE(ostrel::utils::RemoveAndCopyFile(File("missing"), File("b")));
    ::mkdir(dir_.File("folder").c_str(), 0700);
    ostreltest::WriteText(dir_.File("folder/inside"), "inside");
    EXPECT_FALSE(ostrel::utils::RemoveAndCopyFile(File("a"), File("folder")));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("b")), "old content");
    EXPECT_EQ(ostreltest::ReadText(dir_.File("folder/inside")), "inside");
    EXPECT_EQ(QDir(Q(dir_.Path())).entryList(QDir::Files | QDir::Hidden).size(), 3);   // a, b, c

    // Moving: the source is gone, the target replaced in one step.
    EXPECT_TRUE(ostrel::utils::ReplaceMovingFile(File("c"), File("b")));
    EXPECT_FALSE(ostreltest::Exists(dir_.File("c")));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("b")), "new content");
    EXPECT_FALSE(ostrel::utils::ReplaceMovingFile(File("missing"), File("b")));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("b")), "new content");
    EXPECT_TRUE(ostrel::utils::ReplaceMovingFile(File("b"), File("b")));
}

// What someone who may write to the output's folder does between the copy's creation and its
// commit: the new file's name now leads to a file of the victim.
std::string g_victim;
void SwapForLink(const char* name) {
    ::unlink(name);
    if (::symlink(g_victim.c_str(), name) != 0) ADD_FAILURE() << "no link made";
}

// Across file systems (forced by the seam) the target gets the source's permissions, whether it
// is new or replaces a file with other permissions.
TEST_F(FileUtilities, CopiesAcrossFileSystemsTakeTheSourcesMode) {
    ostrel::utils::SetMovesCopyForTesting(true);
    ostreltest::WriteText(dir_.File("src"), "data");
    ASSERT_EQ(::chmod(dir_.File("src").c_str(), 0640), 0);
    ostreltest::WriteText(dir_.File("old"), "old");
    ASSERT_EQ(::chmod(dir_.File("old").c_str(), 0600), 0);
    EXPECT_TRUE(ostrel::utils::RemoveAndCopyFile(File("src"), File("new")));
    EXPECT_EQ(ModeOf(File("new")), 0640u);
    EXPECT_TRUE(ostrel::utils::ReplaceMovingFile(File("src"), File("old")));
    EXPECT_EQ(ModeOf(File("old")), 0640u);
    EXPECT_EQ(ostreltest::ReadText(dir_.File("old")), "data");
    EXPECT_FALSE(ostreltest::Exists(dir_.File("src")));
    EXPECT_EQ(QDir(Q(dir_.Path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("new"), QStringLiteral("old")}));
    ostrel::utils::SetMovesCopyForTesting(false);
}

// A pipe is no file to copy: the copy fails at once, whether a writer holds the pipe open or
// none does (reading it would then end at once, empty), and nothing is made beside the target.
TEST_F(FileUtilities, CopiesAcrossFileSystemsRefuseAPipe) {
    const std::string fifo = dir_.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ostreltest::WriteText(dir_.File("old"), "old");
    // In a child, so that a copy that waits for the pipe ends the test rather than hangs it.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        ostrel::utils::SetMovesCopyForTesting(true);
        const bool copied = ostrel::utils::RemoveAndCopyFile(Q(fifo), File("new")) ||
                            ostrel::utils::ReplaceMovingFile(Q(fifo), File("old"));
        ::_exit(copied ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a pipe was copied";
    EXPECT_EQ(ostreltest::ReadText(dir_.File("old")), "old");
    EXPECT_EQ(QDir(Q(dir_.Path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("old"), QStringLiteral("pipe")}));
}

// A run killed while it copies onto another file system leaves the new file beside the target;
// the next start removes it, but not the file of a copy still going, nor what has taken the
// name of a killed copy's file since (another file, a link).
int g_copyReady = -1;
void StopBeforeCommit(const char*) {
    const char byte = 1;
    if (::write(g_copyReady, &byte, 1) != 1) ::_exit(5);
    for (;;) ::pause();
}

TEST_F(FileUtilities, AStartRemovesWhatAKilledCopyLeftBesideItsTarget) {
    ostreltest::WriteText(dir_.File("victim"), "private");
    const auto leftovers = [&] {
        return QDir(Q(dir_.Path()))
            .entryList({QStringLiteral(".ostrel-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    // A copy stopped once its data is written, just before it would take the target's place.
    const auto copyStopped = [&](const char* source, const char* target) {
        int ready[2];
        if (::pipe(ready) != 0) return pid_t(-1);
        ostreltest::WriteText(dir_.File(source), std::string(100000, 's'));
        const QStringList before = leftovers();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            g_copyReady = ready[1];
            ostrel::utils::SetMovesCopyForTesting(true);
            CZURReplacingFile::SetCommitHook(StopBeforeCommit);
            ostrel::utils::ReplaceMovingFile(File(source), File(target));
            ::_exit(6);
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(leftovers().size(), before.size() + 1);
        return child;
    };
    const auto killChild = [](pid_t child) {
        ::kill(child, SIGKILL);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
    };
    const auto newest = [&](const QStringList& before) {
        for (const QString& name : leftovers())
            if (!before.contains(name)) return dir_.File(name.toStdString().c_str());
        return std::string();
    };

    // Killed: its file goes at the next start.
    QStringList before = leftovers();
    killChild(copyStopped("a", "out-a"));
    const std::string killed = newest(before);
    // Killed, and its file's name taken since by another file of the user's.
    before = leftovers();
    killChild(copyStopped("b", "out-b"));
    const std::string replaced = newest(before);
    ASSERT_EQ(::rename(replaced.c_str(), dir_.File("moved-away").c_str()), 0);
    ostreltest::WriteText(replaced, "someone's new file");
    // Killed, and its file's name now a link to a victim.
    before = leftovers();
    killChild(copyStopped("c", "out-c"));
    const std::string linked = newest(before);
    ASSERT_EQ(::unlink(linked.c_str()), 0);
    ASSERT_EQ(::symlink(dir_.File("victim").c_str(), linked.c_str()), 0);
    // Still going.
    before = leftovers();
    const pid_t running = copyStopped("d", "out-d");
    const std::string held = newest(before);

    ostrel::utils::RemoveStaleTemporaries();
    EXPECT_FALSE(ostreltest::Exists(killed));
    EXPECT_EQ(ostreltest::ReadText(replaced), "someone's new file");
    struct stat info;
    ASSERT_EQ(::lstat(linked.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("victim")), "private");
    EXPECT_EQ(ostreltest::ReadText(held), std::string(100000, 's'));
    for (const char* target : {"out-a", "out-b", "out-c", "out-d"}) EXPECT_FALSE(ostreltest::Exists(dir_.File(target)));

    // Once the running copy is killed too, the next start removes its file and every record.
    killChild(running);
    ostrel::utils::RemoveStaleTemporaries();
    EXPECT_FALSE(ostreltest::Exists(held));
    EXPECT_EQ(ostreltest::ReadText(replaced), "someone's new file");
    EXPECT_EQ(QDir(ostrel::utils::GetAppDataFolder())
                  .entryList({QStringLiteral(".pending-copy-*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
              QStringList());
}

// Records of copies as a start-up finds them (written by hand here): the file a record names
// goes only when it is the user's own ".ostrel-XXXXXX" that no writer holds locked, of the device
// and inode recorded; where the record names the file alone (its writer ended before it recorded
// them), only when it is empty, with no other name; the record goes in every case.
TEST_F(FileUtilities, AStartRemovesOnlyTheCopyARecordTrulyNames) {
    enum class Holder { Nobody, OtherUser, Writer };
    const struct {
        const char* name;
        Holder holder;
        bool identified;  // the record holds the file's device and inode
        const char* bytes;
        bool secondName;
        bool removed;
    } cases[] = {
        {".ostrel-a1B2c3", Holder::Nobody, true, "copy", false, true},
        {"copy.txt", Holder::Nobody, true, "copy", false, false},
        {".ostrel-a1B2c", Holder::Nobody, true, "copy", false, false},
        {".ostrel-a1B2c3d", Holder::Nobody, true, "copy", false, false},
        {".ostrel-a1-2c3", Holder::Nobody, true, "copy", false, false},
        {".ostrel-x1Y2z3", Holder::OtherUser, true, "copy", false, false},
        {".ostrel-q1W2e3", Holder::Writer, true, "copy", false, false},
        {".ostrel-e1M2p3", Holder::Nobody, false, "", false, true},
        {".ostrel-w1R2t3", Holder::Nobody, false, "written", false, false},
        {".ostrel-l1N2k3", Holder::Nobody, false, "", true, false},
        {".ostrel-o1T2h3", Holder::OtherUser, false, "", false, false},
        {".ostrel-h1L2d3", Holder::Writer, false, "", false, false},
    };
    const std::string work = ostrel::utils::GetAppDataFolder().toStdString();
    std::vector<int> writers;
    std::vector<bool> made;
    int number = 0;
    for (const auto& c : cases) {
        const std::string path = dir_.File(c.name);
        ostreltest::WriteText(path, c.bytes);
        if (c.secondName) {
            ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
        }
        // Another user's file can be made only with the right to give it away.
        made.push_back(c.holder != Holder::OtherUser || ::chown(path.c_str(), 65534, 65534) == 0);
        if (c.holder == Holder::Writer) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            writers.push_back(fd);
        }
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        std::string record = QByteArray::fromStdString(path).toPercentEncoding("/").toStdString() + '\n';
        if (c.identified) record += std::to_string(info.st_dev) + ' ' + std::to_string(info.st_ino) + '\n';
        ostreltest::WriteText(work + "/.pending-copy-record" + std::to_string(number++), record);
    }
    ostrel::utils::RemoveStaleTemporaries();
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!made[i]) continue;
        EXPECT_EQ(ostreltest::Exists(dir_.File(cases[i].name)), !cases[i].removed) << cases[i].name;
    }
    EXPECT_EQ(QDir(Q(work)).entryList({QStringLiteral(".pending-copy-*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
              QStringList());
    for (const int fd : writers) ::close(fd);
}

TEST_F(FileUtilities, ALinkSwappedInDuringACopyIsNeitherFollowedNorPlaced) {
    ostrel::utils::SetMovesCopyForTesting(true);
    g_victim = dir_.File("victim");
    ostreltest::WriteText(g_victim, "private");
    ASSERT_EQ(::chmod(g_victim.c_str(), 0600), 0);
    ostreltest::WriteText(dir_.File("src"), "output");
    ASSERT_EQ(::chmod(dir_.File("src").c_str(), 0644), 0);
    CZURReplacingFile::SetCommitHook(SwapForLink);
    EXPECT_FALSE(ostrel::utils::ReplaceMovingFile(File("src"), File("out")));
    CZURReplacingFile::SetCommitHook(nullptr);
    ostrel::utils::SetMovesCopyForTesting(false);
    EXPECT_EQ(ostreltest::ReadText(g_victim), "private");
    EXPECT_EQ(ModeOf(Q(g_victim)), 0600u);
    EXPECT_FALSE(ostreltest::Exists(dir_.File("out")));
    EXPECT_EQ(ostreltest::ReadText(dir_.File("src")), "output") << "the source is kept when the move fails";
}

// The work folder after a killed run and beside a running one: only what nobody holds goes.
TEST_F(FileUtilities, AStartRemovesOnlyTheTemporariesNoRunningProcessHolds) {
    const QString work = ostrel::utils::GetAppDataFolder();
    const std::string w = work.toStdString();
    // A run of another process that is still going, and one that was killed: each makes a
    // temporary file, a temporary folder and a library's new file.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const auto run = [&](bool wait) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(release[1]);
            ostrel::utils::TempFileRemover file;
            ostrel::utils::TempDirWrapper folder;
            ostreltest::WriteText((folder.Path() + QStringLiteral("part")).toStdString(), "plain");
            CZURReplacingFile output(file.Path().toLocal8Bit().constData(), ".dec-");
            const bool made = !file.Path().isEmpty() && !folder.Path().isEmpty() && output.Create();
            const char byte = made ? 1 : 0;
            if (::write(ready[1], &byte, 1) != 1 || !wait) ::_exit(made ? 0 : 1);
            char any;
            while (::read(release[0], &any, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 1);
        return child;
    };
    const auto entries = [&] {
        QStringList names = QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("log"));
        names.sort();
        return names;
    };
    const QStringList before = entries();
    // The killed run: _exit without its cleanup leaves what a kill leaves.
    const pid_t killed = run(false);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    const QStringList afterKilled = entries();
    ASSERT_EQ(afterKilled.size(), before.size() + 3) << afterKilled.join(QLatin1Char(' ')).toStdString();
    const pid_t running = run(true);
    const QStringList withRunning = entries();
    ASSERT_EQ(withRunning.size(), afterKilled.size() + 3);
    // This process's own temporary counts as held too.
    ostrel::utils::TempFileRemover own;
    // Names that only look like ours are someone else's.
    ostreltest::WriteText(w + "/notes.txt", "keep");
    ostreltest::WriteText(w + "/other.tmp", "keep");
    ostreltest::WriteText(w + "/01234567-89ab-4cde-8f01-23456789abcd.tmp.keep", "keep");
    ASSERT_EQ(::symlink((w + "/notes.txt").c_str(), (w + "/01234567-89ab-4cde-8f01-23456789abcd.tmp").c_str()), 0);
    ASSERT_EQ(::mkdir((w + "/.dec-folder").c_str(), 0700), 0);

    EXPECT_EQ(ostrel::utils::RemoveStaleTemporaries(), 3);
    QStringList expected = withRunning;
    for (const QString& name : afterKilled)
        if (!before.contains(name)) expected.removeAll(name);
    expected << QFileInfo(own.Path()).fileName() << QStringLiteral("notes.txt") << QStringLiteral("other.tmp")
             << QStringLiteral("01234567-89ab-4cde-8f01-23456789abcd.tmp")
             << QStringLiteral("01234567-89ab-4cde-8f01-23456789abcd.tmp.keep") << QStringLiteral(".dec-folder");
    expected.sort();
    EXPECT_EQ(entries().join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());

    // Once the running one is done, its temporaries are its own to remove.
    ::close(release[1]);
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* name : {"/notes.txt", "/other.tmp", "/01234567-89ab-4cde-8f01-23456789abcd.tmp",
                             "/01234567-89ab-4cde-8f01-23456789abcd.tmp.keep"})
        ::unlink((w + name).c_str());
    ::rmdir((w + "/.dec-folder").c_str());
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(release[0]);
}

// The start's record of what it swept tells the count in words that agree with it: "1 temporary",
// "2 temporaries".
TEST_F(FileUtilities, AStartTellsHowManyTemporariesItRemoved) {
    const QString work = ostrel::utils::GetAppDataFolder();
    ASSERT_FALSE(work.isEmpty());
    const struct {
        int left;
        const char* told;
    } cases[] = {{1, "Removed 1 temporary left by ended runs in: "},
                 {2, "Removed 2 temporaries left by ended runs in: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        // What earlier tests' runs left goes first.
        ostrel::utils::RemoveStaleTemporaries();
        // Files of runs that ended: temporaries that no running process marks.
        for (int i = 0; i < c.left; ++i)
            ASSERT_TRUE(ostreltest::WriteText(
                (work + QStringLiteral("/0123abcd-89ab-4cde-8f01-23456789abc%1.tmp").arg(i)).toStdString(), "left"));
        const int logged = ostreltest::LogText().size();
        EXPECT_EQ(ostrel::utils::RemoveStaleTemporaries(), c.left);
        const QString log = ostreltest::LogText().mid(logged);
        EXPECT_TRUE(log.contains(QLatin1String(c.told) + work)) << log.toStdString();
    }
}

TEST_F(FileUtilities, TextFiles) {
    const QString text = QString::fromUtf8("первая строка\nsecond line\n");
    EXPECT_TRUE(ostrel::utils::WriteStringToFile(File("t.xml"), text));
    EXPECT_EQ(ostrel::utils::ReadFileToString(File("t.xml")), text);
    EXPECT_EQ(ostreltest::ReadText(dir_.File("t.xml")), std::string(text.toUtf8().constData()));
    EXPECT_FALSE(ostrel::utils::WriteStringToFile(File("missing/t.xml"), text));
    EXPECT_TRUE(ostrel::utils::ReadFileToString(File("missing/t.xml")).isEmpty());
}

TEST_F(FileUtilities, OutputNames) {
    EXPECT_EQ(ostrel::utils::AddSigExtension(QStringLiteral("/d/a.txt")), QStringLiteral("/d/a.txt.sig"));
    EXPECT_EQ(ostrel::utils::AddEncExtension(QStringLiteral("/d/a.txt.enc")), QStringLiteral("/d/a.txt.enc.enc"));
    EXPECT_EQ(ostrel::utils::GetDataFileNameOfSignFile(QStringLiteral("/d/a.txt.sig")), QStringLiteral("/d/a.txt"));
    EXPECT_TRUE(ostrel::utils::GetDataFileNameOfSignFile(QStringLiteral(".sig")).isEmpty());
    EXPECT_TRUE(ostrel::utils::GetDataFileNameOfSignFile(QStringLiteral("/d/a.txt.SIG")).isEmpty());
    EXPECT_EQ(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/d/a.txt.enc")), QStringLiteral("/d/a.txt"));
    EXPECT_EQ(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/d/a.txt")), QStringLiteral("/d/a.txt.dec"));
    EXPECT_EQ(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/t/"), QStringLiteral("/d/a.txt.enc")),
              QStringLiteral("/t/a.txt"));
    EXPECT_EQ(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/t/"), QStringLiteral("/d/a.txt")),
              QStringLiteral("/t/a.txt.dec"));
    EXPECT_TRUE(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/t/"), QString()).isEmpty());
    // A file named by the extension alone: without it nothing but its folder would be left.
    EXPECT_TRUE(ostrel::utils::GetDataFileNameOfSignFile(QStringLiteral("/d/sub/.sig")).isEmpty());
    EXPECT_EQ(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/d/sub/.enc")),
              QStringLiteral("/d/sub/.enc.dec"));
    EXPECT_EQ(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/t/"), QStringLiteral("/d/sub/.enc")),
              QStringLiteral("/t/.enc.dec"));
    EXPECT_EQ(ostrel::utils::GenerateDecryptedFileName(QStringLiteral("/d/sub/x.enc")), QStringLiteral("/d/sub/x"));
    EXPECT_EQ(ostrel::utils::GetDataFileNameOfSignFile(QStringLiteral("/d/sub/x.sig")), QStringLiteral("/d/sub/x"));
}

TEST_F(FileUtilities, FileKinds) {
    ostreltest::WriteAll(dir_.File("x"), Hex("00 01 02"));
    ostreltest::WriteAll(dir_.File("x.sig"), SignedData(false));
    ostreltest::WriteAll(dir_.File("y"), Hex("00 01 02"));
    ostreltest::WriteAll(dir_.File("y.sig"), Hex("00 01 02"));
    ostreltest::WriteAll(dir_.File("attached.sig"), SignedData(true));
    ostreltest::WriteText(dir_.File("empty.zip"), "");
    ostreltest::WriteText(dir_.File("any.zip"), "not really an archive");
    ostreltest::WriteText(dir_.File("upper.ZIP"), "not really an archive");

    EXPECT_TRUE(ostrel::utils::CheckFileAttachSign(File("x.sig")));
    EXPECT_TRUE(ostrel::utils::CheckFileAttachSign(File("attached.sig")));
    EXPECT_FALSE(ostrel::utils::CheckFileAttachSign(File("x")));
    EXPECT_FALSE(ostrel::utils::CheckFileAttachSign(File("missing")));
    EXPECT_FALSE(ostrel::utils::IsEncryptedFile(File("x.sig")));

    EXPECT_FALSE(ostrel::utils::IsZipFile(File("empty.zip")));
    EXPECT_TRUE(ostrel::utils::IsZipFile(File("any.zip")));
    EXPECT_FALSE(ostrel::utils::IsZipFile(File("upper.ZIP")));

    EXPECT_TRUE(ostrel::utils::CheckFilesExistAndNotEmpty({}));
    EXPECT_TRUE(ostrel::utils::CheckFilesExistAndNotEmpty({File("x"), File("any.zip")}));
    EXPECT_FALSE(ostrel::utils::CheckFilesExistAndNotEmpty({File("x"), File("empty.zip")}));
    EXPECT_FALSE(ostrel::utils::CheckFilesExistAndNotEmpty({File("missing")}));
    EXPECT_FALSE(ostrel::utils::CheckFilesExistAndNotEmpty({Q(dir_.Path())}));
    EXPECT_TRUE(ostrel::utils::CheckFilesEncrypted({}));
    EXPECT_FALSE(ostrel::utils::CheckFilesEncrypted({File("x.sig")}));
    EXPECT_TRUE(ostrel::utils::CheckFilesExtractable({File("any.zip"), File("attached.sig")}));
    EXPECT_FALSE(ostrel::utils::CheckFilesExtractable({File("any.zip"), File("x.sig")}));

    // Of a data file and its detached signature, the first one listed; duplicates stay.
    const QStringList files = {File("x.sig"), File("x"), File("y"), File("y.sig"), File("x")};
    EXPECT_EQ(ostrel::utils::GetFilesToVerify(files), (QStringList{File("x.sig"), File("y")}));
    EXPECT_EQ(ostrel::utils::GetFilesToVerify({File("y"), File("y")}), (QStringList{File("y"), File("y")}));
}

TEST_F(FileUtilities, StringConversions) {
    const std::wstring wide(L"a\0\u0436\U0001F600", 4);
    EXPECT_EQ(ostrel::utils::qs2ws(ostrel::utils::ws2qs(wide)), wide);
    EXPECT_EQ(ostrel::utils::ws2qs(L"\u0436").size(), 1);
    EXPECT_EQ(ostrel::utils::zurs2qs(CZURString("текст")), QString::fromUtf8("текст"));
    EXPECT_TRUE(ostrel::utils::zurs2qs(CZURString()).isEmpty());
}

TEST_F(FileUtilities, PluralFormsFollowTheRussianRule) {
    const QStringList forms = {QStringLiteral("one %1"), QStringLiteral("few %1"), QStringLiteral("many %1")};
    const struct {
        int count;
        const char* text;
    } cases[] = {
        {0, "many 0"},   {1, "one 1"},     {2, "few 2"},     {4, "few 4"},       {5, "many 5"},
        {11, "many 11"}, {12, "many 12"},  {14, "many 14"},  {20, "many 20"},    {21, "one 21"},
        {22, "few 22"},  {25, "many 25"},  {101, "one 101"}, {111, "many 111"},  {112, "many 112"},
        {114, "many 114"}, {122, "few 122"}, {-1, "many -1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::utils::FormatCountText(c.count, forms), QString::fromLatin1(c.text)) << c.count;
    EXPECT_TRUE(ostrel::utils::GetPluralForm(1, {QStringLiteral("a"), QStringLiteral("b")}).isEmpty());

    ASSERT_TRUE(ostreltest::InstallRussianTranslations());
    EXPECT_EQ(ostrel::utils::GetRemoveElementsQuestion(1), QString::fromUtf8("Удалить 1 элемент?"));
    EXPECT_EQ(ostrel::utils::GetRemoveElementsQuestion(3), QString::fromUtf8("Удалить 3 элемента?"));
    EXPECT_EQ(ostrel::utils::GetRemoveElementsQuestion(11), QString::fromUtf8("Удалить 11 элементов?"));
}

TEST_F(FileUtilities, SizeTexts) {
    ASSERT_TRUE(ostreltest::InstallRussianTranslations());
    const struct {
        qint64 size;
        const char* text;
    } cases[] = {
        {0, "0 байт"},       {1, "1 байт"},           {2, "2 байта"},           {15, "15 байт"},
        {21, "21 байт"},     {104, "104 байта"},      {112, "112 байт"},        {999, "999 байт"},
        {1000, "1,0 КБ"},    {1999, "1,9 КБ"},        {10240, "10 КБ"},         {999999, "999 КБ"},
        {1000000, "1,0 МБ"}, {2147483647, "2,1 ГБ"},  {-5, "-5 байт"},          {4294967296LL, "4,2 ГБ"},
        {1000000000000LL, "1000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::utils::FileSizeToString(c.size), QString::fromUtf8(c.text)) << c.size;
}

TEST_F(FileUtilities, ProductVersionOfTheProgramItself) {
    WORD parts[4] = {9, 9, 9, 9};
    ostreltest::WriteText(dir_.File("plain"), "x");
    EXPECT_FALSE(ostrel::utils::GetFileProductVersion(dir_.File("plain").c_str(), parts));
    EXPECT_FALSE(ostrel::utils::GetFileProductVersion(nullptr, parts));
    EXPECT_EQ(parts[0], 9);
    EXPECT_EQ(parts[3], 9);
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    ASSERT_TRUE(ostrel::utils::GetFileProductVersion(self.constData(), parts));
    EXPECT_EQ(parts[3], 0);
}

TEST_F(FileUtilities, NoQuestionForAFileThatIsNotThere) {
    EXPECT_TRUE(ostrel::utils::AskRemoveFile(QString(), nullptr));
    EXPECT_TRUE(ostrel::utils::AskRemoveFile(File("missing"), nullptr));
}

}  // namespace
