// Ghost removal: a multi-resolution spline (Burt and Adelson) of the merged image
// and the base photos. Each mask layer becomes a smoothed weight layer, the merged
// image takes the rest; every photo is brought to 15-bit perceptual values (the
// merged image normalised by its luminance extremes and raised to 1/2.2, a base
// photo linearised, divided by its exposure and brought to the same scale), and
// its Laplacian levels are added into the result pyramid under the reduced
// weights. Before its pyramid is built, the merged image takes the base photos'
// content under their full-size weights, so that its ghosts are not blended back in
// at the coarse levels. The collapsed result is turned back into linear values.
// Optionally the photos and weights are spilled to temporary files and read back
// one at a time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

constexpr double kInvGamma = 0.45454546809196472;

/// The three spill files of the temporary-file mode; all closed on destruction.
struct SpillFiles {
    FILE* source = nullptr;   ///< the photos
    FILE* weights = nullptr;  ///< the weight layers
    FILE* pyramid = nullptr;  ///< the current photo's weight pyramid
    ~SpillFiles() { close(); }
    void close() {
        for (FILE** f : {&source, &weights, &pyramid})
            if (*f) {
                std::fclose(*f);
                *f = nullptr;
            }
    }
    bool active() const { return source != nullptr; }
};

/// Writes n bytes and flushes them, so that a full device shows here.
bool write_all(FILE* f, const void* data, size_t n) {
    return std::fwrite(data, 1, n, f) == n && std::fflush(f) == 0;
}

/// Reads n bytes at offset; on failure prints `what` with the counts.
bool read_at(FILE* f, size_t offset, void* data, size_t n, const char* what, bool withOffset) {
    size_t got = 0;
    if (std::fseek(f, long(offset), SEEK_SET) == 0) got = std::fread(data, 1, n, f);
    if (got == n) return true;
    if (withOffset)
        std::fprintf(stderr, "could not read %s - returned %d instead of %d  at  %d\n", what,
                     int(got), int(n), int(offset));
    else
        std::fprintf(stderr, "could not read %s - returned %d instead of %d\n", what, int(got),
                     int(n));
    return false;
}

/// Stats of a PlanarRgbeImage as the output step counts them (units of 256 x the
/// stored value).
void image_stats(int width, int height, const uint8_t* img, float* stats) {
    ExpLut lut;
    exp_lut(lut, 0);
    const size_t w = size_t(width);
    float lmin = 1e9f, lmax = 0.0f;
    double sum = 0.0;
    size_t counted = 0;
    for (size_t y = 0; y < size_t(height); ++y) {
        const uint8_t* scan = img + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            const int e = scan[3 * w + x];
            float v[3];
            for (size_t c = 0; c < 3; ++c)
                v[c] = e ? float(scan[c * w + x]) * lut[e] : 0.0f;
            const float lum = float(0.2 * double(v[0]) + 0.7 * double(v[1]) + 0.1 * double(v[2]));
            if (lum < 999999999.0f) {
                lmax = std::max(lmax, lum);
                sum += lum;
                ++counted;
            }
            if (lum > 0.0f && lum < lmin) lmin = lum;
        }
    }
    stats[0] = lmin;
    stats[1] = lmax;
    stats[2] = counted ? float(sum / double(counted)) : float(sum);
}

/// 15-bit perceptual value of an HDR value v already normalised by the extremes.
uint16_t perceptual(float v) {
    if (!(v > 0.0f)) return 0;
    const float p = float(std::pow(double(v), kInvGamma) * 32768.0);
    const double u = double(p) + 0.5;
    return uint16_t(u >= 32767.0 ? 32767 : int(u));
}

/// A base photo's 8-bit samples to 15-bit perceptual values on the merged image's scale:
/// linearised (power 2.2), divided by the photo's exposure, times 256 x scale.
void base_table(float baseEv, float scale, uint16_t table[256]) {
    const float ev = checked_exposure(baseEv);  // it stands in a denominator
    for (int i = 0; i < 256; ++i) {
        const float lin = float(std::pow(double(i) * 0.00390625, 2.2000000476837158));
        const float v = lin / ev * 256.0f * scale;
        const float t = v > 0.0f ? float(std::pow(double(v), kInvGamma) * 32768.0) : 0.0f;
        const double u = double(t) + 0.5;
        table[i] = uint16_t(u >= 32767.0 ? 32767 : int(u));
    }
}

