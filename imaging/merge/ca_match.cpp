// Chromatic-aberration correction: the displacement model and the resampling.
//
// A lens's lateral aberration scales a colour channel about the centre, so the model is a
// radial displacement A x rho^p on a 10 x 10 grid of nodes. Two passes over 39 candidates
// (13 amplitudes x 3 exponents, the second pass five times finer around the first's best)
// choose the candidate whose displaced green reference points meet the channel's strongest
// gradient. The channel is then resampled through the grid with Catmull-Rom interpolation
// (between nodes and between pixels); positions that fall outside the image take a smoothed
// copy of the border ring, so that no streaks run in from the edge.
#include <cmath>
#include <cstring>

#include "imaging/merge/merge.h"

namespace {

constexpr int kCandidates = 39;
constexpr int kGridFloats = 2 * kCaGridNodes * kCaGridNodes;
constexpr int kPaddedFloats = 2 * kCaPaddedNodes * kCaPaddedNodes;

// Catmull-Rom between p1 (t = 0) and p2 (t = 1), tangents (p2 - p0) / 2 and (p3 - p1) / 2.
// Kept here so that the hot loops inline it.
inline float catmull_rom(float t, float p0, float p1, float p2, float p3) {
    return p1 +
           0.5f * t *
               (p2 - p0 +
                t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
}

// Component c (0 dx, 1 dy) of padded node (i, j), i and j from -1 to 11.
inline float& node(float* p, int i, int j, int c) {
    return p[((j + 1) * kCaPaddedNodes + (i + 1)) * 2 + c];
}
inline float node(const float* p, int i, int j, int c) {
    return p[((j + 1) * kCaPaddedNodes + (i + 1)) * 2 + c];
}

// dx at node column i interpolated along the rows between node rows j and j + 1 at v.
inline float along_rows(const float* p, int i, int j, float v) {
    return catmull_rom(v, node(p, i, j - 1, 0), node(p, i, j, 0), node(p, i, j + 1, 0),
                       node(p, i, j + 2, 0));
}
// dy at node row j interpolated along the columns between node columns i and i + 1 at u.
inline float along_cols(const float* p, int i, int j, float u) {
    return catmull_rom(u, node(p, i - 1, j, 1), node(p, i, j, 1), node(p, i + 1, j, 1),
                       node(p, i + 2, j, 1));
}

// Four columns interpolated along y, then the four results along x.
inline float bicubic(const float* image, int width, float x, float y) {
    const int xi = int(x), yi = int(y);
    const float fx = x - float(xi), fy = y - float(yi);
    const size_t w = size_t(width);
    const float* r0 = image + size_t(yi - 1) * w + size_t(xi - 1);
    const float* r1 = r0 + w;
    const float* r2 = r1 + w;
    const float* r3 = r2 + w;
    float col[4];
    for (int k = 0; k < 4; ++k)
        col[k] = catmull_rom(fy, r0[k], r1[k], r2[k], r3[k]);
    return catmull_rom(fx, col[0], col[1], col[2], col[3]);
}

inline bool inside_for_bicubic(float x, float y, int width, int height) {
    // Compare before converting: a far-off position must not overflow an int.
    if (!(x >= 1.0f && y >= 1.0f && x < float(width - 2) && y < float(height - 2))) return false;
    return true;
}

}  // namespace

float hermite4(float t, float p0, float p1, float p2, float p3) {
    return catmull_rom(t, p0, p1, p2, p3);
}

float pixelBicubInterp(const float* image, int width, float x, float y) {
    return bicubic(image, width, x, y);
}

void PadDeltas(const float* grid, float* padded) {
    for (int j = 0; j < kCaGridNodes; ++j)
        for (int i = 0; i < kCaGridNodes; ++i)
            for (int c = 0; c < 2; ++c)
                node(padded, i, j, c) = grid[(j * kCaGridNodes + i) * 2 + c];
    // Each extra node continues its line: 2 a - b, a the nearer node.
    for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < kCaGridNodes; ++j) {
            node(padded, -1, j, c) = 2 * node(padded, 0, j, c) - node(padded, 1, j, c);
            node(padded, 10, j, c) = 2 * node(padded, 9, j, c) - node(padded, 8, j, c);
        }
        for (int i = -1; i <= 10; ++i) {
            node(padded, i, -1, c) = 2 * node(padded, i, 0, c) - node(padded, i, 1, c);
            node(padded, i, 10, c) = 2 * node(padded, i, 9, c) - node(padded, i, 8, c);
            node(padded, i, 11, c) = 2 * node(padded, i, 10, c) - node(padded, i, 9, c);
        }
        for (int j = -1; j <= 11; ++j)
            node(padded, 11, j, c) = 2 * node(padded, 10, j, c) - node(padded, 9, j, c);
    }
}

