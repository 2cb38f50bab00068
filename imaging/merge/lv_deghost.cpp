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
// one at a time. With the bracket (the merge object's path), the pixels inside a mask
// keep the base photo's own view and every pixel that no base photo weighs keeps the
// merged image's value (keep_fills_and_merged): nothing changes where nothing moved.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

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

/// Level-0 values of a photo outside the HDR case: its 16-bit samples halved or its
/// 8-bit samples times 128.
struct SampleValues {
    const uint8_t* photo = nullptr;
    size_t width = 0;
    bool wide = false;
    uint16_t operator()(size_t i) const {
        if (wide) return uint16_t(reinterpret_cast<const uint16_t*>(photo)[i] >> 1);
        return uint16_t(photo[i] * 128);
    }
    void pixel(size_t x, size_t y, uint16_t v[3]) const {
        const size_t i = (y * width + x) * 3;
        v[0] = (*this)(i);
        v[1] = (*this)(i + 1);
        v[2] = (*this)(i + 2);
    }
};

/// Blends base photo j into the merged image's level 0 by its share of the weights
/// met so far (the merged image's and those of the base photos before it), so that
/// where the masks give a base photo full weight the merged image holds that photo's
/// own content. The moving things inside the masks would otherwise reach the masked
/// areas, and their surroundings, through the coarse levels, whose weights spread
/// beyond a mask smaller than the coarsest level's reach.
template <typename W, typename Values>
void fill_masked_areas(int nThreads, int height, size_t width, int j, const W* layers,
                       const W* mergedWeights, const Values& values, uint16_t* image) {
    const size_t pixels = width * size_t(height);
    sized_row_bands(nThreads, height, width * 3, [&](int y0, int y1) {
        for (size_t y = size_t(y0); y < size_t(y1); ++y)
            for (size_t x = 0; x < width; ++x) {
                const size_t i = y * width + x;
                const uint64_t wj = layers[size_t(j) * pixels + i];
                if (!wj) continue;
                uint64_t before = mergedWeights[i];
                for (int b = 0; b < j; ++b)
                    before += layers[size_t(b) * pixels + i];
                const uint64_t total = before + wj;
                uint16_t base[3];
                values.pixel(x, y, base);
                for (size_t c = 0; c < 3; ++c) {
                    uint16_t& v = image[i * 3 + c];
                    v = uint16_t((v * before + base[c] * wj + total / 2) / total);
                }
            }
    });
}

/// Whether any of `layers` mask layers of `pixels` bits has a bit set.
bool any_mask_bit(const uint8_t* masks, size_t layers, size_t pixels) {
    const size_t bits = layers * pixels;
    for (size_t i = 0; i < bits >> 3; ++i)
        if (masks[i]) return true;
    for (size_t i = bits & ~size_t(7); i < bits; ++i)
        if (ghost_mask_bit(masks, i)) return true;
    return false;
}

/// The arguments of one removal, as lv_deghost takes them.
struct RemovalArgs {
    int nThreads;
    ProgressCallback callback;
    DeghostParams* params;
    int count, width, height, outRowLength;
    OptimParams optim;
    int outBgrOrder, spp, bpsIn, bpsOut, weightBits, pyramidBits;
    long pyramidLength;
    int wrap;
    const float* baseEv;
    uint8_t* photos;
    const uint8_t* masks;
    float* stats;
    uint8_t* out;
    const GhostBracket* bracket;
};

/// One removal: its arguments, what is derived from them, and the buffers that the
/// stages hand on to each other.
struct Removal : RemovalArgs {
    explicit Removal(const RemovalArgs& args) : RemovalArgs(args) {}

