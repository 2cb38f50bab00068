/*
 * Helpers for tests on real photo brackets. A folder of 8-bit colour photos is read into one
 * packed RGB buffer. MergeToHDR merges it, and its ghost mask is folded to one flag a pixel.
 * ToneMap renders the RGBE result, and its 16-bit output is scaled to 8 bits. The other functions
 * score the results: luminance read from the planar RGBE scanlines, the share of changed pixels,
 * the pixels beyond a reach of the mask, lone specks, and flat HDR patches where the darkest photo
 * still shows texture.
 */
#include "tests/support/real_bracket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QDir>
#include <QStringList>

#include "imaging/core/core.h"
#include "imaging/merge/merge.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/image_dims.h"
#include "objects/merge/merge_to_hdr.h"
#include "objects/tonemap/tone_map.h"
#include "platform/image_decoder.h"

namespace lvtest {

namespace {
// flat_patches counts a 3 x 3 merged patch as flat when its highest minus its lowest luminance is
// at most this share of the highest.
constexpr float kFlatShare = 0.002f;  // a 3 x 3 neighbourhood within 0.2 % of one luminance
// A patch counts as textured when the darkest photo's integer lumas there span at least this many
// levels.
constexpr int kTextureLevels = 8;     // where the darkest photo's lumas span this many levels
}  // namespace

RealBracket read_real_bracket(const std::string& folder, const std::vector<float>& times) {
    RealBracket b;
    const QDir dir(QString::fromStdString(folder));
    // QDir::Name sorts by file name, so photo indices follow the names.
    const QStringList files = dir.entryList(
        {"*.tif", "*.tiff", "*.TIF", "*.jpg", "*.jpeg", "*.JPG"}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        QString why;
        const QList<platform::Bitmap> reps = platform::ImageDecoder::representationsOfFile(
            dir.filePath(f), platform::ImageDecoder::TypeHint::Any, &why);
        // Only the first representation is used. The decoder's explanation, if any, is appended to
        // the error.
        if (reps.isEmpty() || reps[0].bitsPerSample() != 8 || reps[0].samplesPerPixel() < 3) {
            b.error = f.toStdString() + ": not an 8-bit colour photo " + why.toStdString();
            return b;
        }
        const platform::Bitmap& p = reps[0];
        // The first photo sets the size every later one must match.
        if (b.count == 0) {
            b.width = p.width();
            b.height = p.height();
        } else if (p.width() != b.width || p.height() != b.height) {
            b.error = f.toStdString() + ": another size";
            return b;
        }
        const size_t plane = size_t(b.width) * size_t(b.height) * 3;
        // Each photo grows the buffer by one plane; resize keeps the photos already copied.
        b.photos.resize(plane * size_t(b.count + 1));
        uint8_t* o = b.photos.data() + plane * size_t(b.count);
        const size_t spp = size_t(p.samplesPerPixel());
        for (size_t y = 0; y < size_t(b.height); ++y) {
            const uint8_t* row = p.pixels() + y * p.bytesPerRow();
            for (size_t x = 0; x < size_t(b.width); ++x)
                std::memcpy(o + (y * size_t(b.width) + x) * 3, row + x * spp, 3);
        }
        ++b.count;
    }
    // Each check sets the error only when none is set yet. The times are stored even on error:
    // empty means no exposure times, otherwise one a photo.
    if (b.count < 2 && b.error.empty()) b.error = "fewer than two photos in " + folder;
    if (!times.empty() && int(times.size()) != b.count && b.error.empty())
        b.error = "not one time a photo";
    b.times = times;
    return b;
}

RealMerge merge_photos(const uint8_t* photos, int width, int height, int count,
                       const std::vector<float>& times, int strength) {
    ImageDimsRecord dims;
    dims.width = width;
    dims.height = height;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    MergeToHDR m;
    m.setImageDims(image_dims_to_data(dims));
    m.setImageCount(count);
    // With times, their raw float bytes are passed as the exposure deltas. Without, a base photo
    // is chosen from a ranking.
    const bool exif = !times.empty();
    const QByteArray bytes(reinterpret_cast<const char*>(photos),
                           qsizetype(size_t(width) * size_t(height) * 3 * size_t(count)));
    if (exif) {
        m.setDeltaT(QByteArray(reinterpret_cast<const char*>(times.data()),
                               qsizetype(times.size() * sizeof(float))));
    } else {
        // The base photo a job chooses for photos without EXIF: the median of their ranking.
        std::vector<int> ranking(size_t(count), 0);
        std::vector<float> unused(size_t(count), 0.0f);
        average_images(count, width, height, width * 3, 3, 8, bytes.constData(), ranking.data());
        guess_ev(0, count, ranking.data(), unused.data(), 0.0f);
        // The middle entry of the ranking, index 1 of 3 photos. A value outside 0..count-1 falls
        // back to photo 0.
        const int base = ranking[size_t(count / 2)];
        m.setIndexBasePhoto(base >= 0 && base < count ? base : 0);
    }
    m.setCamCurve(m.makeCurve(2.2f, 1));
    const int32_t request[2] = {MergeToHDR::kGhostAutomatic, strength};
    RealMerge r;
    // The ghost request goes in only when strength is not 0; strength 0 passes nullptr.
    r.hdr = m.mergeImagesToHDR(1, bytes, exif ? 1 : 0, 0.0f, strength ? request : nullptr);
    r.code = m.lastResult();
    r.base = std::max(0, m.indexBasePhoto());
    const size_t n = size_t(width) * size_t(height);
    r.mask.assign(n, 0);
    const QByteArray bits = m.finalGhostingMaskInfo().value("ghostMask").toByteArray();
    const auto* raw = reinterpret_cast<const uint8_t*>(bits.constData());
    // Bit i marks pixel i % n. If the mask holds more than n bits, each block of n is folded onto
    // one mask, so a pixel is set when any block marks it.
    for (size_t i = 0; i < size_t(bits.size()) * 8; ++i)
        if (ghost_mask_bit(raw, i)) r.mask[i % n] = 1;
    return r;
}

RealMerge merge_real_bracket(const RealBracket& b, int strength) {
    return merge_photos(b.photos.data(), b.width, b.height, b.count, b.times, strength);
}

QByteArray tone_map_full_size(int method, const QByteArray& hdr, int width, int height,
                              MethodSettings* used) {
    // def_param fills *used for the method, so used must point to a record. The same record is
    // then handed to all four parameter setters.
    def_param(method, used);
    const QByteArray record(reinterpret_cast<const char*>(used), qsizetype(sizeof *used));
    ToneMap tm;
    tm.setTMParam1(record);
    tm.setTMParam2(record);
    tm.setTMParam3(record);
    tm.setTMParam4(record);
    ImageDimsRecord r;
    r.width = width;
    r.height = height;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    r.bitsPerSampleOut = 16;
    // The output is asked for as packed rows of width x 3 samples, 16 bits each.
    r.resolutionOrRowLength = width * 3;
    tm.setImageDimsFrom(image_dims_to_data(r));
    tm.setDocType(0);
    // Methods 1 to 3 pick their operators; every other value uses the balancer.
    switch (method) {
        case 1:
            return tm.enhancerToneMap(true, hdr);
        case 2:
            return tm.compressorToneMap(true, hdr);
        case 3:
            return tm.optimizerToneMap(true, false, hdr, {});
        default:
            return tm.balancerTonemapped(true, hdr);
    }
}

std::vector<uint8_t> render_full_size(int method, const QByteArray& hdr, int width, int height) {
    MethodSettings used{};
    const QByteArray out = tone_map_full_size(method, hdr, width, height, &used);
    const size_t n = size_t(width) * size_t(height) * 3;
    // An output shorter than n 16-bit samples gives an empty vector.
    if (size_t(out.size()) < n * 2) return {};
    std::vector<uint8_t> px(n);
    const auto* s = reinterpret_cast<const uint16_t*>(out.constData());
    for (size_t i = 0; i < n; ++i)
        px[i] = uint8_t((uint32_t(s[i]) * 255 + 32767) / 65535);
    return px;
}

float rgbe_luminance(const QByteArray& hdr, int width, size_t i) {
    const size_t w = size_t(width), y = i / w, x = i % w;
    // Each RGBE scanline is planar, 4 x width bytes: all R, then G, then B, then the exponents.
    const auto* scan = reinterpret_cast<const uint8_t*>(hdr.constData()) + y * 4 * w;
    const int e = scan[3 * w + x];
    if (!e) return 0.0f;
    // An exponent of 0 means black. Otherwise the value is mantissa x 2^(e - 136), so mantissa 128
    // with e = 128 gives 0.5.
    const float f = float(std::ldexp(1.0, e - 136));
    return (0.2f * scan[x] + 0.7f * scan[w + x] + 0.1f * scan[2 * w + x]) * f;
}

double changed_share(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int levels) {
    // Different sizes or no pixels count as everything changed.
    if (a.size() != b.size() || a.empty()) return 1.0;
    size_t changed = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) {
        bool moved = false;
        for (size_t c = 0; c < 3; ++c)
            moved = moved || std::abs(int(a[i + c]) - int(b[i + c])) > levels;
        changed += moved;
    }
    return double(changed) / double(a.size() / 3);
}

