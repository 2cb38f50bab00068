// The local fusion pass of "Fusion/Interior": the pair (the blend of the whole set, then one
// brightness-normalised photo) is analysed and toned (the photo's highlights dimmed or the
// blend's lifted), every pixel gets a blend and a photo weight from tone curves (or from the
// ghost mask), and the output pyramid is filled level by level by interpolating between up to
// four reference pyramids, prepared at the grey levels 0, 85, 170 and 255, by the photo's luma;
// its collapse is the finished image. Samples are 15-bit fixed point (8-bit v as v x 128),
// weights 0 to 32767.
//
// Beyond the pass as it always ran: a pair with no usable reference level (also every image
// under 4 pixels on a side) gives the blend instead of work data, and a missing ghost mask
// gives the tone weights.
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"

std::atomic<uint8_t> InterpolationInterval{0};

using namespace lv_fusion_internal;

namespace {

// Work memory taken from the caller's spare area while it lasts (each piece on the carver's
// boundary), else allocated.
template <typename T>
T* take_or_alloc(WorkCarver& spare, size_t count, WorkBuffer<T>& owned) {
    if (T* p = spare.take<T>(count)) return p;
    owned = alloc_work<T>(count);
    return owned.get();
}

// Copies `bytes` bytes in bands on the threads.
void copy_bands(int nThreads, const uint8_t* src, uint8_t* dst, size_t bytes) {
    constexpr size_t kChunk = size_t(1) << 20;
    const size_t chunks = (bytes + kChunk - 1) / kChunk;
    if (chunks == 0) return;
    const int rows = int(std::min<size_t>(chunks, INT32_MAX));
    run_bands(std::min(nThreads, std::max(1, rows)), rows, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * kChunk;
        const size_t hi =
            b.index == b.count - 1 ? bytes : std::min(bytes, size_t(b.firstRow + b.rows) * kChunk);
        std::memcpy(dst + lo, src + lo, hi - lo);
        return b.rows;
    });
}

// One output pixel from a pyramid pixel: first, middle and last sample trade the first and
// last places when the channel-order flag is set.
template <typename Out, typename Conv>
void write_rows(const DimParams& dim, int y0, int y1, const int16_t* src, Out* out, Conv conv) {
    const int w = dim.width, spp = dim.spp;
    const int mid = (spp - 1) / 2, last = spp - 1;
    const int first = dim.bgrOrder ? last : 0, third = dim.bgrOrder ? 0 : last;
    for (int y = y0; y < y1; ++y) {
        const int16_t* s = src + size_t(y) * size_t(w) * size_t(spp);
        Out* o = out + size_t(y) * size_t(dim.rowOut);
        for (int x = 0; x < w; ++x, s += spp, o += spp) {
            o[first] = conv(s[0]);
            o[mid] = conv(s[mid]);
            o[third] = conv(s[last]);
        }
    }
}

// The blend of the pair as the output, for a pair without a usable reference level.
void write_blend(int nThreads, const DimParams& dim, const uint8_t* blend, void* out) {
    const int w = dim.width, spp = dim.spp;
    const int mid = (spp - 1) / 2, last = spp - 1;
    const int first = dim.bgrOrder ? last : 0, third = dim.bgrOrder ? 0 : last;
    run_bands(band_threads(nThreads, dim.height, int64_t(w) * spp), dim.height,
              [&](const RowBand& b) {
                  for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
                      const uint8_t* s = blend + size_t(y) * size_t(w) * size_t(spp);
                      const size_t row = size_t(y) * size_t(dim.rowOut);
                      for (int x = 0; x < w; ++x, s += spp) {
                          const size_t o = row + size_t(x) * size_t(spp);
                          if (dim.bpsOut == 16) {
                              auto* O = static_cast<uint16_t*>(out) + o;
                              O[first] = uint16_t(s[0] * 256);
                              O[mid] = uint16_t(s[mid] * 256);
                              O[third] = uint16_t(s[last] * 256);
                          } else {
                              auto* O = static_cast<uint8_t*>(out) + o;
                              O[first] = s[0];
                              O[mid] = s[mid];
                              O[third] = s[last];
                          }
                      }
                  }
                  return b.rows;
              });
}

