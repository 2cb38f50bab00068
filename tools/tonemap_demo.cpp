// tonemap-demo: renders the synthetic window scene (an interior whose window glass is 15 stops
// brighter than the floor under the sofa) and a log ramp over six decades with the tone-mapping
// methods through the ToneMap object, as the step-2 preview (8 bits) and the full-size worker
// (16 bits) call it, and writes the results for a reviewer to open.
//
//   tonemap-demo [--size WxH] [--method NAME] [--scale F] <folder>     (default 1500 x 1000)
//     NAME: compressor, optimizer, balancer, enhancer or enhancer-preview
//   tonemap-demo --stage1 [--size WxH] <folder>
//   tonemap-demo --stage2 [--size WxH] <folder>
//   tonemap-demo --fixed-point [--size WxH] <folder>
//   tonemap-demo --temp-files [--size WxH] <folder>
//   tonemap-demo --scene night [--size WxH] <folder>
//
// Writes into the folder:
//   scene.pfm                               the scene itself, little-endian float RGB, so that
//                                           other tone mappers can be run on the same input
//   <method>-<setting>-scene.ppm / .tif     8-bit PPM and 16-bit TIFF of the scene
//   <method>-<setting>-ramp.ppm / .tif      the same of the ramp (dark left, bright right)
// with <setting> "default" (the method's defaults) and "strong" (the Tone Compressor's
// Brightness, Compression, Contrast, clips and Saturation moved; the Tone Balancer's Strength,
// Lighting, Boost, Microcontrast and clips moved). --method renders one method alone. --scale F
// multiplies the scene and the ramp by F before they are tone-mapped, as a merge at another
// exposure time or ISO would: the pictures should not change.
//
// For the Tone Balancer it also prints the path lv_tm_balancer takes (the measuring copy's size
// and the run modes) and the black and white points it measures (slots 17 and 18).
//   <method>-<setting>-<image>-8bit.tif      the 8-bit rendering as TIFF
// The Contrast Optimizer ("optimizer") renders with "default", "statsoff" (zone statistics
// off), "strong" (Strength, ToneCompression, LightingEffect, clips, Midtone and Saturation
// moved) and "pano360" (the 360-degree setting); then the demo checks its step-2 cache: the
// dynamic range, and whether a same-core run with midtone 5 and saturation 5 gives the bytes
// of a full run ("identical"); and the value a uniform grey renders to (161).
//
// Prints the scene's LogLumStats words 0 to 5 and, per rendering, the mean 8-bit level of the
// window glass, the floor and the shadow under the sofa, and the share of glass samples at 255.
//
// With --stage1 it writes instead the Details Enhancer's stage-1 planes of the scene as
// single-channel PFM: enhancer-loglum.pfm (the natural-log luminance plane), and the level-0
// divergence of the attenuated gradients of the first form ("Light") and of the multi-level
// form ("Slider", default settings) as enhancer-div-light.pfm and enhancer-div-slider.pfm,
// each with a PGM beside it (grey 128 = 0) to look at; it prints statistics words 0 to 6.
//
// With --stage2 it goes on from those right-hand sides and solves them with both stage-2
// solvers on 8 threads: the relaxation ("Light") and the coarse-to-fine conjugate gradients
// ("Slider", default settings), writing each solution u (the compressed natural-log
// luminance) as enhancer-u-light.pfm and enhancer-u-slider.pfm, with a PGM stretched over
// u's range beside each; it prints each level's iteration count and the solve times.
//
// With --temp-files it writes the scene as scene-WxH.hdr (Radiance) and renders it with the
// Details Enhancer at 16 bits from memory and with the temporary-file mode (from that file,
// through six temporary paths in a new folder enhancer-temp-XXXXXX), in "Light" (plain and on
// the large-image path) and "Slider"; it prints whether each pair is identical byte for byte
// and what the temporary folder holds afterwards (files at the six paths only), and writes
// each mode-on render as enhancer-tempfiles-<mode>-WxH.ppm (tonemap_demo_tempfiles.cpp).
//
// With --scene night it renders the synthetic night interior (one table lamp, its bulb in the
// frame) through the four methods at their defaults instead, and prints each one's mean, darkest
// tenth and bulb figures (tonemap_demo_night.cpp).
//
// Exit status: 0 success, 1 a render or a write failed, 2 usage.
#include <sys/stat.h>
#include <time.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/input_file.h"
#include "imaging/fileio/fileio.h"
#include "imaging/merge/progress_report.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/image_dims.h"
#include "objects/tonemap/tone_map.h"
#include "platform/notification_center.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"
#include "tools/tool_args.h"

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
    {"optimizer", kMethodContrastOptimizer,
     [](ToneMap& tm, const QByteArray& src) { return tm.optimizerToneMap(true, false, src, {}); }},
    {"balancer", kMethodToneBalancer,
     [](ToneMap& tm, const QByteArray& src) { return tm.balancerTonemapped(true, src); }},
};

