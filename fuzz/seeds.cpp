// Writes the fuzz seeds: small files from the fixture builders, one folder per target.
//   lv_fuzz_seeds <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"
#include "tests/support/float_tiff.h"

namespace fs = std::filesystem;
using namespace lvtest;

namespace {

// Creates the folder first and ignores its error, so an existing folder passes and any other
// failure shows up as the stream not opening; the result is false when the open or the write
// failed.
bool write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // trunc lets a rerun into the same folder replace each seed of the same name rather than
    // append to it.
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Builds a small profile with the given curve kind and description; the same rising five-point
// table from 0 to 65535 is set for every kind.
Bytes small_icc(IccCurve::Kind kind, const char* desc) {
    IccSpec spec;
    spec.curve.kind = kind;
    spec.curve.table = {0, 1000, 5000, 20000, 65535};
    spec.description = std::string(desc);
    return build_icc(spec);
}

// For each byte order, a file with two main directories holding a 4 x 3 16-bit image, a profile
// and a thumbnail, plus a file whose directories form a loop; then one DNG, five seeds in all.
std::vector<std::pair<std::string, Bytes>> tiff_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (Endian order : {Endian::Little, Endian::Big}) {
        const std::string e = order == Endian::Little ? "ii" : "mm";
        TiffBuilder b(order);
        const int ifd0 = b.add_ifd();
        const int ifd1 = b.add_ifd();
        // Made with false, unlike the two above, and reached from ifd0 through the add_sub_ifd
        // link below.
        const int exif = b.add_ifd(false);
        TiffImage img;
        img.width = 4;
        img.height = 3;
        img.bits = 16;
        // Three rows at two per strip give two strips, the last one row tall, so a short final
        // strip is part of the seed.
        img.rows_per_strip = 2;
        b.add_image(ifd0, img);
        b.add_shorts(ifd0, 274, {6});
        b.add_rationals(ifd0, 282, {{7200, 100}});
        b.add_shorts(ifd0, 339, {1, 1, 1});
        // A gamma profile stored as undefined bytes under tag 34675 in the first directory.
        b.add_bytes(ifd0, 34675, tiff::kUndefined, small_icc(IccCurve::Kind::Gamma, "sRGB"));
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_rationals(exif, 33434, {{1, 60}});
        JpegImage thumb;
        thumb.width = 8;
        thumb.height = 8;
        b.add_thumbnail(ifd1, encode_jpeg(thumb));
        out.push_back({e + "_image", b.bytes()});

        // Two directories where link(1, 0) points the second back at index 0, a cycle a directory
        // walk must still end on; the single long under tag 256 keeps directory 0 from being
        // empty.
        TiffBuilder loop(order);
        loop.add_ifd();
        loop.add_ifd();
        loop.add_longs(0, 256, {5});
        loop.link(1, 0);
        out.push_back({e + "_loop", loop.bytes()});
    }
    // Added once after the byte-order loop, under the plain name dng.
    DngSpec dng;
    dng.width = 24;
    dng.height = 24;
    out.push_back({"dng", build_dng(dng)});
    return out;
}

// A PSD at 8 bits with compression 1 and a PSB at 16 bits with compression 0, both with a layer
// section and the same four image resources.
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
        // The EXIF resource wraps the bytes of a TiffBuilder to which no directory was added.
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
    // The same profile split into three payloads, written below in the order 2, 1, 3 with each
    // chunk's number and the count, so the chunk order in the file differs from their numbering.
    const auto parts = icc_chunk_payloads(icc, 3);
    JpegBuilder chunks(img);
    chunks.icc_chunk(2, 3, parts[1]).icc_chunk(1, 3, parts[0]).icc_chunk(3, 3, parts[2]);
    JpegBuilder all(img);
    all.exif(TiffBuilder().bytes()).xmp("<x/>").photoshop({ps_iptc(iptc_block({"a"}))});
    all.fill(2).icc(icc);
    // The grey seed is the same 8 x 8 image with one component and density unit 0.
    img.components = 1;
    img.density_unit = 0;
    return {{"chunks", chunks.bytes()}, {"segments", all.bytes()}, {"grey", encode_jpeg(img)}};
}

