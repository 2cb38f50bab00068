// The synthetic night interior: a table lamp on the left of a room at night, its frosted bulb
// seen under the rim of a glowing fabric shade; the wall above the shade lit in the lamp's
// upward cone, a painting beside it, a side table, a dark curtain, an armchair and a bookcase
// in shadow on the right, a wooden floor. One light source lights it all: direct light within
// the shade's two cones, a tenth of it through the fabric, and a dim bounce everywhere, each
// falling off with the distance from the bulb. Positions are in frame heights (x = 1.5 u in a
// 3:2 frame), so the lamp's pools are round. The bulb peaks at 60 (1 is the clipping point at
// EV 0), the furniture in shadow lies 12 to 14 stops below it, the floor under the armchair
// deeper still: a well-exposed bracket of such a room spans about 15 stops.
#include "tests/support/night_scene.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "tests/support/scene_texture.h"
#include "tests/support/split_rows.h"

namespace lvtest {
namespace {

using namespace scene_texture;

constexpr double kAspect = 1.5;  // frame width over height

constexpr double kCeilingEnd = 0.07;
constexpr double kSkirtingTop = 0.655;
constexpr double kFloorTop = 0.675;
constexpr double kBoardHeight = 0.03;

// The lamp, in frame heights: bulb centre and radius, the shade's top and rim with their
// half-widths.
constexpr double kBulbX = 0.42, kBulbY = 0.37, kBulbR = 0.07;
constexpr double kShadeTop = 0.18, kShadeRim = 0.33;
constexpr double kShadeTopHalf = 0.07, kShadeRimHalf = 0.115;
constexpr float kBulbPeak = 60.0f;
// Light colour of the incandescent bulb, scaled to a luminance of 1.
constexpr float kLamp[3] = {1.0f / 0.876f, 0.86f / 0.876f, 0.66f / 0.876f};

constexpr Box kTableTop{0.14, 0.505, 0.42, 0.52};
constexpr Box kTableApron{0.14, 0.52, 0.42, 0.565};
constexpr Box kTableUnder{0.14, 0.565, 0.42, 0.80};
constexpr double kLegHalf = 0.01, kLegLeft = 0.16, kLegRight = 0.40;

constexpr Box kPainting{0.43, 0.14, 0.56, 0.34};
constexpr Box kCurtain{0.0, kCeilingEnd, 0.09, 0.82};
constexpr Box kArmchair{0.60, 0.36, 0.90, 0.84};
constexpr Box kUnderChair{0.62, 0.84, 0.88, 0.88};
constexpr Box kBookcase{0.91, 0.08, 1.0, 0.86};
constexpr Box kLitWall{0.24, 0.08, 0.32, 0.16};

inline float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The lamp's light falling on a surface at (x, y) (frame heights), behind the lamp: direct
// light inside the upward cone (through the shade's top opening, widened by the wall's
// distance) and the downward one (under the rim, where the bulb hangs), a tenth of it through
// the fabric elsewhere, and a dim bounce.
float lamp_light(double x, double y) {
    const double dx = x - kBulbX, dy = y - kBulbY;
    const double fall = 1.0 / (1.0 + (dx * dx + dy * dy) / 0.04);
    float cone = 0.0f;
    if (dy < 0) {
        const double r = std::fabs(dx) / (-dy * 0.7);
        cone = 1.0f - smoothstep(0.85f, 1.15f, static_cast<float>(r));
    } else {
        const double r = std::fabs(dx) / (dy * 2.5 + 0.1);
        cone = 1.0f - smoothstep(0.85f, 1.15f, static_cast<float>(r));
    }
    const float direct = 2.2f * static_cast<float>(fall) * (0.1f + 0.9f * cone);
    const float bounce =
        0.0035f + 0.004f * static_cast<float>(std::exp(-(dx * dx + dy * dy) / 0.5));
    return direct + bounce;
}

inline void lit(float rgb[3], float r, float g, float b, float light) {
    rgb[0] = r * kLamp[0] * light;
    rgb[1] = g * kLamp[1] * light;
    rgb[2] = b * kLamp[2] * light;
}

// Half-width of the shade at height y, or -1 above or below it.
inline double shade_half(double y) {
    if (y < kShadeTop || y >= kShadeRim) return -1;
    const double t = (y - kShadeTop) / (kShadeRim - kShadeTop);
    return kShadeTopHalf + (kShadeRimHalf - kShadeTopHalf) * t;
}

bool bulb_at(double x, double y) {
    const double dx = x - kBulbX, dy = y - kBulbY;
    return y >= kShadeRim && dx * dx + dy * dy < kBulbR * kBulbR;
}

void bulb(double x, double y, float rgb[3]) {
    // Frosted glass: brightest at the middle, a third dimmer at the edge.
    const double dx = x - kBulbX, dy = y - kBulbY;
    const float r2 = static_cast<float>((dx * dx + dy * dy) / (kBulbR * kBulbR));
    const float L = kBulbPeak * (1.0f - 0.45f * r2);
    set(rgb, kLamp[0], kLamp[1], kLamp[2], L);
}

void shade(double u, double v, double y, double half, double dx, float rgb[3]) {
    // Lit from inside, brighter towards the rim and the middle; a darker trim at both edges.
    const float t = static_cast<float>((y - kShadeTop) / (kShadeRim - kShadeTop));
    const float across = static_cast<float>(std::fabs(dx) / half);
    float k = (2.5f + 3.5f * t) * (1.0f - 0.35f * across * across);
    if (t < 0.04f || t > 0.96f) k *= 0.55f;
    k *= weave(static_cast<float>(u), static_cast<float>(v)) * (0.9f + 0.1f * surface(u, v, 11));
    lit(rgb, 0.95f, 0.88f, 0.74f, k);
}

// The lamp's ceramic column between the bulb and the table, lit from just above.
bool lamp_base(double x, double y, float rgb[3]) {
    const double top = kBulbY + kBulbR, bottom = kTableTop.v0;
    if (y < top || y >= bottom) return false;
    const double t = (y - top) / (bottom - top);
    const double half = 0.016 + 0.03 * std::sin(M_PI * std::min(1.0, t * 1.2));
    const double dx = x - kBulbX;
    if (std::fabs(dx) >= half) return false;
    // Round: the side towards the bulb's light brightest, darker to the edges and lower down.
    const float across = static_cast<float>(dx / half);
    const float k = 2.4f * (1.0f - 0.8f * static_cast<float>(t)) * (1.0f - 0.7f * across * across);
    lit(rgb, 0.70f, 0.76f, 0.84f, k);
    return true;
}

void table(double u, double v, double x, double y, float rgb[3]) {
    if (kTableTop.contains(u, v)) {
        // The top faces the bulb: the pool under the lamp.
        wood(static_cast<float>(u), static_cast<float>(v) * 3.0f, 0.41f,
             0.9f * lamp_light(x, y) * surface(u, v, 13), rgb);
        return;
    }
    // The apron faces the camera and sees the lamp only at a grazing angle.
    wood(static_cast<float>(u), static_cast<float>(v) * 3.0f, 0.63f,
         0.06f * lamp_light(x, y) * surface(u, v, 13), rgb);
}

void painting(double u, double v, float light, float rgb[3]) {
    constexpr double kFrame = 0.008;
    if (u < kPainting.u0 + kFrame || u >= kPainting.u1 - kFrame || v < kPainting.v0 + kFrame ||
        v >= kPainting.v1 - kFrame) {
        set(rgb, 0.55f, 0.42f, 0.18f, light * 0.8f);  // gilt frame
        return;
    }
    // A dusk landscape: sky from orange to blue, a dark green hill, a red roof.
    const float t = static_cast<float>((v - kPainting.v0) / (kPainting.v1 - kPainting.v0));
    const float hill = 0.62f + 0.08f * std::sin(static_cast<float>(u) * 60.0f);
    float a[3];
    if (t > hill)
        a[0] = 0.06f, a[1] = 0.20f, a[2] = 0.08f;
    else if (u > 0.50 && u < 0.53 && t > hill - 0.12f)
        a[0] = 0.60f, a[1] = 0.08f, a[2] = 0.06f;
    else
        a[0] = 0.75f - 0.55f * t, a[1] = 0.45f - 0.15f * t, a[2] = 0.20f + 0.50f * t;
    const float brush = 0.9f + 0.2f * value_noise(u * 400.0, v * 260.0, 17);
    lit(rgb, a[0], a[1], a[2], light * brush);
}

void curtain(double u, double v, float light, float rgb[3]) {
    // Velvet folds: a shading wave across, deep in the valleys.
    const float f = 0.5f + 0.5f * std::sin(kTwoPi * static_cast<float>(u) * 55.0f);
    const float k = light * (0.35f + 0.65f * f) * surface(u, v, 19);
    lit(rgb, 0.30f, 0.04f, 0.06f, k);
}

void armchair(double u, double v, float light, float rgb[3]) {
    // Back, arms, the seat's top (towards the lamp) and its front (turned away).
    float shade;
    if ((u < 0.64 || u >= 0.86) && v >= 0.50)
        shade = 0.8f;
    else if (v < 0.60)
        shade = 0.9f;
    else if (v < 0.68)
        shade = 1.25f;
    else
        shade = 0.45f;
    const bool seam = std::fabs(v - 0.60) < 0.003 || std::fabs(v - 0.68) < 0.003 ||
                      (v >= 0.50 && (std::fabs(u - 0.64) < 0.002 || std::fabs(u - 0.86) < 0.002));
    if (seam) shade *= 0.4f;
    const float k =
        weave(static_cast<float>(u), static_cast<float>(v)) * shade * light * surface(u, v, 23);
    lit(rgb, 0.10f, 0.22f, 0.14f, k);
}

void bookcase(double u, double v, float light, float rgb[3]) {
    constexpr double kShelf = 0.13, kBoard = 0.012, kSide = 0.01;
    const double pos = (v - kBookcase.v0) / kShelf;
    const int row = static_cast<int>(std::floor(pos));
    const double within = (pos - row) * kShelf;
    if (u < kBookcase.u0 + kSide || within < kBoard) {
        wood(static_cast<float>(v), static_cast<float>(u), 0.2f, light * 0.6f, rgb);
        return;
    }
    // Book spines of varied widths, heights and colours; the shelf's back above them.
    const double slot = (u - kBookcase.u0) / 0.012 + row * 7.3;
    const int book = static_cast<int>(std::floor(slot));
    const float seed = hash01(book + 1000 * row);
    const double top = kBoard + (0.25 + 0.5 * hash01(book * 3 + 1)) * (kShelf - kBoard) * 0.5;
    if (within < top) {
        set(rgb, 0.05f, 0.04f, 0.03f, light);
        return;
    }
    const float spine = (slot - book) < 0.08 ? 0.4f : 1.0f;
    const float r = 0.1f + 0.6f * hash01(book, row, 29), g = 0.1f + 0.4f * seed,
                b = 0.1f + 0.5f * hash01(row, book, 31);
    lit(rgb, r, g, b, light * spine * 1.2f);
}

void floor_boards(double u, double v, float light, float rgb[3]) {
    const double pos = (v - kFloorTop) / kBoardHeight;
    const int board = static_cast<int>(std::floor(pos));
    const float across = static_cast<float>(pos - board);
    const float seed = hash01(board + 77);
    const double joint = (u + seed * 0.5) / 0.5;
    const bool inJoint = (joint - std::floor(joint)) * 0.5 < 0.003;
    const float seam = (across < 0.05f || inJoint) ? 0.3f : 1.0f;
    wood(static_cast<float>(u) + 0.29f * static_cast<float>(board), static_cast<float>(v), seed,
         light * seam, rgb);
}

// Light on the floor: the lamp's light from above, cut by the table top between its legs and
// by the armchair under its seat.
float floor_light(double u, double v, double x, double y) {
    float k = 0.35f * lamp_light(x, y - 0.35);
    if (kTableUnder.contains(u, v)) k *= 0.12f;
    return k;
}

}  // namespace

const NightLayout& night_layout() {
    static const NightLayout layout{
        Box{(kBulbX - kBulbR) / kAspect, kShadeRim, (kBulbX + kBulbR) / kAspect, kBulbY + kBulbR},
        Box{(kBulbX - kShadeRimHalf) / kAspect, kShadeTop, (kBulbX + kShadeRimHalf) / kAspect,
            kShadeRim},
        kLitWall,
        kArmchair,
        kBookcase,
        kUnderChair,
    };
    return layout;
}

bool on_night_bulb(double u, double v) {
    return bulb_at(u * kAspect, v);
}

void night_radiance(double u, double v, float rgb[3]) {
    u = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, 1.0);
    v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    const double x = u * kAspect, y = v;
    const float light = lamp_light(x, y);
    if (bulb_at(x, y)) {
        bulb(x, y, rgb);
        return;
    }
    if (const double half = shade_half(y); half > 0 && std::fabs(x - kBulbX) < half) {
        shade(u, v, y, half, x - kBulbX, rgb);
        return;
    }
    if (lamp_base(x, y, rgb)) return;
    if (kTableTop.contains(u, v) || kTableApron.contains(u, v)) {
        table(u, v, x, y, rgb);
        return;
    }
    if (kTableUnder.contains(u, v) &&
        (std::fabs(u - kLegLeft) < kLegHalf || std::fabs(u - kLegRight) < kLegHalf)) {
        wood(static_cast<float>(v), static_cast<float>(u), 0.63f, 0.05f * light, rgb);
        return;
    }
    if (kCurtain.contains(u, v)) {
        curtain(u, v, light, rgb);
        return;
    }
    if (kBookcase.contains(u, v)) {
        bookcase(u, v, light, rgb);
        return;
    }
    if (kArmchair.contains(u, v)) {
        // Turned away from the lamp: only its bounce and a little direct light.
        armchair(u, v, 0.25f * light, rgb);
        return;
    }
    if (kPainting.contains(u, v)) {
        painting(u, v, light, rgb);
        return;
    }
    if (kUnderChair.contains(u, v)) {
        floor_boards(u, v, 0.06f * floor_light(u, v, x, y) * surface(u, v, 7), rgb);
        return;
    }
    const float under = kTableUnder.contains(u, v) ? 0.15f : 1.0f;  // the table's shadow
    if (v < kCeilingEnd) {
        lit(rgb, 0.85f, 0.85f, 0.83f, 0.7f * light * surface(u, v, 1));
    } else if (v < kSkirtingTop) {
        lit(rgb, 0.80f, 0.76f, 0.68f, under * light * surface(u, v, 1));
    } else if (v < kFloorTop) {
        lit(rgb, 0.88f, 0.88f, 0.86f, 0.7f * under * light * surface(u, v, 1));
    } else {
        floor_boards(u, v, floor_light(u, v, x, y) * surface(u, v, 7), rgb);
    }
}

