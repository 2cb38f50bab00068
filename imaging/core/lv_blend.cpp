// Blending of a rendered image with one of its source photos: each settings record picks the
// photo whose exposure value is nearest to its slot 52 and mixes it over the image at the
// opacity of its slot 51 (at most 99 %, so some of the rendering always remains). Integer
// weights carry the depth change: trunc(mp x h) for the photo and trunc(mi x (1 - h)) for the
// image, mp and mi 65535 for 8-bit and 255 for 16-bit data, shifted down by 16 into an 8-bit
// image and by 8 into a 16-bit one, so an 8-bit photo lands in a 16-bit image at full scale.
// With an AdjustmentMap, a labelled pixel mixes in its label's record by the map weight.
#include <cmath>

#include "imaging/core/core_internal.h"
#include "imaging/core/photo_adjust.h"

using lv_core_internal::finite_or_zero;

namespace {

// Labels are bytes and 255 means none, so no more than 255 further records can be named.
constexpr int kMaxLabels = 255;

struct Weights {
    int64_t photo, image;
};

Weights weights_for(float h, int bpsIn, int bpsOut) {
    const float mp = bpsIn == 16 ? 255.0f : 65535.0f;
    const double mi = bpsOut == 16 ? 255.0 : 65535.0;
    return {int64_t(mp * h), int64_t(mi * (1.0 - double(h)))};
}

template <typename In, typename Out>
void blend_rows(const BlendPlan& plan, const In* photos, const uint8_t* map, Out* image, int rows) {
    const DimParams& d = plan.dim;
    const int top = sizeof(Out) == 2 ? 65535 : 255;
    const int shift = sizeof(Out) == 2 ? 8 : 16;
    const size_t spp = size_t(d.spp);
    const size_t c0 = 0, cm = (spp - 1) / 2, cl = spp - 1;
    // Image channel k takes photo channel pair[k]: red with red, also when the image is
    // blue first.
    const size_t imageCh[3] = {c0, cm, cl};
    const size_t photoCh[3] = {d.bgrOrder ? cl : c0, cm, d.bgrOrder ? c0 : cl};
    Weights w[kMaxLabels + 1];
    for (int r = 0; r <= plan.labels; ++r)
        w[r] = weights_for(plan.opacity[r], d.bpsIn, d.bpsOut);
    auto mix = [&](int r, const In* p, const Out* q, size_t k) {
        const int64_t v = (w[r].photo * p[photoCh[k]] + w[r].image * q[imageCh[k]]) >> shift;
        return v < top ? v : int64_t(top);
    };
    for (int y = 0; y < rows; ++y) {
        const In* prow = photos + size_t(y) * size_t(d.rowIn);
        Out* irow = image + size_t(y) * size_t(d.rowOut);
        const uint8_t* mrow = map ? map + size_t(y) * 2 * size_t(d.width) : nullptr;
        for (size_t x = 0; x < size_t(d.width); ++x) {
            Out* q = irow + x * spp;
            int weight = 0, record = 0;
            if (mrow && mrow[2 * x + 1] != 255) {
                const int label = mrow[2 * x + 1];
                weight = mrow[2 * x] == 0 ? 0 : mrow[2 * x] + 1;
                record = (label < plan.labels - 1 ? label : plan.labels - 1) + 1;
            }
            int64_t base[3] = {q[c0], q[cm], q[cl]};
            if (weight < 256) {
                const In* p = prow + plan.photoOffset[0] + x * spp;
                for (size_t k = 0; k < 3; ++k)
                    base[k] = mix(0, p, q, k);
            }
            if (weight > 0) {
                const In* p = prow + plan.photoOffset[record] + x * spp;
                for (size_t k = 0; k < 3; ++k)
                    base[k] = (base[k] * (256 - weight) + mix(record, p, q, k) * weight) >> 8;
            }
            for (size_t k = 0; k < 3; ++k)
                q[imageCh[k]] = Out(base[k]);
        }
    }
}

}  // namespace

