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
inline int long_side(int w, int h, bool landscape) {
    return landscape ? w : int(3.0 * h / 4.0);
}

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
    for (size_t i = 0; i < pixels; ++i)
        grid[i] = float(std::log(double(grid[i])));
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

// What the stages of one run share: the call's arguments, the plan and what each stage
// leaves for the next.
struct EnhancerRun {
    int kind = 0;
    float* settings = nullptr;
    const uint8_t* map = nullptr;
    LogLumStats* stats = nullptr;
    const float* table = nullptr;
    const float* curve = nullptr;
    DimParams dim{};
    OptimParams optim{};
    ProgressCallback callback = nullptr;
    const uint8_t* source = nullptr;
    uint8_t* work = nullptr;
    EnhancerRunTimes* times = nullptr;
    StepClock* clock = nullptr;

    int w = 0, h = 0, layout = 0;
    int cache = 0;  ///< slot 19: 0 full run, 1 render from the kept core, 2 keep it
    bool keep = false;
    bool columns = false;  ///< a render from the core that changes a column range only
    int resampleType = 0;  ///< lv_downsample's type of the source in memory
    int stage0Kind = 0;    ///< negative: the float layout skips stage 0
    size_t I = 0;          ///< input bytes
    int L = 0;             ///< the plan's level count
    int64_t plan[2] = {};
    size_t total = 0;
    size_t S = 0, O = 0, pixels = 0;  ///< core offset, output bytes, pixels

    WorkBuffer<uint8_t> columnCopy;  ///< the earlier output (column-range renders)
    EnhancerReduction red{};
    WorkBuffer<uint8_t> reduced;  ///< the reduced solution of the large-image path
    float* stage = nullptr;       ///< the stage region
    float* data = nullptr;        ///< where stage 2 starts: the stage region or the grid
    int levels = 0;               ///< levels handed to stage 2

    int read_file(uint8_t* to) const {
        const int r = lv_io_read_rgbe(w, h, optim.sourceFile, to);
        return r < 0 ? r - 100 : 0;
    }
};

// Each stage returns 0 for the next stage to run, or what the entry returns.

// The earlier output, whose columns outside the range the render keeps.
int keep_earlier_columns(EnhancerRun& r) {
    if (r.columns) {
        r.columnCopy = alloc_work<uint8_t>(r.O);
        if (!r.columnCopy) return kErrNoMemory;
        std::memcpy(r.columnCopy.get(), r.work, r.O);
    }
    r.clock->charge(EnhancerRunTimes::kCopies);
    return 0;
}

// Whether the large-image path runs (run mode 1) and its reduction list; run mode 9 ends the
// call with the list's size count and the reduced size at work.
int plan_reduction(EnhancerRun& r) {
    OptimParams& optim = r.optim;
    // File source on the large-image path: the image goes to byte I, out of the way of the
    // reduced copy at byte 0.
    if (!r.source && optim.runMode == 1) {
        if (r.total < 2 * r.I) {
            std::printf(
                "work has %zu bytes allocated, which is less than twice the size of "
                "the input image %zu\n",
                r.total, r.I);
            return -12;
        }
        const int rc = r.read_file(r.work + r.I);
        if (rc < 0) return rc;
    }
    if (optim.runMode == 1 && long_side(r.w, r.h, r.w > r.h) <= 512) optim.runMode = 0;
    if (optim.runMode == 1 || optim.runMode == 9) {
        if (enhancer_reduction(r.w, r.h, r.settings, &r.red) < 0) {
            optim.runMode = 0;
        } else if (optim.runMode == 9) {
            const int32_t size[2] = {r.red.width[r.red.count - 1], r.red.height[r.red.count - 1]};
            std::memcpy(r.work, size, sizeof size);
            return r.red.count;
        }
    }
    return 0;
}

