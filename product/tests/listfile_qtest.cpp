// The list file of a command line is checked, read and removed in the work folder itself, by its
// bare name: a path to it through a link that is turned elsewhere between the check and the use
// (as another user may turn a link of theirs) never reads or removes a file of the same name
// there. The turn comes at a fixed point: right after the link has been resolved for the check.
#include "app/commandmode.h"
#include "support/qtfiles.h"
#include "support/workfolder.h"

#include <ostrel/testkit.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// The link to turn once realpath has answered for it, and where it is turned to.
std::string gTurnLink;
std::string gTurnTarget;

}  // namespace

// The C library's realpath; once armed, the link named gTurnLink is replaced (in one rename) by a
// link to gTurnTarget right after realpath has resolved it.
extern "C" char* realpath(const char* path, char* resolved) {
    using RealPath = char* (*)(const char*, char*);
    static const RealPath next = reinterpret_cast<RealPath>(dlsym(RTLD_NEXT, "realpath"));
    char* answer = next(path, resolved);
    if (!gTurnLink.empty() && path != nullptr && gTurnLink == path) {
        const std::string fresh = gTurnLink + ".turned";
        if (::symlink(gTurnTarget.c_str(), fresh.c_str()) == 0) ::rename(fresh.c_str(), gTurnLink.c_str());
        gTurnLink.clear();
    }
    return answer;
}

class ListFileTest : public QObject {
    Q_OBJECT
    QTemporaryDir data;

    QString Dir() const { return data.path() + QLatin1Char('/'); }
    QString Work() const { return QString::fromStdString(ostreltest::TestWorkFolder()); }

    // A list file in the work folder and a file of the same name elsewhere; the path to the list
    // file through a link to the work folder, armed to turn to elsewhere once it has been checked.
    struct Scene {
        QString list, other, viaLink;
    };
    Scene Arrange() {
        Scene scene;
        const QString name = QStringLiteral("fileslist_") + QUuid::createUuid().toString().toUpper() + ".txt";
        const QString elsewhere = Dir() + "elsewhere";
        const QString via = Dir() + "via";
        QDir().mkpath(elsewhere);
        QFile::remove(via);
        scene.list = Work() + '/' + name;
        scene.other = elsewhere + '/' + name;
        scene.viaLink = via + '/' + name;
        if (!ostreltest::WriteText(QFile::encodeName(scene.list).toStdString(), "/from/the/work/folder\r\n") ||
            !ostreltest::WriteText(QFile::encodeName(scene.other).toStdString(), "/a/file/elsewhere\r\n") ||
            ::symlink(QFile::encodeName(Work()).constData(), QFile::encodeName(via).constData()) != 0)
            return Scene();
        gTurnLink = QFile::encodeName(via).toStdString();
        gTurnTarget = QFile::encodeName(elsewhere).toStdString();
        return scene;
    }

private slots:
    void initTestCase() {
        QVERIFY(!ostreltest::TestDataHome().empty());
        QVERIFY(data.isValid());
        QVERIFY(QDir().mkpath(Work()));
    }

    void cleanup() { gTurnLink.clear(); }

    void readingReadsAndRemovesOnlyTheWorkFoldersFile() {
        const Scene scene = Arrange();
        QVERIFY(!scene.list.isEmpty());
        const QStringList entries = ostrel::ReadFilesListFile(scene.viaLink);
        QVERIFY2(gTurnLink.empty(), "the link was not resolved for the check");
        QCOMPARE(entries, QStringList{QStringLiteral("/from/the/work/folder")});
        QVERIFY(!QFile::exists(scene.list));
        QCOMPARE(ostreltest::ReadBytes(scene.other), QByteArray("/a/file/elsewhere\r\n"));
    }

    // The settings command reads no list file, it only removes it.
    void removalRemovesOnlyTheWorkFoldersFile() {
        const Scene scene = Arrange();
        QVERIFY(!scene.list.isEmpty());
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
        closer.start(10);
        ostrel::RunCommandLine({QStringLiteral("ostrel"), QStringLiteral("-set"), scene.viaLink});
        QVERIFY2(gTurnLink.empty(), "the link was not resolved for the check");
        QVERIFY(!QFile::exists(scene.list));
        QCOMPARE(ostreltest::ReadBytes(scene.other), QByteArray("/a/file/elsewhere\r\n"));
    }

    // A work folder given to another user after the start (its own folder or the company
    // folder) is not used: its list file is neither read nor removed. Only root can give a folder
    // away.
    void aListFileInAWorkFolderGivenAwayIsLeftAlone_data() {
        QTest::addColumn<QString>("given");
        QTest::newRow("the work folder") << Work();
        QTest::newRow("the company folder") << QFileInfo(Work()).path();
    }
    void aListFileInAWorkFolderGivenAwayIsLeftAlone() {
        if (::geteuid() != 0) QSKIP("only root can give a folder to another user");
        QFETCH(QString, given);
        const QString list = Work() + QStringLiteral("/fileslist_") + QUuid::createUuid().toString().toUpper() + ".txt";
        QVERIFY(ostreltest::WriteText(QFile::encodeName(list).toStdString(), "/from/the/work/folder\r\n"));
        QCOMPARE(::chown(QFile::encodeName(given).constData(), 4242, 4242), 0);
        const QStringList entries = ostrel::ReadFilesListFile(list);
        QCOMPARE(::chown(QFile::encodeName(given).constData(), 0, 0), 0);
        QVERIFY(entries.isEmpty());
        QVERIFY(QFile::exists(list));
        QFile::remove(list);
    }
};

QTEST_MAIN(ListFileTest)
#include "listfile_qtest.moc"