std::vector<Setting> settings_of(int method) {
    std::vector<Setting> out;
    MethodSettings def{};
    def_param(method, &def);
    out.push_back({"default", def});
    if (method == kMethodToneCompressor) {
        MethodSettings strong = def;
        strong[0] = 2;     // Brightness
        strong[1] = 6;     // Compression
        strong[2] = 3;     // Contrast
        strong[3] = 0.5f;  // WhiteClip
        strong[4] = 2;     // BlackClip
        strong[13] = 3;    // Saturation
        out.push_back({"strong", strong});
    }
    if (method == kMethodContrastOptimizer) {
        MethodSettings off = def;
        off[10] = -1;  // zone statistics off
        out.push_back({"statsoff", off});
        MethodSettings strong = def;
        strong[0] = 80;  // Strength
        strong[1] = 4;   // ToneCompression
        strong[2] = 60;  // LightingEffect
        strong[3] = 2;   // WhiteClip
        strong[4] = 1;   // BlackClip
        strong[8] = 2;   // Midtone
        strong[13] = 4;  // Saturation
        out.push_back({"strong", strong});
        MethodSettings pano = def;
        pano[15] = 1;  // 360-degree panorama
        out.push_back({"pano360", pano});
    }
    if (method == kMethodToneBalancer) {
        MethodSettings strong = def;
        strong[0] = 90;  // Strength
        strong[1] = 4;   // Lighting
        strong[2] = 6;   // Boost
        strong[3] = 4;   // WhiteClip
        strong[4] = 1;   // BlackClip
        strong[5] = 3;   // Microcontrast
        out.push_back({"strong", strong});
    }
    return out;
}

std::vector<float> scaled(std::vector<float> rgb, float factor) {
    for (float& v : rgb)
        v *= factor;
    return rgb;
}

QByteArray dims(int w, int h, int bits) {
    ImageDimsRecord r;
    r.width = w;
    r.height = h;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    r.bitsPerSampleOut = bits;
    r.resolutionOrRowLength = w * 3;
    return image_dims_to_data(r);
}

