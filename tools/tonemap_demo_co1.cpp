// tonemap-demo --fixed-point: the interior photographed at EV 0 (8 bits) rendered by the
// fixed-point Contrast Optimizer and by the float one with the same settings, written side by
// side, and each fixed-point stage fed the float stage's input, with the largest difference
// found and the bound it must stay within.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/bracket.h"

namespace {

// For w = 100 the last two arguments are both 300, the byte length of one packed 8-bit RGB row.
DimParams dims8(int w, int h) {
    return make_dim_params(w, h, 3, 8, 8, w * 3, w * 3);
}

// Writes a binary P6 header, then the first w*h*3 bytes of px unchanged. It returns true only when
// the whole buffer was written and the close succeeded. The caller must supply at least w*h*3
// bytes.
bool write_ppm(const std::string& path, const uint8_t* px, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    const bool ok = std::fwrite(px, 1, size_t(w) * h * 3, f) == size_t(w) * h * 3;
    return std::fclose(f) == 0 && ok;
}

// Returns 1 when worst exceeds bound and 0 otherwise, so callers can OR the results into one
// status. A difference exactly equal to the bound counts as within it.
int line(const char* stage, double worst, double bound) {
    const bool ok = worst <= bound;
    std::printf("  %-34s largest difference %10.3f   bound %10.3f   %s\n", stage, worst, bound,
                ok ? "ok" : "OVER");
    return ok ? 0 : 1;
}

// Sixty zeros except slots 0, 11 (32767/5913, about 5.54) and 18. The same vector goes to both the
// fixed-point and the float precalculate and final calls, so their settings match.
std::vector<float> unit_settings() {
    std::vector<float> s(60, 0.0f);
    s[0] = 50;
    s[11] = 32767.0f / 5913.0f;
    s[18] = 8.5f;
    return s;
}

}  // namespace

