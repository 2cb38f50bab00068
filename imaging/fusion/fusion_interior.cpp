// The second half of "Fusion/Interior": after the blend of the whole set, the darkest photo is
// brightened so that its 99.99 % luma level reaches full scale and bent by the guide gamma of
// "DepthHighlights", and the pair (the blend as 8-bit samples, that photo) is fused again by
// the local pass over the start of the photo buffer. The accumulator's memory serves as the
// scratch of the darkest photo and then as the local pass's output pyramid or, when the driver
// allocated it, as the start of the local pass's spare area.
//
// A darkest photo whose 99.99 % level is bin 0 (black throughout) keeps the scale 1, so that
// its table is the plain gamma curve instead of an infinite scale.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

float interior_guide_gamma(float s0) {
    const float g = s0 <= 0.0f ? float(1.2 + double(s0) * 0.05) : float(1.2 + double(s0) * 0.1);
    // NaN counts as the smallest gamma; a huge one only blackens the guide.
    if (!(g >= 0.5f)) return 0.5f;
    return std::min(g, 1e6f);
}

int interior_level_p(const int64_t* hist, uint64_t n99) {
    uint64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += uint64_t(hist[i]);
        if (sum > n99) return i;
    }
    return 255;
}

void interior_guide_table(int p, float gamma, uint8_t* table) {
    const float scale = p > 0 ? 255.0f / float(p) : 1.0f;
    for (int i = 0; i < 256; ++i) {
        const double base = double(float(i) * scale) * (1.0 / 255.0);
        const float v = float(255.0 * std::pow(base, double(gamma))) + 0.5f;
        table[i] = uint8_t(std::min(255, int(clamp_for_int(v, 0.0f, 255.0f))));
    }
}

namespace {

bool moving_pixel(const InteriorPass& a, const uint8_t* mask, size_t pixels, size_t p) {
    for (int j = 0; j < a.count; ++j) {
        if (a.layers[j] < 0 || a.layers[j] >= a.count) continue;
        const size_t bit = size_t(j) * pixels + p;
        if (mask[bit >> 3] & (0x80 >> (bit & 7))) return true;
    }
    return false;
}

// The guide's moving pixels from the blend (8-bit, at pair): the blend's colour, scaled to the
// mean guide luma of the still pixels with the same blend luma (nearest known luma where none
// has it). One scale for all three samples, limited so that none clips, keeps the scene's
// colour: a map per channel would pool, channel by channel, pixels of other colours that share
// only that channel's value (a saturated sunlit wall beside a white sill) and pull a white's
// channels apart.
void fill_moving(const InteriorPass& a, const uint8_t* blend, uint8_t* guide) {
    const int w = a.dim.width, h = a.dim.height, spp = a.dim.spp;
    const size_t pixels = size_t(w) * size_t(h);
    const auto* mask = static_cast<const uint8_t*>(a.ghostMask);
    const LocalChannels ch = local_channels(spp, 0);
    const int threads = band_threads(a.nThreads, h, int64_t(w) * spp);
    // Per band: sums and counts of 256 luma bins, added in band order (exact integers).
    struct Part {
        std::array<int64_t, 256> sum, count;
    };
    std::vector<Part> parts(static_cast<size_t>(kMaxThreads));
    std::vector<uint8_t> moving(pixels, 0);
    run_bands(threads, h, [&](const RowBand& b) {
        Part& part = parts[size_t(b.index)];
        part.sum.fill(0);
        part.count.fill(0);
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t p = lo; p < hi; ++p) {
            moving[p] = moving_pixel(a, mask, pixels, p);
            if (moving[p]) continue;
            const size_t bin = size_t(local_luma(blend + p * size_t(spp), ch));
            part.sum[bin] += local_luma(guide + p * size_t(spp), ch);
            part.count[bin]++;
        }
        return b.rows;
    });
    std::array<int64_t, 256> sum{}, count{};
    for (int k = 0; k < threads; ++k)
        for (size_t i = 0; i < 256; ++i) {
            sum[i] += parts[size_t(k)].sum[i];
            count[i] += parts[size_t(k)].count[i];
        }
    int map[256];
    for (int v = 0; v < 256; ++v) {
        // The nearest blend luma that still pixels have (the lower one on a tie).
        int at = -1;
        for (int d = 0; d < 256 && at < 0; ++d) {
            if (v - d >= 0 && count[size_t(v - d)] > 0)
                at = v - d;
            else if (v + d < 256 && count[size_t(v + d)] > 0)
                at = v + d;
        }
        const size_t i = size_t(at < 0 ? v : at);
        map[v] = at < 0 ? v : int((sum[i] + count[i] / 2) / count[i]);
    }
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t p = lo; p < hi; ++p) {
            if (!moving[p]) continue;
            const uint8_t* s = blend + p * size_t(spp);
            uint8_t* g = guide + p * size_t(spp);
            const int y = local_luma(s, ch);
            const int top = std::max({int(s[ch.r]), int(s[ch.g]), int(s[ch.b])});
            if (y == 0 || top == 0) {
                // No colour to keep: the mapped grey.
                g[ch.r] = g[ch.g] = g[ch.b] = uint8_t(map[y]);
                continue;
            }
            // guide = blend x map[y] / y, and the largest sample at most 255.
            const int64_t num = std::min<int64_t>(int64_t(map[y]) * top, int64_t(255) * y);
            for (const int c : {ch.r, ch.g, ch.b})
                g[c] = uint8_t((int64_t(s[c]) * num + int64_t(top) * y / 2) / (int64_t(top) * y));
        }
        return b.rows;
    });
}

}  // namespace