// One profile per curve kind, each under a different description text, for both the curve scan and
// the name probe.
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
        // A first call with mode 0 and a null buffer returns the packet length; the second, with
        // mode 1, writes into a zero-filled string of exactly that length. sizeof lens counts the
        // terminator, so 22 is passed for the 21 characters, one more than exif_data_seeds passes.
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
    // The lens string set here is reused as the name in both CR3 skeletons.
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

// A TIFF structure with every tag the EXIF reader knows: IFD0 to IFD2, EXIF and GPS
// sub-IFDs, IPTC, XMP and a Photoshop block, and a thumbnail in IFD1.
Bytes exif_structure(Endian order, bool photoshop) {
    TiffBuilder b(order);
    const int ifd0 = b.add_ifd();
    const int ifd1 = b.add_ifd();
    const int ifd2 = b.add_ifd();
    // The EXIF and GPS directories are made with false, as in tiff_seeds, and reached from ifd0
    // through the two add_sub_ifd links.
    const int exif = b.add_ifd(false);
    const int gps = b.add_ifd(false);
    b.add_ascii(ifd0, 272, "Fixture Cam");
    b.add_shorts(ifd0, 274, {6});
    b.add_sub_ifd(ifd0, 34665, exif);
    b.add_sub_ifd(ifd0, 34853, gps);
    const Bytes iptc = iptc_block({"desk"});
    // Each block is stored with add_blob and referenced from ifd0 by tag, type and byte count.
    b.add_blob_ref(ifd0, 33723, tiff::kUndefined, uint32_t(iptc.size()), b.add_blob(iptc));
    const std::string xmp = "<x:xmpmeta/>";
    b.add_blob_ref(ifd0, 700, tiff::kByte, uint32_t(xmp.size()),
                   b.add_blob(Bytes(xmp.begin(), xmp.end())));
    // The Photoshop blocks wrap the same IPTC bytes, so with photoshop set the structure carries
    // IPTC twice, directly and inside the resource blocks.
    if (photoshop) {
        const Bytes blocks = ps_resource_blocks({ps_iptc(iptc)});
        b.add_blob_ref(ifd0, 34377, tiff::kUndefined, uint32_t(blocks.size()), b.add_blob(blocks));
    }
    JpegImage thumb;
    thumb.width = thumb.height = 8;
    b.add_thumbnail(ifd1, encode_jpeg(thumb));
    // The third directory holds only the short under tag 274, with 1 where ifd0 has 6.
    b.add_shorts(ifd2, 274, {1});
    b.add_rationals(exif, 33434, {{1, 250}});
    b.add_rationals(exif, 33437, {{71, 10}});
    b.add_rationals(exif, 37378, {{5, 1}});
    b.add_srationals(exif, 37377, {{8, 1}});
    b.add_shorts(exif, 34855, {100});
    b.add_rationals(exif, 41493, {{200, 1}});
    b.add_ascii(exif, 36867, "2024:05:17 10:30:00");
    b.add_rationals(exif, 37386, {{35, 1}});
    b.add_rationals(exif, 41486, {{4000, 3}});
    b.add_shorts(exif, 41488, {3});
    b.add_shorts(exif, 41989, {52});
    b.add_ascii(gps, 1, "N");
    b.add_rationals(gps, 2, {{48, 1}, {51, 1}, {2460, 100}});
    b.add_ascii(gps, 3, "E");
    b.add_rationals(gps, 4, {{2, 1}, {21, 1}, {700, 100}});
    b.add_rationals(gps, 6, {{35, 10}});
    b.add_ascii(gps, 29, "2024:05:17");
    // The return value is dropped, so no tag refers to these 32 zero bytes.
    b.add_blob(Bytes(32, 0));
    return b.bytes();
}

