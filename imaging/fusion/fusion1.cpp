// Exposure weights of the blend. Each photo is judged at each pixel by an exposure curve of
// its R, G and B samples (a Gaussian around mid-range, or with "ShadowsContrast" a curve
// shaped by how much of the photo is saturated), combined 0.2 R + 0.7 G + 0.1 B into a quality
// q in 0..65535, sharpened by a steep table T[q] = ((1 - q / 65536) + 1e-6)^-g ("Strength"
// sets g), scaled by a per-photo factor from the brightness order ("ExposureBalance") and
// normalised so that the weights of a pixel sum to 65536. Inside the moving areas of a ghost
// mask the listed reference photo takes the whole weight.
//
// Settings come from preset files unvalidated: NaN slots count as 0, every float-to-integer
// conversion is clamped first, and a non-finite quality sum gives weight 0.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {

// Single-precision steepness of the exposure Gaussian: one unit of the last place closer to
// 0 than -12.5 (standard deviation 0.2 of the range).
constexpr float kGaussK = -12.499999f;

// A slider value as the weighting reads it: NaN counts as 0, and anything beyond a million (far
// past every slider's range) as a million, so that no later conversion leaves its range.
float setting(float v) {
    return clamp_for_int(v, -1e6f, 1e6f);
}

struct BandHist {
    int64_t bins[256];
    int64_t saturated;
};

// Luma histogram and saturated count of rows [y0, y0 + rows) of one photo.
template <typename T>
void photo_hist(const T* photo, int w, int y0, int rows, int spp, BandHist* out) {
    std::memset(out, 0, sizeof *out);
    const int shift = sizeof(T) == 2 ? 8 : 0;
    const unsigned satLimit = sizeof(T) == 2 ? 64000u : 250u;
    const int gi = (spp - 1) / 2, bi = spp - 1;
    for (int y = y0; y < y0 + rows; ++y) {
        const T* p = photo + size_t(y) * size_t(w) * size_t(spp);
        for (int x = 0; x < w; ++x, p += spp) {
            const unsigned r = p[0], g = p[gi], b = p[bi];
            const unsigned Y = (54u * (r >> shift) + 183u * (g >> shift) + 19u * (b >> shift)) >> 8;
            ++out->bins[Y];
            out->saturated += (r > satLimit && g > satLimit && b > satLimit) ? 1 : 0;
        }
    }
}

int first_bin_above(const int64_t* hist, int64_t limit) {
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += hist[i];
        if (sum > limit) return i;
    }
    return 255;
}

}  // namespace

int stats_order_photos(int nThreads, int count, int w, int h, int spp, int bpsIn,
                       const void* photos, int64_t* saturated, int32_t* statistic, int32_t* order) {
    const size_t photoSamples = size_t(w) * size_t(h) * size_t(spp);
    const double X = double(float(h) * float(w));
    const int64_t t50 = int64_t(0.5 * X), t95 = int64_t(0.95 * X), t17 = int64_t(0.17 * X);
    for (int i = 0; i < count; ++i) {
        BandHist bands[kMaxThreads];
        const int n = band_threads(nThreads, h, int64_t(w) * spp);
        auto body = [&](const RowBand& b) {
            if (bpsIn == 16)
                photo_hist(static_cast<const uint16_t*>(photos) + size_t(i) * photoSamples, w,
                           b.firstRow, b.rows, spp, &bands[b.index]);
            else
                photo_hist(static_cast<const uint8_t*>(photos) + size_t(i) * photoSamples, w,
                           b.firstRow, b.rows, spp, &bands[b.index]);
            return b.rows;
        };
        run_bands(n, h, body);
        const int used = n < 2 ? 1 : n;
        int64_t hist[256] = {};
        int64_t sat = 0;
        for (int b = 0; b < used; ++b) {
            for (int k = 0; k < 256; ++k)
                hist[k] += bands[b].bins[k];
            sat += bands[b].saturated;
        }
        saturated[i] = sat;
        const int m = first_bin_above(hist, t50);
        int32_t stat = m < 5 ? first_bin_above(hist, t95) : m * 256;
        if (stat > 64512) stat = 65536 + first_bin_above(hist, t17);
        statistic[i] = stat;
    }
    // Brightest first; equal statistics keep increasing photo index.
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order, order + count,
                     [&](int32_t a, int32_t b) { return statistic[a] > statistic[b]; });
    return 0;
}