// far is 1 only where no mask pixel lies within reach in both x and y, a square of side 2 x reach
// + 1. Rows are marked within reach of a set pixel; then columns are cleared within reach of a
// marked row pixel.
std::vector<uint8_t> far_from_mask(const std::vector<uint8_t>& mask, int width, int height,
                                   int reach) {
    // Distances to the nearest set pixel along rows, then the reach along columns.
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> nearRow(w * h, 0), far(w * h, 1);
    for (size_t y = 0; y < h; ++y) {
        // The sentinels stand for no set pixel seen yet, farther than any reach.
        long last = -1000000;
        for (size_t x = 0; x < w; ++x) {
            if (mask[y * w + x]) last = long(x);
            nearRow[y * w + x] = long(x) - last <= reach;
        }
        last = 1000000;
        for (size_t x = w; x-- > 0;) {
            if (mask[y * w + x]) last = long(x);
            nearRow[y * w + x] |= last - long(x) <= reach;
        }
    }
    for (size_t x = 0; x < w; ++x) {
        long last = -1000000;
        for (size_t y = 0; y < h; ++y) {
            if (nearRow[y * w + x]) last = long(y);
            if (long(y) - last <= reach) far[y * w + x] = 0;
        }
        last = 1000000;
        for (size_t y = h; y-- > 0;) {
            if (nearRow[y * w + x]) last = long(y);
            if (last - long(y) <= reach) far[y * w + x] = 0;
        }
    }
    return far;
}

