// Noise estimate and tuning of the source noise reduction. The photo's 32 x 32
// blocks are rated by a quick activity measure (neighbour differences on a 4 x 4
// sample grid) and by brightness; the calmest blocks of the darker and of the
// brighter half are then measured along three lines of pairs each way, and the
// mean of the four smallest brightness-corrected deviations is the estimate m.
// The settings follow from r = max(35 m - 15, 15); the tuning values that the
// filter passes read follow from the settings (calcParams).
//
// Sorts keep equal values in position order (the index breaks ties), so the
// estimate does not depend on the quicksort's whims.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

constexpr int kBlock = 32;
// Brightness correction of the activity and deviation: 0.8 / 255.
constexpr float kBrightnessSlope = 0.0031372549f;
// 6 x 31^2: the deviation's scale for 32-pixel blocks.
constexpr float kDeviationScale = 5766.0f;
constexpr int kMaxBlocksPerGroup = 32;
constexpr int kSmallestDeviations = 4;

bool clipped(int v) {
    return v == 0 || v == 255;
}

struct BlockRating {
    int activity;
    int brightness;
};

// Activity and brightness of the block at `px` from 16 samples 8 pixels apart.
BlockRating rate_block(const uint8_t* px, int rowSamples) {
    int sum[3] = {0, 0, 0};
    int total[3] = {0, 0, 0};
    int excluded = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const uint8_t* s = px + size_t(8 * i) * size_t(rowSamples) + size_t(8 * j) * 3;
            for (int c = 0; c < 3; ++c) {
                const int v = s[c];
                sum[c] += v;
                if (clipped(v)) {
                    excluded += 2;
                    continue;
                }
                for (const int nb : {int(s[3 + c]), int(s[size_t(rowSamples) + size_t(c)])}) {
                    if (clipped(nb))
                        ++excluded;
                    else
                        total[c] += std::abs(v - nb);
                }
            }
        }
    }
    // 96 comparisons at most are excluded, so the divisor stays positive.
    int activity = 0;
    for (int c = 0; c < 3; ++c)
        activity += int(float(total[c]) * 288.0f / float(288 - excluded));
    const int brightness = activity == 0 ? 0 : (sum[0] / 16 + sum[1] / 16 + sum[2] / 16) / 3;
    return BlockRating{activity, brightness};
}

float brightness_factor(int brightness) {
    return 1.0f - float(brightness) * kBrightnessSlope;
}

}  // namespace

int nr_def(NRParams* p) {
    static constexpr float kDefaults[kNRParamCount] = {
        46.4801f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f, 0.3f,   -0.204229f, 1.0f, 1.0f, 1.0f,
        1.0f,     0.2f, 1.0f, 1.0f, 1.0f, 1.0f, 100.0f, 137.96f,    0.2f, 1.0f};
    std::copy(std::begin(kDefaults), std::end(kDefaults), p->v);
    return 1;
}

void calcParams(const NRParams* pp, NRTuning* t) {
    const NRParams& p = *pp;
    t->NRsimilarityRolloff = p[0] > 1e-5f ? 1.5f * p[0] : 1.5e-5f;
    t->highnoiseLevelReduce = std::clamp(1.0f - p[1], 0.0f, 0.99f);
    t->highlightNRlowThreshold = p[17];
    t->highlightNRhighThreshold = p[17] + p[18];
    t->highlightNRslope = -1.0f / p[18];
    t->highlightNRintercept = 1.0f - t->highlightNRslope * p[17];
    t->highlightNRbelowThreshold = 1.0f;
    t->highlightNRaboveThreshold = 0.0f;
    t->lumaMix = 1.0f - p[6];
    t->chromaMix = 1.0f - p[7];
    const float R = t->NRsimilarityRolloff;
    const float levelScale[4] = {1.0f, 0.5f, 0.25f, 0.125f};
    for (int k = 0; k < 4; ++k) {
        t->levelNR[k] = p[8 + k];
        t->levelNoiseLevel[k] = p[2 + k] * levelScale[k] * R;
    }
    t->sharpeningAmount = p[12] * 0.125f;
    t->chromaSharpeningAmount = p[19] * 0.125f;
    t->levelSharpAmount[0] = t->sharpeningAmount * p[13];
    t->levelChromaSharpAmount[0] = t->chromaSharpeningAmount * p[13];
    for (int k = 1; k < 4; ++k) {
        t->levelSharpAmount[k] = float(double(p[13 + k]) * 2.0 * double(t->sharpeningAmount));
        t->levelChromaSharpAmount[k] =
            float(double(p[13 + k]) * 2.0 * double(t->chromaSharpeningAmount));
    }
    t->reconSimilarityThreshold = 10.0f;
    t->reconSimilarityRolloff = 50.0f;
}

int nr_apply_estimate(float m, NRParams* p) {
    float r = std::max(35.0f * m - 15.0f, 15.0f);
    const float scale = (*p)[0];
    if (scale >= 0.5f && scale <= 1.5f) r *= std::exp2(2.0f * (scale - 1.0f));
    (*p)[0] = r;
    (*p)[7] = std::clamp(-(r + 25.0f) / 350.0f, -0.5f, 0.0f);
    (*p)[17] = 100.0f;
    (*p)[18] = std::clamp(2.0f * r + 45.0f, 0.0f, 155.0f);
    return int(r);
}