std::vector<float> make_night_scene(int width, int height, int threads) {
    if (width < 1 || height < 1) throw std::invalid_argument("make_night_scene: size below 1");
    std::vector<float> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    split_rows(width, height, threads, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
            const double v = (y + 0.5) / height;
            for (int x = 0; x < width; ++x)
                night_radiance((x + 0.5) / width, v, row + 3 * x);
        }
    });
    return out;
}

namespace {

std::vector<float> luminances(const std::vector<float>& scene, const uint8_t* rgb8, int width,
                              int height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (width < 1 || height < 1 || scene.size() < n * 3 || !rgb8)
        throw std::invalid_argument("render_figures: size and pixels disagree");
    std::vector<float> lum(n);
    for (size_t i = 0; i < n; ++i)
        lum[i] = 0.2126f * scene[3 * i] + 0.7152f * scene[3 * i + 1] + 0.0722f * scene[3 * i + 2];
    return lum;
}

// Strict order by luminance, ties by position, so that the ranks never depend on the sort.
struct Darker {
    const std::vector<float>& lum;
    bool operator()(size_t a, size_t b) const {
        return lum[a] < lum[b] || (lum[a] == lum[b] && a < b);
    }
};

RenderFigures figures_of(const std::vector<float>& lum, const uint8_t* rgb8) {
    const size_t n = lum.size();
    RenderFigures f;
    double sum = 0;
    for (size_t i = 0; i < 3 * n; ++i)
        sum += rgb8[i];
    f.mean = sum / double(3 * n);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    const size_t tenth = std::max<size_t>(1, n / 10);
    std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(tenth - 1), order.end(),
                     Darker{lum});
    sum = 0;
    for (size_t k = 0; k < tenth; ++k)
        for (size_t c = 0; c < 3; ++c)
            sum += rgb8[3 * order[k] + c];
    f.darkestTenth = sum / double(3 * tenth);
    return f;
}

}  // namespace