namespace {

/// +1 where pixel (x, y) of lum is a lone bright speck, -1 a lone dark one, else 0.
int speck_at(const std::vector<float>& lum, size_t w, size_t x, size_t y, float ratio) {
    const float v = lum[y * w + x];
    int above = 0, below = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            // The caller keeps x and y off the border. size_t(-1) wraps, and unsigned arithmetic
            // wraps back to the neighbour at -1.
            const float n = lum[(y + size_t(dy)) * w + x + size_t(dx)];
            // With ratio 2, a bright speck must exceed twice each of its eight neighbours; a dark
            // one must be under half of each.
            above += v > n * ratio;
            below += v * ratio < n;
        }
    return above == 8 ? 1 : below == 8 ? -1 : 0;
}

}  // namespace

size_t lone_specks(const std::vector<float>& lum, int width, int height, float ratio,
                   const std::vector<std::vector<float>>& seenIn) {
    const size_t w = size_t(width);
    size_t specks = 0;
    for (size_t y = 1; y + 1 < size_t(height); ++y)
        for (size_t x = 1; x + 1 < w; ++x) {
            const int s = speck_at(lum, w, x, y, ratio);
            if (!s) continue;
            bool seen = false;
            for (const std::vector<float>& photo : seenIn)
                seen = seen || speck_at(photo, w, x, y, ratio) == s;
            specks += !seen;
        }
    return specks;
}