void exposure_curve(int bpsIn, float s2, float K, float* curve, int first, int last) {
    const int N = bpsIn == 16 ? 65536 : 256;
    const int mid = N / 2;
    if (last < 0) last = N;
    if (!(s2 > 0.0f)) {
        for (int v = first; v < last; ++v) {
            const float x = float(v - mid) / float(N);
            curve[v] = float(std::exp(double(x * x * kGaussK)));
        }
        return;
    }
    float L;
    if (K < 0.05f)
        L = 2.0f;
    else if (K > 0.2f)
        L = s2 + 1.0f;
    else
        L = float(6.666666666666667 * (double(s2) - 1) * double(K) -
                  0.33333333333333337 * (double(s2) - 1) + 2);
    const float u = K < 0.2f ? s2 + 1.0f : float((double(s2) - 1) * 0.5 + 2);
    const float J = float(1.0 / std::pow(0.640625, double(u)));
    for (int v = first; v < last; ++v) {
        float c;
        if (v < mid) {
            const float base = float(double(float(v) / float(N)) * -2 + 1);
            c = float(1.0 - std::pow(double(base), double(L)));
        } else {
            const float base = float(double(float(v) / float(N)) * 2 - 1);
            c = float(1.0 - std::pow(double(base), double(u)) * double(J));
        }
        // Huge or infinite settings give NaN here; a curve value outside 0..1 means nothing.
        curve[v] = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
    }
}

void photo_factors(int count, float s1, const int32_t* order, float* factors) {
    for (int i = 0; i < count; ++i)
        factors[i] = 0.0f;
    if (int(clamp_for_int(s1, -1e6f, 1e6f)) == 0 || count < 2) return;
    const int half = count / 2;
    for (int r = 0; r < count; ++r) {
        const float H = float(std::exp2(double(float(half - r) / float(half)) * double(s1) * 0.25));
        float f = H * H;
        if (f < 0.1f) f = 0.1f;
        factors[order[r]] = f;
    }
}

void weight_table(float s0, int out32, float* table, int first, int last) {
    if (out32) {
        for (int i = first; i < last; ++i)
            table[i] = float(i) * 0x1p-16f;
        return;
    }
    const float g = float(std::exp2((s0 >= 0 ? 0.2 * double(s0) : 0.1 * double(s0)) + 0.5));
    for (int i = first; i < last; ++i) {
        const float a = float(i) * 0x1p-16f;
        table[i] = float(std::pow(double(float(double(1 - a) + 0.000001)), -double(g)));
    }
}

namespace {

template <typename T>
void quality_row(const T* p, int w, const float* curve, const float* table, float factor,
                 float* v) {
    for (int x = 0; x < w; ++x, p += 3) {
        const float q = (curve[p[1]] * 45875.2f + curve[p[0]] * 13107.2f) + curve[p[2]] * 6553.6f;
        int qi = int(q);  // curves lie in 0..1, so 0 <= q <= 65536
        qi = qi < 65535 ? qi : 65535;
        v[x] = table[qi];
    }
    if (factor > 0.0f)
        for (int x = 0; x < w; ++x)
            v[x] *= factor;
}

// Weights of one photo along a row: R holds 65536 / S per pixel (0 where S is not a positive
// finite sum), so o = R v is the weight before rounding; a non-finite or non-positive o gives 0.
void weight_row(const float* R, const float* v, int w, uint16_t* out) {
    for (int x = 0; x < w; ++x) {
        const float o = R[x] * v[x];
        const float oc = o > 0.0f ? (o < 65535.0f ? o : 65535.0f) : 0.0f;
        const int oi = int(oc);
        out[x] = uint16_t(oi + (oc - float(oi) > 0.5f ? 1 : 0));  // 0.5 itself rounds down
    }
}

}  // namespace

int adj1b_orig(const WeightJob& job, int firstRow, int rows, float* scratch) {
    const int w = job.w, count = job.count;
    const int N = job.bpsIn == 16 ? 65536 : 256;
    const size_t plane = size_t(w) * size_t(job.h);
    float* S = scratch + size_t(count) * size_t(w);
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const size_t row = size_t(y) * size_t(w);
        for (int l = 0; l < count; ++l) {
            const size_t at = (size_t(l) * plane + row) * size_t(job.spp);
            float* v = scratch + size_t(l) * size_t(w);
            const float* curve = job.curves + size_t(l) * size_t(N);
            if (job.bpsIn == 16)
                quality_row(static_cast<const uint16_t*>(job.photos) + at, w, curve, job.table,
                            job.factors[l], v);
            else
                quality_row(static_cast<const uint8_t*>(job.photos) + at, w, curve, job.table,
                            job.factors[l], v);
        }
        for (int x = 0; x < w; ++x)
            S[x] = scratch[x];
        for (int l = 1; l < count; ++l) {
            const float* v = scratch + size_t(l) * size_t(w);
            for (int x = 0; x < w; ++x)
                S[x] += v[x];
        }
        for (int x = 0; x < w; ++x)
            S[x] = (S[x] > 0.0f && S[x] <= FLT_MAX) ? 65536.0f / S[x] : 0.0f;
        for (int l = 0; l < count; ++l)
            weight_row(S, scratch + size_t(l) * size_t(w), w,
                       job.weights + size_t(l) * plane + row);
        if (!job.layers) continue;
        // Moving areas: the first listed photo whose layer bit is set takes the whole weight.
        for (int x = 0; x < w; ++x) {
            const size_t k = row + size_t(x);
            for (int l = 0; l < count; ++l) {
                const int j = job.layers[l];
                if (j < 0) continue;
                const size_t bit = size_t(j) * plane + k;
                if (!(job.mask[bit >> 3] & (0x80u >> (bit & 7)))) continue;
                for (int m = 0; m < count; ++m)
                    job.weights[size_t(m) * plane + k] = m == l ? 65535 : 0;
                break;
            }
        }
    }
    return rows;
}

