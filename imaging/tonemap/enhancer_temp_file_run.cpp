// The Details Enhancer entry in the temporary-file mode: stages 0 and 1 at the start of the
// work memory with the Radiance file going through the first temporary path and the pyramid
// through the third, the "Light" mode's right-hand side parked in the second path as the
// relaxation's stream, stage 2, then the final stage reading exp(u) back from the second path
// into the work memory and mapping it in place while it reads the source rows from the first.
#include <cstdio>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

int enhancer_temp_file_run(float* settings, const uint8_t* map, LogLumStats* stats,
                           const float* table, const float* curve, DimParams dim,
                           OptimParams optim, ProgressCallback callback, int levels,
                           uint8_t* work) {
    const int w = dim.width, h = dim.height;
    const size_t pixels = size_t(w) * size_t(h);
    float* stage = reinterpret_cast<float*>(work);
    if (lv_tonemap_internal::setting_int(settings, 19) != 1) {
        int rc = calc_tm1(0, settings, levels, stats, table, curve, dim, optim, callback, work, stage);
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
            EnhancerRelaxLevels lv;
            rc = enhancer_relax_levels(w, h, levels, &lv);
            if (rc < 0) return rc;
            rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0, levels,
                             settings, dim, optim, stream.get(), callback, stage);
        } else {
            progress(callback, 0.4f);
            rc = calc_tm2new2(std::max(1, levels - 1), settings, callback, stage, dim, optim);
        }
        if (rc < 0) return rc;
        progress(callback, 0.8f);
    }
    {
        EnhancerTempFile in(enhancer_tf_open(optim.tempPath2, "rb"));
        if (!in) return -201;
        const size_t offset = 2 * size_t(h) * (size_t(dim.rowOut) - 2 * size_t(w));
        if (enhancer_tf_read(work + offset, pixels, in.get()) != 4) {
            std::printf("could not read from temporary file before calc_tm3\n");
            return -202;
        }
    }
    const int rc = calc_tm3(0, settings, map, stats, table, curve, dim, optim, callback, 0, nullptr,
                            work, nullptr, work);
    progress(callback, 1.0f);
    return rc;
}
