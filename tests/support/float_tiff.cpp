/*
 * Builds HDR fixtures from bytes. build_float_tiff lays out a one-strip float TIFF through
 * TiffBuilder, build_rgbe_file joins Radiance header text to the scanline bytes, and TempPath
 * names a per-process temporary file that is removed on destruction.
 */
#include "tests/support/float_tiff.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace lvtest {

Bytes build_float_tiff(uint32_t width, uint32_t height, uint16_t samples, Endian order,
                       const std::vector<float>& values) {
    TiffBuilder b(order);
    Bytes pixels;
    for (float v : values) {
        // The reader's exponent bias halves the value, so 0.75 is stored as 1.5.
        const float stored = v * 2.0f;
        uint32_t bits;
        std::memcpy(&bits, &stored, sizeof bits);
        b.put32(pixels, bits);
    }
    const int ifd = b.add_ifd();
    // The pixels are a blob placed after the IFD, so StripOffsets (273) refers to it through
    // add_blob_ref and its position is set at layout.
    const int blob = b.add_blob(pixels);
    b.add_longs(ifd, 256, {width});
    b.add_longs(ifd, 257, {height});
    b.add_shorts(ifd, 258, std::vector<uint16_t>(samples, 32));
    b.add_shorts(ifd, 259, {1});
    b.add_shorts(ifd, 262, {uint16_t(samples >= 3 ? 2 : 1)});
    b.add_blob_ref(ifd, 273, tiff::kLong, 1, blob);
    b.add_shorts(ifd, 277, {samples});
    // RowsPerStrip equal to the height puts the whole image in one strip.
    b.add_longs(ifd, 278, {height});
    b.add_longs(ifd, 279, {uint32_t(pixels.size())});
    b.add_shorts(ifd, 339, std::vector<uint16_t>(samples, 3));
    return b.bytes();
}

Bytes build_rgbe_file(const std::vector<std::string>& lines, int width, int height,
                      const Bytes& scanlines) {
    std::string head;
    for (const std::string& l : lines)
        head += l + "\n";
    // E.g. width 4 and height 2 give "-Y 2 +X 4" after the blank line.
    head += "\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), scanlines.begin(), scanlines.end());
    return out;
}

TempPath::TempPath(const std::string& suffix) {
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("TMPDIR");
    // The process id and a shared counter keep paths apart across processes and calls.
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/lvtest_" + std::to_string(getpid()) + "_" +
            std::to_string(counter++) + suffix;
}

TempPath::~TempPath() {
    std::remove(path_.c_str());
}

}  // namespace lvtest
