// HDR merge of a bracketed set into a PlanarRgbeImage. Each sample is
// linearised with a power curve (gamma 2.2 unless the caller gives one) and
// divided by its photo's exposure; the photos' values are averaged with a hat
// weight of the pixel's luma. The hat's bright side is cut off earlier for the
// more exposed photos (64000 for the least exposed down to 60160 for the most),
// since their highlights are the first to leave the camera's linear range. A
// pixel over its cut-off in every photo is marked saturated, a pixel that no
// photo weights is marked black, and both become grey at the brightest and
// dimmest counted luminance of the image.
//
// A channel that a photo shows clipped (its 8-bit level, or high byte, at 255) is at least as
// bright as that level's value over the photo's exposure. Where a clipped edge is shifted by a
// fraction of a pixel, or the set is misaligned by a pixel, the average would otherwise put a dark
// crescent or dashes inside the clipped bright edge; so a pixel whose luminance falls under that of
// the largest such bounds (channel by channel) is scaled up to it, its hue kept. A bound is taken
// only where the photo next darker agrees that something that bright is there: a pixel of it, or of
// its eight neighbours, reaches the bound. Where that photo sees the place far below the bound all
// round, the clipped photo saw something else there (a bright subject that moved), and raised to
// its bound, a moving face would turn into flat pale patches.
//
// The per-pixel work runs in row bands on several threads; the statistics are
// then summed on the caller in pixel order, one block of rows at a time, so
// that neither the image nor the single-precision mean depends on the thread
// count. Exposures that are not finite or not above 0 are used as 1e-6, and the
// grey fill has fallbacks for sets in which no pixel counts (all black, all
// clipped), so the output stays finite.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/core/work_team.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/merge_hat_internal.h"
#include "imaging/merge/merge_internal.h"

