// ImageSelectionController: the temporary file of aligned full-size photos. A later pass of the
// same job (back from step 3) merges or fuses them again without loading and aligning.
//
// The file is made exclusively in a folder only this user enters, never through a link at its
// name, and stays open with a lock for as long as the job's document records it: the lock tells
// the start-up sweep of a later instance that the file is in use, while a crash's leftovers,
// which nobody holds, are removed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include <QDir>
#include <QFile>

#include "app/full_res_job.h"
#include "app/image_selection_controller.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

bool write_whole(int fd, const char* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, data + done, bytes - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool read_whole(int fd, char* data, size_t bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, data + done, bytes - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The base name, or the base name followed by the decimal number that made it free.
// Each photo in its own buffer, read straight from the file: no second copy of it whole.
bool read_photos(const QString& path, int count, size_t size, uint64_t needed,
                 QList<QByteArray>& photos) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= needed;
    for (int k = 0; ok && k < count; ++k) {
        QByteArray photo;
        try {
            photo = QByteArray(qsizetype(size), Qt::Uninitialized);
        } catch (const std::bad_alloc&) {
            ok = false;
            break;
        }
        ok = read_whole(fd, photo.data(), size, uint64_t(k) * uint64_t(size));
        if (ok) photos << photo;
    }
    ::close(fd);
    return ok;
}

bool is_dump_name(const QString& name, const QString& base) {
    if (!name.startsWith(base)) return false;
    for (qsizetype i = base.size(); i < name.size(); ++i)
        if (!name[i].isDigit()) return false;
    return true;
}

}  // namespace

QString ImageSelectionController::sourceDumpBaseName() {
    return platform::Bundle::identifier() + QStringLiteral(".source.temp");
}

std::unique_ptr<AlignedPhotosWrite> AlignedPhotosWrite::start(QByteArray photos, bool fusion,
                                                              int count, const JobCalls& calls,
                                                              bool write) {
    auto dump = std::make_unique<AlignedPhotosWrite>();
    dump->fusion = fusion;
    dump->count = count;
    if (!write || photos.isEmpty()) return dump;
    auto writeFile = [dump = dump.get(), folder = calls.dumpFolder,
                      writeDump = calls.writeDump](QByteArray buffer) {
        platform::ExclusiveFile file =
            platform::ExclusiveFile::create(ImageSelectionController::sourceDumpBaseName(), folder);
        bool written = file.isValid() && ::flock(file.fd(), LOCK_EX | LOCK_NB) == 0;
        if (written)
            written = writeDump ? writeDump(file.fd(), buffer.constData(), size_t(buffer.size()))
                                : write_whole(file.fd(), buffer.constData(), size_t(buffer.size()));
        buffer = QByteArray();
        // A part of the photos is of no use to a later pass: the file goes when `file` does.
        if (written) dump->file = std::make_unique<platform::ExclusiveFile>(std::move(file));
    };
    try {
        dump->thread = std::thread(writeFile, photos);
    } catch (const std::system_error&) {
        writeFile(std::move(photos));  // no thread to be had: written here and now
    }
    return dump;
}

void AlignedPhotosWrite::wait() {
    if (thread.joinable()) thread.join();
}

AlignedPhotosWrite::~AlignedPhotosWrite() {
    wait();
}

void ImageSelectionController::finishSourcePhotosDump() {
    if (!m_dump) return;
    const std::unique_ptr<AlignedPhotosWrite> dump = std::move(m_dump);
    dump->wait();
    if (dump->file && m_document) {
        dump->file->setAutoRemove(false);
        // The document removes the file it recorded before; its descriptor and lock go after.
        m_document->setSourcePhotosDumpPath(dump->file->path());
        m_dumpFile = std::move(dump->file);
    } else if (dump->fusion) {
        platform::logFormat("fullres",
                            "after alignment for Fusion - dumping %d source photos to disk failed",
                            dump->count);
    } else {
        platform::logFormat("fullres",
                            "after merged to HDR - dumping %d source photos to disk failed",
                            dump->count);
    }
}

bool ImageSelectionController::readBackSourcePhotos(int count, size_t size,
                                                    QList<QByteArray>& photos) const {
    photos.clear();
    if (!m_document || count < 1 || size == 0) return false;
    const QString path = m_document->getSourcePhotosDumpPath();
    if (path.isEmpty()) return false;
    // Sizes in 64 bits: 19 photos of 50 MP pass 2^31 bytes.
    const uint64_t needed = uint64_t(count) * uint64_t(size);
    if (needed / uint64_t(count) != uint64_t(size)) return false;
    // Several GB on a large set: read off the GUI thread, so that the windows keep painting.
    bool ok = false;
    platform::runKeepingWindowsAlive([&] { ok = read_photos(path, count, size, needed, photos); });
    if (!ok) photos.clear();
    return ok;
}

int ImageSelectionController::removeLeftoverSourceDumps(const QString& folder) {
    const QString dir = folder.isEmpty() ? platform::Paths::temporaryFolder() : folder;
    if (dir.isEmpty()) return 0;
    const QString base = sourceDumpBaseName();
    int removed = 0;
    const QStringList names =
        QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!is_dump_name(name, base)) continue;
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        struct stat atName {};
        // Only this user's regular file, still the one at the name, that nobody holds.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &atName) == 0 &&
            atName.st_ino == st.st_ino && atName.st_dev == st.st_dev) {
            if (::unlink(path.constData()) == 0) {
                ++removed;
                platform::logMessage(QStringLiteral("fullres"),
                                     QStringLiteral("removed a temporary file left behind: ") +
                                         QFile::decodeName(path));
            }
        }
        ::close(fd);
    }
    return removed;
}
