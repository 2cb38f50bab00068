// Chromatic-aberration correction: the edge images and the reference points.
//
// Each channel is smoothed by three box passes (an approximation of a Gaussian), turned
// into a Sobel gradient magnitude with the dark areas left out, and tapered to 0 at the
// border. The reference points are the strongest green edges, picked per cell of a 9 x 9
// grid from a log histogram of the squared gradient so that every part of the frame has
// its share, each with its four neighbours.
#include <cmath>
#include <cstring>

#include "imaging/merge/merge.h"

namespace {

// Number of bins in the log histogram. It is a power of two, so the mask in UpdateHist keeps every
// index inside the table.
constexpr int kHistBins = 2048;
// Number of columns the vertical pass copies out, filters and writes back in one batch.
constexpr int kColumnBlock = 16;

// Sliding sum of `width` samples centred on each position, border samples repeated; the sum
// starts at eps so that flat black areas stay positive.
void box_line(const float* s, float* o, int n, int width, float eps) {
    // FilterImage only passes odd widths, so the window i - half .. i + half holds exactly width
    // samples; for width 5, half is 2.
    const int half = width / 2;
    auto at = [&](int j) { return s[j < 0 ? 0 : (j > n - 1 ? n - 1 : j)]; };
    // The first sum covers positions -half .. half - 1, with the left ones taken as copies of
    // s[0]. Each step then adds i + half before writing and drops i - half after.
    float sum = float(half) * s[0] + eps;
    for (int j = 0; j < half; ++j)
        sum += at(j);
    for (int i = 0; i < n; ++i) {
        sum += at(i + half);
        o[i] = sum;
        sum -= at(i - half);
    }
}

}  // namespace

int FilterImage(const float* in, float* out, float*, int width, int height, int size) {
    // A size below 4 gives -2. An empty image returns 1 at once, the same code as success.
    if (size < 4) return -2;
    if (width < 1 || height < 1) return 1;
    const int b = size * 3 / 4;
    // The three widths are always odd. For b = 9 they are {9, 9, 9}; for b = 6 they are {5, 7, 7}.
    const int widths[3] = {b % 2 ? b : b - 1, b % 2 ? b : b + 1, b % 2 ? b : b + 1};
    const size_t w = size_t(width), h = size_t(height), n = w * h;

    // box_line reads its input while writing its output, so each row is first copied into this
    // buffer.
    WorkBuffer<float> line = alloc_work<float>(w > h ? w : h);
    WorkBuffer<float> block = alloc_work<float>(size_t(kColumnBlock) * h);
    WorkBuffer<float> done = alloc_work<float>(size_t(kColumnBlock) * h);
    if (!line || !block || !done) return kErrNoMemory;

    // The passes add without dividing; the factor is applied once, up front.
    const double d = widths[0];
    // For size 12, b is 9 and the factor is 1 / 9^6. Each of the three passes sums 9 x 9 samples,
    // so a flat image keeps its level.
    const float factor = float(1.0 / (double(b) * b * b * b * d * d));
    float largest = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        out[i] = in[i] * factor;
        const float a = std::fabs(out[i]);
        largest = a > largest ? a : largest;
    }
    // eps scales with the brightest scaled sample, so it stays small next to the image's own
    // values.
    const float eps = 1e-6f * largest;

    for (const int bw : widths) {
        for (size_t y = 0; y < h; ++y) {
            float* row = out + y * w;
            std::memcpy(line.get(), row, w * sizeof(float));
            box_line(line.get(), row, width, bw, eps);
        }
        // Each batch of up to 16 columns is transposed into contiguous strips of h samples,
        // filtered, then transposed back.
        for (size_t x0 = 0; x0 < w; x0 += kColumnBlock) {
            const size_t nb = w - x0 < size_t(kColumnBlock) ? w - x0 : size_t(kColumnBlock);
            for (size_t y = 0; y < h; ++y)
                for (size_t k = 0; k < nb; ++k)
                    block[k * h + y] = out[y * w + x0 + k];
            for (size_t k = 0; k < nb; ++k)
                box_line(block.get() + k * h, done.get() + k * h, height, bw, eps);
            for (size_t y = 0; y < h; ++y)
                for (size_t k = 0; k < nb; ++k)
                    out[y * w + x0 + k] = done[k * h + y];
        }
    }
    return 1;
}