int BicubDiffer(float* errors, const float* channelGradient, const float* values,
                const float* candidates, int width, int height, const uint8_t* cellX,
                const uint8_t* cellY, const short* inX, const short* inY, int count,
                int candidatesCount) {
    WorkBuffer<float> padded = alloc_work<float>(kPaddedFloats);
    if (!padded) return kErrNoMemory;
    const int cellW = (width - 1) / 9, cellH = (height - 1) / 9;
    const float fw = float(cellW > 0 ? cellW : 1), fh = float(cellH > 0 ? cellH : 1);
    for (int k = 0; k < candidatesCount; ++k) {
        PadDeltas(candidates + size_t(k) * kGridFloats, padded.get());
        const float* p = padded.get();
        float score = 0.0f;
        for (int q = 0; q < count; ++q) {
            const int cx = cellX[q], cy = cellY[q];
            const float u = float(inX[q]) / fw, v = float(inY[q]) / fh;
            const float x = float(cx * cellW + inX[q]);
            const float y = float(cy * cellH + inY[q]);
            const float xd =
                x + (1.0f - u) * along_rows(p, cx, cy, v) + u * along_rows(p, cx + 1, cy, v);
            const float yd =
                y + (1.0f - v) * along_cols(p, cx, cy, u) + v * along_cols(p, cx, cy + 1, u);
            if (inside_for_bicubic(xd, yd, width, height))
                score -= values[q] * bicubic(channelGradient, width, xd, yd);
        }
        errors[k] = score;
    }
    return 1;
}

int optimElastic(int width, int height, float* grid, const float* channelGradient,
                 const float* values, const uint8_t* cellX, const uint8_t* cellY, const short* inX,
                 const short* inY, int count) {
    WorkBuffer<float> candidates = alloc_work<float>(size_t(kCandidates) * kGridFloats);
    if (!candidates) return kErrNoMemory;
    float errors[kCandidates];
    const double diagonal = std::sqrt(double(width) * width + double(height) * height);
    double c0 = 0.0, c1 = 0.0;
    int best = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const double f = pass == 0 ? 1.0 : 0.2;  // 5^-pass
        const double g = pass == 0 ? 1.0 : 0.5;  // 2^-pass
        for (int k = 0; k < kCandidates; ++k) {
            const double amplitude = ((k % 13) - 6) * f + c1;
            const double exponent = c0 + 1.0 + ((k / 13) - 1) * 0.25 * g;
            float* cand = candidates.get() + size_t(k) * kGridFloats;
            for (int j = 0; j < kCaGridNodes; ++j)
                for (int i = 0; i < kCaGridNodes; ++i) {
                    const double xo = double(5 - i) * width, yo = double(5 - j) * height;
                    const double theta = std::atan2(xo, yo);
                    const double rho = std::sqrt(xo * xo + yo * yo) * 0.2 / diagonal;
                    const double r = amplitude * std::pow(rho, exponent);
                    cand[(j * kCaGridNodes + i) * 2] = float(r * std::sin(theta));
                    cand[(j * kCaGridNodes + i) * 2 + 1] = float(r * std::cos(theta));
                }
        }
        const int rc = BicubDiffer(errors, channelGradient, values, candidates.get(), width, height,
                                   cellX, cellY, inX, inY, count, kCandidates);
        if (rc < 0) return rc;
        best = 0;
        for (int k = 1; k < kCandidates; ++k)
            if (errors[k] < errors[best]) best = k;
        // Scores are minus sums of products of non-negative values: when the best is not
        // below 0, no displaced point met any gradient and nothing was measured. The first
        // candidate would then move the channel by an amplitude that nothing chose.
        if (pass == 0 && !(errors[best] < 0.0f)) {
            std::memset(grid, 0, kGridFloats * sizeof(float));
            return 1;
        }
        c0 += ((best / 13) - 1) * 0.25 * g;
        c1 += ((best % 13) - 6) * f;
    }
    std::memcpy(grid, candidates.get() + size_t(best) * kGridFloats, kGridFloats * sizeof(float));
    return 1;
}

