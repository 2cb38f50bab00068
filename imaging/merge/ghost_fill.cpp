// The fill of ghost removal's masked areas in the HDR case. A base photo is linearised
// with the merge's power 2.2 and divided by its exposure, while real photos follow a
// curve close to sRGB with a camera's own shoulder and the merged image averages every
// photo; so a fill made that way is darker or brighter than its surroundings. Each
// connected ghost area (found in 8 x 8 blocks) gets a gain curve from a ring of blocks
// just outside it, where neither image is clipped or black: the median ratio of merged
// to photo luminance in eight bands of the photo's luma (in the shadows, at each luma the
// ring shows enough of), joined by straight lines in log gain (real curves part from the
// power most in the shadows, so one ratio cannot serve a ring of several tones). Every
// block takes its nearest area's curve, so the photo has no step near a mask. With the
// bracket known, a base-photo pixel over the merge's cut-off (or black) is taken from the
// photo nearest in exposure that sees it: a light that crossed a long exposure leaves no
// white blob where the other photos show the scene. That photo is read in its own tones,
// so it is brought to the merged image by its own curve on the same ring (the base photo's
// where the ring shows too little of it).
// With the bracket, only ring pixels where the photos agree count (where a mover still stands
// in one photo the merged image mixes it with its background), unless fewer than half of an
// area's ring agree (foliage in the wind), and the fill takes off the merged image's minimum as
// the merged image's own values do, so that a gain compares like with like.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

// The pixels of fill block b (blocksX blocks a row) in a w x h image: [x0, x1) x [y0, y1).
struct BlockRect {
    size_t x0, y0, x1, y1;
};
BlockRect block_rect(size_t b, size_t blocksX, size_t w, size_t h) {
    const size_t x0 = (b % blocksX) * kFillBlock, y0 = (b / blocksX) * kFillBlock;
    return {x0, y0, std::min(w, x0 + kFillBlock), std::min(h, y0 + kFillBlock)};
}

constexpr int32_t kNoArea = -1;

/// The blocks holding a set bit of mask layer `first` (bits first .. first + pixels).
void mark_blocks(int width, int height, const uint8_t* masks, size_t first, size_t blocksX,
                 int32_t* area) {
    const size_t w = size_t(width);
    for (size_t y = 0; y < size_t(height); ++y) {
        const size_t row = first + y * w;
        int32_t* blocks = area + (y / kFillBlock) * blocksX;
        size_t x = 0;
        while (x < w) {
            const size_t bit = row + x;
            // Whole zero bytes at once: most of a mask is empty.
            if ((bit & 7) == 0 && x + 8 <= w && masks[bit >> 3] == 0) {
                x += 8;
                continue;
            }
            if (ghost_mask_bit(masks, bit)) blocks[x / kFillBlock] = 0;
            ++x;
        }
    }
}

/// Numbers the 8-connected areas of marked blocks (0 in area) in raster order, then gives
/// every other block the area of its nearest marked block (breadth first, so ties go to
/// the area met first) and its distance in blocks, at most 255.
/// Returns: the number of areas.
int32_t label_areas(size_t bx, size_t by, int32_t* area, uint8_t* dist, int32_t* queue) {
    const size_t n = bx * by;
    for (size_t b = 0; b < n; ++b) {
        dist[b] = area[b] == 0 ? 0 : 255;
        if (area[b] != 0)
            area[b] = kNoArea;
        else
            area[b] = -2;  // marked, not yet numbered
    }
    auto each_neighbour = [&](size_t b, auto&& visit) {
        const size_t x = b % bx, y = b / bx;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx == 0 && dy == 0) || (dx < 0 && x == 0) || (dy < 0 && y == 0) ||
                    (dx > 0 && x + 1 == bx) || (dy > 0 && y + 1 == by))
                    continue;
                visit(size_t(int64_t(b) + dy * int64_t(bx) + dx));
            }
    };
    int32_t areas = 0;
    for (size_t start = 0; start < n; ++start) {
        if (area[start] != -2) continue;
        size_t head = 0, tail = 0;
        area[start] = areas;
        queue[tail++] = int32_t(start);
        while (head < tail) {
            const size_t b = size_t(queue[head++]);
            each_neighbour(b, [&](size_t m) {
                if (area[m] == -2) {
                    area[m] = areas;
                    queue[tail++] = int32_t(m);
                }
            });
        }
        ++areas;
    }
    if (areas == 0) return 0;
    // Nearest area: breadth first from every marked block at once.
    size_t head = 0, tail = 0;
    for (size_t b = 0; b < n; ++b)
        if (dist[b] == 0) queue[tail++] = int32_t(b);
    while (head < tail) {
        const size_t b = size_t(queue[head++]);
        each_neighbour(b, [&](size_t m) {
            if (area[m] == kNoArea) {
                area[m] = area[b];
                dist[m] = uint8_t(std::min(255, dist[b] + 1));
                queue[tail++] = int32_t(m);
            }
        });
    }
    return areas;
}

