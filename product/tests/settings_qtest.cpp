// Settings stores: the defaults with no settings file, the shared file in the private work
// folder (read once for each use, refused beyond its bounds or in a work folder that cannot be
// used, its changes saved in one go or told, one at a time among the program's instances), the
// program's own file beside the program with its per-provider algorithm table, and the table the
// build puts beside the program.
//
// One Qt Test program, so the cases that write the program's settings file run one after another.
#include "core/ostrelerrors.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include <win32/errors.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtTest>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

QString Ru(const char* text) { return QString::fromUtf8(text); }

unsigned ModeOf(const QString& path) {
    struct stat info;
    if (::stat(path.toLocal8Bit().constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

QString WorkFolder() { return QString::fromStdString(ostreltest::TestWorkFolder()); }

QString SharedFile() { return WorkFolder() + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).baseName() + ".ini"; }

// Every shared setting read once, as one text, so that a test sees them all change or none.
QString SharedValues() {
    using namespace ostrel::settings;
    return QStringList{QString::number(IsInsertingTimeStamp()), TSPServerUrl(), QString::number(IsUsingProxyForTSPServer()),
                       TSPServerProxyUrl(), QString::number(IsUsingDefaultProxyForTSPServer()),
                       QString::number(TSPServerRequestCert()), QString::number(AttachSign()),
                       QString::number(Base64Encoding()), QString::number(ArcFilesBeforeEncrypt()),
                       QString::number(ChangeEncCerts())}
        .join(QLatin1Char(' '));
}

// The openings of the shared settings file, as the system tells them (inotify on the work
// folder): what a reader does, not what it says it does.
class Openings {
public:
    Openings() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(WorkFolder()).constData(), IN_OPEN) < 0)
            qFatal("cannot watch the work folder");
    }
    ~Openings() { ::close(m_fd); }
    Openings(const Openings&) = delete;
    Openings& operator=(const Openings&) = delete;

    // How many times the settings file was opened since the last call.
    int Since() {
        const QByteArray name = QFile::encodeName(QFileInfo(SharedFile()).fileName());
        int count = 0;
        alignas(struct inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name) ++count;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int m_fd;
};

// Whether the thread of this process sleeps in flock (the system call it is in, as /proc tells it).
bool WaitsInFlock(pid_t thread) {
    return thread != 0 && ostreltest::ReadText("/proc/self/task/" + std::to_string(thread) + "/syscall")
                                  .rfind(std::to_string(SYS_flock) + ' ', 0) == 0;
}