int adj1b_threaded(const WeightJob& job, const RowBand& band) {
    float* scratch = job.scratch + size_t(band.index) * size_t(job.count + 1) * size_t(job.w);
    return adj1b_orig(job, band.firstRow, band.rows, scratch);
}

int fusion1(int nThreads, const MethodSettings* settings, int count, int w, int h, int spp,
            int bpsIn, int weightBits, int out32, const void* photos, const int32_t* indexFixedExpo,
            const void* ghostMask, int32_t* darkest, uint16_t* weights) {
    if (count < 1 || w < 1 || h < 1 || spp != 3 || !sample_bits_ok(bpsIn) || weightBits != 16 ||
        !settings || !photos || !weights)
        return kFusionBadArgs;
    const float s0 = setting((*settings)[fn_slot::kStrength]);
    const float s1 = setting((*settings)[fn_slot::kExposureBalance]);
    const float s2 = setting((*settings)[fn_slot::kShadowsContrast]);
    const size_t ucount = size_t(count);
    const int N = bpsIn == 16 ? 65536 : 256;
    const int n = std::clamp(nThreads, 1, kMaxThreads);

    auto saturated = alloc_work<int64_t>(ucount, true);
    auto statistic = alloc_work<int32_t>(ucount, true);
    auto order = alloc_work<int32_t>(ucount, true);
    auto factors = alloc_work<float>(ucount, true);
    auto layers = alloc_work<int32_t>(ucount, true);
    auto curves = alloc_work<float>(ucount * size_t(N), true);
    auto table = alloc_work<float>(65536, true);
    auto scratch = alloc_work<float>(size_t(n) * (ucount + 1) * size_t(w));
    if (!saturated || !statistic || !order || !factors || !layers || !curves || !table || !scratch)
        return kErrNoMemory;

    stats_order_photos(nThreads, count, w, h, spp, bpsIn, photos, saturated.get(), statistic.get(),
                       order.get());
    if (darkest) *darkest = order[ucount - 1];

    // Curves and table in chunks of 256 entries on the threads (65536 powers are worth it).
    const float area = float(int64_t(w) * int64_t(h));
    const int curveChunks = count * (N / 256);
    run_bands(std::min(n, std::max(1, curveChunks / 16)), curveChunks, [&](const RowBand& b) {
        for (int c = b.firstRow; c < b.firstRow + b.rows; ++c) {
            const int i = c / (N / 256), v0 = (c % (N / 256)) * 256;
            exposure_curve(bpsIn, s2, float(saturated[size_t(i)]) / area,
                           curves.get() + size_t(i) * size_t(N), v0, v0 + 256);
        }
        return b.rows;
    });
    run_bands(n, 256, [&](const RowBand& b) {
        weight_table(s0, out32, table.get(), b.firstRow * 256, (b.firstRow + b.rows) * 256);
        return b.rows;
    });
    photo_factors(count, s1, order.get(), factors.get());

    // Ghost layers: photo l uses the last list position holding it. Entries outside the
    // photo range count as none; without a mask there is nothing to read.
    bool ghosts =
        ghostMask && indexFixedExpo && indexFixedExpo[0] >= 0 && indexFixedExpo[0] < count;
    for (int l = 0; l < count; ++l)
        layers[size_t(l)] = -1;
    if (ghosts)
        for (int j = 0; j < count; ++j)
            if (indexFixedExpo[j] >= 0 && indexFixedExpo[j] < count)
                layers[size_t(indexFixedExpo[j])] = j;

    WeightJob job;
    job.count = count;
    job.w = w;
    job.h = h;
    job.spp = spp;
    job.bpsIn = bpsIn;
    job.curves = curves.get();
    job.table = table.get();
    job.factors = factors.get();
    job.photos = photos;
    job.layers = ghosts ? layers.get() : nullptr;
    job.mask = static_cast<const uint8_t*>(ghostMask);
    job.weights = weights;
    job.scratch = scratch.get();

    auto body = [&](const RowBand& b) { return adj1b_threaded(job, b); };
    if (current_team()) return run_bands(n, h, body);
    const int r = row_bands(n, h, body);
    // A band thread that cannot start: the started ones are joined, and the whole image is
    // weighted here.
    if (r == kErrThreadStart) return adj1b_orig(job, 0, h, scratch.get());
    return r;
}

}  // namespace lv_fusion_internal