float recalcDeviations(int rowSamples, int s, const uint8_t* block) {
    const int cols[3] = {s / 4, s / 2, 3 * s / 4};
    const size_t row = size_t(rowSamples);
    int64_t sum = 0;
    int64_t count = 0;
    auto pair = [&](int a, int b) {
        if (a >= 254 || a <= 1 || b >= 254 || b <= 1) return;
        sum += std::abs(a - b);
        ++count;
    };
    for (int i = 0; i < s; ++i) {
        for (const int k : cols) {
            for (int c = 0; c < 3; ++c) {
                // Across columns k - 1 | k of row i, and across rows k - 1 | k of column i.
                const uint8_t* h = block + size_t(i) * row + size_t(k) * 3 + size_t(c);
                pair(h[-3], h[0]);
                const uint8_t* v = block + size_t(k) * row + size_t(i) * 3 + size_t(c);
                pair(v[-ptrdiff_t(row)], v[0]);
            }
        }
    }
    if (count == 0) return -1.0f;
    return float(sum) / float(count) * float(6 * (s - 1) * (s - 1));
}

int int_cmp(const void* a, const void* b) {
    const IntIndex& x = *static_cast<const IntIndex*>(a);
    const IntIndex& y = *static_cast<const IntIndex*>(b);
    if (x.value != y.value) return x.value < y.value ? -1 : 1;
    return (x.index > y.index) - (x.index < y.index);
}

int float_cmp(const void* a, const void* b) {
    const FloatIndex& x = *static_cast<const FloatIndex*>(a);
    const FloatIndex& y = *static_cast<const FloatIndex*>(b);
    if (x.value < y.value) return -1;
    if (x.value > y.value) return 1;
    return (x.index > y.index) - (x.index < y.index);
}

namespace {

template <typename T, typename Pair>
int sort_indexes(const T* values, int count, int* order, Pair* pairs,
                 int (*compare)(const void*, const void*)) {
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i)
        pairs[i] = Pair{values[i], i};
    std::qsort(pairs, size_t(count), sizeof(Pair), compare);
    for (int i = 0; i < count; ++i)
        order[i] = pairs[i].index;
    return count;
}

}  // namespace

int iclassement2(const int* values, int count, int* order, IntIndex* pairs) {
    return sort_indexes(values, count, order, pairs, int_cmp);
}

int fClassementCroissant2(const float* values, int count, int* order, FloatIndex* pairs) {
    return sort_indexes(values, count, order, pairs, float_cmp);
}

int auto_profile(int w, int h, int rowSamples, NRParams* p, void* scratch, const uint8_t* img) {
    const int bx = w / kBlock;
    const int by = h / kBlock;
    if (bx <= 0 || by <= 0) return -2;
    const int blocks = bx * by;
    const size_t row = size_t(rowSamples);
    auto block_at = [&](int b) {
        return img + size_t(b / bx) * kBlock * row + size_t(b % bx) * kBlock * 3;
    };

    // 40 bytes a block and 256 more, and at most 63 bytes before each of the nine pieces to
    // its boundary: all within the 48 bytes a block plus 1280 that the caller gives.
    WorkCarver cursor(scratch, size_t(blocks) * 48 + 1280);
    int* brightness = cursor.take<int>(size_t(blocks));
    float* activity = cursor.take<float>(size_t(blocks));
    int* usable = cursor.take<int>(size_t(blocks));
    int* usableBrightness = cursor.take<int>(size_t(blocks));
    int* order = cursor.take<int>(size_t(blocks));
    IntIndex* intPairs = cursor.take<IntIndex>(size_t(blocks));
    float* groupActivity = cursor.take<float>(size_t(blocks));
    FloatIndex* floatPairs = cursor.take<FloatIndex>(size_t(blocks));
    float* deviations = cursor.take<float>(2 * kMaxBlocksPerGroup);

    int count = 0;
    for (int b = 0; b < blocks; ++b) {
        const BlockRating r = rate_block(block_at(b), rowSamples);
        brightness[b] = r.brightness;
        activity[b] = float(r.activity) / brightness_factor(r.brightness);
        if (r.brightness >= 4 && r.brightness <= 251) {
            usableBrightness[count] = r.brightness;
            usable[count++] = b;
        }
    }
    if (count == 0) return -2;

    iclassement2(usableBrightness, count, order, intPairs);
    const int median = usableBrightness[order[count / 2]];
    int nDark = 0;
    for (int i = 0; i < count; ++i)
        nDark += usableBrightness[i] < median;
    const int nBright = count - nDark;
    if (nDark == 0 || nBright == 0) return -3;
    const int v = std::min({nDark, nBright, kMaxBlocksPerGroup});

    int nDev = 0;
    for (const bool dark : {true, false}) {
        // The group's blocks in position order, then its v calmest ones.
        int* members = order;
        int n = 0;
        for (int i = 0; i < count; ++i) {
            if ((usableBrightness[i] < median) == dark) {
                members[n] = usable[i];
                groupActivity[n++] = activity[usable[i]];
            }
        }
        fClassementCroissant2(groupActivity, n, reinterpret_cast<int*>(intPairs), floatPairs);
        const int* calm = reinterpret_cast<const int*>(intPairs);
        for (int k = 0; k < v; ++k) {
            const int b = members[calm[k]];
            const float dev = recalcDeviations(rowSamples, kBlock, block_at(b));
            // A block without a counted pair has no deviation and is left out.
            if (dev < 0.0f) continue;
            deviations[nDev++] = dev / brightness_factor(brightness[b]) / kDeviationScale;
        }
    }
    if (nDev == 0) return -2;
    std::sort(deviations, deviations + nDev);
    const int f = std::min(nDev, kSmallestDeviations);
    float m = 0.0f;
    for (int i = 0; i < f; ++i)
        m += deviations[i];
    m /= float(f);
    return nr_apply_estimate(m, p);
}
