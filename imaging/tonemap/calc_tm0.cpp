// Stage 0 of the Details Enhancer: the natural-log luminance of every pixel,
// Y = 0.0722 B + (0.7152 G + 0.2126 R) in single precision, the logarithm in double rounded
// to float, and the statistics words 0 (geometric mean), 1 (exp(max) / mean) and 2 (exp(min)).
// The sum of the logarithms is one double in raster order, so the record does not depend
// on how many threads computed the logarithms. RGBE pixels without a luminance (exponent 0
// or three zero mantissas) stay out of the sums and take the mean; an image with no such
// pixel at all is defined as a flat plane 0 with words 0 to 2 at 1, instead of exp(+1e9).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

constexpr float kMarker = -1e9f;

inline float luminance(float r, float g, float b) {
    return 0.0722f * b + (0.7152f * g + 0.2126f * r);
}

// Logarithms of a RGBE row into out; markers where there is no luminance.
void rgbe_row(const uint8_t* row, int planeWidth, int width, const float* table, float* out) {
    const uint8_t* R = row;
    const uint8_t* G = row + planeWidth;
    const uint8_t* B = row + 2 * size_t(planeWidth);
    const uint8_t* E = row + 3 * size_t(planeWidth);
    for (int x = 0; x < width; ++x) {
        const float n = luminance(float(R[x]), float(G[x]), float(B[x]));
        out[x] = (E[x] == 0 || !(n > 0.0f)) ? kMarker : float(std::log(double(n * table[E[x]])));
    }
}

template <typename Sample>
void sample_row(const Sample* row, int spp, int width, const float* curve, float floor,
                float* out) {
    const int g = (spp - 1) / 2, b = spp - 1;
    for (int x = 0; x < width; ++x) {
        const Sample* p = row + size_t(x) * size_t(spp);
        float y = luminance(curve[p[0]], curve[p[g]], curve[p[b]]);
        if (y < floor) y = floor;
        out[x] = float(std::log(double(y)));
    }
}

}  // namespace

void lv_tonemap_internal::tm0_rgbe_row(const uint8_t* row, int planeWidth, int width,
                                       const float* table, float* out) {
    rgbe_row(row, planeWidth, width, table, out);
}

int calc_tm0(int kind, int spp, int planeWidth, int /*unused*/, int rowLength, unsigned width,
             unsigned height, unsigned stride, unsigned rows, LogLumStats* stats,
             const float* table, const float* curve, const uint8_t* source, float* plane) {
    return lv_tonemap_internal::calc_tm0_bands(1, kind, spp, planeWidth, rowLength, width, height,
                                               stride, rows, stats, table, curve, source, plane);
}

int lv_tonemap_internal::calc_tm0_bands(int threads, int kind, int spp, int planeWidth,
                                        int rowLength, unsigned width, unsigned height,
                                        unsigned stride, unsigned rows, LogLumStats* stats,
                                        const float* table, const float* curve,
                                        const uint8_t* source, float* plane) {
    if (kind < 0) return 1;
    if (kind > 2) return 0;
    if (width < 10 || height < 10 || width > unsigned(INT32_MAX) || height > unsigned(INT32_MAX))
        return -1;
    const int w = int(width), h = int(height);
    // Interleaved rows must hold their pixels: a sample offset outside the pixel or a row
    // shorter than the pixels would read outside the source.
    if (kind > 0 && (spp < 1 || int64_t(rowLength) < int64_t(w) * spp)) return -1;
    stride = std::max(stride, width);
    rows = std::max(rows, height);

    const float floorY = kind == 1 ? float(65535.0 * std::pow(1.0 / 65535.0, 2.2))
                                   : float(255.0 * std::pow(1.0 / 255.0, 2.2));
    // Rows are independent: the logarithms, the extremes and the counts go in bands; only the
    // sum, which decides word 0, is formed afterwards in raster order in one double.
    struct BandStats {
        float mx = -1e9f, mn = 1e9f;
        int64_t valid = 0;
    };
    BandStats bands[kMaxThreads];
    row_bands_or_caller(enhancer_band_threads(threads, int64_t(w) * h), h, [&](const RowBand& b) {
        BandStats& st = bands[b.index];
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
            float* out = plane + size_t(y) * stride;
            if (kind == 0) {
                rgbe_row(source + size_t(y) * 4 * size_t(planeWidth), planeWidth, w, table, out);
            } else if (kind == 1) {
                sample_row(
                    reinterpret_cast<const uint16_t*>(source) + size_t(y) * size_t(rowLength), spp,
                    w, curve, floorY, out);
            } else {
                sample_row(source + size_t(y) * size_t(rowLength), spp, w, curve, floorY, out);
            }
            // Branch-free, so that it vectorises: a marker leaves the extremes as they are.
            float mx = st.mx, mn = st.mn;
            int64_t valid = 0;
            for (int x = 0; x < w; ++x) {
                const float v = out[x];
                const bool ok = v != kMarker;
                valid += ok;
                mx = std::max(mx, ok ? v : -1e9f);
                mn = std::min(mn, ok ? v : 1e9f);
            }
            st.mx = mx;
            st.mn = mn;
            st.valid += valid;
        }
        return 1;
    });
    float mx = -1e9f, mn = 1e9f;
    int64_t valid = 0;
    for (const BandStats& st : bands) {
        mx = std::max(mx, st.mx);
        mn = std::min(mn, st.mn);
        valid += st.valid;
    }
    const int64_t marked = int64_t(w) * h - valid;
    double sum = 0.0;
    for (int y = 0; y < h; ++y) {
        const float* row = plane + size_t(y) * stride;
        for (int x = 0; x < w; ++x)
            sum += row[x] != kMarker ? double(row[x]) : 0.0;
    }

    if (valid == 0) {
        // Nothing has a luminance (all black): a flat plane, rendered black downstream.
        for (unsigned y = 0; y < rows; ++y)
            std::memset(plane + size_t(y) * stride, 0, size_t(stride) * sizeof(float));
        (*stats)[0] = (*stats)[1] = (*stats)[2] = 1.0f;
        return h;
    }
    (*stats)[0] = float(std::exp(sum / double(float(valid))));
    if ((*stats)[0] > 0.0f) (*stats)[1] = float(std::exp(double(mx))) / (*stats)[0];
    (*stats)[2] = float(std::exp(double(mn)));

    if (marked > 0) {
        const float mean = float(sum / double(valid));
        for (int y = 0; y < h; ++y) {
            float* row = plane + size_t(y) * stride;
            for (int x = 0; x < w; ++x)
                if (!(row[x] >= -1e8f)) row[x] = mean;
        }
    }
    // Padding: the rest of each row repeats its last value, extra rows the last row.
    if (stride > width)
        for (int y = 0; y < h; ++y) {
            float* row = plane + size_t(y) * stride;
            std::fill(row + w, row + stride, row[w - 1]);
        }
    for (unsigned y = height; y < rows; ++y)
        std::memcpy(plane + size_t(y) * stride, plane + size_t(height - 1) * stride,
                    size_t(stride) * sizeof(float));
    return h;
}
