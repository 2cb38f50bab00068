// ghost-edge: ghost removal and the merge at bright, moving edges. The merge object merges a
// made bracket of three photos one EV apart plainly and with automatic ghost removal at the five
// strengths of the merge options (112, 88, 70, 62, 55: "Very Mild" to "Very Strong").
//
//   ghost-edge [--scene disc|wall|horse|rim] [--size WxH] [--step PIXELS] [--out FOLDER] [--tag
//   NAME]
//
// Scenes: disc (default), a bright, hard-lit disc on a dark surround moving a few pixels beside
// a thin bright static rail (make_ghost_edge_bracket); wall, a bright animal's head moving in
// front of a sunlit plank wall that the brightest photo clips (make_ghost_wall_bracket); horse, a
// white textured head that the brightest photo clips, before grainy sunlit wood near its clip
// level and a dark opening, casting a moving shadow (make_moving_horse_bracket); rim, a
// thin bright rim shifted by a fraction of a pixel between the photos (make_shifted_rim_bracket).
// --step sets how far the disc or the head moves a photo (default 3 and 4 pixels).
//
// Every row ends with a verdict. A pixel that a photo shows clipped, where the photo next darker
// sees as much within a pixel, is at least as bright as that photo's clip level over its
// exposure: a pixel darker than 0.97 of that bound (a dark crescent or dash) fails the row; with
// ghost removal, within the removal's smoothing radius of the mask (kDeghostSmoothingRadius)
// only the base photo's own clipping bounds it. For the disc the row also fails on ring speckles
// and on rail pixels brighter than the rail; for the wall and the rim on pixels outside what the
// photos' scenes hold there (speckle, a dark wedge) and, with ghost removal, on masked subject
// pixels more than a few levels from the base photo. Faded copies of the mover are reported, not
// judged: at the mildest strength they are what the strength means.
//
// With --out it writes ghost_edge_<tag>_<strength>.png (and _plain), or <scene>_<tag>_... for the
// other scenes: the mover cropped, enlarged four times (the disc on a logarithmic scale from the
// surround to above the disc; the others in colour, linear EV 0 clip level as white, power 1/2.2).
// Default size 600 x 400; exit status 0 when every row passes, 1 when a merge fails, a row fails
// or a picture cannot be written, 2 for bad arguments (--help: 0).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "platform/alerts.h"
#include "tests/support/ghost_edge_bracket.h"
#include "tests/support/real_bracket.h"
#include "tools/tool_args.h"