// Four seeds: the full structure in both byte orders, a JPEG carrying it little-endian beside XMP
// and Photoshop data, and a PSD carrying it big-endian; only the two TIFF seeds hold the Photoshop
// block inside the structure.
std::vector<std::pair<std::string, Bytes>> exif_data_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    out.push_back({"tiff_ii", exif_structure(Endian::Little, true)});
    out.push_back({"tiff_mm", exif_structure(Endian::Big, true)});
    JpegImage img;
    img.width = img.height = 8;
    const char lens[] = "EF16-35mm f/4L IS USM";
    MethodSettings s;
    def_param(1, &s);
    // Unlike settings_seeds, the lens length passed here excludes the terminator.
    const int n = embed_xmp(0, 1, &s, int(sizeof lens) - 1, lens, nullptr);
    // A size query that returns 0 or less leaves an empty packet rather than a negative size.
    std::string packet(size_t(n > 0 ? n : 0), '\0');
    embed_xmp(1, 1, &s, int(sizeof lens) - 1, lens, packet.data());
    JpegBuilder jpeg(img);
    // Beside EXIF and XMP, a segment with marker 0xE4 and a two-byte payload.
    jpeg.exif(exif_structure(Endian::Little, false)).segment(0xE4, {1, 2}).xmp(packet);
    // The Photoshop data carries IPTC and an 8 x 8 thumbnail encoded from the same image.
    jpeg.photoshop({ps_iptc(iptc_block({"a"})), ps_thumbnail(encode_jpeg(img), 8, 8)});
    out.push_back({"jpeg", jpeg.bytes()});
    PsdImage psd;
    psd.width = 4;
    psd.height = 2;
    psd.resources = {ps_resolution(300, 300), ps_exif(exif_structure(Endian::Big, false))};
    out.push_back({"psd", build_psd(psd)});
    return out;
}

// The first seed is the bare little-endian structure, the second the same in an APP1 block, the
// third a big-endian APP1 block with byte index 5 overwritten by 'X'.
std::vector<std::pair<std::string, Bytes>> exif_block_seeds() {
    const Bytes structure = exif_structure(Endian::Little, false);
    Bytes bad_id = exif_app1(exif_structure(Endian::Big, false));
    bad_id[5] = 'X';
    return {{"tiff", structure}, {"app1", exif_app1(structure)}, {"app1_bad_id", bad_id}};
}

// Files the image decoder takes: TIFFs of both byte orders and depths, JPEGs with a profile in
// chunks and grey, and a small camera raw.
std::vector<std::pair<std::string, Bytes>> image_decoder_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (Endian order : {Endian::Little, Endian::Big}) {
        for (uint16_t bits : {8, 16}) {
            TiffImage img;
            img.width = 6;
            img.height = 5;
            img.bits = bits;
            // 8-bit images get one sample and 16-bit ones three, giving four TIFFs named ii8,
            // ii16, mm8 and mm16, each with a gamma profile.
            img.samples = bits == 8 ? 1 : 3;
            img.rows_per_strip = 2;
            TiffBuilder b(order);
            const int ifd = b.add_ifd();
            b.add_image(ifd, img);
            b.add_bytes(ifd, 34675, tiff::kUndefined, small_icc(IccCurve::Kind::Gamma, "sRGB"));
            out.push_back(
                {std::string(order == Endian::Little ? "ii" : "mm") + std::to_string(bits),
                 b.bytes()});
        }
    }
    // The three JPEG seeds are reused under the names jpeg_chunks, jpeg_segments and jpeg_grey.
    for (const auto& [name, bytes] : jpeg_seeds())
        out.push_back({"jpeg_" + name, bytes});
    DngSpec dng;
    dng.width = 24;
    dng.height = 24;
    // Unlike the DNG in tiff_seeds, this one sets orientation 6.
    dng.orientation = 6;
    out.push_back({"dng", build_dng(dng)});
    return out;
}