// The large-image path's reduced solve: stages 1 and 2 on a downsampled copy, its solution
// left at the start of `reduced`. A reduced solve that fails leaves nothing to start from: the
// full-size solve then runs from zero, as for any image without the path.
int solve_reduced(EnhancerRun& r) {
    OptimParams& optim = r.optim;
    const DimParams& dim = r.dim;
    const int kind = r.kind, w = r.w, h = r.h;
    const float* settings = r.settings;
    if (optim.runMode == 1) {
        const int rw = r.red.width[r.red.count - 1], rh = r.red.height[r.red.count - 1];
        // The reduced copy's rows are rw x spp samples long, as lv_downsample writes them.
        const DimParams rd = make_dim_params(rw, rh, dim.spp, 8, 8, rw * dim.spp, rw * dim.spp);
        int64_t rplan[2];
        size_t rtotal = 0;
        const int Lr = mem4enhancer(kind, r.settings, rplan, &rtotal, rd);
        r.reduced = alloc_work<uint8_t>(rtotal, true);
        if (!r.reduced) return kErrNoMemory;
        const uint8_t* from = r.source ? r.source : r.work + r.I;
        const int inRow = kind == 0 ? dim.spp * w : dim.rowIn;
        const int type = r.source ? r.resampleType : dim.bpsIn;
        int rc = lv_downsample(w, h, inRow, rw, rh, rw * dim.spp, dim.spp, type, from, r.work);
        bool ok = rc > 0;
        if (ok) {
            OptimParams ro;
            init_optim_param(&ro);
            ro.nbProc = optim.nbProc;
            LogLumStats rstats{};
            float* rwork = reinterpret_cast<float*>(r.reduced.get() + rplan[0]);
            rc = calc_tm1(kind, r.settings, Lr, &rstats, r.table, r.curve, rd, ro, nullptr, r.work,
                          rwork);
            ok = rc >= 0;
            if (ok) {
                if (setting(settings, de_slot::kSmoothingMode) > 0.0f) {
                    rc = calc_tm2new2(std::max(1, Lr - 1), r.settings, nullptr, rwork, rd, ro);
                } else {
                    EnhancerRelaxLevels lv;
                    rc = enhancer_relax_levels(rw, rh, Lr, &lv);
                    if (rc == 0)
                        rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0, Lr,
                                         r.settings, rd, ro, nullptr, nullptr, rwork);
                }
                ok = rc >= 0;
                // The reduced solution goes to the block's start for the enlargement.
                if (ok)
                    std::memmove(r.reduced.get(), rwork, size_t(rw) * size_t(rh) * sizeof(float));
            }
        }
        if (!ok) {
            optim.runMode = 0;
            r.reduced.reset();
        }
    }
    r.clock->charge(EnhancerRunTimes::kReduced);
    return 0;
}

// The input at byte 0 of the block: from memory, from the file read for the large-image path,
// or from the file now.
int copy_input(EnhancerRun& r) {
    if (r.layout == 0) {
        if (r.source) {
            std::memcpy(r.work, r.source, r.I);
        } else if (r.optim.runMode == 1) {
            std::memcpy(r.work, r.work + r.I, r.I);
        } else {
            const int rc = r.read_file(r.work);
            if (rc < 0) return rc;
        }
    }
    r.clock->charge(EnhancerRunTimes::kInputCopy);
    return 0;
}

// Stages 0 and 1: the log-luminance pyramid and the right-hand side in the stage region.
int run_stages01(EnhancerRun& r) {
    r.L = mem4enhancer(r.kind, r.settings, r.plan, &r.total, r.dim);
    r.stage = reinterpret_cast<float*>(r.work + r.S);
    const int rc = calc_tm1(r.stage0Kind, r.settings, r.L, r.stats, r.table, r.curve, r.dim,
                            r.optim, r.callback, r.work, r.stage);
    if (rc < 0) return rc;
    progress(r.callback, 0.4f);
    r.clock->charge(EnhancerRunTimes::kStages01);
    return 0;
}

// Starting solution: the reduced solution enlarged size by size up to the full size; without
// one the solve starts from zero in the stage region.
void choose_start(EnhancerRun& r) {
    OptimParams& optim = r.optim;
    r.levels = r.L;
    r.data = r.stage;
    if (optim.runMode == 1 && r.reduced) {
        r.levels = enhancer_start_levels(r.red, r.L);
        float* grid = reinterpret_cast<float*>(r.work);
        if (enhancer_start_solution(r.red, &r.reduced, enhancer_params(r.settings).wrap ? 1 : 0,
                                    grid) == 0) {
            r.data = grid;
        } else {
            optim.runMode = 0;
            r.levels = r.L;
        }
    } else if (optim.runMode == 1) {
        optim.runMode = 0;
    }
    r.clock->charge(EnhancerRunTimes::kStart);
    if (r.times) {
        r.times->largeImagePath = optim.runMode == 1;
        r.times->slider = enhancer_slider_mode(r.settings);
    }
}

// Stage 2: the relaxation ("Light") or the conjugate gradients ("Slider"). Both solvers leave
// exp(u) at the start of the stage region (on the large-image path the relaxation works on
// the image region and writes exp(u) over its right-hand side).
int run_stage2(EnhancerRun& r) {
    int rc = 0;
    if (!enhancer_slider_mode(r.settings)) {
        EnhancerRelaxLevels lv;
        rc = enhancer_relax_levels(r.w, r.h, r.levels, &lv);
        if (rc < 0) return rc;
        if (r.times) r.times->levels = r.levels;
        rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length,
                         r.optim.runMode == 1 ? int64_t(r.S) : 0, r.levels, r.settings, r.dim,
                         r.optim, nullptr, r.callback, r.data);
    } else {
        // As many levels as stage 1 wrote right-hand sides: one even when L is 1.
        if (r.times) r.times->levels = std::max(1, r.levels - 1);
        rc = calc_tm2new2(std::max(1, r.levels - 1), r.settings, r.callback, r.stage, r.dim,
                          r.optim, r.times ? &r.times->solve : nullptr);
    }
    r.clock->charge(EnhancerRunTimes::kStage2);
    if (rc < 0) return rc;
    progress(r.callback, 0.8f);
    return 0;
}

