// The older merge. Like lv_hdr_merge it linearises each sample with a power
// curve, divides by the photo's exposure and averages with a hat weight of the
// pixel's luma, cut off earlier for the more exposed photos. It differs in three
// ways: the exposures are first scaled so that the median one is 2 x scale; a
// photo whose pixel is still dark (luma below 1280) discards what the darker,
// noisier photos gave; and an optional consistency test compares the luma steps
// between neighbouring exposures with the slope a camera gives at that luma
// (rempliPenteExposition). A pixel whose steps stray too far (something moved)
// takes the plain mean of the photos instead of the weighted one.
//
// Exposures that are not finite or not above 0 are used as 1e-6, as in the
// merge, and mantissas are clamped, so a zero exposure or a value just below a
// power of two cannot wrap. Runs on the caller's thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_hat_internal.h"
#include "imaging/merge/merge_internal.h"

namespace {

using lv_merge_hat::kHatEntries;
constexpr int kTopCutoff = 64000;
constexpr int kLowCutoff = 60160;
constexpr double kCutoffSpan = 3840.0;
constexpr int kDarkLuma = 1280;         // below this a brighter photo replaces the darker ones
constexpr float kGapPerStop = 8192.0f;  // luma gap of one stop in the slope table's unit
constexpr float kFlatGap = 2457.6f;     // gap used for two photos of the same exposure
constexpr float kSaturated = 1e9f;
constexpr float kCountLimit = 999999999.0f;
constexpr float kNoMinimum = 1e11f;

using lv_merge_hat::log2_single;

// The hat of lv_hdr_merge with its narrowed side starting above 32769.
void fill_hat(int cutoff, float* hat) {
    lv_merge_hat::fill_hat(cutoff, 32769, hat);
}

template <typename Sample>
struct OlderMerge {
    int count;
    size_t width, height, spp;
    const Sample* photos;
    const int* order;
    const float* inv;
    const int* cutoff;
    const float* gap;
    const float* hat;     // kHatEntries a photo
    const float* weight;  // the full hat, weight of a pair's error
    const float* slope;   // rempliPenteExposition
    const float* curve;
    int consistency;  // 0 off
    float threshold;
    bool swapRB;
    uint8_t* out;
    int* luma;  // count scratch

