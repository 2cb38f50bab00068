/*
 * Checks getPsdInfo, which parses a PSD or PSB header, its colour-mode data and its image
 * resources into an ImageFileInfo record, and psd_profile, which copies out the embedded ICC
 * profile. getPsdInfo returns the file position where the resources section ends. It returns -1
 * for files that cannot be read or are cut short, -2 for a bad signature, and -3 for anything but
 * RGB with at least three channels. The record's words hold width, height, depth, channels, the
 * two resolution values, profile size, resources end and where the EXIF data begins. Files come
 * from build_psd or real samples, sometimes with single header bytes rewritten.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::PsdImage;

namespace {

struct Read {
    int result;
    ImageFileInfo info;
};

Read read_psd(const Bytes& bytes) {
    BuiltFile f(bytes, ".psd");
    Read r{};
    r.result = getPsdInfo(f.c_str(), &r.info);
    return r;
}

// Position where the resources section ends: header 26, mode data, its length, resources.
int resources_end(const PsdImage& img) {
    // With no mode data and no resources this is 26 + 4 + 0 + 4 + 0 = 34, the result for a plain
    // RGB file.
    return int(26 + 4 + img.color_mode_data.size() + 4 +
               lvtest::ps_resource_blocks(img.resources).size());
}

TEST(GetPsdInfo, ReadsHeaderAndResources) {
    for (bool psb : {false, true}) {
        SCOPED_TRACE(psb ? "PSB" : "PSD");
        PsdImage img;
        img.psb = psb;
        img.width = 12;
        img.height = 5;
        img.depth = 16;
        img.channels = 4;
        img.color_mode_data = Bytes(6, 1);
        img.layer_section = true;
        img.compression = 1;
        const Bytes exif = lvtest::TiffBuilder().bytes();
        img.resources = {lvtest::ps_iptc(lvtest::iptc_block({"desk"})),
                         lvtest::ps_resolution(300, 300), lvtest::ps_icc(Bytes(333, 5)),
                         lvtest::ps_exif(exif)};
        const Read r = read_psd(lvtest::build_psd(img));
        const int end = resources_end(img);
        EXPECT_EQ(r.result, end);
        EXPECT_EQ(r.info.words[0], 12);
        EXPECT_EQ(r.info.words[1], 5);
        EXPECT_EQ(r.info.words[2], 16);
        EXPECT_EQ(r.info.words[3], 4);
        EXPECT_EQ(r.info.words[4], 300);
        EXPECT_EQ(r.info.words[5], 300);
        EXPECT_EQ(r.info.words[6], 333);
        EXPECT_EQ(r.info.words[7], end);
        // EXIF is the last resource, so its data begins at the end minus its size padded to even;
        // 25 bytes of data would start 26 bytes before the end.
        EXPECT_EQ(r.info.words[8], end - int(exif.size() + (exif.size() & 1)));
    }
}

TEST(GetPsdInfo, RefusesOtherModesAndFewChannels) {
    struct Case {
        const char* name;
        uint16_t channels, mode;
        int expected;
    };
    const Case cases[] = {{"CMYK", 4, 4, -3},
                          {"grey", 1, 1, -3},
                          {"grey with alpha", 2, 1, -3},
                          {"RGB with 2 channels", 2, 3, -3},
                          {"Lab", 3, 9, -3},
                          {"indexed", 3, 2, -3},
                          {"RGB", 3, 3, 34},
                          {"RGBA", 4, 3, 34}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdImage img;
        img.channels = c.channels;
        img.mode = c.mode;
        // Only mode 3 with three or more channels passes, returning 34 for the default file.
        EXPECT_EQ(read_psd(lvtest::build_psd(img)).result, c.expected);
    }
}

TEST(GetPsdInfo, NoProfileResourceLeavesWord6) {
    PsdImage img;
    img.resources = {lvtest::ps_resolution(72, 72)};
    const Read r = read_psd(lvtest::build_psd(img));
    EXPECT_EQ(r.result, resources_end(img));
    // Without an ICC resource word 6 stays 0, while the resolution is still read.
    EXPECT_EQ(r.info.words[6], 0);
    EXPECT_EQ(r.info.words[4], 72);
}

TEST(GetPsdInfo, BadSignatureTruncationAndSectionsPastTheEnd) {
    PsdImage bad;
    bad.signature = "8BPX";
    EXPECT_EQ(read_psd(lvtest::build_psd(bad)).result, -2);
    // A missing file fails before the record is used, so nullptr is passed here.
    EXPECT_EQ(getPsdInfo("/nonexistent/lumivex/a.psd", nullptr), -1);

    PsdImage img;
    img.resources = {lvtest::ps_resolution(300, 300)};
    const Bytes good = lvtest::build_psd(img);
    // The cuts fall in the signature, inside the header, just short of the header's end, at the
    // resources length, and one byte short of the resources end.
    for (size_t keep : {size_t(0), size_t(3), size_t(13), size_t(25), size_t(30),
                        size_t(resources_end(img) - 1)}) {
        SCOPED_TRACE(keep);
        const Bytes cut(good.begin(), good.begin() + long(keep));
        EXPECT_EQ(read_psd(cut).result, -1);
    }
    // Colour-mode data and resources whose stated lengths run past the file.
    Bytes mode_data = good;
    // Top byte of the big-endian colour-mode length at 26, making that length run far past the
    // file.
    mode_data[26] = 0x7F;
    EXPECT_EQ(read_psd(mode_data).result, -1);
    Bytes resources = good;
    // The resources length starts at 30 because the default mode data are empty.
    resources[30] = 0xFF;
    EXPECT_EQ(read_psd(resources).result, -1);
}

TEST(GetPsdInfo, ResourceWalkStaysInsideTheSection) {
    // A block whose size leaves the section ends the walk; what follows is not read.
    PsdImage img;
    img.resources = {lvtest::PsResource{1000, Bytes(8, 0), {}}, lvtest::ps_resolution(300, 300)};
    Bytes bytes = lvtest::build_psd(img);
    // Header 26, mode length 4, resources length 4, then "8BIM" 4, id 2 and the empty name padded
    // to 2 reach the block's size field.
    const size_t size_field = 26 + 4 + 4 + 8;
    bytes[size_field] = 0x7F;  // 0x7F000008 bytes
    const Read r = read_psd(bytes);
    // The result is still the section end, taken from the section length, but the resolution block
    // after the bad one is never read.
    EXPECT_EQ(r.result, resources_end(img));
    EXPECT_EQ(r.info.words[4], 0);

    // Anything but "8BIM" ends it too.
    Bytes other = lvtest::build_psd(img);
    // Changes the fourth signature byte of the first block.
    other[26 + 4 + 4 + 3] = 'X';
    EXPECT_EQ(read_psd(other).info.words[4], 0);
}

TEST(PsdProfile, CopiesTheFirstProfileResource) {
    const Bytes icc = lvtest::build_icc();
    PsdImage img;
    // The second, larger profile is ignored: word 6 and the copy both come from the first.
    img.resources = {lvtest::ps_icc(icc), lvtest::ps_icc(Bytes(icc.size() * 4, 1))};
    BuiltFile f(lvtest::build_psd(img), ".psd");
    ImageFileInfo info;
    ASSERT_GT(getPsdInfo(f.c_str(), &info), 0);
    ASSERT_EQ(info.words[6], int(icc.size()));
    std::vector<uint8_t> buf(size_t(info.words[6]));
    // The return is the number of bytes copied.
    ASSERT_EQ(psd_profile(f.c_str(), buf.data(), buf.size()), int(icc.size()));
    EXPECT_EQ(buf, icc);
}

TEST(PsdProfile, ResultCodesAndNoPartialCopies) {
    const Bytes icc = lvtest::build_icc();
    // One byte smaller than the profile, filled with 0xAB so that any partial copy shows.
    std::vector<uint8_t> buf(icc.size() - 1, 0xAB);
    struct Case {
        const char* name;
        std::vector<lvtest::PsResource> resources;
        size_t capacity;
        int expected;
    };
    const Case cases[] = {{"no profile", {lvtest::ps_resolution(72, 72)}, buf.size(), -1},
                          {"empty profile", {lvtest::ps_icc({})}, buf.size(), 0},
                          {"larger than the buffer", {lvtest::ps_icc(icc)}, buf.size(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdImage img;
        img.resources = c.resources;
        BuiltFile f(lvtest::build_psd(img), ".psd");
        EXPECT_EQ(psd_profile(f.c_str(), buf.data(), c.capacity), c.expected);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0xAB; }));
    }
    PsdImage cmyk;
    cmyk.mode = 4;
    BuiltFile f(lvtest::build_psd(cmyk), ".psd");
    // CMYK is refused with -3, as by getPsdInfo.
    EXPECT_EQ(psd_profile(f.c_str(), buf.data(), buf.size()), -3);
    EXPECT_EQ(psd_profile("/nonexistent/lumivex/a.psd", buf.data(), buf.size()), -1);
}

TEST(PsdProfile, ProfileRunningPastTheFileIsAbsent) {
    // The resource's size is cut together with the file: the section still fits, the
    // profile does not.
    const Bytes icc = lvtest::build_icc();
    PsdImage img;
    img.resources = {lvtest::ps_icc(icc)};
    Bytes bytes = lvtest::build_psd(img);
    const size_t size_field = 26 + 4 + 4 + 8;
    // The byte after the size's top byte: it adds 0x100000 to the size.
    bytes[size_field + 1] = 0x10;  // the size grows by 1 MiB
    ImageFileInfo info;
    BuiltFile f(bytes, ".psd");
    getPsdInfo(f.c_str(), &info);
    std::vector<uint8_t> buf(4 << 20);
    // 4 MiB exceeds the grown size, so the 0 comes from the profile running past the file, not
    // from capacity.
    EXPECT_EQ(psd_profile(f.c_str(), buf.data(), buf.size()), 0);
}

TEST(BigEndianReaders, ReadNumbersAndReportTheEnd) {
    BuiltFile f(Bytes{0xFF, 0xFE, 0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 9}, ".bin");
    FILE* in = std::fopen(f.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // 16-bit reads come back non-negative (65534); 32-bit reads are signed, so 0x80000001 is
    // negative.
    EXPECT_EQ(fget2m(in), 0xFFFE);
    EXPECT_EQ(fget4m(in), int32_t(0x80000001u));
    EXPECT_EQ(fget8m(in), 2);
    // The single remaining byte is too few for two, and -1 marks the end.
    EXPECT_EQ(fget2m(in), -1);
    std::fclose(in);
}

TEST(GetPsdInfoRealData, ResolutionAndColourModes) {
    LV_REQUIRE_TESTDATA();
    const std::string dpi = lvtest::testdata_file("psd/psd_tools/300dpi.psd");
    ImageFileInfo info;
    // 19162 is where that sample's resources section ends.
    EXPECT_EQ(getPsdInfo(dpi.c_str(), &info), 19162);
    EXPECT_EQ(info.words[4], 300);
    EXPECT_EQ(info.words[5], 300);
    for (const char* name :
         {"colormodes_4x4_8bit_cmyk.psd", "colormodes_4x4_16bit_cmyk.psd",
          "colormodes_4x4_8bit_grayscale.psd", "colormodes_4x4_16bit_grayscale.psd",
          "colormodes_4x4_32bit_grayscale.psd", "colormodes_4x4_8bit_lab.psd",
          "colormodes_4x4_8bit_index_color.psd", "colormodes_4x4_1bit_bitmap.psd"}) {
        SCOPED_TRACE(name);
        const std::string path = lvtest::testdata_file(std::string("psd/psd_tools/") + name);
        ImageFileInfo i;
        // CMYK, grey, Lab, indexed and bitmap files give -3 at every sampled depth.
        EXPECT_EQ(getPsdInfo(path.c_str(), &i), -3);
    }
    const std::string rgb = lvtest::testdata_file("psd/psd_tools/colormodes_4x4_8bit_rgb.psd");
    ImageFileInfo i;
    EXPECT_GT(getPsdInfo(rgb.c_str(), &i), 0);
}

}  // namespace
