// merge-demo: photographs the synthetic interior at EV -2, 0 and +2 (8 bits, through the
// sRGB response of real JPEGs, while the merge assumes a power of 2.2) while a square moves
// in the middle photo, runs the merge object on it without and with ghost removal
// (strength 70) and prints every progress notification it posts. Then it measures the
// fill of the square's other place against its surroundings, and merges a second bracket
// in which a small light moves across the dark red sofa and clips in the base photo.
//
//   merge-demo [width height]     (default 3000 x 2000)
//   merge-demo --desk FOLDER      the real JPEG bracket desk_ev-4.jpg .. desk_ev+4.jpg
//   merge-demo --corrections [width height]
//
// With --desk it reads the five JPEGs (sRGB, real compression), paints a dark block that
// moves through them and a light that crossed only the EV 0 photo, merges them with ghost
// removal and prints the same figures for them against the plain merge of the files as
// they are; it writes desk_reference.ppm, desk_plain.ppm and desk_deghosted.ppm.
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
// Writes plain.ppm, deghosted.ppm and light.ppm in the current folder, each mapped to 8 bits
// on a logarithmic scale between its smallest and largest positive sample: the plain merge
// shows faded copies of the square, the deghosted one shows it once, solid, and light.ppm
// the sofa without the light. Prints, against the plain merge of the same scene without
// the moving thing: the median ratio inside the square's mask over that on a ring of 24
// pixels around it (1 = no darker or brighter ring), and for the light the pixels of its
// place in the base photo left at the clipped level and the median ratio there.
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

#include "imaging/core/input_file.h"
#include "objects/merge/merge_to_hdr.h"
#include "platform/image_decoder.h"
#include "platform/notification_center.h"
#include "tests/support/bracket.h"
#include "tests/support/ghost_fill_check.h"
#include "tools/tool_args.h"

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

/// Luminance 0.2 R + 0.7 G + 0.1 B of every pixel.
std::vector<float> luminances(const QByteArray& img, int w, int h) {
    std::vector<float> lum(size_t(w) * size_t(h));
    for (size_t y = 0; y < size_t(h); ++y)
        for (size_t x = 0; x < size_t(w); ++x)
            lum[y * size_t(w) + x] = 0.2f * sample(img, size_t(w), x, y, 0) +
                                     0.7f * sample(img, size_t(w), x, y, 1) +
                                     0.1f * sample(img, size_t(w), x, y, 2);
    return lum;
}

struct PixelRectD {
    int x0, y0, x1, y1;
};

struct Merged {
    QByteArray image;
    std::vector<uint8_t> mask;  ///< one byte a pixel, the base photo's ghost mask
    int base = -1;
    int code = 0;
};

/// The merge object on 8-bit RGB photos one after another: plain (mode 0) or with
/// automatic ghost removal.
Merged merge_stack(const std::vector<uint8_t>& stack, int w, int h, const std::vector<float>& ev,
                   int mode) {
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    ImageDimsRecord dims;
    dims.width = w;
    dims.height = h;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    MergeToHDR merge;
    merge.setImageDims(image_dims_to_data(dims));
    merge.setImageCount(int(ev.size()));
    merge.setDeltaT(
        QByteArray(reinterpret_cast<const char*>(ev.data()), qsizetype(ev.size() * sizeof(float))));
    merge.setCamCurve(merge.makeCurve(2.2f, 1));
    const int32_t request[2] = {mode, 70};
    Merged m;
    m.image = merge.mergeImagesToHDR(0, photos, 1, 0.0f, request);
    m.code = merge.lastResult();
    m.base = merge.indexBasePhoto();
    const QByteArray bits = merge.finalGhostingMaskInfo().value("ghostMask").toByteArray();
    m.mask.assign(size_t(w) * size_t(h), 0);
    const auto* mb = reinterpret_cast<const uint8_t*>(bits.constData());
    for (size_t i = 0; i < m.mask.size() && (i >> 3) < size_t(bits.size()); ++i)
        m.mask[i] = (mb[i >> 3] >> (7 - (i & 7))) & 1;
    return m;
}