    // Derived sizes.
    bool hdr = false;  ///< a merged PlanarRgbeImage in, one out
    int nLevels = 0;
    size_t pyrLen = 0;  ///< elements of one pyramid plane over the levels used
    WorkBuffer<GhostLevel> levels;
    size_t pixels = 0, C = 0, wBytes = 0;
    int bases = 0;
    size_t baseSample = 1;  ///< bytes of a base photo's sample
    size_t baseBytes = 0;
    bool lastIs16 = false;  ///< a photo (not HDR) last, of 16-bit samples
    size_t lastBytes = 0, photosBytes = 0;
    int pyr16 = 16;  ///< pyramidBits of the pyramid steps (16 in the HDR case)
    float p0 = 0.1f;

    // Buffers.
    SpillFiles files;
    WorkBuffer<uint8_t> weights;  ///< the base layers, then the weight pyramid
    WorkBuffer<uint8_t> photoBuf;
    WorkBuffer<uint16_t> mergedTable;
    WorkBuffer<uint16_t> ownResult;
    uint16_t* result = nullptr;
    uint16_t* image = nullptr;  ///< the current photo's pyramid, in out
    uint8_t* wPyr = nullptr;
    float scale = 1.0f;                        ///< 1 / (maximum - minimum) of the merged image
    float mergedMin = 0.0f, mergedMax = 0.0f;  ///< the merged image's luminance extremes
    GhostFills fills;                          ///< the base photos' fills in the HDR case

    const uint8_t* layer(int k) const { return weights.get() + size_t(k) * pixels * wBytes; }
    /// Whether the output keeps each base photo's fill inside its mask and the merged image
    /// wherever no base photo has weight (keep_fills_and_merged): the merge object's path.
    bool composited() const { return hdr && bracket && !files.active(); }
};

/// A stage's verdict: the call's result when it ends there, empty to go on.
using Verdict = std::optional<int>;

/// Checks the arguments and counts the pyramid levels. Unsupported depths end the
/// call with -5 (and a line on the standard error stream) or -2; an image too small
/// for one level ends it with 0.
Verdict check_arguments(Removal& r) {
    auto bps_ok = [](int b) { return b == 8 || b == 16 || b == 32; };
    if (!bps_ok(r.bpsIn) || !bps_ok(r.bpsOut) || (r.bpsIn == 16 && r.bpsOut == 8)) {
        std::fprintf(stderr, "bpsIn=%d  and bpsOut=%d is not a supported case\n", r.bpsIn,
                     r.bpsOut);
        return -5;
    }
    r.hdr = r.bpsIn == 32;
    if (r.hdr && (r.bpsOut != 32 || r.pyramidBits != 32)) return -2;
    // The coarsest level is blended in red, green and blue.
    // The photo pyramid in out holds 16-bit samples, so out must have room for them.
    if (r.spp != 3 || r.count < 1 || (r.weightBits != 8 && r.weightBits != 16) ||
        (r.pyramidBits != 16 && r.pyramidBits != 32))
        return -2;
    if (r.width < 1 || r.height < 1) return 0;

    const int shorter = std::min(r.width, r.height);
    const int L = int(float(std::log(double(shorter)) * 1.4426950408889634));
    r.nLevels = L - 1;
    if (r.bpsOut == 32 && L - 1 > 5) r.nLevels = L - 2;
    if (r.params[kDeghostFewerLevels] > 0.0f) --r.nLevels;
    if (r.nLevels < 1) return 0;
    r.pyrLen = ghost_pyramid_length(r.width, r.height, r.nLevels);
    if (r.pyramidLength < 0 || size_t(r.pyramidLength) < r.pyrLen) return -2;
    return {};
}

/// A merged image without a ghost to remove is the result as it is, byte for byte.
Verdict pass_unmasked(Removal& r) {
    const size_t pixels = size_t(r.width) * size_t(r.height);
    if (!r.hdr || any_mask_bit(r.masks, size_t(r.count - 1), pixels)) return {};
    const uint8_t* merged = r.photos + size_t(r.count - 1) * pixels * size_t(r.spp);
    std::memcpy(r.out, merged, pixels * 4);
    image_stats(r.width, r.height, r.out, r.stats);
    progress(r.callback, 0.95f);
    return r.spp * r.width * r.height;
}