/// Whether an 8-bit pixel can be read: not over the cut-off, not black.
bool usable(const uint8_t* s, int cutoff) {
    const int top = std::max({s[0], s[1], s[2]}) * 256;
    return top <= cutoff && 54 * s[0] + 183 * s[1] + 19 * s[2] >= kBlackFloor;
}

}  // namespace

bool BaseFill::substitute(const int* order, size_t i, const uint16_t* photoCurves, bool black,
                          bool bright, uint16_t v[3]) const {
    for (int n = 0; n < candidates; ++n) {
        const int q = order[n];
        uint32_t s[3];
        int hi[3];
        samplesOf(q, i, s, hi);
        const int top = std::max({hi[0], hi[1], hi[2]}) * 256;
        const int luma = 54 * hi[0] + 183 * hi[1] + 19 * hi[2];
        if (top > cutoffs[q] || luma < kBlackFloor) continue;
        if (black) {
            const float luma =
                (54.0f * linear[s[0]] + 183.0f * linear[s[1]] + 19.0f * linear[s[2]]) / 256.0f;
            if (luma * inverseEv[q] * baseExposure > blackLimit) continue;
        }
        if (bright && !seesBright(q, s)) continue;
        const unsigned step = photoCurves[size_t(q) * 256 + size_t(luma >> 8)];
        const float f = inverseEv[q] * 256.0f * scale * fill_gain(step);
        for (int k = 0; k < 3; ++k)
            v[k] = ghost_perceptual(linear[s[k]] * f - offset);
        return true;
    }
    return false;
}

bool BaseFill::photosAgree(size_t i) const {
    float lo = 0.0f, hi = 0.0f;
    for (int q = 0; q < candidates; ++q) {
        uint32_t s[3];
        int h8[3];
        samplesOf(q, i, s, h8);
        const int luma = 54 * h8[0] + 183 * h8[1] + 19 * h8[2];
        if (std::max({h8[0], h8[1], h8[2]}) * 256 > cutoffs[q] || luma < kAgreeFloor) continue;
        const float lum =
            (0.2f * linear[s[0]] + 0.7f * linear[s[1]] + 0.1f * linear[s[2]]) * inverseEv[q];
        lo = lo > 0.0f ? std::min(lo, lum) : lum;
        hi = std::max(hi, lum);
    }
    return !(lo > 0.0f) || hi <= kAgreeRatio * lo;
}

FirstSeeing BaseFill::firstSeeing(size_t i) const {
    for (int n = 0; n < candidates; ++n) {
        const int q = overOrder[n];
        if (q == basePhoto) continue;
        uint32_t s[3];
        int hi[3];
        samplesOf(q, i, s, hi);
        const int top = std::max({hi[0], hi[1], hi[2]}) * 256;
        if (top > cutoffs[q] || 54 * hi[0] + 183 * hi[1] + 19 * hi[2] < kBlackFloor) continue;
        return seesBright(q, s) ? FirstSeeing::Bright : FirstSeeing::Dark;
    }
    return FirstSeeing::None;
}

