// The ghost-edge bracket: each pixel supersampled 4 x 4 for the disc's coverage, so that its
// edge is hard but not stair-stepped, then clipped and encoded through the sRGB response.
#include "tests/support/ghost_edge_bracket.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "imaging/merge/merge.h"
#include "tests/support/response.h"

namespace lvtest {

float GhostEdgeBracket::radiance(size_t i, int x, int y) const {
    if (x >= railX0 && x < railX1) return rail;
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            const double dx = x + (sx + 0.5) / 4.0 - 0.5 - discX[i];
            const double dy = y + (sy + 0.5) / 4.0 - 0.5 - discY;
            inside += dx * dx + dy * dy <= discRadius * discRadius;
        }
    // A faint gradient keeps the surround from being one flat level.
    const float surround = background * (1.0f + 0.5f * float(y) / float(std::max(1, height)));
    return surround + (disc - surround) * float(inside) / 16.0f;
}

GhostEdgeBracket make_ghost_edge_bracket(int width, int height, double step) {
    if (width < 64 || height < 48)
        throw std::invalid_argument("make_ghost_edge_bracket: at least 64 x 48");
    GhostEdgeBracket b;
    b.width = width;
    b.height = height;
    b.evs = {-1.0, 0.0, 1.0};
    b.background = 0.02f;
    b.disc = 1.6f;  // seen by the EV -1 photo only
    b.rail = 1.3f;  // clips in the EV 0 and +1 photos
    b.discRadius = height / 8.0;
    b.discY = height / 2.0;
    const double x0 = width * 0.4;
    for (size_t i = 0; i < b.evs.size(); ++i) {
        b.exposures.push_back(float(std::exp2(b.evs[i])));
        b.discX.push_back(x0 + step * double(i));
    }
    b.railX0 = int(std::ceil(b.discX.back() + b.discRadius)) + 2;
    b.railX1 = b.railX0 + 2;
    const ResponseCodec codec(CameraResponse::srgb(), 8);
    const size_t plane = size_t(width) * size_t(height) * 3;
    b.photos.assign(plane * b.evs.size(), 0);
    for (size_t i = 0; i < b.evs.size(); ++i)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t v =
                    uint8_t(codec.encode(double(b.radiance(i, x, y)) * double(b.exposures[i])));
                uint8_t* px = &b.photos[i * plane + (size_t(y) * size_t(width) + size_t(x)) * 3];
                px[0] = px[1] = px[2] = v;
            }
    return b;
}

float merged_luminance(const uint8_t* rgbe, int w, int x, int y) {
    const uint8_t* scan = rgbe + size_t(y) * 4 * size_t(w);
    const int e = scan[3 * size_t(w) + size_t(x)];
    if (!e) return 0.0f;
    float v[3];
    for (size_t c = 0; c < 3; ++c)
        v[c] = float(std::ldexp(double(scan[c * size_t(w) + size_t(x)]), e - 136));
    return 0.2f * v[0] + 0.7f * v[1] + 0.1f * v[2];
}

}  // namespace lvtest

namespace lvtest {

namespace {

/// Fills b's photos from its scene: each pixel's radiance times the photo's exposure through
/// the sRGB response.
void encode_scene(SceneBracket& b) {
    const ResponseCodec codec(CameraResponse::srgb(), 8);
    const size_t plane = size_t(b.width) * size_t(b.height) * 3;
    b.photos.assign(plane * b.exposures.size(), 0);
    for (size_t i = 0; i < b.exposures.size(); ++i)
        for (size_t k = 0; k < plane; ++k)
            b.photos[i * plane + k] =
                uint8_t(codec.encode(double(b.scene[i * plane + k]) * double(b.exposures[i])));
}

/// The bracket's frame: three photos one EV apart, scene and subject planes allocated.
SceneBracket frame(int width, int height, const char* who) {
    if (width < 64 || height < 48)
        throw std::invalid_argument(std::string(who) + ": at least 64 x 48");
    SceneBracket b;
    b.width = width;
    b.height = height;
    b.exposures = {0.5f, 1.0f, 2.0f};
    const size_t pixels = size_t(width) * size_t(height);
    b.scene.assign(pixels * 3 * 3, 0.0f);
    b.subject.assign(pixels * 3, 0);
    return b;
}

/// Paints and encodes b's three photos of a mover at x0, x0 + step and x0 + 2 step: each pixel's
/// radiance the mean of 4 x 4 samples, paint(px, py, x, y, cx, rgb) giving a sample's radiance
/// at (px, py) of pixel (x, y) with the mover at cx and whether the mover covers it; a pixel
/// that the mover covers wholly is the subject's.
template <typename Paint>
void paint_mover(SceneBracket& b, double x0, double step, Paint&& paint) {
    const size_t w = size_t(b.width), h = size_t(b.height);
    for (size_t i = 0; i < 3; ++i) {
        const double cx = x0 + step * double(i);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) {
                float sum[3] = {0, 0, 0};
                int covered = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const double px = x + (sx + 0.5) / 4.0, py = y + (sy + 0.5) / 4.0;
                        float rgb[3];
                        covered += paint(px, py, x, y, cx, rgb);
                        for (int c = 0; c < 3; ++c)
                            sum[c] += rgb[c] / 16.0f;
                    }
                const size_t at = (i * h + size_t(y)) * w + size_t(x);
                std::copy(sum, sum + 3, b.scene.data() + at * 3);
                b.subject[at] = covered == 16;
            }
    }
    encode_scene(b);
}

}  // namespace

