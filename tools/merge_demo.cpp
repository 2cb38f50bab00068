// merge-demo: photographs the synthetic interior at EV -2, 0 and +2 (8 bits, through the
// power-2.2 response that the merge assumes) while a square moves in the middle photo, runs
// the merge object on it without and with ghost removal (strength 70) and prints every
// progress notification it posts.
//
//   merge-demo [width height]                 (default 3000 x 2000)
//   merge-demo --corrections [width height]
//
// --corrections photographs the bracket with sensor noise and a lens whose red image is
// 0.1 % larger than its green one (1.8 pixels at the corners of a 3000 x 2000 frame), merges it
// without ghost removal, and runs the merge object's corrections on the merged image:
// chromatic-aberration correction, then noise reduction at level 150. It prints their
// notifications, how long they took, the red-to-green offset near the corners and the
// chroma noise of the shadows before and after, and writes plain.ppm and corrected.ppm.
//
// The default is a photo's size: detection's margin around a moving thing grows with the
// photo (its pyramid levels follow the longer side) and covers the 30-pixel smoothing of
// ghost removal from about 2000 pixels on; below that a faint outline of the square's other
// copy stays along the mask's edge.
//
// Writes plain.ppm and deghosted.ppm in the current folder, each mapped to 8 bits on a
// logarithmic scale between its smallest and largest positive sample: the plain merge shows
// faded copies of the square, the deghosted one shows it once, solid.
//
// Exit status: 0 success, 1 a merge or a write failed, 2 usage.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QString>

#include "imaging/merge/merge_to_hdr.h"
#include "platform/notification_center.h"
#include "tests/support/bracket.h"

namespace {

float sample(const QByteArray& img, size_t w, size_t x, size_t y, size_t c) {
    const auto* scan = reinterpret_cast<const uint8_t*>(img.constData()) + y * 4 * w;
    const int e = scan[3 * w + x];
    return e ? float(std::ldexp(double(scan[c * w + x]), e - 136)) : 0.0f;
}

bool write_log_mapped(const char* path, const QByteArray& img, int w, int h) {
    float lo = INFINITY, hi = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = sample(img, size_t(w), size_t(x), size_t(y), size_t(c));
                if (v > 0) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
    const double range = hi > lo ? std::log(double(hi) / double(lo)) : 1.0;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = sample(img, size_t(w), size_t(x), size_t(y), size_t(c));
                const double t = v > 0 ? std::log(double(v) / double(lo)) / range : 0.0;
                std::fputc(int(std::lround(255.0 * std::clamp(t, 0.0, 1.0))), f);
            }
    return std::fclose(f) == 0;
}

// The red image of a lens slightly larger than the green one: red resampled (bilinear) about
// the centre, magnified so that the corners move outward by cornerShift pixels.
void magnify_red(lvtest::Bracket& b, double cornerShift) {
    const int w = b.width, h = b.height;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double mag = 1.0 + cornerShift / std::hypot(cx, cy);
    for (auto& photo : b.photos) {
        const std::vector<uint8_t> src = photo.data8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double sx = std::clamp(cx + (x - cx) / mag, 0.0, w - 1.0);
                const double sy = std::clamp(cy + (y - cy) / mag, 0.0, h - 1.0);
                const int x0 = std::min(int(sx), w - 2), y0 = std::min(int(sy), h - 2);
                const double fx = sx - x0, fy = sy - y0;
                auto at = [&](int xx, int yy) {
                    return double(src[size_t(yy) * size_t(b.rowLength) + 3 * size_t(xx)]);
                };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                photo.data8[size_t(y) * size_t(b.rowLength) + 3 * size_t(x)] =
                    uint8_t(std::lround(v));
            }
    }
}

// Channel c of a merged image, as stored values.
std::vector<float> plane(const QByteArray& img, int w, int h, int c) {
    std::vector<float> v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[size_t(y) * size_t(w) + size_t(x)] =
                sample(img, size_t(w), size_t(x), size_t(y), size_t(c));
    return v;
}

