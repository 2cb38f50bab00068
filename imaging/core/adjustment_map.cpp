// Resizing of an AdjustmentMap (a weight and a region label per pixel) without
// mixing regions: every output pixel takes one label, and a neighbour of another
// label stands in with a weight of that label, so weights of different regions
// are never blended.
//
// Reduction resamples the map to 2^k times the output size (bilinear, labels
// from the heaviest neighbour) and halves it k times with the 4-2-1 binomial
// kernel; enlargement doubles k times with the pyramid expansion kernel and
// resamples last. k counts the whole halvings that fit into both sides, and
// the resampling is skipped only when the sizes are exact multiples, so that
// unequal width and height ratios still end at the requested size.
#include <algorithm>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

struct MapPixel {
    int weight, label;
};

inline MapPixel at(const uint8_t* map, int width, int x, int y) {
    const uint8_t* p = map + (size_t(y) * size_t(width) + size_t(x)) * 2;
    return MapPixel{p[0], p[1]};
}

inline void put(uint8_t* map, int width, int x, int y, int weight, int label) {
    uint8_t* p = map + (size_t(y) * size_t(width) + size_t(x)) * 2;
    p[0] = uint8_t(weight);
    p[1] = uint8_t(label);
}

// The weight a neighbour contributes: its own when it has the label, else the
// stand-in's.
inline float same_label(MapPixel n, int label, int standIn) {
    return float(n.label == label ? n.weight : standIn);
}

// Bilinear resampling that keeps one label per output pixel. truncateEachTerm:
// the reduction truncates the running sum after every term, the enlargement
// once at the end.
void resample(int inW, int inH, int outW, int outH, const uint8_t* in, uint8_t* out,
              bool truncateEachTerm) {
    const float rx = float(inW) / float(outW);
    const float ry = float(inH) / float(outH);
    for (int y = 0; y < outH; ++y) {
        const float ys = float(y) * ry;
        const int y0 = std::min(int(ys), inH - 1);
        const int y1 = std::min(y0 + 1, inH - 1);
        const float fy = ys - float(y0);
        for (int x = 0; x < outW; ++x) {
            const float xs = float(x) * rx;
            const int x0 = std::min(int(xs), inW - 1);
            const int x1 = std::min(x0 + 1, inW - 1);
            const float fx = xs - float(x0);
            // Top-left, top-right, bottom-left, bottom-right.
            const MapPixel n[4] = {at(in, inW, x0, y0), at(in, inW, x1, y0), at(in, inW, x0, y1),
                                   at(in, inW, x1, y1)};
            const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            int heaviest = 0;
            for (int i = 1; i < 4; ++i)
                if (w[i] > w[heaviest]) heaviest = i;
            const int label = n[heaviest].label;
            const int standIn = n[heaviest].weight;
            float sum = 0;
            for (int i = 0; i < 4; ++i) {
                sum += w[i] * same_label(n[i], label, standIn);
                if (truncateEachTerm) sum = float(int(sum));
            }
            const int v = std::clamp(int(sum), 0, 255);
            put(out, outW, x, y, v, label);
        }
    }
}

bool sizes_ok(int inW, int inH, int outW, int outH, const void* in, const void* out) {
    return inW >= 1 && inH >= 1 && outW >= 1 && outH >= 1 && in && out;
}

}  // namespace

int downsample_map_one_level(int halving, int inW, int inH, int outW, int outH, const uint8_t* in,
                             uint8_t* out) {
    if (!sizes_ok(inW, inH, outW, outH, in, out)) return 0;
    if (!halving) {
        resample(inW, inH, outW, outH, in, out, true);
        return outH;
    }
    // 1 2 1 / 2 4 2 / 1 2 1 binomial around input (2x, 2y), clamped at the edges.
    for (int y = 0; y < outH; ++y) {
        const int cy = std::min(2 * y, inH - 1);
        const int ys[3] = {std::max(cy - 1, 0), cy, std::min(cy + 1, inH - 1)};
        for (int x = 0; x < outW; ++x) {
            const int cx = std::min(2 * x, inW - 1);
            const int xs[3] = {std::max(cx - 1, 0), cx, std::min(cx + 1, inW - 1)};
            const MapPixel c = at(in, inW, cx, cy);
            int sum = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    const MapPixel n = at(in, inW, xs[i], ys[j]);
                    const int weight = (i == 1 ? 2 : 1) * (j == 1 ? 2 : 1);
                    sum += weight * (n.label == c.label ? n.weight : c.weight);
                }
            put(out, outW, x, y, std::min(lv_core_internal::binomial_round8(sum), 255), c.label);
        }
    }
    return outH;
}

