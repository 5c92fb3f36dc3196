// The main window, its file list and command mode's list-file reading, on the offscreen platform
// with a private work folder and registry store.
#include "app/commandmode.h"
#include "ui/fileslistmodel.h"
#include "app/ostrelform.h"
#include "ui/progressdialog.h"
#include "support/qtfiles.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeData>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QUuid>
#include <QPushButton>
#include <ostrel/dialogkit.h>
#include <ostrel/testkit.h>
#include <zurkit/file.h>

#include <csignal>

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

using ostrel::FilesListModel;
using ostrel::OstrelForm;

namespace {

QString WorkFolder() { return QString::fromStdString(ostreltest::TestWorkFolder()); }

QString NewListFilePath() {
    return WorkFolder() + QStringLiteral("/fileslist_") + QUuid::createUuid().toString() + QStringLiteral(".txt");
}

// The window, with its drop handler within reach of the test.
class DropTarget : public OstrelForm {
public:
    using OstrelForm::OstrelForm;
    explicit DropTarget(const QByteArray& startFile) : OstrelForm(nullptr, startFile) {}
    using OstrelForm::dropEvent;
};

// An icon theme of the test's own for as long as it lives: one plain 16-pixel picture of a colour
// of its own per icon name, so that the test sees which name the list's icon came from.
class TestIconTheme {
public:
    explicit TestIconTheme(const QStringList& names) : m_name(QIcon::themeName()), m_paths(QIcon::themeSearchPaths()) {
        const QString theme = m_dir.path() + QStringLiteral("/ostreltest");
        QDir().mkpath(theme + QStringLiteral("/16x16/mimetypes"));
        ostreltest::WriteBytes(theme + QStringLiteral("/index.theme"),
                               "[Icon Theme]\nName=ostreltest\nInherits=hicolor\nDirectories=16x16/mimetypes\n\n"
                               "[16x16/mimetypes]\nSize=16\nContext=MimeTypes\nType=Fixed\n");
        for (int i = 0; i < names.size(); ++i) {
            QImage picture(16, 16, QImage::Format_ARGB32);
            picture.fill(QColor::fromHsv(i * 300 / names.size(), 200, 200));
            picture.save(Picture(names.at(i)));
        }
        QIcon::setThemeSearchPaths(QStringList{m_dir.path()} + m_paths);
        QIcon::setThemeName(QStringLiteral("ostreltest"));
    }
    ~TestIconTheme() {
        QIcon::setThemeName(m_name);
        QIcon::setThemeSearchPaths(m_paths);
    }
    QString Picture(const QString& name) const {
        return m_dir.path() + QStringLiteral("/ostreltest/16x16/mimetypes/") + name + QStringLiteral(".png");
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QStringList m_paths;
};

// Whether an icon of the file list shows the picture of the file at path, pixel by pixel.
bool SamePicture(const QVariant& icon, const QString& path) {
    const QImage shown = icon.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
    return !expected.isNull() && shown == expected;
}

// Answers what the window asks while it lives: Yes to every question, the progress dialog
// closed once its run has ended; the warnings are kept (title, then text) and closed, the
// first one's picture saved as shot.
class Answerer : public QObject {
public:
    explicit Answerer(const QString& shot) {
        connect(&m_timer, &QTimer::timeout, this, [this, shot] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto* progress = qobject_cast<ostrel::ProgressDialogBase*>(modal)) {
                auto* close = progress->findChild<QPushButton*>(QStringLiteral("butClose_"));
                if (close != nullptr && close->isEnabled()) close->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (box->icon() == QMessageBox::Warning) {
                    if (warnings.isEmpty()) QVERIFY(ostreltest::SaveShot(box, shot));
                    warnings << box->windowTitle() << box->text();
                    box->accept();
                } else if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                } else {
                    box->reject();
                }
            }
        });
        m_timer.start(10);
    }
    QStringList warnings;

private:
    QTimer m_timer;
};

