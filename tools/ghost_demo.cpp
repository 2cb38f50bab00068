// ghost-demo: photographs the synthetic interior at EV -2, 0 and +2 (sRGB
// response, 8 bits) while a square moves in the middle photo, detects the ghosts, merges
// the bracket and removes the ghosts with the EV 0 photo as the base photo.
//
//   ghost-demo [width height [strength]]     (default 1200 x 800, strength 70)
//
// Writes mask.pgm (255 = marked) in the current folder and prints the share of
// the square's pixels marked (over its positions in all photos), the share and
// number of pixels more than 64 px from every position that are marked, and the median
// relative error inside the square of the base photo, against that photo's
// radiance, of the plain merge and of the deghosted merge (one global scale
// fitted on the pixels far from the square).
//
// Exit status: 0 success, 1 a step failed, 2 usage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/core/input_file.h"
#include "imaging/merge/merge.h"
#include "tests/support/bracket.h"
#include "tests/support/scene.h"
#include "tools/tool_args.h"

namespace {

float channel(const std::vector<uint8_t>& img, size_t w, size_t x, size_t y, size_t c) {
    const uint8_t* scan = img.data() + y * 4 * w;
    const int e = scan[3 * w + x];
    return e ? float(std::ldexp(double(scan[c * w + x]), e - 136)) : 0.0f;
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();  // a write past the file-size limit fails, not the process
    const lvtool::Usage usage{"ghost-demo",
                              "usage: ghost-demo [width height [strength]]  (sizes at least 64)\n"};
    if (const int status = lvtool::screenArguments(argc, argv, usage, {}); status >= 0)
        return status;
    int w = 1200, h = 800;
    float strength = 70.0f;
    if (argc >= 3) {
        w = std::atoi(argv[1]);
        h = std::atoi(argv[2]);
    }
    if (argc == 4) strength = float(std::atof(argv[3]));
    if (argc == 2 || argc > 4) return lvtool::usageError(usage, "the size is a width and a height");
    if (w < 64 || h < 64) return lvtool::usageError(usage, "each side is at least 64 pixels");
    const lvtest::Bracket b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));
    const size_t pixels = size_t(w) * size_t(h);

    // Detection.
    std::vector<uint8_t> mask(ghost_mask_bytes(w, h), 0);
    float params[kDeghostParamCount] = {};
    params[kDeghostStrength] = strength;
    std::vector<float> detectEv = ev;
    if (lv_ghost_detect(params, 3, w, h, 3, 8, -1.0f, 0, detectEv.data(), stack.data(),
                        mask.data()) < 0) {
        std::fprintf(stderr, "ghost detection failed\n");
        return 1;
    }
    if (FILE* f = std::fopen("mask.pgm", "wb")) {
        std::fprintf(f, "P5\n%d %d\n255\n", w, h);
        for (size_t i = 0; i < pixels; ++i)
            std::fputc(ghost_mask_bit(mask.data(), i) ? 255 : 0, f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "cannot write mask.pgm\n");
        return 1;
    }
    std::vector<lvtest::PixelRect> rects;
    for (const auto& p : b.photos)
        rects.push_back(lvtest::pixel_rect(p.objectBox, w, h));
    size_t in = 0, inMarked = 0, far = 0, farMarked = 0;
    std::vector<uint8_t> isFar(pixels, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            bool inside = false, near = false;
            for (const auto& r : rects) {
                inside |= r.contains(x, y);
                near |= x >= r.x0 - 64 && x < r.x1 + 64 && y >= r.y0 - 64 && y < r.y1 + 64;
            }
            const bool bit = ghost_mask_bit(mask.data(), i);
            in += inside;
            inMarked += inside && bit;
            isFar[i] = !near;
            far += !near;
            farMarked += !near && bit;
        }

    // Merge and removal with the EV 0 photo.
    std::vector<uint8_t> merged(pixels * 4);
    std::vector<float> curve(256);
    MergeStats stats{};
    std::vector<float> mergeEv = ev;
    if (lv_hdr_merge(nullptr, 0, 3, w, h, 3, -1.0f, 8, 0, curve.data(), mergeEv.data(),
                     stack.data(), &stats, merged.data()) < 0) {
        std::fprintf(stderr, "merge failed\n");
        return 1;
    }
    const int base = 1;
    std::vector<uint8_t> photos(static_cast<const uint8_t*>(b.data(base)),
                                static_cast<const uint8_t*>(b.data(base)) + pixels * 3);
    photos.insert(photos.end(), merged.begin(), merged.end());
    const int n = int(std::log2(double(std::min(w, h)))) - 1;
    const long pyramidLength = long(ghost_pyramid_length(w, h, n));
    std::vector<uint8_t> out(size_t(3 * pyramidLength * 4), 0);
    float outStats[3];
    OptimParams optim{};
    const float baseEv = ev[base];
    GhostBracket bracket;
    bracket.count = 3;
    bracket.photos = stack.data();
    bracket.ev = ev.data();
    bracket.basePhoto = &base;
    const int rc = lv_deghost_with_bracket(nullptr, params, 2, w, h, 0, optim, 0, 3, 32, 32, 16, 32,
                                           pyramidLength, 0, &baseEv, photos.data(), nullptr,
                                           mask.data(), outStats, out.data(), &bracket);
    if (rc <= 0) {
        std::fprintf(stderr, "ghost removal failed: %d\n", rc);
        return 1;
    }

    // Relative errors against the base photo's radiance, on channels it sees unclipped.
    const std::vector<float> lin = lvtest::linearise(b, base);
    const float exposure = float(std::exp2(b.photos[base].ev));
    auto errors = [&](const std::vector<uint8_t>& img) {
        std::vector<double> ratios;
        for (size_t i = 0; i < pixels; i += 7)
            if (isFar[i])
                for (size_t c = 0; c < 3; ++c) {
                    const double r = lin[i * 3 + c] / exposure;
                    const double v = channel(img, size_t(w), i % size_t(w), i / size_t(w), c);
                    if (r > 0.02 && r < 0.9 && v > 0) ratios.push_back(v / r);
                }
        const double k = median(ratios);
        std::vector<double> e;
        const lvtest::PixelRect sq = rects[base];
        for (int y = sq.y0; y < sq.y1; ++y)
            for (int x = sq.x0; x < sq.x1; ++x)
                for (size_t c = 0; c < 3; ++c) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const double r = lin[i * 3 + c] / exposure;
                    if (!(r > 0.005 && r < 0.9)) continue;
                    e.push_back(
                        std::fabs(channel(img, size_t(w), size_t(x), size_t(y), c) / k - r) / r);
                }
        return median(e);
    };
    std::printf("bracket %d x %d, EV -2 0 +2, square moving\n", w, h);
    std::printf("square pixels marked:        %.2f %%\n", 100.0 * double(inMarked) / double(in));
    std::printf("pixels over 64 px from it:   %.2f %% marked (%zu pixels)\n",
                far ? 100.0 * double(farMarked) / double(far) : 0.0, farMarked);
    std::printf("median relative error in the base photo's square:\n");
    std::printf("  plain merge:      %.4f\n", errors(merged));
    std::printf("  deghosted merge:  %.4f\n", errors(out));
    return 0;
}
