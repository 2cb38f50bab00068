// TIFF decoding for the image decoder: libtiff over the caller's bytes (mapped, so strips are
// read in place), the first image only. 8 and 16-bit grey and RGB, with or without an alpha
// sample, are copied as stored from strips or tiles, contiguous or one plane a sample;
// white-is-zero grey is inverted. Other photometric interpretations and depths go through
// libtiff's RGBA reader into 8 bits, a band of rows at a time. libtiff reports through
// handlers set for this call only (open options): errors become the reason, warnings are
// dropped.
//
// Before anything is allocated the declared image must fit: at most kMaxPixels, every strip or
// tile inside the file, and the decoded size within what the compression can expand the
// stored bytes to.
//
// What a file decodes as (grey or colour) is also told from its tags alone, read from the
// file in place, so that photos can be checked against each other before they are decoded.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "platform/image_decoder.h"
#include "platform/image_decoder_internal.h"

namespace platform::decoder {
namespace {

// ---- the file in memory -------------------------------------------------------------------

struct MemFile {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (n <= 0 || f->pos >= f->size) return 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, count);
    f->pos += count;
    return tmsize_t(count);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f->pos;
    else if (whence == SEEK_END)
        base = f->size;
    else if (whence != SEEK_SET)
        return toff_t(-1);
    if (off > UINT64_MAX - base) return toff_t(-1);
    // Past the end is allowed, as for a file; reads there return nothing.
    f->pos = base + off;
    return f->pos;
}

int mem_close(thandle_t) {
    return 0;
}

toff_t mem_size(thandle_t h) {
    return static_cast<MemFile*>(h)->size;
}

int mem_map(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemFile*>(h);
    *base = const_cast<uint8_t*>(f->data);
    *size = f->size;
    return 1;
}

void mem_unmap(thandle_t, void*, toff_t) {}

// ---- the file read in place, for its tags alone -------------------------------------------

struct FdFile {
    int fd;
    uint64_t size;
};

tmsize_t fd_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<FdFile*>(h);
    size_t done = 0;
    while (n > 0 && done < size_t(n)) {
        const ssize_t got = ::read(f->fd, static_cast<char*>(buf) + done, size_t(n) - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return tmsize_t(done);
}

toff_t fd_seek(thandle_t h, toff_t off, int whence) {
    if (off > uint64_t(std::numeric_limits<off_t>::max())) return toff_t(-1);
    const off_t at = ::lseek(static_cast<FdFile*>(h)->fd, off_t(off), whence);
    return at < 0 ? toff_t(-1) : toff_t(at);
}

toff_t fd_size(thandle_t h) {
    return static_cast<FdFile*>(h)->size;
}

// Not mapped: only the tags are read, and a mapping of a file that shrinks faults.
int fd_no_map(thandle_t, void**, toff_t*) {
    return 0;
}

// ---- messages -----------------------------------------------------------------------------

int keep_first_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* reason = static_cast<QString*>(user);
    if (reason->isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        *reason = QStringLiteral("TIFF: %1: %2")
                      .arg(QString::fromUtf8(module ? module : "libtiff"), QString::fromUtf8(text));
    }
    return 1;  // handled: the process-wide handler stays silent
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// libtiff's own allocations (tag arrays, strip buffers of the RGBA reader) stay below this;
// image rows are decoded into our bitmap, not into libtiff's memory.
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(256) << 20;

// libtiff over a file's procs, with handlers for this file only: its first error becomes *why
// (which must outlive the handle), warnings are dropped. Null, with *why set, when the file
// cannot be opened. libtiff copies the options at the open.
TiffPtr open_tiff(thandle_t file, TIFFReadWriteProc read, TIFFSeekProc seek, TIFFSizeProc size,
                  TIFFMapFileProc map, QString* why) {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) {
        *why = QStringLiteral("TIFF: no memory");
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_first_error, why);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kTiffMaxSingleAlloc);
    TiffPtr tif(TIFFClientOpenExt("memory", "r", file, read, mem_write, seek, mem_close, size, map,
                                  mem_unmap, options.get()));
    if (!tif && why->isEmpty()) *why = QStringLiteral("TIFF: not a readable TIFF file");
    return tif;
}