/// Sizes of the photos and weights, the spill files, and the buffers every photo
/// needs. The spill files open all or none; a short write of the photos drops them.
Verdict plan_buffers(Removal& r) {
    r.levels = ghost_levels(r.width, r.height, r.nLevels);
    if (!r.levels) return kErrNoMemory;
    r.pixels = size_t(r.width) * size_t(r.height);
    r.C = size_t(r.spp);
    r.bases = r.count - 1;
    // In the HDR case (and bpsIn = bpsOut) base photos are of bpsIn bits unless 32.
    r.baseSample = (!r.hdr && r.bpsIn == 16 && r.bpsOut == 16) ? 2 : 1;
    r.baseBytes = r.pixels * r.C * r.baseSample;
    r.lastIs16 = !r.hdr && !(r.bpsIn == r.bpsOut && r.bpsIn == 8);
    r.lastBytes = r.hdr ? r.pixels * 4 : r.pixels * r.C * (r.lastIs16 ? 2 : 1);
    r.photosBytes = size_t(r.bases) * r.baseBytes + r.lastBytes;
    r.pyr16 = r.hdr ? 16 : r.pyramidBits;
    r.p0 = r.pyramidBits == 32 ? 0.1f : 0.3f;

    const OptimParams& o = r.optim;
    if (o.tempFileMode && o.sourceFile && o.tempPath2 && o.tempPath3 &&
        (r.count > 2 || r.bpsIn >= 16)) {
        r.files.source = std::fopen(o.sourceFile, "wb+");
        r.files.weights = std::fopen(o.tempPath2, "wb+");
        r.files.pyramid = std::fopen(o.tempPath3, "wb+");
        if (!r.files.source || !r.files.weights || !r.files.pyramid) r.files.close();
        if (r.files.active() && !write_all(r.files.source, r.photos, r.photosBytes))
            r.files.close();
    }

    r.wBytes = size_t(r.weightBits / 8);
    r.weights = alloc_work<uint8_t>(
        (size_t(r.bases) * r.pixels + size_t(r.pyramidLength)) * r.wBytes, true);
    if (!r.weights) return kErrNoMemory;
    r.wPyr = r.weights.get() + size_t(r.bases) * r.pixels * r.wBytes;
    if (r.files.active()) {
        r.photoBuf = alloc_work<uint8_t>(std::max(r.baseBytes, r.lastBytes));
        if (!r.photoBuf) return kErrNoMemory;
    }
    if (r.hdr) {
        r.mergedTable = alloc_work<uint16_t>(65536);
        if (!r.mergedTable) return kErrNoMemory;
        if (const int rc = r.fills.init(r.width, r.height, r.bases, r.bracket, r.baseEv)) return rc;
    }
    r.image = reinterpret_cast<uint16_t*>(r.out);
    return {};
}

/// Back to full scale inside the masks, after the smoothing: pixel i of the first layer whose
/// mask bit is set, as adj1_32 gave it, and the merged image's layer the rest again. The box
/// filter leaves a thin or small mask (a thing that moved a few pixels, those pixels of a mover
/// that detection marked) at a fraction of full scale, so the merged image's ghost stayed
/// inside it: a faded copy, a dark crescent, or the wall behind a moving head showing through
/// it. The smoothing is to feather the mask's surroundings, not to thin its inside. With the
/// bracket only (the merge object's path), as the fill needs it to fill clipped pixels.
void keep_masks_full(const Removal& r) {
    if (!r.hdr || !r.bracket || r.files.active()) return;
    bool any = false;
    for (size_t i = 0; i < r.pixels; ++i) {
        for (int k = 0; k < r.bases; ++k) {
            if (!ghost_mask_bit(r.masks, i + size_t(k) * r.pixels)) continue;
            // The other layers' feathers reaching this pixel give way: the weights must not
            // add up to more than full scale.
            for (int o = 0; o < r.bases; ++o)
                std::memset(r.weights.get() + (size_t(o) * r.pixels + i) * r.wBytes, 0, r.wBytes);
            uint8_t* layer = r.weights.get() + size_t(k) * r.pixels * r.wBytes;
            if (r.weightBits == 16) {
                const uint16_t full = 65535;
                std::memcpy(layer + i * 2, &full, 2);
            } else {
                layer[i] = 255;
            }
            any = true;
            break;
        }
    }
    if (!any) return;
    // The merged image's weights and their pyramid, already reduced for its blend, again.
    final_poids32(r.width, r.height, r.weightBits, r.count, r.weights.get());
    for (int j = 0; j < r.nLevels; ++j) {
        const GhostLevel& f = r.levels[size_t(j)];
        const GhostLevel& c = r.levels[size_t(j) + 1];
        deghost21a(f.w, f.h, c.w, c.h, 1, r.weightBits, r.wrap, f.offset, c.offset, 0, r.wPyr);
    }
}

