// ghost-edge: ghost removal at a hard edge. A bright, hard-lit disc on a dark surround moves a
// few pixels between three photos one EV apart, beside a thin bright static rail
// (make_ghost_edge_bracket); the merge object merges them plainly and with automatic ghost
// removal at the five strengths of the merge options (112, 88, 70, 62, 55: "Very Mild" to
// "Very Strong").
//
//   ghost-edge [--size WxH] [--out FOLDER] [--tag NAME]
//
// Per strength it prints the masked share of the disc's places, and over the base photo's
// disc: its edge ring's pixels outside the mover's and the background's levels (speckles),
// the darkest pixel inside the disc, and the rail's pixels brighter than the rail (white
// speckles); and the faded copies left where the disc stood in the other photos. With --out
// it writes ghost_edge_<tag>_<strength>.png (and _plain): the disc and the rail cropped,
// enlarged four times, on a logarithmic scale from the surround to above the disc.
// Default size 600 x 400; exit status 0, 1 when a merge fails, 2 for bad arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "objects/image_dims.h"
#include "objects/merge/merge_to_hdr.h"
#include "platform/alerts.h"
#include "tests/support/ghost_edge_bracket.h"

namespace {

struct Merged {
    QByteArray image;
    std::vector<uint8_t> mask;
    int code = 0;
};

Merged merge(const lvtest::GhostEdgeBracket& b, int mode, int strength) {
    ImageDimsRecord dims;
    dims.width = b.width;
    dims.height = b.height;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    MergeToHDR m;
    m.setImageDims(image_dims_to_data(dims));
    m.setImageCount(int(b.evs.size()));
    m.setDeltaT(QByteArray(reinterpret_cast<const char*>(b.exposures.data()),
                           qsizetype(b.exposures.size() * sizeof(float))));
    m.setCamCurve(m.makeCurve(2.2f, 1));
    const int32_t request[2] = {mode, strength};
    Merged r;
    r.image = m.mergeImagesToHDR(
        0, QByteArray(reinterpret_cast<const char*>(b.photos.data()), qsizetype(b.photos.size())),
        1, 0.0f, request);
    r.code = m.lastResult();
    const QByteArray bits = m.finalGhostingMaskInfo().value("ghostMask").toByteArray();
    r.mask.assign(size_t(b.width) * size_t(b.height), 0);
    for (size_t i = 0; i < r.mask.size() && (i >> 3) < size_t(bits.size()); ++i)
        r.mask[i] = (uint8_t(bits[qsizetype(i >> 3)]) >> (7 - (i & 7))) & 1;
    return r;
}

// What the edge shows, on the scale of the photo at EV 0 (the merge's unit).
struct EdgeFigures {
    int ringOutside = 0, ring = 0;  // edge ring pixels outside [surround, disc] by 25 %
    float darkestInside = 0;        // inside the base photo's disc
    int railBright = 0, railPixels = 0;
    float copies = 0;   // the brightest pixel where only another photo's disc was
    double masked = 0;  // share of the three disc places masked
};

EdgeFigures measure(const lvtest::GhostEdgeBracket& b, const Merged& m, size_t base) {
    EdgeFigures f;
    f.darkestInside = 1e9f;
    int placePixels = 0, placeMasked = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const float v = lvtest::merged_luminance(
                reinterpret_cast<const uint8_t*>(m.image.constData()), b.width, x, y);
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
                f.darkestInside = std::min(f.darkestInside, v);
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

bool writeCrop(const QString& path, const lvtest::GhostEdgeBracket& b, const QByteArray& img) {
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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int w = 600, h = 400;
    QString out, tag = "now";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 64 || h < 48 || w > 8000 ||
                h > 8000) {
                std::fprintf(stderr, "ghost-edge: --size wants WxH, 64 x 48 to 8000 x 8000\n");
                return 2;
            }
        } else if (a == "--out" && i + 1 < argc) {
            out = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--tag" && i + 1 < argc) {
            tag = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: ghost-edge [--size WxH] [--out FOLDER] [--tag NAME]\n");
            return 2;
        }
    }
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    const lvtest::GhostEdgeBracket b = lvtest::make_ghost_edge_bracket(w, h);
    std::printf(
        "%d x %d: disc radius %.1f at x %.1f, %.1f, %.1f (EV -1, 0, +1), rail x %d..%d; "
        "radiance surround %.3f, disc %.2f, rail %.2f\n",
        w, h, b.discRadius, b.discX[0], b.discX[1], b.discX[2], b.railX0, b.railX1 - 1,
        double(b.background), double(b.disc), double(b.rail));
    std::printf("strength  masked  ring out/of  darkest inside  rail bright/of  copies max\n");
    int failures = 0;
    for (int strength : {0, 112, 88, 70, 62, 55}) {
        const Merged m = merge(b, strength ? MergeToHDR::kGhostAutomatic : 0, strength);
        if (m.image.isNull()) {
            std::printf("%8d  merge failed (%d)\n", strength, m.code);
            ++failures;
            continue;
        }
        const EdgeFigures f = measure(b, m, 1);
        std::printf("%8d  %5.1f%%  %4d/%-5d  %14.3f  %6d/%-6d  %10.3f\n", strength,
                    100.0 * f.masked, f.ringOutside, f.ring, double(f.darkestInside), f.railBright,
                    f.railPixels, double(f.copies));
        if (!out.isEmpty()) {
            const QString name =
                QString("%1/ghost_edge_%2_%3.png")
                    .arg(out, tag, strength ? QString::number(strength) : QString("plain"));
            if (!writeCrop(name, b, m.image)) ++failures;
        }
    }
    return failures ? 1 : 0;
}