/// Level-0 values of a base photo: through the perceptual table in the HDR case,
/// else its 16-bit samples halved or its 8-bit samples times 128.
struct BaseValues {
    const uint16_t* table = nullptr;
    bool wide = false;
    uint16_t operator()(const uint8_t* photo, size_t i) const {
        if (table) return table[photo[i]];
        if (wide) return uint16_t(reinterpret_cast<const uint16_t*>(photo)[i] >> 1);
        return uint16_t(photo[i] * 128);
    }
};

/// Blends base photo j into the merged image's level 0 by its share of the weights
/// met so far (the merged image's and those of the base photos before it), so that
/// where the masks give a base photo full weight the merged image holds that photo's
/// own content. The moving things inside the masks would otherwise reach the masked
/// areas, and their surroundings, through the coarse levels, whose weights spread
/// beyond a mask smaller than the coarsest level's reach.
template <typename W>
void fill_masked_areas(int nThreads, int height, size_t width, int j, const W* layers,
                       const W* mergedWeights, const BaseValues& value, const uint8_t* photo,
                       uint16_t* image) {
    const size_t pixels = width * size_t(height);
    sized_row_bands(nThreads, height, width * 3, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * width; i < size_t(y1) * width; ++i) {
            const uint64_t wj = layers[size_t(j) * pixels + i];
            if (!wj) continue;
            uint64_t before = mergedWeights[i];
            for (int b = 0; b < j; ++b)
                before += layers[size_t(b) * pixels + i];
            const uint64_t total = before + wj;
            for (size_t c = 0; c < 3; ++c) {
                uint16_t& v = image[i * 3 + c];
                v = uint16_t((v * before + value(photo, i * 3 + c) * wj + total / 2) / total);
            }
        }
    });
}

}  // namespace