void BicubMatchInner(const float* channel, float* out, const float* padded, const float* ring,
                     int width, int height) {
    const size_t w = size_t(width), h = size_t(height);
    const int cellW = (width - 1) / 9, cellH = (height - 1) / 9;
    const float fw = float(cellW > 0 ? cellW : 1), fh = float(cellH > 0 ? cellH : 1);
    // Cell column of each pixel (the tenth takes the rest) and its position in it.
    auto cell_of = [](int p, int cell) {
        if (cell < 1) return 9;
        const int c = p / cell;
        return c < 9 ? c : 9;
    };
    const float* top = ring;
    const float* right = ring + w;
    const float* bottom = ring + w + h;    // right to left
    const float* left = ring + 2 * w + h;  // bottom to top
    auto clampi = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };

    for (int y = 0; y < height; ++y) {
        const int cy = cell_of(y, cellH);
        const float v = float(y - cy * cellH) / fh;
        // dx along the rows depends on the row only: one value per node column.
        float dxAt[kCaGridNodes + 1];
        for (int i = 0; i <= kCaGridNodes; ++i)
            dxAt[i] = along_rows(padded, i, cy, v);
        float* o = out + size_t(y) * w;
        for (int x = 0; x < width; ++x) {
            const int cx = cell_of(x, cellW);
            const float u = float(x - cx * cellW) / fw;
            const float xd = float(x) + (1.0f - u) * dxAt[cx] + u * dxAt[cx + 1];
            const float yd = float(y) + (1.0f - v) * along_cols(padded, cx, cy, u) +
                             v * along_cols(padded, cx, cy + 1, u);
            if (inside_for_bicubic(xd, yd, width, height)) {
                o[x] = bicubic(channel, width, xd, yd);
                continue;
            }
            // Outside the bicubic area. Clamp before truncating so that a far-off position
            // cannot overflow an int; the comparisons below only need the sign and range.
            const float xc = xd < -2.0f ? -2.0f : (xd > float(width) + 1 ? float(width) + 1 : xd);
            const float yc = yd < -2.0f ? -2.0f : (yd > float(height) + 1 ? float(height) + 1 : yd);
            const int X = int(xc), Y = int(yc);
            if (Y > height - 1)
                o[x] = bottom[size_t(width - 1 - clampi(X, width - 1))];
            else if (X > width - 1)
                o[x] = right[size_t(clampi(Y, height - 1))];
            else if (Y < 0)
                o[x] = top[size_t(clampi(X, width - 1))];
            else if (X < 0)
                o[x] = left[size_t(height - 1 - clampi(Y, height - 1))];
            else
                o[x] = channel[size_t(Y) * w + size_t(X)];
        }
    }
}

int BicubMatcher(const float* channel, float* out, const float* grid, int width, int height) {
    const size_t w = size_t(width), h = size_t(height);
    const size_t length = 2 * w + 2 * h;
    WorkBuffer<float> ring = alloc_work<float>(length);
    WorkBuffer<float> smoothed = alloc_work<float>(length);
    WorkBuffer<float> padded = alloc_work<float>(kPaddedFloats);
    if (!ring || !smoothed || !padded) return kErrNoMemory;

    // The border ring, clockwise from the top-left corner.
    size_t t = 0;
    for (size_t x = 0; x < w; ++x)
        ring[t++] = channel[x];
    for (size_t y = 0; y < h; ++y)
        ring[t++] = channel[y * w + w - 1];
    for (size_t x = 0; x < w; ++x)
        ring[t++] = channel[(h - 1) * w + (w - 1 - x)];
    for (size_t y = 0; y < h; ++y)
        ring[t++] = channel[(h - 1 - y) * w];

    // Circular moving average of 2^c values, the window of position t from t - 2^(c - 1).
    const double lg = std::log2(double(length));
    const int c = lg >= 6.0 ? int(lg) - 4 : 2;
    const long window = 1L << c;
    const long len = long(length);
    auto wrap = [len](long i) { return ((i % len) + len) % len; };
    double sum = 0.0;
    const long start = -(window >> 1);
    for (long k = 0; k < window; ++k)
        sum += ring[size_t(wrap(start + k))];
    for (long i = 0; i < len; ++i) {
        smoothed[size_t(i)] = float(sum / double(window));
        sum += ring[size_t(wrap(i + start + window))] - ring[size_t(wrap(i + start))];
    }

    PadDeltas(grid, padded.get());
    BicubMatchInner(channel, out, padded.get(), smoothed.get(), width, height);
    return 1;
}
