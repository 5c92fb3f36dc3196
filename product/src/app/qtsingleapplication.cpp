/*
 * Keeps one instance per user and program file over a local socket. SingleInstanceChannel either
 * finds a running instance and sends it one framed message, or claims the socket and serves later
 * starts. A frame is a 4-byte big-endian length written by QDataStream, then the raw bytes,
 * answered by one acknowledgement byte. Both sides check the peer's user through the kernel's
 * socket credentials. QtSingleApplication owns one channel, forwards isRunning and sendMessage to
 * it, and on each message may raise its activation window before re-emitting the bytes.
 */
#include "app/qtsingleapplication.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ostrelutils.h"

namespace ostrel {
namespace {

// The one byte the receiver writes back after reading a whole message; sendMessage succeeds only
// on reading exactly this byte.
constexpr char kAck = 0x06;
// How long a peer may take to deliver its message once connected.
constexpr int kPeerDeadlineMs = 5000;

// The user that runs the process at the other end of a connected local socket.
bool PeerIsSameUser(qintptr fd)
{
    // SO_PEERCRED gives the uid of the connected process; a failed call or a negative descriptor
    // counts as another user.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (fd < 0 || getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == geteuid();
}

bool IsPrivateFolderOfUser(const QString& path)
{
    // lstat does not follow a symbolic link, so a link fails S_ISDIR; mode 0700 passes, while 0750
    // fails the group and other bits check.
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || lstat(native.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

SingleInstanceChannel::SingleInstanceChannel(const QString& socketPath, QObject* parent)
    : QObject(parent), m_socketPath(socketPath) {}

SingleInstanceChannel::~SingleInstanceChannel()
{
    if (m_server) m_server->close();
}

QString SingleInstanceChannel::SocketFolder()
{
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // An empty or relative XDG_RUNTIME_DIR is ignored, as is one another user could enter; the
    // work folder is used instead.
    if (QDir::isAbsolutePath(runtime) && IsPrivateFolderOfUser(runtime))
        return runtime;
    return utils::GetAppDataFolder();
}

QString SingleInstanceChannel::DefaultSocketPath(const QString& programPath)
{
    const QString canonical = QFileInfo(programPath).canonicalFilePath();
    // The canonical path lets links to the same program share one socket; the effective uid gives
    // each user a distinct name.
    const QByteArray key = (canonical.isEmpty() ? programPath : canonical).toUtf8() + '\n'
                           + QByteArray::number(static_cast<qulonglong>(geteuid()));
    // The first 24 hex digits (96 bits) of the SHA-256 digest give a fixed-length socket name.
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
    return SocketPath(QStringLiteral("ostrel-") + QString::fromLatin1(digest));
}

bool SingleInstanceChannel::isListening() const { return m_server && m_server->isListening(); }

bool SingleInstanceChannel::ConnectToRunning(int timeoutMs)
{
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (!probe.waitForConnected(timeoutMs))
        return false;
    const bool same = PeerIsSameUser(probe.socketDescriptor());
    probe.abort();
    return same;
}

bool SingleInstanceChannel::Listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        // The signal is connected only when the server is created, so a retried Listen does not
        // connect the slot twice.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceChannel::SlotNewConnection);
    }
    return m_server->listen(m_socketPath);
}

QString SingleInstanceChannel::SocketPath(const QString& name) {
    const QString folder = SocketFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".sock");
}

bool SingleInstanceChannel::isRunning()
{
    // No folder for the socket (a work folder that cannot be used): a run of its own.
    if (isListening() || m_socketPath.isEmpty()) return false;
    // removeServer deletes the socket file, so it runs only after the probe found nobody
    // answering.
    if (ConnectToRunning(1000))
        return true;
    // Nobody answers: a socket file left by an instance that ended without closing it.
    QLocalServer::removeServer(m_socketPath);
    if (Listen())
        return false;
    // Another start claimed the socket between our probe and our claim: it is the instance.
    return ConnectToRunning(1000);
}

bool SingleInstanceChannel::sendMessage(const QByteArray& payload, int timeoutMs)
{
    if (static_cast<quint64>(payload.size()) > kMaxMessageBytes)
        return false;
    // The clock starts before connecting; each later wait gets only what is left of timeoutMs, so
    // writing and the acknowledgement stay within it.
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs) || !PeerIsSameUser(socket.socketDescriptor()))
        return false;
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << static_cast<quint32>(payload.size());
    frame += payload;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0 || !socket.waitForBytesWritten(left))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left))
            return false;
    }
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == kAck;
}