// How far each compression can expand its stored bytes (decoded bytes per stored byte, with a
// margin): PackBits 128 from 2, LZW about 2600 with 12-bit codes for 4094-byte strings,
// Deflate 1032, JPEG 64 samples from a bit; the others are bounded generously.
uint64_t max_expansion(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_LZW:
            return 2600;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1040;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
            return 512;
        default:
            return 65536;
    }
}

// ---- the image ----------------------------------------------------------------------------

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE, format = SAMPLEFORMAT_UINT;
    uint16_t extras = 0;
    bool tiled = false;
    uint32_t chunkW = 0, chunkH = 0;  // a tile, or a strip (the width by rows per strip)
};

bool read_layout(TIFF* tif, Layout& L, QString* reason) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &L.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &L.height) || L.width == 0 || L.height == 0) {
        *reason = QStringLiteral("TIFF: no image size");
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &L.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &L.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &L.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &L.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &L.format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &L.photometric))
        L.photometric = L.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds)) L.extras = count;
    L.tiled = TIFFIsTiled(tif) != 0;
    if (L.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &L.chunkW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &L.chunkH);
    } else {
        uint32_t rps = L.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        L.chunkW = L.width;
        L.chunkH = std::clamp<uint32_t>(rps, 1, L.height);
    }
    if (L.chunkW == 0 || L.chunkH == 0) {
        *reason = QStringLiteral("TIFF: tiles of no size");
        return false;
    }
    return true;
}

// The first image's layout as it is decoded: JPEG-compressed YCbCr reads as plain RGB, since
// libjpeg is asked to convert it.
bool read_decoded_layout(TIFF* tif, Layout& L, QString* reason) {
    if (!read_layout(tif, L, reason)) return false;
    if (L.compression == COMPRESSION_JPEG && L.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        L.photometric = PHOTOMETRIC_RGB;
    }
    return true;
}

// Checks the declared image against the limit and the stored strips or tiles.
bool check_size(TIFF* tif, const Layout& L, uint64_t fileSize, QString* reason) {
    if (!plausible_size(L.width, L.height, UINT64_MAX, 1)) {
        *reason = QStringLiteral("TIFF: %1 x %2 pixels is too large").arg(L.width).arg(L.height);
        return false;
    }
    // A tile may exceed a small image, but not the image many times over.
    const uint64_t chunkArea = uint64_t(L.chunkW) * L.chunkH;
    if (chunkArea > std::max<uint64_t>(4 * uint64_t(L.width) * L.height, uint64_t(1) << 20)) {
        *reason = QStringLiteral("TIFF: tiles of %1 x %2 pixels").arg(L.chunkW).arg(L.chunkH);
        return false;
    }
    const uint32_t chunks = L.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t stored = 0;
    for (uint32_t i = 0; i < chunks; ++i) {
        int err = 0;
        const uint64_t off = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const uint64_t len = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err || off > fileSize || len > fileSize - off) {
            *reason = QStringLiteral("TIFF: strip or tile %1 lies outside the file").arg(i);
            return false;
        }
        stored += len;
    }
    const uint64_t bitsPerPixel = uint64_t(L.spp) * L.bps;
    const uint64_t decoded = (uint64_t(L.width) * bitsPerPixel + 7) / 8 * L.height;
    if (stored == 0 || decoded / max_expansion(L.compression) > stored) {
        *reason = QStringLiteral("TIFF: %1 x %2 pixels cannot be held by %3 stored bytes")
                      .arg(L.width)
                      .arg(L.height)
                      .arg(stored);
        return false;
    }
    return true;
}

// The colours of an image copied as stored: 1 grey, 3 RGB; 0 for every other kind and depth,
// which libtiff's RGBA reader turns into colour.
int direct_colours(const Layout& L) {
    if (L.bps != 8 && L.bps != 16) return 0;
    if (L.format != SAMPLEFORMAT_UINT) return 0;
    if (L.planar != PLANARCONFIG_CONTIG && L.planar != PLANARCONFIG_SEPARATE) return 0;
    int colours;
    if (L.photometric == PHOTOMETRIC_MINISBLACK || L.photometric == PHOTOMETRIC_MINISWHITE)
        colours = 1;
    else if (L.photometric == PHOTOMETRIC_RGB)
        colours = 3;
    else
        return 0;
    const int extra = int(L.spp) - colours;
    return extra == 0 || (extra == 1 && L.extras == 1) ? colours : 0;
}