QByteArray render(const Method& m, const Setting& s, const QByteArray& src, int w, int h,
                  int bits) {
    ToneMap tm;
    const QByteArray record(reinterpret_cast<const char*>(&s.record), qsizetype(sizeof s.record));
    tm.setTMParam2(record);  // each run reads only its own method's record
    tm.setTMParam3(record);
    tm.setTMParam4(record);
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
                const MethodSettings& s, int bits = 16) {
    ImageFileInfo info;
    info.words[0] = w;
    info.words[1] = h;
    info.words[2] = 3;
    info.words[3] = bits;
    info.words[4] = 300;
    info.words[10] = 1;
    return buf2tif(px.constData(), &info, w * 3 * bits / 8, nullptr, nullptr, nullptr, 0, nullptr,
                   method, &s, 0, nullptr, path.c_str()) == h;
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

// The Contrast Optimizer's step-2 cache: a keep run, then a same-core run with midtone 5 and
// saturation 5 against a full run with those settings; and a uniform grey's value.
int optimizer_cache_demo(const QByteArray& scene, int w, int h) {
    MethodSettings def{};
    def_param(kMethodContrastOptimizer, &def);
    MethodSettings moved = def;
    moved[8] = 5;
    moved[13] = 5;
    auto tone = [&](const MethodSettings& s, int ww, int hh) {
        auto tm = std::make_unique<ToneMap>();
        tm->setTMParam3(QByteArray(reinterpret_cast<const char*>(&s), qsizetype(sizeof s)));
        tm->setImageDimsFrom(dims(ww, hh, 8));
        tm->setDocType(0);
        return tm;
    };
    auto keep = tone(def, w, h);
    const QByteArray work(qsizetype(4 * pyram_len2(w, h)), '\0');
    const bool kept = !keep->optimizerToneMap(false, false, scene, work).isNull();
    auto reuse = tone(moved, w, h);
    reuse->setTm3DR(keep->getTm3DR());
    const QByteArray fast = reuse->optimizerToneMap(false, true, scene, keep->tm3WorkPreview());
    const QByteArray full = tone(moved, w, h)->optimizerToneMap(true, false, scene, {});
    std::printf(
        "optimizer  dynamic range %.3f; same-core run with midtone 5, saturation 5 vs a "
        "full run: %s\n",
        double(keep->getTm3DR()),
        kept && !fast.isNull() && fast == full ? "identical" : "DIFFERENT");
    const std::vector<uint8_t> grey =
        lvtest::to_planar_rgbe(lvtest::make_uniform(880, 589, 0.18f), 880, 589);
    const QByteArray greyOut =
        tone(def, 880, 589)
            ->optimizerToneMap(
                true, false,
                QByteArray(reinterpret_cast<const char*>(grey.data()), qsizetype(grey.size())), {});
    int value = greyOut.isNull() ? -1 : uint8_t(greyOut[0]);
    for (qsizetype i = 0; i < greyOut.size() && value >= 0; ++i)
        if (uint8_t(greyOut[i]) != value) value = -2;  // uneven
    if (value >= 0)
        std::printf("optimizer  uniform grey 880 x 589 renders %d everywhere\n", value);
    else
        std::printf("optimizer  uniform grey 880 x 589: %s\n",
                    value == -1 ? "render failed" : "UNEVEN");
    return kept && fast == full && value == 161 ? 0 : 1;
}

const lvtool::Usage kUsage{
    "tonemap-demo",
    "usage: tonemap-demo [--stage1 | --stage2 | --fixed-point | --temp-files | "
    "--scene night] [--size WxH] [--method NAME] [--scale F] <folder>  (sides at "
    "least 32, F above 0; NAME compressor, optimizer, balancer, enhancer or "
    "enhancer-preview)\n"};

int usage(const std::string& why) {
    return lvtool::usageError(kUsage, why);
}

// The names --method takes: a method of kMethods, or the Details Enhancer at both sizes
// ("enhancer") or at the preview size alone ("enhancer-preview").
bool known_method(const char* name) {
    for (const Method& m : kMethods)
        if (std::strcmp(name, m.name) == 0) return true;
    return std::strcmp(name, "enhancer") == 0 || std::strcmp(name, "enhancer-preview") == 0;
}

bool write_pfm_grey(const std::string& path, const float* v, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "Pf\n%d %d\n-1.0\n", w, h);
    bool ok = true;
    for (int y = h - 1; y >= 0 && ok; --y)
        ok = std::fwrite(v + size_t(y) * size_t(w), sizeof(float), size_t(w), f) == size_t(w);
    return std::fclose(f) == 0 && ok;
}

// 128 + v x gain, clamped: a signed field as grey.
bool write_pgm_signed(const std::string& path, const float* v, int w, int h, float gain,
                      float mid) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    std::vector<uint8_t> row(static_cast<size_t>(w));
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        for (int x = 0; x < w; ++x) {
            const float g = mid + v[size_t(y) * size_t(w) + size_t(x)] * gain;
            row[size_t(x)] = uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

// Stage 1 of the Details Enhancer in both forms on the scene.
// u = ln of a solution, its range printed and written as PFM and a stretched PGM.
bool write_solution(const std::string& path, const char* name, const float* solved, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    std::vector<float> u(n);
    float lo = INFINITY, hi = -INFINITY;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        u[i] = std::log(solved[i]);
        lo = std::min(lo, u[i]);
        hi = std::max(hi, u[i]);
        sum += u[i];
    }
    std::printf("%-6s u: min %.4f max %.4f mean %.4f (range %.2f)\n", name, double(lo), double(hi),
                sum / double(n), double(hi - lo));
    const float gain = hi > lo ? 255.0f / (hi - lo) : 0.0f;
    return write_pfm_grey(path + ".pfm", u.data(), w, h) &&
           write_pgm_signed(path + ".pgm", u.data(), w, h, gain, -lo * gain);
}

