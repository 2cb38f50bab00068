/*
 * Tests the JPEG saver LVwritejpg by writing files into a per-test folder and reading them back:
 * byte by byte, through libjpeg, and through the project's own metadata readers. Save holds every
 * input of one call, builds a fixed gradient in 8 and 16 bits, and maps its fields onto the info
 * words. segments splits a written file into marker segments up to the scan, so each test can pick
 * out APP0, APP1, APP2 or APP13 by marker. The tests check segment order and contents, how
 * oversized blocks are dropped, and that quality and 16-bit input reach the encoder as expected.
 * They also check that a failed save returns a negative code and leaves no new file and no changed
 * old one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fileio/fileio.h"
#include "tests/imaging/fileio/tiff_entries.h"
#include "tests/support/file_builders.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using lvtest::Bytes;

namespace {

// A fresh folder per test, removed with everything in it.
class JpegWriter : public lvtest::TempDirTest {
  protected:
    // Lists the names of the entries directly in the test folder; tests use it to show that a
    // failed save leaves no stray or temporary file.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// What one save is given.
struct Save {
    // The defaults give a 40 x 24 RGB picture. A test that changes width, height or spp must call
    // make_pixels again, because the constructor built the buffers for the defaults.
    int width = 40;
    int height = 24;
    int spp = 3;
    int quality = 90;
    bool sixteen = false;
    int xdpi = 300, ydpi = 240;
    int orientation = 1;
    Bytes profile;
    ExifBuf exif{};
    GpsBuf gps{};
    Bytes iptc;
    int method = 0;
    MethodSettings settings{};
    Bytes pixels8;  // width x height x spp
    std::vector<uint16_t> pixels16;

    Save() { make_pixels(); }
    // Each sample is 40 + 2x + 2y + 30 times the channel index. With the defaults, x <= 39, y <=
    // 23 and channel <= 2 give 40 + 78 + 46 + 60 = 224, so no value wraps. The 16-bit sample keeps
    // that value as its high byte and puts a varying pattern in the low byte, so narrowing to the
    // high byte must give exactly the 8-bit picture.
    void make_pixels() {
        pixels8.resize(size_t(width) * height * spp);
        pixels16.resize(pixels8.size());
        for (size_t i = 0; i < pixels8.size(); ++i) {
            const size_t pixel = i / size_t(spp);
            const int x = int(pixel % size_t(width)), row = int(pixel / size_t(width));
            const int y = row % 48 < 24 ? row % 48 : 47 - row % 48;  // taller pictures fold back
            pixels8[i] = uint8_t(40 + 2 * x + 2 * y + 30 * int(i % size_t(spp)));  // at most 224
            pixels16[i] = uint16_t(pixels8[i] << 8 | ((x * 37 + row * 11) & 0xFF));
        }
    }
    // Returns what LVwritejpg returns: the tests expect the row count on success and -1, -3 or -4
    // on failure. Word 3 carries the bit depth and word 7 is 1 only for 16-bit input. The pitch
    // passed is width * spp for either depth, and an empty profile or IPTC block goes as a null
    // pointer with a zero size.
    int run(const std::string& file) const {
        ImageFileInfo info;
        info.words[0] = width;
        info.words[1] = height;
        info.words[2] = spp;
        info.words[3] = sixteen ? 16 : 8;
        info.words[4] = xdpi;
        info.words[5] = ydpi;
        info.words[6] = int(profile.size());
        info.words[7] = sixteen ? 1 : 0;
        info.words[10] = orientation;
        const void* px = sixteen ? static_cast<const void*>(pixels16.data()) : pixels8.data();
        return LVwritejpg(file.c_str(), quality, &info, width * spp,
                          profile.empty() ? nullptr : profile.data(), &exif, &gps, int(iptc.size()),
                          iptc.empty() ? nullptr : iptc.data(), method, &settings, px);
    }
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, which
// segments then treats as having no segments.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One marker segment; offset is the file position of its first data byte, which read_iptc needs to
// find the IPTC bytes inside the file.
struct Segment {
    uint8_t marker;
    size_t offset;  // of the data in the file
    Bytes data;     // without the length field
};

// The marker segments from SOI up to the start of scan.
std::vector<Segment> segments(const Bytes& f) {
    std::vector<Segment> out;
    // Anything not starting with the SOI bytes FF D8 gives no segments.
    if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return out;
    size_t p = 2;
    // Each segment is FF, the marker, then a big-endian length that counts its own two bytes. For
    // example, an APP0 at p = 2 with length 16 has its data at 6..19 and the next marker at 20. A
    // length under 2, or one running past the end, stops the walk, so a truncated file yields the
    // segments read so far.
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        const uint8_t m = f[p + 1];
        const size_t len = size_t(f[p + 2]) << 8 | f[p + 3];
        if (len < 2 || p + 2 + len > f.size()) break;
        out.push_back({m, p + 4, Bytes(f.begin() + long(p + 4), f.begin() + long(p + 2 + len))});
        // The scan header is kept, but entropy-coded data follows it and is not a marker segment,
        // so the walk ends there.
        if (m == 0xDA) break;
        p += 2 + len;
    }
    return out;
}

std::vector<Segment> of_marker(const std::vector<Segment>& all, uint8_t marker) {
    std::vector<Segment> out;
    for (const Segment& s : all)
        if (s.marker == marker) out.push_back(s);
    return out;
}

// The length is given explicitly so that identifiers containing zero bytes, such as the Exif
// header, compare in full.
bool starts_with(const Bytes& data, const char* id, size_t n) {
    return data.size() >= n && std::memcmp(data.data(), id, n) == 0;
}

// Fixed filler: i * 131 repeats every 256 bytes, and i >> 9 shifts the pattern every 512 bytes, so
// profile chunks and different seeds differ in content.
Bytes pattern_bytes(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return b;
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    Bytes pixels;
    std::vector<uint16_t> luminanceTable;
};

// Decodes a file with libjpeg into packed rows and keeps quantization table 0, read from the
// header before decompression starts. A file that cannot be opened gives an all-zero Decoded; the
// standard error manager ends the process on a fatal decode error.
Decoded decode_file(const std::string& path) {
    Decoded d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return d;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.quant_tbl_ptrs[0])
        d.luminanceTable.assign(cinfo.quant_tbl_ptrs[0]->quantval,
                                cinfo.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
    jpeg_start_decompress(&cinfo);
    d.width = int(cinfo.output_width);
    d.height = int(cinfo.output_height);
    d.components = cinfo.output_components;
    d.pixels.resize(size_t(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are decoded straight into their place in the buffer, one scanline per call.
        JSAMPROW row = d.pixels.data() + size_t(cinfo.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return d;
}

// A base photo with exposure, camera, date and GPS data.
void fill_base_photo(Save& s) {
    // The readback test expects these words to come back as exposure 1/250, f-number 7.1 (71 over
    // 10), ISO 200 and focal length 35 (35 over 1).
    s.exif.words[0] = 1;
    s.exif.words[1] = 250;
    s.exif.words[2] = 71;
    s.exif.words[3] = 10;
    s.exif.words[5] = 200;
    s.exif.words[10] = 35;
    s.exif.words[11] = 1;
    std::strcpy(s.exif.model, "Canon EOS 5D");
    std::strcpy(s.exif.date, "2024:05:17 10:30:00");
    // Six 32-bit values each, copied raw into the GPS words; the readback test compares them one
    // by one with what getExifData returns.
    const int32_t lat[6] = {48, 1, 51, 1, 2460, 100};
    const int32_t lon[6] = {2, 1, 21, 1, 700, 100};
    std::memcpy(&s.gps.words[0], lat, sizeof lat);
    std::memcpy(&s.gps.words[6], lon, sizeof lon);
    s.gps.latitudeRef = 'N';
    s.gps.longitudeRef = 'E';
    // Orientation 6 goes through the saver's own orientation word, not through the EXIF buffer.
    s.orientation = 6;
}

TEST_F(JpegWriter, WritesTheSegmentsInOrderAfterTheJfifHeader) {
    Save s;
    fill_base_photo(s);
    s.iptc = lvtest::iptc_block({"harbour", "dusk"});
    // Method 4 with its default settings makes the saver add the XMP packet, the second APP1.
    s.method = 4;
    def_param(4, &s.settings);
    // 65520 bytes is one more than a single ICC chunk holds, so the profile takes two APP2
    // segments.
    s.profile = pattern_bytes(65520, 1);
    // 24 is the row count of the default picture, returned on success.
    ASSERT_EQ(s.run(path("out.jpg")), 24);

    const std::vector<Segment> all = segments(read_file(path("out.jpg")));
    std::vector<uint8_t> apps;
    for (const Segment& seg : all)
        if (seg.marker >= 0xE0 && seg.marker <= 0xEF) apps.push_back(seg.marker);
    // Expected order: JFIF, Exif, IPTC, XMP, then the two profile chunks.
    EXPECT_EQ(apps, (std::vector<uint8_t>{0xE0, 0xE1, 0xED, 0xE1, 0xE2, 0xE2}));
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all[0].marker, 0xE0);
    // The application segments come before every segment of the frame.
    size_t lastApp = 0, firstOther = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].marker >= 0xE0 && all[i].marker <= 0xEF)
            lastApp = i;
        else if (firstOther == all.size())
            firstOther = i;
    }
    EXPECT_LT(lastApp, firstOther);
    EXPECT_TRUE(starts_with(of_marker(all, 0xE1)[0].data, "Exif\0\0II", 8));
    EXPECT_TRUE(starts_with(of_marker(all, 0xE1)[1].data, lvtest::kXmpApp1Id, 29));
}

TEST_F(JpegWriter, JfifHeaderCarriesTheDensitiesInDotsPerInch) {
    Save s;
    ASSERT_EQ(s.run(path("out.jpg")), 24);
    const std::vector<Segment> app0 = of_marker(segments(read_file(path("out.jpg"))), 0xE0);
    ASSERT_EQ(app0.size(), 1u);
    ASSERT_GE(app0[0].data.size(), 12u);
    EXPECT_EQ(app0[0].data[7], 1);  // unit: dots per inch
    // The densities are big-endian 16-bit values at data bytes 8 and 10, after the JFIF
    // identifier, the version and the unit byte.
    EXPECT_EQ(app0[0].data[8] << 8 | app0[0].data[9], 300);
    EXPECT_EQ(app0[0].data[10] << 8 | app0[0].data[11], 240);
}

TEST_F(JpegWriter, IptcBlockIsAPhotoshopResourcePaddedToEvenAndReadsBack) {
    Save s;
    s.iptc = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x02, 0x19, 0x00, 0x01, 'k'};
    ASSERT_EQ(s.iptc.size(), 13u);
    ASSERT_EQ(s.run(path("out.jpg")), 24);
    const std::vector<Segment> app13 = of_marker(segments(read_file(path("out.jpg"))), 0xED);
    ASSERT_EQ(app13.size(), 1u);
    const Bytes& d = app13[0].data;
    // 40 bytes in all. The 14-byte "Photoshop 3.0" identifier with its zero, "8BIM", a 2-byte
    // resource id, an empty 2-byte name and a 4-byte length of 13 make 26. Then come the 13 IPTC
    // bytes and one zero to pad to an even size.
    ASSERT_EQ(d.size(), 40u);
    EXPECT_TRUE(starts_with(d, "Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x0d", 26));
    EXPECT_EQ(Bytes(d.begin() + 26, d.begin() + 39), s.iptc);
    EXPECT_EQ(d[39], 0);

    Bytes back(14, 0);
    // offset + 26 is the file position of the IPTC bytes themselves.
    EXPECT_EQ(read_iptc(path("out.jpg").c_str(), 13, int(app13[0].offset + 26), back.data()), 13);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 13), s.iptc);
}

TEST_F(JpegWriter, XmpPacketGivesBackTheMethodSettingsAndLens) {
    Save s;
    s.method = 4;
    def_param(4, &s.settings);
    // Moving setting 1 off its default means the packet must carry the changed value for the
    // comparison below to pass.
    s.settings[1] += 10.0f;
    std::strcpy(s.exif.lens, "EF24-105mm f/4L IS USM");
    ASSERT_EQ(s.run(path("out.jpg")), 24);

    const std::vector<Segment> app1 = of_marker(segments(read_file(path("out.jpg"))), 0xE1);
    ASSERT_EQ(app1.size(), 1u);
    ASSERT_TRUE(starts_with(app1[0].data, lvtest::kXmpApp1Id, 29));
    std::string packet(app1[0].data.begin() + 29, app1[0].data.end());
    const int lensLength = int(std::strlen(s.exif.lens));
    // embed_xmp is called once with mode 0 and no buffer to get the packet size, then with mode 1
    // to fill a buffer of that size.
    std::string expected(size_t(embed_xmp(0, 4, &s.settings, lensLength, s.exif.lens, nullptr)),
                         '\0');
    embed_xmp(1, 4, &s.settings, lensLength, s.exif.lens, expected.data());
    // The packet in its wrapper.
    EXPECT_EQ(packet, tifftest::kXpacketBegin + expected + tifftest::kXpacketEnd);

    // The counts passed include the terminating zero of c_str.
    const int n = int(packet.size()) + 1;
    // As used here, -1 asks for the method number, a method number asks for its settings, and 100
    // asks for the lens text.
    EXPECT_EQ(get_settings_from_xmp(-1, n, packet.c_str(), nullptr, nullptr), 4);
    MethodSettings back{}, fromExpected{};
    EXPECT_GT(get_settings_from_xmp(4, n, packet.c_str(), nullptr, &back), 0);
    get_settings_from_xmp(4, int(expected.size()) + 1, expected.c_str(), nullptr, &fromExpected);
    // Settings parsed from the wrapped packet must match those parsed from the bare packet byte
    // for byte.
    EXPECT_EQ(std::memcmp(&back, &fromExpected, sizeof back), 0);
    char lens[64] = {};
    EXPECT_GT(get_settings_from_xmp(100, n, packet.c_str(), lens, nullptr), 0);
    EXPECT_STREQ(lens, "EF24-105mm f/4L IS USM");
}

TEST_F(JpegWriter, WithoutMethodOrLensThereIsNoXmpSegment) {
    Save s;
    ASSERT_EQ(s.run(path("out.jpg")), 24);
    // With method 0, no lens and no EXIF fields, neither the Exif APP1 nor the XMP APP1 is
    // written.
    EXPECT_TRUE(of_marker(segments(read_file(path("out.jpg"))), 0xE1).empty());
}

TEST_F(JpegWriter, ProfileIsSplitIntoNumberedChunksThatReassemble) {
    struct Case {
        size_t length;
        std::vector<size_t> chunks;
    };
    // 65519 is the chunk limit: 14 bytes of header plus 65519 plus the 2-byte length field is
    // 65535, the largest segment length. One more byte starts a second chunk.
    const Case cases[] = {{3144, {3144}}, {65519, {65519}}, {65520, {65519, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Save s;
        s.profile = pattern_bytes(c.length, unsigned(c.length));
        ASSERT_EQ(s.run(path("out.jpg")), 24);
        const std::vector<Segment> app2 = of_marker(segments(read_file(path("out.jpg"))), 0xE2);
        ASSERT_EQ(app2.size(), c.chunks.size());
        for (size_t k = 0; k < app2.size(); ++k) {
            // Each chunk starts with "ICC_PROFILE" and its zero, then its 1-based sequence number
            // and the chunk count.
            ASSERT_TRUE(starts_with(app2[k].data, "ICC_PROFILE", 12));
            EXPECT_EQ(app2[k].data[12], k + 1);
            EXPECT_EQ(app2[k].data[13], c.chunks.size());
            EXPECT_EQ(app2[k].data.size(), c.chunks[k] + 14);
        }
        // The buffer has one spare byte, and jpg_profile must report exactly the profile length.
        Bytes back(c.length + 1, 0);
        EXPECT_EQ(jpg_profile(path("out.jpg").c_str(), back.data(), back.size()), int(c.length));
        back.resize(c.length);
        EXPECT_EQ(back, s.profile);
    }
}

TEST_F(JpegWriter, BlocksNoMarkerCanHoldAreLeftOutAndTheSaveGoesOn) {
    struct Case {
        const char* name;
        size_t iptc, profile;
        uint8_t marker;
        const char* line;
    };
    // 65508 bytes of IPTC plus the 26-byte header is 65534, and with the length field 65536, over
    // 65535. A profile of 256 x 65519 + 1 bytes would need 257 chunks, more than the one-byte
    // chunk count allows.
    const Case cases[] = {
        {"IPTC of 70000 bytes", 70000, 0, 0xED, "IPTC block of 70000 bytes"},
        {"IPTC just over a marker", 65508, 0, 0xED, "IPTC block of 65508 bytes"},
        {"profile of 256 chunks", 0, 256 * 65519 + 1, 0xE2, "needs more than 255 markers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Save s;
        if (c.iptc) {
            s.iptc = pattern_bytes(c.iptc, 3);
            // Starts the block with 0x1C, the IPTC dataset tag byte.
            s.iptc[0] = 0x1C;
        }
        s.profile = pattern_bytes(c.profile, 4);
        // The dropped block is reported on stderr while the save still returns the row count.
        testing::internal::CaptureStderr();
        const int r = s.run(path("out.jpg"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, 24);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_TRUE(of_marker(segments(read_file(path("out.jpg"))), c.marker).empty());
    }
    // The largest that fits is written.
    Save s;
    // 65506 + 26 = 65532 bytes of data, even so no pad, and 65534 with the length field. The odd
    // 65507 would need a pad byte and reach 65536.
    s.iptc = pattern_bytes(65506, 5);
    ASSERT_EQ(s.run(path("out.jpg")), 24);
    const std::vector<Segment> app13 = of_marker(segments(read_file(path("out.jpg"))), 0xED);
    ASSERT_EQ(app13.size(), 1u);
    EXPECT_EQ(app13[0].data.size(), 65532u);
}

TEST_F(JpegWriter, QualityReachesTheLibraryUnchanged) {
    for (int q : {20, 100}) {
        SCOPED_TRACE(q);
        Save s;
        s.quality = q;
        ASSERT_EQ(s.run(path("out.jpg")), 24);
        // A reference compressor set up with the same quality and forced baseline gives the table
        // libjpeg would produce; the written file must carry that same table.
        jpeg_compress_struct ref;
        jpeg_error_mgr err;
        ref.err = jpeg_std_error(&err);
        jpeg_create_compress(&ref);
        ref.in_color_space = JCS_RGB;
        ref.input_components = 3;
        jpeg_set_defaults(&ref);
        jpeg_set_quality(&ref, q, TRUE);
        const std::vector<uint16_t> expected(ref.quant_tbl_ptrs[0]->quantval,
                                             ref.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
        jpeg_destroy_compress(&ref);
        const Decoded d = decode_file(path("out.jpg"));
        EXPECT_EQ(d.luminanceTable, expected);
        // At quality 100, libjpeg scales every table entry down to 1.
        if (q == 100) {
            EXPECT_EQ(d.luminanceTable, std::vector<uint16_t>(DCTSIZE2, 1));
        }
    }
}

TEST_F(JpegWriter, SixteenBitRowsAreWrittenAsTheirHighBytes) {
    // 16-bit rows are narrowed a few bands ahead on a helper thread: 150 rows go round its
    // ring more than twice and end in a part band; a refused thread narrows on the caller's.
    struct Case {
        const char* name;
        int spp, height;
        bool refuseThread;
    } cases[] = {
        {"grey", 1, 24, false},
        {"rgb", 3, 24, false},
        {"rgb, ring wraps", 3, 150, false},
        {"rgb, no helper thread", 3, 150, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Save s;
        s.spp = c.spp;
        s.height = c.height;
        // Rebuilds the pixels for the changed shape; 150 rows use the folded pattern, so values
        // stay in range.
        s.make_pixels();
        s.sixteen = true;
        {
            // The refusal is scoped to the 16-bit save only, so the 8-bit reference save runs
            // normally.
            std::optional<ScopedThreadStartFailure> refuse;
            if (c.refuseThread) refuse.emplace(1);
            ASSERT_EQ(s.run(path("wide.jpg")), c.height);
        }
        s.sixteen = false;
        ASSERT_EQ(s.run(path("narrow.jpg")), c.height);
        // Byte equality shows the 16-bit path uses only the high byte, whatever the low byte
        // holds.
        EXPECT_EQ(read_file(path("wide.jpg")), read_file(path("narrow.jpg")));
        const Decoded d = decode_file(path("wide.jpg"));
        ASSERT_EQ(d.pixels.size(), s.pixels8.size());
        double error = 0;
        for (size_t i = 0; i < d.pixels.size(); ++i)
            error += std::abs(int(d.pixels[i]) - int(s.pixels8[i]));
        // A mean absolute difference under 3 per sample allows for JPEG loss at quality 90.
        EXPECT_LT(error / double(d.pixels.size()), 3.0);
    }
}

TEST_F(JpegWriter, TwoOrFourSamplesAreRefusedWithoutAFileAndTheNextSaveWorks) {
    for (int spp : {2, 4}) {
        SCOPED_TRACE(spp);
        Save s;
        s.spp = spp;
        s.make_pixels();
        testing::internal::CaptureStderr();
        // -3 is the code for an error reported by libjpeg; the stderr text is checked exactly.
        EXPECT_EQ(s.run(path("out.jpg")), -3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "jpeglib call from LVwritejpg returned an error\n");
        // No file remains, not even a partial or temporary one.
        EXPECT_TRUE(folder_names().empty());
        // A fresh save right afterwards must succeed, showing the failure left no state behind.
        EXPECT_EQ(Save().run(path("out.jpg")), 24);
        EXPECT_EQ(decode_file(path("out.jpg")).height, 24);
        // Removed so that the next round's folder check starts from an empty folder.
        fs::remove(path("out.jpg"));
    }
}

TEST_F(JpegWriter, AFailedSaveLeavesTheExistingFileAsItWas) {
    const Bytes before = {'o', 'l', 'd'};
    { std::ofstream(path("out.jpg"), std::ios::binary).write("old", 3); }
    Save bad;
    bad.spp = 4;
    bad.make_pixels();
    testing::internal::CaptureStderr();
    EXPECT_EQ(bad.run(path("out.jpg")), -3);
    testing::internal::GetCapturedStderr();
    // The failed save must not truncate or replace the existing file.
    EXPECT_EQ(read_file(path("out.jpg")), before);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"out.jpg"});

    // A good save replaces the file, and still no other entry appears in the folder.
    EXPECT_EQ(Save().run(path("out.jpg")), 24);
    EXPECT_EQ(decode_file(path("out.jpg")).width, 40);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"out.jpg"});
}

TEST_F(JpegWriter, AnUnwritablePathGivesMinus1) {
    const std::string target = path("no/such/folder/out.jpg");
    testing::internal::CaptureStderr();
    // -1 means the target could not be opened; stderr names the path and the system reason.
    EXPECT_EQ(Save().run(target), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "can't open " + target + "\nLVwritejpg: No such file or directory\n");
}

TEST_F(JpegWriter, TheReasonOfARefusedTargetIsHandedToTheCaller) {
    const std::string target = path("read-only.jpg");
    // The read-only file holds four bytes, which must still be there after the refused save.
    std::ofstream(target) << "keep";
    fs::permissions(target, fs::perms::owner_read);
    Save s;
    ImageFileInfo info;
    info.words[0] = s.width;
    info.words[1] = s.height;
    info.words[2] = s.spp;
    info.words[3] = 8;
    std::string reason;
    testing::internal::CaptureStderr();
    // The extra final argument receives the system's reason text for the failed open.
    EXPECT_EQ(LVwritejpg(target.c_str(), 90, &info, s.width * s.spp, nullptr, nullptr, nullptr, 0,
                         nullptr, 0, nullptr, s.pixels8.data(), &reason),
              -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reason, "Permission denied");
    EXPECT_EQ(fs::file_size(target), 4u);
}

TEST_F(JpegWriter, NoMemoryForTheRowBufferGivesMinus4AndNoFile) {
    Save s;
    s.sixteen = true;
    // Makes the saver's work allocation fail. The 16-bit save needs one for its narrowed rows, and
    // the result must be -4 with no file left.
    ScopedWorkAllocFailure fail(1);
    EXPECT_EQ(s.run(path("out.jpg")), -4);
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(JpegWriter, ExifSegmentReadsBackThroughBothParsers) {
    Save s;
    fill_base_photo(s);
    s.iptc = lvtest::iptc_block({"harbour"});
    s.method = 4;
    def_param(4, &s.settings);
    s.profile = pattern_bytes(3144, 2);
    ASSERT_EQ(s.run(path("out.jpg")), 24);

    const std::vector<Segment> app1 = of_marker(segments(read_file(path("out.jpg"))), 0xE1);
    // Two APP1 segments: Exif first, XMP second.
    ASSERT_EQ(app1.size(), 2u);
    ASSERT_TRUE(starts_with(app1[0].data, "Exif\0\0II", 8));

    // The older parser keeps the stored rationals as they are.
    ExifBuf back{};
    // Skips the 6-byte Exif identifier so the parser starts at the TIFF header.
    ASSERT_EQ(get_meta_data(app1[0].data.data() + 6, app1[0].data.size() - 6, &back, nullptr), 1);
    for (int w : {0, 1, 2, 3, 5, 10, 11})
        EXPECT_EQ(back.words[w], s.exif.words[w]) << w;
    EXPECT_STREQ(back.model, "Canon EOS 5D");
    EXPECT_STREQ(back.date, "2024:05:17 10:30:00");

    // getExifData reads the file itself and also reports where the IPTC bytes sit, which read_iptc
    // then uses.
    ExifInfo info;
    ASSERT_EQ(getExifData(path("out.jpg").c_str(), kExifJpeg, &info), 1);
    // The stored rationals come back as values: 1/250, 71/10 and 35/1.
    EXPECT_FLOAT_EQ(info.exposureTime, 1.0f / 250);
    EXPECT_FLOAT_EQ(info.fNumber, 7.1f);
    EXPECT_EQ(info.iso, 200);
    EXPECT_FLOAT_EQ(info.focalLength, 35.0f);
    EXPECT_STREQ(info.model, "Canon EOS 5D");
    EXPECT_STREQ(info.dateTime, "2024:05:17 10:30:00");
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(info.gpsLatitudeRef, 'N');
    EXPECT_EQ(info.gpsLongitudeRef, 'E');
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(info.gpsLatitude[k], s.gps.words[k]) << k;
        EXPECT_EQ(info.gpsLongitude[k], s.gps.words[6 + k]) << k;
    }
    EXPECT_EQ(info.iptcLength, int(s.iptc.size()));
    Bytes iptc(s.iptc.size() + 1, 0);
    EXPECT_EQ(read_iptc(path("out.jpg").c_str(), info.iptcLength, info.iptcPosition, iptc.data()),
              int(s.iptc.size()));
}

TEST_F(JpegWriter, EmptyRecordsGiveNoExifSegmentButStillTheSettings) {
    Save s;
    s.method = 4;
    def_param(4, &s.settings);
    ASSERT_EQ(s.run(path("out.jpg")), 24);
    const std::vector<Segment> app1 = of_marker(segments(read_file(path("out.jpg"))), 0xE1);
    // Only the XMP APP1 is present; with empty EXIF records there is no Exif segment.
    ASSERT_EQ(app1.size(), 1u);
    EXPECT_TRUE(starts_with(app1[0].data, lvtest::kXmpApp1Id, 29));
}

// A model of odd length ("Canon EOS 5D" and its zero) put every value after it at an odd
// position, which exiftool flags.
TEST_F(JpegWriter, ExifBlockHasSortedEntriesAndEvenPositions) {
    Save s;
    fill_base_photo(s);
    // Eleven bytes with its zero, an odd length like the model's, so the value positions after it
    // must be padded to even.
    std::strcpy(s.gps.date, "2024:05:17");  // 11 bytes
    ASSERT_EQ(s.run(path("out.jpg")), 24);
    const std::vector<Segment> app1 = of_marker(segments(read_file(path("out.jpg"))), 0xE1);
    ASSERT_GE(app1.size(), 1u);
    ASSERT_TRUE(starts_with(app1[0].data, "Exif\0\0II", 8));
    const Bytes block(app1[0].data.begin() + 6, app1[0].data.end());
    // layout_faults checks entry order and value positions, starting from the first IFD offset
    // stored at block byte 4.
    const std::vector<std::string> faults =
        tifftest::layout_faults(block, tifftest::le32(block, 4));
    EXPECT_TRUE(faults.empty()) << faults.front();

    const char* exiftool = "/usr/bin/exiftool";
    // Without exiftool the test stops after the layout check.
    if (!fs::exists(exiftool)) GTEST_SKIP() << "exiftool is not installed: not validated";
    const lvtest::ProgramResult r =
        lvtest::run_program({exiftool, "-validate", "-warning", "-a", path("out.jpg")});
    for (const char* flagged : {"out of order", "out of sequence", "Odd offset"})
        EXPECT_EQ(r.out.find(flagged), std::string::npos) << r.out;
}

// The saved orientation is the one the saver gives (word 10), in both formats, whether or not
// the base photo has other EXIF fields; a JPEG without them must carry it too.
TEST_F(JpegWriter, OrientationIsWrittenWithoutOtherExifFields) {
    for (int orientation : {6, 1}) {
        SCOPED_TRACE(orientation);
        Save s;
        s.orientation = orientation;
        s.exif.words[20] = 3;  // the source photo's own orientation plays no part
        ASSERT_EQ(s.run(path("o.jpg")), 24);
        ExifInfo jpeg;
        getExifData(path("o.jpg").c_str(), kExifJpeg, &jpeg);
        EXPECT_EQ(jpeg.orientation, orientation == 1 ? 0 : orientation);  // 0: none, read as 1

        ImageFileInfo info;
        info.words[0] = s.width;
        info.words[1] = s.height;
        info.words[2] = 3;
        info.words[3] = 8;
        info.words[4] = 300;
        info.words[10] = orientation;
        // buf2tif writes the same picture as a TIFF with the same orientation word and returns its
        // row count.
        ASSERT_EQ(buf2tif(s.pixels8.data(), &info, s.width * 3, nullptr, &s.exif, &s.gps, 0,
                          nullptr, 0, nullptr, 0, nullptr, path("o.tif").c_str()),
                  24);
        ExifInfo tiff;
        ASSERT_EQ(getExifData(path("o.tif").c_str(), kExifTiff, &tiff), 1);
        // The TIFF carries the orientation even when it is 1.
        EXPECT_EQ(tiff.orientation, orientation);
    }
}

}  // namespace