std::vector<float> merged_luminances(const QByteArray& hdr, int width, int height) {
    std::vector<float> lum(size_t(width) * size_t(height));
    for (size_t i = 0; i < lum.size(); ++i)
        lum[i] = rgbe_luminance(hdr, width, i);
    return lum;
}

std::vector<float> photo_luminances(const RealBracket& b, int k) {
    std::vector<float> lum(size_t(b.width) * size_t(b.height));
    float linear[256];
    for (int i = 0; i < 256; ++i)
        linear[i] = float(std::pow(i / 256.0, 2.2));
    const uint8_t* p = b.photo(k);
    for (size_t i = 0; i < lum.size(); ++i)
        lum[i] =
            0.2f * linear[p[i * 3]] + 0.7f * linear[p[i * 3 + 1]] + 0.1f * linear[p[i * 3 + 2]];
    return lum;
}

size_t lone_specks(const std::vector<uint8_t>& rgb, int width, int height, int levels) {
    const size_t w = size_t(width);
    auto luma = [&](size_t x, size_t y) {
        const uint8_t* p = &rgb[(y * w + x) * 3];
        // The weights sum to 256, so the shift gives a luma in 0..255.
        return (54 * int(p[0]) + 183 * int(p[1]) + 19 * int(p[2])) >> 8;
    };
    size_t specks = 0;
    for (size_t y = 1; y + 1 < size_t(height); ++y)
        for (size_t x = 1; x + 1 < w; ++x) {
            const int v = luma(x, y);
            int above = 0, below = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int n = luma(x + size_t(dx), y + size_t(dy));
                    above += v > n + levels;
                    below += v < n - levels;
                }
            // The pixel is a speck when all eight neighbours differ by more than levels in the
            // same direction.
            specks += above == 8 || below == 8;
        }
    return specks;
}

size_t flat_patches(const QByteArray& hdr, const RealBracket& b) {
    // The darkest photo by its mean level.
    int darkest = 0;
    double lowest = 1e300;
    const size_t plane = size_t(b.width) * size_t(b.height) * 3;
    for (int k = 0; k < b.count; ++k) {
        double sum = 0;
        for (size_t i = 0; i < plane; ++i)
            sum += b.photo(k)[i];
        // The photo with the lowest sum of samples wins; on a tie the earlier one is kept.
        if (sum < lowest) lowest = sum, darkest = k;
    }
    const uint8_t* dark = b.photo(darkest);
    const size_t w = size_t(b.width);
    size_t flat = 0;
    for (size_t y = 1; y + 1 < size_t(b.height); ++y)
        for (size_t x = 1; x + 1 < w; ++x) {
            float lo = 1e30f, hi = 0.0f;
            int darkLo = 1 << 20, darkHi = 0;
            bool clipped = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const size_t i = (y + size_t(dy)) * w + x + size_t(dx);
                    const float v = rgbe_luminance(hdr, b.width, i);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    const uint8_t* p = dark + i * 3;
                    const int luma = (54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8;
                    darkLo = std::min(darkLo, luma);
                    darkHi = std::max(darkHi, luma);
                    clipped = clipped || std::max({p[0], p[1], p[2]}) == 255;
                }
            // A patch is counted where the merged result is flat, yet the darkest photo spans at
            // least kTextureLevels lumas there with no sample at 255. An all-black merged patch
            // (hi 0) is never counted.
            flat += hi > 0.0f && hi - lo <= kFlatShare * hi && darkHi - darkLo >= kTextureLevels &&
                    !clipped;
        }
    return flat;
}

}  // namespace lvtest