SceneBracket make_ghost_wall_bracket(int width, int height, double step) {
    SceneBracket b = frame(width, height, "make_ghost_wall_bracket");
    // Sunlit planks, warm white, each a little different; dark gaps between them.
    const double plankW = std::max(8.0, height / 6.0), gapW = 1.5;
    auto wall = [&](double x, float rgb[3]) {
        const double u = x / plankW;
        const int plank = int(std::floor(u));
        const bool gap = (u - plank) * plankW < gapW;
        const float k = 1.0f + 0.04f * float((plank * 37) % 5 - 2);
        const float sun[3] = {0.80f, 0.68f, 0.54f}, dark[3] = {0.12f, 0.10f, 0.08f};
        for (int c = 0; c < 3; ++c)
            rgb[c] = gap ? dark[c] : sun[c] * k;
    };
    // The head: an ellipse with a smaller one for the muzzle ahead of it, cream in the light;
    // the nose at the muzzle's tip.
    const double ry = height * 0.2, rx = ry * 1.1, my = ry * 0.45, mx = ry * 0.6;
    const double cy = height * 0.5;
    auto head = [&](double x, double y, double cx, float rgb[3]) {
        const double hx = (x - cx) / rx, hy = (y - cy) / ry;
        const double mcx = cx + rx * 0.95, mcy = cy + ry * 0.25;
        const double ux = (x - mcx) / mx, uy = (y - mcy) / my;
        const double nx = x - (mcx + mx * 0.8), ny = y - (mcy - my * 0.2);
        if (nx * nx + ny * ny <= (my * 0.3) * (my * 0.3)) {
            rgb[0] = 0.05f, rgb[1] = 0.04f, rgb[2] = 0.035f;
            return true;
        }
        if (hx * hx + hy * hy > 1.0 && ux * ux + uy * uy > 1.0) return false;
        // A little shading from the top down keeps the head from being one flat colour.
        const float shade = float(1.0 - 0.25 * std::clamp((y - (cy - ry)) / (2 * ry), 0.0, 1.0));
        rgb[0] = 0.50f * shade, rgb[1] = 0.44f * shade, rgb[2] = 0.36f * shade;
        return true;
    };
    paint_mover(b, width * 0.3, step, [&](double px, double py, int, int, double cx, float* rgb) {
        if (head(px, py, cx, rgb)) return true;
        wall(px, rgb);
        return false;
    });
    return b;
}

