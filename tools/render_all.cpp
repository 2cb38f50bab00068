// render-all: renders every method id on the same synthetic input and prints one table.
//
//   render-all <folder> [--size WxH]
//
// Writes each HDR scene (the interior with its window, the horizontal and vertical log ramps,
// the step edge, a uniform scene) as <scene>.hdr, read back to check the bytes, and a five-photo
// 8-bit bracket of the interior as bracket_<i>.tif, so that other tone mappers and fusion tools
// can run on exactly the same input. Then every method id through hdr_process with the preset
// thumbnails' arguments and buffers at 440 x 294 (8-bit PPM), and at the chosen size (default
// 1500 x 1000) through the application's full-size path (ToneMap with the full-size flag,
// the Fusion object; 16-bit TIFF). Per id and scene it prints the result, the time, the mean
// output level and the shares of samples at 0 and at the maximum. Ids that answer -1 are
// listed as "no branch yet".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/input_file.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/radiance.h"
#include "imaging/fusion/fusion.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/fusion/fusion.h"
#include "objects/image_dims.h"
#include "platform/alerts.h"
#include "tests/support/bracket.h"
#include "tests/support/real_bracket.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/rgbe_scene.h"
#include "tools/tool_args.h"

namespace {

constexpr int kThumbW = 440, kThumbH = 294;
const int kIds[] = {1, 2, 3, 4, 10, 11, 12, 13, 14, 15};

struct Scene {
    const char* name;
    std::vector<uint8_t> (*make)(int w, int h);
};

const Scene kScenes[] = {
    {"interior", [](int w, int h) { return lvtest::scene_rgbe(w, h); }},
    {"ramp_h",
     [](int w, int h) { return lvtest::to_planar_rgbe(lvtest::make_log_ramp(w, h, true), w, h); }},
    {"ramp_v",
     [](int w, int h) { return lvtest::to_planar_rgbe(lvtest::make_log_ramp(w, h, false), w, h); }},
    {"step",
     [](int w, int h) {
         return lvtest::to_planar_rgbe(lvtest::make_step_edge(w, h, 0.01f, 10.0f), w, h);
     }},
    {"uniform",
     [](int w, int h) { return lvtest::to_planar_rgbe(lvtest::make_uniform(w, h, 0.18f), w, h); }},
};

std::vector<uint8_t> bracket(int w, int h) {
    lvtest::BracketOptions o;
    o.evs = {-4, -2, 0, 2, 4};
    return lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
}

struct Levels {
    double mean = 0, zero = 0, top = 0;
};

Levels levels(const void* px, size_t samples, int bits) {
    Levels l;
    if (samples == 0) return l;
    const int top = bits == 16 ? 65535 : 255;
    double sum = 0, zero = 0, full = 0;
    for (size_t i = 0; i < samples; ++i) {
        const int v =
            bits == 16 ? static_cast<const uint16_t*>(px)[i] : static_cast<const uint8_t*>(px)[i];
        sum += v;
        zero += v == 0;
        full += v == top;
    }
    l.mean = sum / double(samples) / (bits == 16 ? 257.0 : 1.0);  // on the 8-bit scale
    l.zero = zero / double(samples);
    l.top = full / double(samples);
    return l;
}

bool write_ppm(const std::string& path, const uint8_t* px, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    const size_t n = size_t(w) * size_t(h) * 3;
    const bool ok = std::fwrite(px, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

bool write_tiff(const std::string& path, const void* px, int w, int h, int bits, int method,
                const MethodSettings& s) {
    ImageFileInfo info;
    info.words[0] = w;
    info.words[1] = h;
    info.words[2] = 3;
    info.words[3] = bits;
    info.words[4] = 300;
    info.words[10] = 1;
    return buf2tif(px, &info, w * 3 * bits / 8, nullptr, nullptr, nullptr, 0, nullptr, method, &s,
                   0, nullptr, path.c_str()) == h;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void row(int id, const char* scene, const char* path, int rc, double t, const Levels& l) {
    if (rc == -1 && id >= 11 && id <= 14) {
        std::printf("%3d  %-9s %-6s  no branch yet\n", id, scene, path);
        return;
    }
    std::printf("%3d  %-9s %-6s  %6d  %8.3f s  mean %6.2f  at 0 %6.4f  at max %6.4f\n", id, scene,
                path, rc, t, l.mean, l.zero, l.top);
}

/// One thumbnail as the step-2 preset thread renders it. Returns the result code.
int thumbnail(int id, const std::vector<uint8_t>& hdr, const std::vector<uint8_t>& photos,
              int threads, std::vector<uint8_t>& thumb, double* t) {
    const int w = kThumbW, h = kThumbH;
    const size_t wh = size_t(w) * h;
    const bool tone = id <= 4;
    MethodSettings s{};
    def_param(id, &s);
    LogLumStats stats{};
    std::vector<uint8_t> source = tone ? hdr : photos;
    std::vector<uint8_t> cache;
    if (id == 1) cache.assign(std::max((6 * wh) / 4 * 4, wh * 4), 0);
    if (id == 3) cache.assign(size_t(pyram_len2(w, h)) * 4, 0);
    if (id == 15) cache.assign(wh * 3 * 2, 0);
    if (id == 12) cache.assign(wh * 2, 0);
    size_t outBytes = wh * 3;
    if (id == 3) outBytes = wh * 4;
    if (id == 10 || id == 15) outBytes = size_t(pyram_len2(w, h)) * 3 * 2;
    std::vector<uint8_t> out(outBytes, 0);
    std::vector<int32_t> list(5, -1);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = hdr_process(threads, 5, w, h, 3, w * 3, tone ? 32 : 8, 8, id, s.slot, nullptr,
                               &stats, 0, 0, 0, 0, cache.empty() ? nullptr : cache.data(),
                               list.data(), nullptr, source.data(), out.data());
    *t = seconds_since(t0);
    thumb.assign(out.begin(), out.begin() + long(wh * 3));
    return rc;
}

/// One full-size render as the application's worker runs it (16 bits). Null on failure.
QByteArray full_size(int id, const std::vector<uint8_t>& hdr, const std::vector<uint8_t>& photos,
                     int w, int h, MethodSettings* used) {
    if (id <= 4) {
        const QByteArray src(reinterpret_cast<const char*>(hdr.data()), qsizetype(hdr.size()));
        return lvtest::tone_map_full_size(id, src, w, h, used);
    }
    def_param(id, used);
    const QByteArray record(reinterpret_cast<const char*>(used), qsizetype(sizeof *used));
    Fusion fusion;
    fusion.setParam(record);
    fusion.setImageDimsFrom(image_dims_to_data({w, h, 3, 8, 16, w * 3}));
    fusion.setImageCount(5);
    return fusion.processFusion(
        QByteArray(reinterpret_cast<const char*>(photos.data()), qsizetype(photos.size())), {}, id);
}

}  // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();  // a write past the file-size limit fails, not the process
    const lvtool::Usage usage{"render-all", "usage: render-all <folder> [--size WxH]\n"};
    if (const int status = lvtool::screenArguments(argc, argv, usage, {{"--size", 1}}); status >= 0)
        return status;
    std::string dir;
    int W = 1500, H = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0) {
            if (std::sscanf(argv[++i], "%dx%d", &W, &H) != 2 || W < 16 || H < 16 || W > 20000 ||
                H > 20000)
                return lvtool::usageError(usage, "--size wants WxH, each side 16 to 20000");
        } else if (dir.empty()) {
            dir = argv[i];
        } else {
            return lvtool::usageError(usage, std::string("one folder only, not also ") + argv[i]);
        }
    }
    if (dir.empty()) return lvtool::usageError(usage, "no folder to write into");
    std::string mk = "mkdir -p -- '" + dir + "'";
    if (dir.find('\'') != std::string::npos || std::system(mk.c_str()) != 0) {
        std::fprintf(stderr, "render-all: cannot create %s\n", dir.c_str());
        return 1;
    }
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    const int threads = 8;
    int failures = 0;

