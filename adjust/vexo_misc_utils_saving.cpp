// Saving a finished picture: the TIFF or JPEG writer with the job's metadata blocks and the
// rendering settings, then ExifTool to copy the base photo's EXIF and GPS tags into the new file,
// then, on request, the file opened in another application.
//
// Only a file the writer reports as written counts as saved: an unknown extension writes
// nothing and fails, and neither the copy nor the opening runs after a failed write. The profile
// goes out at the smaller of its stated and its real length, so a short profile is never read
// past its end. ExifTool takes the source of "-tagsfromfile" as a file-name pattern ("%f" there
// names a part of the destination's name, and "%%" does not protect it), so a source whose path
// holds '%' is handed over through a link of a plain name; the destination is the file the
// writer wrote, a symbolic link resolved, so the link stays a link.
//
// The copy leaves out what describes the base photo's own image rather than the scene: its
// size (ExifImageWidth, ExifImageHeight), its thumbnail (IFD1), its resolution unit and the
// description of its compression (ComponentsConfiguration, CompressedBitsPerPixel). The
// writer's values, or none, stand for these, so the saved file states its own size and one
// resolution in one unit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "adjust/vexo_misc_utils.h"
#include "imaging/core/settings.h"
#include "imaging/fileio/writers.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "platform/workspace.h"

namespace {

const QString kLog = QStringLiteral("save");

void log(const QString& line) {
    platform::logMessage(kLog, line);
}

// Copies at most sizeof(T) bytes of data into a zero-filled T.
template <typename T>
T zeroFilledCopy(const QByteArray& data) {
    T record{};
    std::memcpy(static_cast<void*>(&record), data.constData(),
                std::min(sizeof(T), size_t(data.size())));
    return record;
}

// A link of a plain name to target in the private temporary folder; empty when none can be
// made. The caller removes it.
QString plainNameLinkTo(const QString& target) {
    const QString folder = platform::Paths::temporaryFolder();
    if (folder.isEmpty()) return {};
    QString suffix = QFileInfo(target).suffix();
    suffix.removeIf([](QChar c) { return !(c.isLetterOrNumber() && c.unicode() < 128); });
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name =
            QStringLiteral("metadata-source-%1")
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')) +
            (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        const QString link = folder + QLatin1Char('/') + name;
        if (QFile::link(target, link)) return link;
    }
    return {};
}

// Waits until the file's data is on the disk; nothing happens when it cannot be opened.
void flushToDisk(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::close(fd);
}

}  // namespace

void VexoMiscUtils::setImageDimsFrom(const QByteArray& record) {
    const ImageFileInfo r = zeroFilledCopy<ImageFileInfo>(record);
    m_wImage = r.words[0];
    m_hImage = r.words[1];
    m_spp = r.words[2];
    m_bps = r.words[3];
    m_dpi = r.words[5];
    m_iccLength = r.words[6];
    m_is16to8 = r.words[7];
    m_iptcLen = r.words[8];
    m_orientation = r.words[10];
}

platform::Defaults& VexoMiscUtils::savingDefaults() const {
    return m_savingDefaults ? *m_savingDefaults : platform::Defaults::standard();
}

const platform::Bundle& VexoMiscUtils::savingBundle() const {
    return m_savingBundle ? *m_savingBundle : platform::Bundle::main();
}

QString VexoMiscUtils::softwareText(const QString& name, const QString& shortVersion) {
    const QString text = QStringLiteral("%1 %2").arg(name, shortVersion).trimmed();
    return text.isEmpty() ? QStringLiteral("Lumivex Aurel 4") : text;
}

QString VexoMiscUtils::exifToolProgram() const {
    const QString bundled =
        savingBundle().pathForResource(QStringLiteral("exiftool"), {}, QStringLiteral("metadata"));
    if (!bundled.isEmpty() && QFileInfo(bundled).isExecutable()) return bundled;
    return QStandardPaths::findExecutable(QStringLiteral("exiftool"), m_exifToolSearchPaths);
}