namespace {

using Merged = lvtest::RealMerge;

// Plain merge, then Very Mild to Very Strong.
constexpr int kStrengths[] = {0, 112, 88, 70, 62, 55};

/// Merges b plainly and at every strength and hands each merge to row, which prints its line
/// and returns how many of its checks and pictures failed; returns all the failures, a merge
/// that failed counted as one.
template <typename Bracket, typename Row>
int forEachStrength(const Bracket& b, Row&& row) {
    int failures = 0;
    for (int strength : kStrengths) {
        const Merged m = lvtest::merge_photos(b.photos.data(), b.width, b.height,
                                              int(b.exposures.size()), b.exposures, strength);
        if (m.hdr.isNull()) {
            std::printf("%8d  merge failed (%d)\n", strength, m.code);
            ++failures;
            continue;
        }
        failures += row(strength, m);
    }
    return failures;
}

/// The picture of one merge: out/<scene>_<tag>_<strength or plain>.png.
QString picturePath(const QString& out, const QString& scene, const QString& tag, int strength) {
    return QString("%1/%2_%3_%4.png")
        .arg(out, scene, tag, strength ? QString::number(strength) : QString("plain"));
}

/// ok, saying on stderr when the picture name could not be written.
bool written(const QString& name, bool ok) {
    if (!ok) std::fprintf(stderr, "ghost-edge: could not write %s\n", qPrintable(name));
    return ok;
}

// What the edge shows, on the scale of the photo at EV 0 (the merge's unit).
struct EdgeFigures {
    int ringOutside = 0, ring = 0;  // edge ring pixels outside [surround, disc] by 25 %
    float darkestInside = 0;        // inside the base photo's disc
    float darkestBound = 0;         // the clipped bound at that pixel
    int belowBound = 0;             // disc pixels darker than kBoundShare x their bound
    int railBright = 0, railPixels = 0;
    float copies = 0;   // the brightest pixel where only another photo's disc was
    double masked = 0;  // share of the three disc places masked
};

/// The disc bracket's bound at (x, y), from its grey scene.
float clipped_bound(const lvtest::GhostEdgeBracket& b, int x, int y) {
    return lvtest::scene_clip_bound(
        b.exposures, b.width, b.height, [&](size_t i, int u, int v) { return b.radiance(i, u, v); },
        x, y);
}

EdgeFigures measure(const lvtest::GhostEdgeBracket& b, const Merged& m, size_t base) {
    EdgeFigures f;
    f.darkestInside = 1e9f;
    int placePixels = 0, placeMasked = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const float v = lvtest::merged_luminance(
                reinterpret_cast<const uint8_t*>(m.hdr.constData()), b.width, x, y);
            const double dy = y - b.discY;
            auto dist = [&](size_t i) { return std::hypot(x - b.discX[i], dy); };
            const double d = dist(base);
            bool inAny = false;
            for (size_t i = 0; i < b.discX.size(); ++i)
                inAny = inAny || dist(i) <= b.discRadius;
            if (inAny) {
                ++placePixels;
                placeMasked += m.mask.empty() ? 0 : m.mask[size_t(y) * b.width + x];
            }
            if (x >= b.railX0 && x < b.railX1) {
                ++f.railPixels;
                f.railBright += v > b.rail * 1.25f;
                continue;
            }
            const float lo = b.background, hi = b.disc;
            if (d <= b.discRadius - 1.5) {
                const float bound = clipped_bound(b, x, y);
                if (v < f.darkestInside) {
                    f.darkestInside = v;
                    f.darkestBound = bound;
                }
                f.belowBound += v < lvtest::kBoundShare * bound;
            } else if (d <= b.discRadius + 1.5) {
                ++f.ring;
                f.ringOutside += v < lo * 0.75f || v > hi * 1.25f;
            } else if (inAny) {
                f.copies = std::max(f.copies, v);
            }
        }
    f.masked = placePixels ? double(placeMasked) / placePixels : 0;
    return f;
}

bool writeDiscCrop(const QString& path, const lvtest::GhostEdgeBracket& b, const QByteArray& img) {
    const int x0 = std::max(0, int(b.discX.front() - b.discRadius) - 12);
    const int x1 = std::min(b.width, b.railX1 + 12);
    const int y0 = std::max(0, int(b.discY - b.discRadius) - 12);
    const int y1 = std::min(b.height, int(b.discY + b.discRadius) + 12);
    const int k = 4;
    QImage out((x1 - x0) * k, (y1 - y0) * k, QImage::Format_Grayscale8);
    const double lo = std::log(double(b.background) * 0.5), hi = std::log(double(b.disc) * 1.5);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const float v = lvtest::merged_luminance(
                reinterpret_cast<const uint8_t*>(img.constData()), b.width, x, y);
            const double t = v > 0 ? (std::log(double(v)) - lo) / (hi - lo) : 0.0;
            const int g = int(std::lround(255.0 * std::clamp(t, 0.0, 1.0)));
            for (int j = 0; j < k; ++j)
                std::memset(out.scanLine((y - y0) * k + j) + (x - x0) * k, g, size_t(k));
        }
    return out.save(path);
}

