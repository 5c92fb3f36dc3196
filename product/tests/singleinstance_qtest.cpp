// The single-instance channel: a second start reaches the first, a stale socket never blocks a
// start, and only the same user with a sane message gets through.
#include "app/qtsingleapplication.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

#include <ostrel/testkit.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using ostrel::SingleInstanceChannel;

namespace {

// A raw client: connects, writes the given bytes, and says whether an answer came back.
bool RawSend(const QString& path, const QByteArray& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size()) {
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c = 0;
        answered = read(fd, &c, 1) == 1;
    }
    close(fd);
    return answered;
}

QByteArray Frame(quint32 length, const QByteArray& payload)
{
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << length;
    return frame + payload;
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString Path(const char* name) const { return dir_.path() + QLatin1Char('/') + QLatin1String(name); }

private slots:
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path())); }

    void secondStartHandsItsArgumentToTheFirst()
    {
        SingleInstanceChannel first(Path("a.sock"));
        QVERIFY(!first.isRunning());
        QVERIFY(first.isListening());
        QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);

        // The bytes of the second start's argument, as they are: a name in Latin-1 is no UTF-8,
        // and no text of it would name its file.
        for (const QByteArray& message : {QString::fromUtf8("/home/user/Документы/отчёт %1 2024.pdf").toUtf8(),
                                          QByteArray("/home/user/caf\xe9.txt")}) {
            const int before = received.count();
            // The second start blocks until the first confirms, so it runs beside the event loop.
            auto second = std::async(std::launch::async, [&] {
                SingleInstanceChannel channel(Path("a.sock"));
                return channel.isRunning() && channel.sendMessage(message, ostreltest::kPatienceMs);
            });
            QTRY_COMPARE_WITH_TIMEOUT(received.count(), before + 1, ostreltest::kPatienceMs);
            QCOMPARE(received.at(before).at(0).toByteArray(), message);
            QVERIFY(second.get());
        }

        // An empty message is a message too (it only brings the window to the front).
        auto empty = std::async(std::launch::async, [&] {
            return SingleInstanceChannel(Path("a.sock")).sendMessage(QByteArray(), ostreltest::kPatienceMs);
        });
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 3, ostreltest::kPatienceMs);
        QVERIFY(received.at(2).at(0).toByteArray().isEmpty());
        QVERIFY(empty.get());
    }

    void staleSocketIsTakenOver()
    {
        // A socket file whose owner is gone: bound once, then the process "crashed".
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(Path("stale.sock"));
        memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
        QVERIFY(QFileInfo::exists(Path("stale.sock")));

        SingleInstanceChannel channel(Path("stale.sock"));
        QVERIFY(!channel.isRunning());
        QVERIFY(channel.isListening());
    }

    void nobodyListeningMeansNoDelivery()
    {
        SingleInstanceChannel channel(Path("none.sock"));
        QVERIFY(!channel.sendMessage(QByteArray("x"), 500));
    }

    void oversizedOrBrokenMessagesAreRefused()
    {
        SingleInstanceChannel first(Path("b.sock"));
        QVERIFY(!first.isRunning());
        QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);
        QSignalSpy refused(&first, &SingleInstanceChannel::peerRefused);

        auto huge = std::async(std::launch::async, [&] {
            return RawSend(Path("b.sock"), Frame(SingleInstanceChannel::kMaxMessageBytes + 1, "x"));
        });
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, ostreltest::kPatienceMs);
        QVERIFY(!huge.get());
        QCOMPARE(received.count(), 0);

        // The channel still serves the next start.
        auto good = std::async(std::launch::async, [&] { return RawSend(Path("b.sock"), Frame(2, "ok")); });
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, ostreltest::kPatienceMs);
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("ok"));
        QVERIFY(good.get());
    }

    void anotherUserIsTurnedAway()
    {
        if (geteuid() != 0)
            QSKIP("needs root to run a peer as another user");
        QTemporaryDir open;
        QFile::setPermissions(open.path(), QFileDevice::Permissions(0x7777));
        const QString path = open.path() + QStringLiteral("/c.sock");
        SingleInstanceChannel first(path);
        QVERIFY(!first.isRunning());
        // Only the folder keeps others out in real use; open the socket itself to reach the
        // credential check behind it.
        QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
        QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);
        QSignalSpy refused(&first, &SingleInstanceChannel::peerRefused);

        const pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            _exit(RawSend(path, Frame(4, "evil")) ? 0 : 1);
        }
        QVERIFY(child > 0);
        int status = 0;
        pid_t done = 0;
        QTRY_VERIFY_WITH_TIMEOUT((done = done ? done : waitpid(child, &status, WNOHANG)) == child, ostreltest::kPatienceMs);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);  // connected, but no answer
        QCOMPARE(refused.count(), 1);
        QCOMPARE(received.count(), 0);
    }

    void socketNameIsPrivateAndStable()
    {
        const QString a = SingleInstanceChannel::DefaultSocketPath(QStringLiteral("/usr/bin/ostrel"));
        QCOMPARE(a, SingleInstanceChannel::DefaultSocketPath(QStringLiteral("/usr/bin/ostrel")));
        QVERIFY(a != SingleInstanceChannel::DefaultSocketPath(QStringLiteral("/opt/ostrel/ostrel")));
        const QFileInfo folder(QFileInfo(a).path());
        QVERIFY(folder.isDir());
        QCOMPARE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "singleinstance_qtest.moc"