SceneBracket make_moving_horse_bracket(int width, int height, double step) {
    SceneBracket b = frame(width, height, "make_moving_horse_bracket");
    // A repeatable grain: a hash of the position, in [-1, 1].
    auto grain = [](int x, int y) {
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return float(h & 0xffff) / 32767.5f - 1.0f;
    };
    // Sunlit wood whose grain straddles the EV +1 photo's clip level (radiance 0.5), streaked
    // along the boards, and a dark opening in it.
    const double openX0 = width * 0.45, openX1 = width * 0.8, openY1 = height * 0.55;
    auto wood = [&](double x, double y, float rgb[3]) {
        if (x >= openX0 && x < openX1 && y < openY1) {
            rgb[0] = 0.09f, rgb[1] = 0.075f, rgb[2] = 0.06f;
            return;
        }
        const float g = 1.0f + 0.18f * grain(int(x), int(y / 6.0)) + 0.06f * grain(int(x), int(y));
        rgb[0] = 0.56f * g, rgb[1] = 0.47f * g, rgb[2] = 0.33f * g;
    };
    // A white head, textured, that the EV +1 photo clips and the others see; its shadow falls on
    // the wood below and to the right of it.
    const double ry = height * 0.16, rx = ry * 1.6, cy = height * 0.45;
    auto inHead = [&](double x, double y, double cx) {
        const double hx = (x - cx) / rx, hy = (y - cy) / ry;
        const double ex = (x - (cx - rx * 0.2)) / (ry * 0.35),
                     ey = (y - (cy - ry * 1.1)) / (ry * 0.6);
        return hx * hx + hy * hy <= 1.0 || ex * ex + ey * ey <= 1.0;  // the head and an ear
    };
    const double shadowX = ry * 1.2, shadowY = ry * 1.4;
    paint_mover(b, width * 0.3, step,
                [&](double px, double py, int x, int y, double cx, float* rgb) {
                    if (inHead(px, py, cx)) {
                        const float t = 1.0f + 0.12f * grain(x, y);
                        rgb[0] = 0.86f * t, rgb[1] = 0.84f * t, rgb[2] = 0.80f * t;
                        return true;
                    }
                    wood(px, py, rgb);
                    const bool opening = px >= openX0 && px < openX1 && py < openY1;
                    if (!opening && inHead(px - shadowX, py - shadowY, cx))
                        for (int c = 0; c < 3; ++c)
                            rgb[c] *= 0.45f;
                    return false;
                });
    return b;
}

SceneBracket make_shifted_rim_bracket(int width, int height, double shift) {
    SceneBracket b = frame(width, height, "make_shifted_rim_bracket");
    const float rim[3] = {1.80f, 1.80f, 1.75f}, water[3] = {0.05f, 0.06f, 0.08f};
    const double thick = 3.0, slope = 0.05;
    for (size_t i = 0; i < 3; ++i) {
        const double top = height * 0.4 + shift * double(i);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int covered = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const double px = x + (sx + 0.5) / 4.0, py = y + (sy + 0.5) / 4.0;
                        const double t = top + slope * px;
                        covered += py >= t && py < t + thick;
                    }
                float* r = b.scene.data() +
                           ((i * size_t(height) + size_t(y)) * size_t(width) + size_t(x)) * 3;
                for (int c = 0; c < 3; ++c)
                    r[c] = water[c] + (rim[c] - water[c]) * float(covered) / 16.0f;
                b.subject[(i * size_t(height) + size_t(y)) * size_t(width) + size_t(x)] =
                    covered == 16;
            }
    }
    encode_scene(b);
    return b;
}

}  // namespace lvtest

namespace lvtest {

namespace {

/// Level 255 on the merge's curve, (255 / 256)^2.2: the clip level of the EV 0 photo.
float merged_top() {
    return float(std::pow(255.0 / 256.0, 2.2000000476837158));
}

/// Radiance 1 at an exposure of 1 is the painting's clip level.
bool clips(float radiance, float exposure) {
    return radiance * exposure >= 1.0f;
}

/// The bound that photo i's own clipping sets in channel c at (x, y), where its scene clips.
float own_clip_bound(const SceneBracket& b, size_t i, int x, int y, int c) {
    return clips(b.radiance(i, x, y)[c], b.exposures[i]) ? merged_top() / b.exposures[i] : 0.0f;
}

}  // namespace

float scene_clip_bound(const std::vector<float>& exposures, int w, int h,
                       const std::function<float(size_t, int, int)>& radiance, int x, int y) {
    std::vector<size_t> order(exposures.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return exposures[a] < exposures[b]; });
    auto at = [&](size_t i, int u, int v) {
        return radiance(i, std::clamp(u, 0, w - 1), std::clamp(v, 0, h - 1));
    };
    float bound = 0.0f;
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        const float exposure = exposures[i];
        if (!clips(at(i, x, y), exposure)) continue;
        bool stood = k == 0;
        for (int dy = -1; dy <= 1 && !stood; ++dy)
            for (int dx = -1; dx <= 1 && !stood; ++dx)
                stood = clips(at(order[k - 1], x + dx, y + dy), exposure);
        if (stood) bound = std::max(bound, merged_top() / exposure);
    }
    return bound;
}

float clipped_bound(const SceneBracket& b, int x, int y, int c) {
    return scene_clip_bound(
        b.exposures, b.width, b.height,
        [&](size_t i, int u, int v) { return b.radiance(i, u, v)[c]; }, x, y);
}

