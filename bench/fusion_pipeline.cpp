// Whole-step timing of "Fusion/Natural" or "Fusion/Interior": five 6000 x 4000 8-bit photos of
// the synthetic interior at EV -4 to +4 in 2-stop steps, made before the timing starts, fused by
// lv_fusion5 into 16-bit output in this fresh process (the first call meets fresh memory) and
// once more. Prints both times, the CPU time of each call and the process's peak memory, and
// writes the picture reduced 4 x as a PPM to look at, with a hash of the result's bytes. With
// --method the photos go through the Fusion object, as the full-resolution worker renders (every
// core, a fresh copy of the photos for each call since "Fusion/Interior" works in them).
//
// Goal: the fusion within the whole job's time and memory (bench/job_pipeline: 6 s and 4 GB
// for the whole job on 8 cores).
//
// Usage: fusion_pipeline [--method natural|interior] [threads (8)] [output.ppm
//        (fusion_natural.ppm or fusion_interior.ppm)]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>

#include "imaging/fusion/fusion.h"
#include "objects/fusion/fusion.h"
#include "platform/alerts.h"
#include "tests/support/bracket.h"

namespace {

constexpr int kW = 6000, kH = 4000, kCount = 5;

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// FNV-1a over the result, to compare the bytes of two builds.
uint64_t fnv1a(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int method = kMethodFusionNatural;
    bool object = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--method" && i + 1 < argc) {
            const std::string m = argv[++i];
            if (m != "natural" && m != "interior") {
                std::fprintf(stderr, "--method natural|interior\n");
                return 2;
            }
            method = m == "interior" ? kMethodFusionInterior : kMethodFusionNatural;
            object = true;
        } else {
            args.push_back(a);
        }
    }
    const int threads = args.size() > 0 ? std::atoi(args[0].c_str()) : 8;
    const std::string outPath = args.size() > 1                   ? args[1]
                                : method == kMethodFusionInterior ? "fusion_interior.ppm"
                                                                  : "fusion_natural.ppm";
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });

    auto t0 = std::chrono::steady_clock::now();
    lvtest::BracketOptions o;
    o.evs = {-4, -2, 0, 2, 4};
    std::vector<uint8_t> photos = lvtest::stacked_photos8(lvtest::make_bracket(kW, kH, o));
    std::printf("bracket: %d x %d x %d made in %.2f s\n", kCount, kW, kH, seconds_since(t0));

    DimParams d;
    init_dim_param(&d);
    d.width = kW;
    d.height = kH;
    d.bpsIn = 8;
    d.bpsOut = 16;
    d.rowIn = d.rowOut = kW * 3;
    OptimParams optim;
    init_optim_param(&optim);
    optim.nbProc = threads;
    std::vector<int32_t> list(kCount, -1);
    const size_t outWords = size_t(3) * size_t(pyram_len2(kW, kH)) + 1;
    // The caller's output buffer, as the fusion object allocates it for every render.
    std::vector<uint16_t> out;
    for (int pass = 1; pass <= 2; ++pass) {
        out = std::vector<uint16_t>();
        MethodSettings s{};
        def_param(method, &s);
        if (object) {
            Fusion f;
            f.setParam(QByteArray(reinterpret_cast<const char*>(&s), sizeof s));
            f.setImageDimsFrom(image_dims_to_data({kW, kH, 3, 8, 16, kW * 3}));
            f.setImageCount(kCount);
            QByteArray in(reinterpret_cast<const char*>(photos.data()), qsizetype(photos.size()));
            const double cpu0 = cpu_seconds();
            t0 = std::chrono::steady_clock::now();
            const QByteArray r = f.processFusion(std::move(in), QByteArray(), method);
            const double t = seconds_since(t0);
            const double cpu = cpu_seconds() - cpu0;
            std::printf("Fusion (%s) %s call: %.3f s, result %d, CPU %.3f s\n",
                        method == kMethodFusionInterior ? "interior" : "natural",
                        pass == 1 ? "first" : "second", t, f.lastResult(), cpu);
            if (r.isNull()) return 1;
            std::printf("  result hash %016llx\n",
                        (unsigned long long)fnv1a(r.constData(), size_t(r.size())));
            out.resize(size_t(r.size()) / 2);
            std::memcpy(out.data(), r.constData(), out.size() * 2);
            continue;
        }
        out.resize(outWords);
        const double cpu0 = cpu_seconds();
        t0 = std::chrono::steady_clock::now();
        const int r = lv_fusion5(nullptr, &s, nullptr, kCount, 16, 16, optim, d, 0, nullptr,
                                 nullptr, photos.data(), list.data(), nullptr, 0, out.data());
        const double t = seconds_since(t0);
        const double cpu = cpu_seconds() - cpu0;
        std::printf("lv_fusion5 %s call: %.3f s on %d threads, result %d, CPU %.3f s\n",
                    pass == 1 ? "first" : "second", t, threads, r, cpu);
        if (r != 1) return 1;
        std::printf("  result hash %016llx\n",
                    (unsigned long long)fnv1a(out.data(), size_t(kW) * kH * 3 * 2));
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("peak memory: %.0f MB (photos %.0f MB); load average %.1f\n",
                double(u.ru_maxrss) / 1024.0, double(photos.size()) / 1e6, load[0]);

    const int rw = kW / 4, rh = kH / 4;
    if (std::FILE* f = std::fopen(outPath.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", rw, rh);
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x)
                for (int c = 0; c < 3; ++c)
                    std::fputc(out[(size_t(4 * y) * kW + size_t(4 * x)) * 3 + size_t(c)] >> 8, f);
        std::fclose(f);
        std::printf("picture: %s (%d x %d)\n", outPath.c_str(), rw, rh);
    }
    return 0;
}
