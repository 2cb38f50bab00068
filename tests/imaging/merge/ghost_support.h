// Helpers of the ghost tests: a bracket with a square that moves between the
// photos, detection into a fresh mask, and mask counts over pixel regions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"
#include "tests/support/bracket.h"
#include "tests/support/scene.h"

namespace lvtest_ghost {

/// A bracket whose grey-purple square stands at centre x0 in the first photo and
/// moves by `step` (normalised) in each later one.
inline lvtest::Bracket moving_square_bracket(int w, int h, std::vector<double> evs, double x0 = 0.3,
                                             double step = 0.4, int bits = 8) {
    lvtest::BracketOptions o;
    o.evs = evs;
    o.response = lvtest::CameraResponse::gamma22();
    o.bits = bits;
    lvtest::MovingObject m;
    m.halfWidth = 0.08;
    m.halfHeight = 0.08 * w / h;
    for (size_t i = 0; i < evs.size(); ++i)
        m.centres.push_back({x0 + step * double(i), 0.5});
    o.object = m;
    return lvtest::make_bracket(w, h, o);
}

inline std::vector<float> exposures_of(const lvtest::Bracket& b) {
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));
    return ev;
}

struct DetectRun {
    int rc = 0;
    std::vector<uint8_t> mask;
    std::vector<float> ev;
};

/// Detection over `count` photos of w x h x spp samples into a zero mask.
inline DetectRun detect(const void* photos, int count, int w, int h, int spp, int bps,
                        float strength, std::vector<float> ev, float evStep = -1.0f,
                        int threads = 1) {
    DetectRun r;
    r.mask.assign(ghost_mask_bytes(w, h), 0);
    r.ev = std::move(ev);
    float params[kDeghostParamCount] = {};
    params[kDeghostStrength] = strength;
    r.rc = ghost_detect_with_threads(threads, params, count, w, h, spp, bps, evStep, 0,
                                     r.ev.empty() ? nullptr : r.ev.data(),
                                     static_cast<const uint8_t*>(photos), r.mask.data());
    return r;
}

inline DetectRun detect_bracket(const lvtest::Bracket& b, float strength, int threads = 1) {
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    return detect(stack.data(), int(b.photos.size()), b.width, b.height, 3, 8, strength,
                  exposures_of(b), -1.0f, threads);
}

inline size_t marked(const std::vector<uint8_t>& mask, size_t pixels) {
    size_t n = 0;
    for (size_t i = 0; i < pixels; ++i)
        n += ghost_mask_bit(mask.data(), i);
    return n;
}

/// Share of the pixels of r marked, and marks more than `margin` pixels from every
/// rectangle of `near`.
struct MaskFigures {
    double insideShare = 0;
    size_t farMarked = 0;
};

inline MaskFigures mask_figures(const std::vector<uint8_t>& mask, int w, int h,
                                const std::vector<lvtest::PixelRect>& objects, int margin) {
    MaskFigures f;
    size_t in = 0, inMarked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool bit = ghost_mask_bit(mask.data(), size_t(y) * size_t(w) + size_t(x));
            bool inside = false, near = false;
            for (const auto& r : objects) {
                inside |= r.contains(x, y);
                near |= x >= r.x0 - margin && x < r.x1 + margin && y >= r.y0 - margin &&
                        y < r.y1 + margin;
            }
            if (inside) {
                ++in;
                inMarked += bit;
            }
            if (!near && bit) ++f.farMarked;
        }
    f.insideShare = in ? double(inMarked) / double(in) : 0.0;
    return f;
}

inline std::vector<lvtest::PixelRect> object_rects(const lvtest::Bracket& b) {
    std::vector<lvtest::PixelRect> r;
    for (const auto& p : b.photos)
        if (p.objectInView) r.push_back(lvtest::pixel_rect(p.objectBox, b.width, b.height));
    return r;
}

}  // namespace lvtest_ghost
