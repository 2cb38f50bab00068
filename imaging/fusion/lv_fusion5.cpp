// The fusion driver: weights of every photo (fusion1), then for each photo in turn the Gaussian
// pyramid of its weights and its Laplacian pyramid added into one accumulator pyramid
// (fusion22), the collapse into the output (fusion3_main) and the method's colour adjustments.
// "Fusion/Interior" runs the blend in a fixed regime (its sliders rewritten, the blend kept as
// the first image of a pair) and then the local pass over the blend and the darkest photo
// (interior_post_pass).
// The output buffer doubles as the working area of the photo pyramid; the accumulator and the
// weight maps come from the caller's spare area when it is large enough, else from fresh work
// memory filled in row bands so that the first-touch page faults spread over the cores.
//
// Beyond the blend as it always ran: reuse of the cached image needs a cache and 8-bit output
// (else the photos are fused), a failing colour adjustment is reported instead of success,
// and images under 4 pixels on a side fuse to the weighted mean of their photos.
// "Fusion/Interior" needs room for the pair in the photo buffer (else -2 before any work).
#include <cstring>

#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"

using namespace lv_fusion_internal;

namespace {

// Fills values [0, count) with `value` in row-sized bands on the threads.
void fill_bands(int nThreads, uint16_t* p, int64_t count, uint16_t value) {
    constexpr int64_t kChunk = 1 << 16;
    const int64_t chunks = (count + kChunk - 1) / kChunk;
    if (chunks <= 0) return;
    const int rows = int(std::min<int64_t>(chunks, INT32_MAX));
    const int threads = std::min(std::clamp(nThreads, 1, kMaxThreads), std::max(1, rows / 4));
    run_bands(threads, rows, [&](const RowBand& b) {
        const int64_t lo = int64_t(b.firstRow) * kChunk;
        const int64_t hi =
            b.index == b.count - 1 ? count : std::min(count, int64_t(b.firstRow + b.rows) * kChunk);
        if (value == 0)
            std::memset(p + lo, 0, size_t(hi - lo) * 2);
        else
            std::fill(p + lo, p + hi, value);
        return b.rows;
    });
}

// The photo as 15-bit samples: 8-bit << 7, 16-bit >> 1.
void photo_to_15bit(int nThreads, const uint8_t* photo, int bpsIn, int w, int h, uint16_t* dst) {
    const size_t rowSamples = size_t(w) * 3;
    const int threads = band_threads(nThreads, h, int64_t(rowSamples));
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * rowSamples, hi = lo + size_t(b.rows) * rowSamples;
        if (bpsIn == 16) {
            const auto* s = reinterpret_cast<const uint16_t*>(photo);
            for (size_t i = lo; i < hi; ++i)
                dst[i] = uint16_t(s[i] >> 1);
        } else {
            for (size_t i = lo; i < hi; ++i)
                dst[i] = uint16_t(photo[i] << 7);
        }
        return b.rows;
    });
}

void copy_bands(int nThreads, const uint16_t* src, uint16_t* dst, int w, int h) {
    const int threads = band_threads(nThreads, h, w);
    run_bands(threads, h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w);
        std::memmove(dst + lo, src + lo, size_t(b.rows) * size_t(w) * 2);
        return b.rows;
    });
}

bool aligned2(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 1) == 0;
}

}  // namespace

int mem4fusion(int type, int count, int weightBits, int pyramidBits, uint64_t* bytes,
               DimParams dim) {
    if (type != 1 && type != 2) return -1;
    const uint64_t w = uint64_t(std::max(dim.width, 0)), h = uint64_t(std::max(dim.height, 0));
    const uint64_t spp = uint64_t(std::max(dim.spp, 0));
    const uint64_t P = uint64_t(pyram_len2(dim.width, dim.height));
    const uint64_t A = uint64_t(std::max(pyramidBits, 0) / 8) * P * spp;
    const uint64_t B =
        uint64_t(std::max(weightBits, 0) / 8) * (P + uint64_t(std::max(count - 1, 0)) * w * h);
    // the pieces in the order they are carved, each on a 64-byte boundary
    uint64_t n = carve_bytes({size_t(A), size_t(B)});
    if (type == 2)
        n = std::max<uint64_t>(n, carve_bytes({size_t(A), size_t(4 * P), size_t(8 * spp * P),
                                               size_t(2 * spp * w * h)}));
    if (bytes) *bytes = n;
    return 1;
}