/// Whether pixel i of a weight layer of wBytes-byte weights has any weight.
bool has_weight(const uint8_t* layer, size_t i, size_t wBytes) {
    return wBytes == 2 ? (layer[2 * i] | layer[2 * i + 1]) != 0 : layer[i] != 0;
}

/// Weights: each base photo full scale inside its mask, smoothed by the box filter,
/// and the merged image's layer the rest up to full scale (level 0 of the weight
/// pyramid). A failed spill of the weights ends the call with -2.
Verdict make_weights(Removal& r) {
    adj1_32(r.width, r.height, r.weightBits, r.bases, r.masks, r.weights.get());
    // out is the zero scratch of the smoothing: the column pass reads its rows
    // outside the filtered rectangle as zeros.
    std::memset(r.out, 0, r.pixels * r.wBytes);
    const int radius =
        r.params[kDeghostStrength] > 0.0f ? kDeghostSmoothingRadius : kDeghostNarrowSmoothingRadius;
    for (int k = 0; k < r.bases; ++k)
        smooth_nosubsample(radius, r.width, r.height, r.weightBits, 0, r.out,
                           r.weights.get() + size_t(k) * r.pixels * r.wBytes);
    final_poids32(r.width, r.height, r.weightBits, r.count, r.weights.get());
    if (r.files.active() &&
        !write_all(r.files.weights, r.weights.get(), size_t(r.count) * r.pixels * r.wBytes))
        return -2;
    progress(r.callback, r.p0);
    return {};
}

/// Result pyramid: zero detail (32767) on the Laplacian levels, 0 on the coarsest.
/// In temporary-file mode the photos buffer serves when it is large enough and
/// aligned for 16-bit samples.
Verdict start_result(Removal& r) {
    const size_t resultCount = r.C * size_t(r.pyramidLength);
    if (r.files.active() && r.photosBytes >= resultCount * 2 &&
        reinterpret_cast<uintptr_t>(r.photos) % alignof(uint16_t) == 0) {
        std::memset(r.photos, 0, r.photosBytes);
        r.result = reinterpret_cast<uint16_t*>(r.photos);
    } else {
        r.ownResult = alloc_work<uint16_t>(resultCount, true);
        if (!r.ownResult) return kErrNoMemory;
        r.result = r.ownResult.get();
    }
    std::memset(r.result, 0, resultCount * sizeof(uint16_t));
    std::fill(r.result, r.result + r.levels[size_t(r.nLevels)].offset * r.C, uint16_t(32767));
    if (!r.hdr) r.stats[0] = r.stats[1] = r.stats[2] = 0.0f;
    return {};
}

