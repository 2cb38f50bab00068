// The two passes of the HDR noise reduction, each an a trous wavelet of five levels.
//
// Level x smooths the previous level with the 1 2 1 filter at step 2^x along rows, then
// columns; its detail (previous minus smoothed) is soft-thresholded and summed, and the
// last smoothed level is added back. The chroma pass filters the chromaticities r/s, g/s,
// b/s with one threshold a level; the luma pass filters ln(luma) with a threshold that
// falls with the local smoothed log luma, so that bright areas keep their detail.
// Thresholds of level x: 10.773683 exp(-2.6 sqrt(x + 1)) x a scale (0.8 at level 0).
//
// Positions beyond a line's end reflect as often as needed, so that images smaller than a
// level's step are filtered too; the rebuilds clamp mantissas to a byte.
#include <cmath>
#include <cstring>

#include "imaging/core/color_convert.h"
#include "imaging/merge/merge.h"

namespace {

constexpr int kLevels = 5;
// Columns are filtered in blocks, gathered into contiguous lines, so that the column pass
// reads whole cache lines instead of one float per row.
constexpr int kColumnBlock = 16;

inline long reflect(long j, long n) {
    if (n == 1) return 0;
    const long period = 2 * (n - 1);
    j %= period;
    if (j < 0) j += period;
    return j < n ? j : period - j;
}

struct LineBuffers {
    WorkBuffer<float> line;   // one filtered line
    WorkBuffer<float> block;  // kColumnBlock gathered columns
    WorkBuffer<float> done;   // the same columns filtered
};

bool alloc_lines(int width, int height, LineBuffers* b) {
    const size_t longest = size_t(width > height ? width : height);
    b->line = alloc_work<float>(longest);
    b->block = alloc_work<float>(size_t(kColumnBlock) * size_t(height));
    b->done = alloc_work<float>(size_t(kColumnBlock) * size_t(height));
    return b->line && b->block && b->done;
}

// dst = the 1 2 1 filter at step r of src along rows, then along columns, each x 0.25.
void smooth_plane(const float* src, float* dst, int width, int height, int r, LineBuffers& b) {
    const size_t w = size_t(width), h = size_t(height);
    float* line = b.line.get();
    for (size_t y = 0; y < h; ++y) {
        smooth_line(line, src + y * w, 1, width, r);
        float* row = dst + y * w;
        for (size_t x = 0; x < w; ++x)
            row[x] = line[x] * 0.25f;
    }
    float* block = b.block.get();
    float* done = b.done.get();
    for (size_t x0 = 0; x0 < w; x0 += kColumnBlock) {
        const size_t nb = w - x0 < size_t(kColumnBlock) ? w - x0 : size_t(kColumnBlock);
        for (size_t y = 0; y < h; ++y)
            for (size_t k = 0; k < nb; ++k)
                block[k * h + y] = dst[y * w + x0 + k];
        for (size_t k = 0; k < nb; ++k)
            smooth_line(done + k * h, block + k * h, 1, height, r);
        for (size_t y = 0; y < h; ++y)
            for (size_t k = 0; k < nb; ++k)
                dst[y * w + x0 + k] = done[k * h + y] * 0.25f;
    }
}

inline float level_threshold(int x) {
    return float(std::exp(-2.6 * std::sqrt(double(x + 1))) * 10.773683175608353);
}

inline float soft(float d, float t) {
    if (d < -t) return d + t;
    if (d > t) return d - t;
    return 0.0f;
}

inline RgbePixel encode(const float* rgb) {
    return rgbe_encode_floored(rgb[0], rgb[1], rgb[2]);
}

}  // namespace

void smooth_line(float* out, const float* in, long stride, int n, int r) {
    if (n < 1) return;
    const long len = n;
    auto at = [&](long j) { return in[reflect(j, len) * stride]; };
    // Interior: both neighbours inside the line, no reflection.
    const long first = r < len ? r : len;
    const long last = len - r > first ? len - r : first;
    for (long i = 0; i < first; ++i)
        out[i] = 2.0f * at(i) + at(i - r) + at(i + r);
    for (long i = first; i < last; ++i)
        out[i] = 2.0f * in[i * stride] + in[(i - r) * stride] + in[(i + r) * stride];
    for (long i = last; i < len; ++i)
        out[i] = 2.0f * at(i) + at(i - r) + at(i + r);
}