void invert(Bitmap& b) {
    const size_t n = b.byteCount();
    uint8_t* p = b.bits();
    if (b.bitsPerSample() == 8) {
        for (size_t i = 0; i < n; ++i)
            p[i] = uint8_t(255 - p[i]);
    } else {
        auto* q = reinterpret_cast<uint16_t*>(p);
        for (size_t i = 0; i < n / 2; ++i)
            q[i] = uint16_t(65535 - q[i]);
    }
}

// Strips straight into the rows: the common case, with no copy but libtiff's own.
bool read_contiguous_strips(TIFF* tif, const Layout& L, Bitmap& b, QString* reason) {
    const size_t rowBytes = b.bytesPerRow();
    for (uint32_t y = 0; y < L.height; y += L.chunkH) {
        const uint32_t rows = std::min(L.chunkH, L.height - y);
        const tmsize_t want = tmsize_t(rowBytes * rows);
        const tmsize_t got =
            TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), b.row(int(y)), want);
        if (got != want) {
            if (reason->isEmpty())
                *reason = QStringLiteral("TIFF: strip at row %1 is short").arg(y);
            return false;
        }
    }
    return true;
}

// Tiles, or strips of one plane each: decoded into a chunk buffer and copied into place.
bool read_chunks(TIFF* tif, const Layout& L, Bitmap& b, QString* reason) {
    const bool separate = L.planar == PLANARCONFIG_SEPARATE && L.spp > 1;
    const size_t sampleBytes = L.bps / 8;
    const size_t pixelBytes = sampleBytes * L.spp;
    const size_t chunkPixel = separate ? sampleBytes : pixelBytes;
    const size_t chunkRow = size_t(L.chunkW) * chunkPixel;
    const size_t chunkBytes = chunkRow * L.chunkH;
    WorkBuffer<uint8_t> chunk = alloc_work<uint8_t>(chunkBytes);
    if (!chunk) {
        *reason = QStringLiteral("TIFF: no memory for a tile of %1 bytes").arg(chunkBytes);
        return false;
    }
    const int planes = separate ? L.spp : 1;
    for (int p = 0; p < planes; ++p) {
        for (uint32_t y = 0; y < L.height; y += L.chunkH) {
            for (uint32_t x = 0; x < L.width; x += L.chunkW) {
                tmsize_t got;
                if (L.tiled) {
                    got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, uint16_t(p)),
                                              chunk.get(), tmsize_t(chunkBytes));
                } else {
                    const uint32_t rows = std::min(L.chunkH, L.height - y);
                    got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, uint16_t(p)),
                                               chunk.get(), tmsize_t(chunkRow * rows));
                    if (got != tmsize_t(chunkRow * rows)) got = -1;
                }
                if (got < 0) {
                    if (reason->isEmpty())
                        *reason =
                            QStringLiteral("TIFF: cannot read the data at %1, %2").arg(x).arg(y);
                    return false;
                }
                const uint32_t w = std::min(L.chunkW, L.width - x);
                const uint32_t h = std::min(L.chunkH, L.height - y);
                for (uint32_t r = 0; r < h; ++r) {
                    const uint8_t* src = chunk.get() + r * chunkRow;
                    uint8_t* dst = b.row(int(y + r)) + x * pixelBytes;
                    if (!separate) {
                        std::memcpy(dst, src, w * pixelBytes);
                    } else {
                        dst += p * sampleBytes;
                        for (uint32_t c = 0; c < w; ++c)
                            std::memcpy(dst + c * pixelBytes, src + c * sampleBytes, sampleBytes);
                    }
                }
            }
        }
    }
    return true;
}

