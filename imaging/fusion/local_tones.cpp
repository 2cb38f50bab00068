// The tone passes of the local fusion: what the pair's histograms say (the blend's 2 % and 98 %
// points, the photo's 95 % point and the dark factor D), the photo's highlight dimming, the
// blend's highlight lift through CIE L*a*b*, the two pairs of Gaussian tone curves and the
// per-pixel weights of the blend and the photo, from the curves or from a ghost mask.
//
// Every float that becomes an integer is limited first (NaN as 0), so that settings from an
// unchecked record give a finished image; the dimming needs a blend whose 98 % point is above
// 20 and the lift divides by at least 1.
#include <cmath>
#include <cstring>

#include "imaging/fusion/fusion_internal.h"
#include "imaging/merge/merge.h"

namespace lv_fusion_internal {

namespace {

// The first bin at which the running count reaches `threshold`.
int first_bin_reaching(const int64_t* hist, int64_t threshold) {
    // Adds the bins in order and stops at the first whose running total reaches the threshold; a
    // threshold of 0 or less gives bin 0. For example, 1000 pixels with 15 in bin 0 and 10 in bin
    // 1 reach the 2 % threshold of 20 at bin 1.
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += hist[i];
        if (sum >= threshold) return i;
    }
    // Reached only when the whole histogram holds fewer counts than the threshold.
    return 255;
}

}  // namespace

// p2 below 25 gives 1; from 25 to 34 it falls by 0.1 a step (p2 = 30 gives 0.5, p2 = 34 gives
// 0.1); from 35 on it is 0.
float local_dark_factor(int p2) {
    if (p2 < 25) return 1.0f;
    if (p2 < 35) return float(1.0 - 0.1 * double(p2 - 25));
    return 0.0f;
}

LocalTones local_tones_from_histograms(const int64_t* blendHist, const int64_t* photoHist,
                                       int64_t pixels) {
    LocalTones t;
    // The thresholds use integer division, so small images get a zero threshold: with 40 pixels
    // the 2 % threshold is 0, p2 is 0 and D is 1.
    t.p2 = first_bin_reaching(blendHist, 2 * pixels / 100);
    t.h98 = first_bin_reaching(blendHist, 98 * pixels / 100);
    t.p95 = first_bin_reaching(photoHist, 95 * pixels / 100);
    t.D = local_dark_factor(t.p2);
    return t;
}

LocalTones local_tone_analysis(int nThreads, const LocalChannels& ch, int w, int h,
                               const uint8_t* blend, const uint8_t* photo) {
    const int threads = band_threads(nThreads, h, int64_t(w) * ch.spp * 2);
    // Zero-initialised, so slots of bands that never run add nothing when all slots are summed
    // below; each band writes only the slot of its own index, so bands share no counters. Blend
    // counts sit in entries 0..255, photo counts in 256..511.
    std::array<std::array<int64_t, 512>, kMaxThreads> counts{};
    run_bands(threads, h, [&](const RowBand& b) {
        int64_t* hb = counts[size_t(b.index)].data();
        int64_t* hp = hb + 256;
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t i = lo; i < hi; ++i) {
            hb[local_luma(blend + i * size_t(ch.spp), ch)]++;
            hp[local_luma(photo + i * size_t(ch.spp), ch)]++;
        }
        return b.rows;
    });
    // Per-band counts added in band order.
    int64_t hb[256] = {}, hp[256] = {};
    for (int k = 0; k < kMaxThreads; ++k)
        for (int i = 0; i < 256; ++i) {
            hb[i] += counts[size_t(k)][size_t(i)];
            hp[i] += counts[size_t(k)][size_t(256 + i)];
        }
    // The pixel count is formed in 64 bits, so w times h cannot overflow int.
    return local_tones_from_histograms(hb, hp, int64_t(w) * int64_t(h));
}

bool local_dim_table(float s1, const LocalTones& t, float* H) {
    // Nothing to dim unless the photo's highlights lie above the blend's; a blend whose 98 %
    // point is 20 or lower gives no usable scale.
    if (!(s1 < 0.0f) || t.p95 <= t.h98 || t.h98 <= 20) return false;
    // s1 = -10 gives an exponent of 2^1 = 2, so H grows with the square of brightness.
    const float e = float(std::exp2(double(clamp_for_int(0.3f * s1 + 4.0f, -200.0f, 200.0f))));
    // Example: p95 = 200 and h98 = 120 give a scale of 2 and a span of 100, so H runs from 0 at
    // black to 200 at l = 255.
    const float scale = float(t.p95) / float(t.h98 - 20);
    const float span = float(t.p95 - t.h98 + 20);
    for (int l = 0; l < 256; ++l) {
        const float v = float(l) / 255.0f;
        H[l] = float(std::pow(double(v), double(e))) * scale * span;
    }
    return true;
}