int denoise_chroma(int mode, int width, int height, int, int, int bits, float e, float lo, float hi,
                   float* planes, const uint8_t* image, uint8_t* out) {
    if (width < 1 || height < 1) return 0;
    if (bits != 32) return 0;
    const size_t w = size_t(width), h = size_t(height), n = w * h;
    ExpLut lut;
    exp_lut(lut, -8);
    float* smooth[2] = {planes, planes + n};
    float* chroma[3] = {planes + 2 * n, planes + 3 * n, planes + 4 * n};

    for (size_t y = 0; y < h; ++y) {
        const uint8_t* scan = image + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            float rgb[3];
            rgbe2float(scan, lut, long(w), long(2 * w), long(3 * w), int(x), rgb);
            const float s = rgb[0] + rgb[1] + rgb[2];
            for (int c = 0; c < 3; ++c)
                chroma[c][y * w + x] = s != 0.0f ? rgb[c] / s : 0.0f;
        }
    }

    LineBuffers lines;
    if (!alloc_lines(width, height, &lines)) return kErrNoMemory;
    // The output buffer holds the sum of the thresholded details until the rebuild.
    float* acc = reinterpret_cast<float*>(out);
    for (int c = 0; c < 3; ++c) {
        std::memcpy(acc, chroma[c], n * sizeof(float));
        smooth_plane(acc, smooth[0], width, height, 1, lines);
        const float t0 = level_threshold(0) * e;
        for (size_t i = 0; i < n; ++i)
            acc[i] = soft(acc[i] - smooth[0][i], t0);
        for (int x = 1; x < kLevels; ++x) {
            const float* prev = smooth[(x - 1) & 1];
            float* next = smooth[x & 1];
            smooth_plane(prev, next, width, height, 1 << x, lines);
            const float t = level_threshold(x) * e;
            for (size_t i = 0; i < n; ++i)
                acc[i] += soft(prev[i] - next[i], t);
        }
        for (size_t i = 0; i < n; ++i)
            acc[i] += smooth[0][i];
        std::memcpy(chroma[c], acc, n * sizeof(float));
    }

    for (size_t y = 0; y < h; ++y) {
        const uint8_t* scan = image + y * 4 * w;
        uint8_t* dst = out + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            float rgb[3];
            rgbe2float(scan, lut, long(w), long(2 * w), long(3 * w), int(x), rgb);
            const float s = rgb[0] + rgb[1] + rgb[2];
            const size_t i = y * w + x;
            if (s > 0.0f && s < lo) {
                for (int c = 0; c < 3; ++c)
                    rgb[c] = chroma[c][i] * s;
                rgbe_store(dst, w, x, encode(rgb));
            } else if (mode == 1 && s >= lo && s < hi) {
                const float a = (hi - s) / (hi - lo);
                for (int c = 0; c < 3; ++c)
                    rgb[c] = rgb[c] * (1.0f - a) + a * chroma[c][i] * s;
                rgbe_store(dst, w, x, encode(rgb));
            } else {
                for (size_t p = 0; p < 4; ++p)
                    dst[p * w + x] = scan[p * w + x];
            }
        }
    }
    return height;
}

int denoise_lumin(int mode, int width, int height, int, int, int bits, float s2, float s3, float s4,
                  float s5, float* planes, const uint8_t* image, uint8_t* out) {
    if (bits != 32) return -2;
    if (width < 1 || height < 1) return 0;
    const size_t w = size_t(width), h = size_t(height), n = w * h;
    ExpLut lut;
    exp_lut(lut, -8);
    float* p0 = planes;
    float* smooth[2] = {planes + n, planes + 2 * n};

    for (size_t y = 0; y < h; ++y) {
        const uint8_t* scan = image + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            float rgb[3], ybr[3];
            rgbe2float(scan, lut, long(w), long(2 * w), long(3 * w), int(x), rgb);
            rgb2ybr(rgb, ybr);
            p0[y * w + x] = ybr[0] > 0.0f ? std::log(ybr[0]) : 0.0f;
        }
    }

    LineBuffers lines;
    if (!alloc_lines(width, height, &lines)) return kErrNoMemory;

    // Threshold at smoothed log luma q: o below t, falling linearly to d at u, then to 0
    // at v (and below 0 beyond it). Mode 0 has d = 0 and u = t: details are thresholded
    // only in the shadows.
    const float t = s2, u = mode == 1 ? s3 : s2, v = s4;
    auto threshold = [&](float q, float o) {
        const float d = mode == 1 ? 0.1f * o : 0.0f;
        if (q < t) return o;
        if (q < u) return q * (o - d) / (t - u) + (d * t - u * o) / (t - u);
        return q * d / (u - v) - d * v / (u - v);
    };

    smooth_plane(p0, smooth[0], width, height, 1, lines);
    const float o0 = level_threshold(0) * s5;
    for (size_t i = 0; i < n; ++i)
        p0[i] = soft(p0[i] - smooth[0][i], threshold(smooth[0][i], o0));
    for (int x = 1; x < kLevels; ++x) {
        float* prev = smooth[(x - 1) & 1];
        const float* next = smooth[x & 1];
        smooth_plane(prev, smooth[x & 1], width, height, 1 << x, lines);
        const float o = level_threshold(x) * s5;
        for (size_t i = 0; i < n; ++i) {
            prev[i] = soft(prev[i] - next[i], threshold(next[i], o));
            p0[i] += prev[i];
        }
    }
    for (size_t i = 0; i < n; ++i)
        p0[i] += smooth[0][i];

    for (size_t y = 0; y < h; ++y) {
        const uint8_t* scan = image + y * 4 * w;
        uint8_t* dst = out + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            float rgb[3], ybr[3];
            rgbe2float(scan, lut, long(w), long(2 * w), long(3 * w), int(x), rgb);
            rgb2ybr(rgb, ybr);
            ybr[0] = std::exp(p0[y * w + x]);
            ybr2rgb(ybr, rgb);
            rgbe_store(dst, w, x, encode(rgb));
        }
    }
    return height;
}