/// Photo k's weight layer reduced over all levels into the weight pyramid, and the
/// photo itself (read back from its spill file in temporary-file mode). A failed
/// spill ends the call with -2 or -3.
Verdict load_photo(Removal& r, int k, const uint8_t*& photo) {
    const bool merged = k == r.count - 1;
    const size_t photoOffset = size_t(k) * r.baseBytes;
    const size_t layerBytes = r.pixels * r.wBytes;
    photo = r.photos + photoOffset;
    if (r.files.active()) {
        if (!read_at(r.files.weights, size_t(k) * layerBytes, r.wPyr, layerBytes, "fpPoids", false))
            return -3;
        const size_t n = merged ? r.lastBytes : r.baseBytes;
        if (!read_at(r.files.source, photoOffset, r.photoBuf.get(), n, "fpSource", true)) return -3;
        photo = r.photoBuf.get();
    } else if (!merged) {
        std::memcpy(r.wPyr, r.layer(k), layerBytes);
    }
    for (int j = 0; j < r.nLevels; ++j) {
        const GhostLevel& f = r.levels[size_t(j)];
        const GhostLevel& c = r.levels[size_t(j) + 1];
        deghost21a(f.w, f.h, c.w, c.h, 1, r.weightBits, r.wrap, f.offset, c.offset, 0, r.wPyr);
    }
    if (r.files.active()) {
        const size_t n = r.pyrLen * r.wBytes;
        if (!write_all(r.files.pyramid, r.wPyr, n)) return -2;
        if (!read_at(r.files.pyramid, 0, r.wPyr, n, "fpPyramPoids", false)) return -3;
        std::rewind(r.files.pyramid);
    }
    return {};
}

/// Level 0 of the merged image in the HDR case: normalised by its luminance extremes
/// and raised to 1/2.2 on the 15-bit scale, whose factor the base photos share. A
/// merged image whose minimum is not below its maximum has nothing to normalise by:
/// it is the result, and the call ends.
Verdict merged_level0(Removal& r, const uint8_t* photo) {
    float lmin, lmax, mean;
    hdrMinMax(r.width, r.height, photo, &lmin, &lmax, &mean);
    if (!(lmin < lmax)) {
        std::memcpy(r.out, photo, r.pixels * 4);
        image_stats(r.width, r.height, r.out, r.stats);
        progress(r.callback, 0.95f);
        return r.spp * r.width * r.height;
    }
    r.scale = 1.0f / (lmax - lmin);
    r.mergedMin = lmin;
    r.mergedMax = lmax;
    r.stats[0] = lmin;
    r.stats[1] = lmax;
    r.stats[2] = mean;
    // The value depends only on mantissa and exponent. On the merge object's path a mantissa is
    // read at the middle of its step: the merge's encoder truncates, and so does the output's, so
    // a value read at the step's floor would come back a step lower, and the fills, matched to
    // it, would stand darker than the scene (by a few per cent in a dark colour's weaker channels).
    ExpLut lut;
    exp_lut(lut, 0);
    const float half = r.composited() ? 0.5f : 0.0f;
    uint16_t* t = r.mergedTable.get();
    for (int e = 0; e < 256; ++e)
        for (int m = 0; m < 256; ++m) {
            const float c = e ? (float(m) + half) * lut[e] : 0.0f;
            t[size_t(e) * 256 + size_t(m)] = ghost_perceptual((c - lmin) * r.scale);
        }
    const size_t w = size_t(r.width), C = r.C;
    uint16_t* image = r.image;
    sized_row_bands(r.nThreads, r.height, w * C, [&](int y0, int y1) {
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
    return {};
}

/// Level 0 of photo k: a base photo through its fill in the HDR case, else the
/// samples of a base photo or of the photo that stands last.
void photo_level0(Removal& r, int k, const uint8_t* photo) {
    const size_t w = size_t(r.width), row = w * r.C;
    uint16_t* image = r.image;
    if (r.hdr) {
        const BaseFill fill = r.fills.fill(k, photo, r.scale);
        // On the merge object's path the photo's level 0 is its fill only where it has weight;
        // elsewhere it keeps what the level holds, the merged image (and the fills before it).
        // The coarse levels reach far beyond the weights, and the fill of places the photo does
        // not weigh (a clipped window, tones its areas' gains were not measured for) would pull
        // the blend round the masks off the merged image.
        const uint8_t* own = r.composited() ? r.layer(k) : nullptr;
        sized_row_bands(r.nThreads, r.height, row, [&](int y0, int y1) {
            for (size_t y = size_t(y0); y < size_t(y1); ++y)
                for (size_t x = 0; x < w; ++x)
                    if (!own || has_weight(own, y * w + x, r.wBytes))
                        fill.pixel(x, y, image + (y * w + x) * 3);
        });
        return;
    }
    const bool merged = k == r.count - 1;
    const SampleValues value{photo, w, merged ? r.lastIs16 : r.baseSample == 2};
    sized_row_bands(r.nThreads, r.height, row, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * row; i < size_t(y1) * row; ++i)
            image[i] = value(i);
    });
}

