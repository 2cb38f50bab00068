// Hand-held brackets for the alignment tests: the synthetic interior at several exposures,
// each photo moved by a known shift, rotation and slight perspective, with the truth at hand.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "tests/support/bracket.h"

namespace aligntest {

struct Motion {
    double dx, dy, degrees, px, py;  // shift (px), rotation about the centre, perspective terms
};

inline lvtest::Homography hand_held(int w, int h, const Motion& m) {
    const double a = m.degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = w / 2.0, cy = h / 2.0;
    return lvtest::Homography{
        {c, -s, cx - c * cx + s * cy + m.dx, s, c, cy - s * cx - c * cy + m.dy, m.px, m.py, 1}};
}

struct HandHeld {
    lvtest::Bracket bracket;
    std::vector<uint8_t> photos;  // stacked, unpadded

    // Largest distance at the frame corners between the plan's chains and the truth.
    double corner_error(const AlignmentPlan& plan) const {
        const int w = bracket.width, h = bracket.height;
        const lvtest::Homography refInv = bracket.photos[size_t(plan.order[0])].transform.inverse();
        double worst = 0;
        for (size_t k = 1; k < plan.order.size(); ++k) {
            const lvtest::Homography truth =
                bracket.photos[size_t(plan.order[k])].transform * refInv;
            const float cx[4] = {0, float(w), 0, float(w)}, cy[4] = {0, 0, float(h), float(h)};
            for (int c = 0; c < 4; ++c) {
                float x, y;
                plan_map_point(plan, int(k), cx[c], cy[c], &x, &y);
                const lvtest::Point p = truth.apply({cx[c], cy[c]});
                worst = std::max(worst, std::hypot(x - p.x, y - p.y));
            }
        }
        return worst;
    }
};

/// Photos at the given EVs, photo i moved by motions[i] (the brightest should stay put so that
/// reference coordinates are scene coordinates).
inline HandHeld make_hand_held(int w, int h, const std::vector<double>& evs,
                               const std::vector<Motion>& motions, int bits = 8) {
    lvtest::BracketOptions o;
    o.evs = evs;
    o.bits = bits;
    o.noise = lvtest::NoiseModel{0.0002, 0.001, 11};
    for (const Motion& m : motions)
        o.transforms.push_back(hand_held(w, h, m));
    HandHeld hh{lvtest::make_bracket(w, h, o), {}};
    if (bits == 8) {
        hh.photos = lvtest::stacked_photos8(hh.bracket);
    } else {
        const std::vector<uint16_t> p16 = lvtest::stacked_photos16(hh.bracket);
        hh.photos.resize(p16.size() * 2);
        std::memcpy(hh.photos.data(), p16.data(), hh.photos.size());
    }
    return hh;
}

/// Five photos at -2..+2 EV of w x h: shifts up to 1 % of the width, rotations up to 0.5
/// degrees, slight perspective; the brightest (+2 EV, index 4) is the unmoved reference.
inline HandHeld five_exposures(int w, int h, int bits = 8) {
    const double s = 0.01 * w;
    return make_hand_held(w, h, {-2, -1, 0, 1, 2},
                          {{0.9 * s, -0.4 * s, 0.31, 1e-6, -1e-6},
                           {-0.6 * s, 0.7 * s, -0.5, 0, 1e-6},
                           {s, 0.2 * s, 0.12, -1e-6, 0},
                           {-0.3 * s, -0.9 * s, -0.24, 0, 0},
                           {0, 0, 0, 0, 0}},
                          bits);
}

}  // namespace aligntest