void local_dim_photo(int nThreads, const LocalChannels& ch, int w, int h, const float* H,
                     uint8_t* photo) {
    const int threads = band_threads(nThreads, h, int64_t(w) * ch.spp);
    // Only the first three samples (or fewer) are dimmed, by position rather than through ch.r,
    // ch.g and ch.b; the amount comes from the pixel's luma, read before any sample changes.
    const int n = std::min(ch.spp, 3);
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t i = lo; i < hi; ++i) {
            uint8_t* p = photo + i * size_t(ch.spp);
            const float d = H[local_luma(p, ch)];
            for (int s = 0; s < n; ++s)
                p[s] = uint8_t(clamp_for_int(float(p[s]) - d, 0.0f, 255.0f));
        }
        return b.rows;
    });
}

void local_lift_tables(float s1, int h98, float* lin, float* enc, float* add) {
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255.0f;
        // lin takes a sample to x^2.2, and enc takes x back through x^(1/2.2), scaled to 255 and
        // truncated.
        lin[i] = float(std::pow(double(x), 2.2));
        enc[i] = float(int(255.0 * std::pow(double(x), 1.0 / 2.2)));
    }
    // At least 1, so the division in gain is defined when h98 is 0.
    const int hl = std::max(h98, 1);
    // Example: h98 = 140 and s1 = 0 give g = 3, E = 3 and k = 8; gain is 0.3 x 255 / 140 x 115,
    // about 62.8, so add[255] is about 62.8 and add[128] about 0.25.
    const float g = float(3.0 + double(hl - 140) * 0.034782608695652174);
    const float E = g - 0.1f * s1 * (g - 1.0f);
    // 2^200 overflows a float, so the outer clamp keeps k finite.
    const float k =
        clamp_for_int(float(std::exp2(double(clamp_for_int(E, -200.0f, 200.0f)))), 0.0f, 1e30f);
    // The factor 255 - h98 is held at 30 or more, so even very bright blends still get some lift.
    const float gain = 0.3f * (255.0f / float(hl)) * float(std::max(255 - h98, 30));
    for (int q = 0; q < 256; ++q)
        add[q] = gain * float(std::pow(double(q) / 255.0, double(k)));
}

void local_lift_blend(int nThreads, const LocalChannels& ch, int w, int h, const float* lin,
                      const float* enc, const float* add, uint8_t* blend) {
    const int threads = band_threads(nThreads, h, int64_t(w) * ch.spp * 16);
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t i = lo; i < hi; ++i) {
            uint8_t* p = blend + i * size_t(ch.spp);
            const int R = p[ch.r], G = p[ch.g], B = p[ch.b];
            float lab[3];
            rgb2Lab(0, nullptr, lin, R, G, B, lab);
            // 19 for red and 54 for blue, as the lift has always weighed them.
            lab[0] += add[(19 * R + 183 * G + 54 * B) >> 8];
            float rgb[3];
            Lab2rgb(0, lab, nullptr, 255, enc, rgb);
            p[ch.r] = uint8_t(rgb[0]);
            p[ch.g] = uint8_t(rgb[1]);
            p[ch.b] = uint8_t(rgb[2]);
        }
        return b.rows;
    });
}

void local_tone_curves(float s1, float s17, float* blendCurve, float* photoCurve) {
    for (int i = 0; i < 256; ++i) {
        // x runs from -1 at i = 0 to 127/128 at i = 255; each curve is a Gaussian in x whose width
        // is db or dp.
        const double x = double(i - 128) / 128.0;
        const double x2 = x * x;
        double db, e;
        if (s17 > 0.0f) {
            // With s17 > 0, the dark half of the blend curve is wide (db = 0.5), while the bright
            // half narrows when s1 is 0 or below.
            db = x < 0 ? 0.5 : (s1 > 0.0f ? 1.0 / 3.0 : (double(s1) + 1.0) / 3.0);
            const double dp = x > 0 ? 1.0 / 3.0 - 0.1 * double(s1) : 1.0 / 3.0;
            e = std::exp(-x2 / dp);
        } else {
            db = (x > 0 && s1 < 0.0f) ? 0.5 + 0.035 * double(s1) : 0.5;
            if (s1 > 0.0f && x > 0) {
                e = std::exp(-x2 / (1.0 / 3.0 - 0.1 * double(s1)));
                // For s1 of 1 or more, a logistic factor cuts the bright end of the photo curve
                // off near x = 1 - 0.1 s1, more steeply as s1 grows.
                if (s1 >= 1.0f)
                    e *=
                        1.0 /
                        (1.0 + std::exp((x - (1.0 - 0.1 * double(s1))) * 128.0 * 0.1 * double(s1)));
            } else {
                // Example: with s17 at 0 and s1 at 0, i = 0 gives a blend value of exp(-2), about
                // 0.135, and a photo value of exp(-3), about 0.050.
                e = std::exp(-3.0 * x2);
            }
        }
        blendCurve[i] = float(std::exp(-x2 / db));
        photoCurve[i] = float(e);
    }
}