int GhostFills::init(int width, int height, int bases, const GhostBracket* bracket,
                     const float* baseEv) {
    width_ = width;
    height_ = height;
    blocksX_ = size_t((width + kFillBlock - 1) / kFillBlock);
    blocksY_ = size_t((height + kFillBlock - 1) / kFillBlock);
    blocks_ = blocksX_ * blocksY_;
    baseEv_ = baseEv;
    if (bracket) {
        const GhostBracket& b = *bracket;
        if (b.count < 1 || b.spp < 1 || (b.bps != 8 && b.bps != 16) || !b.photos || !b.ev ||
            !b.basePhoto)
            return -2;
        for (int j = 0; j < bases; ++j)
            if (b.basePhoto[j] < 0 || b.basePhoto[j] >= b.count) return -2;
        bracket_ = bracket;
        photos_ = b.count;
    }
    blockArea_ = alloc_work<int32_t>(size_t(bases) * blocks_);
    firstCurve_ = alloc_work<size_t>(size_t(bases) + 1, true);
    tables_ = alloc_work<uint16_t>(size_t(kGainSteps) * 256);
    if (!blockArea_ || !firstCurve_ || !tables_) return kErrNoMemory;
    std::fill(blockArea_.get(), blockArea_.get() + size_t(bases) * blocks_, kNoArea);
    if (!bracket_) return 0;

    // Substitutes: every photo, nearest in exposure to the base photo first.
    const int count = photos_;
    order_ = alloc_work<int32_t>(size_t(bases) * 2 * size_t(count));
    cutoffs_ = alloc_work<int32_t>(size_t(count));
    inverseEv_ = alloc_work<float>(size_t(count));
    linear_ = alloc_work<float>(size_t(1) << bracket_->bps);
    WorkBuffer<float> ev = alloc_work<float>(size_t(count));
    if (!order_ || !cutoffs_ || !inverseEv_ || !linear_ || !ev) return kErrNoMemory;
    for (int p = 0; p < count; ++p) {
        ev[size_t(p)] = checked_exposure(bracket_->ev[p]);
        inverseEv_[size_t(p)] = 1.0f / ev[size_t(p)];
    }
    merge_cutoffs(count, ev.get(), cutoffs_.get());
    // The merge's camera curve: (s / 2^bits)^2.2.
    const size_t levels = size_t(1) << bracket_->bps;
    for (size_t s = 0; s < levels; ++s)
        linear_[s] = float(std::pow(double(s) / double(levels), 2.2000000476837158));
    for (int j = 0; j < bases; ++j) {
        const float e = ev[size_t(bracket_->basePhoto[j])];
        for (int dir = 0; dir < 2; ++dir) {
            int32_t* o = order_.get() + (size_t(j) * 2 + size_t(dir)) * size_t(count);
            for (int p = 0; p < count; ++p)
                o[p] = p;
            // Of two photos as near, an over pixel tries the darker first: a brighter photo
            // that is not clipped where the base photo is sees something darker there, most
            // likely the moving thing. A black pixel tries the brighter first.
            std::stable_sort(o, o + count, [&](int a, int b) {
                const float da = std::fabs(std::log2(ev[size_t(a)] / e));
                const float db = std::fabs(std::log2(ev[size_t(b)] / e));
                if (da != db) return da < db;
                return dir == 0 ? ev[size_t(a)] < ev[size_t(b)] : ev[size_t(a)] > ev[size_t(b)];
            });
        }
    }
    return 0;
}

