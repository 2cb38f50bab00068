// Fixtures of the image decoder's tests: TIFFs written through libtiff (tiles, planes,
// compressions and photometric kinds the byte builder does not lay out) and helpers to read
// decoded pixels.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/bitmap.h"
#include "tests/support/file_builders.h"

namespace lvtest {

// Shape of a TIFF for write_tiff; the defaults give a 37 × 21 image of contiguous, uncompressed
// 8-bit RGB strips with no profile.
struct TiffSpec {
    uint32_t width = 37;
    uint32_t height = 21;
    uint16_t samples = 3;
    uint16_t bits = 8;
    // Any photometric kind other than RGB is written with one colour sample, and samples beyond
    // the colour count are tagged as extra alpha.
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;     // 16 x 16 tiles, else strips of 5 rows
    bool separate = false;  // one plane a sample
    // Written as the ICC profile tag only when not empty.
    Bytes icc;
};

/// Sample s of pixel (x, y) as the fixtures write it: distinct per sample, row and column.
inline uint16_t tiff_sample(const TiffSpec& t, uint32_t x, uint32_t y, uint32_t s) {
    // For pixel (1, 0), sample 0: 131 + 7 = 138. At 8 bits the low byte gives 138; at 16 bits 138
    // × 17 = 2346, masked to 16 bits.
    const uint32_t v = x * 131 + y * 977 + s * 4099 + 7;
    return t.bits == 8 ? uint16_t(v & 0xFF) : uint16_t(v * 17 & 0xFFFF);
}

/// The file libtiff writes for spec (through a temporary file).
inline Bytes write_tiff(const TiffSpec& t) {
    // mkstemp fills in the X's and creates the file, which is closed at once so libtiff can reopen
    // it by name; a failure to create or open the file returns empty Bytes.
    char name[] = "/tmp/lv_decoder_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 t.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Colour samples are 3 for RGB and 1 for everything else; a surplus over that declares one
    // extra sample of unassociated alpha.
    const int colours = t.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (t.samples > colours) {
        const uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (t.photometric == PHOTOMETRIC_PALETTE) {
        // The palette entries are 8-bit ramps scaled by 257 to libtiff's 16-bit range, so 255
        // becomes 65535; green runs backwards and blue steps by 7, so the three channels differ.
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[size_t(i)] = uint16_t(i * 257);
            g[size_t(i)] = uint16_t((255 - i) * 257);
            b[size_t(i)] = uint16_t((i * 7 & 255) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (!t.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(t.icc.size()), t.icc.data());
    // A chunk is a 16 × 16 tile or a full-width strip of 5 rows. With the defaults that is 3 × 2
    // tiles, or 5 strips with the last one row tall.
    const uint32_t cw = t.tiled ? 16 : t.width, ch = t.tiled ? 16 : 5;
    if (t.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, cw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, ch);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, ch);
    }
    // Separate planes make one pass per sample with one sample a pixel; the contiguous layout
    // makes a single pass with all samples interleaved.
    const int planes = t.separate ? t.samples : 1;
    const uint32_t per = t.separate ? 1 : t.samples;
    const size_t sb = t.bits / 8;
    std::vector<uint8_t> chunk(size_t(cw) * ch * per * sb);
    for (int p = 0; p < planes; ++p)
        for (uint32_t y0 = 0; y0 < t.height; y0 += ch)
            for (uint32_t x0 = 0; x0 < t.width; x0 += cw) {
                // Zeroing each chunk leaves the parts of edge tiles past the image at zero instead
                // of holding the previous chunk's values.
                std::fill(chunk.begin(), chunk.end(), 0);
                for (uint32_t y = y0; y < std::min(t.height, y0 + ch); ++y)
                    for (uint32_t x = x0; x < std::min(t.width, x0 + cw); ++x)
                        for (uint32_t s = 0; s < per; ++s) {
                            // In separate mode the plane number serves as the sample index, so
                            // both layouts carry the same values.
                            const uint16_t v = tiff_sample(t, x, y, t.separate ? p : s);
                            const size_t i = ((size_t(y - y0) * cw + (x - x0)) * per + s) * sb;
                            // 8-bit samples take one byte; 16-bit samples are copied in host byte
                            // order, which libtiff takes as native order.
                            if (sb == 1)
                                chunk[i] = uint8_t(v);
                            else
                                std::memcpy(&chunk[i], &v, 2);
                        }
                // A strip is written with only its real rows, so the last strip of a 21-row image
                // is one row; tiles are always written whole.
                const size_t rows = std::min(ch, t.height - y0);
                if (t.tiled)
                    TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, uint16_t(p)),
                                         chunk.data(), tmsize_t(chunk.size()));
                else
                    TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, uint16_t(p)), chunk.data(),
                                          tmsize_t(size_t(cw) * rows * per * sb));
            }
    TIFFClose(tif);
    // Reads the finished file back as bytes, then deletes it.
    Bytes out = lvtest::read_file(name);
    std::remove(name);
    return out;
}

/// Sample s of pixel (x, y) of a decoded bitmap.
inline uint16_t sample_at(const platform::Bitmap& b, int x, int y, int s) {
    // Pixels lie bitsPerPixel / 8 bytes apart. Only 8-bit and 16-bit samples are handled, and a
    // 16-bit value is read in host byte order.
    const uint8_t* p = b.row(y) + size_t(x) * size_t(b.bitsPerPixel() / 8);
    if (b.bitsPerSample() == 8) return p[s];
    uint16_t v;
    std::memcpy(&v, p + 2 * s, 2);
    return v;
}

}  // namespace lvtest
