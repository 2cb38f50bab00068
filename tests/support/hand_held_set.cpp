// Reader of the generator's hand-held sets: JPEG through libjpeg, uncompressed or compressed
// contiguous RGB TIFF through libtiff, and the three motion numbers of every photo picked out
// of meta.json by key (the file is the generator's own, written with json.dump).
#include "tests/support/hand_held_set.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace lvtest {

namespace {

namespace fs = std::filesystem;

// A decoded photo: h rows of w pixels, spp samples each, every sample bits / 8 bytes, rows back to
// back with no padding.
struct Image {
    int w = 0, h = 0, spp = 0, bits = 0;
    std::vector<uint8_t> pixels;
};

// mgr must stay the first member: libjpeg hands jpeg_fail only c->err, which points at mgr, and
// the cast back to JpegError relies on that address being the struct's own.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit, which would end the process. It keeps the formatted message and
// jumps back to read_jpeg's setjmp, which cleans up and returns the message as the error.
void jpeg_fail(j_common_ptr c) {
    JpegError* e = reinterpret_cast<JpegError*>(c->err);
    c->err->format_message(c, e->message);
    std::longjmp(e->jump, 1);
}

std::string read_jpeg(const fs::path& path, Image* img) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot open " + path.string();
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // setjmp returns non-zero only when jpeg_fail jumps here. Everything needing cleanup after a
    // decode error must be released in this branch.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        return path.string() + ": " + err.message;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    // Set after the header is read and before decompression starts, so each output row holds three
    // samples a pixel whatever the file's own colour space.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    img->w = int(d.output_width);
    img->h = int(d.output_height);
    img->spp = 3;
    img->bits = 8;
    img->pixels.resize(size_t(img->w) * size_t(img->h) * 3);
    // Each row is decoded straight into its place in pixels, indexed by output_scanline.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = img->pixels.data() + size_t(d.output_scanline) * size_t(img->w) * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return {};
}

std::string read_tiff(const fs::path& path, Image* img) {
    // A null handler turns off libtiff warnings for the whole process, not just for this file.
    TIFFSetWarningHandler(nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!t) return "cannot open " + path.string();
    uint32_t w = 0, h = 0;
    // These starting values are used only when a tag is missing. Width or height left at 0 is
    // rejected below.
    uint16_t spp = 1, bits = 1, config = PLANARCONFIG_CONTIG;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &config);
    // The 100000 limit keeps w and h within int, and keeps rowBytes * h within size_t.
    if (spp != 3 || (bits != 8 && bits != 16) || config != PLANARCONFIG_CONTIG || w == 0 ||
        h == 0 || w > 100000 || h > 100000)
        return path.string() + ": not a contiguous 8- or 16-bit RGB TIFF";
    img->w = int(w);
    img->h = int(h);
    img->spp = 3;
    img->bits = bits;
    const size_t rowBytes = size_t(w) * 3 * (bits / 8);
    // Rows are read into slots rowBytes apart, so a scanline of any other size would misplace data
    // or overrun the buffer.
    if (size_t(TIFFScanlineSize(t.get())) != rowBytes) return path.string() + ": odd row size";
    img->pixels.resize(rowBytes * h);
    // Rows are read in order from 0 to h - 1, the sequential access libtiff needs to read
    // scanlines of a compressed strip.
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(t.get(), img->pixels.data() + rowBytes * y, y) < 0)
            return path.string() + ": cannot read row " + std::to_string(y);
    return {};
}

// The numbers that follow each "key": in meta.json, in file order.
std::vector<double> numbers_after(const std::string& text, const std::string& key) {
    std::vector<double> v;
    const std::string quoted = "\"" + key + "\"";
    // Every occurrence of the quoted key counts, at any depth. strtod reads the number after the
    // colon, skipping spaces, e.g. "rot_deg": 1.5 gives 1.5; anything that isn't a number gives 0.
    for (size_t at = text.find(quoted); at != std::string::npos;
         at = text.find(quoted, at + quoted.size())) {
        const size_t colon = text.find(':', at + quoted.size());
        if (colon == std::string::npos) break;
        v.push_back(std::strtod(text.c_str() + colon + 1, nullptr));
    }
    return v;
}

}  // namespace

