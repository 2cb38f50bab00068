// tonemap-demo --scene night: the synthetic night interior (a room lit by one table lamp whose
// bulb is in the frame) through the four tone-mapping methods at their defaults, as the step-2
// preview calls the tone-mapping object (8 bits). Writes night.pfm and night.hdr (the scene, for
// other tone mappers) and <method>-night.ppm, and prints per method the mean output level, the
// mean over the tenth of the pixels darkest in the scene, the least sample of the bulb's
// brightest tenth (255 when blown to white) and the share of the bulb blown to white, with the
// window scene's mean and darkest tenth at the same size beside them.
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "imaging/merge/progress_report.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "tests/support/night_scene.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

namespace {

QByteArray preview_dims(int w, int h) {
    ImageDimsRecord r;
    r.width = w;
    r.height = h;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    r.bitsPerSampleOut = 8;
    r.resolutionOrRowLength = w * 3;
    return image_dims_to_data(r);
}

QByteArray render(int method, const QByteArray& src, int w, int h) {
    MethodSettings s{};
    def_param(method, &s);
    const QByteArray record(reinterpret_cast<const char*>(&s), qsizetype(sizeof s));
    ToneMap tm;
    tm.setTMParam1(record);
    tm.setTMParam2(record);
    tm.setTMParam3(record);
    tm.setTMParam4(record);
    tm.setImageDimsFrom(preview_dims(w, h));
    tm.setDocType(0);
    switch (method) {
        case kMethodDetailsEnhancer:
            return tm.enhancerToneMap(false, src);
        case kMethodToneCompressor:
            return tm.compressorToneMap(false, src);
        case kMethodContrastOptimizer:
            return tm.optimizerToneMap(false, false, src, {});
        default:
            return tm.balancerTonemapped(false, src);
    }
}

bool write_ppm(const std::string& path, const QByteArray& px, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    const bool ok = std::fwrite(px.constData(), 1, size_t(px.size()), f) == size_t(px.size());
    return std::fclose(f) == 0 && ok;
}

bool write_pfm(const std::string& path, const std::vector<float>& rgb, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "PF\n%d %d\n-1.0\n", w, h);  // little-endian, rows from the bottom up
    bool ok = true;
    for (int y = h - 1; y >= 0 && ok; --y)
        ok = std::fwrite(&rgb[size_t(y) * size_t(w) * 3], sizeof(float), size_t(w) * 3, f) ==
             size_t(w) * 3;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int night_demo(const std::string& dir, int w, int h) {
    const std::vector<float> rgb = lvtest::make_night_scene(w, h);
    const std::vector<uint8_t> rgbe = lvtest::to_planar_rgbe(rgb, w, h);
    int status = 0;
    if (!write_pfm(dir + "night.pfm", rgb, w, h) ||
        lv_io_rgbe_write((dir + "night.hdr").c_str(), w, h, nullptr, nullptr, rgbe.data()) != h) {
        std::fprintf(stderr, "cannot write the night scene's files\n");
        status = 1;
    }
    const QByteArray src(reinterpret_cast<const char*>(rgbe.data()), qsizetype(rgbe.size()));
    // The window scene beside it, as a yardstick that a change for dark rooms leaves alone.
    const std::vector<float> windowRgb = lvtest::make_scene(w, h);
    const std::vector<uint8_t> windowRgbe = lvtest::to_planar_rgbe(windowRgb, w, h);
    const QByteArray windowSrc(reinterpret_cast<const char*>(windowRgbe.data()),
                               qsizetype(windowRgbe.size()));
    std::printf("night interior %d x %d, 8-bit previews at default settings\n", w, h);
    struct {
        int id;
        const char* file;
    } const methods[] = {{kMethodDetailsEnhancer, "enhancer"},
                         {kMethodToneCompressor, "compressor"},
                         {kMethodContrastOptimizer, "optimizer"},
                         {kMethodToneBalancer, "balancer"}};
    for (const auto& m : methods) {
        const QByteArray out = render(m.id, src, w, h);
        if (out.size() != qsizetype(w) * h * 3) {
            std::fprintf(stderr, "%s: the render failed\n", method_name(m.id));
            status = 1;
            continue;
        }
        const lvtest::RenderFigures f =
            lvtest::night_figures(rgb, reinterpret_cast<const uint8_t*>(out.constData()), w, h);
        std::printf(
            "  %d %-20s mean %6.1f  darkest tenth %6.1f  bulb's brightest tenth (least sample) "
            "%6.1f, %.0f %% of the bulb blown to white\n",
            m.id, method_name(m.id), f.mean, f.darkestTenth, f.bulbBright, 100.0 * f.bulbClipped);
        const QByteArray window = render(m.id, windowSrc, w, h);
        if (window.size() == out.size()) {
            const lvtest::RenderFigures g = lvtest::render_figures(
                windowRgb, reinterpret_cast<const uint8_t*>(window.constData()), w, h);
            std::printf("  %d %-20s window scene: mean %6.1f  darkest tenth %6.1f\n", m.id, "",
                        g.mean, g.darkestTenth);
        }
        if (!write_ppm(dir + m.file + "-night.ppm", out, w, h)) {
            std::fprintf(stderr, "cannot write %s-night.ppm\n", m.file);
            status = 1;
        }
    }
    std::printf("wrote %s\n", dir.c_str());
    return status;
}
