// co-zones: the Contrast Optimizer's pyramid and zone statistics on synthetic HDR scenes, at
// the default settings: the interior scene at the step-2 preview size (880 x 589) and at
// 24 MP (6000 x 4000), the night interior at the preview size (one lamp, its bulb in the
// frame), a uniform grey and a two-level scene (a dark 60 % and a bright 40 %, five decades
// apart).
//
//   co-zones [--threads N] [--skip-large] [--write <folder>]
//
// Prints per scene the level count n, the zone count and values (natural-log luminance), the
// dynamic range (slot 18) and, per level, the share of pixels whose local mean lies within
// the zone range (these take the zone maps; the others the per-pixel window).
//
// With --write, the preview-size scene's log-luminance before (co-before.pgm) and after the
// level processing and collapse (co-after.pgm), each stretched from its 0.1 % to its 99.9 %
// value: a first look at the stages together, before the final rendering exists.
//
// Exit status: 0 success, 1 a stage failed, 2 usage.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/input_file.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/night_scene.h"
#include "tests/support/rgbe_images.h"
#include "tools/tool_args.h"

namespace {

// A log-luminance plane as an 8-bit PGM, stretched from its 0.1 % to its 99.9 % value.
bool write_pgm(const std::string& path, const float* v, int w, int h, float* spread) {
    std::vector<float> sorted(v, v + int64_t(w) * h);
    std::sort(sorted.begin(), sorted.end());
    const float lo = sorted[sorted.size() / 1000],
                hi = sorted[sorted.size() - 1 - sorted.size() / 1000];
    *spread = hi - lo;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        std::fprintf(f, "P5\n%d %d\n255\n", w, h);
        for (int64_t i = 0; i < int64_t(w) * h; ++i) {
            const float t = hi > lo ? (v[i] - lo) / (hi - lo) : 0.5f;
            std::fputc(int(std::clamp(t, 0.0f, 1.0f) * 255.0f + 0.5f), f);
        }
        ok = std::fclose(f) == 0;
    }
    if (!ok)
        std::fprintf(stderr, "co-zones: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return ok;
}

// The level loop over the built pyramid (zone maps at level 0, every level processed, then
// collapsed into level 0).
void process_levels(int w, int h, float* s, std::vector<float>& pyr,
                    const std::vector<int64_t>& off, const std::vector<int>& ws,
                    const std::vector<int>& hs, int M, const float* zones, int threads) {
    const int n = co_level_count(w, h), nLev = n + 1;
    const int64_t P = int64_t(pyr.size());
    const std::vector<float> base(pyr.begin(), pyr.begin() + int64_t(w) * h);
    std::vector<float> detail(size_t(w) * h), scratch(pyr.size());
    std::vector<int16_t> maps(size_t(std::max(M, 1)) * size_t(P), 0);
    int64_t offsets[8] = {};
    for (int k = 0; k <= n; ++k) {
        co_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], 32, 0, 1.0f, 0, pyr.data() + off[k + 1],
                pyr.data() + off[k], detail.data());
        const int64_t count = int64_t(ws[k]) * hs[k];
        if (k == 0) {
            float D = 0;
            for (int64_t i = 0; i < count; ++i)
                D = std::max(D, std::fabs(detail[size_t(i)]));
            s[11] = D;
            for (int z = 0; z < M; ++z) {
                offsets[z] = z * P;
                co_precalculate(w, h, nLev, s, threads, scratch.data(), zones[z], base.data(),
                                maps.data() + z * P);
            }
        }
        const float q = float(std::pow(double(float(k) / float(n)), 5.0));
        s[5] = float(double(q * s[2]) * 0.015);
        s[7] = float((std::pow(2.0, double(s[2]) * 0.04) - 1.0) * double(q));
        co_process_level(w, h, ws[k], hs[k], k, s, M, zones, offsets, maps.data(), threads,
                         scratch.data(), base.data(), off[k], pyr.data() + off[k], detail.data());
        std::copy(detail.begin(), detail.begin() + count, pyr.begin() + off[k]);
    }
    for (int k = n; k >= 0; --k) {
        co_up(ws[k], hs[k], ws[k + 1], hs[k + 1], 0, pyr.data() + off[k + 1], detail.data());
        for (int64_t i = 0; i < int64_t(ws[k]) * hs[k]; ++i)
            pyr[size_t(off[k] + i)] += detail[size_t(i)];
    }
}

