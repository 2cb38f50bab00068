// tonemap-demo: renders the synthetic window scene (an interior whose window glass is 15 stops
// brighter than the floor under the sofa) and a log ramp over six decades with the tone-mapping
// methods through the ToneMap object, as the step-2 preview (8 bits) and the full-size worker
// (16 bits) call it, and writes the results for a reviewer to open.
//
//   tonemap-demo [--size WxH] <folder>     (default 1500 x 1000)
//
// Writes into the folder:
//   scene.pfm                               the scene itself, little-endian float RGB, so that
//                                           other tone mappers can be run on the same input
//   <method>-<setting>-scene.ppm / .tif     8-bit PPM and 16-bit TIFF of the scene
//   <method>-<setting>-ramp.ppm / .tif      the same of the ramp (dark left, bright right)
// with <setting> "default" (all sliders at 0) and "strong" (Brightness, Compression, Contrast,
// the clips and Saturation all moved).
//
// Prints the scene's LogLumStats words 0 to 5 and, per rendering, the mean 8-bit level of the
// window glass, the floor and the shadow under the sofa, and the share of glass samples at 255.
//
// Exit status: 0 success, 1 a render or a write failed, 2 usage.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "imaging/merge/progress_report.h"
#include "objects/tonemap/tone_map.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

namespace {

struct Setting {
    const char* name;
    MethodSettings record;
};

struct Method {
    const char* name;
    int id;
    QByteArray (*run)(ToneMap&, const QByteArray&);
};

// The methods the demo knows; later tone mappers add themselves here.
const Method kMethods[] = {
    {"compressor", kMethodToneCompressor,
     [](ToneMap& tm, const QByteArray& src) { return tm.compressorToneMap(true, src); }},
};

std::vector<Setting> settings_of(int method) {
    std::vector<Setting> out;
    MethodSettings def{};
    def_param(method, &def);
    out.push_back({"default", def});
    if (method == kMethodToneCompressor) {
        MethodSettings strong = def;
        strong[0] = 2;    // Brightness
        strong[1] = 6;    // Compression
        strong[2] = 3;    // Contrast
        strong[3] = 0.5f;  // WhiteClip
        strong[4] = 2;    // BlackClip
        strong[13] = 3;   // Saturation
        out.push_back({"strong", strong});
    }
    return out;
}

QByteArray dims(int w, int h, int bits) {
    ImageDimsRecord r;
    r.width = w;
    r.height = h;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    r.unused[0] = bits;       // output bits
    r.unused[1] = w * 3;      // output row length
    return QByteArray(reinterpret_cast<const char*>(&r), qsizetype(sizeof r));
}

QByteArray render(const Method& m, const Setting& s, const QByteArray& src, int w, int h, int bits) {
    ToneMap tm;
    tm.setTMParam2(QByteArray(reinterpret_cast<const char*>(&s.record), qsizetype(sizeof s.record)));
    tm.setImageDimsFrom(dims(w, h, bits));
    tm.setDocType(0);
    return m.run(tm, src);
}

bool write_ppm(const std::string& path, const QByteArray& px, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    const bool ok = std::fwrite(px.constData(), 1, size_t(px.size()), f) == size_t(px.size());
    return std::fclose(f) == 0 && ok;
}

bool write_tiff(const std::string& path, const QByteArray& px, int w, int h, int method,
                const MethodSettings& s) {
    ImageFileInfo info;
    info.words[0] = w;
    info.words[1] = h;
    info.words[2] = 3;
    info.words[3] = 16;
    info.words[4] = 300;
    info.words[10] = 1;
    return buf2tif(px.constData(), &info, w * 6, nullptr, nullptr, nullptr, 0, nullptr, method, &s,
                   0, nullptr, path.c_str()) == h;
}

bool write_pfm(const std::string& path, const std::vector<float>& rgb, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // A negative scale marks little-endian samples; rows run from the bottom up.
    std::fprintf(f, "PF\n%d %d\n-1.0\n", w, h);
    bool ok = true;
    for (int y = h - 1; y >= 0 && ok; --y)
        ok = std::fwrite(&rgb[size_t(y) * size_t(w) * 3], sizeof(float), size_t(w) * 3, f) ==
             size_t(w) * 3;
    return std::fclose(f) == 0 && ok;
}

struct RegionLevel {
    double mean = 0;
    double clipped = 0;  // share of samples at 255
};

RegionLevel level(const QByteArray& px, int w, int h, const lvtest::Box& box) {
    const lvtest::PixelRect r = lvtest::pixel_rect(box, w, h);
    const auto* p = reinterpret_cast<const uint8_t*>(px.constData());
    double sum = 0, clipped = 0, n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const int v = p[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)];
                sum += v;
                clipped += v == 255;
                ++n;
            }
    return n > 0 ? RegionLevel{sum / n, clipped / n} : RegionLevel{};
}

