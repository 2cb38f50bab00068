/*
 * Tests the single-instance hand-over. One SingleInstance on the GUI thread binds a local socket
 * in the test's temporary folder and reports Running. Each later start, made on its own thread
 * through startLater or a raw QLocalSocket in sendRaw, either hands its paths over or is refused.
 * The GUI thread keeps processing events while a client waits, because the running instance
 * answers from its event loop, so each client thread is joined only after its done flag is seen.
 * Received paths are observed through a QSignalSpy on openRequested.
 */
#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"
#include "tests/platform/single_instance_client.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::SingleInstance;
using Start = SingleInstance::Start;

// Both ends live in this process: the running instance on the GUI thread, each later start on
// a thread of its own (tests/platform/single_instance_client.h).
class SingleInstanceTest : public lvtest::TempDirTest {
  protected:
    // The shared application object is made before any socket is opened, and the socket lives
    // inside this test's own temporary folder.
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        socketPath = QString::fromStdString(path("instance"));
    }

    Start startLater(const QStringList& paths, const QString& base) {
        return lvtest::startLater(socketPath, paths, base);
    }

    // Sends raw bytes as a later start would and returns whether the running instance
    // answered that it took them.
    bool sendRaw(const QByteArray& bytes) {
        // done is atomic because the client thread sets it while the GUI thread polls it; accepted
        // is read only after wait() has joined the thread.
        std::atomic<bool> done{false};
        bool accepted = false;
        std::unique_ptr<QThread> client(QThread::create([&] {
            QLocalSocket socket;
            socket.connectToServer(socketPath);
            if (socket.waitForConnected(5000)) {
                socket.write(bytes);
                // Keeps flushing until nothing is left to write or a wait times out, so a long
                // message is fully sent before the answer is awaited.
                while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
                }
                // Only a reply of exactly one byte of value 1 counts as acceptance; a closed
                // socket or a timeout leaves accepted false.
                accepted = socket.waitForReadyRead(5000) && socket.readAll() == QByteArray(1, 1);
            }
            done = true;
        }));
        client->start();
        lvtest::processEventsUntil([&] { return done.load(); });
        client->wait();
        return accepted;
    }

    // Frames a body as eight bytes (the seven-character literal plus its terminating zero), a
    // four-byte big-endian length, then the body; passing a length other than body.size() builds a
    // header that lies.
    static QByteArray message(const QByteArray& body, quint32 length) {
        QByteArray bytes("LVOPEN1", 8);
        char size[4];
        qToBigEndian(length, size);
        return bytes + QByteArray(size, 4) + body;
    }
    static QByteArray message(const QByteArray& body) {
        return message(body, static_cast<quint32>(body.size()));
    }

    QString socketPath;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsPathsOverOnceAndAbsolute) {
    SingleInstance running(socketPath);
    ASSERT_EQ(running.start({}, "/"), Start::Running);
    // No group or other read/write bits may be set on the socket file.
    EXPECT_EQ(QFileInfo(socketPath).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    QSignalSpy requests(&running, &SingleInstance::openRequested);

    // The empty path is dropped, relative paths are joined to base and normalised ("../c.jpg"
    // against /home/u/photos gives /home/u/c.jpg), and an absolute path with a blank passes
    // unchanged.
    EXPECT_EQ(startLater({"rel/a.jpg", "/abs/b one.jpg", "../c.jpg", ""}, "/home/u/photos"),
              Start::HandedOver);
    lvtest::processEventsUntil([&] { return requests.count() > 0; });
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].toStringList(),
              (QStringList{"/home/u/photos/rel/a.jpg", "/abs/b one.jpg", "/home/u/c.jpg"}));

    // A start with no paths is still handed over and still raises openRequested, with an empty
    // list.
    EXPECT_EQ(startLater({}, "/"), Start::HandedOver);
    lvtest::processEventsUntil([&] { return requests.count() > 1; });
    ASSERT_EQ(requests.count(), 2);
    EXPECT_TRUE(requests[1][0].toStringList().isEmpty());
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsTakenOver) {
    // A socket file bound and never served, as a process killed while running leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.toLocal8Bit().constData(),
                 sizeof(address.sun_path) - 1);
    // Binding creates the socket file, and closing the descriptor without unlinking leaves a file
    // that nothing listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    SingleInstance running(socketPath);
    // The spy is made after this start, so only the later start's b.jpg is counted.
    ASSERT_EQ(running.start({"a.jpg"}, "/photos"), Start::Running);
    QSignalSpy requests(&running, &SingleInstance::openRequested);
    EXPECT_EQ(startLater({"b.jpg"}, "/photos"), Start::HandedOver);
    lvtest::processEventsUntil([&] { return requests.count() > 0; });
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].toStringList(), QStringList{"/photos/b.jpg"});
}

TEST_F(SingleInstanceTest, MalformedAndOversizedMessagesAreDropped) {
    SingleInstance running(socketPath);
    ASSERT_EQ(running.start({}, "/"), Start::Running);
    QSignalSpy requests(&running, &SingleInstance::openRequested);

    QByteArray tooMany;
    // kMaxPaths + 1 valid zero-terminated paths: one over the limit.
    for (int i = 0; i <= SingleInstance::kMaxPaths; ++i)
        tooMany += "/p.jpg" + QByteArray(1, 0);
    // Each case breaks one rule: a declared length over kMaxMessageBytes, another tag, a relative
    // or empty path, a last path without its zero, non-UTF-8 bytes, one path too many, a path one
    // byte over kMaxPathBytes, or trailing bytes.
    struct Case {
        const char* name;
        QByteArray bytes;
    } const cases[] = {
        {"oversized", message(QByteArray(16, 'x'), SingleInstance::kMaxMessageBytes + 1)},
        {"wrong magic", "LVOPEN2" + QByteArray(5, 0)},
        {"relative path", message(QByteArray("photo.jpg\0", 10))},
        {"empty path", message(QByteArray("/a.jpg\0\0", 8))},
        {"unterminated", message("/a.jpg")},
        {"not UTF-8", message(QByteArray("/a\xff.jpg\0", 8))},
        {"too many paths", message(tooMany)},
        {"too long a path",
         message("/" + QByteArray(SingleInstance::kMaxPathBytes, 'a') + QByteArray(1, 0))},
        {"bytes after the message", message(QByteArray("/a.jpg\0", 7)) + "junk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(sendRaw(c.bytes));
    }
    // One pass of the event loop lets any queued openRequested arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.count(), 0);

    // A well-formed message after all the refusals shows the server still serves.
    EXPECT_TRUE(sendRaw(message(QByteArray("/a.jpg\0", 7))));
    lvtest::processEventsUntil([&] { return requests.count() > 0; });
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].toStringList(), QStringList{"/a.jpg"});
}

TEST(SingleInstance, TheSocketIsNamedAfterTheApplicationAndTheUser) {
    const QString name = QFileInfo(SingleInstance::defaultSocketPath()).fileName();
    // The socket file name is a fixed application prefix followed by the numeric user id.
    EXPECT_EQ(name, QStringLiteral("com.lumivex.aurelvk-%1").arg(getuid()));
}

}  // namespace