void AbsGradient(const float* in, float* out, int width, int height) {
    const size_t w = size_t(width > 0 ? width : 0), h = size_t(height > 0 ? height : 0);
    // The one-pixel border, images under 3 pixels a side, and skipped dark pixels all keep this 0.
    std::memset(out, 0, w * h * sizeof(float));
    if (w < 3 || h < 3) return;
    for (size_t y = 1; y + 1 < h; ++y) {
        const float* up = in + (y - 1) * w;
        const float* mid = in + y * w;
        const float* dn = in + (y + 1) * w;
        float* o = out + y * w;
        for (size_t x = 1; x + 1 < w; ++x) {
            // Dark areas carry noise rather than edges: all eight neighbours must be bright.
            if (!(up[x - 1] > 6 && up[x] > 6 && up[x + 1] > 6 && mid[x - 1] > 6 && mid[x + 1] > 6 &&
                  dn[x - 1] > 6 && dn[x] > 6 && dn[x + 1] > 6))
                continue;
            // Sobel kernels: gx weighs the right column minus the left (1, 2, 1), and gy the lower
            // row minus the upper.
            const float gx =
                (up[x + 1] + 2 * mid[x + 1] + dn[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + dn[x - 1]);
            const float gy =
                (dn[x - 1] + 2 * dn[x] + dn[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
            o[x] = std::sqrt(gx * gx + gy * gy);
        }
    }
}

void WindowImage(float* image, int width, int height, int band) {
    if (band < 1) return;
    auto taper = [band](int k, int n) {
        // d is the distance to the nearer edge. With band 4, x = 0 gives 0, x = 2 gives 0.5, and x
        // = 4 or more gives 1.
        const int d = k < n - 1 - k ? k : n - 1 - k;
        return d < band ? float(d) / float(band) : 1.0f;
    };
    for (int y = 0; y < height; ++y) {
        const float ty = taper(y, height);
        float* row = image + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const float tx = taper(x, width);
            // Only pixels in the band are written, and a corner takes the product of both tapers.
            if (tx < 1.0f || ty < 1.0f) row[x] *= tx * ty;
        }
    }
}

void InitHist(int* bins) {
    std::memset(bins, 0, kHistBins * sizeof(int));
}

void UpdateHist(int* bins, float x) {
    // The bin is round(64 ln(|x| + 1)). A cell's normalised maximum of 2^30 lands in bin 1331,
    // below 2048.
    ++bins[int(std::log(std::fabs(x) + 1.0f) * 64.0f + 0.5f) & (kHistBins - 1)];
}

float ThrFromHist(const int* bins, int limit, int* above) {
    int64_t sum = 0;
    int b = kHistBins - 1;
    for (; b >= 0; --b) {
        // The walk goes down from the top bin and stops at the first bin that would push the count
        // past limit. above counts only the bins above it.
        if (sum + bins[b] > limit) break;
        sum += bins[b];
    }
    if (b < 0) {  // never exceeded: bin 0 is the last one walked
        b = 0;
        sum -= bins[0];
    }
    *above = int(sum);
    // This is the value that maps exactly onto bin b + 1, i.e. the lower end of the bins that were
    // counted.
    return std::exp(float(b + 1) / 64.0f) - 1.0f;
}

int constructMask(int width, int height, const float* gradient, float*, float* values,
                  uint8_t* cellX, uint8_t* cellY, short* inX, short* inY) {
    // Each side needs at least 10 pixels so that every cell is at least one pixel wide.
    if (width - 1 < 9 || height - 1 < 9) return 0;
    const size_t w = size_t(width), h = size_t(height);
    const int cellW = (width - 1) / 9, cellH = (height - 1) / 9;
    const int64_t n = int64_t(w * h < size_t(kCaPointLimit) ? w * h : size_t(kCaPointLimit));
    const int64_t area = int64_t(cellW) * cellH;
    // The per-cell budget splits n over 81 cells and 5 points a seed. For n = 405000 that is 1000,
    // unless the cell area is smaller.
    const int budget = int(area < n / 5 / 81 ? area : n / 5 / 81);
    WorkBuffer<uint8_t> held = alloc_work<uint8_t>(w * h, true);
    if (!held) return kErrNoMemory;

    int count = 0;
    int bins[kHistBins];
    auto add = [&](int x, int y, int cx, int cy) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        const size_t i = size_t(y) * w + size_t(x);
        // A pixel reached from two seeds is stored once.
        if (held[i]) return;
        held[i] = 1;
        values[count] = gradient[i];
        cellX[count] = uint8_t(cx);
        cellY[count] = uint8_t(cy);
        // Offsets are relative to the cell origin; a neighbour past the cell edge gives -1 or
        // cellW.
        inX[count] = short(x - cx * cellW);
        inY[count] = short(y - cy * cellH);
        ++count;
    };

    for (int cy = 0; cy < 9; ++cy) {
        for (int cx = 0; cx < 9; ++cx) {
            const int x0 = cx * cellW, y0 = cy * cellH;
            float m = 0.0f;
            for (int y = y0; y < y0 + cellH; ++y)
                for (int x = x0; x < x0 + cellW; ++x) {
                    const float g = gradient[size_t(y) * w + size_t(x)];
                    m = g * g > m ? g * g : m;
                }
            // This scales the cell's largest squared gradient to 2^30, so every cell fills the
            // same bin range. limit divides the scale back out.
            const float norm = m > 0.0f ? 1073741824.0f / m : 1073741824.0f;
            InitHist(bins);
            for (int y = y0; y < y0 + cellH; ++y)
                for (int x = x0; x < x0 + cellW; ++x) {
                    const float g = gradient[size_t(y) * w + size_t(x)];
                    UpdateHist(bins, g * g * norm);
                }
            int above = 0;
            const float thr = ThrFromHist(bins, budget, &above);
            // Too few strong edges: sample the cell on a regular lattice instead.
            int step = 1;
            // For area 10000 and budget 300, the step becomes 6: 10000 / 36 = 277 fits, while
            // 10000 / 25 = 400 does not.
            const bool lattice = above < budget / 3;
            if (lattice)
                while (int64_t(budget) < area / (int64_t(step) * step))
                    ++step;
            const float limit = thr / norm;

            // The outer cells skip one eighth of a cell at the frame edge, where WindowImage
            // tapered the gradient; inner cells skip one pixel each side.
            const int rowStart = cy == 0 ? (height - 1) / 72 : 1;
            const int rowEnd = cy == 8 ? cellH * 7 / 8 : cellH - 1;
            const int colStart = cx == 0 ? (width - 1) / 72 : 1;
            const int colEnd = cx == 8 ? cellW * 7 / 8 : cellW - 1;
            for (int iy = rowStart; iy < rowEnd; iy += step)
                for (int ix = colStart; ix < colEnd; ix += step) {
                    // The check leaves room for the five points a single seed can add.
                    if (count >= n - 5) return count;
                    const int x = x0 + ix, y = y0 + iy;
                    const float g = gradient[size_t(y) * w + size_t(x)];
                    // The negated comparison also skips a NaN gradient.
                    if (!lattice && !(g * g >= limit)) continue;
                    add(x, y, cx, cy);
                    add(x + 1, y, cx, cy);
                    add(x, y + 1, cx, cy);
                    add(x - 1, y, cx, cy);
                    add(x, y - 1, cx, cy);
                }
        }
    }
    return count;
}