double seconds_since(const timespec& t0) {
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
}

int stage1_demo(const std::string& dir, const std::vector<uint8_t>& rgbe, int w, int h,
                bool stage2) {
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    int status = 0;
    for (float mode : {0.0f, 1.0f}) {
        MethodSettings s{};
        def_param(kMethodDetailsEnhancer, &s);
        s[16] = mode;
        DimParams d = lvtest::rgbe_dims(w, h);
        int64_t plan[2];
        size_t total = 0;
        const int L = mem4enhancer(0, s.slot, plan, &total, d);
        std::vector<float> block(total / 4 + 1, 0.0f);
        std::memcpy(block.data(), rgbe.data(), rgbe.size());
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = 8;
        LogLumStats st{};
        float* work = block.data() + plan[0] / 4;
        const int rc = calc_tm1(0, s.slot, L, &st, table.data(), nullptr, d, o, nullptr,
                                reinterpret_cast<uint8_t*>(block.data()), work);
        const char* name = mode == 0.0f ? "light" : "slider";
        if (rc < 0) {
            std::fprintf(stderr, "stage 1 (%s) failed: %d\n", name, rc);
            status = 1;
            continue;
        }
        double sum = 0, absSum = 0, flat = 0;
        float lo = 0, hi = 0;
        const size_t n = size_t(w) * size_t(h);
        for (size_t i = 0; i < n; ++i) {
            sum += work[i];
            absSum += std::fabs(work[i]);
            flat += std::fabs(work[i]) < 1e-3f;
            lo = std::min(lo, work[i]);
            hi = std::max(hi, work[i]);
        }
        std::printf("%-6s L %d  words 0-6: %.5g %.5g %.5g | %.4f %.4f %.4f %.4f\n", name, L,
                    double(st[0]), double(st[1]), double(st[2]), double(st[3]), double(st[4]),
                    double(st[5]), double(st[6]));
        std::printf(
            "%-6s divergence: min %.4f max %.4f sum %.3g (sum |f| %.4g), %.1f %% of "
            "pixels below 1e-3\n",
            name, double(lo), double(hi), sum, absSum, 100.0 * flat / double(n));
        if (stage2) {
            timespec t0;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            if (mode == 0.0f) {
                EnhancerRelaxLevels lv;
                int rc2 = enhancer_relax_levels(w, h, L, &lv);
                if (rc2 == 0)
                    rc2 = calc_tm2old(lv.width[lv.count], lv.height[lv.count], plan[1], 0, L,
                                      s.slot, d, o, nullptr, nullptr, work);
                std::printf(
                    "%-6s relaxation: %d level(s) below %d x %d down to %d x %d, "
                    "4 cycles, %.3f s, result %d\n",
                    name, lv.count, w, h, lv.width[lv.count], lv.height[lv.count],
                    seconds_since(t0), rc2);
                if (rc2 < 0) status = 1;
            } else {
                EnhancerSolveStats its;
                const int rc2 = calc_tm2new2(L - 1, s.slot, nullptr, work, d, o, &its);
                std::printf(
                    "%-6s conjugate gradients: %.3f s, result %d; iterations per level "
                    "(finest first, iterations and ms):",
                    name, seconds_since(t0), rc2);
                int lw = w, lh = h;
                for (int i = 0; i < L - 1; ++i) {
                    std::printf(" %dx%d:%d/%.1f", lw, lh, its.iterations[i], its.seconds[i] * 1e3);
                    enhancer_halve(4, &lw, &lh);
                }
                std::printf("\n");
                if (rc2 < 0) status = 1;
            }
            if (!write_solution(dir + "enhancer-u-" + name, name, work, w, h)) status = 1;
            continue;
        }
        const std::string div = dir + "enhancer-div-" + name;
        if (!write_pfm_grey(div + ".pfm", work, w, h) ||
            !write_pgm_signed(div + ".pgm", work, w, h, 400.0f, 128.0f))
            status = 1;
        if (mode == 0.0f) {
            // The log-luminance plane: level 0 of the pyramid copied to the image region.
            if (!write_pfm_grey(dir + "enhancer-loglum.pfm", block.data(), w, h) ||
                !write_pgm_signed(dir + "enhancer-loglum.pgm", block.data(), w, h, 12.0f, 128.0f))
                status = 1;
        }
    }
    return status;
}