int usage() {
    std::fprintf(stderr, "usage: tonemap-demo [--size WxH] <folder>  (sides at least 32)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int w = 1500, h = 1000;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2) return usage();
        } else if (!folder && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            return usage();
        }
    }
    if (!folder || w < 32 || h < 32 || w > 20000 || h > 20000) return usage();
    if (mkdir(folder, 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot create %s\n", folder);
        return 1;
    }
    const std::string dir = std::string(folder) + "/";

    const std::vector<float> sceneRgb = lvtest::make_scene(w, h);
    const std::vector<uint8_t> sceneRgbe = lvtest::to_planar_rgbe(sceneRgb, w, h);
    const int rampH = std::max(32, h / 8);
    const std::vector<uint8_t> rampRgbe =
        lvtest::to_planar_rgbe(lvtest::make_log_ramp(w, rampH, true), w, rampH);
    const QByteArray scene(reinterpret_cast<const char*>(sceneRgbe.data()), qsizetype(sceneRgbe.size()));
    const QByteArray ramp(reinterpret_cast<const char*>(rampRgbe.data()), qsizetype(rampRgbe.size()));

    int status = 0;
    if (!write_pfm(dir + "scene.pfm", sceneRgb, w, h)) {
        std::fprintf(stderr, "cannot write %sscene.pfm\n", dir.c_str());
        status = 1;
    }

    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    LogLumStats stats{};
    logMinMaxMoy(w, h, table.data(), sceneRgbe.data(), &stats);
    std::printf("scene %d x %d, LogLumStats: min %.4f max %.4f mean %.4f median %.4f p99.5 %.4f "
                "p33.3 %.4f\n",
                w, h, double(stats[0]), double(stats[1]), double(stats[2]), double(stats[3]),
                double(stats[4]), double(stats[5]));

    const lvtest::SceneLayout& layout = lvtest::scene_layout();
    for (const Method& m : kMethods)
        for (const Setting& s : settings_of(m.id)) {
            const std::string stem = dir + m.name + "-" + s.name + "-";
            struct Image {
                const char* name;
                const QByteArray& src;
                int h;
            } images[] = {{"scene", scene, h}, {"ramp", ramp, rampH}};
            for (const Image& img : images) {
                const QByteArray preview = render(m, s, img.src, w, img.h, 8);
                const QByteArray full = render(m, s, img.src, w, img.h, 16);
                if (preview.isNull() || full.isNull()) {
                    std::fprintf(stderr, "%s %s %s: the render failed\n", m.name, s.name, img.name);
                    status = 1;
                    continue;
                }
                const std::string ppm = stem + img.name + ".ppm", tif = stem + img.name + ".tif";
                if (!write_ppm(ppm, preview, w, img.h) || !write_tiff(tif, full, w, img.h, m.id, s.record)) {
                    std::fprintf(stderr, "cannot write %s or %s\n", ppm.c_str(), tif.c_str());
                    status = 1;
                }
                if (&img.src != &scene) continue;
                const RegionLevel glass = level(preview, w, h, layout.windowGlass);
                const RegionLevel floor = level(preview, w, h, layout.floor);
                const RegionLevel shadow = level(preview, w, h, layout.darkest);
                std::printf("%-10s %-8s glass %6.1f (%.1f %% at 255)  floor %6.1f  shadow under the "
                            "sofa %6.1f\n",
                            m.name, s.name, glass.mean, glass.clipped * 100, floor.mean, shadow.mean);
            }
        }
    std::printf("wrote %s\n", folder);
    return status;
}