    void run(MergeStats* stats, int levels) const;
};

template <typename Sample>
void OlderMerge<Sample>::run(MergeStats* stats, int levels) const {
    constexpr int kShift = sizeof(Sample) == 1 ? 0 : 8;
    const size_t ig = (spp - 1) / 2, ib = spp - 1;
    const size_t photoSamples = width * height * spp;
    float lmin = kNoMinimum, lmax = 0.0f, sum = 0.0f;
    int64_t counted = 0;
    for (size_t y = 0; y < height; ++y) {
        uint8_t* scan = out + y * 4 * width;
        for (size_t x = 0; x < width; ++x) {
            const size_t at = (y * width + x) * spp;
            float sr = 0, sg = 0, sb = 0, sd = 0, err = 0;
            int over = 0;
            for (int k = 0; k < count; ++k) {
                const int p = order[k];
                const Sample* px = photos + size_t(p) * photoSamples + at;
                const unsigned R = px[0], G = px[ig], B = px[ib];
                const int Y =
                    54 * int(R >> kShift) + 183 * int(G >> kShift) + 19 * int(B >> kShift);
                luma[k] = Y;
                if (Y > cutoff[p]) {
                    ++over;
                } else if (Y < kDarkLuma) {
                    sr = sg = sb = sd = 0.0f;
                }
                if (consistency && k > 0) {
                    const int Yprev = luma[k - 1];
                    const int mid = (Y + Yprev) >> 1;
                    const float e = slope[std::max(1, mid)] - float(Y - Yprev) / gap[k];
                    err += e * e * weight[mid];
                }
                const float w = hat[size_t(p) * kHatEntries + size_t(Y)];
                sd += w;
                const float wp = w * inv[p];
                sr += wp * curve[R];
                sg += wp * curve[G];
                sb += wp * curve[B];
            }
            float r, g, b;
            if (over == count) {
                r = g = b = kSaturated;
            } else if (consistency && err / float(count) > threshold) {
                // Something moved: the weights would pick pieces of different scenes.
                r = g = b = 0.0f;
                for (int p = 0; p < count; ++p) {
                    const Sample* px = photos + size_t(p) * photoSamples + at;
                    r += curve[px[0]] * inv[p];
                    g += curve[px[ig]] * inv[p];
                    b += curve[px[ib]] * inv[p];
                }
                r /= float(count);
                g /= float(count);
                b /= float(count);
            } else if (sd > 0.0f) {
                r = sr / sd;
                g = sg / sd;
                b = sb / sd;
            } else {
                r = g = b = 0.0f;
            }
            const float l = float(0.3 * double(r) + 0.6 * double(g) + 0.1 * double(b));
            if (l < kCountLimit) {
                lmax = std::max(lmax, l);
                sum += l;
                ++counted;
            }
            if (l > 0.0f && l < lmin) lmin = l;
            const bool saturated = r >= kCountLimit || g >= kCountLimit || b >= kCountLimit;
            const RgbePixel e =
                saturated ? RgbePixel{255, 255, 255, 255} : rgbe_encode_floored(r, g, b);
            rgbe_store(scan, width, x, swapRB ? RgbePixel{e.b, e.g, e.r, e.e} : e);
        }
    }
    // No counted pixel (an all-black or all-clipped set): the brightest and dimmest
    // values a photo can give stand in, as in lv_hdr_merge.
    if (!(lmax > 0.0f)) lmax = curve[levels - 1] * inv[order[0]];
    if (!(lmin < kNoMinimum)) lmin = curve[1] * inv[order[count - 1]];
    const float mean = counted ? sum / float(counted) : 0.0f;
    *stats = MergeStats{lmin * 256.0f, lmax * 256.0f, mean * 256.0f};
}

}  // namespace

int rempliPenteExposition(float* table) {
    static constexpr int kAt[] = {0,     10240, 15360, 20480, 23040, 25600, 28160,
                                  46080, 51200, 56320, 58880, 61440, 64000, 65280};
    static constexpr float kValue[] = {0.4f, 0.5f, 0.75f, 1.0f, 1.1f, 1.25f, 1.333f,
                                       0.1f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f,  0.0f};
    constexpr int kPoints = int(sizeof kAt / sizeof kAt[0]);
    for (int i = 1; i < kPoints; ++i) {
        const float m = (kValue[i] - kValue[i - 1]) / float(kAt[i] - kAt[i - 1]);
        const float c = kValue[i - 1] - m * float(kAt[i - 1]);
        for (int k = kAt[i - 1]; k < kAt[i]; ++k)
            table[k] = c + m * float(k);
    }
    table[kPenteEntries - 1] = 0.0f;
    return kPoints - 1;
}

