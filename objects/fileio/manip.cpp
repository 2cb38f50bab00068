// Manip over the plain functions of lv_core and lv_fileio: PlanarRgbeImage turns go through
// lv_rotate, PSD photos through load_psd. Bitmap operations write the output's own samples
// (1 for grey sources with or without alpha, 3 for colour ones), read source rows bytesPerRow
// apart, and refuse rectangles that do not lie inside the image, so that a hostile or
// mistaken argument can never address memory outside either bitmap. Memory that cannot be
// had gives a null result, never an exception.
#include "objects/fileio/manip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <QFile>
#include <QFileInfo>

#include "imaging/core/core.h"
#include "objects/byte_arrays.h"

namespace {

// Samples a pixel of the output has: an alpha sample is dropped.
int output_samples(int spp) {
    if (spp == 1 || spp == 2) return 1;
    if (spp == 3 || spp == 4) return 3;
    return spp;
}

// Samples written per pixel: the grey sample, or the first three.
int written_samples(int outSpp) {
    // Only the grey sample or the first three samples of a pixel are copied, so for a 4-sample
    // source the alpha sample at offset 3 is never read.
    return outSpp == 1 ? 1 : 3;
}

// Bitmap operations accept only a non-null, non-empty bitmap with 8 or 16 bits per sample whose
// rows are at least as long as their pixels, so every source_pixel within width x height stays
// inside its row.
bool usable(const std::shared_ptr<platform::Bitmap>& b) {
    if (!b || b->isNull() || b->width() < 1 || b->height() < 1 || b->samplesPerPixel() < 1)
        return false;
    if (b->bitsPerSample() != 8 && b->bitsPerSample() != 16) return false;
    // For example, 100 pixels of four 16-bit samples need 800 bytes. Padding beyond that is
    // allowed, since rows are read bytesPerRow apart.
    const size_t minRow =
        size_t(b->width()) * size_t(b->samplesPerPixel()) * size_t(b->bitsPerSample() / 8);
    return b->bytesPerRow() >= minRow;
}

// Any count other than 1, including grey with alpha (2), names the RGB space.
QString color_space_name(int spp) {
    return spp == 1 ? QStringLiteral("NSCalibratedWhiteColorSpace")
                    : QStringLiteral("NSCalibratedRGBColorSpace");
}

// A new width x height bitmap of src's depth and output samples, filled by
// fill(sample type tag, output) for the source's sample type; null without memory.
template <typename Fill>
std::shared_ptr<platform::Bitmap> make_like(const platform::Bitmap& src, int width, int height,
                                            Fill&& fill) {
    // The output keeps the source depth but drops alpha, so a 4-sample 8-bit source makes a
    // 3-sample 8-bit output.
    const int spp = output_samples(src.samplesPerPixel());
    platform::Bitmap out = platform::Bitmap::allocate(width, height, spp, src.bitsPerSample());
    if (out.isNull()) return nullptr;
    // The tag only selects the sample type the fill template works in. usable admits only 8 and 16
    // bits, so anything that is not 8-bit here is 16-bit.
    if (src.bitsPerSample() == 8)
        fill(uint8_t{}, out);
    else
        fill(uint16_t{}, out);
    // make_shared can throw bad_alloc for its control block, and that becomes a null result just
    // like a failed allocation.
    try {
        return std::make_shared<platform::Bitmap>(std::move(out));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <typename T>
const T* source_pixel(const platform::Bitmap& src, size_t x, size_t y) {
    // Rows start bytesPerRow apart, and pixels within a row are samplesPerPixel samples apart.
    return reinterpret_cast<const T*>(src.row(int(y))) + x * size_t(src.samplesPerPixel());
}

template <typename T>
T* output_row(platform::Bitmap& out, size_t y) {
    return reinterpret_cast<T*>(out.row(int(y)));
}

template <typename T>
void turn(const platform::Bitmap& src, int angle, platform::Bitmap& out) {
    const size_t w = size_t(src.width()), h = size_t(src.height());
    const size_t spp = size_t(out.samplesPerPixel());
    const int n = written_samples(out.samplesPerPixel());
    for (size_t i = 0; i < w; ++i) {
        // Output row i is source column i, or column w-1-i for 270. Output column j takes source
        // row h-1-j for 90 and row j for 270. With angle 90 and h = 3, output (row 0, column 0)
        // takes source pixel (0, 2).
        T* d = output_row<T>(out, angle == 270 ? w - 1 - i : i);
        for (size_t j = 0; j < h; ++j) {
            const size_t y = angle == 90 ? h - 1 - j : angle == 270 ? j : 0;
            const T* s = source_pixel<T>(src, i, y);
            for (int k = 0; k < n; ++k)
                d[j * spp + size_t(k)] = s[k];
        }
    }
}

template <typename T>
void crop(const platform::Bitmap& src, size_t x0, size_t y0, platform::Bitmap& out) {
    const size_t spp = size_t(out.samplesPerPixel());
    const int n = written_samples(out.samplesPerPixel());
    // x0 and y0 were checked by inside, so x0 + out.width() and y0 + out.height() stay within the
    // source.
    for (size_t y = 0; y < size_t(out.height()); ++y) {
        T* d = output_row<T>(out, y);
        for (size_t x = 0; x < size_t(out.width()); ++x) {
            const T* s = source_pixel<T>(src, x0 + x, y0 + y);
            for (int k = 0; k < n; ++k)
                d[x * spp + size_t(k)] = s[k];
        }
    }
}

// 8-bit results round to nearest (ties to even), 16-bit ones truncate; both clamp.
template <typename T>
T sharpened(float v) {
    constexpr float kTop = sizeof(T) == 1 ? 255.0f : 65535.0f;
    if constexpr (sizeof(T) == 1) v = std::nearbyint(v);
    // A NaN also fails v > 0 and gives 0, so no float outside the type's range is converted.
    if (!(v > 0.0f)) return 0;
    return v >= kTop ? T(kTop) : T(v);
}

template <typename T>
void sharpen(const platform::Bitmap& src, float amount, platform::Bitmap& out) {
    const int w = src.width(), h = src.height();
    const size_t spp = size_t(out.samplesPerPixel());
    const int n = written_samples(out.samplesPerPixel());
    for (int y = 0; y < h; ++y) {
        T* d = output_row<T>(out, size_t(y));
        // At the borders the window is cut to the image. In a flat area of value c, a corner sums
        // 4c and gets L = -5c, and an edge pixel sums 6c and gets L = -3c.
        const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
            const T* centre = source_pixel<T>(src, size_t(x), size_t(y));
            for (int k = 0; k < n; ++k) {
                int64_t sum = 0;
                for (int yy = y0; yy <= y1; ++yy)
                    for (int xx = x0; xx <= x1; ++xx)
                        sum += source_pixel<T>(src, size_t(xx), size_t(yy))[k];
                // The sum included the pixel itself once: L = neighbours - 8 x own.
                const int64_t L = sum - 9 * int64_t(centre[k]);
                // The result is the centre minus amount times L. A centre of 100 with eight
                // neighbours of 90 sums to 820, so L = 820 - 900 = -80, and amount 0.5 gives 140.
                d[size_t(x) * spp + size_t(k)] = sharpened<T>(float(centre[k]) - float(L) * amount);
            }
        }
    }
}

// A rectangle truncated to integers and checked against a width x height image.
struct Rect {
    size_t x, y, w, h;
};

bool inside(const QRectF& r, int64_t width, int64_t height, Rect* out) {
    const double v[4] = {r.x(), r.y(), r.width(), r.height()};
    for (double d : v)
        if (!std::isfinite(d) || std::fabs(d) > 2e9) return false;
    const int64_t x = int64_t(v[0]), y = int64_t(v[1]), w = int64_t(v[2]), h = int64_t(v[3]);
    // Values were cut toward zero: x = -0.7 becomes 0 and passes, and a width of 0.9 becomes 0 and
    // fails. The rectangle must hold at least one pixel and end at or before the right and bottom
    // edges.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > width || y + h > height) return false;
    *out = Rect{size_t(x), size_t(y), size_t(w), size_t(h)};
    return true;
}

struct ProfileResource {
    const char* name;
    const char* type;
};
// The index is the profile code 0, 1 or 2, and profile_path keeps other codes from reaching the
// table.
constexpr ProfileResource kProfiles[3] = {
    {"sRGB Profile", "icc"}, {"AdobeRGB1998", "icc"}, {"ProPhoto", "icm"}};

}  // namespace

// The bundle is where extract_profile and profileLength look up the profile resources.
Manip::Manip(const platform::Bundle& bundle) : m_bundle(bundle) {}

std::shared_ptr<platform::Bitmap> Manip::ldrRotate(const std::shared_ptr<platform::Bitmap>& bitmap,
                                                   int angle) const {
    if (!usable(bitmap)) return nullptr;
    // Width and height are swapped: a width x height source gives a height x width bitmap.
    return make_like(
        *bitmap, bitmap->height(), bitmap->width(),
        [&](auto tag, platform::Bitmap& out) { turn<decltype(tag)>(*bitmap, angle, out); });
}

QByteArray Manip::hdrRotate(const QByteArray& data, int largeur, int hauteur, int angle) const {
    if (largeur < 1 || hauteur < 1) return {};
    const size_t bytes = size_t(largeur) * size_t(hauteur) * 4;
    // The data holds four bytes per pixel, and data shorter than that gives a null array rather
    // than being read past its end.
    if (size_t(data.size()) < bytes) return {};
    QByteArray out = lv_objects::new_bytes(bytes);
    if (out.isNull()) return {};
    lv_rotate(angle, largeur, hauteur, 1, 32, data.constData(), out.data());
    return out;
}

QByteArray Manip::hdrCrop(const QByteArray& data, int largeur, const QRectF& cropRect) const {
    if (largeur < 1) return {};
    const size_t row = size_t(largeur) * 4;
    Rect r;
    // Each image row holds four planes of largeur bytes one after another. The height is the
    // number of whole rows in data: for example, 1000 bytes with largeur 10 give 25 rows.
    if (!inside(cropRect, largeur, int64_t(size_t(data.size()) / row), &r)) return {};
    QByteArray out = lv_objects::new_bytes(r.w * r.h * 4);
    if (out.isNull()) return {};
    for (size_t y = 0; y < r.h; ++y) {
        // Source row r.y + y starts at (r.y + y) * row, plane p of it starts p * largeur bytes
        // later, and the crop starts r.x bytes into each plane.
        const char* s = data.constData() + (r.y + y) * row + r.x;
        char* d = out.data() + y * 4 * r.w;
        // The output keeps the plane layout at the crop's width, so each of its rows is 4 * r.w
        // bytes.
        for (size_t plane = 0; plane < 4; ++plane)
            std::memcpy(d + plane * r.w, s + plane * size_t(largeur), r.w);
    }
    return out;
}

std::shared_ptr<platform::Bitmap> Manip::ldrCrop(const std::shared_ptr<platform::Bitmap>& bitmap,
                                                 const QRectF& cropRect) const {
    Rect r;
    // crop's own reads rely on this check for their bounds.
    if (!usable(bitmap) || !inside(cropRect, bitmap->width(), bitmap->height(), &r)) return nullptr;
    return make_like(*bitmap, int(r.w), int(r.h), [&](auto tag, platform::Bitmap& out) {
        crop<decltype(tag)>(*bitmap, r.x, r.y, out);
    });
}

std::shared_ptr<platform::Bitmap> Manip::plusNet(const std::shared_ptr<platform::Bitmap>& bitmap,
                                                 float pourcentage) const {
    if (!usable(bitmap)) return nullptr;
    return make_like(*bitmap, bitmap->width(), bitmap->height(),
                     [&](auto tag, platform::Bitmap& out) {
                         sharpen<decltype(tag)>(*bitmap, pourcentage, out);
                     });
}

std::shared_ptr<platform::Bitmap> Manip::readPSD(const QString& path, ImageFileInfo* dims) const {
    try {
        // A bad_alloc thrown while reading becomes a null result instead of leaving the method.
        return readPsdFile(path, dims);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<platform::Bitmap> Manip::readPsdFile(const QString& path,
                                                     ImageFileInfo* dims) const {
    // dims supplies the width, height and bit depth already read from the file.
    if (!dims) return nullptr;
    const int bits = dims->words[2];
    if (bits != 8 && bits != 16) return nullptr;
    const QString suffix = QFileInfo(path).suffix();
    // Word 10 is set here for load_psd: 64 for a suffix of exactly PSB or psb, and 32 for any
    // other suffix, mixed case included.
    dims->words[10] = (suffix == QLatin1String("PSB") || suffix == QLatin1String("psb")) ? 64 : 32;
    // Work memory is not touched until written, so a file too short for the size it declares
    // fails in load_psd before it costs the whole bitmap.
    platform::Bitmap bitmap = platform::Bitmap::allocate(dims->words[0], dims->words[1], 3, bits);
    if (bitmap.isNull()) return nullptr;
    // A negative load_psd result drops the bitmap and gives null.
    if (load_psd(1, QFile::encodeName(path).constData(), dims, 0, bitmap.bits()) < 0)
        return nullptr;
    return std::make_shared<platform::Bitmap>(std::move(bitmap));
}

QByteArray Manip::getHisto32(const QByteArray& data, int largeur, int hauteur, float min,
                             float max) const {
    const float lo = std::log(min), hi = std::log(max);
    // max must be above 1 so that hi > 0, and min must differ from max. A NaN logarithm also fails
    // the first test.
    if (!(hi > 0.0f) || hi == lo) return {};
    if (largeur < 1 || hauteur < 1) return {};
    const size_t w = size_t(largeur);
    // data must hold hauteur rows of 4 * largeur bytes. Dividing first keeps the size product from
    // overflowing.
    if (size_t(data.size()) / 4 / w < size_t(hauteur)) return {};
    // The result holds 65536 uint32 counters, one per bin, zeroed before counting.
    QByteArray out = lv_objects::new_bytes(65536 * 4);
    if (out.isNull()) return {};
    out.fill('\0');
    auto* counts = reinterpret_cast<uint32_t*>(out.data());
    // Bins are spaced evenly in ln Y: a pixel at min lands in bin 0 and one at max in bin 65535.
    const float scale = 65535.0f / (hi - lo);
    const auto* img = reinterpret_cast<const uint8_t*>(data.constData());
    for (size_t y = 0; y < size_t(hauteur); ++y) {
        const uint8_t* s = img + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            // This is the exponent plane. An exponent of 0 marks a black pixel, which is left out
            // of every bin.
            const int e = s[3 * w + x];
            if (e == 0) continue;
            const int luma = (54 * s[x] + 183 * s[w + x] + 19 * s[2 * w + x]) >> 8;
            // Y = luma * 2^(e - 128): for example, luma 128 with e 129 gives 256.
            const float Y = std::ldexp(float(luma), e - 128);
            // Clamped as a float: ln 0 is -inf and a huge index would not fit an int.
            float index = scale * (std::log(Y) - lo);
            if (!(index > 0.0f)) index = 0.0f;
            if (index > 65535.0f) index = 65535.0f;
            ++counts[int(index)];
        }
    }
    return out;
}

QString Manip::csNameFromSpp(int spp) const {
    return color_space_name(spp);
}

namespace {

// The resource of a profile code, or the negative code of extract_profile.
int profile_path(const platform::Bundle& bundle, int code, QString* path) {
    // Codes above 2 answer -(code + 10), so 3 gives -13. This test comes before the resources
    // check, so such codes get that answer even when there is no resources path.
    if (code > 2) return -(code + 10);
    // The answer is -1 when the bundle has no resources path, and -2 for a negative code or a
    // resource that cannot be found.
    if (bundle.resourcesPath().isEmpty()) return -1;
    if (code < 0) return -2;
    const ProfileResource& p = kProfiles[code];
    *path = bundle.pathForResource(QString::fromLatin1(p.name), QString::fromLatin1(p.type));
    return path->isEmpty() ? -2 : 0;
}

}  // namespace

int Manip::extract_profile(int code, int iccLength, char* profileBuf) const {
    QString path;
    if (const int r = profile_path(m_bundle, code, &path); r < 0) return r;
    FILE* f = open_input_stream(QFile::encodeName(path).constData());
    if (!f) return -2;
    char probe[4];
    int result = iccLength;
    // The 4-byte probe gives -3 for a file too short to hold one, before the buffer arguments are
    // checked.
    if (std::fread(probe, 1, 4, f) != 4)
        result = -3;
    else if (iccLength < 0 || !profileBuf)
        result = -5;
    else {
        // Reading restarts at the file's start, so profileBuf receives its first iccLength bytes.
        // A file shorter than that gives -5, and success answers iccLength.
        std::rewind(f);
        if (std::fread(profileBuf, 1, size_t(iccLength), f) != size_t(iccLength)) result = -5;
    }
    // The stream is closed on every path once it has opened.
    std::fclose(f);
    return result;
}

int Manip::profileLength(int code) const {
    QString path;
    if (const int r = profile_path(m_bundle, code, &path); r < 0) return r;
    const qint64 size = QFileInfo(path).size();
    // A missing or empty file has size 0 and gives -2, as does one too large for an int.
    return size > 0 && size <= INT32_MAX ? int(size) : -2;
}