namespace {

using lv_merge_hat::kHatEntries;
constexpr int kTopCutoff = 64000;       // least exposed photo
constexpr double kCutoffSpan = 3840.0;  // down to 60160 for the most exposed
constexpr float kSaturated = 1e9f;      // value of a pixel over its cut-off in every photo
constexpr float kCountLimit = 999999999.0f;
constexpr float kNoMinimum = 1e9f;
constexpr int64_t kMinBandPixels = 16384;  // below this a thread costs more than it saves
// Rows a chunk: about this many pixels, so that a chunk's sums stay in the core's cache and
// the relay of the mean hands on far more often than a worker merges a chunk.
constexpr size_t kChunkPixels = 65536;
// Luminance slots a worker: the sum may fall this many chunks behind before a worker waits.
constexpr int kSlotsPerWorker = 4;

struct MergePlan {
    int count;
    size_t width;
    size_t spp;
    size_t photoSamples;  // samples a photo
    const void* photos;
    const int* order;  // photos by ascending exposure
    const float* inv;  // inverse exposures
    const int* cutoff;
    const float* hat;  // kHatEntries a photo
    const float* curve;
    uint8_t* out;
};

// One band's row accumulators: the weighted sums, the weight sum, how many
// photos see the pixel over their cut-off, and each channel's lower bound from the photos
// that show it clipped.
struct RowSums {
    float* r;
    float* g;
    float* b;
    float* d;
    int32_t* over;
    float* lr;
    float* lg;
    float* lb;
};

template <typename Sample, int kSpp>
[[gnu::always_inline]] inline void accumulate_photo(
    const Sample* __restrict row, size_t width, size_t sppIn, const float* __restrict hat,
    const float* __restrict curve, float inv, int cutoff, float* __restrict sr,
    float* __restrict sg, float* __restrict sb, float* __restrict sd, int32_t* __restrict over) {
    constexpr int kShift = sizeof(Sample) == 1 ? 0 : 8;
    const size_t spp = kSpp ? size_t(kSpp) : sppIn;
    const size_t ig = (spp - 1) / 2, ib = spp - 1;
    for (size_t x = 0; x < width; ++x) {
        const Sample* p = row + x * spp;
        const unsigned R = p[0], G = p[ig], B = p[ib];
        const int Y = 54 * int(R >> kShift) + 183 * int(G >> kShift) + 19 * int(B >> kShift);
        over[x] += Y > cutoff ? 1 : 0;
        const float w = hat[Y];
        sd[x] += w;
        const float wp = w * inv;
        sr[x] += wp * curve[R];
        sg[x] += wp * curve[G];
        sb[x] += wp * curve[B];
    }
}

// The AVX2 clones gather the table entries eight pixels at a time.
[[gnu::target_clones("avx2", "default")]] void accumulate8_rgb(const uint8_t* row, size_t width,
                                                               const float* hat, const float* curve,
                                                               float inv, int cutoff,
                                                               const RowSums& s) {
    accumulate_photo<uint8_t, 3>(row, width, 3, hat, curve, inv, cutoff, s.r, s.g, s.b, s.d,
                                 s.over);
}
[[gnu::target_clones("avx2", "default")]] void accumulate16_rgb(const uint16_t* row, size_t width,
                                                                const float* hat,
                                                                const float* curve, float inv,
                                                                int cutoff, const RowSums& s) {
    accumulate_photo<uint16_t, 3>(row, width, 3, hat, curve, inv, cutoff, s.r, s.g, s.b, s.d,
                                  s.over);
}

template <typename Sample>
void accumulate(const Sample* row, const MergePlan& m, const float* hat, float inv, int cutoff,
                const RowSums& s) {
    if (m.spp != 3)
        accumulate_photo<Sample, 0>(row, m.width, m.spp, hat, m.curve, inv, cutoff, s.r, s.g, s.b,
                                    s.d, s.over);
    else if constexpr (sizeof(Sample) == 1)
        accumulate8_rgb(row, m.width, hat, m.curve, inv, cutoff, s);
    else
        accumulate16_rgb(row, m.width, hat, m.curve, inv, cutoff, s);
}

// Averages and luminances of one row, in place of the sums, each pixel held at the luminance of
// its clipped bounds; a loop of selects and divisions that vectorises.
[[gnu::target_clones("avx2", "default")]] void average_row(int count, size_t width,
                                                           const RowSums& s, float* lum) {
    float* __restrict r = s.r;
    float* __restrict g = s.g;
    float* __restrict b = s.b;
    const float* __restrict d = s.d;
    const int32_t* __restrict over = s.over;
    const float* __restrict lr = s.lr;
    const float* __restrict lg = s.lg;
    const float* __restrict lb = s.lb;
    for (size_t x = 0; x < width; ++x) {
        const bool saturated = over[x] == count;
        const bool weighed = d[x] > 0.0f;
        const float r0 = weighed ? r[x] / d[x] : 0.0f;
        const float g0 = weighed ? g[x] / d[x] : 0.0f;
        const float b0 = weighed ? b[x] / d[x] : 0.0f;
        // Under the bound, the pixel is brought up to it as a whole: its hue stays (a head that
        // moved before a wall the brightest photo clips turns no grey-blue), and a pixel no
        // photo weighs takes the bound's own colour.
        const float l0 = 0.2f * r0 + 0.7f * g0 + 0.1f * b0;
        const float lbound = 0.2f * lr[x] + 0.7f * lg[x] + 0.1f * lb[x];
        const bool raise = l0 < lbound;
        const bool some = l0 > 0.0f;
        const float k = raise && some ? lbound / l0 : 1.0f;
        const float R = saturated ? kSaturated : raise && !some ? lr[x] : r0 * k;
        const float G = saturated ? kSaturated : raise && !some ? lg[x] : g0 * k;
        const float B = saturated ? kSaturated : raise && !some ? lb[x] : b0 * k;
        r[x] = R;
        g[x] = G;
        b[x] = B;
        lum[x] = float(0.2 * double(R) + 0.7 * double(G) + 0.1 * double(B));
    }
}

// The encoded pixels of one row: rgbe_encode_floored, with the saturated mark, as loops of
// selects that vectorise: the four bytes of each pixel packed in one word (in place of the
// over-counts, read already), then spread over the planes. The merge's values above 1e-32
// are normal floats, so the scale 2^(8 - e) is a normal float too, and value x scale rounds
// once to single precision as the double product does after its conversion: the same bytes.
[[gnu::target_clones("avx2", "default")]] void encode_row(size_t width, const RowSums& s,
                                                          uint8_t* scan) {
    const float* __restrict r = s.r;
    const float* __restrict g = s.g;
    const float* __restrict b = s.b;
    uint32_t* __restrict packed = reinterpret_cast<uint32_t*>(s.over);
    for (size_t x = 0; x < width; ++x) {
        const float R = r[x], G = g[x], B = b[x];
        // A pixel at the saturated value keeps the four 255 bytes of the mark.
        const int saturated = int(G >= kCountLimit) | int(R >= kCountLimit) | int(B >= kCountLimit);
        float m = R;
        m = G > m ? G : m;
        m = B > m ? B : m;
        const int biased = int(std::bit_cast<uint32_t>(m) >> 23) & 0xff;
        const int black = int(!(m > 1e-32f));
        const int all255 = saturated | ((black ^ 1) & int(biased == 0xff));
        // 2^(8 - e) for m = f x 2^e, f in [0.5, 1): biased exponent 127 + 8 - (biased - 126).
        const float scale = std::bit_cast<float>(uint32_t((261 - biased) & 0xff) << 23);
        const uint32_t e = uint32_t(biased + 2 > 255 ? 255 : biased + 2);
        const uint32_t word = uint32_t(rgbe_byte(R * scale)) |
                              (uint32_t(rgbe_byte(G * scale)) << 8) |
                              (uint32_t(rgbe_byte(B * scale)) << 16) | (e << 24);
        packed[x] = all255 ? 0xffffffffu : black ? 0u : word;
    }
    uint8_t* __restrict sr = scan;
    uint8_t* __restrict sg = scan + width;
    uint8_t* __restrict sb = scan + 2 * width;
    uint8_t* __restrict se = scan + 3 * width;
    for (size_t x = 0; x < width; ++x) {
        const uint32_t word = packed[x];
        sr[x] = uint8_t(word);
        sg[x] = uint8_t(word >> 8);
        sb[x] = uint8_t(word >> 16);
        se[x] = uint8_t(word >> 24);
    }
}

// Averages, luminances and the encoded pixels of one row.
void finish_row(int count, size_t width, const RowSums& s, float* lum, uint8_t* scan) {
    average_row(count, width, s, lum);
    encode_row(width, s, scan);
}

// The bounds that row y of photo k (in the exposure order) sets: each channel it shows clipped,
// where the photo next darker sees as much at the pixel or one of its eight neighbours (the
// darkest photo's always), raises that channel's bound to the clip level over the exposure.
// Only clipped pixels are looked at, so a row without one costs a scan.
constexpr size_t kBoundBlock = 32;  // pixels take_bounds passes over at once

template <typename Sample>
void take_bounds(const MergePlan& m, int k, size_t y, size_t height, const RowSums& s) {
    constexpr int kShift = sizeof(Sample) == 1 ? 0 : 8;
    const Sample* photos = static_cast<const Sample*>(m.photos);
    const size_t spp = m.spp, w = m.width, rowSamples = w * spp;
    const size_t c[3] = {0, (spp - 1) / 2, spp - 1};
    const int p = m.order[k];
    const Sample* row = photos + size_t(p) * m.photoSamples + y * rowSamples;
    const Sample* darker = k > 0 ? photos + size_t(m.order[k - 1]) * m.photoSamples : nullptr;
    const float inv = m.inv[p], darkerInv = k > 0 ? m.inv[m.order[k - 1]] : 0.0f;
    float* const bound[3] = {s.lr, s.lg, s.lb};
    const size_t y0 = y > 0 ? y - 1 : y, y1 = std::min(height - 1, y + 1);
    for (size_t x = 0; x < w; ++x) {
        // Runs of pixels without a clipped sample are passed over a block at a time, in a
        // loop that vectorises.
        if (x % kBoundBlock == 0) {
            const size_t end = std::min(w, x + kBoundBlock) * spp;
            int any = 0;
            for (size_t i = x * spp; i < end; ++i)
                any |= int((row[i] >> kShift) == 255);
            if (!any) {
                x += kBoundBlock - 1;
                continue;
            }
        }
        const Sample* px = row + x * spp;
        if ((std::max({px[c[0]], px[c[1]], px[c[2]]}) >> kShift) != 255) continue;
        const size_t x0 = x > 0 ? x - 1 : x, x1 = std::min(w - 1, x + 1);
        for (size_t ch = 0; ch < 3; ++ch) {
            if ((px[c[ch]] >> kShift) != 255) continue;
            const float v = m.curve[px[c[ch]]] * inv;
            if (v <= bound[ch][x]) continue;
            // The curve rises with the sample: the sample that reaches the bound is all that
            // is looked for, at the pixel itself first (a place that did not move).
            const float reach = v / darkerInv;
            bool agreed = !darker || m.curve[darker[y * rowSamples + x * spp + c[ch]]] >= reach;
            for (size_t yy = y0; !agreed && yy <= y1; ++yy)
                for (size_t u = x0; u <= x1; ++u)
                    agreed = agreed || m.curve[darker[yy * rowSamples + u * spp + c[ch]]] >= reach;
            if (agreed) bound[ch][x] = v;
        }
    }
}

template <typename Sample>
void merge_rows(const MergePlan& m, int firstRow, int rows, const RowSums& s, float* lum) {
    const Sample* photos = static_cast<const Sample*>(m.photos);
    const size_t rowSamples = m.width * m.spp;
    const size_t height = m.photoSamples / rowSamples;
    for (int i = 0; i < rows; ++i) {
        const size_t y = size_t(firstRow + i);
        std::fill(s.r, s.r + m.width, 0.0f);
        std::fill(s.g, s.g + m.width, 0.0f);
        std::fill(s.b, s.b + m.width, 0.0f);
        std::fill(s.d, s.d + m.width, 0.0f);
        std::fill(s.over, s.over + m.width, 0);
        std::fill(s.lr, s.lr + m.width, 0.0f);
        std::fill(s.lg, s.lg + m.width, 0.0f);
        std::fill(s.lb, s.lb + m.width, 0.0f);
        for (int k = 0; k < m.count; ++k) {
            const int p = m.order[k];
            const Sample* row = photos + size_t(p) * m.photoSamples + y * rowSamples;
            accumulate(row, m, m.hat + size_t(p) * kHatEntries, m.inv[p], m.cutoff[p], s);
            take_bounds<Sample>(m, k, y, height, s);
        }
        finish_row(m.count, m.width, s, lum + size_t(i) * m.width, m.out + y * 4 * m.width);
    }
}

// Hat weights of one photo, full up to the middle of the luma range.
void fill_hat(int cutoff, float* hat) {
    lv_merge_hat::fill_hat(cutoff, 32768, hat);
}

using lv_merge_hat::log2_single;

// Extremes and count of the counted luminances: independent of the order in
// which pixels are visited, so each band keeps its own.
struct Extremes {
    float lmin = kNoMinimum;
    float lmax = 0.0f;
    int64_t counted = 0;
};

void fold_extremes(const float* lum, size_t n, Extremes& e) {
    float lo = e.lmin, hi = e.lmax;
    int64_t counted = 0;
    for (size_t k = 0; k < n; ++k) {
        const float l = lum[k];
        const bool counts = l < kCountLimit;
        hi = counts && l > hi ? l : hi;
        counted += counts ? 1 : 0;
        lo = l > 0.0f && l < lo ? l : lo;
    }
    e.lmin = lo;
    e.lmax = hi;
    e.counted += counted;
}

// The single-precision sum of the counted luminances in pixel order; an
// uncounted pixel adds +0, which leaves the sum as it is.
float add_in_order(const float* lum, size_t n, float sum) {
    for (size_t k = 0; k < n; ++k)
        sum += lum[k] < kCountLimit ? lum[k] : 0.0f;
    return sum;
}

}  // namespace

