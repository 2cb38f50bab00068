// The image decoder's entry: picks the decoder from the hint and the file's signature, and
// logs why a file gave nothing. The format decoders live in image_decoder_{tiff,jpeg,raw}.cpp.
#include "platform/image_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <QFile>

#include "imaging/core/input_file.h"
#include "platform/diagnostics.h"
#include "platform/image_decoder_internal.h"

namespace platform {

namespace decoder {

// Refuses either side below 1 or above kMaxPixels before multiplying, so width * height stays
// within int64 (at most 2^62). It then requires bytes to be at least pixels / perByte: for
// example, 4000 x 3000 with perByte 4 needs 3,000,000 bytes.
bool plausible_size(int64_t width, int64_t height, uint64_t bytes, int64_t perByte) {
    if (width < 1 || height < 1 || width > ImageDecoder::kMaxPixels ||
        height > ImageDecoder::kMaxPixels)
        return false;
    const int64_t pixels = width * height;
    if (pixels > ImageDecoder::kMaxPixels) return false;
    return bytes >= uint64_t(pixels) / uint64_t(perByte);
}

}  // namespace decoder

namespace {

// Accepts both byte orders, "II" for little-endian and "MM" for big-endian, with the magic number
// 42 for classic TIFF or 43 for BigTIFF.
bool is_tiff(std::span<const uint8_t> b) {
    if (b.size() < 4) return false;
    return (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) ||
           (b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43);
}

bool is_jpeg(std::span<const uint8_t> b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

QList<Bitmap> one(bool ok, const Bitmap& b) {
    return ok ? QList<Bitmap>{b} : QList<Bitmap>{};
}

// A Raw hint skips the signature checks, since TIFF-structured raw files would otherwise match
// is_tiff. A TIFF or JPEG signature wins over a Tiff or Jpeg hint, so JPEG bytes hinted Tiff still
// decode as JPEG. With neither signature, Any falls through to raw, while a Tiff or Jpeg hint
// fails with a reason naming the hint.
QList<Bitmap> decode(std::span<const uint8_t> bytes, ImageDecoder::TypeHint hint, QString& why) {
    using Hint = ImageDecoder::TypeHint;
    if (bytes.empty()) {
        why = QStringLiteral("empty file");
        return {};
    }
    Bitmap b;
    if (hint == Hint::Raw) return decoder::decode_raw(bytes, &why);
    if (is_tiff(bytes)) return one(decoder::decode_tiff(bytes, &b, &why), b);
    if (is_jpeg(bytes)) return one(decoder::decode_jpeg(bytes, &b, &why), b);
    if (hint == Hint::Any) return decoder::decode_raw(bytes, &why);
    why =
        hint == Hint::Tiff ? QStringLiteral("not a TIFF file") : QStringLiteral("not a JPEG file");
    return {};
}

}  // namespace

// Codes 0, 3 to 9 and negative codes all give Any.
ImageDecoder::TypeHint ImageDecoder::hintForSourceType(int typeCode) {
    if (typeCode == 1) return TypeHint::Tiff;
    if (typeCode == 2) return TypeHint::Jpeg;
    if (typeCode >= 10) return TypeHint::Raw;
    return TypeHint::Any;
}

// A bad_alloc from any decoder becomes no bitmaps and the reason "no memory". A non-empty reason
// is logged even when bitmaps come back, as with a raw preview alone. The reason is written even
// when empty, which clears the caller's previous value.
QList<Bitmap> ImageDecoder::representations(std::span<const uint8_t> bytes, TypeHint hint,
                                            QString* reason) {
    QString why;
    QList<Bitmap> out;
    try {
        out = decode(bytes, hint, why);
    } catch (const std::bad_alloc&) {
        out.clear();
        why = QStringLiteral("no memory");
    }
    if (!why.isEmpty()) logMessage(QStringLiteral("decoder"), why);
    if (reason) *reason = why;
    return out;
}

// Views the array's bytes as a span without copying them.
QList<Bitmap> ImageDecoder::representations(const QByteArray& bytes, TypeHint hint,
                                            QString* reason) {
    return representations(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 size_t(bytes.size())),
        hint, reason);
}

// The block ends the InputFile's lifetime before decoding starts.
QList<Bitmap> ImageDecoder::representationsOfFile(const QString& path, TypeHint hint,
                                                  QString* reason) {
    QString why;
    QByteArray bytes;
    {
        const InputFile file(QFile::encodeName(path).constData());
        if (!file.ok()) {
            why = QString::fromLocal8Bit(file.reason().c_str());
        } else if (file.size() > uint64_t(std::numeric_limits<qsizetype>::max())) {
            why = QStringLiteral("no memory");
        } else {
            try {
                bytes.resize(qsizetype(file.size()));
            } catch (const std::bad_alloc&) {
                why = QStringLiteral("no memory");
            }
            uint64_t got = 0;
            // Reads at most 1 << 30 bytes per call and retries on EINTR. A zero read before the
            // full size means the file shrank. A failed resize has already set why, so the loop
            // never runs.
            while (why.isEmpty() && got < file.size()) {
                const ssize_t n = ::read(file.fd(), bytes.data() + got,
                                         size_t(std::min<uint64_t>(file.size() - got, 1 << 30)));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) why = QString::fromLocal8Bit(std::strerror(errno));
                if (n == 0) why = QStringLiteral("the file ended early (it shrank while read)");
                if (n > 0) got += uint64_t(n);
            }
        }
    }
    // Read failures are logged with the path; decoding failures are logged by representations
    // itself.
    if (!why.isEmpty()) {
        logMessage(QStringLiteral("decoder"), QStringLiteral("%1: %2").arg(path, why));
        if (reason) *reason = why;
        return {};
    }
    return representations(bytes, hint, reason);
}

// Gives 0 both when the file cannot be opened and when memory runs out.
int ImageDecoder::tiffColourSamplesOfFile(const QString& path) {
    const InputFile file(QFile::encodeName(path).constData());
    if (!file.ok()) return 0;
    try {
        return decoder::tiff_colour_samples(file.fd(), file.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace platform
