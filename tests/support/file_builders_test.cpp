/*
 * Checks the fixture builders against real readers and against the bytes they lay out. libtiff
 * reads built TIFF strips and an EXIF sub-IFD in both byte orders, libjpeg decodes a JPEG carrying
 * EXIF, XMP, APP13, fill bytes and a two-chunk ICC profile, and LibRaw opens and develops built
 * DNGs. Other tests check bytes directly: IFD links and raw entries at their computed positions,
 * inserted segments right after the JFIF APP0, a PackBits round trip, PSD plane layout per depth,
 * and ICC header fields. Only the TIFF test writes a temporary file, through BuiltFile.
 */
#include "tests/support/file_builders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include "tests/support/compare.h"

namespace lvtest {
namespace {

// The deleter lets unique_ptr close the TIFF handle on each loop pass, also when an ASSERT returns
// early.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// libjpeg's default error exit ends the process; these tests only feed it good files.
Bytes decode_jpeg(const Bytes& bytes, int& width, int& height, int& components) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    components = cinfo.output_components;
    // Output size and component count are known only after jpeg_start_decompress, so the buffer is
    // sized here and each scanline is written straight into its row.
    Bytes px(size_t(width) * height * components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = px.data() + size_t(cinfo.output_scanline) * width * components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return px;
}

TEST(TiffBuilder, LibtiffReadsStripsInEitherByteOrder) {
    // A null handler silences libtiff's warnings for the rest of the process.
    TIFFSetWarningHandler(nullptr);
    struct Case {
        const char* name;
        Endian order;
        uint16_t bits, samples;
        uint32_t rows_per_strip;
    };
    // rows_per_strip 0 gives one strip; 3 and 4 do not divide the height of 10, so the strips are
    // 3+3+3+1 and 4+4+2, with a short last strip.
    const Case cases[] = {{"II 8-bit RGB one strip", Endian::Little, 8, 3, 0},
                          {"MM 16-bit RGB strips of 3", Endian::Big, 16, 3, 3},
                          {"II 16-bit grey strips of 4", Endian::Little, 16, 1, 4},
                          {"MM 8-bit grey one strip", Endian::Big, 8, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffImage img;
        img.width = 13;
        img.height = 10;
        img.bits = c.bits;
        img.samples = c.samples;
        img.rows_per_strip = c.rows_per_strip;
        TiffBuilder b(c.order);
        const int ifd = b.add_ifd();
        const int exif = b.add_ifd(false);
        b.add_image(ifd, img);
        // The EXIF IFD was made outside the chain, so libtiff reaches it only through tag 34665;
        // its tag 33434 is read back below as EXIFTAG_EXPOSURETIME.
        b.add_sub_ifd(ifd, 34665, exif);
        b.add_rationals(exif, 33434, {{1, 250}});
        BuiltFile f(b.bytes(), ".tif");
        std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(f.c_str(), "r"));
        ASSERT_TRUE(t);
        uint32_t w = 0, h = 0;
        uint16_t bps = 0, spp = 0;
        TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
        EXPECT_EQ(w, 13u);
        EXPECT_EQ(h, 10u);
        EXPECT_EQ(bps, c.bits);
        EXPECT_EQ(spp, c.samples);
        const std::vector<uint16_t> want = tiff_ramp(img);
        // libtiff's scanline size, e.g. 13 x 3 x 2 = 78 bytes for 16-bit RGB.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t.get())));
        bool same = true;
        for (uint32_t y = 0; y < h; ++y) {
            ASSERT_EQ(TIFFReadScanline(t.get(), row.data(), y, 0), 1);
            for (size_t i = 0; i < size_t(w) * spp; ++i) {
                uint16_t v = row[i];
                // libtiff hands back 16-bit samples in host order whatever the file's order, so
                // the copied value compares directly with the ramp.
                if (bps == 16) std::memcpy(&v, row.data() + 2 * i, 2);
                // Folding every sample into one flag gives a single failure and not one per
                // sample.
                same = same && v == want[y * w * spp + i];
            }
        }
        EXPECT_TRUE(same);
        toff_t exif_pos = 0;
        // The EXIF directory's offset must be fetched first, since TIFFReadEXIFDirectory takes it
        // as its argument.
        ASSERT_TRUE(TIFFGetField(t.get(), TIFFTAG_EXIFIFD, &exif_pos));
        ASSERT_TRUE(TIFFReadEXIFDirectory(t.get(), exif_pos));
        float exposure = 0;
        ASSERT_TRUE(TIFFGetField(t.get(), EXIFTAG_EXPOSURETIME, &exposure));
        EXPECT_FLOAT_EQ(exposure, 1.0f / 250);
    }
}

TEST(TiffBuilder, ChainsLinksAndRawEntriesLandWhereAsked) {
    TiffBuilder b(Endian::Big);
    const int a = b.add_ifd();
    const int c = b.add_ifd();
    b.add_raw(a, 256, tiff::kLong, 1, 0xDEADBEEF);
    // Both IFDs are in the chain, so a already links to c; this points c back to a, forming a
    // loop.
    b.link(c, a);
    const Bytes bytes = b.bytes();
    const uint32_t pa = b.ifd_position(a), pc = b.ifd_position(c);
    auto be32_at = [&](size_t p) {
        return uint32_t(bytes[p]) << 24 | uint32_t(bytes[p + 1]) << 16 | bytes[p + 2] << 8 |
               bytes[p + 3];
    };
    // The first-IFD position sits at byte 4. An IFD is a 2-byte count and then 12-byte entries, so
    // a's single entry has its value field at pa + 2 + 8 and a's next link at pa + 2 + 12. c has
    // no entries, so its link is at pc + 2.
    EXPECT_EQ(be32_at(4), pa);
    EXPECT_EQ(be32_at(pa + 2 + 8), 0xDEADBEEFu);
    EXPECT_EQ(be32_at(pa + 2 + 12), pc);  // IFD0 -> IFD1
    EXPECT_EQ(be32_at(pc + 2), pa);       // and back
}

TEST(JpegBuilder, LibjpegDecodesFilesWithEverySegment) {
    struct Case {
        const char* name;
        int components;
    };
    // Both the RGB and the grey image carry the same set of segments.
    for (const Case& c : {Case{"RGB", 3}, Case{"grey", 1}}) {
        SCOPED_TRACE(c.name);
        JpegImage img;
        img.width = 40;
        img.height = 30;
        img.components = c.components;
        img.quality = 95;
        JpegImage thumb;
        thumb.width = 16;
        thumb.height = 12;
        thumb.black_top = 2;
        thumb.black_bottom = 2;
        TiffBuilder exif;
        const int ifd0 = exif.add_ifd();
        const int ifd1 = exif.add_ifd();
        // Orientation 6 goes in IFD0; IFD1 holds the thumbnail through tags 513 and 514.
        exif.add_shorts(ifd0, 274, {6});
        exif.add_thumbnail(ifd1, encode_jpeg(thumb));
        JpegBuilder b(img);
        b.exif(exif.bytes())
            .xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
            .photoshop({ps_iptc(iptc_block({"a", "bc"}))})
            .fill(4)
            .icc(build_icc(), 2);
        const Bytes bytes = b.bytes();
        int w, h, comps;
        const Bytes px = decode_jpeg(bytes, w, h, comps);
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
        EXPECT_EQ(comps, c.components);
        EXPECT_GT(psnr(px, jpeg_pattern(img)), 35.0);

        // The thumbnail is encoded and decoded on its own, since decode_jpeg does not extract the
        // embedded copy.
        const Bytes tb = encode_jpeg(thumb);
        const Bytes tpx = decode_jpeg(tb, w, h, comps);
        EXPECT_EQ(h, 12);
        // Pixel 0 lies in the top two black rows.
        EXPECT_LT(tpx[0] + tpx[1] + tpx[2], 30);                        // black band
        // Index 6 x 16 x 3 is the first pixel of row 6, clear of both two-row bands in a 12-row
        // image.
        EXPECT_GT(tpx[size_t(6 * 16 * 3)] + tpx[6 * 16 * 3 + 2], 100);  // bright middle
    }
}

TEST(JpegBuilder, SegmentsFollowTheJfifHeaderInOrder) {
    JpegBuilder b;
    // The 0xE6 segment has no payload but states a length of 9, so its stated length overruns the
    // actual bytes.
    b.segment(0xE5, {1, 2}).fill(2).segment(0xE6, {}, uint16_t(9)).truncate(40);
    const Bytes bytes = b.bytes();
    ASSERT_EQ(bytes.size(), 40u);
    // The SOI and the APP0 marker take bytes 0 to 3, and the APP0 length at bytes 4 and 5 counts
    // itself, so the inserted segments start at 4 + length; a length of 16 puts them at 20.
    const size_t at = 4 + (size_t(bytes[4]) << 8 | bytes[5]);
    // 0xE5 with length 4 (payload 2 + 2), two fill bytes, then 0xE6 with the stated 9 and nothing
    // after it.
    const Bytes want = {0xFF, 0xE5, 0, 4, 1, 2, 0xFF, 0xFF, 0xFF, 0xE6, 0, 9};
    EXPECT_EQ(Bytes(bytes.begin() + long(at), bytes.begin() + long(at + want.size())), want);
}

TEST(PsdBuilder, PackBitsRoundTripsAndCorruptionCutsTheData) {
    const Bytes row = {1, 1, 1, 1, 2, 3, 4, 4, 5, 6, 6, 6, 6, 6, 6, 7};
    const Bytes packed = packbits(row.data(), row.size());
    Bytes back;
    // PackBits decode: a header n >= 0 copies n + 1 literal bytes, a header from -1 to -127
    // repeats the next byte 1 - n times (0xFD = -3 gives 4 copies), and -128 is skipped.
    for (size_t i = 0; i < packed.size();) {
        const int n = int8_t(packed[i++]);
        if (n >= 0) {
            back.insert(back.end(), packed.begin() + long(i), packed.begin() + long(i + n + 1));
            i += size_t(n) + 1;
        } else if (n != -128) {
            back.insert(back.end(), size_t(1 - n), packed[i++]);
        }
    }
    EXPECT_EQ(back, row);
    EXPECT_LT(packed.size(), row.size());

    PsdImage img;
    img.compression = 1;
    const Bytes good = build_psd(img);
    img.corrupt_rle = true;
    const Bytes bad = build_psd(img);
    // The corrupt data is shorter and ends in 0x7F, a literal header that asks for 128 more bytes
    // than remain.
    EXPECT_LT(bad.size(), good.size());
    EXPECT_EQ(bad.back(), 0x7F);
}

TEST(PsdBuilder, PlanesHoldThePatternAtEachDepth) {
    for (uint16_t depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        PsdImage img;
        img.depth = depth;
        img.width = 3;
        img.height = 2;
        const Bytes bytes = build_psd(img);
        // One plane is 3 x 2 samples of depth / 8 bytes, e.g. 24 bytes at 32 bits.
        const size_t plane = size_t(3 * 2 * depth / 8);
        // A 26-byte header, three 4-byte section lengths (colour mode data, resources and layers,
        // all empty here), a 2-byte compression field and three planes; at depth 8 that is 40 + 18
        // = 58.
        ASSERT_EQ(bytes.size(), 26 + 4 + 4 + 4 + 2 + 3 * plane);
        const std::vector<uint32_t> s = psd_pattern(img);
        const size_t data = bytes.size() - 3 * plane;
        const size_t last = data + 3 * plane - depth / 8;  // last sample of the blue plane
        uint32_t v = 0;
        // Samples are big-endian; at 32 bits the float's bit pattern is compared as an integer.
        for (size_t i = last; i < bytes.size(); ++i)
            v = v << 8 | bytes[i];
        EXPECT_EQ(v, s.back());
    }
}

TEST(IccBuilder, HeaderAndTagTableFollowTheFormat) {
    IccSpec spec;
    // A stated length different from the real size shows that the header field is written as
    // asked.
    spec.stated_length = 12345;
    const Bytes icc = build_icc(spec);
    EXPECT_EQ(icc.size() % 4, 0u);
    EXPECT_EQ(icc[0] << 24 | icc[1] << 16 | icc[2] << 8 | icc[3], 12345);
    EXPECT_EQ(std::memcmp(icc.data() + 16, "RGB XYZ ", 8), 0);
    EXPECT_EQ(std::memcmp(icc.data() + 36, "acsp", 4), 0);
    // The tag count is a big-endian 32-bit field at byte 128, so byte 131 holds a small count.
    EXPECT_EQ(icc[131], 8);  // desc, wtpt, r/g/bXYZ, r/g/bTRC
}

void expect_libraw_processes(const Bytes& dng, const DngSpec& spec) {
    auto raw = std::make_unique<LibRaw>(0);
    ASSERT_EQ(raw->open_buffer(const_cast<uint8_t*>(dng.data()), dng.size()), LIBRAW_SUCCESS);
    EXPECT_EQ(raw->imgdata.sizes.width, spec.width);
    EXPECT_EQ(raw->imgdata.sizes.height, spec.height);
    EXPECT_STREQ(raw->imgdata.idata.make, spec.make.c_str());
    EXPECT_STREQ(raw->imgdata.idata.model, spec.model.c_str());
    // These constants are DngSpec's defaults, so any spec passed here must keep them.
    EXPECT_NEAR(raw->imgdata.other.shutter, 1.0 / 125, 1e-6);
    EXPECT_NEAR(raw->imgdata.other.aperture, 8.0, 1e-6);
    EXPECT_NEAR(raw->imgdata.other.iso_speed, 200.0, 1e-6);
    EXPECT_NEAR(raw->imgdata.other.focal_len, 35.0, 1e-6);
    EXPECT_NE(raw->imgdata.other.timestamp, 0);
    EXPECT_EQ(raw->imgdata.color.maximum, spec.white_level);
    ASSERT_EQ(raw->unpack(), LIBRAW_SUCCESS);
    // Set after unpack and before dcraw_process so that the memory image has 16-bit samples, as
    // the assertion below needs.
    raw->imgdata.params.output_bps = 16;
    ASSERT_EQ(raw->dcraw_process(), LIBRAW_SUCCESS);
    int err = 0;
    libraw_processed_image_t* out = raw->dcraw_make_mem_image(&err);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->colors, 3);
    ASSERT_EQ(out->bits, 16);
    const auto* px = reinterpret_cast<const uint16_t*>(out->data);
    auto green = [&](int x, int y) { return px[(size_t(y) * out->width + x) * 3 + 1]; };
    // Quarter points fall in the middle of each of the four patches, whose levels rise in
    // dng_patch_levels' order.
    const int qx = out->width / 4, qy = out->height / 4;
    // Patches grow brighter from the top-left to the white one at the bottom right.
    EXPECT_LT(green(qx, qy), green(3 * qx, qy));
    EXPECT_LT(green(3 * qx, qy), green(qx, 3 * qy));
    EXPECT_LT(green(qx, 3 * qy), green(3 * qx, 3 * qy));
    EXPECT_GT(green(3 * qx, 3 * qy), 60000);
    LibRaw::dcraw_clear_mem(out);
}

TEST(DngBuilder, LibRawOpensUnpacksAndProcessesTheMosaic) {
    DngSpec spec;
    spec.maker_note = true;
    expect_libraw_processes(build_dng(spec), spec);
}

TEST(DngBuilder, LibRawProcessesLinearRaw) {
    DngSpec spec;
    spec.linear_raw = true;
    // 40 x 30 stays even and above the 22 that the spec's comment asks for.
    spec.width = 40;
    spec.height = 30;
    expect_libraw_processes(build_dng(spec), spec);
}

}  // namespace
}  // namespace lvtest