// How far red lies outward of green near the corners: in a patch at each corner the radial
// shift of red (0.05-pixel steps up to 5 pixels) that best lays it onto green, compared on
// a power-0.25 scale; the mean over the four corners.
double corner_offset(const QByteArray& img, int w, int h) {
    std::vector<float> red = plane(img, w, h, 0), green = plane(img, w, h, 1);
    for (auto* p : {&red, &green})
        for (float& v : *p)
            v = std::pow(v, 0.25f);
    const int p = std::min(w, h) / 8, m = 8;
    double total = 0;
    for (const int sx : {-1, 1})
        for (const int sy : {-1, 1}) {
            const int x0 = sx < 0 ? m : w - m - p, y0 = sy < 0 ? m : h - m - p;
            const double ux = x0 + p / 2.0 - w / 2.0, uy = y0 + p / 2.0 - h / 2.0;
            const double len = std::hypot(ux, uy);
            double best = 1e300, bestT = 0;
            for (int i = -100; i <= 100; ++i) {
                const double t = i / 20.0;
                double ssd = 0;
                for (int y = y0; y < y0 + p; ++y)
                    for (int x = x0; x < x0 + p; ++x) {
                        const double rx = x + t * ux / len, ry = y + t * uy / len;
                        const int xi = int(rx), yi = int(ry);
                        const double fx = rx - xi, fy = ry - yi;
                        auto at = [&](int xx, int yy) {
                            return double(red[size_t(yy) * size_t(w) + size_t(xx)]);
                        };
                        const double r = (1 - fy) * ((1 - fx) * at(xi, yi) + fx * at(xi + 1, yi)) +
                                         fy * ((1 - fx) * at(xi, yi + 1) + fx * at(xi + 1, yi + 1));
                        const double d = r - green[size_t(y) * size_t(w) + size_t(x)];
                        ssd += d * d;
                    }
                if (ssd < best) best = ssd, bestT = t;
            }
            total += bestT;
        }
    return total / 4;
}

// Chroma noise of the shadows: the mean absolute difference between each chromaticity and
// the mean of its 5 x 5 neighbourhood, over the pixels darker than a tenth of the median.
double shadow_chroma_noise(const QByteArray& img, int w, int h) {
    std::vector<float> ch[3];
    for (int c = 0; c < 3; ++c)
        ch[c] = plane(img, w, h, c);
    std::vector<float> sums;
    sums.reserve(size_t(w) * size_t(h));
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        sums.push_back(ch[0][i] + ch[1][i] + ch[2][i]);
    std::vector<float> sorted = sums;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float limit = 0.1f * sorted[sorted.size() / 2];
    auto chroma = [&](int c, int x, int y) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        return sums[i] > 0 ? ch[c][i] / sums[i] : 0.0f;
    };
    double total = 0;
    long count = 0;
    for (int y = 2; y < h - 2; y += 3)
        for (int x = 2; x < w - 2; x += 3) {
            if (!(sums[size_t(y) * size_t(w) + size_t(x)] < limit)) continue;
            for (int c = 0; c < 3; ++c) {
                double mean = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        mean += chroma(c, x + dx, y + dy);
                total += std::fabs(chroma(c, x, y) - mean / 25);
            }
            ++count;
        }
    return count ? total / double(count) : 0.0;
}