void merge_cutoffs(int count, const float* exposure, int* cutoff) {
    if (count < 1) return;
    float lo = log2_single(exposure[0]), hi = lo;
    for (int p = 1; p < count; ++p) {
        lo = std::min(lo, log2_single(exposure[p]));
        hi = std::max(hi, log2_single(exposure[p]));
    }
    const double span = double(hi) - double(lo);
    for (int p = 0; p < count; ++p)
        cutoff[p] = hi > lo
                        ? int((double(lo) - double(log2_single(exposure[p]))) / span * kCutoffSpan +
                              double(kTopCutoff))
                        : kTopCutoff;
}

int hdr_merge_with_threads(int nThreads, ProgressCallback fn, int mode, int count, int width,
                           int height, int spp, float evStep, int bits, int useGivenGamma,
                           float* curve, float* ev, const void* photos, MergeStats* stats,
                           uint8_t* out) {
    if (count < 1 || width < 1 || height < 0 || spp < 1 || (bits != 8 && bits != 16) || !curve ||
        !stats || (height > 0 && (!photos || !out)) ||
        int64_t(width) * spp > std::numeric_limits<int>::max())
        return -2;
    nThreads = std::clamp(nThreads, 1, kMaxThreads);
    const int levels = 1 << bits;

    WorkBuffer<int> order = alloc_work<int>(size_t(count));
    WorkBuffer<int> brightness = alloc_work<int>(size_t(count));
    WorkBuffer<int> cutoff = alloc_work<int>(size_t(count));
    WorkBuffer<float> inv = alloc_work<float>(size_t(count));
    WorkBuffer<float> exposure = alloc_work<float>(size_t(count));
    if (!order || !brightness || !cutoff || !inv || !exposure) return kErrNoMemory;

    // Camera curve: the single-precision gamma, powers in double.
    const float gamma = useGivenGamma == 1 ? curve[0] : 2.2f;
    for (int i = 1; i < levels; ++i)
        curve[i] = float(std::pow(double(i) / double(levels), double(gamma)));
    curve[0] = curve[1];

    if (height == 0) {
        *stats = MergeStats{kNoMinimum * 256.0f, 0.0f, 0.0f};
        return 0;
    }

    const size_t w = size_t(width), h = size_t(height);
    // Exposures: given, estimated, or 1 without an array.
    if (count == 1) {
        exposure[0] = 1.0f;
    } else if (evStep > -0.5f) {
        const int r = mediane_images_with_threads(nThreads, count, width, height, width * spp, spp,
                                                  bits, photos, brightness.get());
        if (r == kErrNoMemory) return kErrNoMemory;
        float* estimates = ev ? ev : exposure.get();
        guess_ev(0, count, brightness.get(), estimates, evStep);
        for (int p = 0; p < count; ++p) {
            estimates[p] = checked_exposure(estimates[p]);
            exposure[p] = estimates[p];
        }
    } else {
        for (int p = 0; p < count; ++p)
            exposure[p] = ev ? checked_exposure(ev[p]) : 1.0f;
    }

    // Order, inverse exposures and cut-offs.
    if (count == 1) {
        order[0] = 0;
        inv[0] = 1.0f;
        cutoff[0] = kTopCutoff;
    } else {
        fClassementCroissant(count, exposure.get(), order.get());
        for (int p = 0; p < count; ++p)
            inv[p] = 1.0f / exposure[p];
        merge_cutoffs(count, exposure.get(), cutoff.get());
    }

    WorkBuffer<float> hat = alloc_work<float>(size_t(count) * kHatEntries);
    if (!hat) return kErrNoMemory;
    for (int p = 0; p < count; ++p)
        fill_hat(cutoff[p], hat.get() + size_t(p) * kHatEntries);

    // Chunks of rows go to whichever worker is free. The mean needs the luminances summed in
    // pixel order: a chunk leaves its luminances in a ring of slots, and whichever worker
    // finds the sum free adds every finished chunk next in order, while the others merge on.
    // A worker waits only when the slot it needs still holds a chunk not yet summed.
    WorkTeam team(clamp_thread_count(std::min<int64_t>(
        nThreads, std::max<int64_t>(1, int64_t(w) * int64_t(h) / kMinBandPixels))));
    const int chunkRows = int(std::clamp<size_t>((kChunkPixels + w - 1) / w, 1, h));
    const int chunks = int((h + size_t(chunkRows) - 1) / size_t(chunkRows));
    const int workers = std::min(team.workers(), chunks);
    const int slots = std::min(chunks, kSlotsPerWorker * workers);
    const size_t slotFloats = size_t(chunkRows) * w;
    WorkBuffer<float> lum = alloc_work<float>(size_t(slots) * slotFloats);
    WorkBuffer<float> sums = alloc_work<float>(size_t(workers) * 7 * w);
    WorkBuffer<int32_t> over = alloc_work<int32_t>(size_t(workers) * w);
    std::unique_ptr<std::atomic<int>[]> filled(new (std::nothrow) std::atomic<int>[size_t(slots)]);
    if (!lum || !sums || !over || !filled) return kErrNoMemory;
    for (int i = 0; i < slots; ++i)
        filled[size_t(i)].store(-1, std::memory_order_relaxed);

    const MergePlan plan{count,     w,           size_t(spp), w * h * size_t(spp),
                         photos,    order.get(), inv.get(),   cutoff.get(),
                         hat.get(), curve,       out};
    Extremes workerExtremes[kMaxThreads];
    std::mutex summing;
    float sum = 0.0f;            // under `summing`
    std::atomic<int> summed{0};  // chunks added to the sum, in order
    const auto rows_of = [&](int c) { return std::min(chunkRows, height - c * chunkRows); };
    // Adds the finished chunks next in order (the caller of this holds `summing`).
    const auto add_ready = [&] {
        for (int c = summed.load(std::memory_order_relaxed); c < chunks; ++c) {
            if (filled[size_t(c % slots)].load(std::memory_order_acquire) != c) break;
            sum = add_in_order(lum.get() + size_t(c % slots) * slotFloats, size_t(rows_of(c)) * w,
                               sum);
            summed.store(c + 1, std::memory_order_release);
        }
    };
    const int progressStep = height / 16;
    int reported = 0;  // rows whose progress has been reported, on the caller
    // Progress at every row y % progressStep == 50 that the sum has passed, on the caller's
    // thread, in order.
    const auto report = [&](int summedRows) {
        for (; reported < summedRows; ++reported)
            if (progressStep != 0 && reported % progressStep == 50)
                progress(fn, float(reported) / float(height));  // cannot cancel: ignored
    };
    team.run(chunks, workers, [&](int c, int worker) {
        for (int spins = 0; summed.load(std::memory_order_acquire) <= c - slots; ++spins) {
            if (summing.try_lock()) {
                add_ready();
                summing.unlock();
            }
            if (spins > 16) std::this_thread::yield();
        }
        const int y0 = c * chunkRows, rows = rows_of(c);
        float* base = sums.get() + size_t(worker) * 7 * w;
        const RowSums s{
            base,         base + w,     base + 2 * w, base + 3 * w, over.get() + size_t(worker) * w,
            base + 4 * w, base + 5 * w, base + 6 * w};
        float* chunkLum = lum.get() + size_t(c % slots) * slotFloats;
        if (bits == 8)
            merge_rows<uint8_t>(plan, y0, rows, s, chunkLum);
        else
            merge_rows<uint16_t>(plan, y0, rows, s, chunkLum);
        fold_extremes(chunkLum, size_t(rows) * w, workerExtremes[worker]);
        filled[size_t(c % slots)].store(c, std::memory_order_release);
        if (summing.try_lock()) {
            add_ready();
            summing.unlock();
        }
        if (worker == 0) report(std::min(height, summed.load() * chunkRows));
        return 0;
    });
    {
        // Chunks finished while another worker held the sum.
        std::lock_guard<std::mutex> lock(summing);
        add_ready();
    }
    report(height);
    Extremes x;
    for (int i = 0; i < workers; ++i) {
        x.lmin = std::min(x.lmin, workerExtremes[i].lmin);
        x.lmax = std::max(x.lmax, workerExtremes[i].lmax);
        x.counted += workerExtremes[i].counted;
    }

    // When no pixel counted (an all-black or all-clipped set) the extremes fall
    // back to the brightest and dimmest values a photo can give.
    const float lmax = x.lmax > 0.0f ? x.lmax : curve[levels - 1] * inv[order[0]];
    const float lmin = x.lmin < kNoMinimum ? x.lmin : curve[1] * inv[order[count - 1]];
    const float mean = x.counted ? sum / float(x.counted) : 0.0f;
    *stats = MergeStats{lmin * 256.0f, lmax * 256.0f, mean * 256.0f};

    if (mode != 2) {
        const RgbePixel bright = rgbe_encode(lmax, lmax, lmax);
        const RgbePixel dim = rgbe_encode(lmin, lmin, lmin);
        team.run(chunks, workers, [&](int c, int) {
            const int y0 = c * chunkRows, rows = std::min(chunkRows, height - y0);
            rgbe_fill_marks(out + size_t(y0) * 4 * w, w, size_t(rows), bright, dim);
            return 0;
        });
    }
    return height;
}

int lv_hdr_merge(ProgressCallback fn, int mode, int count, int width, int height, int spp,
                 float evStep, int bits, int useGivenGamma, float* curve, float* ev,
                 const void* photos, MergeStats* stats, uint8_t* out) {
    return hdr_merge_with_threads(merge_thread_count(), fn, mode, count, width, height, spp, evStep,
                                  bits, useGivenGamma, curve, ev, photos, stats, out);
}
