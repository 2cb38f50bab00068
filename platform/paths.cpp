// Temporary files are made the safe way: in a folder only this user can enter, with
// open(O_CREAT | O_EXCL), which fails on any existing name, dangling symbolic links
// included, so a name is never tested first and created after. A planted folder at our fixed
// name (a link, someone else's, or open to others) is not used: a fresh one is made instead.
#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "platform/diagnostics.h"

namespace platform {

namespace {

// Enough for a crowded folder; a folder where this many random names are taken is not sane.
constexpr int kMaxNameTries = 1000;

bool isPrivateFolder(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

void logErrno(const QString& what, const QString& path, int error) {
    logMessage(
        QStringLiteral("paths"),
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

QString Paths::applicationSupportFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return {};
    const QString folder = data + QStringLiteral("/Lumivex");
    if (!QDir().mkpath(folder)) {
        logMessage(QStringLiteral("paths"), QStringLiteral("cannot create %1").arg(folder));
        return {};
    }
    return folder;
}

QString Paths::systemTemporaryFolder() {
    return QDir::tempPath();
}

QString Paths::temporaryFolder() {
    // Checked on every use: a cleaner of the temporary folder may have removed it.
    static std::mutex mutex;
    static QString folder;
    std::lock_guard lock(mutex);
    const QString parent = systemTemporaryFolder();
    if (folder.isEmpty() || QFileInfo(folder).absolutePath() != QDir(parent).absolutePath() ||
        !isPrivateFolder(QFile::encodeName(folder)))
        folder = privateFolderIn(parent);
    return folder;
}

QString Paths::privateFolderIn(const QString& parent) {
    const QString fixed = parent + QStringLiteral("/lumivex-%1").arg(::geteuid());
    const QByteArray fixedName = QFile::encodeName(fixed);
    if (::mkdir(fixedName.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolder(fixedName)) return fixed;
        logMessage(QStringLiteral("paths"),
                   QStringLiteral("%1 is not a private folder of this user; not used").arg(fixed));
    }
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/lumivex-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        logErrno(QStringLiteral("cannot create a folder in"), parent, errno);
        return {};
    }
    return QFile::decodeName(pattern);
}

ExclusiveFile ExclusiveFile::create(const QString& baseName, const QString& folder) {
    ExclusiveFile file;
    if (baseName.isEmpty() || baseName.contains(u'/') || baseName == QStringLiteral(".") ||
        baseName == QStringLiteral("..")) {
        logMessage(QStringLiteral("paths"),
                   QStringLiteral("\"%1\" is not a plain file name").arg(baseName));
        return file;
    }
    const QString dir = folder.isEmpty() ? Paths::temporaryFolder() : folder;
    if (dir.isEmpty()) return file;
    QString path = dir + u'/' + baseName;
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file.m_fd = fd;
            file.m_path = path;
            return file;
        }
        if (errno != EEXIST) {
            logErrno(QStringLiteral("cannot create"), path, errno);
            return file;
        }
        path =
            dir + u'/' + baseName + QString::number(QRandomGenerator::global()->bounded(1u << 30));
    }
    logMessage(QStringLiteral("paths"),
               QStringLiteral("no free name for %1 in %2").arg(baseName, dir));
    return file;
}

ExclusiveFile::~ExclusiveFile() {
    reset();
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::exchange(other.m_path, QString())),
      m_autoRemove(other.m_autoRemove) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::exchange(other.m_path, QString());
        m_autoRemove = other.m_autoRemove;
    }
    return *this;
}

int ExclusiveFile::releaseFd() {
    return std::exchange(m_fd, -1);
}

bool ExclusiveFile::close() {
    if (m_fd < 0) return true;
    return ::close(std::exchange(m_fd, -1)) == 0;
}

void ExclusiveFile::reset() {
    close();
    if (m_autoRemove && !m_path.isEmpty()) ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

}  // namespace platform
