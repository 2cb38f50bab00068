// One running instance per user: a later start hands its photos to the running one.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace platform {

/// The channel between a running instance and later starts of the application by the same
/// user: a local socket that the first instance listens on and a later one connects to.
///
/// A message is one start's photo paths, absolute. It is bounded (kMaxMessageBytes, kMaxPaths,
/// kMaxPathBytes); a message out of bounds, with a relative or empty path, not in UTF-8 or from
/// another user is dropped whole, with a log line. The socket is reachable by its user only
/// (its folder and its mode), and each side checks the other's user id. A socket file that no
/// instance answers on (one left by a crash) is taken over.
///
/// Threads: make and use an instance on one thread; the running instance's messages arrive
/// through that thread's event loop. start() blocks while it hands paths over.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;
    static constexpr int kMaxPaths = 1000;
    static constexpr int kMaxPathBytes = 4096;
    /// Connections served at once; more are closed at once.
    static constexpr int kMaxConnections = 8;

    /// What start() did.
    enum class Start {
        Running,     // this process is the running instance and listens
        HandedOver,  // another instance runs and took the paths
        Failed,      // neither: no channel (logged); the process may run on its own
    };

    /// "<Bundle::identifier()>-<user id>" in the user's runtime folder (XDG_RUNTIME_DIR when it
    /// is a folder of this user's only, else the temporary folder).
    static QString defaultSocketPath();

    /// paths made absolute against base (relative ones) and cleaned; empty entries dropped.
    static QStringList absolutePaths(const QStringList& paths, const QString& base);

    /// A channel on socketPath (an absolute path of the socket file).
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Becomes the running instance, or hands paths (made absolute against base) to the one
    /// that runs and waits for its answer.
    Start start(const QStringList& paths, const QString& base);

    const QString& socketPath() const { return m_socketPath; }

  signals:
    /// A later start handed over paths (absolute; empty when it was started without photos).
    void openRequested(const QStringList& paths);

  private:
    bool listen();
    Start handOver(const QStringList& paths, bool* connected);
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

}  // namespace platform