int deghost_with_threads(int nThreads, ProgressCallback callback, DeghostParams* params, int count,
                         int width, int height, int outRowLength, OptimParams optim,
                         int outBgrOrder, int spp, int bpsIn, int bpsOut, int weightBits,
                         int pyramidBits, long pyramidLength, int wrap, const float* baseEv,
                         uint8_t* photos, const uint8_t* masks, float* stats, uint8_t* out) {
    auto bps_ok = [](int b) { return b == 8 || b == 16 || b == 32; };
    if (!bps_ok(bpsIn) || !bps_ok(bpsOut) || (bpsIn == 16 && bpsOut == 8)) {
        std::fprintf(stderr, "bpsIn=%d  and bpsOut=%d is not a supported case\n", bpsIn, bpsOut);
        return -5;
    }
    const bool hdr = bpsIn == 32;
    if (hdr && (bpsOut != 32 || pyramidBits != 32)) return -2;
    // The coarsest level is blended in red, green and blue.
    // The photo pyramid in out holds 16-bit samples, so out must have room for them.
    if (spp != 3 || count < 1 || (weightBits != 8 && weightBits != 16) ||
        (pyramidBits != 16 && pyramidBits != 32))
        return -2;
    if (width < 1 || height < 1) return 0;

    const int shorter = std::min(width, height);
    const int L = int(float(std::log(double(shorter)) * 1.4426950408889634));
    int nLevels = L - 1;
    if (bpsOut == 32 && L - 1 > 5) nLevels = L - 2;
    if (params[kDeghostFewerLevels] > 0.0f) --nLevels;
    if (nLevels < 1) return 0;
    const size_t pyrLen = ghost_pyramid_length(width, height, nLevels);
    if (pyramidLength < 0 || size_t(pyramidLength) < pyrLen) return -2;

    WorkBuffer<GhostLevel> levels = ghost_levels(width, height, nLevels);
    if (!levels) return kErrNoMemory;
    const size_t pixels = size_t(width) * size_t(height), C = size_t(spp);
    const int bases = count - 1;
    // In the HDR case (and bpsIn = bpsOut) base photos are of bpsIn bits unless 32.
    const size_t baseSample = (!hdr && bpsIn == 16 && bpsOut == 16) ? 2 : 1;
    const size_t baseBytes = pixels * C * baseSample;
    const bool lastIs16 = !hdr && !(bpsIn == bpsOut && bpsIn == 8);
    const size_t lastBytes = hdr ? pixels * 4 : pixels * C * (lastIs16 ? 2 : 1);
    const size_t photosBytes = size_t(bases) * baseBytes + lastBytes;

    // Temporary-file mode: every file opens or none is used.
    SpillFiles files;
    if (optim.tempFileMode && optim.sourceFile && optim.tempPath2 && optim.tempPath3 &&
        (count > 2 || bpsIn >= 16)) {
        files.source = std::fopen(optim.sourceFile, "wb+");
        files.weights = std::fopen(optim.tempPath2, "wb+");
        files.pyramid = std::fopen(optim.tempPath3, "wb+");
        if (!files.source || !files.weights || !files.pyramid) files.close();
        if (files.active() && !write_all(files.source, photos, photosBytes)) files.close();
    }

    // Weights: the base layers, then the weight pyramid whose level 0 is the
    // merged image's layer.
    const size_t wBytes = weightBits / 8;
    WorkBuffer<uint8_t> weights =
        alloc_work<uint8_t>((size_t(bases) * pixels + size_t(pyramidLength)) * wBytes, true);
    if (!weights) return kErrNoMemory;
    WorkBuffer<uint8_t> photoBuf;
    if (files.active()) {
        photoBuf = alloc_work<uint8_t>(std::max(baseBytes, lastBytes));
        if (!photoBuf) return kErrNoMemory;
    }
    WorkBuffer<uint16_t> mergedTable;
    if (hdr) {
        mergedTable = alloc_work<uint16_t>(65536);
        if (!mergedTable) return kErrNoMemory;
    }

    adj1_32(width, height, weightBits, bases, masks, weights.get());
    // out is the zero scratch of the smoothing: the column pass reads its rows
    // outside the filtered rectangle as zeros.
    std::memset(out, 0, pixels * wBytes);
    const int radius = params[kDeghostStrength] > 0.0f ? 30 : 10;
    for (int k = 0; k < bases; ++k)
        smooth_nosubsample(radius, width, height, weightBits, 0, out,
                           weights.get() + size_t(k) * pixels * wBytes);
    final_poids32(width, height, weightBits, count, weights.get());
    if (files.active() && !write_all(files.weights, weights.get(), size_t(count) * pixels * wBytes))
        return -2;
    const float p0 = pyramidBits == 32 ? 0.1f : 0.3f;
    progress(callback, p0);

    // Result pyramid: zero detail on the Laplacian levels, 0 on the coarsest. In
    // temporary-file mode the photos buffer serves when it is large enough and
    // aligned for 16-bit samples.
    const size_t resultCount = C * size_t(pyramidLength);
    WorkBuffer<uint16_t> ownResult;
    uint16_t* result = nullptr;
    if (files.active() && photosBytes >= resultCount * 2 &&
        reinterpret_cast<uintptr_t>(photos) % alignof(uint16_t) == 0) {
        std::memset(photos, 0, photosBytes);
        result = reinterpret_cast<uint16_t*>(photos);
    } else {
        ownResult = alloc_work<uint16_t>(resultCount, true);
        if (!ownResult) return kErrNoMemory;
        result = ownResult.get();
    }
    std::memset(result, 0, resultCount * sizeof(uint16_t));
    std::fill(result, result + levels[size_t(nLevels)].offset * C, uint16_t(32767));

    uint16_t* image = reinterpret_cast<uint16_t*>(out);
    uint8_t* wPyr = weights.get() + size_t(bases) * pixels * wBytes;
    const int pyr16 = hdr ? 16 : pyramidBits;
    if (!hdr) stats[0] = stats[1] = stats[2] = 0.0f;
    float scale = 1.0f;
    // Base photo j's level-0 values; the HDR case fills table (scale known by then).
    auto base_values = [&](int j, uint16_t table[256]) {
        if (hdr) base_table(baseEv[j], scale, table);
        return BaseValues{hdr ? table : nullptr, baseSample == 2};
    };

    for (int k = count - 1; k >= 0; --k) {
        const bool merged = k == count - 1;
        const size_t photoOffset = size_t(k) * baseBytes;
        const uint8_t* photo = photos + photoOffset;
        if (files.active()) {
            if (!read_at(files.weights, size_t(k) * pixels * wBytes, wPyr, pixels * wBytes,
                         "fpPoids", false))
                return -3;
            const size_t n = merged ? lastBytes : baseBytes;
            if (!read_at(files.source, photoOffset, photoBuf.get(), n, "fpSource", true)) return -3;
            photo = photoBuf.get();
        } else if (!merged) {
            std::memcpy(wPyr, weights.get() + size_t(k) * pixels * wBytes, pixels * wBytes);
        }
        for (int j = 0; j < nLevels; ++j) {
            const GhostLevel& f = levels[size_t(j)];
            const GhostLevel& c = levels[size_t(j) + 1];
            deghost21a(f.w, f.h, c.w, c.h, 1, weightBits, wrap, f.offset, c.offset, 0, wPyr);
        }
        if (files.active()) {
            const size_t n = pyrLen * wBytes;
            if (!write_all(files.pyramid, wPyr, n)) return -2;
            if (!read_at(files.pyramid, 0, wPyr, n, "fpPyramPoids", false)) return -3;
            std::rewind(files.pyramid);
        }

        // Level 0 of the photo pyramid.
        if (hdr && merged) {
            float lmin, lmax, mean;
            hdrMinMax(width, height, photo, &lmin, &lmax, &mean);
            if (!(lmin < lmax)) {
                // Nothing to normalise by: the merged image is the result.
                std::memcpy(out, photo, pixels * 4);
                image_stats(width, height, out, stats);
                progress(callback, 0.95f);
                return spp * width * height;
            }
            scale = 1.0f / (lmax - lmin);
            stats[0] = lmin;
            stats[1] = lmax;
            stats[2] = mean;
            // The value depends only on mantissa and exponent.
            ExpLut lut;
            exp_lut(lut, 0);
            for (int e = 0; e < 256; ++e)
                for (int m = 0; m < 256; ++m) {
                    const float c = e ? float(m) * lut[e] : 0.0f;
                    mergedTable[size_t(e) * 256 + size_t(m)] = perceptual((c - lmin) * scale);
                }
            const size_t w = size_t(width);
            const uint16_t* t = mergedTable.get();
            sized_row_bands(nThreads, height, w * C, [&](int y0, int y1) {
                for (size_t y = size_t(y0); y < size_t(y1); ++y) {
                    const uint8_t* scan = photo + y * 4 * w;
                    uint16_t* o = image + y * w * C;
                    for (size_t x = 0; x < w; ++x) {
                        const size_t e = size_t(scan[3 * w + x]) * 256;
                        o[x * C] = t[e + scan[x]];
                        o[x * C + 1] = t[e + scan[w + x]];
                        o[x * C + 2] = t[e + scan[2 * w + x]];
                    }
                }
            });
        } else {
            uint16_t table[256];
            const BaseValues value = merged ? BaseValues{nullptr, lastIs16} : base_values(k, table);
            const size_t row = size_t(width) * C;
            sized_row_bands(nThreads, height, row, [&](int y0, int y1) {
                for (size_t i = size_t(y0) * row; i < size_t(y1) * row; ++i)
                    image[i] = value(photo, i);
            });
        }
        if (merged) {
            // Where the masks give a base photo full weight, the merged image takes
            // that photo's content before its pyramid is built.
            for (int j = 0; j < bases; ++j) {
                const size_t offset = size_t(j) * baseBytes;
                const uint8_t* base = photos + offset;
                if (files.active()) {
                    // The merged image is in level 0 now, so its buffer is free.
                    if (!read_at(files.source, offset, photoBuf.get(), baseBytes, "fpSource", true))
                        return -3;
                    base = photoBuf.get();
                }
                uint16_t table[256];
                const BaseValues value = base_values(j, table);
                if (weightBits == 8)
                    fill_masked_areas(nThreads, height, size_t(width), j, weights.get(), wPyr,
                                      value, base, image);
                else
                    fill_masked_areas(nThreads, height, size_t(width), j,
                                      reinterpret_cast<const uint16_t*>(weights.get()),
                                      reinterpret_cast<const uint16_t*>(wPyr), value, base, image);
            }
        }

        deghost22(nThreads, nLevels, levels.get(), spp, pyr16, weightBits, wrap, wPyr, image,
                  result);
        const double factor = double(-0.2f - p0) + 1.0;
        progress(callback, float(p0 + double(count - k) * factor / double(count)));
    }

    const int rc = deghost3(nThreads, params, nLevels, levels.get(), spp, bpsOut, pyr16,
                            outRowLength, outBgrOrder, wrap, result, stats, out);
    progress(callback, 0.95f);
    return rc;
}

int lv_deghost(ProgressCallback callback, DeghostParams* params, int count, int width, int height,
               int outRowLength, OptimParams optim, int outBgrOrder, int spp, int bpsIn, int bpsOut,
               int weightBits, int pyramidBits, long pyramidLength, int wrap, const float* baseEv,
               uint8_t* photos, const int* unused, const uint8_t* masks, float* stats,
               uint8_t* out) {
    (void)unused;
    return deghost_with_threads(merge_thread_count(), callback, params, count, width, height,
                                outRowLength, optim, outBgrOrder, spp, bpsIn, bpsOut, weightBits,
                                pyramidBits, pyramidLength, wrap, baseEv, photos, masks, stats,
                                out);
}
