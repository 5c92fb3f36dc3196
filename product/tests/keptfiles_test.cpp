// The files that a placing keeps while new files take their names, and what a start makes of
// those that a run which ended while placing left (core/keptfiles): only a regular file is kept;
// the start acts only on the very file kept, of the user's own, in the very folder its journal
// names and by names of that folder alone, a kept file's name among them; what it leaves, the
// sweep of temporaries leaves too; and a journal whose folder is away waits for it.
#include "core/keptfiles.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

using ostrel::utils::KeepError;
using ostrel::utils::KeptFiles;
using ostreltest::LogText;

QString WorkFolder() { return QString::fromStdString(ostreltest::TestWorkFolder()); }

QByteArray Local(const QString& path) { return QFile::encodeName(path); }

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Everything in the folder, hidden entries included, by name.
QStringList Entries(const QString& place) {
    return QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList KeptNames(const QString& place) {
    return Entries(place).filter(QRegularExpression(QStringLiteral("^\\.ostrel-kept-[0-9a-f]{16}$")));
}

QStringList Journals() { return Entries(WorkFolder()).filter(QRegularExpression(QStringLiteral("^\\.placing-"))); }

// What a name holds: which file (its inode, its owner) with which bytes, or nothing.
struct Held {
    bool exists = false;
    ino_t ino = 0;
    uid_t uid = 0;
    QByteArray bytes;
    bool operator==(const Held& other) const {
        return exists == other.exists && ino == other.ino && uid == other.uid && bytes == other.bytes;
    }
};

Held HeldAt(const QString& path) {
    struct stat info;
    if (::lstat(Local(path).constData(), &info) != 0) return Held();
    return Held{true, info.st_ino, info.st_uid, Contents(path)};
}

std::ostream& operator<<(std::ostream& out, const Held& held) {
    return held.exists ? out << "inode " << held.ino << " of user " << held.uid << ": " << held.bytes.constData()
                       : out << "nothing";
}

// Puts a new file ("new <name>") in the place of `name`, moved there as the extraction moves it,
// recorded as the extraction records it.
bool PlaceNew(KeptFiles& kept, const QString& place, const QString& name) {
    const QString source = place + QStringLiteral("/new-") + name;
    struct stat info;
    KeepError error;
    if (!Write(source, "new " + Local(name)) || ::lstat(Local(source).constData(), &info) != 0 ||
        !kept.Placing(name, info, &error))
        return false;
    if (::rename(Local(source).constData(), Local(place + QLatin1Char('/') + name).constData()) != 0) return false;
    kept.Placed(name);
    return true;
}

// Saves `path` as an editor does that writes a new file beside it and renames it over it.
bool SaveByRename(const QString& path, const QByteArray& bytes) {
    const QString beside = path + QStringLiteral(".swp");
    return Write(beside, bytes) && ::rename(Local(beside).constData(), Local(path).constData()) == 0;
}

// Runs `placing` on a placing of new files into `place` (files kept as second links, or moved
// aside as without links) in a child process that then ends without its cleanup, as a killed run
// ends: its kept files and its journal stay as they are at that moment.
void EndedWhilePlacing(const QString& place, bool links, const std::function<bool(KeptFiles&)>& placing) {
    const pid_t child = ::fork();
    if (child == 0) {
        ostrel::utils::SetKeepsMoveForTesting(!links);
        auto* kept = new KeptFiles(place);
        ::_exit(placing(*kept) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the placing did not get where it should end";
}

bool KeepA(KeptFiles& kept) {
    KeepError error;
    return kept.Keep(QStringLiteral("a.txt"), &error);
}

// What a start logs, and does (PrepareForTasks).
QString Start() {
    const int logged = LogText().size();
    ostrel::utils::PrepareForTasks();
    return LogText().mid(logged);
}

class KeptFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ostreltest::EnsureApplication();
        // The log is this process's from the start: what the child processes log goes there too.
        OSTREL_LOG(ostrel::logging::info) << "The tests of the kept files start";
    }
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        ASSERT_FALSE(ostrel::utils::GetAppDataFolder().isEmpty());
    }
    void TearDown() override {
        ostrel::utils::SetKeepsMoveForTesting(false);
        EXPECT_EQ(Journals(), QStringList()) << "a journal was left";
    }
    // A new folder `name` of the test's folder.
    QString NewPlace(const QString& name) {
        const QString place = QString::fromStdString(dir.File(name.toStdString()));
        EXPECT_TRUE(QDir().mkpath(place));
        return place;
    }

    ostreltest::TempDir dir{"keptfiles-test"};
};

// What the user did after a run ended while it placed a new a.txt.
struct Change {
    const char* what;
    std::function<bool(const QString& target, const QString& kept)> make;
    const char* why;  // the log's reason for leaving the kept file
};

