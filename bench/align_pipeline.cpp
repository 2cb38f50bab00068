// Whole-step timing of the feature alignment: five 6000 x 4000 8-bit photos of the synthetic
// interior at -2..+2 EV with sensor noise, each moved as by a hand-held camera (shifts up to
// 1 % of the width, rotations up to 0.5 degrees, a slight perspective), aligned with crop by
// rt_align. Prints the time of rt_align alone, the largest error of the chained transforms at
// the frame corners against the motion the photos were rendered with, and writes the mean of
// the aligned photos, reduced 4 x, as a PPM (sharp when aligned, doubled when not).
//
// It also prints FNV-1a hashes of the plan and of the aligned photos, so that two builds can be
// compared for identical bytes.
//
// Goal: alignment a small share of the whole job's time on 8 cores (bench/job_pipeline), with
// the largest corner error below a pixel.
//
// 8-core Xeon VM with AVX-512, Release, shared with other jobs, load 3.8 to 6: 0.72 to 0.82 s
// (2.4 to 2.8 s of processor time), the warp about 0.23 s and detection 0.25 s of it, matching
// 0.09 s, the serial fits 0.1 s.
//
// Usage: align_pipeline [threads (8)] [output.ppm (align_mean.ppm)]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "tests/ImagingLibs/reglib/align_fixtures.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// CPU seconds of the process so far (all threads, user and system): with the machine shared,
// CPU time / threads shows what the wall time would be on idle cores.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// FNV-1a of a byte range: the aligned photos and the plan are compared before and after a
// change to the aligner, which must keep every byte.
uint64_t fnv1a(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const std::string outPath = argc > 2 ? argv[2] : "align_mean.ppm";

    auto t0 = std::chrono::steady_clock::now();
    // The brightest photo stays put, so reference coordinates are those of the scene.
    const aligntest::HandHeld hh = aligntest::make_hand_held(kW, kH, {-2, -1, 0, 1, 2},
                                                             {{31.0, -12.5, 0.21, 1.0e-7, -2.0e-7},
                                                              {-18.0, 22.0, -0.35, 0, 1.5e-7},
                                                              {46.5, 9.0, 0.48, -1.2e-7, 0},
                                                              {-60.0, -27.0, -0.12, 2.0e-7, 1.0e-7},
                                                              {0, 0, 0, 0, 0}});
    std::vector<uint8_t> photos = hh.photos;
    std::printf("bracket: 5 x %d x %d made in %.2f s\n", kW, kH, seconds_since(t0));

    // The plan rt_align follows (same input, same decisions), for the corner errors.
    AlignmentPlan plan;
    int r = rt_align_plan(threads, int(0.1 * kW), int(0.1 * kH), 1, 5, kW, kH, 3, 8, false,
                          photos.data(), nullptr, &plan);
    if (r < 0) {
        std::printf("rt_align_plan failed: %d\n", r);
        return 1;
    }
    const double worst = hh.corner_error(plan);

    int size[2] = {0, 0};
    const double cpu0 = cpu_seconds();
    t0 = std::chrono::steady_clock::now();
    r = rt_align(threads, int(0.1 * kW), int(0.1 * kH), 1, 5, kW, kH, 3, 8, size, photos.data(),
                 nullptr);
    const double t = seconds_since(t0);
    const double cpu = cpu_seconds() - cpu0;
    std::printf("rt_align: %.3f s on %d threads, result %d, aligned %d x %d\n", t, threads, r,
                size[0], size[1]);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("rt_align CPU time: %.3f s (%.3f s a thread); load average %.1f\n", cpu,
                cpu / (threads > 0 ? threads : 1), load[0]);
    std::printf("largest corner error: %.3f px\n", worst);
    if (r < 0) return 1;
    uint64_t planHash = fnv1a(plan.transforms.data(), plan.transforms.size() * sizeof(float));
    planHash = fnv1a(plan.order.data(), plan.order.size() * sizeof(int), planHash);
    const float bounds[4] = {plan.minX, plan.minY, plan.maxX, plan.maxY};
    const int sizes[3] = {plan.outW, plan.outH, plan.result};
    planHash = fnv1a(bounds, sizeof bounds, planHash);
    planHash = fnv1a(sizes, sizeof sizes, planHash);
    std::printf(
        "plan hash %016llx, aligned photos hash %016llx\n", (unsigned long long)planHash,
        (unsigned long long)fnv1a(photos.data(), size_t(size[0]) * size_t(size[1]) * 3 * 5));

    // Mean of the aligned photos, reduced 4 x by box averaging.
    const int ow = size[0], oh = size[1], rw = ow / 4, rh = oh / 4;
    const size_t photoBytes = size_t(ow) * size_t(oh) * 3;
    std::vector<uint8_t> mean(size_t(rw) * size_t(rh) * 3);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int i = 0; i < 5; ++i)
                    for (int dy = 0; dy < 4; ++dy)
                        for (int dx = 0; dx < 4; ++dx)
                            sum +=
                                photos[size_t(i) * photoBytes +
                                       (size_t(4 * y + dy) * size_t(ow) + size_t(4 * x + dx)) * 3 +
                                       size_t(c)];
                mean[(size_t(y) * size_t(rw) + size_t(x)) * 3 + size_t(c)] = uint8_t(sum / 80);
            }
    if (std::FILE* f = std::fopen(outPath.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", rw, rh);
        std::fwrite(mean.data(), 1, mean.size(), f);
        std::fclose(f);
        std::printf("mean image: %s (%d x %d)\n", outPath.c_str(), rw, rh);
    }
    return 0;
}