/// Base photo j, read back from its spill file into the buffer that the merged
/// image no longer needs in temporary-file mode; null when that read fails.
const uint8_t* base_photo(Removal& r, int j) {
    const size_t offset = size_t(j) * r.baseBytes;
    if (!r.files.active()) return r.photos + offset;
    if (!read_at(r.files.source, offset, r.photoBuf.get(), r.baseBytes, "fpSource", true))
        return nullptr;
    return r.photoBuf.get();
}

/// Where the masks give a base photo full weight, the merged image takes that
/// photo's content before its pyramid is built (see fill_masked_areas). In the HDR
/// case each base photo's ghost areas are first measured against the merged image
/// as it stands. A failed read of a spilled photo ends the call with -3.
Verdict fill_merged(Removal& r) {
    if (r.hdr)
        for (int j = 0; j < r.bases; ++j) {
            const uint8_t* base = base_photo(r, j);
            if (!base) return -3;
            if (const int rc = r.fills.measure(j, r.masks, base, r.scale, r.stats[0], r.image))
                return rc;
        }
    if (r.weightBits == 8 || r.weightBits == 16) keep_masks_full(r);
    for (int j = 0; j < r.bases; ++j) {
        const uint8_t* base = base_photo(r, j);
        if (!base) return -3;
        auto fill = [&](const auto& values) {
            if (r.weightBits == 8)
                fill_masked_areas(r.nThreads, r.height, size_t(r.width), j, r.weights.get(), r.wPyr,
                                  values, r.image);
            else
                fill_masked_areas(r.nThreads, r.height, size_t(r.width), j,
                                  reinterpret_cast<const uint16_t*>(r.weights.get()),
                                  reinterpret_cast<const uint16_t*>(r.wPyr), values, r.image);
        };
        if (r.hdr)
            fill(r.fills.fill(j, base, r.scale));
        else
            fill(SampleValues{base, size_t(r.width), r.baseSample == 2});
    }
    return {};
}

/// Photo k from its weight pyramid to its share of the result: its level 0, its
/// Laplacian levels added under the weights, then progress.
Verdict blend_photo(Removal& r, int k) {
    const bool merged = k == r.count - 1;
    const uint8_t* photo = nullptr;
    if (Verdict v = load_photo(r, k, photo)) return v;
    if (r.hdr && merged) {
        if (Verdict v = merged_level0(r, photo)) return v;
    } else {
        photo_level0(r, k, photo);
    }
    if (merged)
        if (Verdict v = fill_merged(r)) return v;
    deghost22(r.nThreads, r.nLevels, r.levels.get(), r.spp, r.pyr16, r.weightBits, r.wrap, r.wPyr,
              r.image, r.result);
    const double factor = double(-0.2f - r.p0) + 1.0;
    progress(r.callback, float(r.p0 + double(r.count - k) * factor / double(r.count)));
    return {};
}