// A 160 x 120 image with 7 black rows at top and bottom, a 40 x 30 one-component image with 3 at
// the top, a 2 x 2 image, and the first of them cut to half its encoded length.
std::vector<std::pair<std::string, Bytes>> jpeg_thumbnail_seeds() {
    JpegImage banded;
    banded.width = 160;
    banded.height = 120;
    banded.black_top = banded.black_bottom = 7;
    JpegImage grey;
    grey.width = 40;
    grey.height = 30;
    grey.components = 1;
    grey.black_top = 3;
    JpegImage tiny;
    // 2 x 2 is the smallest size that gets past the jpeg_thumbnail target's early return on a
    // width or height of 1 or less.
    tiny.width = tiny.height = 2;
    Bytes cut = encode_jpeg(banded);
    cut.resize(cut.size() / 2);
    return {{"banded", encode_jpeg(banded)},
            {"grey", encode_jpeg(grey)},
            {"tiny", encode_jpeg(tiny)},
            {"truncated", cut}};
}

}  // namespace

// Pixel data of every kind the reader decodes: 8, 16 and 32 bits, raw and PackBits, PSD and
// PSB, with alpha, and a PackBits stream cut short.
std::vector<std::pair<std::string, Bytes>> psd_pixels_seeds() {
    // One row of the table below per seed: depth, compression, channel count, whether PSB, and
    // whether the run-length data is cut short.
    struct Seed {
        const char* name;
        uint16_t depth, compression, channels;
        bool psb, corrupt;
    };
    const Seed seeds[] = {
        {"raw8", 8, 0, 3, false, false},      {"rle8_alpha", 8, 1, 4, false, false},
        {"raw16_psb", 16, 0, 3, true, false}, {"rle16_psb", 16, 1, 3, true, false},
        {"raw32", 32, 0, 3, false, false},    {"rle8_cut", 8, 1, 3, false, true},
    };
    std::vector<std::pair<std::string, Bytes>> out;
    for (const Seed& s : seeds) {
        PsdImage img;
        img.width = 5;
        img.height = 3;
        img.depth = s.depth;
        img.compression = s.compression;
        img.channels = s.channels;
        img.psb = s.psb;
        img.corrupt_rle = s.corrupt;
        // Only the PSB seeds carry a layer section.
        img.layer_section = s.psb;
        out.push_back({s.name, build_psd(img)});
    }
    return out;
}

