// tmengine: shows what the Tone Balancer engine's foundations compute.
//   tmengine info           the standard spaces' matrices, two tile layouts, a caught exception
//   tmengine icc <folder>   writes the three spaces' ICC profiles into the folder
//   tmengine curves         the contrast curve's 16-bit table for six keys and the three
//                           neutral hue curves, as CSV
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

using namespace TmEngine;

namespace {

void PrintMatrix(const char* name, const cMatrix33& m) {
    std::printf("  %s\n", name);
    // Rounding noise around zero prints as 0, not -0.000000.
    const auto v = [&](int i, int j) { return std::fabs(m(i, j)) < 5e-7f ? 0.0 : double(m(i, j)); };
    for (int i = 0; i < 3; ++i)
        std::printf("    %10.6f %10.6f %10.6f\n", v(i, 0), v(i, 1), v(i, 2));
}

void PrintTiles(int width, int height, int pixelBytes) {
    int stride = 0, count = 0, tileHeight = 0;
    void** tiles =
        cMemUtils::TiledBitmapAlloc(width, height, pixelBytes, stride, count, tileHeight);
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
    cMemUtils::TiledBitmapFree(tiles, count, tileHeight);
}

const char* OrNull(const char* text) {
    return text ? text : "(null)";
}

int Info() {
    for (int id = 0; id < 3; ++id) {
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
    const float keys[] = {0.0f, 0.25f, 0.5f, 0.6f, 0.81f, 1.0f};
    constexpr int kKeys = 6;
    std::unique_ptr<cContrastCurve> contrast(CreateContrastCurve());
    std::uint16_t tables[kKeys][65536];
    for (int k = 0; k < kKeys; ++k) {
        contrast->InterpolateControlPoints(keys[k]);
        std::memcpy(tables[k], contrast->GetLUT16i(), sizeof tables[k]);
    }
    std::unique_ptr<cHermiteSpline> hue[3] = {
        std::unique_ptr<cHermiteSpline>(CreateNeutralHueCurve()),
        std::unique_ptr<cHermiteSpline>(CreateNeutralHueCurve()),
        std::unique_ptr<cHermiteSpline>(CreateNeutralHueCurve())};
    std::printf("entry");
    for (float t : keys)
        std::printf(",contrast t=%g", double(t));
    std::printf(",hue shift HH,saturation HS,lightness HL\n");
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

int Usage() {
    std::fprintf(stderr,
                 "usage: tmengine info\n       tmengine icc <folder>\n       tmengine curves\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    try {
        if (std::strcmp(argv[1], "info") == 0 && argc == 2) return Info();
        if (std::strcmp(argv[1], "icc") == 0 && argc == 3) return Icc(argv[2]);
        if (std::strcmp(argv[1], "curves") == 0 && argc == 2) return Curves();
    } catch (const cException& e) {
        std::fprintf(stderr, "tmengine: %s (%s)\n", e.what(), OrNull(e.GetType()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tmengine: %s\n", e.what());
        return 1;
    }
    return Usage();
}
