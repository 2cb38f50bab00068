// merge-demo: photographs the synthetic interior at EV -2, 0 and +2 (8 bits, through the
// power-2.2 response that the merge assumes) while a square moves in the middle photo, runs
// the merge object on it without and with ghost removal (strength 70) and prints every
// progress notification it posts.
//
//   merge-demo [width height]     (default 3000 x 2000)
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QString>

#include "objects/merge/merge_to_hdr.h"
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

}  // namespace

int main(int argc, char** argv) {
    int w = 3000, h = 2000;
    if (argc == 3) {
        w = std::atoi(argv[1]);
        h = std::atoi(argv[2]);
    }
    if (argc == 2 || argc > 3 || w < 64 || h < 64) {
        std::fprintf(stderr, "usage: merge-demo [width height]  (sizes at least 64)\n");
        return 2;
    }
    const lvtest::Bracket b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));

    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto token = centre.addObserver(
        kProgressReportUpdated, nullptr, platform::Delivery::PostingThread,
        [](const platform::Notification& n) {
            QString description = n.userInfo.value(kProgressDescriptionKey).toString();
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