// Mean 8-bit level of a region of an 8-bit or 16-bit (divided by 257) RGB rendering.
double level_of(const QByteArray& px, int w, int h, int bits, const lvtest::Box& box) {
    const lvtest::PixelRect r = lvtest::pixel_rect(box, w, h);
    double sum = 0, n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            for (int c = 0; c < 3; ++c, ++n) {
                const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c);
                sum += bits == 16 ? reinterpret_cast<const uint16_t*>(px.constData())[i] / 257.0
                                  : double(reinterpret_cast<const uint8_t*>(px.constData())[i]);
            }
    return n > 0 ? sum / n : 0;
}

void print_progress(int32_t*, float fraction) {
    std::printf("\r  progress %5.1f %%", double(fraction) * 100.0);
    std::fflush(stdout);
}

// The Details Enhancer on the window scene in both smoothing modes: the step-2 preview at
// 880 x 589 (8 bits) and the full-size worker at 6000 x 4000 (16 bits, large-image path in
// "Light"), with the scene at both sizes as Radiance and PFM files.
int enhancer_demo(const std::string& dir, bool full) {
    int status = 0;
    const lvtest::SceneLayout& layout = lvtest::scene_layout();
    struct Size {
        int w, h;
        bool fullResolution;
    } sizes[] = {{880, 589, false}, {6000, 4000, true}};
    for (const Size& sz : sizes) {
        if (sz.fullResolution && !full) continue;
        const int w = sz.w, h = sz.h, bits = sz.fullResolution ? 16 : 8;
        const std::vector<float> rgb = lvtest::make_scene(w, h);
        const std::vector<uint8_t> rgbe = lvtest::to_planar_rgbe(rgb, w, h);
        const std::string tag = std::to_string(w) + "x" + std::to_string(h);
        if (!write_pfm(dir + "scene-" + tag + ".pfm", rgb, w, h) ||
            lv_io_rgbe_write((dir + "scene-" + tag + ".hdr").c_str(), w, h, nullptr, nullptr,
                             rgbe.data()) != h) {
            std::fprintf(stderr, "cannot write the scene files of %s\n", tag.c_str());
            status = 1;
        }
        const QByteArray src(reinterpret_cast<const char*>(rgbe.data()), qsizetype(rgbe.size()));
        for (float mode : {1.0f, 0.0f}) {
            MethodSettings s{};
            def_param(kMethodDetailsEnhancer, &s);
            s[16] = mode;
            const char* name = mode != 0.0f ? "slider" : "light";
            ToneMap tm;
            tm.setTMParam1(QByteArray(reinterpret_cast<const char*>(&s), qsizetype(sizeof s)));
            tm.setImageDimsFrom(image_dims_to_data({w, h, 3, 32, bits, 3 * w}));
            tm.setDocType(0);
            // Previews post nothing; the full-size run's reports are printed as they come.
            auto& center = platform::NotificationCenter::defaultCenter();
            const auto t = center.addObserver(
                kProgressReportUpdated, nullptr, platform::Delivery::PostingThread,
                [](const platform::Notification& n) {
                    print_progress(nullptr,
                                   n.userInfo.value(kProgressStatusKey).toFloat() / 100.0f);
                });
            timespec t0;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            const QByteArray out = tm.enhancerToneMap(sz.fullResolution, src);
            const double secs = seconds_since(t0);
            center.removeObserver(t);
            if (sz.fullResolution) std::printf("\n");
            if (out.isNull()) {
                std::fprintf(stderr, "enhancer %s %s: the render failed\n", name, tag.c_str());
                status = 1;
                continue;
            }
            const std::string stem = dir + "enhancer-" + name + "-" + tag;
            const bool ok = sz.fullResolution
                                ? write_tiff(stem + ".tif", out, w, h, kMethodDetailsEnhancer, s)
                                : write_ppm(stem + ".ppm", out, w, h);
            if (!ok) {
                std::fprintf(stderr, "cannot write %s\n", stem.c_str());
                status = 1;
            }
            std::printf(
                "enhancer   %-8s %s %2d-bit %s: %.3f s  glass %6.1f  floor %6.1f  shadow under "
                "the sofa %6.1f\n",
                name, tag.c_str(), bits, sz.fullResolution ? "full size" : "preview", secs,
                level_of(out, w, h, bits, layout.windowGlass),
                level_of(out, w, h, bits, layout.floor), level_of(out, w, h, bits, layout.darkest));
        }
    }
    return status;
}

}  // namespace