namespace {

/// What the stages of one fusion share: the call's arguments, the memory plan and the pieces
/// each stage leaves for the next.
struct FusionRun {
    ProgressCallback progress = nullptr;
    MethodSettings* settings = nullptr;
    const uint8_t* adjustMap = nullptr;
    int32_t count = 0, weightBits = 0, pyramidBits = 0;
    OptimParams optim{};
    DimParams dim{};
    int32_t wrap = 0;
    uint8_t* cache = nullptr;
    uint8_t* photos = nullptr;
    const int32_t* indexFixedExpo = nullptr;
    const void* ghostMask = nullptr;
    uint64_t spareBytes = 0;
    void* out = nullptr;

    int w = 0, h = 0, spp = 0;
    bool interior = false;
    int nThreads = 0;
    size_t pixels = 0;
    float gamma = 1.0f;  ///< the Interior guide's gamma
    float share = 1.0f;  ///< the blend's share of the progress
    float b0 = 0, T = 0,
          W = 0;  ///< progress after the weights, at the blend's end, the collapse's share

    uint64_t P = 0;  ///< pyramid length
    uint64_t A = 0;  ///< accumulator bytes
    uint64_t B = 0;  ///< weight bytes: the weight pyramid and the other photos' maps

    WorkBuffer<uint8_t> blockOwned{nullptr, WorkFree{0}};
    WorkBuffer<uint16_t> accOwned{nullptr, WorkFree{0}};
    WorkBuffer<uint16_t> weightsOwned{nullptr, WorkFree{0}};
    uint16_t* acc = nullptr;
    uint16_t* weights = nullptr;
    WorkCarver passArea;  ///< what the local pass may carve
    bool oneBlock = false;