int report(const char* name, int w, int h, const std::vector<uint8_t>& rgbe, int threads,
           const std::string& folder = std::string()) {
    MethodSettings s{};
    def_param(kMethodContrastOptimizer, &s);
    // the entry's zone width code of tone compression 0
    s[10] = s[1] < 0 ? 4.0f : (s[1] >= 2 ? 0.0f : 2.0f);
    const int n = co_level_count(w, h), nLev = n + 1;
    std::vector<int64_t> off(size_t(nLev) + 1);
    std::vector<int> ws(off.size()), hs(off.size());
    co_level_layout(w, h, nLev + 1, off.data(), ws.data(), hs.data());
    std::vector<float> pyr(size_t(pyram_len2(w, h)), 0.0f);
    float table[256];
    exp_lut(table, -8);
    const DimParams d = make_dim_params(w, h, 3, 32, 8, 0, 0);
    if (co_acquistion(table, rgbe.data(), pyr.data(), d, threads) < 1) {
        std::fprintf(stderr, "co-zones: %s: the log-luminance pyramid could not be made\n", name);
        return 1;
    }
    for (int k = 0; k < nLev; ++k)
        co_down(ws[k], hs[k], ws[k + 1], hs[k + 1], 0, off[k], off[k + 1], threads, pyr.data());
    float zones[8];
    const int M = tm_stats(nLev, w, h, s.slot, pyr.data(), zones);
    if (M < 0) {
        std::fprintf(stderr, "co-zones: %s: the zone statistics failed (%d)\n", name, M);
        return 1;
    }
    std::printf("%s %d x %d: levels 0..%d, %d zones:", name, w, h, n, M);
    for (int z = 0; z < M; ++z)
        std::printf(" %.3f", zones[z]);
    std::printf("\n  dynamic range (slot 18) %.3f\n  share of local means within the zones:",
                s[18]);
    for (int k = 0; k <= n; ++k) {
        const int64_t count = int64_t(ws[k]) * hs[k];
        int64_t in = 0;
        for (int64_t i = 0; i < count && M > 0; ++i) {
            const float e = pyr[size_t(off[k] + i)];
            in += zones[0] <= e && e <= zones[M - 1];
        }
        std::printf("%s L%d %.1f%%", k % 6 == 0 ? "\n   " : "", k,
                    100.0 * double(in) / double(count));
    }
    std::printf("\n");
    if (!folder.empty()) {
        float before = 0, after = 0;
        if (!write_pgm(folder + "/co-before.pgm", pyr.data(), w, h, &before)) return 1;
        process_levels(w, h, s.slot, pyr, off, ws, hs, M, zones, threads);
        if (!write_pgm(folder + "/co-after.pgm", pyr.data(), w, h, &after)) return 1;
        std::printf(
            "  log-luminance spread (0.1 %% to 99.9 %%) %.2f before the level processing, "
            "%.2f after\n  wrote %s/co-before.pgm and co-after.pgm\n",
            before, after, folder.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();  // a write past the file-size limit fails, not the process
    int threads = int(std::thread::hardware_concurrency());
    bool large = true;
    std::string folder;
    const lvtool::Usage usage{"co-zones",
                              "usage: co-zones [--threads N] [--skip-large] [--write <folder>]\n"};
    if (const int status = lvtool::screenArguments(
            argc, argv, usage, {{"--threads", 1}, {"--write", 1}, {"--skip-large"}});
        status >= 0)
        return status;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads")) {
            threads = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--write")) {
            folder = argv[++i];
        } else if (!std::strcmp(argv[i], "--skip-large")) {
            large = false;
        } else {
            return lvtool::usageError(usage, std::string("no argument ") + argv[i] + " expected");
        }
    }
    threads = std::max(1, std::min(threads, 32));
    int rc = report("interior scene", 880, 589, lvtest::make_scene_rgbe(880, 589, threads), threads,
                    folder);
    if (large)
        rc |= report("interior scene", 6000, 4000, lvtest::make_scene_rgbe(6000, 4000, threads),
                     threads);
    rc |= report("night interior", 880, 589,
                 lvtest::to_planar_rgbe(lvtest::make_night_scene(880, 589, threads), 880, 589),
                 threads);
    rc |= report("uniform grey 0.18", 880, 589,
                 lvtest::to_planar_rgbe(lvtest::make_uniform(880, 589, 0.18f), 880, 589), threads);
    std::vector<float> two(size_t(880) * 589 * 3);
    for (size_t p = 0; p < two.size() / 3; ++p)
        for (int c = 0; c < 3; ++c)
            two[p * 3 + size_t(c)] = (p % 880) < 528 ? 0.01f : 1000.0f;
    rc |= report("two levels", 880, 589, lvtest::to_planar_rgbe(two, 880, 589), threads);
    return rc ? 1 : 0;
}