int getIndexClosestEv(int count, const float* evs, float target) {
    if (!evs || count < 2) return 0;
    float best = 1e12f;
    int index = 0;
    for (int i = 0; i < count; ++i) {
        if (evs[i] == target) return i;
        const float d = std::fabs(evs[i] - target);
        if (d < best) {
            best = d;
            index = i;
        } else if (d == best) {
            if ((target < 0 && evs[i] < evs[index]) || (target > 0 && evs[i] > evs[index]))
                index = i;
        }
    }
    return index;
}

int blend_orig(const BlendPlan& plan, const void* photos, const uint8_t* map, void* image,
               int rows) {
    const bool in16 = plan.dim.bpsIn == 16, out16 = plan.dim.bpsOut == 16;
    if (in16 && out16)
        blend_rows(plan, static_cast<const uint16_t*>(photos), map, static_cast<uint16_t*>(image),
                   rows);
    else if (in16)
        blend_rows(plan, static_cast<const uint16_t*>(photos), map, static_cast<uint8_t*>(image),
                   rows);
    else if (out16)
        blend_rows(plan, static_cast<const uint8_t*>(photos), map, static_cast<uint16_t*>(image),
                   rows);
    else
        blend_rows(plan, static_cast<const uint8_t*>(photos), map, static_cast<uint8_t*>(image),
                   rows);
    return rows;
}

int blend_threaded(const BlendPlan& plan, const void* photos, const uint8_t* map, void* image,
                   const RowBand& band) {
    const DimParams& d = plan.dim;
    const size_t first = size_t(band.firstRow);
    const size_t inBytes = d.bpsIn == 16 ? 2 : 1, outBytes = d.bpsOut == 16 ? 2 : 1;
    const uint8_t* p = static_cast<const uint8_t*>(photos) + first * size_t(d.rowIn) * inBytes;
    uint8_t* q = static_cast<uint8_t*>(image) + first * size_t(d.rowOut) * outBytes;
    const uint8_t* m = map ? map + first * 2 * size_t(d.width) : nullptr;
    return blend_orig(plan, p, m, q, band.rows);
}

int lv_blend(int nThreads, int count, const MethodSettings* s, const float* evs, const uint8_t* map,
             const void* photos, DimParams dim, void* image) {
    if (!s || !photos || !image || dim.width < 1 || dim.height < 1 || dim.spp < 1) return 1;
    int labels = 0;
    if (map) {
        const float n = finite_or_zero((*s)[common_slot::kAdjustmentBlocks]);
        if (n > 0) labels = n < kMaxLabels ? int(n) : kMaxLabels;
    }
    bool any = false;
    for (int r = 0; r <= labels; ++r)
        any = any || finite_or_zero(s[r][common_slot::kBlendingOpacity]) > 0;
    if (!any) return 1;
    if (!sample_bits_ok(dim.bpsIn) || !sample_bits_ok(dim.bpsOut)) return -2;

    WorkBuffer<float> opacity = alloc_work<float>(size_t(labels) + 1);
    WorkBuffer<size_t> offsets = alloc_work<size_t>(size_t(labels) + 1);
    if (!opacity || !offsets) return kErrNoMemory;
    const int photosAvailable = count > 0 ? count : 1;
    for (int r = 0; r <= labels; ++r) {
        const float percent = finite_or_zero(s[r][common_slot::kBlendingOpacity]);
        opacity[size_t(r)] =
            percent > 0 ? (percent * 0.01f < 0.99f ? percent * 0.01f : 0.99f) : 0.0f;
        int index = getIndexClosestEv(count, evs, finite_or_zero(s[r][common_slot::kBlendWithEV]));
        if (index >= photosAvailable) index = 0;
        offsets[size_t(r)] = size_t(index) * size_t(dim.height) * size_t(dim.rowIn);
    }
    BlendPlan plan{dim, labels, opacity.get(), offsets.get()};
    const uint8_t* bandMap = labels > 0 ? map : nullptr;
    const int bands = nThreads < 2 || dim.height / nThreads < 3 ? 1 : nThreads;
    return row_bands(bands, dim.height, [&](const RowBand& band) {
        return blend_threaded(plan, photos, bandMap, image, band);
    });
}