// A run ends while placing a new a.txt into `place`, its older file kept beside it (moved aside,
// the target missing; or a second link, the target holding its new file or the older file
// still), and then the user makes the change. The start changes neither the target nor the kept
// name, logs why, and removes the journal.
void StartAfter(const Change& change, const QString& place) {
    enum class Target { Missing, NewFile, OlderFile };
    const struct {
        const char* what;
        bool links;
        Target target;
    } states[] = {
        {"the older file moved aside, the target missing", false, Target::Missing},
        {"the older file kept as a second link, its new file in its place", true, Target::NewFile},
        {"the older file kept as a second link, still in its place", true, Target::OlderFile},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.what);
        const QString target = place + QStringLiteral("/a.txt");
        ASSERT_TRUE(Write(target, "older a.txt"));
        EndedWhilePlacing(place, state.links, [&](KeptFiles& kept) {
            return KeepA(kept) && (state.target != Target::NewFile || PlaceNew(kept, place, QStringLiteral("a.txt")));
        });
        const QStringList keptNames = KeptNames(place);
        ASSERT_EQ(keptNames.size(), 1);
        const QString kept = place + QLatin1Char('/') + keptNames.first();
        ASSERT_EQ(QFileInfo::exists(target), state.target != Target::Missing);
        ASSERT_TRUE(change.make(target, kept));
        const Held keptBefore = HeldAt(kept), targetBefore = HeldAt(target);

        const QString log = Start();

        EXPECT_EQ(HeldAt(kept), keptBefore) << "the kept name was acted on";
        EXPECT_EQ(HeldAt(target), targetBefore) << "the target was acted on";
        EXPECT_TRUE(log.contains(QStringLiteral("Left \"%1\" as it is: it holds the file that \"%2\" held before a "
                                                "run that ended while placing, but %3")
                                     .arg(kept, target, QLatin1String(change.why))))
            << log.toStdString();
        EXPECT_EQ(Journals(), QStringList());
        for (const QString& name : {kept, target}) QFile::remove(name);
    }
}

// The user saves a newer a.txt in its place, or saves the kept file in an editor (by rename): the
// start leaves both names as they are, in a folder of the user's and in the work folder itself,
// whose sweep of temporaries runs after.
TEST_F(KeptFilesTest, AStartLeavesAKeptFileThatIsNoLongerTheOneToSettle) {
    const Change changes[] = {
        {"a newer a.txt saved in its place",
         [](const QString& target, const QString&) { return SaveByRename(target, "newer a.txt"); },
         "its name holds another file now"},
        {"the kept file saved by an editor",
         [](const QString&, const QString& kept) { return SaveByRename(kept, "edited older a.txt"); },
         "it is no longer the file kept"},
    };
    int n = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        StartAfter(change, NewPlace(QStringLiteral("place%1").arg(++n)));
        SCOPED_TRACE("in the work folder");
        StartAfter(change, WorkFolder());
    }
}

// The kept file (and with it a target that is its second name) given to another user: the start
// leaves both as they are.
TEST_F(KeptFilesTest, AStartLeavesAKeptFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    StartAfter({"the kept file given to another user",
                [](const QString&, const QString& kept) { return ::chown(Local(kept).constData(), 65534, 65534) == 0; },
                "it is not the user's own"},
               NewPlace(QStringLiteral("theirs")));
}

// A placing that ends (well, with Drop, or failing, with TakeBack) after the kept file was saved
// by an editor under its kept name leaves that file as it is: it is neither removed nor given
// the target's name, and the target keeps its new file.
TEST_F(KeptFilesTest, APlacingActsOnlyOnTheVeryFileItKept) {
    int n = 0;
    for (const bool links : {true, false}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(links ? "kept as a second link; " : "kept by a move; ") +
                         (fails ? "the placing fails" : "the placing ends well"));
            const QString place = NewPlace(QStringLiteral("ending%1").arg(++n));
            const QString target = place + QStringLiteral("/a.txt");
            ASSERT_TRUE(Write(target, "older a.txt"));
            ostrel::utils::SetKeepsMoveForTesting(!links);
            KeptFiles kept(place);
            ASSERT_TRUE(KeepA(kept));
            ASSERT_TRUE(PlaceNew(kept, place, QStringLiteral("a.txt")));
            const QStringList keptNames = KeptNames(place);
            ASSERT_EQ(keptNames.size(), 1);
            const QString keptName = place + QLatin1Char('/') + keptNames.first();
            ASSERT_TRUE(SaveByRename(keptName, "edited older a.txt"));
            const Held edited = HeldAt(keptName);
            const int logged = LogText().size();
            if (fails)
                kept.TakeBack();
            else
                kept.Drop();
            EXPECT_EQ(HeldAt(keptName), edited);
            EXPECT_EQ(Contents(target), QByteArray("new a.txt"));
            if (fails) {
                EXPECT_TRUE(LogText().mid(logged).contains(
                    QStringLiteral("The file \"%1\" could not be given back from \"%2\": it is no longer the file kept")
                        .arg(target, keptName)))
                    << LogText().mid(logged).toStdString();
            }
            EXPECT_EQ(Journals(), QStringList());
        }
    }
}