// Returns 0 only when both full renders report h rows, all three images are written and every
// stage stays within its bound; otherwise it returns 1. Each later stage feeds both variants the
// fixed-point result of the stage before (q, qb, coarse), so differences do not carry over from
// stage to stage.
int fixed_point_demo(const std::string& dir, int w, int h) {
    lvtest::BracketOptions o;
    o.evs = {0};
    const std::vector<uint8_t> src = lvtest::make_bracket(w, h, o).photos[0].data8;
    const DimParams d = dims8(w, h);
    const size_t wh = size_t(w) * h;
    int status = 0;

    // the two entries
    OptimParams op{};
    // Both entries get this same OptimParams.
    op.nbProc = 8;
    MethodSettings s1{}, s2{};
    def_param(kMethodContrastOptimizer, &s1);
    // The two entries get separate copies of the same defaults, so whatever one writes into its
    // settings the other does not see.
    s2 = s1;
    size_t e1 = 0, e2 = 0;
    // e1 and e2 are extra bytes that each entry asks for. They are added to the output buffers
    // below, and o1 gets 8 more on top.
    mem4co1(8, &e1, d);
    mem4contrast_optimizer(8, &e2, d);
    std::vector<uint8_t> o1(std::max(wh * 3, 2 * wh) + e1 + 8), o2(std::max(wh * 3, 4 * wh) + e2);
    // Each entry returns a row count, and a full run returns h. Anything else is reported as
    // FAILED and sets the status.
    const int r1 = lv_tm_co1(nullptr, s1.slot, 0, nullptr, src.data(), e1, d, op, o1.data());
    const int r2 =
        lv_tm_optimizer(nullptr, s2.slot, nullptr, 0, nullptr, src.data(), d, op, e2, o2.data());
    std::printf("lv_tm_co1 %d x %d: %s; lv_tm_optimizer: %s\n", w, h, r1 == h ? "ok" : "FAILED",
                r2 == h ? "ok" : "FAILED");
    if (r1 != h || r2 != h) status = 1;
    // Row y of the fixed-point output fills bytes 0 to 3w-1 of row y, and row y of the float
    // output fills bytes 3w to 6w-1. For w = 4 each row of the combined image is 24 bytes.
    std::vector<uint8_t> both(wh * 6);
    for (int y = 0; y < h; ++y) {
        std::copy_n(&o1[size_t(y) * w * 3], size_t(w) * 3, &both[size_t(y) * w * 6]);
        std::copy_n(&o2[size_t(y) * w * 3], size_t(w) * 3, &both[size_t(y) * w * 6 + w * 3]);
    }
    if (!write_ppm(dir + "co1_fixed_point.ppm", o1.data(), w, h) ||
        !write_ppm(dir + "co1_float.ppm", o2.data(), w, h) ||
        !write_ppm(dir + "co1_side_by_side.ppm", both.data(), 2 * w, h))
        status = 1;

    // stage by stage on the same input
    std::printf("stages (16-bit units; the float stages fed the same values):\n");
    std::vector<int16_t> q(wh);
    std::vector<float> f(wh, 0.0f);
    co1_acquistion(src.data(), q.data(), d);
    co_acquistion(nullptr, src.data(), f.data(), d);
    double worst = 0;
    // Pixels with any channel below 2, and negative float values, are left out. For f = 0.5 the
    // expected q is 2956.5, so a q of 2956 or 2957 is within the bound of 1.
    for (size_t p = 0; p < wh; ++p)
        if (std::min({src[3 * p], src[3 * p + 1], src[3 * p + 2]}) >= 2 && f[p] >= 0.0f)
            worst = std::max(worst, std::fabs(q[p] - 5913.0 * f[p]));
    status |= line("acquisition (Y >= 1)", worst, 1.0);

    // Half size, rounded up: w = 5 gives w2 = 3.
    const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    // Both buffers start from the fixed-point level 0 (q), with room for w2*h2 reduced samples
    // after the first wh. The reductions are given offset wh and are read back there.
    std::vector<int16_t> qb(q);
    qb.resize(wh + size_t(w2) * h2);
    std::vector<float> fb(q.begin(), q.end());
    fb.resize(qb.size());
    co1_down(w, h, w2, h2, 0, 0, int64_t(wh), 8, qb.data());
    co_down(w, h, w2, h2, 0, 0, int64_t(wh), 8, fb.data());
    // the pixel whose difference comes closest to (or goes furthest over) its own bound
    double over = -1e300, atDiff = 0, atBound = 0;
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) {
            // m is the largest magnitude among the up to nine level-0 samples around (2x, 2y),
            // clipped at the image edges. The bound grows with it: m = 20000 gives 3 + 20 = 23.
            double m = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = 2 * x + dx, yy = 2 * y + dy;
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h)
                        m = std::max(m, std::fabs(double(q[size_t(yy) * w + xx])));
                }
            const size_t i = wh + size_t(y) * w2 + x;
            const double diff = std::fabs(double(qb[i]) - double(fb[i]));
            const double bound = 3.0 + 0.001 * m;
            if (diff - bound > over) {
                over = diff - bound;
                atDiff = diff;
                atBound = bound;
            }
        }
    // The printed difference and bound belong to the pixel with the greatest diff - bound, so OVER
    // appears exactly when some pixel exceeds its own bound.
    status |= line("reduction (closest to its bound)", atDiff, atBound);

    // The reduced level of the fixed-point pyramid feeds both the upsampling and the difference
    // stages. It is converted to float for the float stages.
    const std::vector<int16_t> coarse(qb.begin() + int64_t(wh), qb.end());
    const std::vector<float> coarseF(coarse.begin(), coarse.end());
    std::vector<int16_t> up(wh), diff(wh);
    std::vector<float> upF(wh), diffF(wh);
    const std::vector<float> fineF(q.begin(), q.end());
    co1_up(w, h, w2, h2, 0, coarse.data(), up.data());
    co_up(w, h, w2, h2, 0, coarseF.data(), upF.data());
    co1_diff(w, h, w2, h2, 0, 0, 0, coarse.data(), q.data(), diff.data());
    co_diff(w, h, w2, h2, 32, 0, 1.0f, 0, coarseF.data(), fineF.data(), diffF.data());
    double wu = 0, wd = 0;
    for (size_t p = 0; p < wh; ++p) {
        wu = std::max(wu, std::fabs(double(up[p]) - upF[p]));
        // Float differences of magnitude 32767 or more are skipped, because they lie outside the
        // range of the int16 diff.
        if (std::fabs(diffF[p]) < 32767.0f)
            wd = std::max(wd, std::fabs(double(diff[p]) - diffF[p]));
    }
    status |= line("upsampling", wu, 1.0);
    status |= line("difference", wd, 1.0);

    // zone map of one zone, level 0
    const std::vector<float> s = unit_settings();
    // Both precalculations get the level count plus one and buffers of full pyramid length. Only
    // the first wh entries are compared.
    const int nLev = co_level_count(w, h) + 1;
    const size_t P = size_t(pyram_len2(w, h));
    std::vector<int16_t> scr(P), map(P, 0), mapF(P, 0);
    std::vector<float> scrF(P), baseF(wh);
    // The float base is q divided by 5913, and the float threshold is -10000 divided the same way,
    // so both variants start from matching values in their own units.
    for (size_t p = 0; p < wh; ++p)
        baseF[p] = float(q[p]) / 5913.0f;
    co1_precalculate(w, h, nLev, s.data(), 8, scr.data(), -10000.0f, q.data(), map.data());
    co_precalculate(w, h, nLev, s.data(), 8, scrF.data(), -10000.0f / 5913.0f, baseF.data(),
                    mapF.data());
    double m0 = 0, wz = 0;
    for (size_t p = 0; p < wh; ++p) {
        m0 = std::max(m0, std::fabs(double(scr[p])));
        wz = std::max(wz, std::fabs(double(map[p]) - double(mapF[p])));
    }
    // The bound adds 8, the reduction bound at the largest level-0 scratch magnitude m0, and 2.
    // With m0 = 10000 it is 8 + 21 + 2 = 31.
    status |= line("zone map, level 0", wz, 8.0 + (8.0 + 3.0 + 0.001 * m0) + 2.0);

    // final rendering with the same map
    std::vector<int16_t> mq(wh);
    std::vector<float> mf(wh);
    for (size_t p = 0; p < wh; ++p) {
        // A horizontal ramp shared by both variants, starting at 0.05*32767 at x = 0; at x = w/2
        // it is about 0.5*32767, that is 16383. The float map is the same int16 value divided by
        // 32767.
        mq[p] = int16_t(32767.0 * (0.05 + 0.9 * double(p % w) / w));
        mf[p] = float(mq[p]) / 32767.0f;
    }
    std::vector<uint8_t> a(wh * 3), b(wh * 3);
    co1_final(nullptr, s.data(), src.data(), mq.data(), a.data(), 0.0f, d, op);
    co_final(nullptr, s.data(), nullptr, src.data(), mf.data(), b.data(), 0.0f, d, op);
    int wf = 0;
    // The comparison is in 8-bit output codes, again skipping pixels with any source channel below
    // 2.
    for (size_t p = 0; p < wh; ++p)
        if (std::min({src[3 * p], src[3 * p + 1], src[3 * p + 2]}) >= 2)
            for (int c = 0; c < 3; ++c)
                wf = std::max(wf, std::abs(int(a[3 * p + c]) - int(b[3 * p + c])));
    status |= line("final rendering (codes)", wf, 1.0);
    std::printf("wrote %sco1_fixed_point.ppm, co1_float.ppm, co1_side_by_side.ppm\n", dir.c_str());
    return status;
}