// Files from the Radiance writers (run-length and flat rows, with and without metadata),
// then truncated and mutated copies.
std::vector<std::pair<std::string, Bytes>> radiance_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    // w x h pixels of 4 bytes where positions with i % 7 below 3 hold 100 and the rest i * 37
    // truncated to a byte, so i = 3 gives 111 and i = 7 gives 100 again.
    auto image = [](int w, int h) {
        std::vector<uint8_t> img(size_t(w) * size_t(h) * 4);
        for (size_t i = 0; i < img.size(); ++i)
            img[i] = uint8_t((i % 7 < 3) ? 100 : i * 37);
        return img;
    };
    ExifBuf exif{};
    exif.words[0] = 1;
    exif.words[1] = 60;
    exif.words[2] = 56;
    exif.words[3] = 10;
    exif.words[5] = 400;
    std::snprintf(exif.model, sizeof exif.model, "Seed Camera");
    std::snprintf(exif.date, sizeof exif.date, "2026:01:01 12:00:00");
    // The writer takes a path, so each spec is written to this one temporary file, read back, and
    // overwritten by the next spec.
    const fs::path tmp = fs::temp_directory_path() / "lv_fuzz_seed_radiance.hdr";
    struct Spec {
        const char* name;
        int w, h;
        bool meta;
    } specs[] = {{"rle", 40, 6, true}, {"rle_plain", 9, 3, false}, {"flat", 32768, 1, false}};
    for (const Spec& s : specs) {
        const std::vector<uint8_t> img = image(s.w, s.h);
        // A spec whose write does not report s.h rows is skipped, leaving fewer seeds rather than
        // an error.
        if (lv_io_rgbe_write(tmp.c_str(), s.w, s.h, s.meta ? &exif : nullptr,
                             s.meta ? "Adobe RGB (1998)" : nullptr, img.data()) != s.h)
            continue;
        const Bytes bytes = read_file(tmp.string());
        out.push_back({s.name, bytes});
        // Only files over 200 bytes get the variants, which keeps the cut of 37 bytes and the
        // offset size - 60 inside the file.
        if (bytes.size() > 200) {
            out.push_back(
                {std::string(s.name) + "_truncated", Bytes(bytes.begin(), bytes.end() - 37)});
            Bytes mutated = bytes;
            mutated[mutated.size() - 60] = 0;     // a run count of 0, or a changed value
            mutated[mutated.size() / 2] ^= 0x80;  // a changed count
            out.push_back({std::string(s.name) + "_mutated", mutated});
        }
    }
    std::error_code ec;
    // The temporary file is removed with any error ignored.
    fs::remove(tmp, ec);
    // A header stating 100000 x 100000 pixels, 4e10 bytes at 4 per pixel, followed by only 64
    // bytes.
    out.push_back({"huge_size", build_rgbe_file({"#?RADIANCE"}, 100000, 100000, Bytes(64, 2))});
    return out;
}

std::vector<std::pair<std::string, Bytes>> float_tiff_seeds() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (Endian order : {Endian::Little, Endian::Big}) {
        const std::string e = order == Endian::Little ? "ii" : "mm";
        for (uint16_t spp : {uint16_t(3), uint16_t(4)}) {
            // 5 x 3 pixels of spp floats, value i set to 0.01 * i * i, so the last of 60 values
            // for spp 4 is 34.81.
            std::vector<float> values(size_t(5) * 3 * spp);
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = 0.01f * float(i * i);
            const Bytes bytes = build_float_tiff(5, 3, spp, order, values);
            out.push_back({e + "_spp" + std::to_string(spp), bytes});
            // The truncated copy drops the last 9 bytes.
            out.push_back({e + "_spp" + std::to_string(spp) + "_truncated",
                           Bytes(bytes.begin(), bytes.end() - 9)});
        }
    }
    return out;
}

// Returns 2 on a wrong argument count, otherwise 1 if any seed failed to write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lv_fuzz_seeds <output folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = true;
    // write comes before && ok so each seed is written even after an earlier failure; the TIFF
    // seeds go to two folders.
    for (const auto& [name, bytes] : tiff_seeds()) {
        ok = write(root / "tiff_header", name, bytes) && ok;
        ok = write(root / "tiff_tools", name, bytes) && ok;
    }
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
    for (const auto& [name, bytes] : exif_data_seeds())
        ok = write(root / "exif_data", name, bytes) && ok;
    for (const auto& [name, bytes] : exif_block_seeds())
        ok = write(root / "exif_block", name, bytes) && ok;
    for (const auto& [name, bytes] : image_decoder_seeds())
        ok = write(root / "image_decoder", name, bytes) && ok;
    for (const auto& [name, bytes] : jpeg_thumbnail_seeds())
        ok = write(root / "jpeg_thumbnail", name, bytes) && ok;
    for (const auto& [name, bytes] : psd_pixels_seeds())
        ok = write(root / "psd_pixels", name, bytes) && ok;
    for (const auto& [name, bytes] : radiance_seeds())
        ok = write(root / "radiance", name, bytes) && ok;
    for (const auto& [name, bytes] : float_tiff_seeds())
        ok = write(root / "float_tiff", name, bytes) && ok;
    return ok ? 0 : 1;
}
