// What the whole-job tests read back from a saved picture: its tags through ExifTool, the method
// of the settings packet in its XMP, and a TIFF's layout as libtiff reads it (every row, with
// libtiff's warnings and errors kept), or its embedded ICC profile.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "imaging/core/settings.h"
#include "platform/child_process.h"

namespace lvtest_app {

/// ExifTool's standard output for args, trimmed; empty when it could not run.
inline std::string exifTool(const QStringList& args) {
    const platform::ChildProcessResult r =
        platform::ChildProcess::runProgram({QStringLiteral("exiftool"), args, 60'000});
    return r.standardOutput.trimmed().toStdString();
}

/// One tag's value as ExifTool prints it alone ("-s3"); a name ending in "#" gives the number.
inline std::string tag(const QString& file, const char* name) {
    return exifTool({"-s3", QStringLiteral("-") + QString::fromUtf8(name), file});
}

/// The warnings of "exiftool -validate -warning -a" on file, one each, without the count.
inline QStringList validationWarnings(const QString& file) {
    QStringList warnings;
    const QString out =
        QString::fromStdString(exifTool({"-validate", "-warning", "-a", "-s", file}));
    for (const QString& line : out.split('\n'))
        if (line.startsWith(QStringLiteral("Warning"))) warnings << line.section(':', 1).trimmed();
    return warnings;
}

/// The warnings of saved that source (the base photo) does not have itself.
inline QStringList newValidationWarnings(const QString& saved, const QString& source) {
    const QStringList before = validationWarnings(source);
    QStringList added;
    for (const QString& w : validationWarnings(saved))
        if (!before.contains(w)) added << w;
    return added;
}

/// The method of the settings packet in the file's XMP, and whether its settings read back.
inline int xmpMethod(const QString& file) {
    QByteArray xmp = QByteArray::fromStdString(exifTool({"-b", "-XMP", file}));
    xmp.append('\0');
    return get_settings_from_xmp(-1, int(xmp.size()), xmp.constData(), nullptr, nullptr);
}

struct TiffFacts {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, spp = 0;
    /// Every row read.
    bool read = false;
    /// libtiff's warnings and errors while reading, one a line.
    QStringList messages;
};

namespace detail {
inline QStringList* tiffMessages = nullptr;
inline void recordTiffMessage(const char* module, const char* fmt, va_list ap) {
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    if (tiffMessages)
        *tiffMessages << QString::fromUtf8(module ? module : "") + ": " + QString::fromUtf8(line);
}
}  // namespace detail

/// The TIFF at path as libtiff reads it. GUI thread only (libtiff's handlers are global).
inline TiffFacts readTiff(const QString& path) {
    TiffFacts f;
    detail::tiffMessages = &f.messages;
    const TIFFErrorHandler previousWarning = TIFFSetWarningHandler(detail::recordTiffMessage);
    const TIFFErrorHandler previousError = TIFFSetErrorHandler(detail::recordTiffMessage);
    if (TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r")) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        f.read = true;
        for (uint32_t y = 0; y < f.height; ++y)
            f.read = f.read && TIFFReadScanline(tif, row.data(), y, 0) == 1;
        TIFFClose(tif);
    }
    TIFFSetWarningHandler(previousWarning);
    TIFFSetErrorHandler(previousError);
    detail::tiffMessages = nullptr;
    return f;
}

/// The ICC profile embedded in a TIFF, byte for byte; empty when there is none.
inline QByteArray tiffProfile(const QString& path) {
    QByteArray bytes;
    if (TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r")) {
        uint32_t length = 0;
        void* data = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) && data)
            bytes = QByteArray(static_cast<const char*>(data), qsizetype(length));
        TIFFClose(tif);
    }
    return bytes;
}

}  // namespace lvtest_app