/// What the output keeps on the merge object's path (composited()): inside its mask a base
/// photo's own view, its fill, blended into the pyramid's result over kMaskEdge pixels at the
/// mask's edge, so that a mover that detection marked only in slivers shows as the base photo
/// sees it, without the ghost that the coarse levels bring in from around the slivers; and
/// wherever no base photo has weight, the merged image's own pixel, so that nothing changes
/// where nothing moved (the 15-bit scale's round trip alone would move the darkest tones by a
/// few percent). The output's statistics follow. Returns: 0 or kErrNoMemory.
int keep_fills_and_merged(Removal& r) {
    constexpr int kMaskEdge = 2;
    const size_t w = size_t(r.width), h = size_t(r.height);
    WorkBuffer<float> power = alloc_work<float>(32768);
    WorkBuffer<uint8_t> owner = alloc_work<uint8_t>(r.pixels);
    WorkBuffer<uint16_t> across = alloc_work<uint16_t>(r.pixels);
    if (!power || !owner || !across) return kErrNoMemory;
    // The linear value of a 15-bit sample, on the merged image's scale.
    const float lmin = r.mergedMin, range = r.mergedMax - r.mergedMin;
    for (int i = 0; i < 32768; ++i)
        power[size_t(i)] = std::max(
            0.0f, lmin + float(std::pow(double(i) * 3.0517578125e-05, 2.2000000476837158)) * range);
    ExpLut lut;
    exp_lut(lut, 0);
    // Each pixel's mask, the first whose bit is set as the weights give it (1 + its layer), or 0.
    sized_row_bands(r.nThreads, r.height, w, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * w; i < size_t(y1) * w; ++i) {
            owner[i] = 0;
            for (int k = 0; k < r.bases && !owner[i]; ++k)
                if (ghost_mask_bit(r.masks, size_t(k) * r.pixels + i)) owner[i] = uint8_t(k + 1);
        }
    });
    for (int k = 0; k < r.bases; ++k) {
        const uint8_t* base = base_photo(r, k);
        if (!base) return -3;
        const BaseFill fill = r.fills.fill(k, base, r.scale);
        const uint8_t mine = uint8_t(k + 1);
        // The mask's pixels within kMaskEdge along each row, then over the rows around.
        sized_row_bands(r.nThreads, r.height, w, [&](int y0, int y1) {
            for (size_t y = size_t(y0); y < size_t(y1); ++y)
                for (size_t x = 0; x < w; ++x) {
                    int n = 0;
                    for (size_t u = x > kMaskEdge ? x - kMaskEdge : 0;
                         u <= std::min(w - 1, x + kMaskEdge); ++u)
                        n += owner[y * w + u] == mine;
                    across[y * w + x] = uint16_t(n);
                }
        });
        sized_row_bands(r.nThreads, r.height, w * 4, [&](int y0, int y1) {
            for (size_t y = size_t(y0); y < size_t(y1); ++y) {
                const size_t t0 = y > kMaskEdge ? y - kMaskEdge : 0;
                const size_t t1 = std::min(h - 1, y + kMaskEdge);
                uint8_t* scan = r.out + y * 4 * w;
                for (size_t x = 0; x < w; ++x) {
                    const size_t i = y * w + x;
                    if (owner[i] && owner[i] != mine) continue;
                    int inside = 0;
                    for (size_t t = t0; t <= t1; ++t)
                        inside += across[t * w + x];
                    if (!inside) continue;
                    const size_t u0 = x > kMaskEdge ? x - kMaskEdge : 0;
                    const size_t u1 = std::min(w - 1, x + kMaskEdge);
                    const float share = float(inside) / float((t1 - t0 + 1) * (u1 - u0 + 1));
                    uint16_t v[3];
                    fill.pixel(x, y, v);
                    float blended[3];
                    pix32to96(scan, lut, long(w), long(2 * w), long(3 * w), int(x), blended);
                    for (size_t c = 0; c < 3; ++c)
                        blended[c] += (power[std::min<size_t>(v[c], 32767)] - blended[c]) * share;
                    pix96to32(blended[0], blended[1], blended[2], int(w), int(2 * w), int(3 * w),
                              int(x), scan);
                }
            }
        });
    }
    const uint8_t* merged = r.photos + size_t(r.bases) * r.baseBytes;
    sized_row_bands(r.nThreads, r.height, w * 4, [&](int y0, int y1) {
        for (size_t y = size_t(y0); y < size_t(y1); ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t i = y * w + x;
                bool weighed = false;
                for (int k = 0; k < r.bases && !weighed; ++k)
                    weighed = has_weight(r.layer(k), i, r.wBytes);
                if (weighed) continue;
                for (size_t c = 0; c < 4; ++c)
                    r.out[y * 4 * w + c * w + x] = merged[y * 4 * w + c * w + x];
            }
    });
    image_stats(r.width, r.height, r.out, r.stats);
    return 0;
}

}  // namespace