    int32_t darkest = 0;
    int levels = 0;
    PyramidLevels pl;
};

// Reuse: the 8-bit image a previous run left in the cache, through the colour settings.
int render_from_cache(FusionRun& f, int method) {
    const int h = f.h;
    const size_t rowBytes = size_t(f.w) * size_t(f.spp);
    auto* o = static_cast<uint8_t*>(f.out);
    for (int y = 0; y < h; ++y)
        std::memcpy(o + size_t(y) * size_t(f.dim.rowOut), f.cache + size_t(y) * rowBytes, rowBytes);
    const int r = lv_adjust_colors(f.nThreads, 0, method, f.settings, f.adjustMap, f.out, f.dim);
    return r < 0 ? r : 1;
}

// The sizes of the accumulator (A) and the weights (B), refused when they overflow; with a
// spare area, the finished image must not reach into it. Returns 0 or the entry's code.
int plan_memory(FusionRun& f) {
    const int spp = f.spp;
    f.P = uint64_t(pyram_len2(f.w, f.h));
    uint64_t need = 0;
    if (__builtin_mul_overflow(f.P, uint64_t(2 * spp), &f.A) ||
        __builtin_mul_overflow(uint64_t(f.pixels), uint64_t(f.count - 1), &f.B) ||
        __builtin_add_overflow(f.B, f.P, &f.B) || __builtin_mul_overflow(f.B, uint64_t(2), &f.B) ||
        __builtin_add_overflow(f.A, f.B, &need) || f.A > SIZE_MAX / 2)
        return kErrNoMemory;
    const size_t rowBytes = size_t(f.w) * size_t(spp);
    const int outBytes = f.dim.bpsOut / 8;
    const uint64_t imageBytes = (uint64_t(f.h - 1) * uint64_t(f.dim.rowOut) + rowBytes) * outBytes;
    if (f.spareBytes > 0 && imageBytes > f.A) return kFusionBadArgs;
    return 0;
}

// The accumulator and the weights: from the spare area after the working area when it is
// large enough, else allocated; the weights zero-filled in bands.
int take_memory(FusionRun& f) {
    const uint64_t P = f.P, A = f.A, B = f.B;
    const int spp = f.spp;
    // The spare area starts where the working area ends; its pieces (and those of the one
    // block below) start on the carver's boundaries.
    WorkCarver spare(static_cast<uint8_t*>(f.out) + A,
                     size_t(std::min<uint64_t>(f.spareBytes, SIZE_MAX)));
    // "Fusion/Interior" without a spare area: one block holds the accumulator and the weights,
    // sized to be the local pass's spare area afterwards (its weight pyramids, then up to four
    // reference pyramids with the output pyramid over the first), so that the pages the blend
    // has faulted in serve again instead of fresh ones.
    f.oneBlock = f.interior && f.spareBytes == 0;
    if (f.oneBlock) {
        uint64_t refBytes = 0;
        if (__builtin_mul_overflow(P, uint64_t(8 * spp), &refBytes) || refBytes > SIZE_MAX / 2 ||
            B > SIZE_MAX / 2)
            return kErrNoMemory;
        const size_t blockBytes = std::max(carve_bytes({size_t(A), size_t(B)}),
                                           carve_bytes({size_t(4 * P), size_t(refBytes)}));
        f.blockOwned = alloc_work<uint8_t>(blockBytes);
        if (!f.blockOwned) return kErrNoMemory;
        WorkCarver block(f.blockOwned.get(), blockBytes);
        f.passArea = block;
        f.acc = block.take<uint16_t>(size_t(A / 2));
        f.weights = block.take<uint16_t>(size_t(B / 2));
    } else {
        f.acc = spare.take<uint16_t>(size_t(A / 2));
        if (!f.acc) {
            f.accOwned = alloc_work<uint16_t>(size_t(A / 2));
            if (!f.accOwned) return kErrNoMemory;
            f.acc = f.accOwned.get();
        }
        // What the local pass may carve: the spare area after the accumulator (over the
        // weights, released by then), or all of it when the accumulator was allocated.
        f.passArea = spare;
        if (!f.accOwned) f.weights = spare.take<uint16_t>(size_t(B / 2));
        if (!f.weights) {
            f.weightsOwned = alloc_work<uint16_t>(size_t(B / 2));
            if (!f.weightsOwned) return kErrNoMemory;
            f.weights = f.weightsOwned.get();
        }
    }
    fill_bands(f.nThreads, f.weights, int64_t(B / 2), 0);
    return 0;
}

// 1. Weights of every photo, and the darkest photo for the Interior pass.
int compute_weights(FusionRun& f) {
    const int r =
        fusion1(f.nThreads, f.settings, f.count, f.w, f.h, f.spp, f.dim.bpsIn, f.weightBits, 0,
                f.photos, f.indexFixedExpo, f.ghostMask, &f.darkest, f.weights);
    if (r < 0) return r;
    f.b0 = 0.3f * f.share, f.T = f.share, f.W = 0.2f * f.share;
    ::progress(f.progress, f.b0);
    return 0;
}

// 2. Accumulator: Laplacian levels at 32767, the coarsest level 0.
void prepare_accumulator(FusionRun& f) {
    f.levels = fusion_levels(f.w, f.h);
    if (f.levels < 0) f.levels = 0;
    f.pl = pyramid_levels(f.w, f.h, f.levels);
    const int64_t coarsest = f.pl.offset[size_t(f.pl.count - 1)] * f.spp;
    fill_bands(f.nThreads, f.acc, coarsest, 32767);
    fill_bands(f.nThreads, f.acc + coarsest, int64_t(f.A / 2) - coarsest, 0);
}

// 3. Each photo, from the last to the first: the Gaussian pyramid of its weights (built in the
// last map's place) and its Laplacian pyramid, from the output area, added into the
// accumulator.
int blend_photos(FusionRun& f) {
    const int count = f.count, nThreads = f.nThreads, w = f.w, h = f.h;
    const PyramidLevels& pl = f.pl;
    uint16_t* last = f.weights + f.pixels * size_t(count - 1);
    uint16_t* work = static_cast<uint16_t*>(f.out);
    for (int i = count - 1; i >= 0; --i) {
        if (i != count - 1) copy_bands(nThreads, f.weights + f.pixels * size_t(i), last, w, h);
        for (int l = 0; l + 1 < pl.count; ++l) {
            const size_t L = size_t(l);
            const int r = fusion21a(nThreads, pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], 1, 16,
                                    f.wrap, pl.offset[L], pl.offset[L + 1], last);
            if (r < 0) return r;
        }
        photo_to_15bit(nThreads, f.photos + size_t(i) * f.pixels * 3 * size_t(f.dim.bpsIn / 8),
                       f.dim.bpsIn, w, h, work);
        const int r = fusion22(nThreads, f.levels, w, h, f.spp, f.pyramidBits, f.weightBits, f.wrap,
                               last, work, f.acc);
        if (r < 0) return r;
        const float done = float(count - i) / float(count);
        ::progress(f.progress, f.b0 + done * (f.T - f.W - f.b0));
    }
    f.weightsOwned.reset();
    return 0;
}