int VexoMiscUtils::copyMetadataFrom(const QString& source, const QString& dest) {
    log(QStringLiteral("copyMetadataFrom:  %1  to  %2").arg(source, dest));
    if (source.isEmpty() || dest.isEmpty()) return -1;
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists()) {
        log(QStringLiteral("*** copyMetadataFrom: sourcePhotoPath does not exist %1").arg(source));
        return -1;
    }
    // The file the writer wrote: through a link, the linked file, which ExifTool then rewrites
    // in place of replacing the link.
    const QString destFile = QFileInfo(dest).canonicalFilePath();
    if (destFile.isEmpty()) {
        log(QStringLiteral("*** copyMetadataFrom: destPath does not exist %1").arg(dest));
        return -1;
    }
    const QString program = exifToolProgram();
    if (program.isEmpty()) {
        log(QStringLiteral("Could not find ExifTool program at  %1")
                .arg(savingBundle().resourcesPath() + QStringLiteral("/metadata/exiftool")));
        return -5;
    }

    QString sourceArg = sourceInfo.absoluteFilePath();
    QString link;
    if (sourceArg.contains(QLatin1Char('%'))) {
        link = plainNameLinkTo(sourceArg);
        if (link.isEmpty()) {
            log(QStringLiteral("*** copyMetadataFrom: no plain name could be made for %1")
                    .arg(sourceArg));
            return -1;
        }
        sourceArg = link;
    }

    log(QStringLiteral("about to call copy_metadata with ExifTool at %1:").arg(program));
    platform::ChildProcessRequest request;
    request.program = program;
    request.arguments = {
        QStringLiteral("-overwrite_original"),
        QStringLiteral("-tagsfromfile"),
        sourceArg,
        QStringLiteral("-exif:all"),
        QStringLiteral("--exif:orientation"),
        QStringLiteral("--exif:XResolution"),
        QStringLiteral("--exif:YResolution"),
        QStringLiteral("--exif:ResolutionUnit"),
        QStringLiteral("--exif:ExifImageWidth"),
        QStringLiteral("--exif:ExifImageHeight"),
        QStringLiteral("--exif:ComponentsConfiguration"),
        QStringLiteral("--exif:CompressedBitsPerPixel"),
        QStringLiteral("--IFD1:all"),
        QStringLiteral("-GPS:all"),
        QStringLiteral("-Software=") +
            softwareText(platform::Bundle::name(), platform::Bundle::shortVersion()),
        destFile};
    request.timeoutMs = m_exifToolTimeoutMs;
    const platform::ChildProcessResult result = platform::ChildProcess::run(request);
    if (!link.isEmpty()) QFile::remove(link);

    const QString errors = QString::fromLocal8Bit(result.standardError).trimmed();
    if (!result.started) {
        log(QStringLiteral("*** copyMetadataFrom: ExifTool could not be started"));
        return -1;
    }
    if (result.timedOut) {
        // Killed while writing: its work file would otherwise stay beside the picture.
        QFile::remove(destFile + QStringLiteral("_exiftool_tmp"));
        log(QStringLiteral("*** copyMetadataFrom: ExifTool was stopped after %1 s")
                .arg(m_exifToolTimeoutMs / 1000.0));
        return -1;
    }
    log(QStringLiteral("ExifTool returned: %1").arg(result.exitStatus) +
        (errors.isEmpty() ? QString() : QStringLiteral(" - ") + errors));
    return result.exitStatus;
}

namespace {

// With an application, the saved file opened in it; which application, and whether one was
// asked for, stored for the next save.
void openSavedImage(const QString& savePath, const QString& openIn, platform::Defaults& defaults) {
    if (!openIn.isEmpty()) {
        const QFileInfo app(openIn);
        const bool opened =
            app.exists() && (openIn.endsWith(QStringLiteral(".desktop"))
                                 ? platform::Workspace::openFileWithDesktopEntry(savePath, openIn)
                                 : platform::Workspace::openFile(savePath, openIn));
        if (opened) defaults.setString("appForOpeningSavedImage", app.fileName());
    }
    defaults.setString("checkOpenSavedImage",
                       openIn.isEmpty() ? QStringLiteral("NO") : QStringLiteral("YES"));
    defaults.synchronize();
}

// The alert of a writer's failure, with its code and reason.
void reportSaveFailure(const platform::Bundle& bundle, const QString& savePath, int result,
                       const QString& reason) {
    // The number first: a path may itself hold "%d".
    QString message =
        bundle.localizedString(QStringLiteral("Could not save file %@ \r\nError code: %d"))
            .replace(QStringLiteral("%d"), QString::number(result))
            .replace(QStringLiteral("%@"), savePath);
    if (!reason.isEmpty()) message += QLatin1Char('\n') + reason;
    platform::Alerts::run(bundle.localizedString(QStringLiteral("Error")), message,
                          {bundle.localizedString(QStringLiteral("OK"))});
}

}  // namespace