int deghost_with_threads(int nThreads, ProgressCallback callback, DeghostParams* params, int count,
                         int width, int height, int outRowLength, OptimParams optim,
                         int outBgrOrder, int spp, int bpsIn, int bpsOut, int weightBits,
                         int pyramidBits, long pyramidLength, int wrap, const float* baseEv,
                         uint8_t* photos, const uint8_t* masks, float* stats, uint8_t* out,
                         const GhostBracket* bracket) {
    Removal r({nThreads,    callback, params, count,  width,      height,      outRowLength,  optim,
               outBgrOrder, spp,      bpsIn,  bpsOut, weightBits, pyramidBits, pyramidLength, wrap,
               baseEv,      photos,   masks,  stats,  out,        bracket});
    if (Verdict v = check_arguments(r)) return *v;
    if (Verdict v = pass_unmasked(r)) return *v;
    if (Verdict v = plan_buffers(r)) return *v;
    if (Verdict v = make_weights(r)) return *v;
    if (Verdict v = start_result(r)) return *v;
    // The merged image first: its extremes set the scale of the base photos.
    for (int k = count - 1; k >= 0; --k)
        if (Verdict v = blend_photo(r, k)) return *v;
    const int rc = deghost3(nThreads, params, r.nLevels, r.levels.get(), spp, bpsOut, r.pyr16,
                            outRowLength, outBgrOrder, wrap, r.result, stats, out);
    if (rc > 0 && r.composited())
        if (const int kept = keep_fills_and_merged(r); kept < 0) return kept;
    progress(callback, 0.95f);
    return rc;
}

int lv_deghost_with_bracket(ProgressCallback callback, DeghostParams* params, int count, int width,
                            int height, int outRowLength, OptimParams optim, int outBgrOrder,
                            int spp, int bpsIn, int bpsOut, int weightBits, int pyramidBits,
                            long pyramidLength, int wrap, const float* baseEv, uint8_t* photos,
                            const int* unused, const uint8_t* masks, float* stats, uint8_t* out,
                            const GhostBracket* bracket) {
    (void)unused;
    return deghost_with_threads(merge_thread_count(), callback, params, count, width, height,
                                outRowLength, optim, outBgrOrder, spp, bpsIn, bpsOut, weightBits,
                                pyramidBits, pyramidLength, wrap, baseEv, photos, masks, stats, out,
                                bracket);
}

int lv_deghost(ProgressCallback callback, DeghostParams* params, int count, int width, int height,
               int outRowLength, OptimParams optim, int outBgrOrder, int spp, int bpsIn, int bpsOut,
               int weightBits, int pyramidBits, long pyramidLength, int wrap, const float* baseEv,
               uint8_t* photos, const int* unused, const uint8_t* masks, float* stats,
               uint8_t* out) {
    return lv_deghost_with_bracket(callback, params, count, width, height, outRowLength, optim,
                                   outBgrOrder, spp, bpsIn, bpsOut, weightBits, pyramidBits,
                                   pyramidLength, wrap, baseEv, photos, unused, masks, stats, out,
                                   nullptr);
}