RenderFigures render_figures(const std::vector<float>& scene, const uint8_t* rgb8, int width,
                             int height) {
    return figures_of(luminances(scene, rgb8, width, height), rgb8);
}

RenderFigures night_figures(const std::vector<float>& scene, const uint8_t* rgb8, int width,
                            int height) {
    const std::vector<float> lum = luminances(scene, rgb8, width, height);
    RenderFigures f = figures_of(lum, rgb8);
    std::vector<size_t> bulbPixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (on_night_bulb((x + 0.5) / width, (y + 0.5) / height))
                bulbPixels.push_back(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                     size_t(x));
    if (bulbPixels.empty()) return f;
    const size_t top = std::max<size_t>(1, bulbPixels.size() / 10);
    const Darker darker{lum};
    std::nth_element(bulbPixels.begin(), bulbPixels.begin() + std::ptrdiff_t(top - 1),
                     bulbPixels.end(), [&](size_t a, size_t b) { return darker(b, a); });
    double bright = 0, clipped = 0;
    for (size_t k = 0; k < top; ++k) {
        const uint8_t* p = rgb8 + 3 * bulbPixels[k];
        bright += std::min({p[0], p[1], p[2]});
    }
    for (size_t i : bulbPixels) {
        const uint8_t* p = rgb8 + 3 * i;
        clipped += p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
    f.bulbBright = bright / double(top);
    f.bulbClipped = clipped / double(bulbPixels.size());
    return f;
}

}  // namespace lvtest