std::optional<int> VexoMiscUtils::writeImageFile(const QByteArray& pixels, const QString& savePath,
                                                 bool isJpeg, int jpegQuality,
                                                 const QVariantMap& settingsDico,
                                                 QString& reasonText) {
    const int outBits = isJpeg ? 8 : 16;
    const int rowLength = isJpeg ? m_wImage * m_spp * m_bps / 16 : m_wImage * m_spp * m_bps / 8;
    ImageFileInfo info;
    ExifBuf exif;
    GpsBuf gps;
    MethodSettings settings;
    int method = 0;
    std::string reason;
    try {
        settings = zeroFilledCopy<MethodSettings>(settingsDico.value("settingsData").toByteArray());
        method = settingsDico.value("settingsMethod").toInt();
        exif = zeroFilledCopy<ExifBuf>(m_exifData);
        gps = zeroFilledCopy<GpsBuf>(m_gpsData);
        reason.reserve(64);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // The stated lengths may exceed the blocks held: never read past them.
    const int iccLength = std::clamp(m_iccLength, 0, int(m_profileData.size()));
    const int iptcLength = std::clamp(m_iptcLen, 0, int(m_iptcData.size()));
    info.words[0] = m_wImage;
    info.words[1] = m_hImage;
    info.words[2] = m_spp;
    info.words[3] = outBits;
    info.words[4] = m_dpi;
    info.words[5] = m_dpi;
    info.words[6] = iccLength;
    info.words[7] = isJpeg ? 1 : 0;
    info.words[10] = m_orientation;
    const auto* icc =
        iccLength > 0 ? reinterpret_cast<const uint8_t*>(m_profileData.constData()) : nullptr;
    const auto* iptc =
        iptcLength > 0 ? reinterpret_cast<const uint8_t*>(m_iptcData.constData()) : nullptr;
    const QByteArray file = QFile::encodeName(savePath);

    int result = 0;
    if (isJpeg) {
        result = LVwritejpg(file.constData(), jpegQuality, &info, rowLength, icc, &exif, &gps,
                            iptcLength, iptc, method, &settings, pixels.constData(), &reason);
    } else {
        result = buf2tif(pixels.constData(), &info, rowLength, icc, &exif, &gps, iptcLength, iptc,
                         method, &settings, 0, nullptr, file.constData(), &reason);
    }
    if (!reason.empty()) reasonText = QString::fromLocal8Bit(reason.c_str());
    return result;
}

int VexoMiscUtils::saveProcessedImage(const QByteArray& pixels, const QString& savePath,
                                      const QString& openIn, const QVariantMap& settingsDico) {
    if (pixels.isEmpty() || savePath.isEmpty()) return -1;
    const int64_t expected =
        int64_t(m_hImage) * int64_t(m_wImage) * int64_t(m_spp) * int64_t(m_bps / 8);
    if (expected <= 0 || int64_t(pixels.size()) != expected) return -2;

    const QString extension = QFileInfo(savePath).suffix();
    const bool isJpeg = extension == QStringLiteral("jpg");
    if (!isJpeg && extension != QStringLiteral("tif")) {
        log(QStringLiteral("*** saveProcessedImage: no format saves the extension \"%1\" of %2")
                .arg(extension, savePath));
        return -1;
    }
    if (m_dpi <= 71) m_dpi = 300;

    // A quality outside 20 to 100, or no number at all, is the best quality.
    const std::optional<qint64> stored = savingDefaults().integerForKey("GeneralQuality");
    const int quality = stored && *stored >= 20 && *stored <= 100 ? int(*stored) : 100;
    const QString sourcePhoto = settingsDico.value("SourcePhotoPath").toString();
    QString reason;
    std::optional<int> written;
    // The writer and ExifTool (which rewrites the whole file) take seconds on a large picture:
    // on a thread of their own, so that the windows keep painting. They read only this call's
    // copies and the blocks set above.
    platform::runKeepingWindowsAlive([&] {
        written = writeImageFile(pixels, savePath, isJpeg, quality, settingsDico, reason);
        if (!written || *written <= 0) return;
        if (!sourcePhoto.isEmpty()) copyMetadataFrom(sourcePhoto, savePath);
        // The picture reaches the disk here: writing the defaults below would otherwise wait
        // for it on the GUI thread (the file system writes a file's data before the journal
        // that a later small write commits).
        flushToDisk(savePath);
    });
    if (!written) return -4;
    const int result = *written;

    platform::Defaults& defaults = savingDefaults();
    defaults.setString("LastSaveDirectory", QFileInfo(savePath).absolutePath());
    defaults.setInteger("LastSaveFormat", isJpeg ? 1 : 0);

    if (result > 0 && QFileInfo(savePath).isFile()) openSavedImage(savePath, openIn, defaults);

    if (result > 0) return 1;
    reportSaveFailure(savingBundle(), savePath, result, reason);
    return -1;
}
