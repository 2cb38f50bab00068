/*
 * Checks getExifData and exif_data on JPEG, PSD and TIFF bytes built by the fixture helpers, and
 * on real photos from the test data. read_exif returns the result code, the filled ExifInfo, the
 * metadata buffer derived from it and any stderr text. In buf.words, words 16/17 hold the
 * thumbnail's position and length, 18/19 the IPTC block's and 21/22 the XMP packet's, each as a
 * file offset and a byte count. Most tests check a block by slicing those bytes out of the built
 * file and comparing them with what was put in. The remaining tests cover error codes, blocks in
 * any segment order, truncated inputs, concurrent reads and files read from disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/reader_cores.h"
#include "tests/imaging/fileio/exif_fixtures.h"
#include "tests/support/testdata.h"

using exiftest::ExifRead;
using exiftest::ExifTree;
using exiftest::read_exif;
using lvtest::Bytes;
using lvtest::JpegBuilder;
using lvtest::JpegImage;

namespace {

// An 8 by 8 image keeps every built JPEG and thumbnail small; nothing reads its pixels.
JpegImage small_image() {
    JpegImage img;
    img.width = img.height = 8;
    return img;
}

// The EXIF block every JPEG case starts from: exposure and a model.
Bytes exif_structure() {
    // Writes a model text into IFD0 and a single 1/250 rational into the EXIF directory; tests
    // compare buf.model and words 0 and 1 (100 and 25000, a ratio of 1/250) against these.
    ExifTree t;
    t.b.add_ascii(t.ifd0, 272, "Lumivex Fixture Cam");
    t.b.add_rationals(t.exif, 33434, {{1, 250}});
    return t.b.bytes();
}

// A packet as the writers make it: method 0 writes only the lens description.
std::string settings_packet(int method, const char* lens) {
    MethodSettings s;
    def_param(method, &s);
    const int lensLength = int(std::strlen(lens));
    // First pass with mode 0 and no output buffer only returns the packet length, which sizes the
    // string the second pass writes into.
    const int n = embed_xmp(0, method, &s, lensLength, lens, nullptr);
    std::string text(size_t(n), '\0');
    embed_xmp(1, method, &s, lensLength, lens, text.data());
    return text;
}

Bytes photoshop_payload(const Bytes& resources) {
    // Made whole, then filled: GCC 12 at -O3 warns falsely of an insert at the end of a vector
    // that it knows to be 14 bytes.
    static const char kSignature[] = "Photoshop 3.0";  // with its terminating zero
    // Fourteen bytes of signature, counting its zero, then the resource bytes unchanged, so a test
    // can pass cut-short resources as a raw segment body.
    Bytes p(sizeof kSignature + resources.size());
    std::memcpy(p.data(), kSignature, sizeof kSignature);
    // An empty resources vector may have no storage, so memcpy is called only when there is
    // something to copy.
    if (!resources.empty())
        std::memcpy(p.data() + sizeof kSignature, resources.data(), resources.size());
    return p;
}

}  // namespace

TEST(GetExifData, JpegReadsTheExifSegment) {
    const ExifRead r = read_exif(exiftest::jpeg_with_exif(exif_structure()), kExifJpeg);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.buf.words[0], 100);
    EXPECT_EQ(r.buf.words[1], 25000);
    EXPECT_STREQ(r.buf.model, "Lumivex Fixture Cam");
    EXPECT_EQ(r.stderr_text, "");
}

// Methods 1 and 15 must leave the packet's offset and length in words 21 and 22; methods 12 and 0
// must leave both at zero. The lens is read in every case.
TEST(GetExifData, XmpKeepsTheLensAndOnlySettingsPacketsOfRenderingMethods) {
    struct Case {
        const char* name;
        int method;
        bool kept;
    };
    const Case cases[] = {{"Details Enhancer", 1, true},
                          {"Fusion/Interior", 15, true},
                          {"method 12: no method line", 12, false},
                          {"no settings packet", 0, false}};
    const char* lens = "EF16-35mm f/4L IS USM";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packet = settings_packet(c.method, lens);
        const Bytes jpeg = JpegBuilder(small_image()).exif(exif_structure()).xmp(packet).bytes();
        const ExifRead r = read_exif(jpeg, kExifJpeg);
        EXPECT_EQ(r.result, 1);
        EXPECT_STREQ(r.buf.lens, lens);
        if (!c.kept) {
            EXPECT_EQ(r.buf.words[21], 0);
            EXPECT_EQ(r.buf.words[22], 0);
            continue;
        }
        // ASSERT rather than EXPECT, so the slice below is only taken when the length is right.
        ASSERT_EQ(r.buf.words[22], int32_t(packet.size()));
        EXPECT_EQ(std::string(jpeg.begin() + r.buf.words[21],
                              jpeg.begin() + r.buf.words[21] + r.buf.words[22]),
                  packet);
    }
}

// Nine filler segments between the EXIF segment and the XMP one still let the lens be found; ten
// put the XMP segment beyond the search, and the lens stays empty.
TEST(GetExifData, XmpIsLookedForOnlyAmongTenSegmentsAfterTheExifOne) {
    for (int between : {9, 10}) {
        SCOPED_TRACE(between);
        JpegBuilder b(small_image());
        b.exif(exif_structure());
        for (int k = 0; k < between; ++k)
            b.segment(0xE4, {1, 2, 3});
        b.xmp(settings_packet(1, "Lens A"));
        const ExifRead r = read_exif(b.bytes(), kExifJpeg);
        EXPECT_EQ(r.result, 1);
        EXPECT_STREQ(r.buf.lens, between == 9 ? "Lens A" : "");
    }
}

// Both Photoshop resources must be located inside the JPEG: IPTC in words 18/19 and the thumbnail
// in words 16/17. The thumbnail's row bytes must be 24 for its width of 8, that is three bytes per
// pixel.
TEST(GetExifData, PhotoshopSegmentGivesIptcAndThumbnail) {
    const Bytes iptc = lvtest::iptc_block({"desk"});
    const Bytes thumb = lvtest::encode_jpeg(small_image());
    const Bytes jpeg = JpegBuilder(small_image())
                           .exif(exif_structure())
                           .photoshop({lvtest::ps_iptc(iptc), lvtest::ps_thumbnail(thumb, 8, 8)})
                           .bytes();
    const ExifRead r = read_exif(jpeg, kExifJpeg);
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.buf.words[19], int32_t(iptc.size()));
    EXPECT_EQ(
        Bytes(jpeg.begin() + r.buf.words[18], jpeg.begin() + r.buf.words[18] + r.buf.words[19]),
        iptc);
    ASSERT_EQ(r.buf.words[17], int32_t(thumb.size()));
    EXPECT_EQ(
        Bytes(jpeg.begin() + r.buf.words[16], jpeg.begin() + r.buf.words[16] + r.buf.words[17]),
        thumb);
    EXPECT_EQ(r.info.thumbnailWidth, 8);
    EXPECT_EQ(r.info.thumbnailHeight, 8);
    EXPECT_EQ(r.info.thumbnailRowBytes, 24);
}

// Each case pairs a built file with the expected code and stderr text: -1 for a non-JPEG or a bad
// marker, -2 when no usable EXIF is found, -10 when the second walk meets a non-0xFF byte.
TEST(GetExifData, JpegCodes) {
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"not a JPEG", [] { return exif_structure(); }, -1, ""},
        {"four 0xFF before a code are fine",
         [] { return JpegBuilder(small_image()).fill(3).exif(exif_structure()).bytes(); }, 1, ""},
        {"five 0xFF before a code",
         [] { return JpegBuilder(small_image()).fill(4).exif(exif_structure()).bytes(); }, -1,
         "too many padding bytes\n"},
        {"segment length under 2",
         [] {
             // The third argument sets the declared segment length to 1, below the 2 bytes the
             // length field itself takes.
             return JpegBuilder(small_image()).segment(0xE3, {}, 1).exif(exif_structure()).bytes();
         },
         -1, "invalid marker\n"},
        {"file ends inside the first segments",
         [] { return JpegBuilder(small_image()).truncate(10).bytes(); }, -1, "invalid marker\n"},
        {"no APP1 before the image data", [] { return JpegBuilder(small_image()).bytes(); }, -2,
         ""},
        {"a byte other than 0xFF where the second walk expects a marker",
         [] { return JpegBuilder(small_image()).exif(exif_structure()).raw({0x00}).bytes(); }, -10,
         ""},
        {"EXIF block with a bad byte-order mark",
         [] {
             Bytes t = exif_structure();
             // Spoils the first byte of the byte-order mark; the JPEG walk itself stays valid, so
             // the -2 comes from the EXIF block.
             t[0] = 'X';
             return exiftest::jpeg_with_exif(t);
         },
         -2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExifRead r = read_exif(c.file(), kExifJpeg);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.stderr_text, c.message);
    }
}

// Other programs write XMP and Photoshop segments before the EXIF one, or no EXIF at all.
TEST(GetExifData, BlocksAreFoundWhereverTheyStand) {
    // In every case the lens and the XMP packet must be found, even when they come before the EXIF
    // segment or there is no EXIF segment at all (result -2).
    const std::string packet = settings_packet(1, "Lens");
    const Bytes iptc = lvtest::iptc_block({"credit"});
    struct Case {
        const char* name;
        Bytes jpeg;
        int result;
    };
    const Case cases[] = {
        {"XMP before EXIF", JpegBuilder(small_image()).xmp(packet).exif(exif_structure()).bytes(),
         1},
        {"Photoshop and XMP before EXIF",
         JpegBuilder(small_image())
             .photoshop({lvtest::ps_iptc(iptc)})
             .xmp(packet)
             .exif(exif_structure())
             .bytes(),
         1},
        {"Photoshop and XMP without EXIF",
         JpegBuilder(small_image()).photoshop({lvtest::ps_iptc(iptc)}).xmp(packet).bytes(), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExifRead r = read_exif(c.jpeg, kExifJpeg);
        EXPECT_EQ(r.result, c.result);
        EXPECT_STREQ(r.buf.lens, "Lens");
        ASSERT_EQ(r.buf.words[22], int32_t(packet.size()));
        EXPECT_EQ(std::string(c.jpeg.begin() + r.buf.words[21],
                              c.jpeg.begin() + r.buf.words[21] + r.buf.words[22]),
                  packet);
        // Case names that start with 'P' are the ones holding a Photoshop segment, and only those
        // must report an IPTC length.
        const bool photoshop = c.name[0] == 'P';
        EXPECT_EQ(r.buf.words[19], photoshop ? int32_t(iptc.size()) : 0);
        EXPECT_STREQ(r.buf.model, c.result == 1 ? "Lumivex Fixture Cam" : "");
    }
}

// A -10 from the walk after the EXIF segment must not discard the model already decoded from it.
TEST(GetExifData, SecondWalkFailureKeepsWhatWasRead) {
    const ExifRead r =
        read_exif(JpegBuilder(small_image()).exif(exif_structure()).raw({0x00}).bytes(), kExifJpeg);
    EXPECT_EQ(r.result, -10);
    EXPECT_STREQ(r.buf.model, "Lumivex Fixture Cam");
}

// Segment lengths that would make a packet or scan length negative are skipped.
TEST(GetExifData, SegmentsTooShortForTheirIdentifierAreSkipped) {
    const Bytes iptc = lvtest::iptc_block({"kept"});
    const Bytes xmp_prefix(lvtest::kXmpApp1Id, lvtest::kXmpApp1Id + 20);
    // Both short segments come before complete ones of the same kind, so the test shows the reader
    // moves on past them rather than stopping.
    const Bytes jpeg = JpegBuilder(small_image())
                           .exif(exif_structure())
                           .segment(0xE1, xmp_prefix)  // L = 22 < 31
                           .xmp(settings_packet(1, "Lens B"))
                           .segment(0xED, {'P', 'h', 'o'})  // L = 5 < 16
                           .photoshop({lvtest::ps_iptc(iptc)})
                           .bytes();
    const ExifRead r = read_exif(jpeg, kExifJpeg);
    EXPECT_EQ(r.result, 1);
    EXPECT_STREQ(r.buf.lens, "Lens B");
    EXPECT_EQ(r.buf.words[19], int32_t(iptc.size()));
}

// Resources at the end of a Photoshop block whose fields would lie past it.
TEST(GetExifData, PhotoshopResourcesCutShortAreIgnored) {
    struct Case {
        const char* name;
        Bytes resources;
    };
    // Each case ends the segment partway through a resource header, so reading its size or
    // dimensions would run past the end of the segment.
    const Case cases[] = {
        {"thumbnail header cut at 24 of 40 bytes",
         {'8', 'B', 'I', 'M', 4, 0x0C, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8}},
        {"IPTC header cut at 12 of 16 bytes", {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 4}},
        {"8 bytes", {'8', 'B', 'I', 'M', 4, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = JpegBuilder(small_image())
                               .exif(exif_structure())
                               .segment(0xED, photoshop_payload(c.resources))
                               .bytes();
        const ExifRead r = read_exif(jpeg, kExifJpeg);
        EXPECT_EQ(r.result, 1);
        // None of the thumbnail or IPTC words may be set from a header that does not fit.
        for (int w : {16, 17, 18, 19})
            EXPECT_EQ(r.buf.words[w], 0) << "word " << w;
        EXPECT_EQ(r.info.thumbnailWidth, 0);
    }
}

TEST(GetExifData, TiffPhotoshopTagLargerThanTheFileReadsNothing) {
    ExifTree t;
    // The declared count 0xFFFFFFF0 is far larger than the file; reading it must still end with
    // result 1.
    t.b.add_raw(t.ifd0, 34377, lvtest::tiff::kUndefined, 0xFFFFFFF0u, 8);
    const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
    EXPECT_EQ(r.result, 1);
}

TEST(GetExifData, TiffPhotoshopTagIsReadOnlyForTiffFiles) {
    const Bytes iptc = lvtest::iptc_block({"tiff"});
    ExifTree t;
    const Bytes blocks = lvtest::ps_resource_blocks({lvtest::ps_iptc(iptc)});
    const int blob = t.b.add_blob(blocks);
    t.b.add_blob_ref(t.ifd0, 34377, lvtest::tiff::kUndefined, uint32_t(blocks.size()), blob);
    const Bytes structure = t.b.bytes();
    const ExifRead tif = read_exif(structure, kExifTiff);
    EXPECT_EQ(tif.buf.words[19], int32_t(iptc.size()));
    // The IPTC data begins 12 bytes past the start of the blob, after the resource header ahead of
    // it.
    EXPECT_EQ(tif.buf.words[18], int32_t(t.b.blob_position(blob) + 12));
    // The same TIFF structure wrapped in a JPEG must not yield the IPTC block, because the tag is
    // read only for kExifTiff.
    const ExifRead jpg = read_exif(exiftest::jpeg_with_exif(structure), kExifJpeg);
    EXPECT_EQ(jpg.buf.words[19], 0);
}

// Every prefix of a photo with all blocks: one of getExifData's documented results and only
// blocks inside the bytes that are there.
TEST(GetExifData, TruncatedPhotosGiveACodeAndNoBlockPastTheEnd) {
    const Bytes iptc = lvtest::iptc_block({"desk"});
    const Bytes jpeg = JpegBuilder(small_image())
                           .exif(exif_structure())
                           .xmp(settings_packet(1, "Lens"))
                           .photoshop({lvtest::ps_iptc(iptc)})
                           .bytes();
    lvtest::PsdImage img;
    img.resources = {lvtest::ps_exif(exif_structure())};
    const Bytes psd = lvtest::build_psd(img);
    struct Case {
        const char* name;
        const Bytes& file;
        int kind;
    };
    const Case cases[] = {{"JPEG", jpeg, kExifJpeg}, {"PSD", psd, kExifPsd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // Reads every proper prefix of each file, from 0 bytes up to one short of the whole.
        for (size_t n = 0; n < c.file.size(); ++n) {
            lv::fileio::ByteReader in({c.file.data(), n});
            ExifInfo info;
            const int r = lv::fileio::exif_data(in, c.kind, &info);
            // Only the documented codes may appear, whatever byte the input stops at.
            EXPECT_TRUE(r == 1 || r == -1 || r == -2 || r == -3 || r == -10) << n << ": " << r;
            // The sums are widened to 64 bits so that a large position plus a length cannot
            // overflow and slip past the bound.
            EXPECT_LE(uint64_t(info.iptcPosition) + uint64_t(info.iptcLength), n);
            EXPECT_LE(uint64_t(info.xmpPosition) + uint64_t(info.xmpLength), n);
            EXPECT_LE(uint64_t(info.thumbnailPosition) + uint64_t(info.thumbnailLength), n);
        }
        // The captured stderr from all the prefix reads is thrown away; it only keeps the test
        // output quiet.
        testing::internal::GetCapturedStderr();
    }
}

TEST(GetExifData, PsdReadsTheExifResource) {
    lvtest::PsdImage img;
    // The resolution resource comes first, so the reader has to step past it to reach the EXIF
    // resource.
    img.resources = {lvtest::ps_resolution(300, 300), lvtest::ps_exif(exif_structure())};
    const ExifRead r = read_exif(lvtest::build_psd(img), kExifPsd);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.buf.words[1], 25000);
    EXPECT_STREQ(r.buf.model, "Lumivex Fixture Cam");
}

// No resource 1058 gives -1, a wrong signature -2, and two channels or CMYK mode -3; in none of
// these may the exposure word be filled.
TEST(GetExifData, PsdCodes) {
    struct Case {
        const char* name;
        std::function<void(lvtest::PsdImage&)> change;
        int result;
    };
    const Case cases[] = {
        {"no resource 1058",
         [](lvtest::PsdImage& i) { i.resources = {lvtest::ps_resolution(72, 72)}; }, -1},
        {"signature", [](lvtest::PsdImage& i) { i.signature = "8BPX"; }, -2},
        {"two channels", [](lvtest::PsdImage& i) { i.channels = 2; }, -3},
        {"CMYK", [](lvtest::PsdImage& i) { i.mode = 4; }, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvtest::PsdImage img;
        img.resources = {lvtest::ps_exif(exif_structure())};
        c.change(img);
        const ExifRead r = read_exif(lvtest::build_psd(img), kExifPsd);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.buf.words[1], 0);
    }
}

// The byte order belongs to each call: little- and big-endian photos read on many threads at
// once give what they give alone.
TEST(GetExifData, ReadersRunOnManyThreadsAtOnce) {
    std::vector<Bytes> files;
    for (lvtest::Endian order : {lvtest::Endian::Little, lvtest::Endian::Big}) {
        // One structure of each byte order, with a GPS triple of rationals, so that a byte order
        // left over from another thread's call would change what is decoded.
        ExifTree t(order);
        t.b.add_ascii(t.ifd0, 272,
                      order == lvtest::Endian::Little ? "Little-endian" : "Big-endian");
        t.b.add_rationals(t.exif, 33434, {{1, 125}});
        t.b.add_rationals(t.gps, 2, {{48, 1}, {51, 1}, {2460, 100}});
        files.push_back(t.b.bytes());
    }
    std::vector<ExifRead> alone;
    // Serial reads of each file give the reference results that every threaded read must match.
    for (const Bytes& f : files)
        alone.push_back(read_exif(f, kExifTiff));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < 40; ++i) {
                // (k + i) % 2 alternates between the two files, so little- and big-endian reads
                // overlap across threads.
                const size_t which = size_t(k + i) % files.size();
                lv::fileio::ByteReader in({files[which].data(), files[which].size()});
                ExifInfo info;
                lv::fileio::exif_data(in, kExifTiff, &info);
                if (std::memcmp(&info, &alone[which].info, sizeof info) != 0) ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_STREQ(alone[1].buf.model, "Big-endian");
    // Word 4 of the GPS buffer holds the numerator of the third rational, 2460 of 2460/100.
    EXPECT_EQ(alone[1].gps.words[4], 2460);
}

TEST(GetExifData, MissingFileAndUnknownKind) {
    ExifInfo info;
    EXPECT_EQ(getExifData("/nonexistent/photo.jpg", kExifJpeg, &info), -1);
    const lvtest::BuiltFile f(exif_structure(), ".tif");
    // The file exists, but kind 7 is none of the known kinds, and that also gives -1.
    EXPECT_EQ(getExifData(f.c_str(), 7, &info), -1);
}

// ---------------------------------------------------------------------------------------------
// Real photos

namespace {

ExifRead read_sample(const char* relative) {
    ExifRead r;
    const std::string path = lvtest::testdata_file(relative).string();
    // Every sample is read as a JPEG; the info is then converted into buf and gps the same way the
    // fixture tests compare them.
    r.result = getExifData(path.c_str(), kExifJpeg, &r.info);
    metadataBufFromExifInfo(&r.info, &r.buf, &r.gps);
    return r;
}

}  // namespace

TEST(GetExifDataRealData, CameraJpegs) {
    LV_REQUIRE_TESTDATA();
    const ExifRead canon = read_sample("jpeg/exif_samples/Canon_40D.jpg");
    EXPECT_EQ(canon.result, 1);
    EXPECT_EQ(canon.buf.words[0], 100);
    // 100/16000 is the 1/160 exposure; words 16 and 17 are the EXIF thumbnail's offset and length
    // in the file.
    EXPECT_EQ(canon.buf.words[1], 16000);
    EXPECT_EQ(canon.buf.words[2], 710);
    EXPECT_EQ(canon.buf.words[3], 100);
    EXPECT_EQ(canon.buf.words[5], 100);
    EXPECT_STREQ(canon.buf.model, "Canon EOS 40D");
    EXPECT_STREQ(canon.buf.date, "2008:05:30 15:56:01");
    EXPECT_EQ(canon.buf.words[16], 1120);
    EXPECT_EQ(canon.buf.words[17], 1378);

    const ExifRead nikon = read_sample("jpeg/exif_samples/Nikon_D70.jpg");
    EXPECT_EQ(nikon.result, 1);
    EXPECT_STREQ(nikon.buf.lens, "100.0 mm f/2.8");
    // The lens comes from EXIF here, and there is no XMP settings packet, so words 21 and 22 stay
    // zero.
    EXPECT_EQ(nikon.buf.words[21], 0);
    EXPECT_EQ(nikon.buf.words[22], 0);
}

TEST(GetExifDataRealData, GpsJpeg) {
    LV_REQUIRE_TESTDATA();
    const ExifRead r = read_sample("jpeg/exif_samples/gps_DSCN0010.jpg");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.buf.words[0], 100);
    EXPECT_EQ(r.buf.words[1], 7500);
    EXPECT_EQ(r.buf.words[2], 590);
    EXPECT_EQ(r.buf.words[3], 100);
    EXPECT_EQ(r.buf.words[5], 64);
    EXPECT_STREQ(r.buf.model, "COOLPIX P6000");
    EXPECT_STREQ(r.buf.date, "2008:10:22 16:28:39");
    EXPECT_EQ(r.buf.words[16], 4560);
    EXPECT_EQ(r.buf.words[17], 6702);
    // Pairs of numerator and denominator: 43/1, 28/1 and 281400000/100000000 for the latitude,
    // then the same form for the longitude.
    const int32_t gps[12] = {43, 1, 28, 1, 281400000, 100000000,
                             11, 1, 53, 1, 645599999, 100000000};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(r.gps.words[i], gps[i]) << "word " << i;
    EXPECT_EQ(r.gps.latitudeRef, 'N');
    EXPECT_EQ(r.gps.longitudeRef, 'E');
}

TEST(GetExifDataRealData, BigEndianExifWithIptc) {
    LV_REQUIRE_TESTDATA();
    const ExifRead r = read_sample("jpeg/exif_samples/xmp_BlueSquare.jpg");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.buf.words[18], 18165);
    ASSERT_EQ(r.buf.words[19], 193);
    const std::string path = lvtest::testdata_file("jpeg/exif_samples/xmp_BlueSquare.jpg").string();
    // One byte more than the 193 expected, so the buffer can take a terminator; read_iptc must
    // return exactly 193 bytes, the first being the 0x1C tag marker.
    Bytes iptc(194, 0);
    EXPECT_EQ(read_iptc(path.c_str(), r.buf.words[19], r.buf.words[18], iptc.data()), 193);
    EXPECT_EQ(iptc[0], 0x1C);
}

// IPTC without an EXIF segment, and a Photoshop segment before the XMP one: the
// photographer's credit is read all the same.
TEST(GetExifDataRealData, IptcWithoutExifAndBeforeXmp) {
    LV_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        const char* credit;  // a text the block holds
    };
    const Case cases[] = {
        {"jpeg/metadata_cases/IPTC.jpg", "Phil Harvey"},
        {"jpeg/metadata_cases/PhotoMechanic.jpg", "Photographer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ExifRead r = read_sample(c.file);
        // A result of -2 still comes with the IPTC block's position and length filled.
        EXPECT_EQ(r.result, -2);  // no EXIF segment
        ASSERT_GT(r.buf.words[19], 0);
        const std::string path = lvtest::testdata_file(c.file).string();
        Bytes iptc(size_t(r.buf.words[19]) + 1, 0);
        ASSERT_EQ(read_iptc(path.c_str(), r.buf.words[19], r.buf.words[18], iptc.data()),
                  r.buf.words[19]);
        const std::string text(iptc.begin(), iptc.end());
        EXPECT_NE(text.find(c.credit), std::string::npos);
    }
}

// The Photoshop thumbnail resource of this photo has a name; read as if it had none, its
// length was 1 and it replaced the EXIF thumbnail.
TEST(GetExifDataRealData, NamedThumbnailResourceLeavesTheExifThumbnail) {
    LV_REQUIRE_TESTDATA();
    const ExifRead r = read_sample("jpeg/exif_samples/exif-org_nikon-e950.jpg");
    EXPECT_EQ(r.result, 1);
    // Offset and length of the EXIF thumbnail, kept because the named Photoshop resource does not
    // override it.
    EXPECT_EQ(r.buf.words[16], 2066);
    EXPECT_EQ(r.buf.words[17], 4662);
}
