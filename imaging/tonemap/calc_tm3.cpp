// Details Enhancer final stage: the colour tables of every settings block, the normalisation
// of the stage-2 values (tm30), and the per-pixel mapping (tm31) in row bands.
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::sanitized;
using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;

// Maps the stage-2 values onto output pixels for kinds 0, 1, 2 and 10. calc_tm3 checks the
// dimensions and builds the shape and curve colour tables of each settings block. Unless the cache
// mode is 1, it then normalises the values with tm30 and runs tm31 over row bands through
// tm3_threaded. Each band gets a copy of the dimensions with its own height and layout1 set to 0,
// and its map (two bytes per pixel), values, source and output pointers are moved to its first
// row. Only band 0 receives the progress callback. A planar layout is rearranged by
// rgb_interleaved2color_planes after all bands; the temporary-file mode skips bands and
// normalisation and makes one tm31 call.
int tm3_threaded(const Tm3Band& a, const RowBand& band) {
    const size_t w = size_t(a.dim.width), first = size_t(band.firstRow);
    size_t srcRow;
    // Source row stride in bytes per kind: kind 0 is 4 x width whatever rowIn says, kind 1 is two
    // bytes per rowIn unit, kind 2 one, and any other kind (10) four; e.g. kind 1 with rowIn 1920
    // steps 3840 bytes per row.
    switch (a.kind) {
        case 0:
            srcRow = 4 * w;
            break;
        case 1:
            srcRow = size_t(a.dim.rowIn) * 2;
            break;
        case 2:
            srcRow = size_t(a.dim.rowIn);
            break;
        default:
            srcRow = size_t(a.dim.rowIn) * 4;
            break;
    }
    DimParams d = a.dim;
    d.height = band.rows;
    d.layout1 = 0;
    // Output stride in bytes, e.g. rowOut 3000 samples at 16 bits gives 6000 bytes, so a band
    // starting at row 10 writes from byte 60000.
    const size_t outRow = size_t(a.dim.rowOut) * size_t(a.dim.bpsOut / 8);
    return tm31(a.kind, a.settings, a.map ? a.map + first * w * 2 : nullptr, a.stats, a.table,
                a.curve, d, a.optim, band.index == 0 ? a.callback : nullptr, a.built, a.curveOn,
                a.shapes, a.curves, a.source + first * srcRow, a.values + first * w,
                static_cast<uint8_t*>(a.out) + first * outRow);
}

int calc_tm3(int kind, const float* settings, const uint8_t* map, const LogLumStats* stats,
             const float* table, const float* curve, DimParams dim, OptimParams optim,
             ProgressCallback callback, int keep, float* keepBuffer, const uint8_t* source,
             float* values, void* out) {
    // An unsupported kind or output sample size gives -3, while impossible dimensions give -1.
    if (kind != 0 && kind != 1 && kind != 2 && kind != 10) return -3;
    if (!sample_bits_ok(dim.bpsOut)) return -3;
    if (dim.width <= 0 || dim.height <= 0) return -1;
    // Kind 0 is checked and mapped as at least three samples per pixel, so spp 1 becomes 3 and
    // rowOut must then reach 3 x width.
    const int spp = kind == 0 ? std::max(dim.spp, 3) : dim.spp;
    if (spp < 1 || int64_t(dim.rowOut) < int64_t(dim.width) * spp) return -1;
    // Kind 0 source rows are sized from the width alone, so rowIn is checked only for the other
    // kinds.
    if (kind != 0 && int64_t(dim.rowIn) < int64_t(dim.width) * spp) return -1;
    dim.spp = spp;

    // Extra blocks are read only when a map is given; a negative count gives none, and the count
    // is capped at kMaxExtraBlocks, so a setting of 3 gives four blocks including block 0.
    int n = map ? setting_int(settings, common_slot::kAdjustmentBlocks) : 0;
    n = n > 0 ? std::min(n, kMaxExtraBlocks) : 0;
    const size_t blocks = size_t(n) + 1;
    WorkBuffer<float> shapes = alloc_work<float>(blocks * 3 * kColorTableSize, true);
    WorkBuffer<float> curves = alloc_work<float>(blocks * kColorTableSize, true);
    WorkBuffer<int> built = alloc_work<int>(blocks, true);
    WorkBuffer<int> curveOn = alloc_work<int>(blocks, true);
    if (!shapes || !curves || !built || !curveOn) return kErrNoMemory;

    for (size_t b = 0; b < blocks; ++b) {
        // The block's own slots are copied with saturation, brightness and temperature cleared, so
        // only its individual-colour settings can make has_color_param return 2.
        MethodSettings copy = sanitized(settings + b * kMethodSettingsSlots);
        copy[de_slot::kSaturation] = copy[de_slot::kBrightness] = copy[de_slot::kTemperature] =
            0.0f;
        if (has_color_param(kMethodDetailsEnhancer, &copy) != 2) continue;
        float sat, temp, bri;
        const int rc = getColorAdjustmentLUTs(
            kMethodDetailsEnhancer, &copy, kColorTableSize, kColorListLength, &sat, &temp, &bri,
            shapes.get() + b * 3 * kColorTableSize, curves.get() + b * kColorTableSize);
        // Without its tables the image would pass for a success without the user's
        // individual-colour settings.
        if (rc < 0) return kErrNoMemory;
        built[b] = 1;
        // built[b] is set only for blocks whose tables were made, and the non-negative rc is kept
        // as that block's curve flag.
        curveOn[b] = rc;
    }

    // The temporary-file mode maps the whole image in one tm31 call, which reads the source
    // rows from its file and normalises the values it finds inside the output itself.
    if (optim.tempFileMode != 0)
        return tm31(kind, settings, map, stats, table, curve, dim, optim, callback, built.get(),
                    curveOn.get(), shapes.get(), curves.get(), source, values, out);
    const int threads = optim.nbProc;
    // With cache mode 1 the values are used as they stand: no normalisation and no copy into
    // keepBuffer, which otherwise receives width x height normalised floats.
    if (setting_int(settings, common_slot::kCacheMode) != 1) {
        const int rc = tm30(settings, values, dim, threads);
        if (rc < 0) return rc;
        if (keep && keepBuffer)
            std::memcpy(keepBuffer, values, size_t(dim.width) * size_t(dim.height) * sizeof(float));
    }

    const bool planar = dim.layout1 == kLayoutPlanar;
    WorkBuffer<uint8_t> scratch;
    if (planar) {
        // The rearrangement always gets a scratch of its own: the source is the caller's.
        scratch =
            alloc_work<uint8_t>(size_t(dim.height) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8));
        if (!scratch) return kErrNoMemory;
    }

    const Tm3Band a{kind,         settings, map,      stats,       table,         curve,
                    dim,          optim,    callback, built.get(), curveOn.get(), shapes.get(),
                    curves.get(), source,   values,   out};
    int rc =
        row_bands(threads, dim.height, [&](const RowBand& band) { return tm3_threaded(a, band); });
    // A negative band result is returned before any planar rearrangement.
    if (rc < 0) return rc;
    if (planar) rc = rgb_interleaved2color_planes(scratch.get(), out, dim);
    return rc;
}