int interior_post_pass(const InteriorPass& a) {
    const int w = a.dim.width, h = a.dim.height, spp = a.dim.spp;
    const int nThreads = a.nThreads;
    const size_t n = size_t(w) * size_t(h) * size_t(spp);
    uint8_t* acc = reinterpret_cast<uint8_t*>(a.acc);

    // 3. The start of the photo buffer is about to hold the pair: keep it in the cache.
    if (a.cache) std::memcpy(a.cache, a.photos, 2 * n);

    // 4. The darkest photo as 8-bit samples, in the accumulator's memory.
    const size_t bytesIn = size_t(a.dim.bpsIn / 8);
    const uint8_t* dark = a.photos + size_t(a.darkest) * n * bytesIn;
    run_bands(band_threads(nThreads, h, int64_t(w) * spp), h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w) * size_t(spp);
        const size_t hi = lo + size_t(b.rows) * size_t(w) * size_t(spp);
        if (a.dim.bpsIn == 16) {
            const auto* s = reinterpret_cast<const uint16_t*>(dark);
            for (size_t i = lo; i < hi; ++i)
                acc[i] = uint8_t(s[i] >> 8);
        } else {
            std::memcpy(acc + lo, dark + lo, hi - lo);
        }
        return b.rows;
    });

    // 5, 6. Its luma histogram and the level p above 99.99 % of the pixels.
    const LocalChannels ch = local_channels(spp, 0);
    const int threads = band_threads(nThreads, h, int64_t(w) * spp);
    std::array<std::array<int64_t, 256>, kMaxThreads> parts{};
    run_bands(threads, h, [&](const RowBand& b) {
        int64_t* hist = parts[size_t(b.index)].data();
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t i = lo; i < hi; ++i)
            hist[local_luma(acc + i * size_t(spp), ch)]++;
        return b.rows;
    });
    int64_t hist[256] = {};
    for (const auto& part : parts)
        for (int i = 0; i < 256; ++i)
            hist[i] += part[size_t(i)];
    const int p = interior_level_p(hist, a.n99);

    // 7, 8. The photo brightened and bent through the table.
    uint8_t table[256];
    interior_guide_table(p, a.gamma, table);
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w) * size_t(spp);
        const size_t hi = lo + size_t(b.rows) * size_t(w) * size_t(spp);
        for (size_t i = lo; i < hi; ++i)
            acc[i] = table[acc[i]];
        return b.rows;
    });

    // 9. The pair over the start of the photo buffer: the blend as 8-bit samples, then the photo.
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w) * size_t(spp);
        const size_t hi = lo + size_t(b.rows) * size_t(w) * size_t(spp);
        if (a.dim.bpsOut == 16) {
            const auto* o = static_cast<const uint16_t*>(a.out);
            for (size_t i = lo; i < hi; ++i)
                a.photos[i] = uint8_t(o[i] >> 8);
        } else {
            std::memcpy(a.photos + lo, static_cast<const uint8_t*>(a.out) + lo, hi - lo);
        }
        std::memcpy(a.photos + n + lo, acc + lo, hi - lo);
        return b.rows;
    });

    if (a.ghostMask && a.layers && a.layers[0] >= 0 && a.layers[0] < a.count)
        fill_moving(a, a.photos, a.photos + n);

    // 10, 11. The output pyramid (the local pass writes every level whole before reading it,
    // so it is not cleared first); the pair's geometry.
    const DimParams d =
        make_dim_params(w, h, spp, 8, a.dim.bpsOut, 0, a.dim.rowOut, a.dim.bgrOrder);

    // 12. The local pass writes the finished image into out.
    const int r = lv_fusion_local(2, a.progress, a.settings, a.wrap, a.photos, d, a.optim,
                                  a.ghostMask, a.pyramid, a.spareBytes, a.spare, a.out);

    // 13. The photo buffer back as it was, and the image before colour adjustment kept.
    if (a.cache) {
        std::memcpy(a.photos, a.cache, 2 * n);
        if (r >= 0 && d.bpsOut == 8) {
            const auto* o = static_cast<const uint8_t*>(a.out);
            const size_t row = size_t(w) * size_t(spp);
            for (int y = 0; y < h; ++y)
                std::memcpy(a.cache + size_t(y) * row, o + size_t(y) * size_t(d.rowOut), row);
        }
    }
    if (r < 0) return r;

    // 14. The colour settings of "Fusion/Interior".
    const int c =
        lv_adjust_colors(nThreads, 0, kMethodFusionInterior, a.settings, a.adjustMap, a.out, d);
    return c < 0 ? c : 1;
}

}  // namespace lv_fusion_internal
