// hdr-merge-check: merges a five-photo 8-bit synthetic bracket of the test
// interior (EV -4 to +4 in 2-stop steps, gamma 2.2 response) with the true and
// with estimated exposures, and measures the merge against the scene radiance.
//
//   hdr-merge-check [--older] [width height]     (default 1500 x 1000)
//
// Prints the estimated exposures beside the true ones (both relative to EV 0),
// the median and 99th-percentile relative error of the merged image against the
// radiance for the true exposures, after one global scale, over the channels
// that some photo sees unclipped, and the count of non-finite values in the
// images, statistics and exposures (0 when sound). With --older the bracket is also
// merged with calc_hdr (true exposures, no consistency test), its error printed beside
// lv_hdr_merge's, and calc_courbe's estimate of the response's gamma is printed.
//
// Exit status: 0 success, 1 a merge failed or produced non-finite values, 2 usage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/merge/merge.h"
#include "tests/support/bracket.h"
#include "tests/support/scene.h"
#include "tools/tool_args.h"

namespace {

struct Merged {
    int rc = 0;
    std::vector<uint8_t> img;
    std::vector<float> ev;
    MergeStats stats{};
};

Merged merge(const std::vector<uint8_t>& stack, int w, int h, std::vector<float> ev, float evStep) {
    Merged m;
    m.img.assign(size_t(w) * size_t(h) * 4, 0);
    m.ev = std::move(ev);
    std::vector<float> curve(256);
    m.rc = lv_hdr_merge(nullptr, 0, int(m.ev.size()), w, h, 3, evStep, 8, 0, curve.data(),
                        m.ev.data(), stack.data(), &m.stats, m.img.data());
    return m;
}

float channel(const std::vector<uint8_t>& img, size_t w, size_t i, size_t c) {
    const size_t y = i / w, x = i % w;
    const uint8_t* scan = img.data() + y * 4 * w;
    const int e = scan[3 * w + x];
    return e ? float(std::ldexp(double(scan[c * w + x]), e - 136)) : 0.0f;
}

size_t non_finite(const Merged& m, size_t w) {
    size_t n = 0;
    for (size_t i = 0; i < m.img.size() / 4; ++i)
        for (size_t c = 0; c < 3; ++c)
            n += std::isfinite(channel(m.img, w, i, c)) ? 0 : 1;
    for (float v : {m.stats.minLum, m.stats.maxLum, m.stats.meanLum})
        n += std::isfinite(v) ? 0 : 1;
    for (float v : m.ev)
        n += std::isfinite(v) && v > 0 ? 0 : 1;
    return n;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

struct SceneError {
    double scale, median, p99;
    size_t channels;
};

// Relative error of a merged image against the scene, after one global scale (the median
// ratio of merged to true radiance), over the channels that the darkest photo sees
// unclipped and that lie above the brightest one's black.
SceneError scene_error(const std::vector<uint8_t>& img, const std::vector<float>& scene, int w,
                       double darkest) {
    const size_t pixels = scene.size() / 3;
    std::vector<double> ratios;
    std::vector<size_t> seen;
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < 3; ++c) {
            const double r = scene[i * 3 + c];
            if (r * darkest < 0.99 && r > 1e-5) {
                seen.push_back(i * 3 + c);
                ratios.push_back(channel(img, size_t(w), i, c) / r);
            }
        }
    const double scale = quantile(ratios, 0.5);
    std::vector<double> errors;
    errors.reserve(seen.size());
    for (size_t k : seen) {
        const double r = scene[k];
        errors.push_back(std::fabs(channel(img, size_t(w), k / 3, k % 3) / scale - r) / r);
    }
    return SceneError{scale, quantile(errors, 0.5), quantile(errors, 0.99), errors.size()};
}

}  // namespace

int main(int argc, char** argv) {
    const lvtool::Usage usage{
        "hdr-merge-check", "usage: hdr-merge-check [--older] [width height]  (16 to 20000 each)\n"};
    if (const int status = lvtool::screenArguments(argc, argv, usage, {{"--older"}}); status >= 0)
        return status;
    int w = 1500, h = 1000;
    bool older = false;
    std::vector<const char*> sides;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--older") == 0)
            older = true;
        else
            sides.push_back(argv[i]);
    }
    if (sides.size() == 2) {
        w = std::atoi(sides[0]);
        h = std::atoi(sides[1]);
    }
    if (sides.size() != 0 && sides.size() != 2)
        return lvtool::usageError(usage, "the size is a width and a height");
    if (w < 16 || h < 16 || w > 20000 || h > 20000)
        return lvtool::usageError(usage, "each side is 16 to 20000 pixels");
    const std::vector<double> evs = {-4, -2, 0, 2, 4};
    lvtest::BracketOptions o;
    o.evs = evs;
    o.response = lvtest::CameraResponse::gamma22();
    const lvtest::Bracket b = lvtest::make_bracket(w, h, o);
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);

    std::vector<float> truth;
    for (double e : evs)
        truth.push_back(float(std::exp2(e)));
    const Merged given = merge(stack, w, h, truth, -1.0f);
    const Merged estimated = merge(stack, w, h, std::vector<float>(evs.size(), 0.0f), 0.0f);
    if (given.rc != h || estimated.rc != h) {
        std::printf("merge failed: %d (true exposures), %d (estimated)\n", given.rc, estimated.rc);
        return 1;
    }

    std::printf("%dx%d, five photos, 8 bits, gamma 2.2\n", w, h);
    std::printf("photo   EV   true exposure   estimated\n");
    for (size_t p = 0; p < evs.size(); ++p)
        std::printf("%5zu %+4.0f %15.4f %11.4f\n", p, evs[p], truth[p], estimated.ev[p]);

    const std::vector<float> scene = lvtest::make_scene(w, h);
    const double darkest = std::exp2(evs.front());
    const SceneError e = scene_error(given.img, scene, w, darkest);
    std::printf("relative error against the scene (true exposures, scale %.6f, %zu channels):\n",
                e.scale, e.channels);
    std::printf("  lv_hdr_merge  median %.5f   99th percentile %.5f\n", e.median, e.p99);
    size_t bad = non_finite(given, size_t(w)) + non_finite(estimated, size_t(w));

    if (older) {
        Merged old;
        old.img.assign(size_t(w) * size_t(h) * 4, 0);  // first byte 0: no consistency test
        old.ev = truth;
        std::vector<float> curve(256);
        old.rc = calc_hdr(1, int(evs.size()), w, h, 3, 8, 0.5f, 0, curve.data(), old.ev.data(),
                          stack.data(), &old.stats, old.img.data());
        if (old.rc != h) {
            std::printf("calc_hdr failed: %d\n", old.rc);
            return 1;
        }
        const SceneError eo = scene_error(old.img, scene, w, darkest);
        std::printf("  calc_hdr      median %.5f   99th percentile %.5f   (scale %.6f)\n",
                    eo.median, eo.p99, eo.scale);
        const int gamma = calc_courbe(int(evs.size()), w, h, 8, 3, truth.data(), stack.data());
        std::printf("calc_courbe gamma estimate: %.3f (response 2.2)\n", gamma / 1000.0);
        bad += non_finite(old, size_t(w));
    }
    std::printf("non-finite values: %zu\n", bad);
    return bad == 0 ? 0 : 1;
}