// 4. Collapse into the output; the Interior blend as the pair's first image (rows of w x spp,
// red first).
int collapse(FusionRun& f) {
    const int64_t c =
        fusion3_main(f.nThreads, f.settings, f.levels, f.w, f.h, f.spp, f.dim.bpsOut, f.pyramidBits,
                     f.interior ? int64_t(f.w) * f.spp : int64_t(f.dim.rowOut),
                     f.interior ? 0 : f.dim.bgrOrder, f.wrap, f.acc, f.out);
    return c < 0 ? int(c) : 0;
}

// The Interior method's local pass over the blend and the darkest photo.
int run_interior_pass(FusionRun& f) {
    InteriorPass pass;
    pass.nThreads = f.nThreads;
    pass.optim = f.optim;
    pass.dim = f.dim;
    pass.wrap = f.wrap;
    pass.progress = f.progress;
    pass.settings = f.settings;
    pass.adjustMap = f.adjustMap;
    pass.photos = f.photos;
    pass.cache = f.cache;
    pass.darkest = f.darkest;
    pass.n99 = uint64_t(0.9999 * double(float(f.w) * float(f.h)));
    pass.gamma = f.gamma;
    pass.acc = f.acc;
    pass.accBytes = f.A;
    pass.spare = f.passArea.rest();
    pass.spareBytes = f.passArea.rest_bytes();
    pass.pyramid = f.oneBlock ? nullptr : reinterpret_cast<int16_t*>(f.acc);
    pass.ghostMask = f.ghostMask;
    pass.layers = f.indexFixedExpo;
    pass.count = f.count;
    pass.out = f.out;
    return interior_post_pass(pass);
}

// 5. The image before colour adjustment for a later reuse run, then the colour settings.
int finish_natural(FusionRun& f) {
    const size_t rowBytes = size_t(f.w) * size_t(f.spp);
    if (f.cache && f.dim.bpsOut == 8) {
        const auto* o = static_cast<const uint8_t*>(f.out);
        for (int y = 0; y < f.h; ++y)
            std::memcpy(f.cache + size_t(y) * rowBytes, o + size_t(y) * size_t(f.dim.rowOut),
                        rowBytes);
    }
    f.accOwned.reset();
    const int r = lv_adjust_colors(f.nThreads, 0, kMethodFusionNatural, f.settings, f.adjustMap,
                                   f.out, f.dim);
    return r < 0 ? r : 1;
}