namespace {

// Luma bands of the gain curves, in 8-bit luma: finer in the shadows, where real curves
// part most from the power 2.2.
constexpr int kBands = 8;
constexpr int kBandEdge[kBands + 1] = {5, 10, 20, 36, 64, 100, 150, 200, 256};

/// Below this 8-bit luma (the first four bands) each luma with enough ring pixels is a knot
/// of the gain curve.
constexpr int kLumaKnotsBelow = 64;

/// A photo's pixel as the ring sees it: its luminance on the merged scale and its 8-bit
/// luma, or a luminance not above 0 where it cannot be read.
struct RingSample {
    float lum;
    int luma8;
    bool agrees = true;  ///< the photos agree on the pixel (BaseFill::photosAgree)
};

/// Gain curves of one photo on the rings of all areas: the median ratio of the merged
/// image's luminance to the photo's in each luma band with kFillMinBand pixels, the
/// measured neighbours' gains in the others, and straight lines in log gain between the
/// bands' middles; under kFillMinRing pixels in all, fallback's curve (or gain 1).
/// Writes 256 steps an area, `stride` steps apart from one area to the next.
template <typename Sample>
int ring_curves(const uint8_t* dist, const int32_t* area, size_t blocksX, size_t blocks, int width,
                int height, int32_t areas, const uint16_t* mergedLevel0, const float* merged,
                float offset, const Sample& sample, const uint16_t* fallback, size_t stride,
                uint16_t* curves) {
    const size_t w = size_t(width);
    // An area's ring measures on the pixels where the photos agree, or on all of them where
    // fewer than half agree: a ring that moves nearly everywhere (foliage in the wind) keeps
    // only a few pixels that happen to agree, of one kind, whose gains would dull the whole
    // fill; the median of all of them is the better guess there.
    WorkBuffer<int64_t> agreeing = alloc_work<int64_t>(2 * size_t(std::max(areas, 1)), true);
    if (!agreeing) return kErrNoMemory;
    auto each_sample = [&](auto&& take) {
        for (size_t b = 0; b < blocks; ++b) {
            if (dist[b] < 1 || dist[b] > kFillRingBlocks) continue;
            const BlockRect r = block_rect(b, blocksX, w, size_t(height));
            for (size_t y = r.y0; y < r.y1; ++y)
                for (size_t x = r.x0; x < r.x1; ++x) {
                    const size_t i = y * w + x;
                    const uint16_t* m = mergedLevel0 + i * 3;
                    if (std::max({m[0], m[1], m[2]}) >= 32767) continue;
                    const float lm =
                        0.2f * merged[m[0]] + 0.7f * merged[m[1]] + 0.1f * merged[m[2]] + offset;
                    const RingSample p = sample(i);
                    if (lm > 0.0f && p.lum > 0.0f) take(size_t(area[b]), p, lm / p.lum);
                }
        }
    };
    each_sample([&](size_t a, const RingSample& p, float) {
        ++agreeing[2 * a];
        agreeing[2 * a + 1] += p.agrees;
    });
    auto each_ratio = [&](auto&& take) {
        each_sample([&](size_t a, const RingSample& p, float ratio) {
            if (p.agrees || 2 * agreeing[2 * a + 1] < agreeing[2 * a])
                take(a * 256 + size_t(p.luma8), ratio);
        });
    };
    // Counted first, then written in place: area by area, luma by luma, so that a band's ratios
    // lie together too.
    const size_t cells = size_t(areas) * 256;
    WorkBuffer<int64_t> first = alloc_work<int64_t>(cells + 1, true);
    if (!first) return kErrNoMemory;
    each_ratio([&](size_t cell, float) { ++first[cell + 1]; });
    for (size_t k = 0; k < cells; ++k)
        first[k + 1] += first[k];
    WorkBuffer<float> ratios = alloc_work<float>(std::max<size_t>(1, size_t(first[cells])));
    WorkBuffer<int64_t> next = alloc_work<int64_t>(cells);
    if (!ratios || !next) return kErrNoMemory;
    std::copy(first.get(), first.get() + cells, next.get());
    each_ratio([&](size_t cell, float r) { ratios[size_t(next[cell]++)] = r; });

    auto median_stops = [&](size_t from, size_t to) {
        float* r0 = ratios.get() + from;
        const size_t n = to - from;
        std::nth_element(r0, r0 + n / 2, r0 + n);
        return std::log2(double(r0[n / 2]));
    };
    auto to_step = [](double stops) {
        const long k = std::lround(stops * kGainStepsPerStop) + kUnitGainStep;
        return uint16_t(std::clamp<long>(k, 0, kGainSteps - 1));
    };
    for (int32_t a = 0; a < areas; ++a) {
        uint16_t* curve = curves + size_t(a) * stride;
        const int64_t* at = first.get() + size_t(a) * 256;  // where each luma's ratios start
        const size_t from = size_t(at[0]), to = size_t(at[256]);
        if (to - from < size_t(kFillMinRing)) {
            for (size_t l = 0; l < 256; ++l)
                curve[l] = fallback ? fallback[size_t(a) * stride + l] : uint16_t(kUnitGainStep);
            continue;
        }
        // Knots of the curve: a band with kFillMinBand ring pixels gives its median gain at its
        // middle; a band of the shadows (below kLumaKnotsBelow) gives each of its lumas with
        // that many pixels its own median gain there, or, without such a luma, its median gain
        // at its pixels' median luma. A photo's 8-bit steps are coarse in the shadows (a tenth
        // of the value at luma 20) and real curves part from the power there most steeply, so
        // a gain taken for a band's middle lent one step's gain to the next (a fill a few per
        // cent brighter than the scene round it). Brighter bands keep their middles: the curve is
        // gentle there, and knots drawn to where a moving ring's pixels crowd would steepen it
        // and sharpen a fill's texture beyond what the photos show. A band needs a ring block's
        // worth of pixels: a few dozen where a mover still stands in one photo, against a
        // background less than kAgreeRatio from it, pass the agreement and could carry a band
        // alone, whose gain would then bring that whole tone of the fill towards the mover (a
        // sunlit wall darkened round a head that moved in front of it).
        double knotLuma[256], knotStops[256];
        int knots = 0;
        for (int b = 0; b < kBands; ++b) {
            const int lo = b == 0 ? 0 : kBandEdge[b], hi = kBandEdge[b + 1];
            const bool shadow = hi <= kLumaKnotsBelow;
            const int before = knots;
            for (int l = lo; shadow && l < hi; ++l)
                if (at[l + 1] - at[l] >= kFillMinBand) {
                    knotLuma[knots] = l;
                    knotStops[knots++] = median_stops(size_t(at[l]), size_t(at[l + 1]));
                }
            const int64_t n = at[hi] - at[lo];
            if (knots > before || n < kFillMinBand) continue;
            int median = lo;
            while (2 * (at[median + 1] - at[lo]) <= n)
                ++median;
            knotLuma[knots] = shadow ? median : 0.5 * (kBandEdge[b] + hi);
            knotStops[knots++] = median_stops(size_t(at[lo]), size_t(at[hi]));
        }
        // Straight lines in log gain between the knots, the nearest knot's gain beyond the
        // first and the last, the overall gain without any: a gain of the deep shadows (where
        // real curves part most from the power) would otherwise reach a bright band and lift a
        // bright fill over the scene.
        if (knots == 0) {
            knotLuma[0] = 0.0;
            knotStops[0] = median_stops(from, to);
            knots = 1;
        }
        for (int l = 0, k = 0; l < 256; ++l) {
            while (k + 1 < knots && l >= knotLuma[k + 1])
                ++k;
            double stops = knotStops[k];
            if (k + 1 < knots && l > knotLuma[k]) {
                const double t = (l - knotLuma[k]) / (knotLuma[k + 1] - knotLuma[k]);
                stops += t * (knotStops[k + 1] - knotStops[k]);
            }
            curve[l] = to_step(stops);
        }
    }
    return 0;
}

}  // namespace