float smallest_luminance(const uint8_t* rgbe, int w, int h) {
    float lo = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = merged_luminance(rgbe, w, x, y);
            if (v > 0.0f && (lo == 0.0f || v < lo)) lo = v;
        }
    return lo;
}

SceneFigures scene_figures(const SceneBracket& b, const uint8_t* rgbe,
                           const std::vector<uint8_t>& mask, size_t base, float floor) {
    SceneFigures f;
    const size_t w = size_t(b.width);
    auto value = [&](int x, int y, int c) {
        const uint8_t* scan = rgbe + size_t(y) * 4 * w;
        const int e = scan[3 * w + size_t(x)];
        return e ? float(std::ldexp(double(scan[size_t(c) * w + size_t(x)]), e - 136)) : 0.0f;
    };
    auto wholly = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int u = x + dx, v = y + dy;
                if (u < 0 || v < 0 || u >= b.width || v >= b.height || !b.inSubject(base, u, v))
                    return false;
            }
        return true;
    };
    // Ghost removal feathers its masks over its smoothing radius: the base photo's content
    // reaches that far, so only its own clipping bounds a pixel there. An integral image of
    // the mask finds a set bit within that reach.
    constexpr int kReach = kDeghostSmoothingRadius;
    std::vector<int64_t> sat((w + 1) * (size_t(b.height) + 1), 0);
    for (size_t y = 0; y < size_t(b.height) && !mask.empty(); ++y)
        for (size_t x = 0; x < w; ++x)
            sat[(y + 1) * (w + 1) + x + 1] = int64_t(mask[y * w + x] != 0) +
                                             sat[y * (w + 1) + x + 1] + sat[(y + 1) * (w + 1) + x] -
                                             sat[y * (w + 1) + x];
    auto near_mask = [&](int x, int y) {
        const size_t x0 = size_t(std::max(0, x - kReach)), y0 = size_t(std::max(0, y - kReach));
        const size_t x1 = size_t(std::min(b.width, x + kReach + 1));
        const size_t y1 = size_t(std::min(b.height, y + kReach + 1));
        return sat[y1 * (w + 1) + x1] - sat[y0 * (w + 1) + x1] - sat[y1 * (w + 1) + x0] +
                   sat[y0 * (w + 1) + x0] >
               0;
    };
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const uint8_t* p = b.pixel(base, x, y);
            const bool masked = !mask.empty() && mask[size_t(y) * w + size_t(x)] != 0;
            const bool baseOnly = !mask.empty() && near_mask(x, y);
            if (masked && wholly(x, y) && *std::min_element(p, p + 3) >= 10 &&
                *std::max_element(p, p + 3) <= 245) {
                ++f.subject;
                double worst = 0;
                const double lowest =
                    256.0 * std::pow(double(floor) * double(b.exposures[base]), 1.0 / 2.2);
                for (int c = 0; c < 3; ++c) {
                    const double v = double(value(x, y, c)) * double(b.exposures[base]);
                    const double level = 256.0 * std::pow(std::max(v, 0.0), 1.0 / 2.2);
                    worst = std::max(worst, std::fabs(level - std::max(double(p[c]), lowest)));
                }
                f.subjectWorst = std::max(f.subjectWorst, worst);
                f.subjectOff += worst > kSubjectLevels;
            }
            bool speckle = false;
            const float weights[3] = {0.2f, 0.7f, 0.1f};
            float lum = 0.0f, boundLum = 0.0f;
            for (int c = 0; c < 3; ++c) {
                float lo = 1e9f, hi = 0.0f;
                for (size_t i = 0; i < b.exposures.size(); ++i) {
                    lo = std::min(lo, b.radiance(i, x, y)[c]);
                    hi = std::max(hi, b.radiance(i, x, y)[c]);
                }
                const float v = value(x, y, c);
                speckle = speckle || v < kSpeckleLow * lo || v > kSpeckleHigh * hi;
                // Near the mask the picture is the base photo's: only its own clipping bounds
                // it there (another photo may have clipped what moved there).
                const float bound =
                    baseOnly ? own_clip_bound(b, base, x, y, c) : clipped_bound(b, x, y, c);
                lum += weights[c] * v;
                boundLum += weights[c] * bound;
            }
            if (boundLum > 0.0f) {
                ++f.clipped;
                f.belowBound += lum < kBoundShare * boundLum;
                f.lowestToBound = std::min(f.lowestToBound, double(lum) / double(boundLum));
            }
            f.speckles += speckle;
        }
    return f;
}

}  // namespace lvtest