// A link (to a file, or leading nowhere), a folder or a named pipe in the place of a file is
// never kept: it stays as it is, nothing is made beside it, and the placing says why.
TEST_F(KeptFilesTest, OnlyARegularFileIsKept) {
    const QString place = NewPlace(QStringLiteral("unkept"));
    const QString file = place + QStringLiteral("/file.txt");
    ASSERT_TRUE(Write(file, "file"));
    const struct {
        const char* name;
        std::function<bool(const QByteArray&)> make;
        int errnoValue;
    } cases[] = {
        {"link", [&](const QByteArray& path) { return ::symlink(Local(file).constData(), path.constData()) == 0; },
         EINVAL},
        {"nowhere", [](const QByteArray& path) { return ::symlink("missing.txt", path.constData()) == 0; }, EINVAL},
        {"folder", [](const QByteArray& path) { return ::mkdir(path.constData(), 0700) == 0; }, EISDIR},
        {"pipe", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; }, EINVAL},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(k.make(Local(place + QLatin1Char('/') + QLatin1String(k.name))));
    }
    const QStringList before = Entries(place);
    for (const bool links : {true, false}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (links ? "; links" : "; moves"));
            ostrel::utils::SetKeepsMoveForTesting(!links);
            KeptFiles kept(place);
            KeepError error;
            EXPECT_FALSE(kept.Keep(QLatin1String(k.name), &error));
            EXPECT_TRUE(error.notRegular);
            EXPECT_FALSE(error.inJournal);
            EXPECT_EQ(error.errnoValue, k.errnoValue);
            kept.TakeBack();
            EXPECT_EQ(Entries(place), before);
        }
    }
    EXPECT_EQ(QFileInfo(place + QStringLiteral("/link")).symLinkTarget(), file);
    EXPECT_EQ(Contents(file), QByteArray("file"));
    EXPECT_TRUE(QFileInfo(place + QStringLiteral("/folder")).isDir());
}

// A run ends while placing into a folder on a medium, a.txt moved aside. While the medium is
// away, the folder's path leads nowhere, or to another folder (its mount point, here one that
// holds a second link of the kept file under the kept name): nothing is done there, and the
// journal stays. Once the medium is back, the next start gives a.txt back.
TEST_F(KeptFilesTest, AJournalWaitsForItsFolderAndActsNowhereElse) {
    const QString place = NewPlace(QStringLiteral("medium"));
    const QString away = QString::fromStdString(dir.File("away"));
    const QString target = place + QStringLiteral("/a.txt");
    ASSERT_TRUE(Write(target, "older a.txt"));
    EndedWhilePlacing(place, false, KeepA);
    const QStringList keptNames = KeptNames(place);
    ASSERT_EQ(keptNames.size(), 1);
    const QString keptName = keptNames.first();
    ASSERT_EQ(Journals().size(), 1);
    ASSERT_EQ(::rename(Local(place).constData(), Local(away).constData()), 0);

    // The medium is away: nothing at the folder's path.
    QString log = Start();
    EXPECT_EQ(Journals().size(), 1) << "the journal went while its folder is away";
    EXPECT_TRUE(log.contains(QStringLiteral("its folder cannot be opened now"))) << log.toStdString();
    EXPECT_EQ(Entries(away), QStringList{keptName});

    // Another folder at the path, holding the kept file under the kept name too.
    ASSERT_TRUE(QDir().mkpath(place));
    ASSERT_EQ(::link(Local(away + QLatin1Char('/') + keptName).constData(),
                     Local(place + QLatin1Char('/') + keptName).constData()),
              0);
    log = Start();
    EXPECT_EQ(Entries(place), QStringList{keptName}) << "the other folder was acted on";
    EXPECT_EQ(Entries(away), QStringList{keptName});
    EXPECT_EQ(Journals().size(), 1) << "the journal went while its folder is away";
    EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" is another folder now").arg(place))) << log.toStdString();
    ASSERT_TRUE(QDir(place).removeRecursively());

    // The medium is back.
    ASSERT_EQ(::rename(Local(away).constData(), Local(place).constData()), 0);
    log = Start();
    EXPECT_EQ(Entries(place), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(Contents(target), QByteArray("older a.txt"));
    EXPECT_TRUE(log.contains(QStringLiteral("Given back \"%1\"").arg(target))) << log.toStdString();
    EXPECT_EQ(Journals(), QStringList());
}