bool read_direct(TIFF* tif, const Layout& L, Bitmap* out, QString* reason) {
    const bool alpha = L.spp == 2 || L.spp == 4;
    Bitmap b = Bitmap::allocate(int(L.width), int(L.height), L.spp, L.bps, alpha, false);
    if (b.isNull()) {
        *reason = QStringLiteral("TIFF: no memory for %1 x %2 pixels").arg(L.width).arg(L.height);
        return false;
    }
    const bool plain = !L.tiled && (L.planar == PLANARCONFIG_CONTIG || L.spp == 1);
    if (!(plain ? read_contiguous_strips(tif, L, b, reason) : read_chunks(tif, L, b, reason)))
        return false;
    if (L.photometric == PHOTOMETRIC_MINISWHITE) invert(b);
    *out = b;
    return true;
}

// The RGBA reader fills a band of rows at a time (4 bytes a pixel), each converted into the
// bitmap before the next, so that the bitmap is the only allocation the size of the image.
// A band is whole strips or rows of tiles of about kRgbaBandPixels, each decoded once. A strip
// larger than that (a single-strip image) is decoded once, row after row, a band of rows at a
// time, and the reader's own routine for the kind converts each band as the reader would the
// strip; where that cannot be (subsampled YCbCr, one plane a sample) a strip or tile row
// larger than kRgbaMaxBandPixels is read in parts, decoded again from its start (its tiles
// again) for each part.
constexpr uint64_t kRgbaBandPixels = uint64_t(1) << 20;
constexpr uint64_t kRgbaMaxBandPixels = uint64_t(1) << 25;

struct RgbaBands {
    uint32_t rows = 1;
    bool lineByLine = false;  // rows decoded by TIFFReadScanline and converted by img.put
};

// The bands: requested rows, or chosen as above. A band read by the reader may start at any row
// inside a strip or tile, except in subsampled YCbCr: there only at a block row of a strip, and
// never inside a tile (libtiff finds rows inside such a tile as if it were not subsampled).
RgbaBands rgba_bands(TIFF* tif, const TIFFRGBAImage& img, const Layout& L, uint32_t requested) {
    uint16_t hsub = 1, vsub = 1;
    if (L.photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &hsub, &vsub);
    const bool lineByLine = !L.tiled && img.isContig && vsub <= 1 && img.put.contig;
    const uint64_t step = vsub <= 1 ? 1 : L.tiled ? L.chunkH : vsub;
    const uint64_t chunkRow = uint64_t(L.chunkH) * L.width;
    RgbaBands bands;
    uint64_t rows;
    if (requested) {
        rows = requested;
        if (lineByLine)
            bands.lineByLine = rows % L.chunkH != 0;
        else
            rows = (rows + step - 1) / step * step;
    } else if (chunkRow <= kRgbaBandPixels) {
        rows = L.chunkH * (kRgbaBandPixels / chunkRow);
    } else if (lineByLine) {
        rows = std::max<uint64_t>(1, kRgbaBandPixels / L.width);
        bands.lineByLine = true;
    } else if (chunkRow <= kRgbaMaxBandPixels) {
        rows = L.chunkH;
    } else {
        // Parts of equal height, as few as the limit allows.
        const uint64_t parts = (chunkRow + kRgbaMaxBandPixels - 1) / kRgbaMaxBandPixels;
        rows = (L.chunkH + parts - 1) / parts;
        rows = (rows + step - 1) / step * step;
    }
    bands.rows = uint32_t(std::min<uint64_t>(rows, L.height));
    return bands;
}