/// A colour crop of the merged image around [x0, x1) x [y0, y1), enlarged four times: linear
/// values with the EV 0 photo's clip level as white, through the power 1/2.2.
bool writeColourCrop(const QString& path, int w, const QByteArray& img, int x0, int y0, int x1,
                     int y1) {
    const int k = 4;
    QImage out((x1 - x0) * k, (y1 - y0) * k, QImage::Format_RGB888);
    const auto* rgbe = reinterpret_cast<const uint8_t*>(img.constData());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* scan = rgbe + size_t(y) * 4 * size_t(w);
            const int e = scan[3 * size_t(w) + size_t(x)];
            uint8_t px[3];
            for (size_t c = 0; c < 3; ++c) {
                const double v =
                    e ? std::ldexp(double(scan[c * size_t(w) + size_t(x)]), e - 136) : 0;
                px[c] = uint8_t(std::lround(255.0 * std::pow(std::clamp(v, 0.0, 1.0), 1 / 2.2)));
            }
            for (int j = 0; j < k; ++j) {
                uint8_t* line = out.scanLine((y - y0) * k + j) + size_t(x - x0) * k * 3;
                for (int i = 0; i < k; ++i)
                    std::memcpy(line + i * 3, px, 3);
            }
        }
    return out.save(path);
}

const char kUsage[] =
    "usage: ghost-edge [--scene disc|wall|horse|rim] [--size WxH] [--step PIXELS]\n"
    "                  [--out FOLDER] [--tag NAME]\n"
    "  Merges a made bracket plainly and with ghost removal at every strength and judges each\n"
    "  row; --out writes 4x crops of every result as PNG into an existing FOLDER.\n";

/// The disc scene's table; returns the number of failed rows and pictures.
int runDisc(int w, int h, double step, const QString& out, const QString& tag) {
    const lvtest::GhostEdgeBracket b = lvtest::make_ghost_edge_bracket(w, h, step > 0 ? step : 3.0);
    std::printf(
        "%d x %d: disc radius %.1f at x %.1f, %.1f, %.1f (EV -1, 0, +1), rail x %d..%d; "
        "radiance surround %.3f, disc %.2f, rail %.2f\n",
        w, h, b.discRadius, b.discX[0], b.discX[1], b.discX[2], b.railX0, b.railX1 - 1,
        double(b.background), double(b.disc), double(b.rail));
    std::printf(
        "strength  masked  ring out/of  darkest inside (bound)  below bound  rail bright/of  "
        "copies max  verdict\n");
    return forEachStrength(b, [&](int strength, const Merged& m) {
        const EdgeFigures f = measure(b, m, 1);
        std::string why;
        if (f.ringOutside) why += " ring speckles";
        if (f.belowBound) why += " darker than its clipped bound";
        if (f.railBright) why += " rail speckles";
        std::printf("%8d  %5.1f%%  %4d/%-5d  %7.3f (%.3f)  %11d  %6d/%-6d  %10.3f  %s%s\n",
                    strength, 100.0 * f.masked, f.ringOutside, f.ring, double(f.darkestInside),
                    double(f.darkestBound), f.belowBound, f.railBright, f.railPixels,
                    double(f.copies), why.empty() ? "pass" : "FAIL:", why.c_str());
        int failures = !why.empty();
        if (!out.isEmpty()) {
            const QString name = picturePath(out, QStringLiteral("ghost_edge"), tag, strength);
            failures += !written(name, writeDiscCrop(name, b, m.hdr));
        }
        return failures;
    });
}