// Writes the n-th journal of the work folder as a placing writes it: the folder `place`, and its
// file `kept` kept for the name `name`.
bool WriteJournal(int n, const QString& place, const QString& name, const QByteArray& kept) {
    struct stat folder, file;
    if (::stat(Local(place).constData(), &folder) != 0 ||
        ::stat(Local(place + QLatin1Char('/') + QString::fromLatin1(kept)).constData(), &file) != 0)
        return false;
    const QByteArray journal = "folder " + QByteArray::number(static_cast<qulonglong>(folder.st_dev)) + ' ' +
                               QByteArray::number(static_cast<qulonglong>(folder.st_ino)) + ' ' +
                               Local(place).toPercentEncoding() + "\nkept " + Local(name).toPercentEncoding() + ' ' +
                               kept.toPercentEncoding() + ' ' +
                               QByteArray::number(static_cast<qulonglong>(file.st_dev)) + ' ' +
                               QByteArray::number(static_cast<qulonglong>(file.st_ino)) + '\n';
    const QString path = WorkFolder() + QStringLiteral("/.placing-") + QString::number(n).rightJustified(16, '0');
    return Write(path, journal) && ::chmod(Local(path).constData(), 0600) == 0;
}

// A journal (written here as a placing writes it) whose target name is not one name of its folder
// (it holds '/') is not acted on: its kept file stays where it is, and nothing takes that name; a
// name of the folder is given back.
TEST_F(KeptFilesTest, AJournalNamesNothingOutsideItsFolder) {
    const QString place = NewPlace(QStringLiteral("named"));
    ASSERT_TRUE(QDir().mkpath(place + QStringLiteral("/sub")));
    const QString outside = QString::fromStdString(dir.File("outside.txt"));
    const struct {
        QString name;
        QString reached;  // where the kept file would go
        bool givenBack;
    } cases[] = {
        {QStringLiteral("sub/a.txt"), place + QStringLiteral("/sub/a.txt"), false},
        {QStringLiteral("../a.txt"), QString::fromStdString(dir.File("a.txt")), false},
        {outside, outside, false},
        {QStringLiteral("a.txt"), place + QStringLiteral("/a.txt"), true},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name.toStdString());
        const QByteArray keptName = QByteArray(".ostrel-kept-") + QByteArray::number(++n).rightJustified(16, '0');
        const QString kept = place + QLatin1Char('/') + QString::fromLatin1(keptName);
        ASSERT_TRUE(Write(kept, "older a.txt"));
        ASSERT_TRUE(WriteJournal(n, place, k.name, keptName));

        Start();

        EXPECT_EQ(Contents(k.reached), k.givenBack ? QByteArray("older a.txt") : QByteArray("(none)"));
        EXPECT_EQ(QFileInfo::exists(kept), !k.givenBack);
        EXPECT_EQ(Journals(), QStringList());
        QFile::remove(kept);
        QFile::remove(k.reached);
    }
}

// A journal (written here as a placing writes it) that names as a.txt's kept file a file of the
// user's that is named only like one, or not at all (a name a placing never gives: another
// ending, another count or case of digits, another prefix), of the very identity recorded, a.txt
// being missing: the start takes none of them for a kept file, and each stays as it is, a.txt
// missing still. The kept file's own name is given back.
TEST_F(KeptFilesTest, AStartTakesNoFileForAKeptOneButByAKeptFilesName) {
    const QString place = NewPlace(QStringLiteral("likeness"));
    const QString target = place + QStringLiteral("/a.txt");
    const struct {
        QByteArray kept;
        bool givenBack;
    } cases[] = {
        {".ostrel-kept-0123456789abcdef.txt", false},
        {".ostrel-kept-0123456789abcdef0", false},
        {".ostrel-kept-0123456789abcde", false},
        {".ostrel-kept-0123456789ABCDEF", false},
        {"x.ostrel-kept-0123456789abcdef", false},
        {".placing-0123456789abcdef", false},
        {"a.txt.bak", false},
        {".ostrel-kept-0123456789abcdef", true},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kept.toStdString());
        const QString kept = place + QLatin1Char('/') + QString::fromLatin1(k.kept);
        ASSERT_TRUE(Write(kept, "the user's file"));
        ASSERT_TRUE(WriteJournal(++n, place, QStringLiteral("a.txt"), k.kept));
        const Held before = HeldAt(kept);

        Start();

        EXPECT_EQ(HeldAt(target), k.givenBack ? before : Held()) << "a.txt";
        EXPECT_EQ(HeldAt(kept), k.givenBack ? Held() : before) << "the file the journal names";
        EXPECT_EQ(Journals(), QStringList());
        QFile::remove(kept);
        QFile::remove(target);
    }
}

}  // namespace
