// Details Enhancer entry: plans the one block of work memory, optionally solves a reduced
// copy of a large image first (its solution, enlarged, is the relaxation's starting point),
// runs stages 1, 2 and the final stage and leaves the finished image at byte 0 of the block.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

#include <chrono>

#include "imaging/fileio/radiance.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;

namespace {

constexpr int kMaxReductions = 40;

bool is_radiance_name(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (!dot || std::strlen(dot + 1) < 3) return false;
    return std::strncmp(dot + 1, "hdr", 3) == 0 || std::strncmp(dot + 1, "HDR", 3) == 0;
}

// The long side the large-image path measures: the width of a landscape image, three
// quarters of the height of a portrait one.
inline int long_side(int w, int h, bool landscape) { return landscape ? w : int(3.0 * h / 4.0); }

}  // namespace

int enhancer_reduction(int w, int h, const float* settings, EnhancerReduction* out) {
    EnhancerReduction r{};
    const bool landscape = w > h;
    const int m = int(std::log(double(float(w + h)) * 0.5) * 1.4426950408889634);
    int k = 0;
    if (long_side(w, h, landscape) > 1024 && m >= 1) {
        int cw = w, ch = h;
        for (;;) {
            if (cw >= 4 && ch >= 4) {
                cw = (cw + 1) / 2;
                ch = (ch + 1) / 2;
            }
            if (long_side(cw, ch, landscape) <= 1024) break;
            if (++k >= m) break;
        }
    }
    const int f = setting(settings, de_slot::kSmoothingMode) <= 0.0f ? 1 : 0;
    r.halvings = k;
    r.extra = f;
    r.count = k + f + 1;
    if (r.count > kMaxReductions) return -1;
    int cw = w, ch = h;
    int64_t total = 0;
    for (int i = 0; i < r.count; ++i) {
        r.width[i] = cw;
        r.height[i] = ch;
        r.offset[i] = total;
        total += int64_t(cw) * ch;
        cw = (cw + 1) / 2;
        ch = (ch + 1) / 2;
    }
    r.length = total;
    *out = r;
    return r.count;
}

int enhancer_start_levels(const EnhancerReduction& red, int L) {
    return std::min(red.halvings + 2 * red.extra + 1, L);
}

int enhancer_start_solution(const EnhancerReduction& red, WorkBuffer<uint8_t>* reduced, int wrap,
                            float* grid) {
    const int last = red.count - 1;
    if (last < 0 || !*reduced) return -1;
    std::memcpy(grid + red.offset[last], reduced->get(),
                size_t(red.width[last]) * size_t(red.height[last]) * sizeof(float));
    reduced->reset();
    // From the smallest size up, each slot enlarged into the next larger one.
    for (int i = last; i >= 1; --i)
        if (tm1_init(red.width[i - 1], red.height[i - 1], red.width[i], red.height[i], wrap,
                     grid + red.offset[i], grid + red.offset[i - 1]) < 0)
            return -1;
    const size_t pixels = size_t(red.width[0]) * size_t(red.height[0]);
    for (size_t i = 0; i < pixels; ++i) grid[i] = float(std::log(double(grid[i])));
    return 0;
}

namespace {

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Charges the time and page faults since the last mark to a step of the run's record.
class StepClock {
  public:
    explicit StepClock(EnhancerRunTimes* t) : t_(t) {
        if (t_) mark();
    }
    void charge(EnhancerRunTimes::Step step) {
        if (!t_) return;
        const auto now = std::chrono::steady_clock::now();
        const long f = minor_faults();
        t_->seconds[step] += std::chrono::duration<double>(now - last_).count();
        t_->faults[step] += f - faults_;
        last_ = now;
        faults_ = f;
    }
    void mark() {
        last_ = std::chrono::steady_clock::now();
        faults_ = minor_faults();
    }

  private:
    EnhancerRunTimes* t_;
    std::chrono::steady_clock::time_point last_{};
    long faults_ = 0;
};

}  // namespace

