#pragma once
// One running instance per user and program file. A second start finds the first through a
// local socket and hands it one message, bytes as they are (the argument of its command line:
// a file name need not be valid in any character set); the first raises its activation window
// and emits messageReceived.
//
// The socket lies in a folder only the user can enter (the user's runtime folder, else the
// program's work folder), named from the program's path and the user. The first instance
// accepts a peer only when the peer runs as the same user (the kernel's peer credentials), and
// reads one length-prefixed message of bounded size from it. A socket left behind by an
// instance that crashed answers nobody: it is taken over, never blocks a start.
#include <QApplication>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace ostrel {

// The socket channel itself, apart from the application object (tests run two in one process).
class SingleInstanceChannel : public QObject {
    Q_OBJECT
public:
    // Longest message accepted, in bytes: far more than any path.
    static constexpr quint32 kMaxMessageBytes = 64 * 1024;

    // socketPath: the full name of the socket file.
    explicit SingleInstanceChannel(const QString& socketPath, QObject* parent = nullptr);
    ~SingleInstanceChannel() override;

    // True when another instance answers on the socket. Otherwise this channel claims the
    // socket (taking over a stale one) and answers later starts; false.
    bool isRunning();
    // Hands message to the running instance; true when it confirmed receipt within timeoutMs.
    bool sendMessage(const QByteArray& message, int timeoutMs);
    bool isListening() const;
    QString socketPath() const { return m_socketPath; }

    // The socket's name for a program file and the current user, in socketFolder().
    static QString DefaultSocketPath(const QString& programPath);
    // The user's runtime folder when it is a private folder of the user's, else the work folder;
    // empty when neither can be used.
    static QString SocketFolder();
    // The socket "<name>.sock" in SocketFolder(); empty when there is none (no channel then).
    static QString SocketPath(const QString& name);

signals:
    void messageReceived(const QByteArray& message);
    // A peer was turned away (another user, an oversized or broken message); for the log.
    void peerRefused(const QString& reason);

private slots:
    void SlotNewConnection();

private:
    bool Listen();
    bool ConnectToRunning(int timeoutMs);
    void ReadFrom(QLocalSocket* peer);

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

}  // namespace ostrel

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(int& argc, char** argv, bool guiEnabled = true);
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    bool isRunning();
    QString id() const;
    bool sendMessage(const QByteArray& message, int timeout = 5000);

    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const;

public slots:
    void activateWindow();

signals:
    void messageReceived(const QByteArray& message);

private slots:
    void SlotMessage(const QByteArray& message);

private:
    ostrel::SingleInstanceChannel* m_channel;
    QPointer<QWidget> m_activationWindow;
    bool m_activateOnMessage = false;
};