void SingleInstanceChannel::SlotNewConnection()
{
    // Drains every pending connection; a peer of another user is aborted before any of its bytes
    // are read.
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        if (!PeerIsSameUser(peer->socketDescriptor())) {
            emit peerRefused(QStringLiteral("a process of another user"));
            peer->abort();
            peer->deleteLater();
            continue;
        }
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { ReadFrom(peer); });
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // The timer is parented to the peer, so it is dropped with the peer; a peer still
        // connected after 5 s is aborted.
        QTimer::singleShot(kPeerDeadlineMs, peer, [peer] { peer->abort(); });
        // Bytes may already be buffered before the readyRead connection existed, so the peer is
        // read once right away.
        ReadFrom(peer);
    }
}

void SingleInstanceChannel::ReadFrom(QLocalSocket* peer)
{
    // The done flag stops any reading after one message or after a refusal.
    if (peer->property("done").toBool() || peer->bytesAvailable() < 4)
        return;
    // peek leaves the header in the buffer, so a partial frame is tried again on the next
    // readyRead; a length of 10 waits for 14 bytes.
    QByteArray head = peer->peek(4);
    quint32 length = 0;
    QDataStream(&head, QIODevice::ReadOnly) >> length;
    if (length > kMaxMessageBytes) {
        emit peerRefused(QStringLiteral("a message of %1 bytes").arg(length));
        peer->setProperty("done", true);
        peer->abort();
        return;
    }
    if (peer->bytesAvailable() < 4 + static_cast<qint64>(length))
        return;
    peer->read(4);
    const QByteArray payload = peer->read(length);
    peer->setProperty("done", true);
    peer->write(&kAck, 1);
    peer->flush();
    // The acknowledgement is flushed before disconnecting so the sender can read it; the signal is
    // emitted last.
    peer->disconnectFromServer();
    emit messageReceived(payload);
}

}  // namespace ostrel

QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool guiEnabled)
    : QApplication(argc, argv, guiEnabled),
      m_channel(new ostrel::SingleInstanceChannel(
          ostrel::SingleInstanceChannel::DefaultSocketPath(QApplication::applicationFilePath()), this)) {
    connect(m_channel, &ostrel::SingleInstanceChannel::messageReceived, this, &QtSingleApplication::SlotMessage);
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv),
      m_channel(new ostrel::SingleInstanceChannel(ostrel::SingleInstanceChannel::SocketPath(id), this)) {
    connect(m_channel, &ostrel::SingleInstanceChannel::messageReceived, this, &QtSingleApplication::SlotMessage);
}

QtSingleApplication::~QtSingleApplication() = default;

bool QtSingleApplication::isRunning() { return m_channel->isRunning(); }

// completeBaseName drops ".sock", so "/tmp/ostrel-ab12.sock" gives "ostrel-ab12"; an empty socket
// path gives an empty id.
QString QtSingleApplication::id() const { return QFileInfo(m_channel->socketPath()).completeBaseName(); }

bool QtSingleApplication::sendMessage(const QByteArray& message, int timeout)
{
    return m_channel->sendMessage(message, timeout);
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_activationWindow = window;
    m_activateOnMessage = activateOnMessage;
}

QWidget* QtSingleApplication::activationWindow() const { return m_activationWindow; }

void QtSingleApplication::activateWindow()
{
    if (!m_activationWindow) return;
    // Clearing the minimized bit restores a minimized window before it is shown and brought to the
    // front.
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->show();
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}

void QtSingleApplication::SlotMessage(const QByteArray& message)
{
    if (m_activateOnMessage) activateWindow();
    emit messageReceived(message);
}