int lv_tm_enhancer(int kind, float* settings, const uint8_t* map, LogLumStats* stats,
                   const float* table, const float* curve, DimParams dim, OptimParams optim,
                   ProgressCallback callback, const uint8_t* source, uint8_t* work,
                   EnhancerRunTimes* times) {
    if (times) *times = EnhancerRunTimes{};
    StepClock clock(times);
    const int w = dim.width, h = dim.height, layout = dim.layout2;
    const int cache = setting_int(settings, common_slot::kCacheMode);
    const bool keep = cache == 2;

    // Source.
    if (!source) {
        if (!optim.sourceFile) {
            std::printf("Input buffer is null and optimParam.sourceFile null as well\n");
            return -10;
        }
        if (!is_radiance_name(optim.sourceFile)) {
            std::printf("optimParam.sourceFile is not a Radiance (.hdr) file\n");
            return -11;
        }
    }
    // Images the method cannot plan or write are refused before anything is touched.
    if (w < 10 || h < 10 || dim.spp < 1) return -1;
    if (layout <= 0 && kind != 0 && kind != 1 && kind != 2) return -3;
    if (!sample_bits_ok(dim.bpsOut)) return -3;
    if (int64_t(dim.rowOut) < int64_t(w) * dim.spp) return -1;
    if ((kind != 0 || layout > 0) && int64_t(dim.rowIn) < int64_t(w) * dim.spp) return -1;
    if (optim.tempFileMode != 0) {
        // The mode reads its source from the Radiance file, never from memory.
        if (!optim.sourceFile) {
            std::printf("Input buffer is null and optimParam.sourceFile null as well\n");
            return -10;
        }
        if (!is_radiance_name(optim.sourceFile)) {
            std::printf("optimParam.sourceFile is not a Radiance (.hdr) file\n");
            return -11;
        }
        // Its final stage maps in place over the values 2 x h x (row length - 2w) bytes in.
        if (kind != 0 || layout != 0 || int64_t(dim.rowOut) < 2 * int64_t(w)) return -1;
        source = nullptr;
    }

    const int resampleType = layout == 10 ? 323 : dim.bpsIn;
    const int stage0Kind = layout <= 0 ? kind : -1;
    const size_t I = (kind == 0 && layout == 0)
                         ? size_t(4) * size_t(w) * size_t(h)
                         : size_t(h) * size_t(dim.rowIn) * size_t(std::max(dim.bpsIn, 8) / 8);
    const float s56 = setting(settings, common_slot::kFirstColumn),
                s57 = setting(settings, common_slot::kLastColumn);
    const bool columns = cache == 1 && ((s56 > 0.0f && s56 < float(w - 1)) || (s57 > 0.0f && s57 < float(w)));

    // The large-image path is for the "Light" smoothing mode only (a run-mode-9 call in the
    // "Slider" mode makes a full run).
    if (enhancer_slider_mode(settings)) optim.runMode = 0;

    int64_t plan[2];
    size_t total = 0;
    int L = mem4enhancer(kind, settings, plan, &total, dim);
    if (!work) return -400;
    // The mode's output and the values it maps in place end 2 x h x row length bytes in,
    // within the plan's total (at least twice the output bytes).
    const bool inFile = optim.tempFileMode != 0;
    const size_t S = size_t(plan[0]);
    const size_t O = size_t(h) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8);
    const size_t pixels = size_t(w) * size_t(h);

    // The earlier output, whose columns outside the range the render keeps.
    clock.charge(EnhancerRunTimes::kPlan);
    WorkBuffer<uint8_t> columnCopy;
    if (columns) {
        columnCopy = alloc_work<uint8_t>(O);
        if (!columnCopy) return kErrNoMemory;
        std::memcpy(columnCopy.get(), work, O);
    }
    clock.charge(EnhancerRunTimes::kCopies);

    auto read_file = [&](uint8_t* to) {
        const int r = lv_io_read_rgbe(w, h, optim.sourceFile, to);
        return r < 0 ? r - 100 : 0;
    };

    EnhancerReduction red{};
    WorkBuffer<uint8_t> reduced;
    if (cache != 1) {
        // File source on the large-image path: the image goes to byte I, out of the way of
        // the reduced copy at byte 0.
        if (!source && optim.runMode == 1) {
            if (total < 2 * I) {
                std::printf("work has %zu bytes allocated, which is less than twice the size of "
                            "the input image %zu\n", total, I);
                return -12;
            }
            const int r = read_file(work + I);
            if (r < 0) return r;
        }
        if (optim.runMode == 1 && long_side(w, h, w > h) <= 512) optim.runMode = 0;
        if (optim.runMode == 1 || optim.runMode == 9) {
            if (enhancer_reduction(w, h, settings, &red) < 0) {
                optim.runMode = 0;
            } else if (optim.runMode == 9) {
                const int32_t size[2] = {red.width[red.count - 1], red.height[red.count - 1]};
                std::memcpy(work, size, sizeof size);
                return red.count;
            }
        }
        if (optim.runMode == 1) {
            const int rw = red.width[red.count - 1], rh = red.height[red.count - 1];
            // The reduced copy's rows are rw x spp samples long, as lv_downsample writes them.
            const DimParams rd = make_dim_params(rw, rh, dim.spp, 8, 8, rw * dim.spp, rw * dim.spp);
            int64_t rplan[2];
            size_t rtotal = 0;
            const int Lr = mem4enhancer(kind, settings, rplan, &rtotal, rd);
            reduced = alloc_work<uint8_t>(rtotal, true);
            if (!reduced) return kErrNoMemory;
            const uint8_t* from = source ? source : work + I;
            const int inRow = kind == 0 ? dim.spp * w : dim.rowIn;
            const int type = source ? resampleType : dim.bpsIn;
            int rc = lv_downsample(w, h, inRow, rw, rh, rw * dim.spp, dim.spp, type, from, work);
            // A reduced solve that fails leaves nothing to start from: the full-size solve then
            // runs from zero, as for any image without the path.
            bool ok = rc > 0;
            if (ok) {
                OptimParams ro;
                init_optim_param(&ro);
                ro.nbProc = optim.nbProc;
                LogLumStats rstats{};
                float* rwork = reinterpret_cast<float*>(reduced.get() + rplan[0]);
                rc = calc_tm1(kind, settings, Lr, &rstats, table, curve, rd, ro, nullptr, work, rwork);
                ok = rc >= 0;
                if (ok) {
                    if (setting(settings, de_slot::kSmoothingMode) > 0.0f) {
                        rc = calc_tm2new2(std::max(1, Lr - 1), settings, nullptr, rwork, rd, ro);
                    } else {
                        EnhancerRelaxLevels lv;
                        rc = enhancer_relax_levels(rw, rh, Lr, &lv);
                        if (rc == 0)
                            rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0,
                                             Lr, settings, rd, ro, nullptr, nullptr, rwork);
                    }
                    ok = rc >= 0;
                    // The reduced solution goes to the block's start for the enlargement.
                    if (ok) std::memmove(reduced.get(), rwork, size_t(rw) * size_t(rh) * sizeof(float));
                }
            }
            if (!ok) {
                optim.runMode = 0;
                reduced.reset();
            }
        }
        clock.charge(EnhancerRunTimes::kReduced);
    }
    if (inFile)
        return enhancer_temp_file_run(settings, map, stats, table, curve, dim, optim, callback, L,
                                      work, reduced ? &red : nullptr, &reduced, columnCopy.get());

    if (cache != 1) {
        // Input copy.
        if (layout == 0) {
            if (source) {
                std::memcpy(work, source, I);
            } else if (optim.runMode == 1) {
                std::memcpy(work, work + I, I);
            } else {
                const int r = read_file(work);
                if (r < 0) return r;
            }
        }

        clock.charge(EnhancerRunTimes::kInputCopy);

        // Stages 0 and 1.
        L = mem4enhancer(kind, settings, plan, &total, dim);
        float* stage = reinterpret_cast<float*>(work + S);
        int rc = calc_tm1(stage0Kind, settings, L, stats, table, curve, dim, optim, callback, work, stage);
        if (rc < 0) return rc;
        progress(callback, 0.4f);
        clock.charge(EnhancerRunTimes::kStages01);

        // Starting solution: the reduced solution enlarged size by size up to the full size.
        int levels = L;
        float* data = stage;
        if (optim.runMode == 1 && reduced) {
            levels = enhancer_start_levels(red, L);
            float* grid = reinterpret_cast<float*>(work);
            if (enhancer_start_solution(red, &reduced, enhancer_params(settings).wrap ? 1 : 0,
                                        grid) == 0) {
                data = grid;
            } else {
                optim.runMode = 0;
                levels = L;
            }
        } else if (optim.runMode == 1) {
            optim.runMode = 0;
        }

        clock.charge(EnhancerRunTimes::kStart);
        if (times) {
            times->largeImagePath = optim.runMode == 1;
            times->slider = enhancer_slider_mode(settings);
        }

        // Stage 2.
        if (!enhancer_slider_mode(settings)) {
            EnhancerRelaxLevels lv;
            rc = enhancer_relax_levels(w, h, levels, &lv);
            if (rc < 0) return rc;
            if (times) times->levels = levels;
            rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length,
                             optim.runMode == 1 ? int64_t(S) : 0, levels, settings, dim, optim,
                             nullptr, callback, data);
        } else {
            // As many levels as stage 1 wrote right-hand sides: one even when L is 1.
            if (times) times->levels = std::max(1, levels - 1);
            rc = calc_tm2new2(std::max(1, levels - 1), settings, callback, stage, dim, optim,
                              times ? &times->solve : nullptr);
        }
        clock.charge(EnhancerRunTimes::kStage2);
        if (rc < 0) return rc;
        // Both solvers leave exp(u) at the start of the stage region (on the large-image path
        // the relaxation works on the image region and writes exp(u) over its right-hand side).
        progress(callback, 0.8f);
    }

    // Final stage.
    clock.mark();
    if (source) {
        std::memcpy(work, source, I);
    } else {
        const int r = read_file(work);
        if (r < 0) return r;
    }
    WorkBuffer<float> core = alloc_work<float>(pixels);
    if (!core) return -304;
    std::memcpy(core.get(), work + S, pixels * sizeof(float));
    WorkBuffer<float> keepBuffer;
    if (keep) {
        keepBuffer = alloc_work<float>(pixels);
        if (!keepBuffer) return -305;
    }
    if (columnCopy) {
        std::memcpy(work + S, columnCopy.get(), O);
        columnCopy.reset();
    }
    clock.charge(EnhancerRunTimes::kCopies);
    const int rc = calc_tm3(layout == 10 ? 10 : kind, settings, map, stats, table, curve, dim, optim,
                            layout == 0 ? callback : nullptr, keep, keepBuffer.get(), work, core.get(),
                            work + S);
    clock.charge(EnhancerRunTimes::kFinal);
    std::memmove(work, work + S, O);
    // The kept core lies at S, which the plan puts at or beyond the output's end.
    if (keep && source) std::memcpy(work + S, keepBuffer.get(), pixels * sizeof(float));
    clock.charge(EnhancerRunTimes::kMove);
    progress(callback, 1.0f);
    return rc;
}