int fixed_point_demo(const std::string& dir, int w, int h);  // tonemap_demo_co1.cpp
int temp_files_demo(const std::string& dir, const std::vector<uint8_t>& rgbe, int w,
                    int h);                            // tonemap_demo_tempfiles.cpp
int night_demo(const std::string& dir, int w, int h);  // tonemap_demo_night.cpp

int main(int argc, char** argv) {
    ignore_file_size_signal();  // a write past the file-size limit fails, not the process
    int w = 1500, h = 1000;
    const char* folder = nullptr;
    const char* only = nullptr;  // --method NAME: that method alone (memory and time figures)
    bool stage1 = false, stage2 = false, fixedPoint = false, tempFiles = false, night = false;
    float scale = 1.0f;  // --scale F: the HDR image's absolute scale
    if (const int status = lvtool::screenArguments(argc, argv, kUsage,
                                                   {{"--method", 1},
                                                    {"--stage1"},
                                                    {"--stage2"},
                                                    {"--fixed-point"},
                                                    {"--temp-files"},
                                                    {"--scale", 1},
                                                    {"--scene", 1},
                                                    {"--size", 1}});
        status >= 0)
        return status;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--method") == 0) {
            only = argv[++i];
            if (!known_method(only)) return usage(std::string("no method ") + only);
        } else if (std::strcmp(argv[i], "--stage1") == 0) {
            stage1 = true;
        } else if (std::strcmp(argv[i], "--stage2") == 0) {
            stage1 = stage2 = true;
        } else if (std::strcmp(argv[i], "--fixed-point") == 0) {
            fixedPoint = true;
        } else if (std::strcmp(argv[i], "--temp-files") == 0) {
            tempFiles = true;
        } else if (std::strcmp(argv[i], "--scale") == 0) {
            char* end = nullptr;
            scale = std::strtof(argv[++i], &end);
            if (*end != '\0' || !(scale > 0.0f) || !std::isfinite(scale))
                return usage(std::string("--scale wants a number above 0, not ") + argv[i]);
        } else if (std::strcmp(argv[i], "--scene") == 0) {
            if (std::strcmp(argv[++i], "night") != 0)
                return usage(std::string("no scene ") + argv[i]);
            night = true;
        } else if (std::strcmp(argv[i], "--size") == 0) {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2)
                return usage(std::string("--size wants WxH, not ") + argv[i]);
        } else if (!folder) {
            folder = argv[i];
        } else {
            return usage(std::string("one folder only, not also ") + argv[i]);
        }
    }
    if (!folder) return usage("no folder to write into");
    if (w < 32 || h < 32 || w > 20000 || h > 20000) return usage("each side is 32 to 20000 pixels");
    if (mkdir(folder, 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "tonemap-demo: cannot create %s: %s\n", folder, std::strerror(errno));
        return 1;
    }
    const std::string dir = std::string(folder) + "/";
    if (fixedPoint) return fixed_point_demo(dir, w, h);
    if (night) return night_demo(dir, w, h);

    const std::vector<float> sceneRgb = scaled(lvtest::make_scene(w, h), scale);
    const std::vector<uint8_t> sceneRgbe = lvtest::to_planar_rgbe(sceneRgb, w, h);
    if (tempFiles) return temp_files_demo(dir, sceneRgbe, w, h);
    if (stage1) {
        const int status = stage1_demo(dir, sceneRgbe, w, h, stage2);
        std::printf("wrote %s\n", folder);
        return status;
    }
    const int rampH = std::max(32, h / 8);
    const std::vector<uint8_t> rampRgbe =
        lvtest::to_planar_rgbe(scaled(lvtest::make_log_ramp(w, rampH, true), scale), w, rampH);
    const QByteArray scene(reinterpret_cast<const char*>(sceneRgbe.data()),
                           qsizetype(sceneRgbe.size()));
    const QByteArray ramp(reinterpret_cast<const char*>(rampRgbe.data()),
                          qsizetype(rampRgbe.size()));

    int status = 0;
    if (!write_pfm(dir + "scene.pfm", sceneRgb, w, h)) {
        std::fprintf(stderr, "cannot write %sscene.pfm\n", dir.c_str());
        status = 1;
    }

    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    LogLumStats stats{};
    logMinMaxMoy(w, h, table.data(), sceneRgbe.data(), &stats);
    std::printf(
        "scene %d x %d, LogLumStats: min %.4f max %.4f mean %.4f median %.4f p99.5 %.4f "
        "p33.3 %.4f\n",
        w, h, double(stats[0]), double(stats[1]), double(stats[2]), double(stats[3]),
        double(stats[4]), double(stats[5]));

    const lvtest::SceneLayout& layout = lvtest::scene_layout();
    for (const Method& m : kMethods)
        for (const Setting& s : settings_of(m.id)) {
            if (only && std::strcmp(only, m.name) != 0) continue;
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
                const std::string tif8 = stem + img.name + "-8bit.tif";
                if (!write_ppm(ppm, preview, w, img.h) ||
                    !write_tiff(tif, full, w, img.h, m.id, s.record) ||
                    !write_tiff(tif8, preview, w, img.h, m.id, s.record, 8)) {
                    std::fprintf(stderr, "cannot write %s or %s\n", ppm.c_str(), tif.c_str());
                    status = 1;
                }
                if (m.id == kMethodToneBalancer) {
                    // The path lv_tm_balancer takes, and the points it measures (slots 17, 18).
                    MethodSettings rec = s.record;
                    const DimParams d = make_dim_params(w, img.h, 3, 32, 8, w * 3, w * 3);
                    OptimParams o;
                    init_optim_param(&o);
                    o.nbProc = 8;
                    std::vector<uint8_t> out(size_t(w) * size_t(img.h) * 3);
                    const int rc = lv_tm_balancer(
                        0, rec.slot, nullptr, nullptr,
                        reinterpret_cast<const uint8_t*>(img.src.constData()), out.data(), d, o);
                    int mw = 0, mh = 0;
                    if (tm_balancer_measure_size(w, img.h, &mw, &mh))
                        std::printf(
                            "%-10s %-8s %-5s path: measuring copy %d x %d in run mode 9, then "
                            "run mode 1;",
                            m.name, s.name, img.name, mw, mh);
                    else
                        std::printf("%-10s %-8s %-5s path: one pass in run mode 0;", m.name, s.name,
                                    img.name);
                    std::printf(" result %d, black %.4f white %.4f\n", rc, double(rec[17]),
                                double(rec[18]));
                }
                if (&img.src != &scene) continue;
                const RegionLevel glass = level(preview, w, h, layout.windowGlass);
                const RegionLevel floor = level(preview, w, h, layout.floor);
                const RegionLevel shadow = level(preview, w, h, layout.darkest);
                std::printf(
                    "%-10s %-8s glass %6.1f (%.1f %% at 255)  floor %6.1f  shadow under the "
                    "sofa %6.1f\n",
                    m.name, s.name, glass.mean, glass.clipped * 100, floor.mean, shadow.mean);
            }
        }
    if (!only || std::strcmp(only, "optimizer") == 0) status |= optimizer_cache_demo(scene, w, h);
    if (!only || std::strcmp(only, "enhancer") == 0 || std::strcmp(only, "enhancer-preview") == 0)
        status |= enhancer_demo(dir, !only || std::strcmp(only, "enhancer") == 0);
    std::printf("wrote %s\n", folder);
    return status;
}
