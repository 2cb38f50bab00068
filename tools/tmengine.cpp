// tmengine: shows what the Tone Balancer engine's foundations compute.
//   tmengine info           the standard spaces' matrices, two tile layouts, a caught exception
//   tmengine icc <folder>   writes the three spaces' ICC profiles into the folder
//   tmengine curves         the contrast curve's 16-bit table for six keys and the three
//                           neutral hue curves, as CSV
//   tmengine roundtrip [folder]
//                           an 8-bit and a 16-bit test card to the profile connection space
//                           and back in each standard space, with the largest sample
//                           differences; with a folder, writes the cards as PPM images
//   tmengine base <out.pgm> the synthetic scene's log10 luminance at 1200 x 800 beside its
//                           bilateral base without and with wrap (the renderer's default
//                           sigmas), the step of each across the window frame and the mean
//                           absolute detail
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "imaging/core/input_file.h"
#include "tests/support/scene.h"
#include "tools/tool_args.h"

using namespace TmEngine;

namespace {

// Prints a 3 x 3 matrix row by row with six decimals. The 5e-7 cut is half of the last printed
// digit, so values that would print as -0.000000 or 0.000000 print as plain 0.
void PrintMatrix(const char* name, const cMatrix33& m) {
    std::printf("  %s\n", name);
    // Rounding noise around zero prints as 0, not -0.000000.
    const auto v = [&](int i, int j) { return std::fabs(m(i, j)) < 5e-7f ? 0.0 : double(m(i, j)); };
    for (int i = 0; i < 3; ++i)
        std::printf("    %10.6f %10.6f %10.6f\n", v(i, 0), v(i, 1), v(i, 2));
}

// Allocates a tiled bitmap only to report the layout that the allocator chose through its
// out-parameters, then frees it. The padded height is the height rounded up to a multiple of 4:
// 3001 becomes (3001 + 3) & ~3 = 3004. The last tile holds whatever rows the full tiles before it
// leave over.
void PrintTiles(int width, int height, int pixelBytes) {
    int stride = 0, count = 0, tileHeight = 0;
    void** tiles =
        cMemUtils::TiledBitmapAlloc(width, height, pixelBytes, stride, count, tileHeight);
    // A null return is reported as out of memory, and the function returns before the free.
    if (!tiles) {
        std::printf("%d x %d x %d bytes: out of memory\n", width, height, pixelBytes);
        return;
    }
    const int padded = (height + 3) & ~3;
    std::printf(
        "%d x %d, %d bytes a pixel: stride %d, padded height %d, %d rows a tile, %d tiles, "
        "last tile %d rows\n",
        width, height, pixelBytes, stride, padded, tileHeight, count,
        padded - (count - 1) * tileHeight);
    // Frees with the same count and tile height that the allocation reported.
    cMemUtils::TiledBitmapFree(tiles, count, tileHeight);
}

// Passing a null pointer to printf's %s is undefined, so missing exception fields print as
// "(null)".
const char* OrNull(const char* text) {
    return text ? text : "(null)";
}

// For each of the ids 0, 1 and 2, prints the space's name and three matrices. It then prints two
// tile layouts, one of them with an odd height, and finally asks for a zero-height bitmap so that
// the catch prints every field of the exception.
int Info() {
    for (int id = 0; id < 3; ++id) {
        // The unique_ptr owns the space that FromID returns and deletes it at the end of each
        // pass.
        const std::unique_ptr<cColorSpace> space(cColorSpace::FromID(eColorSpaceID(id)));
        std::printf("%s\n", space->GetName());
        PrintMatrix("fToPCS", space->GetToPCSTransform());
        PrintMatrix("fFromPCS", space->GetFromPCSTransform());
        PrintMatrix("fToXYZ", space->GetToXYZTransform());
    }
    std::printf("\n");
    PrintTiles(6000, 4000, 14);
    PrintTiles(1000, 3001, 14);
    std::printf("\n");
    try {
        int stride = 0, count = 0, tileHeight = 0;
        // A height of 0 is requested so that the catch below can print the exception. If nothing
        // is thrown, this part prints nothing.
        cMemUtils::TiledBitmapAlloc(6000, 0, 14, stride, count, tileHeight);
    } catch (const cArgumentException& e) {
        std::printf(
            "caught: Message=%s\n        Type=%s\n        Description=%s\n"
            "        Function=%s\n        File=%s\n        Line=%d\n        Timestamp=%s\n",
            OrNull(e.GetMessage()), OrNull(e.GetType()), OrNull(e.GetDescription()),
            OrNull(e.GetFuncSig()), OrNull(e.GetFile()), e.GetLine(), OrNull(e.GetTimeStamp()));
    }
    return 0;
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::uint32_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Each GetICCProfile call fills a data pointer and a size through its out-parameters, and those
// bytes are written unchanged. The folder must already exist. The first file that fails to write
// ends the command with status 1, and any files already written stay.
int Icc(const std::string& folder) {
    struct Out {
        const char* file;
        const std::uint8_t* data;
        std::uint32_t size;
    };
    Out outs[3] = {{"sRGB.icc", nullptr, 0},
                   {"AdobeRGB1998.icc", nullptr, 0},
                   {"ProPhotoRGB.icc", nullptr, 0}};
    cColorSpace_sRGB().GetICCProfile(outs[0].data, outs[0].size);
    cColorSpace_AdobeRGB98().GetICCProfile(outs[1].data, outs[1].size);
    cColorSpace_ProPhotoRGB().GetICCProfile(outs[2].data, outs[2].size);
    for (const Out& o : outs) {
        const std::string path = folder + "/" + o.file;
        if (!WriteFile(path, o.data, o.size)) {
            std::fprintf(stderr, "tmengine: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %u bytes\n", path.c_str(), o.size);
    }
    return 0;
}

// Every 1024th entry of the 16-bit tables, and the last one.
int Curves() {
    // The contrast curve is interpolated at each of these six keys in turn, and each key gives one
    // CSV column.
    const float keys[] = {0.0f, 0.25f, 0.5f, 0.6f, 0.81f, 1.0f};
    constexpr int kKeys = 6;
    std::unique_ptr<cContrastCurve> contrast(CreateContrastCurve());
    // Each key's table is copied out before the next interpolation, so the six columns stay
    // separate. The memcpy copies 65536 entries, so the curve's 16-bit table must hold at least
    // that many. The six tables take 6 x 65536 x 2 = 786432 bytes on the stack.
    std::uint16_t tables[kKeys][65536];
    for (int k = 0; k < kKeys; ++k) {
        contrast->InterpolateControlPoints(keys[k]);
        std::memcpy(tables[k], contrast->GetLUT16i(), sizeof tables[k]);
    }
    // Three neutral hue curves are created, one for each of the HH, HS and HL columns in the
    // header line.
    std::unique_ptr<cHermiteSpline> hue[3] = {
        std::unique_ptr<cHermiteSpline>(CreateNeutralHueCurve()),
        std::unique_ptr<cHermiteSpline>(CreateNeutralHueCurve()),
        std::unique_ptr<cHermiteSpline>(CreateNeutralHueCurve())};
    std::printf("entry");
    for (float t : keys)
        std::printf(",contrast t=%g", double(t));
    std::printf(",hue shift HH,saturation HS,lightness HL\n");
    // i runs 0, 1024, ..., 65536, which gives 65 rows. The final value is clamped to 65535 so that
    // the last table entry is printed.
    for (int i = 0; i <= 65536; i += 1024) {
        const int entry = i < 65536 ? i : 65535;
        std::printf("%d", entry);
        for (int k = 0; k < kKeys; ++k)
            std::printf(",%u", unsigned(tables[k][entry]));
        for (auto& h : hue)
            std::printf(",%u", unsigned(h->GetLUT16i()[entry]));
        std::printf("\n");
    }
    return 0;
}

// The test card, 256 x 112 pixels as R, G, B: a grey ramp, a hue sweep at full saturation,
// the same sweep at half value, and eight skin tones.
constexpr int kCardWidth = 256;
constexpr int kCardHeight = 112;

// Rows 0 to 31 are grey with value x. Rows 32 to 79 are the hue sweep, where h = x / 256 * 6 lies
// in [0, 6) and selects one of six sectors, at value 255 up to row 55 and 128 below it. Rows 80 to
// 111 show eight skin swatches, each 32 columns wide. For example, x = 128 gives h = 3, sector 3
// and f = 0, so the pixel is (0, 255, 255) at full value.
void CardPixel(int x, int y, int rgb[3]) {
    if (y < 32) {
        rgb[0] = rgb[1] = rgb[2] = x;
        return;
    }
    if (y < 80) {
        const float h = float(x) / kCardWidth * 6.0f;
        const int sector = int(h);
        const float f = h - float(sector);
        const float v = y < 56 ? 255.0f : 128.0f;
        const float up = v * f, down = v * (1.0f - f);
        const float table[6][3] = {{v, up, 0},   {down, v, 0}, {0, v, up},
                                   {0, down, v}, {up, 0, v},   {v, 0, down}};
        for (int k = 0; k < 3; ++k)
            rgb[k] = int(table[sector % 6][k] + 0.5f);
        return;
    }
    static const int skin[8][3] = {{255, 224, 196}, {255, 219, 172}, {241, 194, 125},
                                   {224, 172, 105}, {198, 134, 66},  {141, 85, 36},
                                   {92, 51, 23},    {60, 36, 20}};
    for (int k = 0; k < 3; ++k)
        rgb[k] = skin[x / 32][k];
}

// Rows are read at fStride bytes, so any row padding is skipped. Each pixel is stored as B, G, R
// and is written out as R, G, B.
bool WritePPM(const std::string& path, const cBitmapBGR8& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", b.fWidth, b.fHeight);
    bool ok = true;
    for (int y = 0; y < b.fHeight; ++y) {
        const std::uint8_t* row = b.GetBGR8() + std::size_t(y) * std::size_t(b.fStride);
        for (int x = 0; x < b.fWidth; ++x) {
            const std::uint8_t rgb[3] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
            ok = ok && std::fwrite(rgb, 1, 3, f) == 3;
        }
    }
    return std::fclose(f) == 0 && ok;
}

// One step of 1/65535 in linear light times the encoding curve's slope, plus the code that
// the table cuts off: what the 16-bit round trip may lose at code c.
int Bound16(const cColorSpace& space, int c) {
    // Decodes code c to linear light L. It then encodes a point about one 16-bit step below L,
    // clamped at 0, and a point just above L, clamped at 1. The gap between the two encoded values
    // is scaled to codes, rounded up, and one is added for the code lost to the table.
    const double L = space.GetToLinearTransfer()->Function(float(c) / 65535.0f);
    cTransfer* enc = space.GetFromLinearTransfer();
    const double lo = std::max(0.0, L - 1.0001 / 65535.0), hi = std::min(1.0, L + 1e-7);
    return int(std::ceil(65535.0 * (enc->Function(float(hi)) - enc->Function(float(lo))))) + 1;
}

int RoundTrip(const char* folder) {
    // The 16-bit card adds a row of every code from 0 to 255 and one of a coarse ramp above.
    const int h16 = kCardHeight + 2;
    for (int id = 0; id < 3; ++id) {
        cBitmapBGR8 in8(kCardWidth, kCardHeight, eColorSpaceID(id));
        cBitmapBGR16 in16(kCardWidth, h16, eColorSpaceID(id));
        for (int y = 0; y < h16; ++y) {
            // fStride counts bytes, so it is halved to index 16-bit samples.
            std::uint16_t* row16 = in16.GetImageData() + std::size_t(y) * in16.fStride / 2;
            for (int x = 0; x < kCardWidth; ++x) {
                int rgb[3];
                if (y < kCardHeight) {
                    CardPixel(x, y, rgb);
                    std::uint8_t* row8 = in8.GetBGR8() + std::size_t(y) * in8.fStride;
                    for (int k = 0; k < 3; ++k)
                        row8[3 * x + 2 - k] = std::uint8_t(rgb[k]);
                    for (int k = 0; k < 3; ++k)
                        rgb[k] *= 257;
                } else {
                    // Row 112 holds codes 0 to 255, and row 113 holds x * 256 + 255, which runs
                    // 255, 511, ..., 65535 at x = 255.
                    rgb[0] = rgb[1] = rgb[2] = y == kCardHeight ? x : x * 256 + 255;
                }
                for (int k = 0; k < 3; ++k)
                    row16[3 * x + 2 - k] = std::uint16_t(rgb[k]);
            }
        }
        cBitmapXYZ32 pcs8(kCardWidth, kCardHeight), pcs16(kCardWidth, h16);
        cBitmapBGR8 out8(kCardWidth, kCardHeight, eColorSpaceID(id));
        cBitmapBGR16 out16(kCardWidth, h16, eColorSpaceID(id));
        // Each card goes to the connection space and back into a bitmap of the same space, so any
        // difference comes from that round trip alone.
        in8.ToXYZ32(&pcs8);
        out8.FromXYZ32(&pcs8);
        in16.ToXYZ32(&pcs16);
        out16.FromXYZ32(&pcs16);

        int max8 = 0;
        // Only 3 * width bytes of each row are compared, so stride padding is left out.
        for (int y = 0; y < kCardHeight; ++y)
            for (int i = 0; i < 3 * kCardWidth; ++i) {
                const std::size_t at = std::size_t(y) * in8.fStride + std::size_t(i);
                max8 = std::max(max8, std::abs(int(in8.GetBGR8()[at]) - int(out8.GetBGR8()[at])));
            }
        // Largest differences near black (codes below 1024), in between, and from mid-grey
        // up, and the largest share of the bound used.
        int maxBlack = 0, maxMid = 0, maxHigh = 0, worstCode = 0;
        double worstShare = 0;
        for (int y = 0; y < h16; ++y)
            for (int i = 0; i < 3 * kCardWidth; ++i) {
                const std::size_t at = std::size_t(y) * in16.fStride / 2 + std::size_t(i);
                const int c = in16.GetImageData()[at];
                const int d = std::abs(c - int(out16.GetImageData()[at]));
                // The input code picks the bin: below 1024, 1024 to 32767, or 32768 and up.
                int& slot = c < 1024 ? maxBlack : c < 32768 ? maxMid : maxHigh;
                slot = std::max(slot, d);
                // Each difference is divided by Bound16 at that input code. The worst code is the
                // first one that reaches the largest share.
                const double share = double(d) / Bound16(*in16.GetColorSpace(), c);
                if (share > worstShare) {
                    worstShare = share;
                    worstCode = c;
                }
            }
        // The empty %-24s argument indents the 16-bit line under the space's name.
        std::printf(
            "%-24s 8-bit card: largest difference %d code(s)\n"
            "%-24s 16-bit card: largest difference %d below code 1024, %d from 1024 to 32767, "
            "%d from 32768; at most %.0f%% of the bound (code %d)\n",
            in8.GetColorSpace()->GetName(), max8, "", maxBlack, maxMid, maxHigh, 100.0 * worstShare,
            worstCode);
        if (folder) {
            static const char* const names[3] = {"sRGB", "AdobeRGB1998", "ProPhotoRGB"};
            const std::string path = std::string(folder) + "/roundtrip_" + names[id] + ".ppm";
            // The 8-bit input card is the same in every space, so it is written once, on the first
            // pass.
            if (id == 0 && !WritePPM(std::string(folder) + "/roundtrip_card.ppm", in8)) return 1;
            if (!WritePPM(path, out8)) {
                std::fprintf(stderr, "tmengine: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}

// Mean of a plane over pixels [x0, x1) x [y0, y1).
double MeanOver(const std::vector<float>& p, int w, int x0, int x1, int y0, int y1) {
    // The range must be non-empty on both axes, because the sum is divided by the pixel count.
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += p[std::size_t(y) * std::size_t(w) + std::size_t(x)];
    return sum / double((x1 - x0) * (y1 - y0));
}

// Builds the synthetic 1200 x 800 scene and converts it to log10 luminance. It runs the fast
// bilateral filter on it twice, once without wrap and once with it, and prints the steps and the
// detail. It then writes a PGM of the three planes side by side.
int Base(const char* path) {
    const int w = 1200, h = 800;
    const std::vector<float> rgb = lvtest::make_scene(w, h);
    // The renderer's luminance: Y of the PCS, floored at 2^-128, in log10.
    const cMatrix33 toPCS = cColorSpace_sRGB().GetToPCSTransform();
    std::vector<float> logLum(std::size_t(w) * h);
    float lo = 1e30f, hi = -1e30f;
    for (std::size_t i = 0; i < logLum.size(); ++i) {
        // Takes the second row of the to-PCS matrix (entries 3 to 5) as the luminance weights for
        // R, G and B.
        const float y =
            toPCS.m[3] * rgb[3 * i] + toPCS.m[4] * rgb[3 * i + 1] + toPCS.m[5] * rgb[3 * i + 2];
        // The floor keeps log10 away from zero, where the result would be minus infinity. Pixels
        // at the floor come out at about -38.53, which is 128 x log10 2.
        logLum[i] = float(std::log10(double(std::max(y, std::ldexp(1.0f, -128)))));
        lo = std::min(lo, logLum[i]);
        hi = std::max(hi, logLum[i]);
    }
    // Default sliders: spatial sigma 2.5 % of the longer side, range sigma 0.32.
    const float sigmaS = float(std::max(w, h)) * 0.001f * 25.0f, sigmaR = 0.32f;
    std::vector<float> base(logLum.size()), wrapped(logLum.size());
    // The input's own lo and hi are passed as its range, and the two calls differ only in the
    // final wrap flag.
    cBilateral::Filter_Fast(nullptr, nullptr, logLum.data(), base.data(), w, h, sigmaS, sigmaR, lo,
                            hi, 0.0f, false);
    cBilateral::Filter_Fast(nullptr, nullptr, logLum.data(), wrapped.data(), w, h, sigmaS, sigmaR,
                            lo, hi, 0.0f, true);

    // The window frame's left edge: glass just inside against the wall just outside.
    const lvtest::PixelRect glass = lvtest::pixel_rect(lvtest::scene_layout().windowGlass, w, h);
    const lvtest::PixelRect frame = lvtest::pixel_rect(lvtest::scene_layout().window, w, h);
    // Only the middle half of the glass's height is used: from a quarter down to three quarters
    // down.
    const int y0 = glass.y0 + (glass.y1 - glass.y0) / 4, y1 = glass.y1 - (glass.y1 - glass.y0) / 4;
    // The mean of six columns two to seven pixels inside the glass's left edge, minus the mean of
    // six columns two to seven pixels left of the frame's edge. The two-pixel gaps keep the edge
    // pixels themselves out of both means.
    const auto step = [&](const std::vector<float>& p) {
        return MeanOver(p, w, glass.x0 + 2, glass.x0 + 8, y0, y1) -
               MeanOver(p, w, frame.x0 - 8, frame.x0 - 2, y0, y1);
    };
    // The detail is the mean of |input - base| over every pixel, taken from the base without wrap
    // only.
    double detail = 0;
    for (std::size_t i = 0; i < logLum.size(); ++i)
        detail += std::fabs(double(logLum[i]) - base[i]);
    std::printf("log10 luminance %.2f to %.2f; sigmas %.0f px and %.2f\n", double(lo), double(hi),
                double(sigmaS), double(sigmaR));
    std::printf("step across the window frame: input %.3f, base %.3f, base with wrap %.3f\n",
                step(logLum), step(base), step(wrapped));
    std::printf("mean absolute detail (input - base): %.4f\n", detail / double(logLum.size()));

    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "tmengine: cannot write %s\n", path);
        return 1;
    }
    // The image is three planes wide: input, base, and base with wrap.
    std::fprintf(f, "P5\n%d %d\n255\n", 3 * w, h);
    std::vector<std::uint8_t> row(3 * std::size_t(w));
    bool ok = true;
    for (int y = 0; y < h; ++y) {
        const std::vector<float>* panels[3] = {&logLum, &base, &wrapped};
        for (int k = 0; k < 3; ++k)
            for (int x = 0; x < w; ++x) {
                const float v = (*panels[k])[std::size_t(y) * w + x];
                // All three panels share the input's lo..hi range mapped to 0..255 with rounding,
                // so equal grey values mean equal log luminance.
                row[std::size_t(k) * w + x] =
                    std::uint8_t(std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f) * 255.0f + 0.5f);
            }
        ok = ok && std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // A failed fclose also counts as a write failure, because it can be where the buffered data is
    // lost.
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "tmengine: cannot write %s\n", path);
        return 1;
    }
    std::printf("%s: input | base | base with wrap\n", path);
    return 0;
}

const lvtool::Usage kUsage{"tmengine",
                           "usage: tmengine info\n       tmengine icc <folder>\n"
                           "       tmengine curves\n       tmengine roundtrip [folder]\n"
                           "       tmengine base <out.pgm>\n"};

}  // namespace

// A command runs only with its exact argument count. Any other call falls through to the checks
// after the try, which tell a known command with wrong arguments apart from an unknown one.
int main(int argc, char** argv) {
    ignore_file_size_signal();  // a write past the file-size limit fails, not the process
    if (const int status = lvtool::screenArguments(argc, argv, kUsage, {}); status >= 0)
        return status;
    if (argc < 2) return lvtool::usageError(kUsage, "no command given");
    // cException is caught first so that its type name can be printed, and any other standard
    // exception prints just its message.
    try {
        if (std::strcmp(argv[1], "info") == 0 && argc == 2) return Info();
        if (std::strcmp(argv[1], "icc") == 0 && argc == 3) return Icc(argv[2]);
        if (std::strcmp(argv[1], "curves") == 0 && argc == 2) return Curves();
        if (std::strcmp(argv[1], "roundtrip") == 0 && argc <= 3)
            return RoundTrip(argc == 3 ? argv[2] : nullptr);
        if (std::strcmp(argv[1], "base") == 0 && argc == 3) return Base(argv[2]);
    } catch (const cException& e) {
        std::fprintf(stderr, "tmengine: %s (%s)\n", e.what(), OrNull(e.GetType()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tmengine: %s\n", e.what());
        return 1;
    }
    for (const char* command : {"info", "icc", "curves", "roundtrip", "base"})
        if (std::strcmp(argv[1], command) == 0)
            return lvtool::usageError(kUsage, std::string("wrong arguments for ") + command);
    return lvtool::usageError(kUsage, std::string("no command ") + argv[1]);
}
