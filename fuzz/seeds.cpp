// Writes the fuzz seeds: small files from the fixture builders, one folder per target.
//   lv_fuzz_seeds <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/core.h"
#include "tests/support/file_builders.h"

namespace fs = std::filesystem;
using namespace lvtest;

namespace {

bool write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

Bytes small_icc(IccCurve::Kind kind, const char* desc) {
    IccSpec spec;
    spec.curve.kind = kind;
    spec.curve.table = {0, 1000, 5000, 20000, 65535};
    spec.description = std::string(desc);
    return build_icc(spec);
}

std::vector<std::pair<std::string, Bytes>> tiff_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (Endian order : {Endian::Little, Endian::Big}) {
        const std::string e = order == Endian::Little ? "ii" : "mm";
        TiffBuilder b(order);
        const int ifd0 = b.add_ifd();
        const int ifd1 = b.add_ifd();
        const int exif = b.add_ifd(false);
        TiffImage img;
        img.width = 4;
        img.height = 3;
        img.bits = 16;
        img.rows_per_strip = 2;
        b.add_image(ifd0, img);
        b.add_shorts(ifd0, 274, {6});
        b.add_rationals(ifd0, 282, {{7200, 100}});
        b.add_shorts(ifd0, 339, {1, 1, 1});
        b.add_bytes(ifd0, 34675, tiff::kUndefined, small_icc(IccCurve::Kind::Gamma, "sRGB"));
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_rationals(exif, 33434, {{1, 60}});
        JpegImage thumb;
        thumb.width = 8;
        thumb.height = 8;
        b.add_thumbnail(ifd1, encode_jpeg(thumb));
        out.push_back({e + "_image", b.bytes()});

        TiffBuilder loop(order);
        loop.add_ifd();
        loop.add_ifd();
        loop.add_longs(0, 256, {5});
        loop.link(1, 0);
        out.push_back({e + "_loop", loop.bytes()});
    }
    DngSpec dng;
    dng.width = 24;
    dng.height = 24;
    out.push_back({"dng", build_dng(dng)});
    return out;
}

std::vector<std::pair<std::string, Bytes>> psd_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (bool psb : {false, true}) {
        PsdImage img;
        img.psb = psb;
        img.width = 4;
        img.height = 2;
        img.depth = psb ? 16 : 8;
        img.compression = psb ? 0 : 1;
        img.layer_section = true;
        img.resources = {ps_resolution(300, 300), ps_icc(small_icc(IccCurve::Kind::Gamma, "x")),
                         ps_exif(TiffBuilder().bytes()), ps_iptc(iptc_block({"k"}))};
        out.push_back({psb ? "psb" : "psd", build_psd(img)});
    }
    return out;
}

std::vector<std::pair<std::string, Bytes>> jpeg_seeds() {
    JpegImage img;
    img.width = 8;
    img.height = 8;
    const Bytes icc = small_icc(IccCurve::Kind::Gamma, "Adobe RGB (1998)");
    const auto parts = icc_chunk_payloads(icc, 3);
    JpegBuilder chunks(img);
    chunks.icc_chunk(2, 3, parts[1]).icc_chunk(1, 3, parts[0]).icc_chunk(3, 3, parts[2]);
    JpegBuilder all(img);
    all.exif(TiffBuilder().bytes()).xmp("<x/>").photoshop({ps_iptc(iptc_block({"a"}))});
    all.fill(2).icc(icc);
    img.components = 1;
    img.density_unit = 0;
    return {{"chunks", chunks.bytes()}, {"segments", all.bytes()}, {"grey", encode_jpeg(img)}};
}

std::vector<std::pair<std::string, Bytes>> icc_seeds() {
    return {{"gamma", small_icc(IccCurve::Kind::Gamma, "sRGB IEC61966-2.1")},
            {"table", small_icc(IccCurve::Kind::Table, "ProPhoto RGB")},
            {"para", small_icc(IccCurve::Kind::Parametric, "Generic RGB Profile")}};
}

// Settings packets as the writers make them: every rendering method, with a lens.
std::vector<std::pair<std::string, Bytes>> settings_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    const char lens[] = "EF16-35mm f/4L IS USM";
    for (int method : {1, 2, 3, 4, 10, 11, 15}) {
        MethodSettings s;
        def_param(method, &s);
        const int n = embed_xmp(0, method, &s, int(sizeof lens), lens, nullptr);
        if (n <= 0) continue;
        std::string text(size_t(n), '\0');
        embed_xmp(1, method, &s, int(sizeof lens), lens, text.data());
        out.push_back({"method" + std::to_string(method), Bytes(text.begin(), text.end())});
    }
    return out;
}

// Files that carry a Canon lens name: a TIFF-structured one (through EXIF and the maker note)
// and a CR3 skeleton in both byte orders.
std::vector<std::pair<std::string, Bytes>> canon_lens_seeds() {
    DngSpec dng;
    dng.width = 24;
    dng.height = 24;
    dng.make = "Canon";
    dng.maker_note = true;
    dng.lens_model = "EF-M15-45mm f/3.5-6.3 IS STM";
    return {{"dng", build_dng(dng)},
            {"cr3_ii", build_cr3_metadata(dng.lens_model)},
            {"cr3_mm", build_cr3_metadata(dng.lens_model, Endian::Big)}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lv_fuzz_seeds <output folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = true;
    for (const auto& [name, bytes] : tiff_seeds())
        ok = write(root / "tiff_header", name, bytes) && ok;
    for (const auto& [name, bytes] : psd_seeds())
        ok = write(root / "psd_header", name, bytes) && ok;
    for (const auto& [name, bytes] : jpeg_seeds())
        ok = write(root / "jpeg_header", name, bytes) && ok;
    for (const auto& [name, bytes] : icc_seeds())
        ok = write(root / "icc_profile", name, bytes) && ok;
    for (const auto& [name, bytes] : settings_seeds())
        ok = write(root / "settings_xmp", name, bytes) && ok;
    for (const auto& [name, bytes] : canon_lens_seeds())
        ok = write(root / "canon_lens", name, bytes) && ok;
    return ok ? 0 : 1;
}