void WriteProgramSettings(const QByteArray& text) {
    QFile file(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    ostreltest::TempDir m_dir{"settings"};

private slots:
    void initTestCase() { QVERIFY(ostreltest::InstallRussianTranslations()); }
    void init() { RemoveFiles(); }
    void cleanup() { RemoveFiles(); }

    void filePaths() {
        const QString base = QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QStringLiteral(".ini");
        QCOMPARE(ostrel::settings::SettingsFilePath(0),
                 QString::fromStdString(ostreltest::TestWorkFolder()) + QLatin1Char('/') + base);
        QCOMPARE(ostrel::settings::SettingsFilePath(1), QCoreApplication::applicationDirPath() + QLatin1Char('/') + base);
        QCOMPARE(ostrel::settings::SettingsFilePath(7), ostrel::settings::SettingsFilePath(1));
    }

    void defaultsWithoutSettingsFiles() {
        using namespace ostrel::settings;
        QCOMPARE(IsInsertingTimeStamp(), false);
        QCOMPARE(TSPServerUrl(), QString());
        QCOMPARE(IsUsingProxyForTSPServer(), false);
        QCOMPARE(TSPServerProxyUrl(), QString());
        QCOMPARE(IsUsingDefaultProxyForTSPServer(), false);
        QCOMPARE(TSPServerRequestCert(), true);
        QCOMPARE(AttachSign(), true);
        QCOMPARE(Base64Encoding(), false);
        QCOMPARE(ArcFilesBeforeEncrypt(), false);
        QCOMPARE(ChangeEncCerts(), true);
        QCOMPARE(SingleThreadGui(), true);
        QCOMPARE(EncExtension(), QStringLiteral(".enc"));
        QCOMPARE(SigExtension(), QStringLiteral(".sig"));
        QCOMPARE(ReportsFolder(), QString::fromStdString(ostreltest::TestWorkFolder()) + QStringLiteral("/reports/"));
        QCOMPARE(LogSeverity(), 2u);
        QCOMPARE(SignAlgId(75), 0u);
        QCOMPARE(EncryptAlgId(75), QString());
        QVERIFY(!QFileInfo::exists(SettingsFilePath(0)));
    }

    void settersWriteThePrivateSharedFile() {
        using namespace ostrel::settings;
        SetIsInsertingTimeStamp(true);
        SetTSPServerUrl(QStringLiteral("http://tsa.example/tsp"));
        SetIsUsingProxyForTSPServer(true);
        SetTSPServerProxyUrl(QStringLiteral("proxy:3128"));
        SetIsUsingDefaultProxyForTSPServer(true);
        SetTSPServerRequestCert(false);
        SetAttachSign(false);
        SetBase64Encoding(true);
        SetArcFilesBeforeEncrypt(true);
        SetChangeEncCerts(false);
        // On disk when the setter returns: another reader sees the values.
        QSettings other(SettingsFilePath(0), QSettings::IniFormat);
        QCOMPARE(other.value(keyTSPServerUrl).toString(), QStringLiteral("http://tsa.example/tsp"));
        QCOMPARE(IsInsertingTimeStamp(), true);
        QCOMPARE(TSPServerUrl(), QStringLiteral("http://tsa.example/tsp"));
        QCOMPARE(IsUsingProxyForTSPServer(), true);
        QCOMPARE(TSPServerProxyUrl(), QStringLiteral("proxy:3128"));
        QCOMPARE(IsUsingDefaultProxyForTSPServer(), true);
        QCOMPARE(TSPServerRequestCert(), false);
        QCOMPARE(AttachSign(), false);
        QCOMPARE(Base64Encoding(), true);
        QCOMPARE(ArcFilesBeforeEncrypt(), true);
        QCOMPARE(ChangeEncCerts(), false);
        QCOMPARE(ModeOf(SettingsFilePath(0)), 0600u);
        QCOMPARE(ModeOf(QString::fromStdString(ostreltest::TestWorkFolder())), 0700u);
        // The program's own file is never written.
        QVERIFY(!QFileInfo::exists(SettingsFilePath(1)));
    }

    // Every change puts a new file in the settings file's place, private to the user: a name
    // that leads elsewhere as well (a second link to the file) keeps what it held. Nothing is
    // kept between reads: a value another instance wrote is read at once, even in a file of the
    // same size and time as the one read before.
    void aChangeReplacesTheFileAndNothingIsKept() {
        using namespace ostrel::settings;
        SetTSPServerUrl(QStringLiteral("http://one.example"));
        const QByteArray path = QFile::encodeName(SettingsFilePath(SharedScope));
        const QByteArray held = QFile::encodeName(QString::fromStdString(m_dir.File("held.ini")));
        QVERIFY(::link(path.constData(), held.constData()) == 0);
        const QByteArray before = ostreltest::ReadText(held.toStdString()).c_str();
        QVERIFY(SetValue(keyTSPServerUrl, QStringLiteral("http://two.example"), SharedScope));
        QCOMPARE(QByteArray(ostreltest::ReadText(held.toStdString()).c_str()), before);
        QCOMPARE(ModeOf(SettingsFilePath(SharedScope)), 0600u);
        QCOMPARE(TSPServerUrl(), QStringLiteral("http://two.example"));

        struct stat first;
        QVERIFY(::stat(path.constData(), &first) == 0);
        std::string text = ostreltest::ReadText(path.toStdString());
        text.replace(text.find("two"), 3, "six");
        QVERIFY(ostreltest::WriteText(path.toStdString(), text));
        const struct timespec times[2] = {first.st_atim, first.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        QCOMPARE(TSPServerUrl(), QStringLiteral("http://six.example"));
        // No new file of a change is left beside it.
        QCOMPARE(QDir(QString::fromStdString(ostreltest::TestWorkFolder()))
                     .entryList({QStringLiteral(".ostrel-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A settings file that is no regular file of the user's own is neither read nor written,
    // and nothing is written where a link in its place leads: the settings read as their
    // defaults, a change fails, and SharedSettingsProblem names the file and says why.
    void aSettingsFileThatIsNoFileOfTheUsersIsLeftAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        const QString link = Ru("» — символическая ссылка: по ссылкам в своей рабочей папке программа не переходит. Удалите "
                                  "ссылку, и программа создаст на её месте свой файл или папку. ");
        QTest::newRow("a link to a file of the user's") << "link" << link;
        QTest::newRow("a link to a file of another user's") << "link to theirs" << link;
        QTest::newRow("a link that leads nowhere") << "dangling link" << link;
        QTest::newRow("a named pipe") << "pipe" << Ru("» — не обычный файл. Удалите его, и программа создаст на его месте свой файл. ");
        QTest::newRow("a folder") << "folder" << Ru("» — не обычный файл. Удалите его, и программа создаст на его месте свой файл. ");
    }
    void aSettingsFileThatIsNoFileOfTheUsersIsLeftAlone() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        using namespace ostrel::settings;
        const std::string victim = m_dir.File("victim.ini"), nowhere = m_dir.File("nowhere.ini");
        const std::string victimText = "[General]\nkeyTSPServerUrl=http://victim.example\nkeyAttachSign=false\n";
        QVERIFY(ostreltest::WriteText(victim, victimText));
        if (kind == QLatin1String("link to theirs")) {
            if (::geteuid() != 0) QSKIP("only root can give a file to another user");
            QVERIFY(::chown(victim.c_str(), 65534, 65534) == 0);
        }
        const QString file = SettingsFilePath(SharedScope);
        const QByteArray path = QFile::encodeName(file);
        if (kind.contains(QLatin1String("link")))
            QVERIFY(::symlink((kind == QLatin1String("dangling link") ? nowhere : victim).c_str(), path.constData()) ==
                    0);
        if (kind == QLatin1String("pipe")) QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        if (kind == QLatin1String("folder")) QVERIFY(::mkdir(path.constData(), 0700) == 0);
        struct stat before;
        QVERIFY(::lstat(path.constData(), &before) == 0);

        // Reading a pipe would wait for a writer: it ends in time, or the watchdog lets it go.
        QString url;
        QVERIFY(ostreltest::EndsInTime([&] { url = TSPServerUrl(); },
                                       [&] { ostreltest::ReleasePipeReader(path.toStdString()); }));
        QCOMPARE(url, QString());
        QCOMPARE(AttachSign(), true);
        QVERIFY(!SetValue(keyTSPServerUrl, QStringLiteral("http://lost.example"), SharedScope));
        SetAttachSign(true);
        QCOMPARE(SharedSettingsProblem(), Ru("«") + file + why + Ru("Настройки взяты по умолчанию и не сохраняются."));

        QCOMPARE(ostreltest::ReadText(victim), victimText);
        QVERIFY(!ostreltest::Exists(nowhere));
        struct stat after;
        QVERIFY(::lstat(path.constData(), &after) == 0);
        QVERIFY(after.st_ino == before.st_ino && after.st_mode == before.st_mode);
        QCOMPARE(QDir(QString::fromStdString(ostreltest::TestWorkFolder()))
                     .entryList({QStringLiteral(".ostrel-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
        if (kind == QLatin1String("folder"))
            QVERIFY(::rmdir(path.constData()) == 0);
        else
            QVERIFY(::unlink(path.constData()) == 0);
        ::unlink(victim.c_str());
    }

    // A use reads the settings file once: every read of a shared setting while it lives, in any
    // thread, takes its value from that one reading, and a change of this process goes into it.
    // A change made by hand is seen by the next use; without a use each read reads the file.
    void aUseReadsTheFileOnce() {
        using namespace ostrel::settings;
        SetTSPServerUrl(QStringLiteral("http://one.example"));
        SetAttachSign(false);
        const QString stored = QStringLiteral("0 http://one.example 0  0 1 0 0 0 1");
        Openings openings;
        {
            const SettingsUse use;
            for (int round = 0; round < 20; ++round) QCOMPARE(SharedValues(), stored);
            const int reads = openings.Since();
            QVERIFY2(reads == 1, qPrintable(QStringLiteral("one use read the settings file %1 times").arg(reads)));
            QString fromAnotherThread;
            std::thread([&] { fromAnotherThread = SharedValues(); }).join();
            QCOMPARE(fromAnotherThread, stored);
            {
                const SettingsUse nested;
                QCOMPARE(SharedValues(), stored);
            }
            QCOMPARE(openings.Since(), 0);

            // By hand: not seen in this use.
            QVERIFY(ostreltest::WriteText(SharedFile().toStdString(),
                                          "[General]\nkeyTSPServerUrl=http://hand.example\nkeyAttachSign=false\n"));
            openings.Since();
            QCOMPARE(SharedValues(), stored);
            QCOMPARE(openings.Since(), 0);
            // This process's change goes into the reading: the file as it writes it, the change
            // by hand with it.
            SetBase64Encoding(true);
            QCOMPARE(openings.Since(), 1);
            QCOMPARE(SharedValues(), QStringLiteral("0 http://hand.example 0  0 1 0 1 0 1"));
            QCOMPARE(openings.Since(), 0);
        }
        {
            const SettingsUse next;
            QVERIFY(ostreltest::WriteText(SharedFile().toStdString(), "[General]\nkeyTSPServerUrl=http://next.example\n"));
            openings.Since();
            QCOMPARE(SharedValues(), QStringLiteral("0 http://next.example 0  0 1 1 0 0 1"));
            QCOMPARE(openings.Since(), 1);
        }
        QCOMPARE(SharedValues(), QStringLiteral("0 http://next.example 0  0 1 1 0 0 1"));
        QCOMPARE(openings.Since(), 10);
    }

    // A change holds the work folder's lock from its reading of the settings file to its writing,
    // as every instance of the program does: while another instance holds it (here the test,
    // between its own reading and writing), the change waits, and then writes into the file as
    // the other left it, so that neither change is lost.
    void aChangeWaitsForAnotherInstancesChange() {
        using namespace ostrel::settings;
        SetTSPServerUrl(QStringLiteral("http://one.example"));
        const int other = ::open(QFile::encodeName(WorkFolder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(other >= 0);
        QVERIFY(::flock(other, LOCK_EX) == 0);
        const std::string read = ostreltest::ReadText(SharedFile().toStdString());
        std::atomic<pid_t> thread{0};
        std::atomic<bool> done{false};
        bool set = false;
        std::thread change([&] {
            thread = static_cast<pid_t>(::syscall(SYS_gettid));
            set = SetValue(keyAttachSign, false, SharedScope);
            done = true;
        });
        // The change waits for the lock; one that does not wait has written already.
        bool waited = false;
        for (int poll = 0; poll < 6000 && !(waited = done || WaitsInFlock(thread)); ++poll) QTest::qWait(10);
        const bool written = ostreltest::WriteText(SharedFile().toStdString(), read + "keyBase64Encoding=true\n");
        ::close(other);  // releases the lock
        change.join();
        QVERIFY2(waited, "the change neither waited for the lock nor ended");
        QVERIFY(written);
        QVERIFY(set);
        QCOMPARE(SharedValues(), QStringLiteral("0 http://one.example 0  0 1 0 1 0 1"));
    }

    // Changes made in one go: kept until Save, then written in one change of the file, all of
    // them; a change that ends unsaved writes nothing.
    void aChangeIsSavedWhole() {
        using namespace ostrel::settings;
        SetTSPServerUrl(QStringLiteral("http://one.example"));
        const std::string before = ostreltest::ReadText(SharedFile().toStdString());
        {
            SettingsChange change;
            SetTSPServerUrl(QStringLiteral("http://two.example"));
            SetAttachSign(false);
            SetBase64Encoding(true);
        }
        QCOMPARE(ostreltest::ReadText(SharedFile().toStdString()), before);
        Openings openings;
        SettingsChange change;
        SetTSPServerUrl(QStringLiteral("http://two.example"));
        SetAttachSign(false);
        SetBase64Encoding(true);
        QCOMPARE(ostreltest::ReadText(SharedFile().toStdString()), before);
        QCOMPARE(TSPServerUrl(), QStringLiteral("http://one.example"));
        openings.Since();
        QCOMPARE(change.Save(), QString());
        QCOMPARE(openings.Since(), 1);
        QCOMPARE(SharedValues(), QStringLiteral("0 http://two.example 0  0 1 0 1 0 1"));
        // After the saving, a change goes to the file at once.
        SetAttachSign(true);
        QVERIFY(AttachSign());
        QCOMPARE(change.Save(), QString());
    }

    // A settings file beyond the bounds is not read (its settings read as their defaults, and
    // are not saved), in one reading for a use, and the reason names it; one within them is read.
    void anAbsurdFileIsRefusedNamingWhy_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        const QByteArray head = "[General]\nkeyAttachSign=false\n";
        const QString tooLong = Ru("В «") + SharedFile() +
                                Ru("» больше 10000 строк с разделами и ключами: такой длинный файл настроек программа "
                                   "не читает. ");
        QByteArray sections = head;
        for (int i = 0; i < 200000; ++i) sections += "[s" + QByteArray::number(i) + "]\nkeyCspType=75\n";
        QTest::newRow("200,000 sections") << sections << tooLong;
        QByteArray lines = head;  // two lines
        for (int i = 2; i < ostrel::settings::kMostSettingsLines; ++i) lines += "k" + QByteArray::number(i) + "=1\n";
        QTest::newRow("as many lines of sections and keys as allowed") << lines << QString();
        QTest::newRow("one line more") << lines + "; a comment\nno key\n[G]\n" << tooLong;
        const QString tooLarge = Ru("«") + SharedFile() +
                                 Ru("» больше 16 МиБ: такой большой файл настроек программа не читает. ");
        // 16 MiB exactly, most of it a comment, is read; one byte more is not.
        QByteArray most = head + ";";
        most += QByteArray(ostrel::settings::kMostSettingsBytes - most.size() - 1, 'x') + "\n";
        QTest::newRow("16 MiB") << most << QString();
        QTest::newRow("one byte more than 16 MiB") << most + "\n" << tooLarge;
        QTest::newRow("larger than 16 MiB")
            << head + "keyTSPServerUrl=" + QByteArray(ostrel::settings::kMostSettingsBytes, 'x') + "\n"
            << tooLarge;
    }
    void anAbsurdFileIsRefusedNamingWhy() {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        using namespace ostrel::settings;
        QVERIFY(ostreltest::WriteText(SharedFile().toStdString(), text.toStdString()));
        Openings openings;
        {
            const SettingsUse use;
            QVERIFY2(AttachSign() == !why.isEmpty(), why.isEmpty() ? "a file within the bounds was not read"
                                                                   : "a file beyond the bounds was read");
            QCOMPARE(Base64Encoding(), false);
            QCOMPARE(TSPServerUrl(), QString());
            const int reads = openings.Since();
            QVERIFY2(reads == 1, qPrintable(QStringLiteral("one use read the settings file %1 times").arg(reads)));
        }
        if (why.isEmpty()) {
            QCOMPARE(SharedSettingsProblem(), QString());
            return;
        }
        QCOMPARE(SharedSettingsProblem(), why + Ru("Настройки взяты по умолчанию и не сохраняются."));
        QVERIFY(!SetValue(keyBase64Encoding, true, SharedScope));
        SettingsChange change;
        SetBase64Encoding(true);
        QCOMPARE(change.Save(), Ru("Настройки не сохранены.\n\n") + why.trimmed());
        QVERIFY(QByteArray(ostreltest::ReadText(SharedFile().toStdString()).c_str(), text.size()) == text);
    }

    // A work folder that others may write in, by its mode or its access control list, is used
    // no more: the settings read as their defaults, a change is not saved, and both say so,
    // naming the work folder and why.
    void aWorkFolderThatCannotBeUsedIsNamed_data() {
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("why");
        QTest::newRow("access control list")
            << "setfacl -m u:nobody:rwx"
            << Ru("Список доступа папки «") + WorkFolder() +
                   Ru("» разрешает писать в нее пользователю «nobody»: он мог положить туда свои файлы. Права "
                      "доступа к уже существующей папке программа не меняет: отнимите у других право записи "
                      "(chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.");
        QTest::newRow("mode")
            << "chmod 0777"
            << Ru("В папку «") + WorkFolder() +
                   Ru("» может писать любой пользователь: кто угодно мог положить туда свои файлы. "
                      "Права доступа к уже существующей папке программа не меняет: отнимите у других право записи "
                      "(chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.");
    }
    void aWorkFolderThatCannotBeUsedIsNamed() {
        QFETCH(QString, share);
        QFETCH(QString, why);
        using namespace ostrel::settings;
        SetAttachSign(false);
        const std::string before = ostreltest::ReadText(SharedFile().toStdString());
        const std::string folder = ostreltest::Quote(ostreltest::TestWorkFolder());
        QCOMPARE(ostreltest::Shell(share.toStdString() + " " + folder), 0);
        const QString reason = Ru("Рабочую папку «") + WorkFolder() + Ru("» сейчас нельзя использовать. ") + why;
        const QString problem = SharedSettingsProblem();
        const bool attach = AttachSign();
        SettingsChange change;
        SetBase64Encoding(true);
        const QString saved = change.Save();
        QCOMPARE(ostreltest::Shell("setfacl -b " + folder + " && chmod 0700 " + folder), 0);
        QCOMPARE(problem, reason + Ru(" Настройки взяты по умолчанию и не сохраняются."));
        QCOMPARE(attach, true);
        QCOMPARE(saved, Ru("Настройки не сохранены.\n\n") + reason);
        QCOMPARE(ostreltest::ReadText(SharedFile().toStdString()), before);
        QCOMPARE(AttachSign(), false);
    }

    // A write that fails (here a file size limit) saves nothing, leaves the file as it was and no
    // new file beside it, and says why naming the file.
    void aFailedWriteIsTold() {
        using namespace ostrel::settings;
        SetAttachSign(false);
        const std::string before = ostreltest::ReadText(SharedFile().toStdString());
        QString saved;
        bool set = true;
        {
            const ostreltest::FullDisk full(before.size() + 4);
            set = SetValue(keyTSPServerUrl, QStringLiteral("http://a.long.address.example/tsp"), SharedScope);
            SettingsChange change;
            SetTSPServerUrl(QStringLiteral("http://a.long.address.example/tsp"));
            SetBase64Encoding(true);
            saved = change.Save();
        }
        QVERIFY(!set);
        QCOMPARE(saved, Ru("Настройки не сохранены.\n\nНе удалось записать «") + SharedFile() + Ru("»: ") +
                            ostrel::GetSystemErrorText(PlatformWin32ErrorFromErrno(EFBIG), nullptr).trimmed());
        QCOMPARE(ostreltest::ReadText(SharedFile().toStdString()), before);
        QCOMPARE(QDir(WorkFolder()).entryList({QStringLiteral(".ostrel-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A settings file the user may not write (its comments, as the user wrote them) is read, and
    // a change is not saved: it is told read-only, and the file stays as it is.
    void aReadOnlyFileIsKept() {
        using namespace ostrel::settings;
        const std::string text = "; kept by hand: the server of the office\n[General]\nkeyTSPServerUrl=http://tsp.example\n";
        QVERIFY(ostreltest::WriteText(SharedFile().toStdString(), text));
        QVERIFY(::chmod(QFile::encodeName(SharedFile()).constData(), 0400) == 0);
        QCOMPARE(TSPServerUrl(), QStringLiteral("http://tsp.example"));
        QCOMPARE(SharedSettingsProblem(), QString());
        QVERIFY(!SetValue(keyAttachSign, false, SharedScope));
        SettingsChange change;
        SetBase64Encoding(true);
        QCOMPARE(change.Save(), Ru("Настройки не сохранены.\n\n«") + SharedFile() +
                                    Ru("» доступен только для чтения: программа оставляет его как есть. Чтобы настройки "
                                       "сохранялись, разрешите запись в него (chmod u+w)."));
        QCOMPARE(ostreltest::ReadText(SharedFile().toStdString()), text);
        QCOMPARE(QFileInfo(SharedFile()).permissions() & QFile::WriteOwner, QFile::Permissions());
        QVERIFY(AttachSign());
        QVERIFY(!Base64Encoding());
    }

    void programSettings() {
        WriteProgramSettings("[General]\nkeySingleThreadGui=false\nenc=.crypt\nsig=.p7s\n"
                             "keyReportsFolder=/srv/reports\nkeyLogSeverity=5\n");
        using namespace ostrel::settings;
        QCOMPARE(SingleThreadGui(), false);
        QCOMPARE(EncExtension(), QStringLiteral(".crypt"));
        QCOMPARE(SigExtension(), QStringLiteral(".p7s"));
        QCOMPARE(ReportsFolder(), QStringLiteral("/srv/reports"));
        QCOMPARE(LogSeverity(), 5u);
        QCOMPARE(ostrel::utils::AddSigExtension(QStringLiteral("a")), QStringLiteral("a.p7s"));
    }

    void logSeverity_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<unsigned>("level");
        QTest::newRow("0") << QByteArray("0") << 0u;
        QTest::newRow("5") << QByteArray("5") << 5u;
        QTest::newRow("6") << QByteArray("6") << 2u;
        QTest::newRow("text") << QByteArray("loud") << 0u;
    }
    void logSeverity() {
        QFETCH(QByteArray, stored);
        QFETCH(unsigned, level);
        // Each row's file has a size of its own: the settings library takes a file of the same size
        // and time as the one it read last for unchanged.
        static int row = 0;
        WriteProgramSettings("[General]\nkeyLogSeverity=" + stored + "\n" + QByteArray(++row, ';') + "\n");
        QCOMPARE(ostrel::settings::LogSeverity(), level);
    }

    void providerGroupLookup() {
        WriteProgramSettings("[A]\nkeyCspType=75\nkeySignAlgId=32798\nkeyEncryptAlgId=1.2.643.2.2.21\n"
                             "[B]\nkeyCspType=75\nkeySignAlgId=1\nkeyEncryptAlgId=1.1\n"
                             "[C]\nkeySignAlgId=7\nkeyEncryptAlgId=7.7\n"
                             "[D]\nkeyCspType=1\nkeySignAlgId=0x800C\n"
                             "[E]\nkeyCspType=24\n");
        using namespace ostrel::settings;
        // The first group listed wins.
        QCOMPARE(SignAlgId(75), 32798u);
        QCOMPARE(EncryptAlgId(75), QStringLiteral("1.2.643.2.2.21"));
        // A group without a provider type answers type 0.
        QCOMPARE(SignAlgId(0), 7u);
        QCOMPARE(EncryptAlgId(0), QStringLiteral("7.7"));
        // A hexadecimal number reads as 0, as a missing key does.
        QCOMPARE(SignAlgId(1), 0u);
        QCOMPARE(EncryptAlgId(1), QString());
        QCOMPARE(SignAlgId(24), 0u);
        QCOMPARE(SignAlgId(80), 0u);
        QCOMPARE(EncryptAlgId(80), QString());
    }

    // The table the build puts beside the program: signing and encryption work without editing.
    void bundledAlgorithmTable() {
        QFile bundled(QCoreApplication::applicationDirPath() + QStringLiteral("/ostrel.ini"));
        QVERIFY(bundled.open(QIODevice::ReadOnly));
        WriteProgramSettings(bundled.readAll());
        using namespace ostrel::settings;
        QCOMPARE(SignAlgId(75), 0x801Eu);
        QCOMPARE(EncryptAlgId(75), QStringLiteral("1.2.643.2.2.21"));
        for (unsigned type : {1u, 24u}) {
            QCOMPARE(SignAlgId(type), 0x800Cu);
            QCOMPARE(EncryptAlgId(type), QStringLiteral("2.16.840.1.101.3.4.1.42"));
        }
        // Everything else keeps its default.
        QCOMPARE(SingleThreadGui(), true);
        QCOMPARE(LogSeverity(), 2u);
        QCOMPARE(SigExtension(), QStringLiteral(".sig"));
    }

    void languageIsRussian() {
        QLocale::setDefault(QLocale(QLocale::German));
        QCOMPARE(ostrel::settings::Language(), QStringLiteral("ru"));
    }

private:
    static void RemoveFiles() {
        QFile::remove(ostrel::settings::SettingsFilePath(0));
        QFile::remove(ostrel::settings::SettingsFilePath(1));
    }
};

QTEST_MAIN(SettingsTest)
#include "settings_qtest.moc"
