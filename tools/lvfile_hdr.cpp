// lvfile write-hdr and hdr-info: the synthetic interior of the test support written through
// the Radiance writer (encoded by the PlanarRgbeImage rule) with a camera's metadata, and any
// Radiance file's size, metadata lines and luminance range read back through the readers.
#include "tools/lvfile_hdr.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"
#include "tools/tool_args.h"

namespace {

bool parse_size(const char* text, int* w, int* h) {
    char* end = nullptr;
    // errno is cleared first so that a nonzero value afterwards can only come from these strtol
    // calls, for example ERANGE on an overflowing side.
    errno = 0;
    const long a = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X') || errno != 0) return false;
    const char* rest = end + 1;
    const long b = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || errno != 0) return false;
    // Only "<W>x<H>" (x in either case) with nothing after it is accepted, with each side from 1
    // to 60000. For example, "640x480" sets 640 and 480, while "640x", "x480" and "640x480px"
    // return false and leave w and h unchanged.
    if (a < 1 || b < 1 || a > 60000 || b > 60000) return false;
    *w = int(a);
    *h = int(b);
    return true;
}

// The largest image hdr-info decodes (a 100-megapixel file).
constexpr uint64_t kMaxInfoPixels = uint64_t(100) << 20;

}  // namespace

// The first argument that does not start with '-' names the output, and the size defaults to 1200
// x 800. A second path, an unknown option or a trailing --size with no value after it is a usage
// error (exit 2).
int lvfile_write_hdr(int argc, char** argv) {
    const lvtool::Usage usage{"lvfile", "usage: lvfile write-hdr <out.hdr> [--size WxH]\n"};
    const char* out = nullptr;
    int w = 1200, h = 800;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &w, &h)) {
                std::fprintf(stderr, "lvfile: not a size WxH: %s\n", argv[i]);
                return 2;
            }
        } else if (!out && argv[i][0] != '-') {
            out = argv[i];
        } else {
            return lvtool::usageError(usage, std::string("unexpected argument ") + argv[i]);
        }
    }
    if (!out) return lvtool::usageError(usage, "no file to write");
    std::vector<uint8_t> image;
    try {
        // Sizes up to 60000 per side can exhaust memory, so bad_alloc becomes exit status 1
        // instead of ending the process.
        image = lvtest::make_scene_rgbe(w, h);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "lvfile: no memory for a %d x %d scene\n", w, h);
        return 1;
    }
    // Words 0/1, 2/3 and 10/11 each hold a numerator and a denominator, and word 5 holds a plain
    // count. lvfile_hdr_info reads them back in the same pairs.
    ExifBuf exif{};
    exif.words[0] = 1;  // 1/125 s
    exif.words[1] = 125;
    exif.words[2] = 8;  // f/8
    exif.words[3] = 1;
    exif.words[5] = 200;  // ISO 200
    exif.words[10] = 24;  // 24 mm
    exif.words[11] = 1;
    std::snprintf(exif.model, sizeof exif.model, "Lumera K-5 Interior");
    std::snprintf(exif.date, sizeof exif.date, "2026:12:14 10:30:00");
    const int r = lv_io_rgbe_write(out, w, h, &exif, "Adobe RGB (1998)", image.data());
    // Only a negative result counts as failure; zero and positive results both report success.
    if (r < 0) {
        std::fprintf(stderr, "lvfile: lv_io_rgbe_write returned %d\n", r);
        return 1;
    }
    std::printf("wrote: %s (%d x %d, camera %s, %s, 1/125 s, f/8, ISO 200)\n", out, w, h,
                exif.model, exif.date);
    return 0;
}

// The size is stored before ok() is checked, so the caller receives it even when the file is
// refused.
bool lvfile_input(const char* path, uint64_t* size) {
    const InputFile file(path);
    if (size) *size = file.size();
    if (file.ok()) return true;
    std::fprintf(stderr, "lvfile: %s: %s\n", path, file.reason().c_str());
    return false;
}

