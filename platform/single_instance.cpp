// The message on the socket:
//
//   "LVOPEN1\0"  uint32 big-endian n  n bytes: the paths in UTF-8, each followed by '\0'
//
// answered by one byte 1 once the running instance has taken the paths. The length comes
// first so that the reader knows the bound before it buffers anything; a path cannot hold a
// NUL, so NUL separates them whatever characters the names contain. Both ends read the
// other's credentials from the kernel (SO_PEERCRED): a socket in a shared temporary folder
// could otherwise belong to, or be reached by, another user.
#include "platform/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include "platform/bundle.h"
#include "platform/diagnostics.h"

namespace platform {

namespace {

constexpr char kMagic[8] = {'L', 'V', 'O', 'P', 'E', 'N', '1', '\0'};
constexpr qsizetype kHeaderBytes = sizeof(kMagic) + 4;
constexpr char kAccepted = 1;
// Bounds on a start's wait for the running instance and on how long a connection may take to
// deliver its message; they keep a stuck peer from holding either side, and time nothing.
constexpr int kClientWaitMs = 5000;
constexpr int kServerWaitMs = 10000;

void logLine(const QString& text) {
    logMessage(QStringLiteral("instance"), text);
}

bool sameUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 ||
        getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == getuid();
}

QByteArray encodeMessage(const QStringList& paths) {
    QByteArray body;
    for (const QString& path : paths) {
        body += path.toUtf8();
        body += '\0';
    }
    QByteArray message(kMagic, sizeof(kMagic));
    char length[4];
    qToBigEndian(static_cast<quint32>(body.size()), length);
    message.append(length, 4);
    return message + body;
}

// The paths of a complete body, or nothing (with the reason) when any of it is out of bounds.
std::optional<QStringList> decodeBody(const QByteArray& body, QString* reason) {
    QStringList paths;
    if (body.isEmpty()) return paths;
    if (!body.endsWith('\0')) {
        *reason = QStringLiteral("unterminated path");
        return std::nullopt;
    }
    const QList<QByteArray> parts = body.chopped(1).split('\0');
    if (parts.size() > SingleInstance::kMaxPaths) {
        *reason = QStringLiteral("%1 paths").arg(parts.size());
        return std::nullopt;
    }
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part.size() > SingleInstance::kMaxPathBytes) {
            *reason = QStringLiteral("a path of %1 bytes").arg(part.size());
            return std::nullopt;
        }
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString path = utf8(part);
        if (utf8.hasError() || !QDir::isAbsolutePath(path)) {
            *reason = QStringLiteral("a path that is not absolute UTF-8 text");
            return std::nullopt;
        }
        paths << QDir::cleanPath(path);
    }
    return paths;
}

QString runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QFileInfo info(runtime);
        if (info.isDir() && info.ownerId() == getuid() &&
            info.permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                   QFile::ReadUser | QFile::WriteUser | QFile::ExeUser))
            return info.absoluteFilePath();
    }
    return QDir::tempPath();
}

}  // namespace

QString SingleInstance::defaultSocketPath() {
    return QDir(runtimeFolder())
        .filePath(QStringLiteral("%1-%2").arg(Bundle::identifier()).arg(getuid()));
}

QStringList SingleInstance::absolutePaths(const QStringList& paths, const QString& base) {
    QStringList absolute;
    const QDir dir(base);
    for (const QString& path : paths) {
        if (!path.isEmpty()) absolute << QDir::cleanPath(dir.absoluteFilePath(path));
    }
    return absolute;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // QLocalServer::close removes the socket file, so the next start listens at once.
    if (m_server) m_server->close();
}

SingleInstance::Start SingleInstance::start(const QStringList& paths, const QString& base) {
    if (m_server) return Start::Running;
    // Ask first: listening with a user-only mode binds elsewhere and renames the socket into
    // place, which would silently replace a running instance's socket.
    bool connected = false;
    if (handOver(absolutePaths(paths, base), &connected) == Start::HandedOver)
        return Start::HandedOver;
    if (connected) {
        logLine(QStringLiteral("the instance at %1 did not take the photos").arg(m_socketPath));
        return Start::Failed;
    }
    if (QFileInfo::exists(m_socketPath)) {
        // Nobody answers on the socket file: a crashed instance left it. Take it over.
        logLine(QStringLiteral("taking over the stale socket %1").arg(m_socketPath));
        QLocalServer::removeServer(m_socketPath);
    }
    if (listen()) return Start::Running;
    logLine(QStringLiteral("cannot listen at %1").arg(m_socketPath));
    return Start::Failed;
}

bool SingleInstance::listen() {
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(kMaxConnections);
    if (!server->listen(m_socketPath)) return false;
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

SingleInstance::Start SingleInstance::handOver(const QStringList& paths, bool* connected) {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    *connected = socket.waitForConnected(kClientWaitMs);
    if (!*connected) return Start::Failed;
    if (!sameUser(socket.socketDescriptor())) {
        logLine(QStringLiteral("%1 belongs to another user").arg(m_socketPath));
        return Start::Failed;
    }
    const QByteArray message = encodeMessage(paths);
    if (message.size() - kHeaderBytes > kMaxMessageBytes || paths.size() > kMaxPaths) {
        logLine(QStringLiteral("too many photos to hand over (%1)").arg(paths.size()));
        return Start::Failed;
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kClientWaitMs)) return Start::Failed;
    }
    if (!socket.waitForReadyRead(kClientWaitMs)) return Start::Failed;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == kAccepted ? Start::HandedOver : Start::Failed;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const int open = static_cast<int>(m_server->findChildren<QLocalSocket*>().size());
        if (open > kMaxConnections || !sameUser(socket->socketDescriptor())) {
            logLine(QStringLiteral("connection refused"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading from the socket once this much waits, so no peer makes us buffer
        // more than one largest message.
        socket->setReadBufferSize(kHeaderBytes + kMaxMessageBytes + 1);
        auto* guard = new QTimer(socket);
        guard->setSingleShot(true);
        connect(guard, &QTimer::timeout, socket, [socket] { socket->abort(); });
        guard->start(kServerWaitMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
    if (socket->bytesAvailable() < kHeaderBytes) return;
    const QByteArray header = socket->peek(kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData() + sizeof(kMagic));
    const auto drop = [&](const QString& reason) {
        logLine(QStringLiteral("message dropped: %1").arg(reason));
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    };
    if (!header.startsWith(QByteArray(kMagic, sizeof(kMagic))))
        return drop(QStringLiteral("not a message"));
    if (length > kMaxMessageBytes) return drop(QStringLiteral("%1 bytes").arg(length));
    if (socket->bytesAvailable() < kHeaderBytes + length) return;
    socket->skip(kHeaderBytes);
    const QByteArray body = socket->read(length);
    if (socket->bytesAvailable() > 0) return drop(QStringLiteral("bytes after the message"));
    QString reason;
    const std::optional<QStringList> paths = decodeBody(body, &reason);
    if (!paths) return drop(reason);
    socket->disconnect(this);
    socket->write(&kAccepted, 1);
    socket->disconnectFromServer();
    emit openRequested(*paths);
}

}  // namespace platform
