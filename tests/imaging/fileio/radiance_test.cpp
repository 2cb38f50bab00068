/*
 * Checks the Radiance RGBE functions of the file I/O library. Each test writes images to temporary
 * files or builds files byte by byte, then compares scanline bytes, return codes and captured
 * error text. Images are PlanarRgbeImage buffers: each row holds its R, G, B and exponent planes
 * one after another, width bytes each, so offsets below take the form row * 4 * width + plane *
 * width + column. The helpers make test images, find where scanlines begin, build run-length rows
 * and join byte strings. The tests cover both row encodings, the strip writer, header parsing,
 * error codes, previews, metadata lines, size probing, XYZE files and old-style repeat markers.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"
#include "tests/support/float_tiff.h"

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::TempPath;

namespace {

// A PlanarRgbeImage with runs, literals and ordinary noise, so that both encodings work.
std::vector<uint8_t> mixed_image(int width, int height, uint32_t seed) {
    // A seeded generator makes each image the same for a given seed. Since i % width is the column
    // within whichever plane i falls in, the first third of every plane holds the constant 200,
    // which forms runs, and the rest is noise. With width 40, columns 0 to 12 hold 200.
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(size_t(width) * height * 4);
    for (size_t i = 0; i < img.size(); ++i) {
        const size_t x = i % size_t(width);
        img[i] = x < size_t(width) / 3 ? uint8_t(200) : uint8_t(rng() & 0xFF);
    }
    return img;
}

// Where the scanlines start: after the resolution line.
size_t data_start(const Bytes& file) {
    // Reads the file as text and finds the line feed that opens the -Y resolution line, which the
    // writer's files use. It then returns the offset just past the line feed that closes that
    // line.
    const std::string s(file.begin(), file.end());
    const size_t res = s.find("\n-Y ");
    return s.find('\n', res + 1) + 1;
}

// A run-length row of width w whose four components are each one run of value v.
Bytes run_row(int w, uint8_t v) {
    // The row header is 2, 2 and the width as a big-endian 16-bit value. Each plane is then a
    // single count byte 128 + w, meaning a run of w copies, so w must stay at most 127. For w = 40
    // each plane is 168, v, and the row is 12 bytes.
    Bytes row = {2, 2, uint8_t(w >> 8), uint8_t(w & 0xFF)};
    for (int c = 0; c < 4; ++c) {
        row.push_back(uint8_t(128 + w));
        row.push_back(v);
    }
    return row;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Joins the parts in order into one byte string.
Bytes cat(std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// Writes each image and checks that the scanline bytes use the expected encoding. It then reads
// the file back with both lv_io_read_rgbe and decomp_rle and demands the original planar bytes.
TEST(RadianceFiles, RunLengthAndFlatFilesReadBackByteForByte) {
    struct Case {
        const char* name;
        int width, height;
        bool flat;
    } cases[] = {{"run-length", 40, 6, false}, {"flat", 32768, 2, true}};
    // Width 40 gets run-length rows. For width 32768 the test expects flat rows of four bytes per
    // pixel, so the data is exactly as large as the image.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> img = mixed_image(c.width, c.height, 7);
        TempPath path(".hdr");
        ASSERT_EQ(lv_io_rgbe_write(path.c_str(), c.width, c.height, nullptr, nullptr, img.data()),
                  c.height);
        const Bytes file = lvtest::read_file(path.path());
        const size_t start = data_start(file);
        if (c.flat) {
            EXPECT_EQ(file.size() - start, img.size());
            EXPECT_EQ(file[start], img[0]);                        // R of pixel 0
            EXPECT_EQ(file[start + 3], img[3 * size_t(c.width)]);  // its exponent
        } else {
            // A run-length row starts 2, 2, then the width; 40 fits the low byte. The runs of 200
            // in each plane's first third make the data smaller than the image.
            EXPECT_EQ(file[start], 2);
            EXPECT_EQ(file[start + 3], c.width);
            EXPECT_LT(file.size() - start, img.size());
        }
        // The 0xEE fill makes any byte the reader leaves untouched show up as a mismatch.
        std::vector<uint8_t> back(img.size(), 0xEE);
        EXPECT_EQ(lv_io_read_rgbe(c.width, c.height, path.c_str(), back.data()), c.height);
        EXPECT_EQ(back, img);
        // decomp_rle takes the size as a width, height pair and must give the same planes.
        const int size[2] = {c.width, c.height};
        std::fill(back.begin(), back.end(), 0);
        EXPECT_EQ(decomp_rle(path.c_str(), size, back.data()), c.height);
        EXPECT_EQ(back, img);
    }
}

// Writes one-row images whose four planes are copies of the case's plane. It compares the data
// after the header with a row header followed by four copies of the expected encoding, so the
// split into runs and literal blocks is checked exactly.
TEST(RadianceFiles, RunsAndLiteralBlocksOfAPlane) {
    struct Case {
        const char* name;
        std::vector<uint8_t> plane;
        Bytes encoded;
    };
    std::vector<Case> cases;
    {
        // A run's count byte is 128 + n with n at most 127. So 300 equal bytes become counts 255,
        // 255 and 174, each followed by the value.
        Case c{"300 equal: runs of 127, 127, 46", std::vector<uint8_t>(300, 9), {}};
        c.encoded = {255, 9, 255, 9, 128 + 46, 9};
        cases.push_back(c);
    }
    {
        Case c{"300 distinct: literal blocks of 127, 127, 46", {}, {}};
        // i % 251 keeps every neighbour different, also at the wrap from 250 to 0, so no run
        // forms. A literal block's count is written as the plain n.
        for (int i = 0; i < 300; ++i)
            c.plane.push_back(uint8_t(i % 251));
        for (int start : {0, 127, 254}) {
            // Blocks start at 0, 127 and 254; the last holds 300 - 254 = 46 bytes.
            const int n = start == 254 ? 46 : 127;
            c.encoded.push_back(uint8_t(n));
            for (int i = start; i < start + n; ++i)
                c.encoded.push_back(uint8_t(i % 251));
        }
        cases.push_back(c);
    }
    {
        Case c{"4 equal then 126 equal: a literal block of 4, a run of 126",
               std::vector<uint8_t>(4, 1),
               {}};
        c.plane.insert(c.plane.end(), 126, 2);
        // Four equal bytes are written as a literal block, not as a run. The 126 that follow
        // become one run with count byte 128 + 126 = 254.
        c.encoded = {4, 1, 1, 1, 1, 128 + 126, 2};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = int(c.plane.size());
        std::vector<uint8_t> img;
        for (int k = 0; k < 4; ++k)
            img.insert(img.end(), c.plane.begin(), c.plane.end());
        TempPath path(".hdr");
        ASSERT_EQ(lv_io_rgbe_write(path.c_str(), w, 1, nullptr, nullptr, img.data()), 1);
        const Bytes file = lvtest::read_file(path.path());
        // For w = 300 the row header is 2, 2, 1, 44.
        Bytes expected = {2, 2, uint8_t(w >> 8), uint8_t(w & 0xFF)};
        for (int k = 0; k < 4; ++k)
            expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        EXPECT_EQ(Bytes(file.begin() + long(data_start(file)), file.end()), expected);
    }
}

// Writes the image as strips of two rows with lv_write_strip_rgbe. Each call gets the strip index
// and a pointer to that strip's first row, and the result is compared with a whole-image write.
TEST(RadianceFiles, StripWriterWritesTheStripsOfTheWholeImage) {
    const int w = 24, h = 5;
    const std::vector<uint8_t> img = mixed_image(w, h, 3);
    TempPath strips(".hdr"), whole(".hdr");
    const size_t row = size_t(w) * 4;
    // With height 5 and strips of 2, strips 0 and 1 write 2 rows and strip 2 writes only row 4.
    // Strip 3 would start at row 6, past the image, so it writes none.
    const int expected[] = {2, 2, 1, 0};
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(
            lv_write_strip_rgbe(strips.c_str(), s, 2, w, h, 0, img.data() + size_t(s) * 2 * row),
            expected[s])
            << "strip " << s;
    ASSERT_EQ(lv_io_rgbe_write(whole.c_str(), w, h, nullptr, nullptr, img.data()), h);
    std::vector<uint8_t> a(img.size()), b(img.size());
    EXPECT_EQ(lv_io_read_rgbe(w, h, strips.c_str(), a.data()), h);
    EXPECT_EQ(lv_io_read_rgbe(w, h, whole.c_str(), b.data()), h);
    EXPECT_EQ(a, img);
    EXPECT_EQ(b, img);
    const Bytes file = lvtest::read_file(strips.path());
    // The strip file starts with a fixed header: magic line, generator comment, format line, empty
    // line. The resolution line follows and gives the height before the width.
    const std::string head =
        "#?RADIANCE\n# Generated by Lumivex Pro v4.1 for Mac OS X\nFORMAT=32-bit_rle_rgbe\n\n"
        "-Y 5 +X 24\n";
    ASSERT_GT(file.size(), head.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + long(head.size())), head);
}

// Reads small files whose rows are flat rows of the value 77 and checks where the reader decides
// the header ends, including lines longer than one read piece.
TEST(RadianceFiles, HeaderEndsAtABlankLineAndLongLinesAreReadInPieces) {
    const Bytes flat(3 * 2 * 4, 77);  // first bytes 77: flat rows
    struct Case {
        const char* name;
        Bytes file;
        int expected;
    } cases[] = {
        {"ended by blanks and tabs",
         cat({text_bytes("#?RADIANCE\n \t \n"),
              Bytes{'-', 'Y', ' ', '2', ' ', '+', 'X', ' ', '3', '\n'}, flat}),
         2},
        {"a 300-character line",
         lvtest::build_rgbe_file({"#?RADIANCE", std::string(300, 'c')}, 3, 2, flat), 2},
        // The line feed of a 127-character line comes alone in the next piece: it ends that
        // line, not the header.
        {"a 127-character line",
         lvtest::build_rgbe_file({"#?RADIANCE", std::string(127, 'c'), "X=1"}, 3, 2, flat), 2},
        {"no empty line", cat({text_bytes("#?RADIANCE\n-Y 2 +X 3\n"), Bytes{77, 77, 77}}), -1},
        {"resolution line of another form", lvtest::build_rgbe_file({"#?RADIANCE"}, 3, 2, {}), -1},
    };
    // The resolution line of the last case in another orientation.
    {
        // Replaces case 3's file with a header that does have the empty line but a resolution line
        // of +Y 2 +X 3. The expected result stays -1.
        Bytes& f = cases[3].file;
        const std::string s = "#?RADIANCE\n\n+Y 2 +X 3\n";
        f.assign(s.begin(), s.end());
        f.insert(f.end(), flat.begin(), flat.end());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltFile f(c.file, ".hdr");
        std::vector<uint8_t> out(3 * 2 * 4, 0);
        // A refusal returns -1. On success all 24 bytes must be 77, since flat pixels of one value
        // give that value in every plane.
        EXPECT_EQ(lv_io_read_rgbe(3, 2, f.c_str(), out.data()), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(out, std::vector<uint8_t>(24, 77));
        }
    }
    // rgbe_end_of_header looks at one piece of at most 128 bytes. A piece holding only blanks and
    // tabs before its line feed ends the header and returns 1; any other character makes it 0.
    EXPECT_EQ(rgbe_end_of_header(" \t\n", 128), 1);
    EXPECT_EQ(rgbe_end_of_header("\n", 128), 1);
    EXPECT_EQ(rgbe_end_of_header(" x\n", 128), 0);
    EXPECT_EQ(rgbe_end_of_header("x\n", 128), 0);
}

// Checks the return codes of lv_io_read_rgbe and lv_io_read_preview_rgbe on run-length scanlines,
// each damaged one way. The two readers share most codes but return different codes for data that
// ends early.
TEST(RadianceFiles, ErrorCodesOfTheReaders) {
    const int w = 40;
    const Bytes good = run_row(w, 5);
    Bytes longer = good;
    // Sets the low width byte to 41, which no longer matches the width of 40 on the resolution
    // line.
    longer[3] = 41;
    Bytes highByte = good;
    // Sets the high width byte to 0x80.
    highByte[2] = 0x80;
    // A count byte of 0 counts no pixels and is refused with -202.
    Bytes zeroCount = {2, 2, 0, 40, 0, 1};
    // 163 is a run of 35. The next count, 128, is a literal block of 128 bytes, and 35 + 128 is
    // past the width of 40.
    Bytes literalPastEnd = {2, 2, 0, 40, 128 + 35, 1, 128, 1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        int fileHeight, expectedHeight;
        Bytes rows;
        int full, preview;
    } cases[] = {
        {"height 6 read as 7", 6, 7, cat({good, good, good, good, good, good}), -200, -200},
        {"length field 41 in width 40", 1, 1, longer, -4, -4},
        {"high length byte", 2, 2, cat({good, highByte}), -201, -201},
        {"run count 0", 1, 1, zeroCount, -202, -202},
        {"literal of 128 near the end", 1, 1, literalPastEnd, -202, -202},
        {"ends inside a run", 2, 2, cat({good, Bytes(good.begin(), good.end() - 3)}), -1, -5},
        {"ends before a row header", 2, 2, cat({good, Bytes{2, 2}}), -1, -2},
        {"no scanline bytes", 1, 1, Bytes{}, -1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltFile f(lvtest::build_rgbe_file({"#?RADIANCE"}, w, c.fileHeight, c.rows), ".hdr");
        // The buffer is sized for the height asked of the reader, not for the file's height.
        std::vector<uint8_t> out(size_t(w) * 4 * size_t(c.expectedHeight), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(lv_io_read_rgbe(w, c.expectedHeight, f.c_str(), out.data()), c.full);
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the size mismatch has its exact message checked. That message gives the file's size
        // and the asked size as width x height.
        if (c.full == -200) {
            EXPECT_EQ(err,
                      "lv_io_read_rgbe - dim found in Radiance file is 40 x 6  while should be "
                      "40 x 7\n");
        }
        testing::internal::CaptureStdout();
        // The preview asks for 10 x 1 output pixels. Its messages go to stdout, which is captured
        // here and dropped.
        EXPECT_EQ(lv_io_read_preview_rgbe(w, c.expectedHeight, 10, 1, f.c_str(), out.data()),
                  c.preview);
        testing::internal::GetCapturedStdout();
    }
    std::vector<uint8_t> out(16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lv_io_read_rgbe(2, 2, "/nonexistent/x.hdr", out.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "lv_io_read_rgbe - could not open input Radiance file\n");
    // A requested size below 1 is refused, also when the file claims it.
    BuiltFile zero(lvtest::build_rgbe_file({"#?RADIANCE"}, 0, 1, {}), ".hdr");
    testing::internal::CaptureStderr();
    // Width 0 is refused with -200 before any pixel is read, even though the file's resolution
    // line states the same width.
    EXPECT_EQ(lv_io_read_rgbe(0, 1, zero.c_str(), out.data()), -200);
    testing::internal::GetCapturedStderr();
    BuiltFile ok(lvtest::build_rgbe_file({"#?RADIANCE"}, w, 1, good), ".hdr");
    // The preview reader refuses an output width of 0 in the same way.
    EXPECT_EQ(lv_io_read_preview_rgbe(w, 1, 0, 1, ok.c_str(), out.data()), -200);
}

// The preview samples pixels of the written image at fixed steps and must return the number of
// output rows.
TEST(RadianceFiles, PreviewSamplesEveryNthPixel) {
    const int w = 8, h = 6, ow = 3, oh = 2;
    std::vector<uint8_t> img(size_t(w) * h * 4);
    // Each byte is y * 16 + x + c * 100, so a sample shows the row, column and plane it came from.
    // The uint8_t cast wraps the larger values alike on both sides.
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < w; ++x)
                img[size_t(y) * 4 * w + size_t(c) * w + x] = uint8_t(y * 16 + x + c * 100);
    TempPath path(".hdr");
    ASSERT_EQ(lv_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, img.data()), h);
    std::vector<uint8_t> out(size_t(ow) * oh * 4, 0);
    EXPECT_EQ(lv_io_read_preview_rgbe(w, h, ow, oh, path.c_str(), out.data()), oh);
    for (int k = 0; k < oh; ++k)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < ow; ++i) {
                // The step is w / ow = 8 / 3 in float, so columns i = 0, 1, 2 sample x = 0, 2, 5.
                // Rows k = 0, 1 sample y = 0, 3 with a step of 6 / 2.
                const int sx = int(float(i) * (float(w) / ow)),
                          sy = int(float(k) * (float(h) / oh));
                EXPECT_EQ(out[size_t(k) * 4 * ow + size_t(c) * ow + i],
                          uint8_t(sy * 16 + sx + c * 100))
                    << i << "," << k << " plane " << c;
            }
}

namespace {

// Sets integer pairs for shutter 1/125, aperture 8/1 and focal length 24/1, a single ISO word of
// 200, and 35 in words[12], which the writer emits as 35MM_EQUIV. It also sets a model and a
// capture date.
ExifBuf sample_exif() {
    ExifBuf e{};
    e.words[0] = 1;
    e.words[1] = 125;
    e.words[2] = 8;
    e.words[3] = 1;
    e.words[5] = 200;
    e.words[10] = 24;
    e.words[11] = 1;
    e.words[12] = 35;
    std::strcpy(e.model, "Lumera X-20");
    std::strcpy(e.date, "2026:12:14 10:00:00");
    return e;
}

// Returns whatever extract_rgbe_exif filled in. Its return value, the count of header lines or a
// negative code, goes to lines when a pointer is given.
ExifBuf read_back(const std::string& path, int* lines = nullptr) {
    ExifBuf e{};
    const int r = extract_rgbe_exif(path.c_str(), &e);
    if (lines) *lines = r;
    return e;
}

}  // namespace

// The reader turns each value into a fraction with one side 100000. Aperture 8 gives 800000 /
// 100000, and shutter 0.008 gives 100000 over 100000 / 0.008, which single precision makes
// 12499999. The three profile names map to 0, 1 and 2 in words[7], and a missing profile gives -1.
TEST(RadianceFiles, MetadataHeaderLinesReadBack) {
    const std::vector<uint8_t> img(4 * 4 * 2, 0);
    const ExifBuf exif = sample_exif();
    struct Case {
        const char* profile;
        int word7;
    } cases[] = {
        {"sRGB IEC61966-2.1", 0}, {"Adobe RGB (1998)", 1}, {"ProPhoto RGB", 2}, {nullptr, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "none");
        TempPath path(".hdr");
        ASSERT_EQ(lv_io_rgbe_write(path.c_str(), 4, 2, &exif, c.profile, img.data()), 2);
        int lines = 0;
        const ExifBuf e = read_back(path.path(), &lines);
        EXPECT_EQ(e.words[7], c.word7);
        EXPECT_EQ(e.words[0], 100000);
        EXPECT_EQ(e.words[1], 12499999);  // 0.008 read in single precision
        EXPECT_EQ(e.words[2], 800000);
        EXPECT_EQ(e.words[3], 100000);
        EXPECT_EQ(e.words[5], 200);
        EXPECT_EQ(e.words[10], 2400000);
        EXPECT_EQ(e.words[12], 0);  // 35MM_EQUIV is written, not read
        EXPECT_STREQ(e.model, "Lumera X-20");
        EXPECT_STREQ(e.date, "2026:12:14 10:00:00");
        // #?RADIANCE, CAMERA, CAPDATE, [ICC_PROFILE], SHUTTER, APERTURE, ISO, FOCAL_LENGTH,
        // 35MM_EQUIV, Generated, FORMAT and the empty line.
        EXPECT_EQ(lines, c.profile ? 12 : 11);
    }
}

// A model of 64 characters and a date of 20 fill their fields with no NUL: the writer takes
// at most the field, never the bytes after it.
TEST(RadianceFiles, FullTextFieldsAreWrittenUpToTheirSize) {
    // The lens field is filled with a marker byte that must never appear in the file. The
    // 50-character profile name must be cut to 32 characters.
    ExifBuf exif = sample_exif();
    std::memset(exif.model, 'M', sizeof exif.model);
    std::memset(exif.date, 'D', sizeof exif.date);
    std::memset(exif.lens, '~', sizeof exif.lens);
    const std::string longProfile(50, 'P');
    const std::vector<uint8_t> img(4 * 4, 0);
    TempPath path(".hdr");
    ASSERT_EQ(lv_io_rgbe_write(path.c_str(), 4, 1, &exif, longProfile.c_str(), img.data()), 1);
    const Bytes file = lvtest::read_file(path.path());
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("CAMERA=" + std::string(64, 'M') + "\n"), std::string::npos);
    EXPECT_NE(text.find("CAPDATE=" + std::string(20, 'D') + "\n"), std::string::npos);
    EXPECT_NE(text.find("ICC_PROFILE=" + std::string(32, 'P') + "\n"), std::string::npos);
    EXPECT_EQ(text.find('~'), std::string::npos);  // no lens byte leaked
    const ExifBuf e = read_back(path.path());
    EXPECT_EQ(std::string(e.model, 64), std::string(64, 'M'));
    EXPECT_EQ(std::string(e.date, 20), std::string(20, 'D'));

    // A date that carries its line feed gets no second one; one inside the text ends it.
    std::strcpy(exif.model, "Cam\n\nFORMAT=bad");
    std::strcpy(exif.date, "2026:01:02\n");
    // The model's first line feed ends its value. The empty line and FORMAT text after it never
    // reach the header, so the file still reads as one row.
    ASSERT_EQ(lv_io_rgbe_write(path.c_str(), 4, 1, &exif, nullptr, img.data()), 1);
    const Bytes again = lvtest::read_file(path.path());
    const std::string t2(again.begin(), again.end());
    EXPECT_NE(t2.find("CAMERA=Cam\nCAPDATE=2026:01:02\nSHUTTER"), std::string::npos);
    std::vector<uint8_t> back(16);
    EXPECT_EQ(lv_io_read_rgbe(4, 1, path.c_str(), back.data()), 1);
}

// Each case is a one-line header whose value the reader must turn into a pair within int range.
// The scaled side clamps to INT32_MAX, as 1e30 and 1e-9 show. Infinity, NaN, negatives and 1e39,
// which is beyond single precision, give 0, 0. ISO is a plain integer: out-of-range text gives 0,
// and the minimum int is kept.
TEST(RadianceFiles, HostileMetadataValuesStayInRange) {
    struct Case {
        const char* line;
        int word, a, b;  // the pair at words word, word + 1 (b unused for ISO)
    } cases[] = {
        {"SHUTTER=0.008", 0, 100000, 12499999},
        {"APERTURE=8", 2, 800000, 100000},
        {"SHUTTER=1e30", 0, INT32_MAX, 100000},
        {"SHUTTER=1e-9", 0, 100000, INT32_MAX},
        {"SHUTTER=1e-45", 0, 100000, INT32_MAX},
        {"SHUTTER=inf", 0, 0, 0},
        {"SHUTTER=nan", 0, 0, 0},
        {"SHUTTER=-2", 0, 0, 0},
        {"FOCAL_LENGTH=1e39", 10, 0, 0},
        {"ISO=99999999999", 5, 0, 0},
        {"ISO=-2147483648", 5, INT32_MIN, 0},
        {"ISO=400", 5, 400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BuiltFile f(lvtest::build_rgbe_file({"#?RADIANCE", c.line}, 1, 1, {}), ".hdr");
        ExifBuf e{};
        // Three header lines: the magic line, the value line and the empty line.
        EXPECT_EQ(extract_rgbe_exif(f.c_str(), &e), 3);
        EXPECT_EQ(e.words[c.word], c.a);
        if (c.word != 5) {
            EXPECT_EQ(e.words[c.word + 1], c.b);
        }
    }
    ExifBuf e{};
    // The tail of a long line is not a metadata line of its own.
    BuiltFile split(
        lvtest::build_rgbe_file({"#?RADIANCE", std::string(127, 'x') + "ISO=77"}, 1, 1, {}),
        ".hdr");
    // The 127 x's fill the first piece the reader takes of the line. ISO=77 therefore begins a
    // later piece, is ignored, and words[5] stays 0.
    EXPECT_EQ(extract_rgbe_exif(split.c_str(), &e), 3);
    EXPECT_EQ(e.words[5], 0);
    // A header that ends without an empty line gives -1.
    BuiltFile noEnd(Bytes{'#', '?', '\n', 'I', 'S', 'O', '=', '1', '\n'}, ".hdr");
    EXPECT_EQ(extract_rgbe_exif(noEnd.c_str(), &e), -1);
}

// rgbe_dim reads the header and fills in width, height and file size. It refuses sizes the file's
// bytes cannot hold, so a 12-byte row cannot back 100000 x 100000 pixels.
TEST(RadianceFiles, DimensionsAreBoundedByTheFile) {
    const Bytes row = run_row(40, 1);
    // The positive results expected here equal each header's line count with the empty line. For
    // the old-style case, the pixel 9, 9, 9, 130 followed by markers 87 and 2 repeats 87 + (2 <<
    // 8) = 599 times, giving 600 pixels.
    struct Case {
        const char* name;
        Bytes file;
        int result, width, height;
    } cases[] = {
        {"run-length rows", lvtest::build_rgbe_file({"#?RADIANCE", "X=1"}, 40, 2, cat({row, row})),
         3, 40, 2},
        {"width 0", lvtest::build_rgbe_file({"#?RADIANCE"}, 0, 2, row), -3, 0, 2},
        {"more rows than bytes", lvtest::build_rgbe_file({"#?RADIANCE"}, 100000, 100000, row), -3,
         100000, 100000},
        {"no header end", text_bytes("#?RADIANCE\nX\n"), -2, 0, 0},
        // Repeat markers pack a row into fewer bytes than any run-length row: 600 pixels in 12.
        {"old-style runs",
         lvtest::build_rgbe_file({"#?RGBE"}, 600, 1, Bytes{9, 9, 9, 130, 1, 1, 1, 87, 1, 1, 1, 2}),
         2, 600, 1},
        {"not a Radiance file", lvtest::build_rgbe_file({"#?PNG"}, 1, 1, Bytes(4, 9)), -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltFile f(c.file, ".hdr");
        int out[3] = {0, 0, 0};
        testing::internal::CaptureStderr();
        EXPECT_EQ(rgbe_dim(f.c_str(), out), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        // A refusal says why.
        EXPECT_EQ(err.empty(), c.result > 0) << err;
        if (c.result == -2) {
            EXPECT_EQ(err, "rgbe_dim: damaged header: the file ends before the empty line\n");
        }
        // A result of -3 still reports width, height and file size; only -1 and -2 leave them
        // unset.
        if (c.result != -2 && c.result != -1) {
            EXPECT_EQ(out[0], c.width);
            EXPECT_EQ(out[1], c.height);
            EXPECT_EQ(out[2], int(c.file.size()));
        }
    }
    // A file that cannot be opened gives -1.
    int out[3];
    EXPECT_EQ(rgbe_dim("/nonexistent/x.hdr", out), -1);
}

// A failed write, whether for width 0 or an unopenable path, returns -1. It must leave the earlier
// file's bytes as they were.
TEST(RadianceFiles, WriterRefusesBadSizesAndKeepsAnExistingFileOnFailure) {
    const std::vector<uint8_t> img(16, 1);
    TempPath path(".hdr");
    ASSERT_EQ(lv_io_rgbe_write(path.c_str(), 2, 2, nullptr, nullptr, img.data()), 2);
    const Bytes before = lvtest::read_file(path.path());
    EXPECT_EQ(lv_io_rgbe_write(path.c_str(), 0, 2, nullptr, nullptr, img.data()), -1);
    EXPECT_EQ(lv_io_rgbe_write("/nonexistent/dir/x.hdr", 2, 2, nullptr, nullptr, img.data()), -1);
    EXPECT_EQ(lvtest::read_file(path.path()), before);
}

namespace {

// A pixel's three values, decoded from a PlanarRgbeImage.
std::array<float, 3> decoded(const std::vector<uint8_t>& img, int width, int x, int y) {
    // Decodes as mantissa times 2^(e - 136), which is mantissa / 256 * 2^(e - 128), and exponent 0
    // means black. Mantissa 128 with exponent 129 gives 1.0.
    const size_t w = size_t(width), row = size_t(y) * 4 * w;
    const int e = img[row + 3 * w + size_t(x)];
    std::array<float, 3> v{};
    for (size_t c = 0; c < 3; ++c)
        v[c] = e == 0 ? 0.0f : std::ldexp(float(img[row + c * w + size_t(x)]), e - 136);
    return v;
}

}  // namespace

// Files that a careless reader takes as success with the wrong pixels (XYZ read as RGB, repeat
// markers read as pixels of 6.6e35) or that the readers must refuse with a reason. Both readers
// give the same pixels; a refusal names its cause on the error stream.
TEST(RadianceFiles, XyzeOldRunsAndDamagedFilesReadRightOrAreRefusedWithAReason) {
    // Three plain pixels whose first bytes are not 1. A marker 1, 1, 1, n repeats the previous
    // pixel n times, with n shifted 8 bits further for each marker that directly follows another.
    const Bytes a = {10, 20, 30, 130}, b = {200, 100, 50, 120}, c = {7, 7, 7, 140};
    auto marker = [](uint8_t n) { return Bytes{1, 1, 1, n}; };
    // Grey 1.0, and the XYZ of pure red on the sRGB primaries when X = Y = Z is white.
    const Bytes xyz = {128, 128, 128, 129, 254, 131, 11, 127};
    struct Case {
        const char* name;
        Bytes file;
        int width, height;  // as asked of the readers
        int full;
        const char* reason;  // part of the stderr line; null: none
    } cases[] = {
        {"XYZE converted to RGB",
         lvtest::build_rgbe_file({"#?RADIANCE", "FORMAT=32-bit_rle_xyze"}, 2, 1, xyz), 2, 1, 1,
         nullptr},
        {"the same bytes as RGBE stay as they are",
         lvtest::build_rgbe_file({"#?RGBE", "FORMAT=32-bit_rle_rgbe"}, 2, 1, xyz), 2, 1, 1,
         nullptr},
        {"unknown FORMAT",
         lvtest::build_rgbe_file({"#?RADIANCE", "FORMAT=32-bit_rle_lab"}, 2, 1, xyz), 2, 1, -1,
         "lv_io_read_rgbe: pixel format \"32-bit_rle_lab\" is not read"},
        // Row 0: a, then 87 + (2 << 8) = 599 repeats. Row 1 starts by repeating row 0's last
        // pixel twice; the marker after b repeats once (a pixel resets the shift).
        {"old-style runs expanded",
         lvtest::build_rgbe_file(
             {"#?RADIANCE"}, 600, 2,
             cat({a, marker(87), marker(2), marker(2), b, marker(1), c, marker(83), marker(2)})),
         600, 2, 2, nullptr},
        {"repeat marker before any pixel",
         lvtest::build_rgbe_file({"#?RADIANCE"}, 4, 1, cat({marker(4)})), 4, 1, -202,
         "lv_io_read_rgbe: row 0: a repeat marker"},
        {"repeat marker past the row's end",
         lvtest::build_rgbe_file({"#?RADIANCE"}, 4, 1, cat({a, marker(4)})), 4, 1, -202,
         "lv_io_read_rgbe: row 0: a repeat marker"},
        {"bad magic line", lvtest::build_rgbe_file({"#?RADIANCEX"}, 2, 1, xyz), 2, 1, -1,
         "lv_io_read_rgbe: not a Radiance file"},
        {"rows past the height are not read",
         lvtest::build_rgbe_file({"#?RADIANCE"}, 40, 1,
                                 cat({run_row(40, 5), Bytes{2, 2, 0x80, 0}})),
         40, 1, 1, nullptr},
        {"truncated in row 1", lvtest::build_rgbe_file({"#?RADIANCE"}, 2, 2, cat({a, b, c})), 2, 2,
         -1, "lv_io_read_rgbe: row 1: the file ends inside the row"},
        {"damaged header", text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 2\n"), 2, 1, -1,
         "lv_io_read_rgbe: damaged header"},
    };
    // Each file goes through both readers into buffers prefilled with 0xEE. When the full reader
    // refuses, the preview must return a negative result too. A success must give identical bytes,
    // since an output as large as the input samples every pixel.
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        BuiltFile f(t.file, ".hdr");
        const size_t bytes = size_t(t.width) * size_t(t.height) * 4;
        std::vector<uint8_t> full(bytes, 0xEE), preview(bytes, 0xEE);
        testing::internal::CaptureStderr();
        EXPECT_EQ(lv_io_read_rgbe(t.width, t.height, f.c_str(), full.data()), t.full);
        const std::string err = testing::internal::GetCapturedStderr();
        if (t.reason) {
            EXPECT_NE(err.find(t.reason), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int p = lv_io_read_preview_rgbe(t.width, t.height, t.width, t.height, f.c_str(),
                                              preview.data());
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (t.full < 0) {
            EXPECT_LT(p, 0);
            continue;
        }
        EXPECT_EQ(p, t.height);
        EXPECT_EQ(preview, full);
    }
    auto read = [](const Case& t) {
        BuiltFile f(t.file, ".hdr");
        std::vector<uint8_t> out(size_t(t.width) * size_t(t.height) * 4);
        lv_io_read_rgbe(t.width, t.height, f.c_str(), out.data());
        return out;
    };
    {
        // Pixel 0 keeps 128 in R, G and B (offsets 0, 2 and 4 in width-2 planes) with exponent
        // 129. Pixel 1 must decode near pure red.
        const std::vector<uint8_t> img = read(cases[0]);
        // The grey keeps its bytes: R = G = B = 1.0.
        EXPECT_EQ(img[0], 128);
        EXPECT_EQ(img[2], 128);
        EXPECT_EQ(img[4], 128);
        EXPECT_EQ(img[6], 129);
        const auto red = decoded(img, 2, 1, 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(red[size_t(k)], k == 0 ? 1.0f : 0.0f, 0.02f) << "red channel " << k;
        // Read as RGBE, the flat pixels are only regrouped into planes: R 128, 254; G 128, 131; B
        // 128, 11; E 129, 127.
        const std::vector<uint8_t> same = read(cases[1]);
        EXPECT_EQ(same, (std::vector<uint8_t>{128, 254, 128, 131, 128, 11, 129, 127}));
    }
    {
        // Row 0 is a repeated 600 times. Row 1 is a, a, b, b, then c to the end, so the new row
        // also resets the shift.
        const std::vector<uint8_t> img = read(cases[3]);
        const size_t w = 600;
        auto pixel = [&](size_t x, size_t y) {
            const size_t row = y * 4 * w;
            return Bytes{img[row + x], img[row + w + x], img[row + 2 * w + x],
                         img[row + 3 * w + x]};
        };
        for (size_t x = 0; x < w; ++x)
            ASSERT_EQ(pixel(x, 0), a) << "row 0 pixel " << x;
        const Bytes row1[5] = {a, a, b, b, c};
        for (size_t x = 0; x < w; ++x)
            ASSERT_EQ(pixel(x, 1), row1[x < 5 ? x : 4]) << "row 1 pixel " << x;
    }
    {
        // Only the one row asked for is read, so the extra row's damaged header is never seen and
        // all 160 bytes are 5.
        const std::vector<uint8_t> img = read(cases[7]);
        EXPECT_EQ(img, std::vector<uint8_t>(160, 5));
    }
}

// A flat row holds a pixel 1, 1, 1, e as its equal 2, 2, 2, e - 1, so that no reader takes it
// for a repeat marker; below that it is black, as the exponent 0 makes it anyway.
TEST(RadianceFiles, FlatRowsHoldNoRepeatMarker) {
    // Width 32768 makes the writer use flat rows, where a pixel starting 1, 1, 1 could be taken
    // for a repeat marker.
    const int w = 32768;
    std::vector<uint8_t> img(size_t(w) * 4, 0);
    const uint8_t pixels[][4] = {{9, 9, 9, 130}, {1, 1, 1, 130}, {1, 1, 1, 1}, {1, 1, 1, 0}};
    for (size_t x = 0; x < 4; ++x)
        for (size_t k = 0; k < 4; ++k)
            img[k * size_t(w) + x] = pixels[x][k];
    TempPath path(".hdr");
    ASSERT_EQ(lv_io_rgbe_write(path.c_str(), w, 1, nullptr, nullptr, img.data()), 1);
    std::vector<uint8_t> back(img.size(), 0xEE);
    ASSERT_EQ(lv_io_read_rgbe(w, 1, path.c_str(), back.data()), 1);
    std::vector<uint8_t> expected = img;
    // 1, 1, 1, 130 becomes 2, 2, 2, 129, the same value. 1, 1, 1, 1 would need exponent 0, which
    // means black, so it is written as zeros, like 1, 1, 1, 0.
    const uint8_t written[][4] = {{9, 9, 9, 130}, {2, 2, 2, 129}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (size_t x = 0; x < 4; ++x)
        for (size_t k = 0; k < 4; ++k)
            expected[k * size_t(w) + x] = written[x][k];
    EXPECT_EQ(back, expected);
}