int GhostFills::measure(int j, const uint8_t* masks, const uint8_t* photo, float scale,
                        float minimum, const uint16_t* mergedLevel0) {
    // With the bracket, the fill is brought to the merged image's own footing, its minimum
    // taken off as the merged image's is: the gains then compare like with like, and a dark
    // ring (near the image's minimum) gives no gain far under 1 that a bright fill would take.
    offset_ = bracket_ ? minimum * scale : 0.0f;
    int32_t* area = blockArea_.get() + size_t(j) * blocks_;
    WorkBuffer<int32_t> queue = alloc_work<int32_t>(blocks_);
    WorkBuffer<uint8_t> dist = alloc_work<uint8_t>(blocks_);
    if (!queue || !dist) return kErrNoMemory;
    const size_t pixels = size_t(width_) * size_t(height_);
    mark_blocks(width_, height_, masks, size_t(j) * pixels, blocksX_, area);
    const int32_t areas = label_areas(blocksX_, blocksY_, area, dist.get(), queue.get());
    const size_t perArea = size_t(1 + photos_) * 256;
    // This base photo's curves follow those of the ones before it.
    const size_t start = firstCurve_[size_t(j)];
    WorkBuffer<uint16_t> curves = alloc_work<uint16_t>(start + size_t(areas) * perArea + 1);
    if (!curves) return kErrNoMemory;
    if (start) std::copy(curves_.get(), curves_.get() + start, curves.get());
    curves_ = std::move(curves);
    firstCurve_[size_t(j) + 1] = start + size_t(areas) * perArea;
    const size_t firstArea = start / perArea;
    WorkBuffer<uint8_t> keeps = alloc_work<uint8_t>(firstArea + size_t(areas) + 1, true);
    if (!keeps) return kErrNoMemory;
    if (firstArea) std::copy(keepsOver_.get(), keepsOver_.get() + firstArea, keeps.get());
    keepsOver_ = std::move(keeps);
    if (areas == 0) return 0;

    // Linear values of the merged image's 15-bit samples and of the photos' samples, all
    // on the scale where the merged image's range is 1.
    WorkBuffer<float> merged = alloc_work<float>(32768);
    if (!merged) return kErrNoMemory;
    for (int u = 0; u < 32768; ++u)
        merged[size_t(u)] = float(std::pow(double(u) * 3.0517578125e-05, 2.2000000476837158));
    const float toScale = 256.0f * scale / checked_exposure(baseEv_[j]);
    float base[256];
    for (int i = 0; i < 256; ++i)
        base[i] = float(std::pow(double(i) * 0.00390625, 2.2000000476837158)) * toScale;
    const int cutoff =
        bracket_ ? cutoffs_[size_t(bracket_->basePhoto[j])] : 64000;  // the least exposed's
    uint16_t* own = curves_.get() + start;
    // Only ring pixels where the photos agree measure the curves: where the mover still stands
    // in one photo (a detection mask narrower than the mover, or an edge shifted by a fraction
    // of a pixel), the merged image mixes it with what stands behind it, and a band's median
    // would bring the mover towards its background (a head towards the wall behind it, a
    // clipped rim towards the dark water).
    const BaseFill view = fill_view(j, photo, 1.0f);
    auto agrees = [&](size_t i) { return !bracket_ || view.photosAgree(i); };
    auto base_sample = [&](size_t i) {
        const uint8_t* s = photo + i * 3;
        if (!usable(s, cutoff)) return RingSample{0.0f, 0};
        return RingSample{0.2f * base[s[0]] + 0.7f * base[s[1]] + 0.1f * base[s[2]],
                          (54 * s[0] + 183 * s[1] + 19 * s[2]) >> 8, agrees(i)};
    };
    if (const int rc =
            ring_curves(dist.get(), area, blocksX_, blocks_, width_, height_, areas, mergedLevel0,
                        merged.get(), offset_, base_sample, nullptr, perArea, own))
        return rc;
    if (!bracket_) return 0;
    const size_t c[3] = {0, size_t(bracket_->spp - 1) / 2, size_t(bracket_->spp - 1)};
    const size_t photoSamples = pixels * size_t(bracket_->spp);
    for (int q = 0; q < photos_; ++q) {
        const float f = inverseEv_[size_t(q)] * 256.0f * scale;
        auto photo_sample = [&](size_t i) {
            uint32_t s[3];
            uint8_t hi[3];
            for (int k = 0; k < 3; ++k) {
                const size_t at = size_t(q) * photoSamples + i * size_t(bracket_->spp) + c[k];
                s[k] = bracket_->bps == 16 ? static_cast<const uint16_t*>(bracket_->photos)[at]
                                           : static_cast<const uint8_t*>(bracket_->photos)[at];
                hi[k] = uint8_t(bracket_->bps == 16 ? s[k] >> 8 : s[k]);
            }
            if (!usable(hi, cutoffs_[size_t(q)])) return RingSample{0.0f, 0};
            return RingSample{
                (0.2f * linear_[s[0]] + 0.7f * linear_[s[1]] + 0.1f * linear_[s[2]]) * f,
                (54 * hi[0] + 183 * hi[1] + 19 * hi[2]) >> 8, agrees(i)};
        };
        if (const int rc = ring_curves(dist.get(), area, blocksX_, blocks_, width_, height_, areas,
                                       mergedLevel0, merged.get(), offset_, photo_sample, own,
                                       perArea, own + 256 * size_t(1 + q)))
            return rc;
    }
    return keep_over(j, area, dist.get(), areas, photo, keepsOver_.get() + firstArea);
}