void local_pixel_weights(float K, float J, float s14, float D, uint16_t* blendWeight,
                         uint16_t* photoWeight) {
    // The adjustment runs only when s14 is above 70, and then either s14 is below 14000 or the
    // blend already dominates (K > 0.94) or the photo is weak (J < 0.12).
    if (s14 > 70.0f && (s14 < 14000.0f || K > 0.94f || J < 0.12f)) {
        float L = K * J;
        // Very small products are squared, so they shrink further.
        if (L < 0.01f) L = L * L;
        if (s14 < 14000.0f)
            J = J + float((1.6365 * std::log(double(s14)) - 6.3322) * 0.1 - 1.0) * D * L;
        if (!(J > 0.12f && K < 0.94f)) {
            // u ramps from 0 at J = 0.12 up to 1 at J = 0.06; when K is 0.94 or more, f also ramps
            // from 0 at K = 0.94 to 1 at K = 0.97, and the cut is then bounded by 1 - K.
            const float u =
                J > 0.12f ? 0.0f
                          : std::min(1.0f, float(1.0 + (0.06 - double(J)) * 16.666666666666668));
            float M = J, f = u;
            if (K >= 0.94f) {
                f = std::max(u, std::min(1.0f, float((double(K) - 0.94) * 33.333333333333336)));
                M = 1.0f - K;
            }
            J = J - std::min(K * J, M) * f * D;
        }
        if (J < 0.0f)
            J = 0.0f;
        else if (J < 0.05f && D > 0.25f)
            J = 20.0f * J * J;
    }
    const float sum = K + J;
    // Normalises the two weights to sum to 1, so the stored pair totals about 32767. With both
    // weights zero they stay zero. In the example above (0.5 and 0.374) the results are about
    // 18750 and 14020.
    if (sum > 0.0f) {
        K = K / sum;
        J = J / sum;
    }
    *blendWeight = uint16_t(clamp_for_int(K * 32767.0f, 0.0f, 32767.0f));
    *photoWeight = uint16_t(clamp_for_int(J * 32767.0f, 0.0f, 32767.0f));
}

void local_tone_weights(int nThreads, const LocalChannels& ch, int w, int h, float s14, float D,
                        const float* blendCurve, const float* photoCurve, const uint8_t* blend,
                        const uint8_t* photo, uint16_t* blendWeights, uint16_t* photoWeights) {
    const int threads = band_threads(nThreads, h, int64_t(w) * 8);
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t i = lo; i < hi; ++i) {
            const uint8_t* pb = blend + i * size_t(ch.spp);
            const uint8_t* pp = photo + i * size_t(ch.spp);
            // Each pixel's weight mixes the curve values of its red, green and blue samples as
            // 0.2, 0.7 and 0.1; pixel i writes only entry i of each weight map, so the bands never
            // overlap.
            const float K = 0.2f * blendCurve[pb[ch.r]] + 0.7f * blendCurve[pb[ch.g]] +
                            0.1f * blendCurve[pb[ch.b]];
            const float J = 0.2f * photoCurve[pp[ch.r]] + 0.7f * photoCurve[pp[ch.g]] +
                            0.1f * photoCurve[pp[ch.b]];
            local_pixel_weights(K, J, s14, D, blendWeights + i, photoWeights + i);
        }
        return b.rows;
    });
}

int local_ghost_weights(int w, int h, const uint8_t* ghostMask, uint16_t* blendWeights,
                        uint16_t* photoWeights) {
    const size_t pixels = size_t(w) * size_t(h);
    // Two byte maps (moving, then still) and the smoothing's own scratch map.
    WorkBuffer<uint8_t> maps = alloc_work<uint8_t>(2 * pixels, true);
    // On any early return the buffers already allocated are released by their WorkBuffer owners.
    if (!maps) return kErrNoMemory;
    WorkBuffer<uint8_t> scratch = alloc_work<uint8_t>(pixels, true);
    if (!scratch) return kErrNoMemory;
    // Each of the three steps ends the function with its own negative result if it fails.
    int r = adj1_32(w, h, 8, 1, ghostMask, maps.get());
    if (r < 0) return r;
    r = smooth_nosubsample(10, w, h, 8, 0, scratch.get(), maps.get());
    if (r < 0) return r;
    r = final_poids32(w, h, 8, 2, maps.get());
    if (r < 0) return r;
    // Map bytes times 128: 255 becomes 32640, below the 32767 top used by local_pixel_weights.
    for (size_t i = 0; i < pixels; ++i) {
        blendWeights[i] = uint16_t(maps[i] * 128);
        photoWeights[i] = uint16_t(maps[pixels + i] * 128);
    }
    return 1;
}

}  // namespace lv_fusion_internal