int upsample_map_one_level(int doubling, int inW, int inH, int outW, int outH, int wrap,
                           const uint8_t* in, uint8_t* out) {
    if (!sizes_ok(inW, inH, outW, outH, in, out)) return 0;
    if (!doubling) {
        resample(inW, inH, outW, outH, in, out, false);
        return outH < 2 ? 1 : outH;
    }
    auto column = [&](int x) {
        if (x < 0) return wrap ? inW - 1 : 0;
        if (x >= inW) return wrap ? 0 : inW - 1;
        return x;
    };
    for (int y = 0; y < outH; ++y) {
        const int py = std::min(y / 2, inH - 1);
        const int up = std::max(py - 1, 0), down = std::min(py + 1, inH - 1);
        for (int x = 0; x < outW; ++x) {
            const int px = std::min(x / 2, inW - 1);
            const int left = column(px - 1), right = column(px + 1);
            const MapPixel c = at(in, inW, px, py);
            auto v = [&](int nx, int ny) {
                return same_label(at(in, inW, nx, ny), c.label, c.weight);
            };
            const lv_core_internal::ExpandNeighbours n{
                v(left, up),  v(px, up),     v(right, up), v(left, py),   float(c.weight),
                v(right, py), v(left, down), v(px, down),  v(right, down)};
            const float value = float(lv_core_internal::expand_kernel(x % 2 != 0, y % 2 != 0, n));
            put(out, outW, x, y, std::clamp(int(value), 0, 255), c.label);
        }
    }
    return outH < 2 ? 1 : outH;
}

int rescale_adjustment_map(int inW, int inH, int outW, int outH, int wrap, const uint8_t* in,
                           uint8_t* out) {
    if (!sizes_ok(inW, inH, outW, outH, in, out)) return 0;
    const bool shrink = outW <= inW && outH <= inH;
    const bool grow = outW >= inW && outH >= inH;
    if (!shrink && !grow) return 0;
    if (outW == inW && outH == inH) {
        std::memcpy(out, in, size_t(inW) * size_t(inH) * 2);
        return outH;
    }
    const int smallW = shrink ? outW : inW, smallH = shrink ? outH : inH;
    const int bigW = shrink ? inW : outW, bigH = shrink ? inH : outH;
    // Whole halvings that fit into both sides, so that no work map is larger than
    // the larger map.
    int k = 0;
    while (int64_t(smallW) << (k + 1) <= bigW && int64_t(smallH) << (k + 1) <= bigH)
        ++k;
    if (k == 0) {
        return shrink ? downsample_map_one_level(0, inW, inH, outW, outH, in, out)
                      : upsample_map_one_level(0, inW, inH, outW, outH, wrap, in, out);
    }
    const int midW = smallW << k, midH = smallH << k;
    const bool exact = midW == bigW && midH == bigH;
    const size_t midBytes = size_t(midW) * size_t(midH) * 2;

    if (shrink) {
        // mid: the input resampled to 2^k times the output; a, b: the halved levels.
        WorkBuffer<uint8_t> mid, a, b;
        if (!exact) mid = alloc_work<uint8_t>(midBytes);
        if (k > 1) {
            a = alloc_work<uint8_t>(midBytes / 4);
            b = alloc_work<uint8_t>(midBytes / 4);
        }
        if ((!exact && !mid) || (k > 1 && (!a || !b))) return kErrNoMemory;
        const uint8_t* src = in;
        if (!exact) {
            downsample_map_one_level(0, inW, inH, midW, midH, in, mid.get());
            src = mid.get();
        }
        int result = 0;
        for (int i = 1; i <= k; ++i) {
            uint8_t* dst = i == k ? out : (i % 2 != 0 ? a.get() : b.get());
            result = downsample_map_one_level(1, smallW << (k - i + 1), smallH << (k - i + 1),
                                              smallW << (k - i), smallH << (k - i), src, dst);
            src = dst;
        }
        return result;
    }

    // Doublings into alternating work maps; the last goes straight to the output
    // when it has the output's size.
    WorkBuffer<uint8_t> a = alloc_work<uint8_t>(midBytes);
    WorkBuffer<uint8_t> b = alloc_work<uint8_t>(midBytes);
    if (!a || !b) return kErrNoMemory;
    const uint8_t* src = in;
    int result = 0;
    for (int i = 1; i <= k; ++i) {
        uint8_t* dst = i == k && exact ? out : (i % 2 != 0 ? a.get() : b.get());
        result = upsample_map_one_level(1, smallW << (i - 1), smallH << (i - 1), smallW << i,
                                        smallH << i, wrap, src, dst);
        src = dst;
    }
    if (!exact) result = upsample_map_one_level(0, midW, midH, outW, outH, wrap, src, out);
    return result;
}