// A process whose command line, the file /proc/PID/cmdline, starts with the given bytes: a file
// of /proc whose content the test chose. It sleeps until the destructor ends it.
class ProcessCalled {
public:
    explicit ProcessCalled(const QByteArray& name) {
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const char* const argv[] = {name.constData(), "600", nullptr};
            ::execv("/bin/sleep", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(started[1]);
        // The end of the pipe: the child's exec closed its copy.
        char byte;
        while (m_pid > 0 && ::read(started[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(started[0]);
    }
    ~ProcessCalled() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    QString CommandLine() const { return QStringLiteral("/proc/%1/cmdline").arg(m_pid); }

private:
    pid_t m_pid = -1;
};

// The row's type and icon as the list gives them; false when the list did not give them in
// time (release then let it go on).
bool TypeInTime(const FilesListModel& model, int row, QString& type, QVariant& icon,
                const std::function<void()>& release) {
    return ostreltest::EndsInTime(
        [&] {
            type = model.data(model.index(row, 3)).toString();
            icon = model.data(model.index(row, 0), Qt::DecorationRole);
        },
        release);
}

// A process that opens a pipe for writing, and so waits until something opens it for reading;
// the destructor ends it.
class WaitingWriter {
public:
    explicit WaitingWriter(const QByteArray& pipe) {
        m_pid = ::fork();
        if (m_pid == 0) ::_exit(::open(pipe.constData(), O_WRONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    ~WaitingWriter() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Whether it sleeps in its open (the system call it is in, as /proc tells it).
    bool WaitsInOpen() const {
        if (m_pid <= 0) return false;
        const QByteArray call = ostreltest::ReadBytes(QStringLiteral("/proc/%1/syscall").arg(m_pid));
        const QByteArray stat = ostreltest::ReadBytes(QStringLiteral("/proc/%1/stat").arg(m_pid));
        const int state = stat.lastIndexOf(") ") + 2;
        return call.startsWith(QByteArray::number(SYS_openat) + ' ') && state > 1 && stat.mid(state, 1) == "S";
    }
    // Waits until it has ended (bounded); true when its open succeeded.
    bool Ended() {
        int status = -1;
        const bool ended = ostreltest::EndsInTime([&] { ::waitpid(m_pid, &status, 0); },
                                                  [&] { ::kill(m_pid, SIGKILL); });
        m_pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
};

// The seam of the file list's one open of a file: just before it, a pipe takes the place of a
// file of g_swaps (the file's path and the pipe's), once.
QHash<QByteArray, QByteArray> g_swaps;
void SwapInAPipe(const char* path) {
    const auto swap = g_swaps.find(QByteArray(path));
    if (swap == g_swaps.end()) return;
    QCOMPARE(::rename(swap.value().constData(), path), 0);
    g_swaps.erase(swap);
}

// The areas of a widget painted since it was made or cleared.
class PaintedAreas : public QObject {
public:
    explicit PaintedAreas(QWidget* widget) { widget->installEventFilter(this); }
    void clear() { m_areas = QRegion(); }
    bool Covers(const QRect& rect) const { return m_areas.contains(rect); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) m_areas += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    QRegion m_areas;
};

QAction* Action(const OstrelForm& window, const QString& text) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == text) return action;
    return nullptr;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    QString data;  // folder of sample files
    int m_namesRow = 0;

    // The ways a path reaches the window.
    enum class Input { CommandLine, CommandLineRelative, SecondStart, Drop, DropOfText, FileDialog, KeptList };

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Dalvoren"));
        QCoreApplication::setApplicationName(QStringLiteral("Orvix Ostrel"));
        QVERIFY(ostreltest::InstallRussianTranslations(true));
        // The desktop's own type names (those of the shared MIME database) in Russian, as a
        // Russian desktop gives them.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QVERIFY(QDir().mkpath(WorkFolder()));
        data = home.path() + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(data));
    }

    void modelKeepsOnePathPerSpelling() {
        FilesListModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.AddFiles({data + "/a.txt", data + "/./a.txt", data + "/A.txt", data + "/a.txt"});
        QCOMPARE(model.GetFiles(), QStringList({data + "/a.txt", data + "/A.txt"}));
        QCOMPARE(resets.count(), 1);
        model.AddFiles({data + "/A.txt"});
        model.AddFile(data + "/a.txt");
        QCOMPARE(resets.count(), 1);  // nothing new: no reset, the selection is kept
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.UpdateFiles({data + "/unlisted.txt"});
        QCOMPARE(changed.count(), 0);
        model.UpdateFiles({data + "/A.txt"});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    }

    void modelRemovesRowsAndMissingFiles() {
        FilesListModel model;
        model.AddFiles({"/r0", "/r1", "/r2", "/r3"});
        model.RemoveRows({model.index(1, 0), model.index(3, 0), model.index(3, 2)});
        QCOMPARE(model.GetFiles(), QStringList({"/r0", "/r2"}));

        ostreltest::WriteBytes(data + "/one", "1");
        ostreltest::WriteBytes(data + "/three", "333");
        FilesListModel files;
        files.AddFiles({data + "/one", data + "/missing", data + "/three"});
        ostrel::RowSelection selection{false, true, true};
        files.RemoveMissingFiles(selection);
        QCOMPARE(files.GetFiles(), QStringList({data + "/one", data + "/three"}));
        QCOMPARE(selection, ostrel::RowSelection({false, true}));

        // After removals a path gone may come back, and the rows that stay are found where
        // they now are.
        model.AddFiles({"/r1", "/r2"});
        QCOMPARE(model.GetFiles(), QStringList({"/r0", "/r2", "/r1"}));
        QSignalSpy changed(&files, &QAbstractItemModel::dataChanged);
        files.UpdateFiles({data + "/three", data + "/missing"});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    }

    // A saved list of 200,000 files opens whole, sorted by name as the window shows it: each path
    // added costs one look-up (comparing every path with all those before it took minutes).
    void aLongListOpensWhole() {
        const int count = 200000;
        QStringList saved;
        saved.reserve(count + 1000);
        for (int i = 0; i < count; ++i) saved << QStringLiteral("/nowhere/%1/f%2.txt").arg(i % 100).arg(i);
        saved << saved.mid(0, 1000);  // listed once
        FilesListModel model;
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&model);
        sorted.setDynamicSortFilter(true);
        sorted.sort(0, Qt::AscendingOrder);
        model.AddFiles(saved);
        QCOMPARE(model.rowCount(), count);
        QCOMPARE(sorted.rowCount(), count);
        QCOMPARE(sorted.index(0, 0).data().toString(), QStringLiteral("f0.txt"));
        QCOMPARE(model.GetFiles().last(), saved.at(count - 1));
    }

    void modelShowsMissingFilesGrey() {
        FilesListModel model;
        model.AddFiles({data + "/gone.pdf", data + "/three"});
        QCOMPARE(model.columnCount(), 5);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Имя"));
        QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QString::fromUtf8("Дата изменения"));
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("gone.pdf"));
        QCOMPARE(model.data(model.index(0, 1)).toString(), data);
        QCOMPARE(model.data(model.index(0, 2)).toString(), QString());
        QVERIFY(!model.data(model.index(0, 3)).toString().isEmpty());  // the type comes from the name
        QCOMPARE(model.data(model.index(0, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::lightGray));
        QVERIFY(!model.data(model.index(1, 0), Qt::ForegroundRole).isValid());
        QCOMPARE(model.data(model.index(1, 2)).toLongLong(), 3);
        QVERIFY(!model.data(model.index(2, 0)).isValid());
        ostrel::FileSizeDelegate sizes;
        QCOMPARE(sizes.displayText(model.data(model.index(1, 2)), QLocale()), QString::fromUtf8("3 байта"));
        QCOMPARE(sizes.displayText(QVariant(qint64(3) * 1000 * 1000 * 1000), QLocale()).right(2), QString::fromUtf8("ГБ"));
    }

    // F5 draws the rows of files changed on disk at once, not at the next click: the view is
    // told that every row left may read differently.
    void refreshDrawsTheChangedRows() {
        const QString path = data + "/grows.txt";
        ostreltest::WriteBytes(path, "1");
        QSettings().setValue(QStringLiteral("keyInputFiles"), QStringList{path});
        DropTarget window;
        window.resize(900, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAction* refresh = Action(window, QString::fromUtf8("Обновить список файлов"));
        QVERIFY(refresh != nullptr);
        QCOMPARE(refresh->shortcut(), QKeySequence(Qt::Key_F5));
        // The size cell of the file's row, where the view draws it.
        QTableView* view = window.View();
        QModelIndex sizeCell;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            if (view->model()->index(row, 0).data().toString() == QLatin1String("grows.txt"))
                sizeCell = view->model()->index(row, 2);
        QVERIFY(sizeCell.isValid());
        PaintedAreas painted(view->viewport());
        QTest::qWait(50);
        painted.clear();
        ostreltest::WriteBytes(path, QByteArray(5000, 'x'));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_F5);
        const QRect cell = view->visualRect(sizeCell);
        QTRY_VERIFY(painted.Covers(cell));
        QVERIFY(ostreltest::SaveShot(&window, "main_window_refreshed.png"));
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(sizeCell.data().toLongLong(), 5000);
    }

    void versionIsComparedPartAfterPart_data() {
        QTest::addColumn<QList<unsigned>>("version");
        QTest::addColumn<bool>("tooOld");
        QTest::newRow("equal") << QList<unsigned>{3, 2, 10, 11525} << false;
        QTest::newRow("newer minor, older build") << QList<unsigned>{3, 3, 0, 0} << false;
        QTest::newRow("newer build, older revision") << QList<unsigned>{3, 2, 11, 1} << false;
        QTest::newRow("older revision") << QList<unsigned>{3, 2, 10, 11524} << true;
        QTest::newRow("older minor, newer build") << QList<unsigned>{3, 1, 99, 99999} << true;
        QTest::newRow("older major") << QList<unsigned>{2, 9, 99, 99999} << true;
        QTest::newRow("newer major") << QList<unsigned>{4, 0, 0, 0} << false;
    }
    void versionIsComparedPartAfterPart() {
        QFETCH(QList<unsigned>, version);
        QFETCH(bool, tooOld);
        const ostrel::CspVersion v{{version[0], version[1], version[2], version[3]}};
        QCOMPARE(ostrel::IsCspVersionTooOld(v, ostrel::CspVersion{{3, 2, 10, 11525}}), tooOld);
    }

    void windowEnablesWhatSuitsTheSelection() {
        // One file of each kind: plain, attached and detached signatures, encrypted, archive.
        ostreltest::WriteBytes(data + "/report.txt", "plain text\n");
        ostreltest::WriteBytes(data + "/empty.txt", "");
        ostreltest::WriteBytes(data + "/archive.zip", "PK\x05\x06" + QByteArray(18, '\0'));
        const QString key = home.path() + "/k.pem", cert = home.path() + "/c.pem";
        QCOMPARE(ostreltest::Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Test -days 2 -keyout " +
                                   key.toStdString() + " -out " + cert.toStdString() + " 2>/dev/null"), 0);
        const std::string in = (data + "/report.txt").toStdString();
        std::string out;
        QVERIFY2(0 == ostreltest::Shell("openssl cms -sign -binary -nodetach -outform DER -in " + in + " -signer " +
                                     cert.toStdString() + " -inkey " + key.toStdString() + " -out " +
                                     (data + "/attached.txt.sig").toStdString(), &out), out.c_str());
        QCOMPARE(ostreltest::Shell("openssl cms -sign -binary -outform DER -in " + in + " -signer " + cert.toStdString() +
                                     " -inkey " + key.toStdString() + " -out " + (data + "/report.txt.sig").toStdString()), 0);
        QCOMPARE(ostreltest::Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " + in + " -out " +
                                     (data + "/report.txt.enc").toStdString() + " " + cert.toStdString()), 0);

        QSettings().setValue(QStringLiteral("keyInputFiles"),
                             QStringList{data + "/report.txt", data + "/attached.txt.sig", data + "/report.txt.sig",
                                         data + "/report.txt.enc", data + "/archive.zip", data + "/gone.txt",
                                         data + "/empty.txt"});
        {
            DropTarget window;
            window.show();
            QCOMPARE(window.Model()->rowCount(), 7);
            QCOMPARE(window.statusBar()->currentMessage(), QString::fromUtf8("Выбрано файлов: 0. Всего файлов: 7."));
            QAction* remove = Action(window, QString::fromUtf8("Удалить файлы из списка..."));
            QAction* open = Action(window, QString::fromUtf8("Открыть папку с файлом..."));
            QVERIFY(remove && open);
            QVERIFY(!remove->isEnabled() && !open->isEnabled());

            auto select = [&](const QStringList& names) {
                window.View()->clearSelection();
                for (int row = 0; row < window.View()->model()->rowCount(); ++row) {
                    const QModelIndex index = window.View()->model()->index(row, 0);
                    if (names.contains(index.data().toString()))
                        window.View()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
            };
            select({"gone.txt"});
            QVERIFY(remove->isEnabled());
            QVERIFY(!open->isEnabled());
            select({"empty.txt"});
            QVERIFY(open->isEnabled());
            select({"report.txt.enc", "archive.zip", "attached.txt.sig"});
            QVERIFY(open->isEnabled());
            QCOMPARE(window.statusBar()->currentMessage(), QString::fromUtf8("Выбрано файлов: 3. Всего файлов: 7."));
            QCOMPARE(window.GetSelectedFiles().size(), 3);

            // Dropped URLs: only local files are listed; a selection survives the change.
            QMimeData mime;
            mime.setUrls({QUrl(QStringLiteral("https://example.org/x.txt")), QUrl::fromLocalFile(data + "/new.txt")});
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            window.dropEvent(&drop);
            QCOMPARE(window.Model()->rowCount(), 8);
            QCOMPARE(window.GetSelectedFiles().size(), 3);
            window.AddNewFile(QByteArray());
            window.AddNewFile(QFile::encodeName(data + "/report.txt"));
            QCOMPARE(window.Model()->rowCount(), 8);

            select({"report.txt", "report.txt.sig", "attached.txt.sig", "report.txt.enc", "archive.zip", "gone.txt"});
            window.resize(900, 400);
            QTest::qWait(50);
            QVERIFY(ostreltest::SaveShot(&window, "main_window.png"));
        }
        // The destructor keeps the list for the next start.
        QCOMPARE(QSettings().value(QStringLiteral("keyInputFiles")).toStringList().size(), 8);
    }

    // The program's own files are typed by their content, whatever their names, with the names
    // the file-manager extension registers and our pictures of those types; a ZIP archive by its
    // content with the desktop's name and icon of ZIP archives; other files by their names; and
    // the type column is never cut.
    void typeColumnTellsOurFilesByContent() {
        const QString folder = home.path() + QStringLiteral("/types");
        QVERIFY(QDir().mkpath(folder));
        const std::string key = (home.path() + "/tk.pem").toStdString(), cert = (home.path() + "/tc.pem").toStdString();
        QCOMPARE(ostreltest::Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Test -days 2 -keyout " + key +
                                   " -out " + cert + " 2>/dev/null"),
                 0);
        ostreltest::WriteBytes(folder + "/notes.txt", "plain text\n");
        const std::string in = (folder + "/notes.txt").toStdString();
        const std::string sign = "openssl cms -sign -binary -outform DER -in " + in + " -signer " + cert + " -inkey " +
                                 key;
        const std::string encrypt = "openssl cms -encrypt -binary -aes256 -outform DER -in " + in;
        QCOMPARE(ostreltest::Shell(sign + " -nodetach -out " + (folder + "/notes.txt.sig").toStdString()), 0);
        QCOMPARE(ostreltest::Shell(sign + " -nodetach -out " + (folder + "/signed").toStdString()), 0);
        QCOMPARE(ostreltest::Shell(sign + " -out " + (folder + "/detached.sig").toStdString()), 0);
        QCOMPARE(ostreltest::Shell(encrypt + " -out " + (folder + "/x.sig").toStdString() + " " + cert), 0);
        QCOMPARE(ostreltest::Shell(encrypt + " -out " + (folder + "/sealed.enc").toStdString() + " " + cert), 0);
        // A ZIP archive as another program writes it, once without its extension (decrypted).
        QCOMPARE(ostreltest::Shell("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\"); "
                                   "z.writestr(\"a.txt\", \"a\"); z.close()' " +
                                   (folder + "/dokumenty").toStdString()),
                 0);
        QVERIFY(QFile::copy(folder + "/dokumenty", folder + "/archive.zip"));
        ostreltest::WriteBytes(folder + "/empty.zip", "PK\x05\x06" + QByteArray(18, '\0'));
        // An OpenPGP-like .sig that is none of ours keeps its name's type.
        ostreltest::WriteBytes(folder + "/other.sig", "-----BEGIN PGP SIGNATURE-----\n\n-----END PGP SIGNATURE-----\n");

        // Our pictures by the names of the types' icons; every other icon from this theme (the
        // window below draws with the desktop's theme).
        QStringList listed;
        {
            const TestIconTheme theme({"application-zip", "package-x-generic", "application-octet-stream", "text-plain",
                                       "application-pgp-signature"});
            const struct {
                const char* name;
                const char* type;  // null: the name's type of the MIME database
                const char* icon;  // "ostrel-...": our picture; any other: the theme's
            } cases[] = {
                {"notes.txt.sig", "Файл подписи", "ostrel-signature-attached"},
                {"signed", "Файл подписи", "ostrel-signature-attached"},
                {"detached.sig", "Файл отсоединённой подписи", "ostrel-signature-detached"},
                {"x.sig", "Зашифрованный файл", "ostrel-encrypted"},
                {"sealed.enc", "Зашифрованный файл", "ostrel-encrypted"},
                {"dokumenty", "Архив ZIP", "application-zip"},
                {"archive.zip", "Архив ZIP", "application-zip"},
                {"empty.zip", "Архив ZIP", "application-zip"},
                {"notes.txt", nullptr, "text-plain"},
                {"other.sig", nullptr, "application-pgp-signature"},
            };
            // The desktop's Russian name of ZIP archives, which the table expects.
            QCOMPARE(QMimeDatabase().mimeTypeForName(QStringLiteral("application/zip")).comment(),
                     QString::fromUtf8("Архив ZIP"));
            FilesListModel model;
            for (const auto& c : cases) model.AddFile(folder + "/" + c.name);
            for (int row = 0; row < model.rowCount(); ++row) {
                const QString name = QString::fromUtf8(cases[row].name);
                const QString type = model.data(model.index(row, 3)).toString();
                if (cases[row].type != nullptr) {
                    QCOMPARE(type, QString::fromUtf8(cases[row].type));
                } else {
                    QCOMPARE(type,
                             QMimeDatabase().mimeTypeForFile(folder + "/" + name, QMimeDatabase::MatchExtension).comment());
                }
                const QString icon = QString::fromUtf8(cases[row].icon);
                const QString picture = icon.startsWith(QLatin1String("ostrel-"))
                                            ? QStringLiteral(":/images/types/%1-16.png").arg(icon)
                                            : theme.Picture(icon);
                QVERIFY2(SamePicture(model.data(model.index(row, 0), Qt::DecorationRole), picture),
                         qPrintable(name + QStringLiteral(": not ") + icon));
                // The free functions, uncached, say the same.
                QCOMPARE(ostrel::GetShellTypeName(folder + "/" + name), type);
                QVERIFY2(SamePicture(QVariant(ostrel::GetShellFileIcon(folder + "/" + name)), picture),
                         qPrintable(name));
            }
            listed = model.GetFiles();
        }

        QSettings().setValue(QStringLiteral("keyInputFiles"), listed);
        OstrelForm window;
        window.resize(1300, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, ostreltest::kPatienceMs));
        QTest::qWait(50);
        QTableView* table = window.findChild<QTableView*>(QStringLiteral("lvEncFileList_"));
        QVERIFY(table != nullptr);
        const QAbstractItemView* view = table;
        for (int column : {0, 2, 3, 4}) {
            QVERIFY2(table->columnWidth(column) >= table->horizontalHeader()->sectionSizeHint(column),
                     qPrintable(QString::number(column)));
            QVERIFY2(table->columnWidth(column) >= view->sizeHintForColumn(column),
                     qPrintable(QStringLiteral("column %1: %2 < %3")
                                    .arg(column)
                                    .arg(table->columnWidth(column))
                                    .arg(view->sizeHintForColumn(column))));
        }
        QVERIFY(ostreltest::SaveShot(&window, "main_window_types.png"));
    }

    // The type column and the icons never open what is no regular file (a pipe would hold the
    // window until someone writes to it); a file rewritten at the same size with a later date
    // gets the type and the icon of its new content, both from one reading that serves every
    // paint until the size or the date changes (either of them alone).
    void typeColumnNeverOpensAPipeAndFollowsARewrittenFile() {
        const QString folder = home.path() + QStringLiteral("/retyped");
        QVERIFY(QDir().mkpath(folder));
        const TestIconTheme theme({"application-zip", "application-octet-stream"});
        // A full pipe that would answer at once: any read of it takes bytes away.
        const QByteArray pipe = (folder + QStringLiteral("/pipe.zip")).toLocal8Bit();
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        const int fifo = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fifo >= 0);
        const QByteArray zip = "PK\x05\x06" + QByteArray(18, '\0');
        const QByteArray filling = zip + QByteArray(::fcntl(fifo, F_GETPIPE_SZ), '\0');
        const ssize_t held = ::write(fifo, filling.constData(), static_cast<size_t>(filling.size()));
        QVERIFY(held > zip.size());
        // Plain text first, rewritten as an empty archive of the same size.
        const QString rewritten = folder + QStringLiteral("/later");
        ostreltest::WriteBytes(rewritten, QByteArray(zip.size(), 'x'));
        FilesListModel model;
        model.AddFiles({QString::fromLocal8Bit(pipe), rewritten});
        // The icon first, then the name: neither may read the pipe.
        QVERIFY(SamePicture(model.data(model.index(0, 0), Qt::DecorationRole), theme.Picture("application-zip")));
        QCOMPARE(model.data(model.index(0, 3)).toString(),
                 QMimeDatabase().mimeTypeForFile(QString::fromLocal8Bit(pipe), QMimeDatabase::MatchExtension).comment());
        int waiting = -1;
        QCOMPARE(::ioctl(fifo, FIONREAD, &waiting), 0);
        QCOMPARE(waiting, static_cast<int>(held));
        ::close(fifo);
        const QString before = model.data(model.index(1, 3)).toString();
        QVERIFY(before != QStringLiteral("Архив ZIP"));
        QVERIFY(
            SamePicture(model.data(model.index(1, 0), Qt::DecorationRole), theme.Picture("application-octet-stream")));
        const QDateTime written = QFileInfo(rewritten).lastModified();
        const auto rewrite = [&](const QByteArray& bytes, const QDateTime& when) {
            ostreltest::WriteBytes(rewritten, bytes);
            QFile file(rewritten);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
        };
        rewrite(zip, written.addSecs(10));
        QVERIFY(SamePicture(model.data(model.index(1, 0), Qt::DecorationRole), theme.Picture("application-zip")));
        QCOMPARE(model.data(model.index(1, 3)).toString(), QStringLiteral("Архив ZIP"));
        // Text again at the same size and date: the list does not read the file again, so the
        // icon and the name are still those of the archive.
        rewrite(QByteArray(zip.size(), 'x'), written.addSecs(10));
        QVERIFY(SamePicture(model.data(model.index(1, 0), Qt::DecorationRole), theme.Picture("application-zip")));
        QCOMPARE(model.data(model.index(1, 3)).toString(), QStringLiteral("Архив ZIP"));
        // Text of another size at that same date: read again.
        rewrite(QByteArray(zip.size() + 1, 'x'), written.addSecs(10));
        QVERIFY(
            SamePicture(model.data(model.index(1, 0), Qt::DecorationRole), theme.Picture("application-octet-stream")));
        QCOMPARE(model.data(model.index(1, 3)).toString(), before);
    }

    // Only a regular file outside /proc and /sys is read for its type, links followed; anything
    // else is typed by its name and never waited for: a pipe without a writer, a link to it, a
    // file of /proc (a command line that starts as a ZIP archive) and a link to it, and a pipe
    // put in a listed file's place after the list looked at the path, just before it opens the
    // path (the bytes waiting in that pipe stay there).
    void typeColumnReadsOnlyRegularFiles() {
        const QString folder = home.path() + QStringLiteral("/special");
        QVERIFY(QDir().mkpath(folder));
        const TestIconTheme theme({"application-zip", "application-octet-stream"});
        const std::string key = (folder + "/k.pem").toStdString(), cert = (folder + "/c.pem").toStdString();
        QCOMPARE(ostreltest::Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Test -days 2 -keyout " + key +
                                   " -out " + cert + " 2>/dev/null"),
                 0);
        const QString sealed = folder + QStringLiteral("/sealed");
        ostreltest::WriteBytes(folder + "/notes.txt", "plain text\n");
        QCOMPARE(ostreltest::Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " +
                                   (folder + "/notes.txt").toStdString() + " -out " + sealed.toStdString() + " " +
                                   cert),
                 0);
        const QByteArray sealedBytes = ostreltest::ReadBytes(sealed);

        const QByteArray zipStart = QByteArray("PK\x03\x04") + " is no archive";
        const ProcessCalled process(zipStart);
        QVERIFY(ostreltest::ReadBytes(process.CommandLine()).startsWith(zipStart));
        const QString pipe = folder + QStringLiteral("/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(sealed, folder + "/link-to-sealed"));
        QVERIFY(QFile::link(pipe, folder + "/link-to-pipe"));
        QVERIFY(QFile::link(process.CommandLine(), folder + "/link-to-proc"));
        // Two listed encrypted files, each to be swapped for a pipe: one without a writer, one
        // that holds the file's bytes.
        const QString swapped = folder + QStringLiteral("/swapped"),
                      swappedFull = folder + QStringLiteral("/swapped-full");
        const QByteArray lonelyPipe = QFile::encodeName(home.path() + QStringLiteral("/lonely-pipe")),
                         fullPipe = QFile::encodeName(home.path() + QStringLiteral("/full-pipe"));
        for (const QString& file : {swapped, swappedFull}) QVERIFY(QFile::copy(sealed, file));
        for (const QByteArray& fifo : {lonelyPipe, fullPipe}) QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        g_swaps = {{QFile::encodeName(swapped), lonelyPipe}, {QFile::encodeName(swappedFull), fullPipe}};
        const int holder = ::open(fullPipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(holder >= 0);
        const auto closeHolder = qScopeGuard([holder] { ::close(holder); });
        QCOMPARE(::write(holder, sealedBytes.constData(), static_cast<size_t>(sealedBytes.size())),
                 static_cast<ssize_t>(sealedBytes.size()));

        const struct {
            QString path;
            bool encrypted;  // false: the type of its name
        } cases[] = {
            {sealed, true},
            {folder + "/link-to-sealed", true},
            {pipe, false},
            {folder + "/link-to-pipe", false},
            {process.CommandLine(), false},
            {folder + "/link-to-proc", false},
            {swapped, false},
            {swappedFull, false},
        };
        FilesListModel model;
        for (const auto& c : cases) model.AddFile(c.path);
        ZUR::SetFileHeadHook(SwapInAPipe);
        const auto unhook = qScopeGuard([] { ZUR::SetFileHeadHook(nullptr); });
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString& path = cases[row].path;
            QString type;
            QVariant icon;
            QVERIFY2(TypeInTime(model, row, type, icon,
                                [&] {
                                    for (const QString& waitedFor : {pipe, swapped})
                                        ostreltest::ReleasePipeReader(QFile::encodeName(waitedFor).toStdString());
                                }),
                     qPrintable(path + QStringLiteral(": waited for")));
            if (cases[row].encrypted) {
                QCOMPARE(type, QString::fromUtf8("Зашифрованный файл"));
                QVERIFY2(SamePicture(icon, QStringLiteral(":/images/types/ostrel-encrypted-16.png")), qPrintable(path));
            } else {
                QCOMPARE(type, QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).comment());
                QVERIFY2(SamePicture(icon, theme.Picture("application-octet-stream")), qPrintable(path));
            }
        }
        QVERIFY2(g_swaps.isEmpty(), "the list did not open every file");
        for (const QString& file : {swapped, swappedFull}) {
            struct stat now;
            QCOMPARE(::lstat(QFile::encodeName(file).constData(), &now), 0);
            QVERIFY(S_ISFIFO(now.st_mode));
        }
        int waiting = -1;
        QCOMPARE(::ioctl(holder, FIONREAD, &waiting), 0);
        QCOMPARE(waiting, sealedBytes.size());

        QSettings().setValue(QStringLiteral("keyInputFiles"), model.GetFiles());
        OstrelForm window;
        window.resize(1300, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, ostreltest::kPatienceMs));
        QVERIFY(ostreltest::SaveShot(&window, "main_window_special_files.png"));
    }

    // A pipe or a device is typed by its name and never opened (opening a pipe's reading end lets
    // a writer waiting for it go on, opening a device may act on it), here through links named
    // like archives: a pipe whose writer waits for a reader, /dev/zero, /dev/tty and a terminal
    // of the test's own. The system tells every open of the pipe and of the terminal (inotify):
    // there is none, and the writer still waits in its open until the test reads the pipe.
    void typeColumnOpensNoPipeOrDevice() {
        const QString folder = home.path() + QStringLiteral("/devices");
        QVERIFY(QDir().mkpath(folder));
        const TestIconTheme theme({"application-zip"});
        const QByteArray pipe = QFile::encodeName(folder + QStringLiteral("/pipe"));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        int master = -1, slave = -1;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        char terminal[256] = {0};
        QCOMPARE(::ttyname_r(slave, terminal, sizeof terminal), 0);
        ::close(slave);
        const QStringList targets{QFile::decodeName(pipe), QStringLiteral("/dev/zero"), QStringLiteral("/dev/tty"),
                                  QFile::decodeName(terminal)};
        const QStringList links{folder + "/pipe.zip", folder + "/zero.zip", folder + "/tty.zip",
                                folder + "/terminal.zip"};
        for (int i = 0; i < links.size(); ++i) QVERIFY(QFile::link(targets.at(i), links.at(i)));
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(opens >= 0);
        const auto closeOpens = qScopeGuard([opens] { ::close(opens); });
        QVERIFY(::inotify_add_watch(opens, pipe.constData(), IN_OPEN) >= 0);
        QVERIFY(::inotify_add_watch(opens, terminal, IN_OPEN) >= 0);

        WaitingWriter writer(pipe);
        QTRY_VERIFY_WITH_TIMEOUT(writer.WaitsInOpen(), ostreltest::kPatienceMs);
        FilesListModel model;
        model.AddFiles(links);
        for (int row = 0; row < model.rowCount(); ++row) {
            QString type;
            QVariant icon;
            QVERIFY2(TypeInTime(model, row, type, icon, [&] { ostreltest::ReleasePipeReader(pipe.toStdString()); }),
                     qPrintable(links.at(row) + QStringLiteral(": waited for")));
            QCOMPARE(type, QStringLiteral("Архив ZIP"));
            QVERIFY2(SamePicture(icon, theme.Picture("application-zip")), qPrintable(links.at(row)));
        }
        char events[4096];
        const ssize_t told = ::read(opens, events, sizeof events);
        QVERIFY2(told < 0 && errno == EAGAIN, "the list opened the pipe or the terminal");
        QVERIFY2(writer.WaitsInOpen(), "the writer of the pipe was let go");
        const int reader = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const auto closeReader = qScopeGuard([reader] { ::close(reader); });
        QVERIFY2(writer.Ended(), "the writer did not wait for the pipe");
    }

    // "All files" of the add-files dialog shows every file, names without a dot among them; the
    // chosen ones join the list.
    void addFilesDialogShowsEveryFile() {
        const QString folder = home.path() + QStringLiteral("/plain");
        QVERIFY(QDir().mkpath(folder));
        for (const char* name : {"README", "Makefile", "notes.txt", "doc.sig"}) ostreltest::WriteBytes(folder + "/" + name, "x");
        QSettings store;
        store.beginGroup(QStringLiteral("keyFileDialogDirs"));
        store.setValue(QStringLiteral("keyFileToEncrypt"), folder);
        store.endGroup();
        store.sync();

        OstrelForm window;
        window.show();
        const int before = window.Model()->rowCount();
        QStringList filters, shown;
        ostreltest::OnModalDialog([&](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            QListView* list = files != nullptr ? files->findChild<QListView*>(QStringLiteral("listView")) : nullptr;
            if (list == nullptr) {
                dialog->reject();
                return;
            }
            filters = files->nameFilters();
            auto names = [&] {
                QStringList out;
                const QModelIndex root = list->rootIndex();
                for (int row = 0; row < list->model()->rowCount(root); ++row) {
                    const QModelIndex index = list->model()->index(row, 0, root);
                    if (list->model()->flags(index) & Qt::ItemIsEnabled) out << index.data().toString();
                }
                out.sort();
                return out;
            };
            // The folder is read in the background.
            for (int i = 0; i < 100 && names().size() < 4; ++i) QTest::qWait(50);
            shown = names();
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("\"README\" \"Makefile\""));
            static_cast<QDialog*>(files)->accept();
        });
        window.AddFilesToList();
        QCOMPARE(filters.value(0), QString::fromUtf8("Все файлы (*)"));
        QCOMPARE(shown, QStringList({"Makefile", "README", "doc.sig", "notes.txt"}));
        QCOMPARE(window.Model()->rowCount(), before + 2);
    }

    // The folder: "caf\xE9.txt" (a name in Latin-1, not valid UTF-8) beside its likeness
    // "caf\xEF\xBF\xBD.txt", whose text is the text Qt makes of the first name. Whichever way a
    // name reaches the window, the window never lists the likeness for the name, nor the
    // likeness while the name it reads like is beside it (which of the two was meant cannot be
    // told); it names in one message the name not valid, its byte escaped, or, where the input
    // handed over the likeness, the likeness as it reads with the name it reads like escaped,
    // and lists the rest: wiping the list leaves both files whole. The likeness alone is listed.
    void everyInputRefusesANameNotValidAndItsLikeness_data() {
        QTest::addColumn<int>("input");
        QTest::addColumn<QByteArrayList>("names");  // in the folder, as the input hands them in
        QTest::addColumn<bool>("named");            // whether the Latin-1 name is in the folder
        QTest::addColumn<QByteArrayList>("listed");
        QTest::addColumn<bool>("alike");  // whether the input handed over the likeness
        const QByteArray latin1 = "caf\xE9.txt", likeness = "caf\xEF\xBF\xBD.txt", plain = "plain.txt";
        QTest::newRow("command line") << int(Input::CommandLine) << QByteArrayList{latin1} << true << QByteArrayList()
                                      << false;
        QTest::newRow("command line, relative to the current folder")
            << int(Input::CommandLineRelative) << QByteArrayList{latin1} << true << QByteArrayList() << false;
        QTest::newRow("command line, the likeness")
            << int(Input::CommandLine) << QByteArrayList{likeness} << true << QByteArrayList() << true;
        QTest::newRow("second start") << int(Input::SecondStart) << QByteArrayList{latin1, plain} << true
                                      << QByteArrayList{plain} << false;
        QTest::newRow("drop") << int(Input::Drop) << QByteArrayList{latin1, plain} << true << QByteArrayList{plain}
                              << false;
        QTest::newRow("drop, a URL of the name's text")
            << int(Input::DropOfText) << QByteArrayList{latin1, plain} << true << QByteArrayList{plain} << true;
        QTest::newRow("file dialog") << int(Input::FileDialog) << QByteArrayList{latin1, plain} << true
                                     << QByteArrayList{plain} << true;
        QTest::newRow("kept list") << int(Input::KeptList) << QByteArrayList{latin1, plain} << true
                                   << QByteArrayList{plain} << true;
        QTest::newRow("drop, the likeness alone")
            << int(Input::Drop) << QByteArrayList{likeness, plain} << false << QByteArrayList{likeness, plain} << false;
        QTest::newRow("kept list, the likeness alone") << int(Input::KeptList) << QByteArrayList{likeness, plain}
                                                       << false << QByteArrayList{likeness, plain} << false;
    }
    void everyInputRefusesANameNotValidAndItsLikeness() {
        QFETCH(int, input);
        QFETCH(QByteArrayList, names);
        QFETCH(bool, named);
        QFETCH(QByteArrayList, listed);
        QFETCH(bool, alike);
        QTextCodec* const locale = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        const QByteArray folder = QFile::encodeName(home.path()) + "/names-" + QByteArray::number(++m_namesRow);
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QByteArray latin1 = folder + "/caf\xE9.txt", likeness = folder + "/caf\xEF\xBF\xBD.txt";
        // Qt removes a folder by the text of its names: the name in Latin-1 goes by its bytes.
        struct Unlink {
            QByteArray path;
            ~Unlink() { ::unlink(path.constData()); }
        } unlink{latin1};
        const QByteArray contents[] = {"the named file", "the likeness, another file"};
        if (named) ostreltest::WriteText(latin1.toStdString(), contents[0].toStdString());
        ostreltest::WriteBytes(QFile::decodeName(likeness), contents[1]);
        ostreltest::WriteBytes(QFile::decodeName(folder) + "/plain.txt", "plain");
        QByteArrayList paths;
        for (const QByteArray& name : names) paths << folder + '/' + name;

        Answerer answerer(QStringLiteral("names_not_valid_%1.png").arg(m_namesRow));
        std::unique_ptr<DropTarget> window;
        switch (Input(input)) {
        case Input::CommandLine: window.reset(new DropTarget(paths.value(0))); break;
        case Input::CommandLineRelative: {
            const QString current = QDir::currentPath();
            QCOMPARE(::chdir(folder.constData()), 0);
            window.reset(new DropTarget(names.value(0)));
            QVERIFY(QDir::setCurrent(current));
            break;
        }
        case Input::KeptList: {
            QStringList kept;
            for (const QByteArray& path : paths) kept << QFile::decodeName(path);
            QSettings().setValue(QStringLiteral("keyInputFiles"), kept);
            window.reset(new DropTarget);
            break;
        }
        default: {
            QSettings().setValue(QStringLiteral("keyInputFiles"), QStringList());
            window.reset(new DropTarget);
        }
        }
        window->show();
        if (Input(input) == Input::SecondStart) {
            for (const QByteArray& path : paths) window->AddNewFile(path);
        } else if (Input(input) == Input::Drop || Input(input) == Input::DropOfText) {
            QList<QUrl> urls;
            for (const QByteArray& path : paths)
                urls << (Input(input) == Input::Drop ? QUrl::fromEncoded("file://" + path.toPercentEncoding("/"))
                                                     : QUrl::fromLocalFile(QFile::decodeName(path)));
            QMimeData mime;
            mime.setUrls(urls);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            window->dropEvent(&drop);
        } else if (Input(input) == Input::FileDialog) {
            QSettings store;
            store.setValue(QStringLiteral("keyFileDialogDirs/keyFileToEncrypt"), QFile::decodeName(folder));
            store.sync();
            ostreltest::OnModalDialog([&](QDialog* dialog) {
                // The dialog lists the name not valid by its text, the likeness's: typed, the
                // name chosen is the likeness.
                QStringList typed;
                for (const QByteArray& name : names)
                    typed << QLatin1Char('"') + QFile::decodeName(name) + QLatin1Char('"');
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(typed.join(QLatin1Char(' ')));
                dialog->accept();
            });
            window->AddFilesToList();
        }
        // The message comes once the input is over and the window is on the screen.
        if (named) QTRY_COMPARE_WITH_TIMEOUT(answerer.warnings.size(), 2, ostreltest::kPatienceMs);

        QStringList expected;
        for (const QByteArray& name : listed) expected << QFile::decodeName(folder + '/' + name);
        QCOMPARE(window->Model()->GetFiles(), expected);
        if (named) {
            QCOMPARE(answerer.warnings[0], QString::fromUtf8("Добавление файлов"));
            const QString& text = answerer.warnings[1];
            const QString shown = QFile::decodeName(folder) + "/caf\\xE9.txt";
            if (alike) {
                // Both files, each as it is: the likeness handed over as it reads, the name it
                // reads like escaped; never the likeness called not valid.
                QCOMPARE(text, QString::fromUtf8("Имена этих файлов читаются точно так же, как имена файлов рядом с "
                                                 "ними, недопустимые в кодировке системы (UTF-8): какой из файлов "
                                                 "имелся в виду, не определить, и программа не добавила в список ни "
                                                 "один из них. Переименуйте файлы с недопустимыми именами и добавьте "
                                                 "их снова.\n\n") +
                                   QFile::decodeName(likeness) + QString::fromUtf8(" (читается как ") + shown + ")");
            } else {
                QVERIFY2(text.startsWith(
                             QString::fromUtf8("Имена этих файлов недопустимы в кодировке системы (UTF-8): "
                                               "программа не может их открыть и не добавила их в список.")) &&
                             text.endsWith("\n\n" + shown) && !text.contains(QChar(QChar::ReplacementCharacter)),
                         qPrintable(text));
            }
        }

        // «Надежно удалить...» -> «Да» over the whole list.
        if (!expected.isEmpty()) {
            window->View()->selectAll();
            window->WipeFiles();
        }
        window.reset();
        QCOMPARE(answerer.warnings.size(), named ? 2 : 0);
        QTextCodec::setCodecForLocale(locale);
        for (const QByteArray& name : listed)
            QVERIFY2(!QFile::exists(QFile::decodeName(folder + '/' + name)), name.constData());
        if (named) QCOMPARE(QByteArray::fromStdString(ostreltest::ReadText(latin1.toStdString())), contents[0]);
        if (!listed.contains("caf\xEF\xBF\xBD.txt"))
            QCOMPARE(QByteArray::fromStdString(ostreltest::ReadText(likeness.toStdString())), contents[1]);
    }

    // Drops, by the URLs a file manager hands over: a file of this machine, named with
    // "localhost" or with this machine's own host name, is listed; a file of another machine is
    // not, and the message names its address and why; a name in percent-encoded bytes is the
    // file of those bytes: UTF-8 ones give the file of that name, Latin-1 ones a name not valid,
    // named with its byte escaped.
    void dropsListTheFilesOfThisMachineAndTellTheOthers() {
        QTextCodec* const locale = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        const QByteArray folder = QFile::encodeName(home.path()) + "/drops";
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QByteArray latin1 = folder + "/caf\xE9.txt";
        struct Unlink {
            QByteArray path;
            ~Unlink() { ::unlink(path.constData()); }
        } unlink{latin1};
        QVERIFY(ostreltest::WriteText(latin1.toStdString(), "named"));
        const QString files = QFile::decodeName(folder);
        const QString local = files + "/local.txt", own = files + "/own.txt", remote = files + "/remote.txt";
        const QString cyrillic = files + QString::fromUtf8("/отчёт.txt");
        for (const QString& file : {local, own, remote, cyrillic}) ostreltest::WriteBytes(file, "x");
        char host[256] = {};
        QCOMPARE(::gethostname(host, sizeof host - 1), 0);
        const QByteArray encoded = folder.toPercentEncoding("/");
        const QList<QUrl> urls = {
            QUrl::fromEncoded("file://localhost" + encoded + "/local.txt"),
            QUrl::fromEncoded("file://" + QByteArray(host) + encoded + "/own.txt"),
            QUrl::fromEncoded("file://" + encoded + "/%D0%BE%D1%82%D1%87%D1%91%D1%82.txt"),
            QUrl::fromEncoded("file://" + encoded + "/caf%E9.txt"),
            QUrl::fromEncoded("file://otherhost" + encoded + "/remote.txt"),
        };
        QSettings().setValue(QStringLiteral("keyInputFiles"), QStringList());
        Answerer answerer(QStringLiteral("drops_told.png"));
        DropTarget window;
        window.show();
        QMimeData mime;
        mime.setUrls(urls);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        window.dropEvent(&drop);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.warnings.size(), 2, ostreltest::kPatienceMs);
        QTextCodec::setCodecForLocale(locale);
        QCOMPARE(window.Model()->GetFiles(), QStringList({local, own, cyrillic}));
        QCOMPARE(answerer.warnings[0], QString::fromUtf8("Добавление файлов"));
        QCOMPARE(answerer.warnings[1],
                 QString::fromUtf8("Имена этих файлов недопустимы в кодировке системы (UTF-8): программа не может их "
                                   "открыть и не добавила их в список. Переименуйте файлы и добавьте их снова.\n\n") +
                     files + QStringLiteral("/caf\\xE9.txt\n\n") +
                     QString::fromUtf8("Эти адреса не указывают на файлы этого компьютера: программа открывает только "
                                       "файлы этого компьютера. Скопируйте файлы сюда и повторите операцию.\n\n") +
                     QStringLiteral("file://otherhost") + remote);
    }

    void listFileIsReadOnlyFromTheWorkFolder() {
        // The file manager's list: CR LF lines, an empty one among them, in the local code page.
        const QString list = NewListFilePath();
        ostreltest::WriteBytes(list, "/a/one.txt\r\n\r\n/b/two words.txt\r\n");
        QCOMPARE(ostrel::ReadFilesListFile(list), QStringList({"/a/one.txt", "", "/b/two words.txt"}));
        QVERIFY(!QFile::exists(list));

        // Any other path is neither read nor deleted.
        const QString outside = home.path() + QStringLiteral("/fileslist_") + QUuid::createUuid().toString() + ".txt";
        const QString badName = WorkFolder() + QStringLiteral("/notes.txt");
        const QString link = NewListFilePath();
        ostreltest::WriteBytes(outside, "/etc/passwd\n");
        ostreltest::WriteBytes(badName, "/etc/passwd\n");
        QVERIFY(QFile::link(outside, link));
        const QString folder = NewListFilePath();
        QVERIFY(QDir().mkdir(folder));
        for (const QString& path : {outside, badName, link, folder, WorkFolder() + "/../fileslist_{x}.txt"}) {
            QVERIFY2(ostrel::ReadFilesListFile(path).isEmpty(), qPrintable(path));
        }
        QVERIFY(QFile::exists(outside) && QFile::exists(badName) && QFileInfo(link).isSymLink() && QFileInfo(folder).isDir());
    }

    void normalStartIsDecidedByTheArguments() {
        char program[] = "ostrel", set[] = "-set", upper[] = "-SET", sig[] = "-sig", list[] = "list";
        char* none[] = {program};
        char* setAlone[] = {program, set};
        char* setUpper[] = {program, upper};
        char* switchAlone[] = {program, sig};
        char* command[] = {program, sig, list};
        QVERIFY(ostrel::IsNormalStart(1, none));
        QVERIFY(!ostrel::IsNormalStart(2, setAlone));
        QVERIFY(ostrel::IsNormalStart(2, setUpper));
        QVERIFY(ostrel::IsNormalStart(2, switchAlone));
        QVERIFY(!ostrel::IsNormalStart(3, command));
    }
};

QTEST_MAIN(MainWindowTest)
#include "mainwin_qtest.moc"