int calc_hdr(int a, int count, int width, int height, int spp, int bits, float scale, int gammaMode,
             float* curve, const float* ev, const void* photos, MergeStats* stats, uint8_t* out) {
    if (count < 1 || width < 1 || height < 0 || spp < 1 || (bits != 8 && bits != 16) || !curve ||
        !ev || !stats || !out || (height > 0 && !photos) ||
        int64_t(width) * spp > std::numeric_limits<int>::max())
        return -2;
    const int consistency = out[0];
    const float threshold = consistency == 2 ? 0.8f : 1.0f;
    const int levels = bits == 16 ? 65536 : 256;

    const float gamma = gammaMode == 2 ? 0.45f : gammaMode == 1 ? curve[0] : 2.2f;
    const double top = gammaMode == 2 ? 65535.0 : 1.0;
    for (int i = 1; i < levels; ++i)
        curve[i] = float(std::pow(double(i) / double(levels), double(gamma)) * top);
    curve[0] = curve[1];

    WorkBuffer<float> exposure = alloc_work<float>(size_t(count));
    WorkBuffer<float> inv = alloc_work<float>(size_t(count));
    WorkBuffer<float> gap = alloc_work<float>(size_t(count));
    WorkBuffer<int> order = alloc_work<int>(size_t(count));
    WorkBuffer<int> cutoff = alloc_work<int>(size_t(count));
    WorkBuffer<int> luma = alloc_work<int>(size_t(count));
    WorkBuffer<float> hat = alloc_work<float>(size_t(count) * kHatEntries);
    WorkBuffer<float> weight = alloc_work<float>(kHatEntries);
    WorkBuffer<float> slope = alloc_work<float>(kPenteEntries);
    if (!exposure || !inv || !gap || !order || !cutoff || !luma || !hat || !weight || !slope)
        return kErrNoMemory;

    if (height == 0) {
        *stats = MergeStats{kNoMinimum * 256.0f, 0.0f, 0.0f};
        return 0;
    }

    // Exposures scaled so that the median one (the one with exactly count / 2 smaller
    // ones) becomes 2 x scale.
    for (int p = 0; p < count; ++p)
        exposure[p] = checked_exposure(ev[p]);
    float median = 1.0f;
    for (int p = 0; p < count; ++p) {
        int smaller = 0;
        for (int q = 0; q < count; ++q)
            smaller += exposure[q] < exposure[p] ? 1 : 0;
        if (smaller == count / 2) {
            median = exposure[p];
            break;
        }
    }
    if (median > 0.0f) {
        const float f = scale * 2.0f / median;
        for (int p = 0; p < count; ++p)
            exposure[p] = checked_exposure(exposure[p] * f);
    }
    fClassementCroissant(count, exposure.get(), order.get());
    for (int p = 0; p < count; ++p)
        inv[p] = 1.0f / exposure[p];

    // Cut-offs from 64000 (least exposed) down to 60160 (most exposed).
    const float hi = log2_single(inv[order[0]]), lo = log2_single(inv[order[count - 1]]);
    for (int p = 0; p < count; ++p)
        cutoff[p] = hi > lo ? int((double(log2_single(inv[p])) - double(lo)) /
                                      (double(hi) - double(lo)) * kCutoffSpan +
                                  double(kLowCutoff))
                            : kTopCutoff;
    // Expected luma gap between neighbours in exposure order.
    gap[0] = kFlatGap;
    for (int k = 1; k < count; ++k) {
        const float stops = log2_single(exposure[order[k]] / exposure[order[k - 1]]);
        gap[k] = stops < 1e-4f ? kFlatGap : kGapPerStop * stops;
    }
    for (int p = 0; p < count; ++p)
        fill_hat(cutoff[p], hat.get() + size_t(p) * kHatEntries);
    for (int k = 0; k < kHatEntries; ++k) {
        const float x = float(k) / 65536.0f - 0.5f;
        const float t = 1.0f - 4.0f * (x * x);
        weight[k] = t * t;
    }
    rempliPenteExposition(slope.get());

    const size_t w = size_t(width), h = size_t(height);
    // One merge for both sample depths: only the type of the photos' samples differs.
    const auto merge = [&](const auto* samples) {
        using Sample = std::remove_cv_t<std::remove_pointer_t<decltype(samples)>>;
        const OlderMerge<Sample> m{
            count,        w,         h,         size_t(spp),  samples,     order.get(), inv.get(),
            cutoff.get(), gap.get(), hat.get(), weight.get(), slope.get(), curve,       consistency,
            threshold,    a == 0,    out,       luma.get()};
        m.run(stats, levels);
    };
    if (bits == 8)
        merge(static_cast<const uint8_t*>(photos));
    else
        merge(static_cast<const uint16_t*>(photos));

    if (a != 2) {
        const float lmax = stats->maxLum / 256.0f, lmin = stats->minLum / 256.0f;
        rgbe_fill_marks(out, w, h, rgbe_encode(lmax, lmax, lmax), rgbe_encode(lmin, lmin, lmin));
    }
    return height;
}
