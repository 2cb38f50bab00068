/*
 * Tests the JPEG header readers infojpg and jpg_profile, and the lv::fileio cores jpeg_info and
 * jpeg_profile, on files made by JpegBuilder and on real samples. read_jpeg writes the bytes to a
 * temporary file and runs both path-based readers on it, gathering their results in a Read. Cases
 * cover size, components and resolution from JFIF or EXIF, and ICC profiles reassembled from APP2
 * chunks. They also cover library errors that must not disturb the next call, the limit on how far
 * into a file a header is sought, and concurrent calls.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "imaging/fileio/reader_cores.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::JpegBuilder;
using lvtest::JpegImage;

namespace {

struct Read {
    int result;
    ImageFileInfo info;
    int profile_result;
    Bytes profile;
};

Read read_jpeg(const Bytes& bytes, size_t capacity = 1 << 20) {
    BuiltFile f(bytes, ".jpg");
    Read r{};
    r.result = infojpg(f.c_str(), &r.info);
    // The buffer is 1 MiB by default, so any test profile fits. After the call it is shrunk to the
    // length returned, or emptied on a negative result.
    r.profile.assign(capacity, 0);
    r.profile_result = jpg_profile(f.c_str(), r.profile.data(), r.profile.size());
    r.profile.resize(size_t(std::max(r.profile_result, 0)));
    return r;
}

// The density in dots per inch: dots per centimetre converted; an aspect ratio is no
// resolution.
TEST(Infojpg, ReadsSizeComponentsAndDensityInDotsPerInch) {
    struct Case {
        const char* name;
        int components, unit;
        uint16_t x, y;
        int xDpi, yDpi;
    };
    // Dots per centimetre are multiplied by 2.54 and rounded: 118 gives 299.72, read as 300, and
    // 94 gives 238.76, read as 239. Unit 0 states only an aspect ratio and gives 0.
    const Case cases[] = {{"RGB dpi", 3, 1, 300, 240, 300, 240},
                          {"grey aspect ratio only", 1, 0, 2, 3, 0, 0},
                          {"RGB dots per cm", 3, 2, 118, 94, 300, 239}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegImage img;
        img.width = 45;
        img.height = 17;
        img.components = c.components;
        img.density_unit = c.unit;
        img.x_density = c.x;
        img.y_density = c.y;
        const Read r = read_jpeg(JpegBuilder(img).bytes());
        // Words 0 to 2 hold width, height and components, and words 4 and 5 hold the x and y
        // resolution. Word 6 holds the ICC profile length, 0 here because no profile is embedded.
        EXPECT_EQ(r.result, 8);
        EXPECT_EQ(r.info.words[0], 45);
        EXPECT_EQ(r.info.words[1], 17);
        EXPECT_EQ(r.info.words[2], c.components);
        EXPECT_EQ(r.info.words[3], 8);
        EXPECT_EQ(r.info.words[4], c.xDpi);
        EXPECT_EQ(r.info.words[5], c.yDpi);
        EXPECT_EQ(r.info.words[6], 0);
        EXPECT_EQ(r.profile_result, 0);
    }
}

// An EXIF block (a TIFF structure) whose IFD ifd states x per unit for both axes (unit 0: no
// ResolutionUnit entry).
Bytes exif_resolution(lvtest::Rational x, uint16_t unit, int ifd = 0) {
    // Builds a big-endian TIFF with two IFDs. IFD0 always gets a Make string (tag 271). IFD ifd
    // then gets XResolution (282), YResolution (283) and, when unit is nonzero, ResolutionUnit
    // (296).
    lvtest::TiffBuilder b(lvtest::Endian::Big);
    b.add_ifd();
    b.add_ifd();
    b.add_ascii(0, 271, "synthetic");
    b.add_rationals(ifd, 282, {x}).add_rationals(ifd, 283, {x});
    if (unit) b.add_shorts(ifd, 296, {unit});
    return b.bytes();
}

// The resolution is the JFIF density when it has a unit, else what IFD0 of the EXIF block
// states, else none (0, which the saver turns into its default). Whatever the EXIF block
// holds, an unusable resolution reads as none.
TEST(Infojpg, ResolutionFromTheJfifDensityElseTheExifBlock) {
    Bytes pastTheBlock = exif_resolution({180, 1}, 2);
    {
        // Replaces the block with one whose IFD0 has a single XResolution RATIONAL pointing at
        // offset 0x7FFFFFF0, far past the block's end.
        lvtest::TiffBuilder b(lvtest::Endian::Big);
        b.add_ifd();
        b.add_raw(0, 282, lvtest::tiff::kRational, 1, 0x7FFFFFF0u);
        pastTheBlock = b.bytes();
    }
    // Cut after IFD0's third entry (Make, XResolution, YResolution): the values are gone.
    Bytes cut = exif_resolution({180, 1}, 2);
    cut.resize(8 + 2 + 3 * 12);
    struct Case {
        const char* name;
        bool jfif;
        int unit;
        uint16_t x, y;
        Bytes exif;  // empty: no EXIF block
        int xDpi, yDpi;
    };
    // 9449/100 per centimetre is 94.49 x 2.54 = 240.0 dpi, and a missing unit entry reads as per
    // inch. Unit 1 means no absolute unit and gives 0. A numerator of 4000000000 does not fit an
    // int and gives 0. A resolution stated only in IFD1 is not used.
    const Case cases[] = {
        {"JFIF per inch wins over EXIF", true, 1, 72, 72, exif_resolution({180, 1}, 2), 72, 72},
        {"JFIF aspect ratio, EXIF per inch", true, 0, 1, 1, exif_resolution({180, 1}, 2), 180, 180},
        {"EXIF only, per inch", false, 0, 1, 1, exif_resolution({180, 1}, 2), 180, 180},
        {"EXIF only, 94.49 per cm", false, 0, 1, 1, exif_resolution({9449, 100}, 3), 240, 240},
        {"EXIF only, no unit entry", false, 0, 1, 1, exif_resolution({300, 1}, 0), 300, 300},
        {"nothing stated", false, 0, 1, 1, {}, 0, 0},
        {"EXIF without a resolution", false, 0, 1, 1, exif_resolution({0, 1}, 2), 0, 0},
        {"EXIF denominator 0", false, 0, 1, 1, exif_resolution({180, 0}, 2), 0, 0},
        {"EXIF no absolute unit", false, 0, 1, 1, exif_resolution({180, 1}, 1), 0, 0},
        {"EXIF 4000000000 per inch", false, 0, 1, 1, exif_resolution({4000000000u, 1}, 2), 0, 0},
        {"EXIF thumbnail's resolution only", false, 0, 1, 1, exif_resolution({180, 1}, 2, 1), 0, 0},
        {"EXIF RATIONAL past the block", false, 0, 1, 1, pastTheBlock, 0, 0},
        {"EXIF block cut inside IFD0", false, 0, 1, 1, cut, 0, 0},
        {"EXIF block that is no TIFF", false, 0, 1, 1, Bytes(40, 0xA5), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegImage img;
        img.jfif = c.jfif;
        img.density_unit = c.unit;
        img.x_density = c.x;
        img.y_density = c.y;
        JpegBuilder b(img);
        // An empty exif means the file gets no EXIF segment at all.
        if (!c.exif.empty()) b.exif(c.exif);
        const Read r = read_jpeg(b.bytes());
        EXPECT_EQ(r.result, 8);
        EXPECT_EQ(r.info.words[4], c.xDpi);
        EXPECT_EQ(r.info.words[5], c.yDpi);
    }
}

TEST(JpgProfile, ReassemblesChunksInSequenceOrder) {
    const Bytes icc = lvtest::build_icc();
    // The profile is split into three payloads and written as chunks 2, 1, 3, with an EXIF segment
    // and fill(3) between them. The reassembled result must equal the original.
    const auto parts = lvtest::icc_chunk_payloads(icc, 3);
    JpegBuilder b;
    b.icc_chunk(2, 3, parts[1]).exif(lvtest::TiffBuilder().bytes()).icc_chunk(1, 3, parts[0]);
    b.fill(3).icc_chunk(3, 3, parts[2]);
    const Read r = read_jpeg(b.bytes());
    EXPECT_EQ(r.result, 8);
    EXPECT_EQ(r.info.words[6], int(icc.size()));
    EXPECT_EQ(r.profile_result, int(icc.size()));
    EXPECT_EQ(r.profile, icc);
}

TEST(JpgProfile, InconsistentChunkSetsAreNoProfile) {
    const Bytes icc = lvtest::build_icc();
    const auto p = lvtest::icc_chunk_payloads(icc, 3);
    struct Chunk {
        int seq, count;
        Bytes data;
    };
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        int expected;  // profile length, 0 for none
    };
    // A lone chunk may be numbered 0 when the count is 1. Any of these gives no profile, reported
    // as 0 by both readers: a gap, a changed count, chunk 0 among several, a repeat, a number
    // above the count, a count of 0, or only empty chunks.
    const Case cases[] = {
        {"single chunk 0 of 1 is accepted", {{0, 1, icc}}, int(icc.size())},
        {"chunk 2 of 3 missing", {{1, 3, p[0]}, {3, 3, p[2]}}, 0},
        {"count changes", {{1, 3, p[0]}, {2, 2, p[1]}, {3, 3, p[2]}}, 0},
        {"chunk 0 of 3", {{0, 3, p[0]}, {2, 3, p[1]}, {3, 3, p[2]}}, 0},
        {"a chunk twice", {{1, 3, p[0]}, {1, 3, p[0]}, {2, 3, p[1]}, {3, 3, p[2]}}, 0},
        {"number above the count", {{1, 2, p[0]}, {3, 2, p[1]}}, 0},
        {"count 0", {{1, 0, icc}}, 0},
        {"only empty chunks", {{1, 2, {}}, {2, 2, {}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegBuilder b;
        for (const Chunk& k : c.chunks)
            b.icc_chunk(k.seq, k.count, k.data);
        // An APP2 segment of another kind and a too-short one are not chunks.
        b.segment(0xE2, Bytes{'F', 'P', 'X', 'R', 0, 1});
        b.segment(0xE2, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1});
        const Read r = read_jpeg(b.bytes());
        EXPECT_EQ(r.result, 8);
        EXPECT_EQ(r.info.words[6], c.expected);
        EXPECT_EQ(r.profile_result, c.expected);
    }
}

TEST(JpgProfile, CopiesNothingIntoASmallerBuffer) {
    const Bytes icc = lvtest::build_icc();
    BuiltFile f(JpegBuilder().icc(icc, 2).bytes(), ".jpg");
    // The buffer is one byte short of the profile, so jpg_profile returns 0 and writes nothing:
    // every byte stays 0xAB. A missing file gives -1 from both readers.
    std::vector<uint8_t> buf(icc.size() - 1, 0xAB);
    EXPECT_EQ(jpg_profile(f.c_str(), buf.data(), buf.size()), 0);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0xAB; }));
    EXPECT_EQ(jpg_profile("/nonexistent/lumivex/a.jpg", buf.data(), buf.size()), -1);
    ImageFileInfo info;
    EXPECT_EQ(infojpg("/nonexistent/lumivex/a.jpg", &info), -1);
}

TEST(Infojpg, CorruptFileGivesLibraryErrorAndTheNextCallSucceeds) {
    const Bytes good = JpegBuilder().icc(lvtest::build_icc()).bytes();
    Bytes not_jpeg = good;
    // Setting the second byte to D9 turns the start-of-image marker FF D8 into FF D9, end of
    // image.
    not_jpeg[1] = 0xD9;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a JPEG", not_jpeg},
        {"cut in the header", JpegBuilder().truncate(40).bytes()},
        {"APP2 segment running past the end",
         JpegBuilder().segment(0xE2, Bytes(10, 0), uint16_t(0xFFF0)).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failing call prints one line to stderr, which is captured here to check its exact
        // text.
        testing::internal::CaptureStderr();
        const Read bad = read_jpeg(c.bytes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bad.result, -3);
        EXPECT_EQ(bad.profile_result, -3);
        EXPECT_EQ(err,
                  "jpeglib call from infojpg returned an error\n"
                  "jpeglib call from jpg_profile returned an error\n");
        // A good file read right after each failure must still succeed, so no error state carries
        // over between calls.
        const Read ok = read_jpeg(good);
        EXPECT_EQ(ok.result, 8);
        EXPECT_GT(ok.profile_result, 0);
    }
}

// Filler before a header is not read to the file's end (a sparse 3 GB file would take 15 s):
// the header readers stop at kJpegHeaderReach. The filler is a hole, so the file costs no disk.
TEST(Infojpg, ReadsAHeaderOnlyWithinTheHeaderReach) {
    const Bytes jpeg = JpegBuilder().bytes();
    BuiltFile f({}, ".jpg");
    // Rewrites f as the SOI marker, then a hole of gap bytes, then the rest of the JPEG. Writing
    // past the end with pwrite leaves the gap unwritten.
    auto write_after_gap = [&](uint64_t gap) {
        // SOI, gap zero bytes (garbage libjpeg skips on its way to the next marker), the rest.
        const int fd = ::open(f.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, jpeg.data(), 2, 0), 2);
        EXPECT_EQ(::pwrite(fd, jpeg.data() + 2, jpeg.size() - 2, off_t(2 + gap)),
                  ssize_t(jpeg.size() - 2));
        ::close(fd);
    };
    ImageFileInfo info;
    // The header then ends at 2 + gap + size - 2 = kJpegHeaderReach - 4096, inside the reach. The
    // read succeeds and reports the builder's width of 32.
    write_after_gap(kJpegHeaderReach - jpeg.size() - 4096);
    EXPECT_EQ(infojpg(f.c_str(), &info), 8);
    EXPECT_EQ(info.words[0], 32);

    // Now everything after SOI starts at kJpegHeaderReach + 2, out of reach, so both readers give
    // -3.
    write_after_gap(kJpegHeaderReach);
    uint8_t buf[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(infojpg(f.c_str(), &info), -3);
    EXPECT_EQ(jpg_profile(f.c_str(), buf, sizeof buf), -3);
    testing::internal::GetCapturedStderr();
}

TEST(Infojpg, ReadersRunOnManyThreadsAtOnce) {
    // Each call owns its jump target: errors on some threads never land in another.
    const Bytes icc = lvtest::build_icc();
    const Bytes good = JpegBuilder().icc(icc, 2).bytes();
    const Bytes bad = JpegBuilder().truncate(30).bytes();
    std::atomic<int> wrong{0};
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    // Eight threads each make 20 pairs of calls on the byte vectors directly: odd threads on a
    // truncated JPEG, even ones on a good one.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const Bytes& bytes = t % 2 ? bad : good;
            for (int i = 0; i < 20; ++i) {
                ImageFileInfo info;
                const int r = lv::fileio::jpeg_info({nullptr, bytes}, &info);
                std::vector<uint8_t> buf(icc.size());
                const int p = lv::fileio::jpeg_profile({nullptr, bytes}, buf.data(), buf.size());
                const bool ok =
                    t % 2 ? (r == -3 && p == -3) : (r == 8 && p == int(icc.size()) && buf == icc);
                if (!ok) ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    testing::internal::GetCapturedStderr();
    // wrong is atomic because every thread may add to it. Any mismatch on any thread fails the
    // test.
    EXPECT_EQ(wrong.load(), 0);
}

TEST(InfojpgRealData, CameraAndMetadataSamples) {
    LV_REQUIRE_TESTDATA();
    struct Case {
        const char* path;
        int width, height, components, icc;
        float gamma;
        int name;
    };
    // A width of 0 skips the size check and a name of 0 skips the name check. gamma is what
    // trc_from_profile reads from the profile, and name is get_profile_name's expected length.
    const Case cases[] = {
        {"jpeg/exif_samples/orientation_landscape_6.jpg", 450, 600, 3, 1960, 1.80078125f, 0},
        {"jpeg/metadata_cases/ExifTool.jpg", 0, 0, 3, 560, 2.19921875f, 9},
        {"jpeg/exif_samples/Canon_40D.jpg", 0, 0, 3, 3144, 2.2f, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = lvtest::testdata_file(c.path);
        ImageFileInfo info;
        ASSERT_EQ(infojpg(path.c_str(), &info), 8);
        if (c.width) {
            EXPECT_EQ(info.words[0], c.width);
            EXPECT_EQ(info.words[1], c.height);
        }
        EXPECT_EQ(info.words[2], c.components);
        ASSERT_EQ(info.words[6], c.icc);
        // The buffer is one byte larger than the profile, so the result shows the profile's length
        // rather than the buffer's.
        std::vector<uint8_t> icc(size_t(c.icc) + 1, 0);
        ASSERT_EQ(jpg_profile(path.c_str(), icc.data(), icc.size()), c.icc);
        float gamma = 0;
        EXPECT_GT(trc_from_profile(icc.data(), size_t(c.icc), &gamma), 0);
        EXPECT_EQ(gamma, c.gamma);
        if (c.name) {
            char name[32];
            EXPECT_EQ(get_profile_name(size_t(c.icc), icc.data(), name), c.name);
        }
    }
}

// Real photos: EXIF only (cameras), a JFIF aspect ratio beside EXIF, JFIF and EXIF that
// disagree (JFIF wins), and an aspect ratio with EXIF of no absolute unit (none stated).
TEST(InfojpgRealData, ResolutionOfCameraAndMetadataSamples) {
    LV_REQUIRE_TESTDATA();
    struct Case {
        const char* path;
        int dpi;
    };
    const Case cases[] = {{"jpeg/metadata_cases/Canon.jpg", 180},
                          {"jpeg/exif_samples/exif-org_canon-ixus.jpg", 180},
                          {"jpeg/exif_samples/gps_DSCN0010.jpg", 300},
                          {"jpeg/metadata_cases/Google.jpg", 72},
                          {"jpeg/exif_samples/exif-org_nikon-e950.jpg", 72},
                          {"jpeg/exif_samples/Nikon_D70.jpg", 240},
                          {"brackets/desk_synthetic/desk_ev+0.jpg", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = lvtest::testdata_file(c.path);
        ImageFileInfo info;
        ASSERT_EQ(infojpg(path.c_str(), &info), 8);
        EXPECT_EQ(info.words[4], c.dpi);
        EXPECT_EQ(info.words[5], c.dpi);
    }
}

}  // namespace
