// The synthetic interior: a back wall lit by a window on the right, a ceiling, a wooden floor, a
// red fabric sofa with a deep shadow under it, a dark wooden door and a chart of saturated
// patches. Every part is a closed-form function of the normalised position (no images, no
// random state), so a pixel depends only on where it samples, not on the size or the thread.
// Light falls off smoothly from the window (the gradients); the room's surfaces (not the window
// or the chart) carry a fine irregular texture of mean 1, as a full-size photo of a real room
// shows. In luminance the window glass averages 10.6 and the floor under the sofa 2.5e-4:
// 15.4 stops apart.
#include "tests/support/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "tests/support/scene_texture.h"
#include "tests/support/split_rows.h"

namespace lvtest {
namespace {

using namespace scene_texture;

constexpr double kCeilingEnd = 0.08;
constexpr double kCorniceTop = 0.074;
constexpr double kSkirtingTop = 0.72;
constexpr double kFloorTop = 0.745;
constexpr double kBoardHeight = 0.035;
constexpr double kBoardLength = 0.6;

constexpr Box kWindow{0.58, 0.14, 0.86, 0.56};
constexpr Box kGlass{0.592, 0.156, 0.848, 0.544};
constexpr double kMullionU = 0.72, kMullionV = 0.40, kMullionHalf = 0.004;
constexpr double kHorizon = 0.44;

constexpr Box kDoor{0.90, 0.18, 0.975, 0.745};
constexpr Box kSofa{0.04, 0.50, 0.46, 0.80};
constexpr Box kUnderSofa{0.06, 0.80, 0.44, 0.86};

constexpr Box kChart{0.10, 0.16, 0.34, 0.38};
constexpr Box kChartInner{0.112, 0.176, 0.328, 0.364};
constexpr double kPatchMat = 0.004;  // mat between patches, each side

// Chart albedos, two rows of three: red, green, blue; yellow, magenta, cyan.
constexpr float kPatch[2][3][3] = {
    {{0.70f, 0.04f, 0.03f}, {0.03f, 0.60f, 0.04f}, {0.04f, 0.07f, 0.62f}},
    {{0.75f, 0.62f, 0.03f}, {0.62f, 0.05f, 0.50f}, {0.03f, 0.50f, 0.62f}},
};

constexpr float kUnderSofaLight = 1.0e-3f;

Box chart_patch(int row, int col) {
    const double cw = (kChartInner.u1 - kChartInner.u0) / 3;  // cell width
    const double ch = (kChartInner.v1 - kChartInner.v0) / 2;  // cell height
    return {kChartInner.u0 + col * cw + kPatchMat, kChartInner.v0 + row * ch + kPatchMat,
            kChartInner.u0 + (col + 1) * cw - kPatchMat,
            kChartInner.v0 + (row + 1) * ch - kPatchMat};
}

// Light on the back wall: a broad pool round the window over a dim ambient level.
inline float wall_light(float u, float v) {
    const float du = u - 0.72f, dv = v - 0.35f;
    return 0.012f + 0.22f * std::exp(-(3.0f * du * du + 4.0f * dv * dv));
}

// Light on the floor: the patch of daylight in front of the window.
inline float floor_light(float u, float v) {
    const float du = u - 0.70f, dv = v - 0.88f;
    return 0.010f + 0.30f * std::exp(-(4.0f * du * du + 10.0f * dv * dv));
}

void floor_boards(double u, double v, float light, float rgb[3]) {
    const double pos = (v - kFloorTop) / kBoardHeight;
    const int board = static_cast<int>(std::floor(pos));
    const float across = static_cast<float>(pos - board);
    const float seed = hash01(board);
    // Butt joints, staggered from board to board.
    const double joint = (u + seed * kBoardLength) / kBoardLength;
    const bool inJoint = (joint - std::floor(joint)) * kBoardLength < 0.003;
    const float seam = (across < 0.05f || inJoint) ? 0.3f : 1.0f;
    wood(static_cast<float>(u) + 0.37f * static_cast<float>(board), static_cast<float>(v), seed,
         light * seam, rgb);
}

void window_view(double u, double v, float rgb[3]) {
    const bool mullion =
        std::fabs(u - kMullionU) < kMullionHalf || std::fabs(v - kMullionV) < kMullionHalf;
    if (!kGlass.contains(u, v) || mullion) {
        // Painted frame, lit hard by the daylight beside it.
        set(rgb, 0.90f, 0.88f, 0.85f, 0.40f);
        return;
    }
    if (v < kHorizon) {
        // Sky: deep blue at the top to a pale haze at the horizon.
        const float t = static_cast<float>((v - kGlass.v0) / (kHorizon - kGlass.v0));
        rgb[0] = 14.0f + (9.0f - 14.0f) * t;
        rgb[1] = 18.0f + (11.0f - 18.0f) * t;
        rgb[2] = 26.0f + (12.5f - 26.0f) * t;
        return;
    }
    // The sunlit building opposite, with its rows of darker windows.
    const double wu = (u - kGlass.u0) / 0.02, wv = (v - kHorizon) / 0.03;
    const double fu = wu - std::floor(wu), fv = wv - std::floor(wv);
    if (fu > 0.3 && fu < 0.7 && fv > 0.3 && fv < 0.8)
        set(rgb, 1.1f, 1.2f, 1.4f, 1.0f);
    else
        set(rgb, 3.6f, 3.1f, 2.6f, 1.0f);
}

void chart(double u, double v, float light, float rgb[3]) {
    if (!kChartInner.contains(u, v)) {
        set(rgb, 0.03f, 0.03f, 0.03f, light);  // black frame
        return;
    }
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            if (chart_patch(row, col).contains(u, v)) {
                const float* a = kPatch[row][col];
                set(rgb, a[0], a[1], a[2], light);
                return;
            }
    set(rgb, 0.85f, 0.85f, 0.83f, light);  // mat
}

void sofa(double u, double v, float light, float rgb[3]) {
    // Shading by part: back, seat top (faces the ceiling light), front (turned away), arms.
    float shade;
    if ((u < 0.08 || u >= 0.42) && v >= 0.56)
        shade = 0.8f;
    else if (v < 0.63)
        shade = 0.9f;
    else if (v < 0.71)
        shade = 1.15f;
    else
        shade = 0.5f;
    const bool seam = std::fabs(v - 0.63) < 0.003 || std::fabs(v - 0.71) < 0.003 ||
                      (v >= 0.56 && (std::fabs(u - 0.08) < 0.002 || std::fabs(u - 0.42) < 0.002));
    if (seam) shade *= 0.4f;
    const float k = weave(static_cast<float>(u), static_cast<float>(v)) * shade * light;
    set(rgb, 0.50f, 0.05f, 0.07f, k);
}

void door(double u, double v, float light, float rgb[3]) {
    // Casing, then two raised panels outlined by grooves, in vertical-grain wood.
    const double cu = 0.008, cv = 0.010;
    if (u < kDoor.u0 + cu || u >= kDoor.u1 - cu || v < kDoor.v0 + cv) {
        set(rgb, 0.85f, 0.84f, 0.80f, light);
        return;
    }
    const bool upper = v < 0.42;
    const Box panel = upper ? Box{0.916, 0.21, 0.959, 0.40} : Box{0.916, 0.44, 0.959, 0.71};
    const Box groove{panel.u0 - 0.003, panel.v0 - 0.004, panel.u1 + 0.003, panel.v1 + 0.004};
    const float k = (groove.contains(u, v) && !panel.contains(u, v)) ? 0.35f : 0.6f;
    wood(static_cast<float>(v), static_cast<float>(u), upper ? 0.3f : 0.7f, light * k, rgb);
}

}  // namespace

const SceneLayout& scene_layout() {
    static const SceneLayout layout{
        kWindow, kGlass, kUnderSofa, Box{0.0, kFloorTop, 1.0, 1.0},
        kSofa,   kDoor,  kChart,     chart_patch(0, 1),
    };
    return layout;
}

void scene_radiance(double u, double v, float rgb[3]) {
    // NaN (a point at infinity of a transform) takes the corner, like any point outside.
    u = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, 1.0);
    v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    const float uf = static_cast<float>(u), vf = static_cast<float>(v);
    if (kWindow.contains(u, v)) {
        window_view(u, v, rgb);
    } else if (kChart.contains(u, v)) {
        chart(u, v, wall_light(uf, vf), rgb);
    } else if (kDoor.contains(u, v)) {
        door(u, v, 0.7f * wall_light(uf, vf) * surface(u, v, 3), rgb);
    } else if (kSofa.contains(u, v)) {
        sofa(u, v, wall_light(uf, vf) * surface(u, v, 5), rgb);
    } else if (kUnderSofa.contains(u, v)) {
        floor_boards(u, v, kUnderSofaLight * surface(u, v, 7), rgb);
    } else if (v < kCeilingEnd) {
        // Ceiling: darker away from the wall; a shadowed cornice line along its edge.
        const float k = (v >= kCorniceTop ? 0.6f : 1.0f) * (0.4f + 0.6f * vf / 0.08f);
        set(rgb, 0.88f, 0.88f, 0.86f, k * wall_light(uf, vf) * surface(u, v, 1));
    } else if (v < kSkirtingTop) {
        set(rgb, 0.82f, 0.78f, 0.70f, wall_light(uf, vf) * surface(u, v, 1));
    } else if (v < kFloorTop) {
        const float k = v < kSkirtingTop + 0.002 ? 0.5f : 0.8f;  // shadow line on its top edge
        set(rgb, 0.90f, 0.90f, 0.88f, k * wall_light(uf, vf) * surface(u, v, 1));
    } else {
        floor_boards(u, v, floor_light(uf, vf) * surface(u, v, 7), rgb);
    }
}

std::vector<float> make_scene(int width, int height, int threads) {
    if (width < 1 || height < 1) throw std::invalid_argument("make_scene: size below 1");
    std::vector<float> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    split_rows(width, height, threads, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
            const double v = (y + 0.5) / height;
            for (int x = 0; x < width; ++x)
                scene_radiance((x + 0.5) / width, v, row + 3 * x);
        }
    });
    return out;
}

PixelRect pixel_rect(const Box& box, int width, int height) {
    // Pixel x samples (x + 0.5) / width, so the first inside is ceil(u0 * width - 0.5).
    auto first = [](double edge, int size) {
        return static_cast<int>(std::clamp(std::ceil(edge * size - 0.5), 0.0, double(size)));
    };
    return {first(box.u0, width), first(box.v0, height), first(box.u1, width),
            first(box.v1, height)};
}

}  // namespace lvtest