int fuse(ProgressCallback progress, MethodSettings* settings, const uint8_t* adjustMap,
         int32_t count, int32_t weightBits, int32_t pyramidBits, OptimParams optim, DimParams dim,
         int32_t wrap, uint8_t* cache, uint8_t* photos, const int32_t* indexFixedExpo,
         const void* ghostMask, uint64_t spareBytes, void* out) {
    const int w = dim.width, h = dim.height, spp = dim.spp;
    if (!settings || !photos || !out || count < 1 || w < 1 || h < 1 || spp != 3 ||
        !sample_bits_ok(dim.bpsIn) || !sample_bits_ok(dim.bpsOut) || weightBits != 16 ||
        pyramidBits != 16 || int64_t(dim.rowOut) < int64_t(w) * spp || !aligned2(out) ||
        (dim.bpsIn == 16 && !aligned2(photos)))
        return kFusionBadArgs;
    const bool interior = (*settings)[fi_slot::kInterior] == 1.0f;
    // The pair of the local pass goes over the start of the photo buffer.
    if (interior && int64_t(count) * (dim.bpsIn / 8) < 2) return kFusionBadArgs;
    const int method = interior ? kMethodFusionInterior : kMethodFusionNatural;

    FusionRun f;
    f.progress = progress, f.settings = settings, f.adjustMap = adjustMap, f.count = count;
    f.weightBits = weightBits, f.pyramidBits = pyramidBits, f.optim = optim, f.dim = dim;
    f.wrap = wrap, f.cache = cache, f.photos = photos, f.indexFixedExpo = indexFixedExpo;
    f.ghostMask = ghostMask, f.spareBytes = spareBytes, f.out = out;
    f.w = w, f.h = h, f.spp = spp, f.interior = interior;
    f.nThreads = std::clamp(optim.nbProc, 0, kMaxThreads);
    f.pixels = size_t(w) * size_t(h);

    if ((*settings)[common_slot::kCacheMode] == 1.0f && cache && dim.bpsOut == 8)
        return render_from_cache(f, method);

    // The Interior regime: the blend runs with its own sliders, then the local pass.
    const float s0 = (*settings)[fi_slot::kDepthHighlights];
    const float s1 = (*settings)[fi_slot::kHighlights], s2 = (*settings)[fi_slot::kShadows];
    if (interior) {
        (*settings)[fn_slot::kExposureBalance] =
            s2 <= 0.0f ? float(double(s2) * 0.8) : float(double(s2) * 0.4);
        (*settings)[fn_slot::kShadowsContrast] = 0.0f;
        (*settings)[fn_slot::kStrength] = 0.0f;
        (*settings)[fi_slot::kLocalStatistics] = 5.625f;
        (*settings)[fi_slot::kGuideImage] = 1.0f;
        InterpolationInterval.store(1, std::memory_order_relaxed);
        f.gamma = interior_guide_gamma(s0);
    }
    // The blend's share of the progress: all of it, or 0 to 0.4 before the local pass.
    f.share = interior ? 0.4f : 1.0f;

    if (const int r = plan_memory(f)) return r;
    // One set of threads for every stage of the blend.
    BandTeam team(f.nThreads);
    TeamScope scope(&team);
    if (const int r = take_memory(f)) return r;
    if (const int r = compute_weights(f)) return r;
    prepare_accumulator(f);
    if (const int r = blend_photos(f)) return r;
    if (const int r = collapse(f)) return r;
    if (interior) {
        (*settings)[fi_slot::kHighlights] = s1;
        return run_interior_pass(f);
    }
    return finish_natural(f);
}

}  // namespace

int lv_fusion5(ProgressCallback progress, MethodSettings* settings, const uint8_t* adjustMap,
               int32_t count, int32_t weightBits, int32_t pyramidBits, OptimParams optim,
               DimParams dim, int32_t wrap, void* /*reserved*/, uint8_t* cache, uint8_t* photos,
               const int32_t* indexFixedExpo, const void* ghostMask, uint64_t spareBytes,
               void* out) {
    try {
        return fuse(progress, settings, adjustMap, count, weightBits, pyramidBits, optim, dim, wrap,
                    cache, photos, indexFixedExpo, ghostMask, spareBytes, out);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