int GhostFills::keep_over(int j, const int32_t* area, const uint8_t* dist, int32_t areas,
                          const uint8_t* photo, uint8_t* keeps) const {
    // In each area's own blocks: the base photo's clipped pixels that the first photo that
    // sees them at all sees dark (a crescent, or a light that crossed the base photo alone),
    // and the pixels where the base photo is far from clipped while that photo sees something
    // bright enough to clip it (a bright thing that moved: the other side of the crescent).
    // Only an area with such a moved bright thing keeps its clipped pixels; a light seen by
    // the base photo alone, or a static bright window beside it, shows no such place.
    WorkBuffer<int64_t> counts = alloc_work<int64_t>(2 * size_t(areas), true);
    if (!counts) return kErrNoMemory;
    const BaseFill f = fill_view(j, photo, 1.0f);
    const size_t w = size_t(width_);
    const float dim = 0.5f * float(std::pow(double(f.cutoff) / 65536.0, 2.2000000476837158));
    for (size_t b = 0; b < blocks_; ++b) {
        if (dist[b] != 0 || area[b] < 0) continue;
        int64_t* c = counts.get() + 2 * size_t(area[b]);
        const BlockRect r = block_rect(b, blocksX_, w, size_t(height_));
        for (size_t y = r.y0; y < r.y1; ++y)
            for (size_t x = r.x0; x < r.x1; ++x) {
                const size_t i = y * w + x;
                const uint8_t* s = photo + i * 3;
                const int top = std::max({s[0], s[1], s[2]});
                if (top * 256 > f.cutoff) {
                    c[0] += f.firstSeeing(i) == FirstSeeing::Dark;
                } else if (f.linear[top << (f.bps - 8)] < dim) {
                    c[1] += f.firstSeeing(i) == FirstSeeing::Bright;
                }
            }
    }
    for (int32_t a = 0; a < areas; ++a) {
        const int64_t dark = counts[2 * size_t(a)], moved = counts[2 * size_t(a) + 1];
        keeps[a] = dark > 0 && 4 * moved >= dark;
    }
    return 0;
}

