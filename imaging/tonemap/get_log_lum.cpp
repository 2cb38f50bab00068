// Per-pixel natural log-luminance of an interleaved image, with its geometric mean, its
// range above the mean and its darkest value. Pixels without light (L <= 0) get the
// image's smallest logarithm, so that the values stay usable as a log image.
#include <cmath>
#include <cstring>

#include "imaging/tonemap/tone_compressor.h"
#include "imaging/tonemap/tonemap.h"

namespace {

// Marks a pixel without light until the second pass; the test against -99999999 catches it, since
// the logarithm of any positive float is far above that.
constexpr float kDark = -1e9f;

template <typename Read>
int log_lum(int width, int height, int spp, int rowLength, float result[3], float* out, Read read) {
    const size_t w = size_t(width), sp = size_t(spp);
    // Red is sample 0, green (spp-1)/2 and blue spp-1. For spp = 3 that gives 0, 1, 2; for spp = 4
    // it gives 0, 1, 3; for spp = 1 all three are sample 0. The weights sum to 1, so a grey pixel
    // keeps its value.
    const size_t gi = (sp - 1) / 2, bi = sp - 1;
    float lo = 1e9f, hi = -1e9f;
    double sum = 0;
    int count = 0;
    bool dark = false;
    for (size_t y = 0; y < size_t(height); ++y) {
        for (size_t x = 0; x < w; ++x) {
            const size_t at = y * size_t(rowLength) + x * sp;
            const float l = 0.2126f * read(at) + 0.7152f * read(at + gi) + 0.0722f * read(at + bi);
            float v = kDark;
            if (l > 0.0f) {
                v = float(std::log(double(l)));
                if (v < lo) lo = v;
                if (v > hi) hi = v;
                sum += double(v);
                ++count;
            } else {
                dark = true;
            }
            out[y * w + x] = v;
        }
    }
    // The second pass only runs when some pixel was dark, and gives those pixels the smallest
    // logarithm found.
    if (dark) {
        for (size_t i = 0; i < w * size_t(height); ++i)
            if (out[i] < -99999999.0f) out[i] = lo;
    }
    // With no lit pixel, `result` is left untouched. Otherwise take two lit pixels of luminance 1
    // and 4: the mean log is ln 2, so result[0] = 2, result[1] = 4 / 2 = 2 and result[2] = 1.
    if (count > 0) {
        result[0] = float(std::exp(sum / double(count)));
        if (result[0] > 0.0f) result[1] = float(std::exp(double(hi)) / double(result[0]));
        result[2] = float(std::exp(double(lo)));
    }
    return count;
}

}  // namespace

// Returns the number of lit pixels, or 0 for rejected arguments, in which case nothing is written.
// `rowLength` is counted in samples.
int get_log_lum(int kind, int width, int height, int spp, int rowLength, float result[3],
                const float* table, const void* source, float* lnValues) {
    if (width <= 0 || height <= 0 || spp <= 0) return 0;
    if (int64_t(rowLength) < int64_t(width) * spp) return 0;
    switch (kind) {
        case 0: {
            const auto* s = static_cast<const uint8_t*>(source);
            // 32-bit float samples are copied out byte by byte, so the source needs no float
            // alignment.
            return log_lum(width, height, spp, rowLength, result, lnValues, [s](size_t i) {
                float v;
                std::memcpy(&v, s + i * sizeof(float), sizeof v);
                return v;
            });
        }
        case 1: {
            if (!table) return 0;
            const auto* s = static_cast<const uint8_t*>(source);
            // The table is indexed by any 16-bit value, so it must hold 65536 entries.
            return log_lum(width, height, spp, rowLength, result, lnValues, [s, table](size_t i) {
                uint16_t v;
                std::memcpy(&v, s + i * sizeof v, sizeof v);
                return table[v];
            });
        }
        case 2: {
            if (!table) return 0;
            const auto* s = static_cast<const uint8_t*>(source);
            // The table is indexed by any byte, so it must hold 256 entries.
            return log_lum(width, height, spp, rowLength, result, lnValues,
                           [s, table](size_t i) { return table[s[i]]; });
        }
        default:
            return 0;
    }
}