// The reference pyramids of the usable levels, in rounds of up to t threads; a thread that
// cannot start is replaced by the caller.
void build_references(int t, ProgressCallback progressFn, const LocalPrecalcArgs& base,
                      const int32_t* points, const int32_t* photoMean, const int32_t* blendMean,
                      const int64_t* offsets, int16_t* references) {
    auto args_for = [&](int k) {
        LocalPrecalcArgs a = base;
        a.level = points[k];
        a.photoMean = photoMean[k];
        a.blendMean = blendMean[k];
        a.reference = references + offsets[k];
        return a;
    };
    auto valid = [&](int k) { return photoMean[k] >= 0 && blendMean[k] >= 0; };
    if (t < 2) {
        for (int k = 0; k < 4; ++k) {
            if (!valid(k)) continue;
            LocalPrecalcArgs a = args_for(k);
            fusion_precalculate_threaded(&a);
            progress(progressFn, float(0.4 + double(k + 1) * 0.3 * 0.25));
        }
        return;
    }
    const int rounds = (4 + t - 1) / t;
    for (int r = 0; r < rounds; ++r) {
        std::array<LocalPrecalcArgs, 4> args;
        std::array<std::thread, 4> threads;
        std::array<bool, 4> onCaller{};
        const int k1 = std::min(4, (r + 1) * t);
        int inRound = 0;
        for (int k = r * t; k < k1; ++k)
            inRound += valid(k);
        // The threads the round leaves over share the row bands of its pyramids.
        const int share = std::max(1, t / std::max(1, inRound));
        for (int k = r * t; k < k1; ++k) {
            if (!valid(k)) continue;
            args[size_t(k)] = args_for(k);
            args[size_t(k)].threads = share;
            LocalPrecalcArgs* a = &args[size_t(k)];
            if (!start_helper_thread(threads[size_t(k)], [a] { fusion_precalculate_threaded(a); }))
                onCaller[size_t(k)] = true;
        }
        for (int k = r * t; k < k1; ++k)
            if (onCaller[size_t(k)]) fusion_precalculate_threaded(&args[size_t(k)]);
        for (int k = r * t; k < k1; ++k)
            if (threads[size_t(k)].joinable()) threads[size_t(k)].join();
        progress(progressFn, float(0.4 + double(r + 1) * 0.3 / rounds));
    }
}

// Collapses the output pyramid: each level plus the expansion of the next coarser one, from
// the coarsest up; level 0 goes to out. Bands start on even rows, so that every band expands
// from whole coarse rows.
// Returns: the height of level 0.
int collapse(int nThreads, const PyramidLevels& pl, int wrap, const DimParams& dim, int16_t* pyr,
             int16_t* expansion, void* out) {
    const int spp = dim.spp;
    int result = pl.h[0];
    for (int l = pl.count - 2; l >= 0; --l) {
        const size_t L = size_t(l);
        const int w = pl.w[L], h = pl.h[L], cw = pl.w[L + 1], ch = pl.h[L + 1];
        int16_t* fine = pyr + pl.offset[L] * spp;
        const int16_t* coarse = pyr + pl.offset[L + 1] * spp;
        const int pairs = (h + 1) / 2;
        const int threads = band_threads(nThreads, pairs, int64_t(w) * spp * 4);
        const int r = run_bands(threads, pairs, [&](const RowBand& b) {
            const int y0 = 2 * b.firstRow, y1 = std::min(h, 2 * (b.firstRow + b.rows));
            int16_t* e = expansion + size_t(y0) * size_t(w) * size_t(spp);
            const int done =
                lv_short_upsample(w, y1 - y0, cw, ch - b.firstRow, spp, wrap,
                                  coarse + size_t(b.firstRow) * size_t(cw) * size_t(spp), e);
            if (done < 0) return done;
            const size_t lo = size_t(y0) * size_t(w) * size_t(spp);
            const size_t hi = size_t(y1) * size_t(w) * size_t(spp);
            if (l > 0) {
                for (size_t i = lo; i < hi; ++i) {
                    const int v = fine[i] + expansion[i];
                    fine[i] = int16_t(std::min(v, 32767));
                }
                return y1 - y0;
            }
            for (size_t i = lo; i < hi; ++i)
                expansion[i] = int16_t(std::clamp(fine[i] + expansion[i], 0, 32767));
            if (dim.bpsOut == 16)
                write_rows(dim, y0, y1, expansion, static_cast<uint16_t*>(out),
                           [](int16_t v) { return uint16_t(v * 2); });
            else if (dim.bpsOut == 8)
                write_rows(dim, y0, y1, expansion, static_cast<uint8_t*>(out),
                           [](int16_t v) { return uint8_t(v >> 7); });
            return y1 - y0;
        });
        if (r < 0) return r;
        if (l == 0) result = h;
    }
    return result;
}