/// The wall, horse or rim scene's table; returns the number of failed rows and pictures.
int runScene(const std::string& scene, int w, int h, double step, const QString& out,
             const QString& tag) {
    const bool rim = scene == "rim";
    const lvtest::SceneBracket b =
        scene == "wall"    ? lvtest::make_ghost_wall_bracket(w, h, step > 0 ? step : 4.0)
        : scene == "horse" ? lvtest::make_moving_horse_bracket(w, h, step > 0 ? step : 6.0)
                           : lvtest::make_shifted_rim_bracket(w, h);
    std::printf("%s, %d x %d, photos EV -1, 0, +1, base EV 0\n",
                scene == "wall"    ? "head before a sunlit plank wall"
                : scene == "horse" ? "white head before grainy sunlit wood, with its shadow"
                                   : "rim shifted by 0.75 px a photo",
                w, h);
    std::printf(
        "strength  masked  subject off/of  worst levels  speckles  below bound/clipped  "
        "lowest/bound  verdict\n");
    // The crop: the mover's places (the subject planes) with a margin.
    int x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (size_t i = 0; i < 3; ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (b.inSubject(i, x, y)) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y);
                    x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
                }
    const int margin = rim ? 8 : 16;
    x0 = std::max(0, x0 - margin), y0 = std::max(0, y0 - margin);
    x1 = std::min(w, x1 + margin), y1 = std::min(h, y1 + margin);
    if (rim) x0 = 0, x1 = std::min(w, 160);
    float floor = 0.0f;  // the plain merge's smallest luminance: ghost removal's scale starts there
    return forEachStrength(b, [&](int strength, const Merged& m) {
        const std::vector<uint8_t> noMask;
        const auto* image = reinterpret_cast<const uint8_t*>(m.hdr.constData());
        if (!strength) floor = lvtest::smallest_luminance(image, w, h);
        const lvtest::SceneFigures f =
            lvtest::scene_figures(b, image, strength ? m.mask : noMask, 1, floor);
        size_t masked = 0;
        for (uint8_t v : m.mask)
            masked += v;
        std::string why;
        if (f.subjectOff) why += " subject off the base photo";
        if (f.speckles) why += " speckles";
        if (f.belowBound) why += " darker than its clipped bound";
        std::printf("%8d  %5.1f%%  %6d/%-7d  %12.1f  %8d  %11d/%-7d  %12.3f  %s%s\n", strength,
                    100.0 * double(masked) / double(size_t(w) * size_t(h)), f.subjectOff, f.subject,
                    f.subjectWorst, f.speckles, f.belowBound, f.clipped,
                    f.clipped ? f.lowestToBound : 1.0, why.empty() ? "pass" : "FAIL:", why.c_str());
        int failures = !why.empty();
        if (!out.isEmpty()) {
            const QString name = picturePath(out, QString::fromStdString(scene), tag, strength);
            failures += !written(name, writeColourCrop(name, w, m.hdr, x0, y0, x1, y1));
        }
        return failures;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int w = 600, h = 400;
    QString out, tag = "now";
    std::string scene = "disc";
    double step = 0;
    const lvtool::Usage usage{"ghost-edge", kUsage};
    if (const int s = lvtool::screenArguments(
            argc, argv, usage,
            {{"--scene", 1}, {"--size", 1}, {"--step", 1}, {"--out", 1}, {"--tag", 1}});
        s >= 0)
        return s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size") {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 64 || h < 48 || w > 8000 ||
                h > 8000)
                return lvtool::usageError(usage, "--size wants WxH, 64 x 48 to 8000 x 8000");
        } else if (a == "--step") {
            if (std::sscanf(argv[++i], "%lf", &step) != 1 || !(step > 0) || step > 64)
                return lvtool::usageError(usage, "--step wants pixels, above 0 up to 64");
        } else if (a == "--out") {
            out = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--tag") {
            tag = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--scene") {
            scene = argv[++i];
            if (scene != "disc" && scene != "wall" && scene != "horse" && scene != "rim")
                return lvtool::usageError(usage,
                                          "--scene wants disc, wall, horse or rim, not " + scene);
        } else {
            return lvtool::usageError(usage, "unknown argument " + a);
        }
    }
    if (!out.isEmpty()) {
        const QFileInfo folder(out);
        if (!folder.isDir() || !folder.isWritable())
            return lvtool::usageError(usage, "--out " + out.toLocal8Bit().toStdString() +
                                                 " is not a folder that can be written");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    const int failures =
        scene == "disc" ? runDisc(w, h, step, out, tag) : runScene(scene, w, h, step, out, tag);
    if (failures) std::printf("%d row(s) or picture(s) failed\n", failures);
    return failures ? 1 : 0;
}