    // The inputs, written for other tools.
    for (const Scene& sc : kScenes) {
        const std::vector<uint8_t> img = sc.make(W, H);
        const std::string path = dir + "/" + sc.name + ".hdr";
        std::vector<uint8_t> back(img.size(), 0);
        const bool ok = lv_io_rgbe_write(path.c_str(), W, H, nullptr, nullptr, img.data()) == H &&
                        lv_io_read_rgbe(W, H, path.c_str(), back.data()) == H && back == img;
        std::printf("%s: %s\n", path.c_str(), ok ? "written, read back identical" : "FAILED");
        failures += !ok;
    }
    const std::vector<uint8_t> photosFull = bracket(W, H);
    const size_t photoBytes = size_t(W) * H * 3;
    MethodSettings none{};
    for (int i = 0; i < 5; ++i) {
        const std::string path = dir + "/bracket_" + std::to_string(i) + ".tif";
        const bool ok =
            write_tiff(path, photosFull.data() + size_t(i) * photoBytes, W, H, 8, 0, none);
        std::printf("%s (EV %+d): %s\n", path.c_str(), -4 + 2 * i, ok ? "written" : "FAILED");
        failures += !ok;
    }

    // Thumbnails through the dispatcher, full-size pictures through the application's path.
    const std::vector<uint8_t> photosThumb = bracket(kThumbW, kThumbH);
    std::printf("\nid   scene     path    result      time      output levels (8-bit scale)\n");
    for (int id : kIds) {
        for (const Scene& sc : kScenes) {
            if (id > 4 && std::strcmp(sc.name, "interior") != 0) continue;  // fusion: the bracket
            const std::string stem = dir + "/" + std::to_string(id) + "_" + sc.name;
            std::vector<uint8_t> thumb;
            double t = 0;
            const int rc =
                thumbnail(id, sc.make(kThumbW, kThumbH), photosThumb, threads, thumb, &t);
            row(id, sc.name, "thumb", rc, t, levels(thumb.data(), thumb.size(), 8));
            if (rc == -1 && id >= 11 && id <= 14) break;
            if (rc > 0 || (id == 1 && rc == 0))
                write_ppm(stem + "_thumb.ppm", thumb.data(), kThumbW, kThumbH);
            else
                ++failures;

            MethodSettings used{};
            const std::vector<uint8_t> hdr = id <= 4 ? sc.make(W, H) : std::vector<uint8_t>{};
            const auto t0 = std::chrono::steady_clock::now();
            const QByteArray full = full_size(id, hdr, photosFull, W, H, &used);
            const double tf = seconds_since(t0);
            const bool ok = !full.isNull() && size_t(full.size()) >= photoBytes * 2;
            row(id, sc.name, "full", ok ? 1 : -1, tf,
                ok ? levels(full.constData(), photoBytes, 16) : Levels{});
            if (ok)
                write_tiff(stem + "_full.tif", full.constData(), W, H, 16, id, used);
            else
                ++failures;
        }
    }
    return failures ? 1 : 0;
}