int fuse_local(int32_t count, ProgressCallback progressFn, const MethodSettings* settings,
               int32_t wrap, uint8_t* pair, DimParams dim, OptimParams optim, const void* ghostMask,
               int16_t* pyramid, uint64_t spareBytes, void* spare, void* out) {
    const int w = dim.width, h = dim.height, spp = dim.spp;
    if (count != 2 || spp != 3 || w < 1 || h < 1 || !settings || !pair || !out)
        return kFusionBadArgs;
    const bool writes = sample_bits_ok(dim.bpsOut);
    if (writes && int64_t(dim.rowOut) < int64_t(w) * spp) return kFusionBadArgs;
    (void)InterpolationInterval.load(std::memory_order_relaxed);

    const int nThreads = optim.tempFileMode != 0 ? 1 : std::clamp(optim.nbProc, 0, kMaxThreads);
    const size_t pixels = size_t(w) * size_t(h);
    const size_t P = size_t(pyram_len2(w, h));
    size_t imageSamples = 0, pyrSamples = 0;
    if (__builtin_mul_overflow(pixels, size_t(spp), &imageSamples) ||
        __builtin_mul_overflow(P, size_t(spp), &pyrSamples) || pyrSamples > SIZE_MAX / 16)
        return kErrNoMemory;

    // Levels: n = trunc(log2(shorter side)); detail levels 0 to n - 2, the residual n - 1.
    const int shorter = std::min(w, h);
    const int n = std::max(1, int(float(std::log(double(shorter)) * 1.4426950408889634)));
    const int m = n - 1;
    const PyramidLevels pl = pyramid_levels(w, h, m);

    std::optional<BandTeam> ownTeam;
    if (!current_team()) ownTeam.emplace(nThreads);
    TeamScope scope(current_team() ? current_team() : &*ownTeam);

    // Work memory: the weight pyramids and the reference pyramids come from the spare area in
    // this order while they fit; nothing is taken unless the weights fit. Without a pyramid of
    // the caller's, the output pyramid is written over the first reference pyramid, and the
    // collapse expands into reference memory that has been read: fresh memory costs more here
    // than the work itself.
    WorkCarver area(spare, size_t(std::min<uint64_t>(spareBytes, SIZE_MAX)));
    WorkBuffer<uint16_t> weightsOwned(nullptr, WorkFree{0});
    WorkBuffer<int16_t> refsOwned(nullptr, WorkFree{0});
    WorkBuffer<int16_t> expansionOwned(nullptr, WorkFree{0});
    uint16_t* weights = area.take<uint16_t>(size_t(2 * P));
    if (!weights) {
        area.close();
        weightsOwned = alloc_work<uint16_t>(2 * P);
        if (!weightsOwned) return kErrNoMemory;
        weights = weightsOwned.get();
    }

    uint8_t* blend = pair;
    uint8_t* photo = pair + imageSamples;
    const LocalChannels ch = local_channels(spp, dim.bgrOrder);
    const float s1 = (*settings)[fi_slot::kHighlights];

    // 1. Tone analysis of the pair as it came.
    const LocalTones tones = local_tone_analysis(nThreads, ch, w, h, blend, photo);
    // 2. The photo's highlights dimmed towards the blend's.
    float H[256];
    if (local_dim_table(s1, tones, H)) local_dim_photo(nThreads, ch, w, h, H, photo);
    // 3. The blend's highlights lifted.
    if (s1 > 0.0f) {
        float lin[256], enc[256], add[256];
        local_lift_tables(s1, tones.h98, lin, enc, add);
        local_lift_blend(nThreads, ch, w, h, lin, enc, add, blend);
    }
    // 4, 5. Tone curves and the weights at level 0 of the weight pyramids.
    uint16_t* blendW = weights;
    uint16_t* photoW = weights + P;
    if ((*settings)[fi_slot::kGhostWeights] == 1.0f && ghostMask) {
        const int r =
            local_ghost_weights(w, h, static_cast<const uint8_t*>(ghostMask), blendW, photoW);
        if (r < 0) return r;
    } else {
        float bc[256], pc[256];
        local_tone_curves(s1, (*settings)[fi_slot::kSecondCurves], bc, pc);
        local_tone_weights(nThreads, ch, w, h, (*settings)[fi_slot::kToneWeights], tones.D, bc, pc,
                           blend, photo, blendW, photoW);
    }

    // 6. Gaussian pyramids of both weight maps and both images (the images in out).
    auto* imgPyr = static_cast<uint8_t*>(out);
    for (int i = 0; i < 2; ++i) {
        auto* wpyr = reinterpret_cast<int16_t*>(weights + size_t(i) * P);
        uint8_t* ipyr = imgPyr + size_t(i) * pyrSamples;
        copy_bands(nThreads, pair + size_t(i) * imageSamples, ipyr, imageSamples);
        for (int l = 0; l + 1 < pl.count; ++l) {
            const size_t L = size_t(l);
            local_short_downsample(nThreads, pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], 1, wrap,
                                   wpyr + pl.offset[L], wpyr + pl.offset[L + 1]);
            local_uchar_downsample(nThreads, pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], spp, wrap,
                                   ipyr + pl.offset[L] * spp, ipyr + pl.offset[L + 1] * spp);
        }
    }

    // 7. Usable reference levels and their pyramids.
    int32_t points[4], photoMean[4], blendMean[4];
    int64_t offsets[4];
    const int R = local_stats(nThreads, m, w, h, spp, nullptr, weights, imgPyr, 0, points,
                              photoMean, blendMean, offsets);
    if (R == 0) {
        if (writes) write_blend(nThreads, dim, blend, out);
        return 1;
    }
    int16_t* refs = take_or_alloc(area, size_t(R) * pyrSamples, refsOwned);
    if (!refs) return kErrNoMemory;
    LocalPrecalcArgs base;
    base.dim = dim;
    base.levelCount = m;
    base.wrap = wrap;
    base.weightPyramids = weights;
    base.pair = pair;
    build_references(nThreads, progressFn, base, points, photoMean, blendMean, offsets, refs);

    // 8. Each level of the output pyramid, the residual last. Only the guide image of the
    // level is read, so it is handed over where it lies. Each output value depends only on the
    // reference values at its own place, so it may replace the first reference pyramid's
    // (usable levels' pyramids start at offset 0).
    int16_t* outPyr = pyramid ? pyramid : refs;
    OptimParams levelOptim = optim;
    levelOptim.nbProc = nThreads;
    const int guide = local_guide_image(settings);
    for (int l = 0; l < pl.count; ++l) {
        const size_t L = size_t(l);
        const size_t samples = size_t(pl.w[L]) * size_t(pl.h[L]) * size_t(spp);
        const size_t at = size_t(pl.offset[L]) * size_t(spp);
        const uint8_t* work = imgPyr + size_t(guide) * pyrSamples + at - size_t(guide) * samples;
        fusion_process_sampled_level(pl.w[L], pl.h[L], l, settings, int64_t(at), work, dim,
                                     levelOptim, points, offsets, refs, outPyr + at);
        progress(progressFn, l + 1 < pl.count ? float(0.7 + 0.28 * double(l) / double(n)) : 0.98f);
    }

    // 9. Collapse into out; reference memory that is no longer read (w x h x spp values, its
    // pages already faulted in) holds the expansions, or a buffer of their own when the output
    // pyramid fills the only reference pyramid.
    int16_t* expansion = pyramid ? refs : R >= 2 ? refs + pyrSamples : nullptr;
    if (!expansion) {
        expansion = take_or_alloc(area, imageSamples, expansionOwned);
        if (!expansion) return kErrNoMemory;
    }
    return collapse(nThreads, pl, wrap, dim, outPyr, expansion, out);
}

}  // namespace

int lv_fusion_local(int32_t count, ProgressCallback progressFn, const MethodSettings* settings,
                    int32_t wrap, uint8_t* pair, DimParams dims, OptimParams optim,
                    const void* ghostMask, int16_t* pyramid, uint64_t spareBytes, void* spare,
                    void* out) {
    try {
        return fuse_local(count, progressFn, settings, wrap, pair, dims, optim, ghostMask, pyramid,
                          spareBytes, spare, out);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