// Takes p from frame `from` back to the scene through the inverse of fromScene[from], then into
// frame `to`.
Point HandHeldSet::truth(int from, int to, Point p) const {
    return (fromScene[size_t(to)] * fromScene[size_t(from)].inverse()).apply(p);
}

std::string load_hand_held_set(const std::string& dir, const std::string& metaPath,
                               HandHeldSet* out) {
    HandHeldSet set;
    std::vector<fs::path> files;
    std::error_code ec;
    // JPEGs win: .tif files are looked for only when no brk_*.jpg is found. A listing error lands
    // in ec, which is checked after the loop.
    for (const char* ext : {".jpg", ".tif"}) {
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("brk_", 0) == 0 && e.path().extension() == ext)
                files.push_back(e.path());
        }
        if (!files.empty()) break;
    }
    if (ec) return "cannot list " + dir;
    if (files.empty()) return "no brk_*.jpg or brk_*.tif in " + dir;
    // After sorting, the i-th file is paired with the i-th motion found in meta.json.
    std::sort(files.begin(), files.end());

    std::ifstream meta(metaPath);
    if (!meta) return "cannot open " + metaPath;
    std::stringstream ss;
    ss << meta.rdbuf();
    const std::string text = ss.str();
    const size_t from = text.find("\"shifted_transforms\"");
    if (from == std::string::npos) return metaPath + ": no shifted_transforms";
    // Keys are searched only from "shifted_transforms" up to the first ']' after it. With no ']'
    // the search runs to the end of the text.
    const std::string motions = text.substr(from, text.find(']', from) - from);
    const std::vector<double> rot = numbers_after(motions, "rot_deg");
    const std::vector<double> dx = numbers_after(motions, "dx_frac_of_width");
    const std::vector<double> dy = numbers_after(motions, "dy_frac_of_width");
    if (rot.size() != files.size() || dx.size() != files.size() || dy.size() != files.size())
        return metaPath + ": not one motion per photo";

    for (size_t i = 0; i < files.size(); ++i) {
        Image img;
        const std::string e =
            files[i].extension() == ".jpg" ? read_jpeg(files[i], &img) : read_tiff(files[i], &img);
        if (!e.empty()) return e;
        // The first photo fixes size and depth. spp isn't compared later because both readers
        // always set it to 3.
        if (i == 0) {
            set.width = img.w;
            set.height = img.h;
            set.spp = img.spp;
            set.bits = img.bits;
        } else if (img.w != set.width || img.h != set.height || img.bits != set.bits) {
            return files[i].string() + ": not the size or depth of the first photo";
        }
        set.names.push_back(files[i].filename().string());
        set.photos.insert(set.photos.end(), img.pixels.begin(), img.pixels.end());
        // Scene point of frame pixel p: c + R (p - c) + t.
        const double a = rot[i] * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        const double cx = (set.width - 1) / 2.0, cy = (set.height - 1) / 2.0;
        const double tx = dx[i] * set.width, ty = dy[i] * set.width;
        const Homography toScene{
            {c, -s, cx - c * cx + s * cy + tx, s, c, cy - s * cx - c * cy + ty, 0, 0, 1}};
        // The inverse is stored, so fromScene maps scene points into this frame.
        set.fromScene.push_back(toScene.inverse());
    }
    *out = std::move(set);
    return {};
}

// Keeps each 16-bit sample's high byte, read in host order (0xABCD becomes 0xAB). A set that isn't
// 16-bit comes back unchanged.
HandHeldSet high_bytes(const HandHeldSet& set) {
    if (set.bits != 16) return set;
    HandHeldSet r = set;
    r.bits = 8;
    r.photos.resize(set.photos.size() / 2);
    const uint16_t* s = reinterpret_cast<const uint16_t*>(set.photos.data());
    for (size_t i = 0; i < r.photos.size(); ++i)
        r.photos[i] = uint8_t(s[i] >> 8);
    return r;
}

}  // namespace lvtest
