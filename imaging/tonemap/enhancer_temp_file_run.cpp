// The Details Enhancer entry in the temporary-file mode: stages 0 and 1 at the start of the
// work memory with the Radiance file going through the first temporary path and the pyramid
// through the third, the "Light" mode's right-hand side parked in the second path as the
// relaxation's stream (on the large-image path the relaxation then starts from the enlarged
// reduced solution, laid out at the start of the work memory), stage 2, then the final stage
// reading exp(u) back from the second path into the work memory and mapping it in place while
// it reads the source rows from the first. A render that keeps its core leaves the normalised
// values in the second path, where a reuse render finds them.
#include <cstdio>
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

// The kept core: the values normalised here, as the final stage would, and parked in the
// second path in place of exp(u).
int keep_core(const float* settings, DimParams dim, const OptimParams& optim, uint8_t* values) {
    const size_t pixels = size_t(dim.width) * size_t(dim.height);
    WorkBuffer<float> core = alloc_work<float>(pixels);
    if (!core) return -305;
    std::memcpy(core.get(), values, pixels * sizeof(float));
    const int rc = tm30(settings, core.get(), dim);
    if (rc < 0) return rc;
    EnhancerTempFile out(enhancer_tf_open(optim.tempPath2, "wb"));
    if (!out) {
        std::printf("can not open temporary file iofpTempPath1\n");
        return -150;
    }
    if (enhancer_tf_write(core.get(), pixels, out.get()) != 4) {
        std::printf("could not write to temporary file iofpTempPath1\n");
        return -151;
    }
    std::memcpy(values, core.get(), pixels * sizeof(float));
    return 0;
}

}  // namespace

int enhancer_temp_file_run(float* settings, const uint8_t* map, LogLumStats* stats,
                           const float* table, const float* curve, DimParams dim, OptimParams optim,
                           ProgressCallback callback, int levels, uint8_t* work,
                           const EnhancerReduction* reduction, WorkBuffer<uint8_t>* reduced,
                           const uint8_t* earlier) {
    const int w = dim.width, h = dim.height;
    const size_t pixels = size_t(w) * size_t(h);
    float* stage = reinterpret_cast<float*>(work);
    const int cache = lv_tonemap_internal::setting_int(settings, common_slot::kCacheMode);
    if (cache != 1) {
        int rc =
            calc_tm1(0, settings, levels, stats, table, curve, dim, optim, callback, work, stage);
        if (rc < 0) return rc;
        if (!enhancer_slider_mode(settings)) {
            EnhancerTempFile stream(enhancer_tf_open(optim.tempPath2, "wb+"));
            if (!stream) {
                std::printf("can not open temporary file iofpTempPath1\n");
                return -150;
            }
            if (enhancer_tf_write(stage, pixels, stream.get()) != 4) {
                std::printf("could not write to temporary file iofpTempPath1\n");
                return -151;
            }
            progress(callback, 0.4f);
            // With the right-hand side parked, the start of the work memory is free for the
            // starting solution: the relaxation keeps its first w x h values as its start.
            int n = levels;
            if (optim.runMode == 1 && reduction && reduced && *reduced) {
                n = enhancer_start_levels(*reduction, levels);
                if (enhancer_start_solution(*reduction, reduced,
                                            enhancer_params(settings).wrap ? 1 : 0, stage) != 0) {
                    optim.runMode = 0;
                    n = levels;
                }
            } else if (optim.runMode == 1) {
                optim.runMode = 0;
            }
            EnhancerRelaxLevels lv;
            rc = enhancer_relax_levels(w, h, n, &lv);
            if (rc < 0) return rc;
            rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0, n, settings,
                             dim, optim, stream.get(), callback, stage);
        } else {
            progress(callback, 0.4f);
            rc = calc_tm2new2(std::max(1, levels - 1), settings, callback, stage, dim, optim);
        }
        if (rc < 0) return rc;
        progress(callback, 0.8f);
    }
    const size_t offset = 2 * size_t(h) * (size_t(dim.rowOut) - 2 * size_t(w));
    {
        EnhancerTempFile in(enhancer_tf_open(optim.tempPath2, "rb"));
        if (!in) return -201;
        if (enhancer_tf_read(work + offset, pixels, in.get()) != 4) {
            std::printf("could not read from temporary file before calc_tm3\n");
            return -202;
        }
    }
    const bool keep = cache == 2;
    const float slot19 = settings[common_slot::kCacheMode];
    if (keep) {
        const int rc = keep_core(settings, dim, optim, work + offset);
        if (rc < 0) return rc;
        // The values are normalised already: the final stage maps them as a reuse render does.
        settings[common_slot::kCacheMode] = 1.0f;
    }
    const int rc = calc_tm3(0, settings, map, stats, table, curve, dim, optim, callback, 0, nullptr,
                            work, nullptr, work);
    if (keep) settings[common_slot::kCacheMode] = slot19;
    if (earlier) {
        // Only the range's columns are new: every other byte of a row is the earlier output's.
        const float s56 = lv_tonemap_internal::setting(settings, common_slot::kFirstColumn);
        const float s57 = lv_tonemap_internal::setting(settings, common_slot::kLastColumn);
        const size_t c0 = (s56 > 0.0f && s56 < float(w - 1)) ? size_t(s56) : 0;
        const size_t c1 = (s57 > 0.0f && s57 < float(w)) ? size_t(s57) : size_t(w);
        const size_t px = size_t(std::max(dim.spp, 3)) * size_t(dim.bpsOut / 8);
        const size_t row = size_t(dim.rowOut) * size_t(dim.bpsOut / 8);
        for (int y = 0; y < h; ++y) {
            uint8_t* to = work + size_t(y) * row;
            const uint8_t* from = earlier + size_t(y) * row;
            if (c1 <= c0) {
                std::memcpy(to, from, row);
                continue;
            }
            std::memcpy(to, from, c0 * px);
            std::memcpy(to + c1 * px, from + c1 * px, row - c1 * px);
        }
    }
    progress(callback, 1.0f);
    return rc;
}