int corrections_demo(int w, int h, const QByteArray& record) {
    lvtest::BracketOptions options = lvtest::moving_square_demo_options(w, h);
    options.noise = {0.002, 0.002, 11};
    lvtest::Bracket b = lvtest::make_bracket(w, h, options);
    magnify_red(b, 0.001 * std::hypot(w / 2.0, h / 2.0));
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));

    std::printf("plain merge:\n");
    MergeToHDR merge;
    merge.setImageDims(record);
    merge.setImageCount(int(ev.size()));
    merge.setDeltaT(
        QByteArray(reinterpret_cast<const char*>(ev.data()), qsizetype(ev.size() * sizeof(float))));
    const int32_t plainRequest[2] = {0, 0};
    const QByteArray plain = merge.mergeImagesToHDR(0, photos, 1, 0.0f, plainRequest);
    if (plain.isNull()) {
        std::fprintf(stderr, "plain merge failed (code %d)\n", merge.lastResult());
        return 1;
    }
    int status = 0;
    if (!write_log_mapped("plain.ppm", plain, w, h)) {
        std::fprintf(stderr, "cannot write plain.ppm\n");
        status = 1;
    } else {
        std::printf("  wrote plain.ppm\n");
    }

    std::printf("corrections (chromatic aberration, noise level 150):\n");
    QByteArray corrected = plain;
    const auto t0 = std::chrono::steady_clock::now();
    merge.reduceCAorNoise(corrected, false, 1, 150);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  took %.2f s\n", seconds);
    std::printf("  red-to-green offset near the corners: %.2f -> %.2f pixels\n",
                corner_offset(plain, w, h), corner_offset(corrected, w, h));
    std::printf("  chroma noise of the shadows: %.4f -> %.4f\n", shadow_chroma_noise(plain, w, h),
                shadow_chroma_noise(corrected, w, h));
    if (!write_log_mapped("corrected.ppm", corrected, w, h)) {
        std::fprintf(stderr, "cannot write corrected.ppm\n");
        status = 1;
    } else {
        std::printf("  wrote corrected.ppm\n");
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const bool corrections = argc > 1 && std::strcmp(argv[1], "--corrections") == 0;
    if (corrections) {
        --argc;
        ++argv;
    }
    int w = 3000, h = 2000;
    if (argc == 3) {
        w = std::atoi(argv[1]);
        h = std::atoi(argv[2]);
    }
    if (argc == 2 || argc > 3 || w < 64 || h < 64) {
        std::fprintf(stderr,
                     "usage: merge-demo [--corrections] [width height]  (sizes at least 64)\n");
        return 2;
    }
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto token = centre.addObserver(
        kProgressReportUpdated, nullptr, platform::Delivery::PostingThread,
        [](const platform::Notification& n) {
            QString description = n.userInfo.contains(kProgressDescriptionKey)
                                      ? n.userInfo.value(kProgressDescriptionKey).toString()
                                      : QString("(no description)");
            if (description.size() > 40) description = description.left(37) + "...";
            std::printf("  %s | %s | %.1f | %s\n",
                        qPrintable(n.userInfo.value(kProgressTextKey).toString()),
                        qPrintable(description),
                        double(n.userInfo.value(kProgressStatusKey).toFloat()),
                        n.object ? "the merge" : "no object");
        });

    ImageDimsRecord dims;
    dims.width = w;
    dims.height = h;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    const QByteArray record(reinterpret_cast<const char*>(&dims), sizeof dims);
    if (corrections) {
        const int status = corrections_demo(w, h, record);
        centre.removeObserver(token);
        return status;
    }

    const lvtest::Bracket b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));
    const QByteArray exposures(reinterpret_cast<const char*>(ev.data()),
                               qsizetype(ev.size() * sizeof(float)));
    struct Run {
        const char* name;
        const char* file;
        int mode;
    };
    int status = 0;
    for (const Run run : {Run{"plain", "plain.ppm", 0}, Run{"deghosted", "deghosted.ppm", 2}}) {
        std::printf("%s merge:\n", run.name);
        MergeToHDR merge;
        merge.setImageDims(record);
        merge.setImageCount(3);
        merge.setDeltaT(exposures);
        merge.setCamCurve(merge.makeCurve(2.2f, 1));
        const int32_t request[2] = {run.mode, 70};
        const QByteArray out = merge.mergeImagesToHDR(0, photos, 1, 0.0f, request);
        if (out.isNull()) {
            std::fprintf(stderr, "%s merge failed (code %d)\n", run.name, merge.lastResult());
            status = 1;
            continue;
        }
        std::printf("  base photo %d; luminance min %g max %g mean %g (x 256)\n",
                    merge.indexBasePhoto(), double(merge.imMin()), double(merge.imMax()),
                    double(merge.imMoy()));
        if (!write_log_mapped(run.file, out, w, h)) {
            std::fprintf(stderr, "cannot write %s\n", run.file);
            status = 1;
        } else {
            std::printf("  wrote %s\n", run.file);
        }
    }
    centre.removeObserver(token);
    return status;
}