BaseFill GhostFills::fill(int j, const uint8_t* photo, float scale) {
    const size_t perArea = size_t(1 + photos_) * 256;
    const uint16_t* curves = curves_ ? curves_.get() + firstCurve_[size_t(j)] : nullptr;
    const size_t areas = (firstCurve_[size_t(j) + 1] - firstCurve_[size_t(j)]) / perArea;
    bool used[kGainSteps] = {};
    used[kUnitGainStep] = true;
    for (size_t a = 0; a < areas; ++a)
        for (size_t l = 0; l < 256; ++l)
            used[curves[a * perArea + l]] = true;
    // As the base photo's table of the HDR case, times the step's gain.
    const float ev = checked_exposure(baseEv_[j]);
    for (int k = 0; k < kGainSteps; ++k) {
        if (!used[k]) continue;
        const float g = fill_gain(unsigned(k));
        uint16_t* t = tables_.get() + size_t(k) * 256;
        for (int i = 0; i < 256; ++i) {
            const float lin = float(std::pow(double(i) * 0.00390625, 2.2000000476837158));
            t[i] = ghost_perceptual(lin / ev * 256.0f * scale * g - offset_);
        }
    }
    BaseFill f = fill_view(j, photo, scale);
    f.areaCurves = curves;
    f.tables = tables_.get();
    if (bracket_ && keepsOver_) f.keepsOver = keepsOver_.get() + firstCurve_[size_t(j)] / perArea;
    return f;
}

BaseFill GhostFills::fill_view(int j, const uint8_t* photo, float scale) const {
    BaseFill f;
    f.photo = photo;
    f.width = size_t(width_);
    f.height = size_t(height_);
    f.blocksX = blocksX_;
    f.blockArea = blockArea_.get() + size_t(j) * blocks_;
    f.scale = scale;
    f.offset = offset_;
    f.clipFloor = ghost_perceptual(float(std::pow(255.0 / 256.0, 2.2000000476837158)) /
                                       checked_exposure(baseEv_[j]) * 256.0f * scale -
                                   offset_);
    if (bracket_) {
        const int base = bracket_->basePhoto[j];
        f.cutoff = cutoffs_[size_t(base)];
        f.basePhoto = base;
        f.candidates = photos_;
        f.overOrder = order_.get() + size_t(j) * 2 * size_t(photos_);
        f.blackOrder = f.overOrder + photos_;
        f.photos = static_cast<const uint8_t*>(bracket_->photos);
        f.photoSamples = size_t(width_) * size_t(height_) * size_t(bracket_->spp);
        f.spp = bracket_->spp;
        f.bps = bracket_->bps;
        f.cutoffs = cutoffs_.get();
        f.inverseEv = inverseEv_.get();
        f.linear = linear_.get();
        f.baseExposure = 1.0f / inverseEv_[size_t(base)];
        f.blackLimit =
            kBlackReach * float(std::pow(double(kBlackFloor) / 65280.0, 2.2000000476837158));
        f.overLimit = kOverReach * float(std::pow(double(f.cutoff) / 65536.0, 2.2000000476837158));
    }
    return f;
}