// Final stage: the source back at byte 0, the core (the stage-2 solution at S) copied aside,
// the mapping into the stage region, the output moved to byte 0 and a kept core put at S.
// Returns calc_tm3's result, or a negative code before it runs.
int run_final(EnhancerRun& r) {
    uint8_t* work = r.work;
    const size_t S = r.S, O = r.O, pixels = r.pixels;
    r.clock->mark();
    if (r.source) {
        std::memcpy(work, r.source, r.I);
    } else {
        const int rc = r.read_file(work);
        if (rc < 0) return rc;
    }
    WorkBuffer<float> core = alloc_work<float>(pixels);
    if (!core) return -304;
    std::memcpy(core.get(), work + S, pixels * sizeof(float));
    WorkBuffer<float> keepBuffer;
    if (r.keep) {
        keepBuffer = alloc_work<float>(pixels);
        if (!keepBuffer) return -305;
    }
    if (r.columnCopy) {
        std::memcpy(work + S, r.columnCopy.get(), O);
        r.columnCopy.reset();
    }
    r.clock->charge(EnhancerRunTimes::kCopies);
    const int rc = calc_tm3(r.layout == 10 ? 10 : r.kind, r.settings, r.map, r.stats, r.table,
                            r.curve, r.dim, r.optim, r.layout == 0 ? r.callback : nullptr, r.keep,
                            keepBuffer.get(), work, core.get(), work + S);
    r.clock->charge(EnhancerRunTimes::kFinal);
    std::memmove(work, work + S, O);
    // The kept core lies at S, which the plan puts at or beyond the output's end.
    if (r.keep && r.source) std::memcpy(work + S, keepBuffer.get(), pixels * sizeof(float));
    r.clock->charge(EnhancerRunTimes::kMove);
    progress(r.callback, 1.0f);
    return rc;
}

}  // namespace

int lv_tm_enhancer(int kind, float* settings, const uint8_t* map, LogLumStats* stats,
                   const float* table, const float* curve, DimParams dim, OptimParams optim,
                   ProgressCallback callback, const uint8_t* source, uint8_t* work,
                   EnhancerRunTimes* times) {
    if (times) *times = EnhancerRunTimes{};
    StepClock clock(times);
    const int w = dim.width, h = dim.height, layout = dim.layout2;
    const int cache = setting_int(settings, common_slot::kCacheMode);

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

    EnhancerRun r;
    r.kind = kind, r.settings = settings, r.map = map, r.stats = stats;
    r.table = table, r.curve = curve, r.dim = dim, r.optim = optim, r.callback = callback;
    r.source = source, r.work = work, r.times = times, r.clock = &clock;
    r.w = w, r.h = h, r.layout = layout, r.cache = cache;
    r.keep = cache == 2;
    r.resampleType = layout == 10 ? 323 : dim.bpsIn;
    r.stage0Kind = layout <= 0 ? kind : -1;
    r.I = (kind == 0 && layout == 0)
              ? size_t(4) * size_t(w) * size_t(h)
              : size_t(h) * size_t(dim.rowIn) * size_t(std::max(dim.bpsIn, 8) / 8);
    const float s56 = setting(settings, common_slot::kFirstColumn),
                s57 = setting(settings, common_slot::kLastColumn);
    r.columns =
        cache == 1 && ((s56 > 0.0f && s56 < float(w - 1)) || (s57 > 0.0f && s57 < float(w)));

    // The large-image path is for the "Light" smoothing mode only (a run-mode-9 call in the
    // "Slider" mode makes a full run).
    if (enhancer_slider_mode(settings)) r.optim.runMode = 0;

    r.L = mem4enhancer(kind, settings, r.plan, &r.total, dim);
    if (!work) return -400;
    r.S = size_t(r.plan[0]);
    r.O = size_t(h) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8);
    r.pixels = size_t(w) * size_t(h);
    clock.charge(EnhancerRunTimes::kPlan);

    if (const int rc = keep_earlier_columns(r)) return rc;
    if (cache != 1) {
        if (const int rc = plan_reduction(r)) return rc;
        if (const int rc = solve_reduced(r)) return rc;
    }
    // The temporary-file mode keeps its stages apart: its data live in files.
    if (r.optim.tempFileMode != 0)
        return enhancer_temp_file_run(settings, map, stats, table, curve, dim, r.optim, callback,
                                      r.L, work, r.reduced ? &r.red : nullptr, &r.reduced,
                                      r.columnCopy.get());
    if (cache != 1) {
        if (const int rc = copy_input(r)) return rc;
        if (const int rc = run_stages01(r)) return rc;
        choose_start(r);
        if (const int rc = run_stage2(r)) return rc;
    }
    return run_final(r);
}