// Everything else libtiff can turn into RGBA (palette, YCbCr, CMYK, Lab, 1 to 4 bits), in
// the stored row order. The reader stops at the first strip or tile that does not decode:
// told to go on, it reports success with those rows never written.
bool read_rgba(TIFF* tif, const Layout& L, uint32_t bandRows, Bitmap* out, QString* reason) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        *reason = QStringLiteral("TIFF: %1").arg(QString::fromUtf8(message));
        return false;
    }
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1 /* stop on error */, message)) {
        *reason = QStringLiteral("TIFF: %1").arg(QString::fromUtf8(message));
        return false;
    }
    // The stored orientation asked for: nothing is flipped, so a band at row_offset holds
    // exactly the stored rows from there.
    img.req_orientation = img.orientation;
    const bool alpha = img.alpha != 0;
    const int spp = alpha ? 4 : 3;
    Bitmap b = Bitmap::allocate(int(L.width), int(L.height), spp, 8, alpha, false);
    const RgbaBands bands = rgba_bands(tif, img, L, bandRows);
    const uint32_t band = bands.rows;
    const tmsize_t lineBytes = bands.lineByLine ? TIFFScanlineSize(tif) : 0;
    WorkBuffer<uint32_t> raster;
    WorkBuffer<uint8_t> lines;
    if (!b.isNull()) raster = alloc_work<uint32_t>(size_t(L.width) * band);
    if (raster && bands.lineByLine && lineBytes > 0)
        lines = alloc_work<uint8_t>(size_t(lineBytes) * band);
    if (!raster || (bands.lineByLine && !lines)) {
        TIFFRGBAImageEnd(&img);
        *reason = QStringLiteral("TIFF: no memory for %1 x %2 pixels").arg(L.width).arg(L.height);
        return false;
    }
    bool ok = true;
    for (uint32_t y0 = 0; ok && y0 < L.height; y0 += band) {
        const uint32_t rows = std::min(band, L.height - y0);
        if (bands.lineByLine) {
            // Rows in order: libtiff goes on decoding the strip where the last row ended.
            for (uint32_t r = 0; ok && r < rows; ++r)
                ok = TIFFReadScanline(tif, lines.get() + size_t(r) * size_t(lineBytes), y0 + r,
                                      0) >= 0;
            if (ok) img.put.contig(&img, raster.get(), 0, 0, L.width, rows, 0, 0, lines.get());
        } else {
            img.row_offset = int(y0);
            ok = TIFFRGBAImageGet(&img, raster.get(), L.width, rows) != 0;
        }
        for (uint32_t r = 0; ok && r < rows; ++r) {
            const uint32_t* src = raster.get() + size_t(r) * L.width;
            uint8_t* dst = b.row(int(y0 + r));
            for (uint32_t x = 0; x < L.width; ++x) {
                const uint32_t v = src[x];
                dst[0] = uint8_t(TIFFGetR(v));
                dst[1] = uint8_t(TIFFGetG(v));
                dst[2] = uint8_t(TIFFGetB(v));
                if (alpha) dst[3] = uint8_t(TIFFGetA(v));
                dst += spp;
            }
        }
    }
    TIFFRGBAImageEnd(&img);
    if (!ok) {
        if (reason->isEmpty()) *reason = QStringLiteral("TIFF: cannot read the image");
        return false;
    }
    *out = b;
    return true;
}

QByteArray icc_profile(TIFF* tif) {
    uint32_t length = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) || !data || length == 0 ||
        length > kMaxIccProfileBytes)
        return {};
    return QByteArray(static_cast<const char*>(data), qsizetype(length));
}

}  // namespace

bool decode_tiff(std::span<const uint8_t> bytes, Bitmap* out, QString* reason,
                 uint32_t rgbaBandRows) {
    QString why;
    MemFile file{bytes.data(), bytes.size(), 0};
    const TiffPtr tif = open_tiff(&file, mem_read, mem_seek, mem_size, mem_map, &why);
    Layout layout;
    bool ok = tif && read_decoded_layout(tif.get(), layout, &why) &&
              check_size(tif.get(), layout, bytes.size(), &why);
    Bitmap bitmap;
    if (ok)
        ok = direct_colours(layout) ? read_direct(tif.get(), layout, &bitmap, &why)
                                    : read_rgba(tif.get(), layout, rgbaBandRows, &bitmap, &why);
    if (!ok) {
        *reason = why;
        return false;
    }
    bitmap.setIccProfile(icc_profile(tif.get()));
    *out = bitmap;
    return true;
}

int tiff_colour_samples(int fd, uint64_t size) {
    QString why;
    FdFile file{fd, size};
    const TiffPtr tif = open_tiff(&file, fd_read, fd_seek, fd_size, fd_no_map, &why);
    Layout layout;
    if (!tif || !read_decoded_layout(tif.get(), layout, &why)) return 0;
    return direct_colours(layout) == 1 ? 1 : 3;
}

}  // namespace platform::decoder