Merged merge_bracket(const lvtest::Bracket& b, int mode) {
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));
    return merge_stack(lvtest::stacked_photos8(b), b.width, b.height, ev, mode);
}

double srgb_encode(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

/// Paints a flat thing of linear radiance rgb over a rectangle of photo p, through the
/// photos' sRGB curve at exposure 2^ev, as a camera would have seen it.
void paint(std::vector<uint8_t>& stack, int w, int h, int p, double ev, const PixelRectD& r,
           const float rgb[3]) {
    uint8_t* photo = stack.data() + size_t(p) * size_t(w) * size_t(h) * 3;
    for (int y = std::max(0, r.y0); y < std::min(h, r.y1); ++y)
        for (int x = std::max(0, r.x0); x < std::min(w, r.x1); ++x)
            for (int c = 0; c < 3; ++c)
                photo[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
                    uint8_t(std::lround(255.0 * srgb_encode(double(rgb[c]) * std::exp2(ev))));
}

/// The real JPEG bracket of a folder (desk_ev-4.jpg .. desk_ev+4.jpg) with a dark-blue
/// block that moves through the scene and a light that crossed only the base photo (EV 0)
/// painted in; merged with ghost removal and compared with the plain merge of the files
/// as they are. Returns: the exit status.
int desk_demo(const char* folder) {
    const char* names[] = {"desk_ev-4.jpg", "desk_ev-2.jpg", "desk_ev+0.jpg", "desk_ev+2.jpg",
                           "desk_ev+4.jpg"};
    const double evs[] = {-4, -2, 0, 2, 4};
    std::vector<uint8_t> stack;
    int w = 0, h = 0;
    for (const char* name : names) {
        QString reason;
        const auto bitmaps = platform::ImageDecoder::representationsOfFile(
            QString::fromUtf8(folder) + "/" + name, platform::ImageDecoder::TypeHint::Jpeg,
            &reason);
        if (bitmaps.isEmpty() && !reason.isEmpty()) {
            std::fprintf(stderr, "cannot read %s/%s: %s\n", folder, name, qPrintable(reason));
            return 1;
        }
        if (bitmaps.isEmpty() || bitmaps[0].samplesPerPixel() != 3 ||
            bitmaps[0].bitsPerSample() != 8 ||
            (w && (bitmaps[0].width() != w || bitmaps[0].height() != h))) {
            std::fprintf(stderr, "%s: not an 8-bit RGB photo of the set's size\n", name);
            return 1;
        }
        const platform::Bitmap& b = bitmaps[0];
        w = b.width();
        h = b.height();
        for (int y = 0; y < h; ++y)
            stack.insert(stack.end(), b.row(y), b.row(y) + size_t(w) * 3);
    }
    std::vector<float> ev;
    for (double e : evs)
        ev.push_back(float(std::exp2(e)));
    const Merged reference = merge_stack(stack, w, h, ev, 0);

    // A dark-blue block (a coat walking past) at a new place in every photo, and a light
    // of radiance 40 where only the base photo saw it pass.
    std::vector<uint8_t> moved = stack;
    const float coat[3] = {0.004f, 0.006f, 0.012f}, lamp[3] = {40.0f, 36.0f, 28.0f};
    const int bw = w / 12, bh = h / 4, y0 = h / 2;
    std::vector<PixelRectD> coatAt;
    for (int p = 0; p < 5; ++p) {
        const int x0 = w / 10 + p * (w / 6);
        coatAt.push_back({x0, y0, x0 + bw, y0 + bh});
        paint(moved, w, h, p, evs[p], coatAt.back(), coat);
    }
    const PixelRectD lampAt{w * 3 / 4, h / 5, w * 3 / 4 + w / 40, h / 5 + w / 40};
    paint(moved, w, h, 2, 0.0, lampAt, lamp);
    const Merged plain = merge_stack(moved, w, h, ev, 0);
    const Merged deghosted = merge_stack(moved, w, h, ev, 2);
    if (reference.image.isNull() || plain.image.isNull() || deghosted.image.isNull()) {
        std::fprintf(stderr, "merge failed (codes %d, %d, %d)\n", reference.code, plain.code,
                     deghosted.code);
        return 1;
    }
    std::printf("desk bracket %d x %d, 5 JPEGs EV -4 .. +4, base photo %d\n", w, h, deghosted.base);
    const std::vector<float> refLum = luminances(reference.image, w, h);
    const std::vector<float> outLum = luminances(deghosted.image, w, h);
    for (int p : {0, 1, 3}) {
        const lvtest::PixelRect r{coatAt[size_t(p)].x0, coatAt[size_t(p)].y0, coatAt[size_t(p)].x1,
                                  coatAt[size_t(p)].y1};
        const lvtest::FillLevel f = lvtest::fill_level(w, h, outLum, refLum, deghosted.mask, r);
        std::printf(
            "  block's place in photo %d: inside %.4f, ring %.4f of the set without it; "
            "inside/ring %.4f (%zu and %zu pixels)\n",
            p, f.inside, f.ring, f.ratio(), f.insideCount, f.ringCount);
    }
    std::vector<double> ratios;
    size_t clipped = 0;
    for (int y = lampAt.y0; y < lampAt.y1; ++y)
        for (int x = lampAt.x0; x < lampAt.x1; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (!deghosted.mask[i] || !(refLum[i] > 0)) continue;
            const double r = double(outLum[i]) / double(refLum[i]);
            ratios.push_back(r);
            clipped += r > 2.0;
        }
    std::printf(
        "  light's place: %zu of %zu masked pixels left at the clipped level; median "
        "%.4f of the set without it\n",
        clipped, ratios.size(), lvtest::median_of(ratios));
    if (FILE* f = std::fopen("desk_mask.pgm", "wb")) {
        std::fprintf(f, "P5\n%d %d\n255\n", w, h);
        for (uint8_t m : deghosted.mask)
            std::fputc(m ? 255 : 0, f);
        std::fclose(f);
    }
    int status = 0;
    for (const auto& [file, img] : {std::pair{"desk_reference.ppm", &reference.image},
                                    std::pair{"desk_plain.ppm", &plain.image},
                                    std::pair{"desk_deghosted.ppm", &deghosted.image}}) {
        if (!write_log_mapped(file, *img, w, h)) {
            std::fprintf(stderr, "cannot write %s\n", file);
            status = 1;
        } else {
            std::printf("  wrote %s\n", file);
        }
    }
    return status;
}

// One progress notification as a line: text | description | status | object.
void print_report(const platform::Notification& n) {
    QString description = n.userInfo.contains(kProgressDescriptionKey)
                              ? n.userInfo.value(kProgressDescriptionKey).toString()
                              : QString("(no description)");
    if (description.size() > 40) description = description.left(37) + "...";
    std::printf("  %s | %s | %.1f | %s\n",
                qPrintable(n.userInfo.value(kProgressTextKey).toString()), qPrintable(description),
                double(n.userInfo.value(kProgressStatusKey).toFloat()),
                n.object ? "the merge" : "no object");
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
    ignore_file_size_signal();  // a write past the file-size limit fails, not the process
    const lvtool::Usage usage{"merge-demo",
                              "usage: merge-demo [--corrections] [width height] | --desk FOLDER"
                              "  (sizes at least 64)\n"};
    if (const int status =
            lvtool::screenArguments(argc, argv, usage, {{"--corrections"}, {"--desk", 1}});
        status >= 0)
        return status;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--desk") == 0) {
            if (argc != 3) return lvtool::usageError(usage, "--desk takes its folder alone");
            return desk_demo(argv[2]);
        }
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
    if (argc == 2 || argc > 3) return lvtool::usageError(usage, "the size is a width and a height");
    if (w < 64 || h < 64) return lvtool::usageError(usage, "each side is at least 64 pixels");
    if (corrections) {
        auto& centre = platform::NotificationCenter::defaultCenter();
        const auto token = centre.addObserver(kProgressReportUpdated, nullptr,
                                              platform::Delivery::PostingThread, print_report);
        ImageDimsRecord dims;
        dims.width = w;
        dims.height = h;
        dims.samplesPerPixel = 3;
        dims.bitsPerSample = 8;
        const int status = corrections_demo(w, h, image_dims_to_data(dims));
        centre.removeObserver(token);
        return status;
    }
    const lvtest::Bracket b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));

    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto token = centre.addObserver(kProgressReportUpdated, nullptr,
                                          platform::Delivery::PostingThread, print_report);

    ImageDimsRecord dims;
    dims.width = w;
    dims.height = h;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    const QByteArray record = image_dims_to_data(dims);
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
    if (status != 0) return status;

    // The fill of the square's other place against the ring around it, both against the
    // plain merge of the scene without the square.
    const auto empty = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h, false));
    const Merged reference = merge_bracket(empty, 0);
    const Merged square = merge_bracket(b, 2);
    if (reference.image.isNull() || square.image.isNull()) {
        std::fprintf(stderr, "merge failed (codes %d, %d)\n", reference.code, square.code);
        return 1;
    }
    const std::vector<float> refLum = luminances(reference.image, w, h);
    const lvtest::PixelRect left = lvtest::pixel_rect(b.photos[0].objectBox, w, h);
    const lvtest::FillLevel fill =
        lvtest::fill_level(w, h, luminances(square.image, w, h), refLum, square.mask, left);
    std::printf(
        "square's other place: inside %.4f, ring %.4f of the scene without it; "
        "inside/ring %.4f (%zu and %zu pixels)\n",
        fill.inside, fill.ring, fill.ratio(), fill.insideCount, fill.ringCount);

    // The light that clips in the base photo: its place there should show the sofa.
    const auto lit = lvtest::make_bracket(w, h, lvtest::moving_light_demo_options(w, h));
    const auto unlit = lvtest::make_bracket(w, h, lvtest::moving_light_demo_options(w, h, false));
    const Merged light = merge_bracket(lit, 2);
    const Merged sofa = merge_bracket(unlit, 0);
    if (light.image.isNull() || sofa.image.isNull()) {
        std::fprintf(stderr, "merge of the light bracket failed (codes %d, %d)\n", light.code,
                     sofa.code);
        return 1;
    }
    const std::vector<float> lightLum = luminances(light.image, w, h);
    const std::vector<float> sofaLum = luminances(sofa.image, w, h);
    const lvtest::PixelRect place = lvtest::pixel_rect(lit.photos[1].objectBox, w, h);
    std::vector<double> ratios;
    size_t clipped = 0, masked = 0;
    for (int y = place.y0; y < place.y1; ++y)
        for (int x = place.x0; x < place.x1; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (!light.mask[i] || !(sofaLum[i] > 0)) continue;
            ++masked;
            const double r = double(lightLum[i]) / double(sofaLum[i]);
            ratios.push_back(r);
            clipped += r > 2.0;  // the sofa is far darker than the light's clipped level
        }
    std::printf(
        "light's place in the base photo: %zu of %zu masked pixels left at the "
        "clipped level; median %.4f of the sofa without the light\n",
        clipped, masked, lvtest::median_of(ratios));
    if (!write_log_mapped("light.ppm", light.image, w, h)) {
        std::fprintf(stderr, "cannot write light.ppm\n");
        return 1;
    }
    std::printf("  wrote light.ppm\n");
    return 0;
}