int lvfile_hdr_info(const char* path) {
    uint64_t bytes = 0;
    if (!lvfile_input(path, &bytes)) return 1;
    int dim[3] = {0, 0, 0};
    // The return value is the number of header lines, and dim receives the width and height. A
    // negative value stops the command before anything else is printed.
    const int lines = rgbe_dim(path, dim);
    if (lines < 0) {
        std::fprintf(stderr, "lvfile: rgbe_dim returned %d\n", lines);
        return 1;
    }
    const int w = dim[0], h = dim[1];
    // The file's own size: the reader's word for it stops at 2 GiB.
    std::printf("size: %d x %d (%llu bytes, %d header lines)\n", w, h,
                static_cast<unsigned long long>(bytes), lines);
    ExifBuf exif{};
    if (extract_rgbe_exif(path, &exif) < 0) {
        std::fprintf(stderr, "lvfile: extract_rgbe_exif failed\n");
        return 1;
    }
    const int32_t* x = exif.words;
    std::printf("camera: %.64s\n", exif.model);
    std::printf("date: %.20s\n", exif.date);
    // Each fraction is printed only when both of its parts are positive, so a zero denominator is
    // never divided by. A shutter time under 1 s is shown as a reciprocal: 1/125 gives t = 0.008,
    // which prints "1/125 s (1/125)".
    if (x[0] > 0 && x[1] > 0) {
        const double t = double(x[0]) / x[1];
        if (t < 1)
            std::printf("shutter: 1/%.0f s (%d/%d)\n", 1 / t, x[0], x[1]);
        else
            std::printf("shutter: %.2f s (%d/%d)\n", t, x[0], x[1]);
    }
    if (x[2] > 0 && x[3] > 0)
        std::printf("aperture: f/%.1f (%d/%d)\n", double(x[2]) / x[3], x[2], x[3]);
    if (x[5] > 0) std::printf("ISO: %d\n", x[5]);
    if (x[10] > 0 && x[11] > 0) std::printf("focal length: %.1f mm\n", double(x[10]) / x[11]);
    static const char* const kProfiles[] = {"sRGB", "Adobe RGB", "ProPhoto RGB"};
    // Word 7 is an index into kProfiles, and any value outside 0..2 prints "none".
    std::printf("profile: %s\n", x[7] >= 0 && x[7] <= 2 ? kProfiles[x[7]] : "none");

    // The cap is 100 << 20 = 104857600 pixels. A 12000 x 9000 file (108 million pixels) is
    // therefore skipped, and the command still exits 0.
    if (uint64_t(w) * uint64_t(h) > kMaxInfoPixels) {
        std::printf("luminance: not measured (more than %llu pixels)\n",
                    (unsigned long long)kMaxInfoPixels);
        return 0;
    }
    std::vector<uint8_t> image;
    try {
        // The image needs four bytes per pixel, one mantissa each for R, G and B plus one
        // exponent.
        image.resize(size_t(w) * size_t(h) * 4);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "lvfile: no memory for the image\n");
        return 1;
    }
    const int r = lv_io_read_rgbe(w, h, path, image.data());
    if (r < 0) {
        std::fprintf(stderr, "lvfile: lv_io_read_rgbe returned %d\n", r);
        return 1;
    }
    ExpLut lut;
    exp_lut(lut, -8);
    float lo = INFINITY, hi = 0;
    size_t loAt = 0, hiAt = 0, black = 0;
    for (size_t y = 0; y < size_t(h); ++y) {
        // Each scanline is planar: w red bytes, then w green, w blue and w exponents. The exponent
        // of pixel i is therefore at scan[3w + i], and an exponent of 0 is counted as black rather
        // than measured.
        const uint8_t* scan = image.data() + y * 4 * size_t(w);
        for (size_t i = 0; i < size_t(w); ++i) {
            const int e = scan[3 * size_t(w) + i];
            if (e == 0) {
                ++black;
                continue;
            }
            // The weighted sum of the mantissas is scaled by the table entry for the pixel's
            // exponent.
            const float l =
                (0.2125f * scan[i] + 0.7154f * scan[w + i] + 0.0721f * scan[2 * w + i]) * lut[e];
            // The strict comparisons keep the first pixel found when values tie. lo ignores zero
            // results, so it stays the smallest positive luminance.
            if (l > 0 && l < lo) lo = l, loAt = y * size_t(w) + i;
            if (l > hi) hi = l, hiAt = y * size_t(w) + i;
        }
    }
    // When no pixel is positive, lo would still be INFINITY and the range would be meaningless.
    if (!(hi > 0)) {
        std::printf("luminance: every pixel black\n");
        return 0;
    }
    auto where = [&](size_t at) {
        // u and v locate pixel centres on a 0..1 scale. In a 4 x 2 image, at = 0 gives u 0.125 and
        // v 0.25.
        const double u = (double(at % size_t(w)) + 0.5) / w, v = (double(at / size_t(w)) + 0.5) / h;
        std::printf(" at (%zu, %zu), u %.3f v %.3f", at % size_t(w), at / size_t(w), u, v);
    };
    std::printf("luminance: smallest %.4g", double(lo));
    where(loAt);
    std::printf("\nluminance: largest %.4g", double(hi));
    where(hiAt);
    // The range in stops is log2(hi / lo). For example, hi 64 and lo 0.25 gives 8.0 stops.
    std::printf("\nluminance: range %.1f stops (%zu black pixels)\n", std::log2(double(hi / lo)),
                black);
    return 0;
}
