#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class Lvfile : public lvtest::TempDirTest {
  protected:
    static lvtest::ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), LV_LVFILE);
        return lvtest::run_program(args);
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Every refusal says why and writes nothing: a quality outside 20 to 100 does not become 100,
// an unknown method does not become 0, and a read-only file is not replaced.
TEST_F(Lvfile, EveryRefusalSaysWhyAndWritesNothing) {
    {
        std::ofstream(path("read-only.tif")) << "old";
        ::chmod(path("read-only.tif").c_str(), 0444);
        std::ofstream(path("not-raw.crw")) << "not a raw file";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        const char* reason;
        const char* file;  // that must not exist afterwards, or keep "old"
    };
    const Case cases[] = {
        {"quality 5", {"write-jpeg", path("q.jpg"), "--quality", "5"}, 2, "20 to 100", "q.jpg"},
        {"quality 101", {"write-jpeg", path("q.jpg"), "--quality", "101"}, 2, "20 to 100", "q.jpg"},
        {"unknown method",
         {"write-tiff", path("m.tif"), "--method", "7"},
         2,
         "not a method id",
         "m.tif"},
        {"read-only TIFF target",
         {"write-tiff", path("read-only.tif")},
         1,
         "Permission denied",
         "read-only.tif"},
        {"read-only JPEG target",
         {"write-jpeg", path("read-only.tif")},
         1,
         "Permission denied",
         "read-only.tif"},
        {"not a raw file",
         {"raw", path("not-raw.crw"), path("r.ppm")},
         1,
         "no raw image the raw library can decode",
         "r.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lvtest::ProgramResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        if (fs::exists(path(c.file))) {
            EXPECT_EQ(contents(path(c.file)), "old");
        }
    }
}

// A cut preset, one with an unreadable version or an unknown method is refused, not printed as
// "method 0" with zeroed slots and exit 0, and a value of 1e30 is not printed as read.
TEST_F(Lvfile, PresetReadRefusesNonsenseWithTheReason) {
    ASSERT_EQ(run({"preset", "write", "1", path("good.xmp")}).exitCode, 0);
    const std::string packet = contents(path("good.xmp"));
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = packet;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
        int exit;
        std::string says;
    };
    const Case cases[] = {
        {"as written", packet, 0, "method 1 \"Details Enhancer\""},
        {"strength 1e30", replaced(">70.0<", ">1e30<"), 0,
         "Strength" + std::string(21, ' ') + "100\n"},
        {"cut at 500 bytes", packet.substr(0, 500), 1, "stops before its end"},
        {"Version=nan", replaced(">6.0<", ">nan<"), 1, "no method line after a readable version"},
        {"unknown method name", replaced("Details Enhancer", "Watercolour"), 1,
         "names no known rendering method"},
        {"method id 99", replaced("Details Enhancer", "99"), 1, "names no known rendering method"},
        {"no packet", "plain text", 1, "no settings packet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path("case.xmp"), std::ios::binary) << c.text;
        const lvtest::ProgramResult r = run({"preset", "read", path("case.xmp")});
        EXPECT_EQ(r.exitCode, c.exit) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (c.exit != 0) {
            EXPECT_EQ(r.out.find("method 0"), std::string::npos) << r.out;
        }
    }
}

TEST_F(Lvfile, WritesAFifoNeverAndSaysWhy) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    for (const char* command : {"write-tiff", "write-jpeg"}) {
        SCOPED_TRACE(command);
        const lvtest::ProgramResult r = run({command, path("pipe")});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("not a regular file"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_fifo(path("pipe")));
    }
}

// Opened the ordinary way, a FIFO without a writer (it is never opened for writing here) would
// hold every command that reads a file until killed. Each is refused at once with the reason; the
// alarm turns a wait into a failure rather than a held test.
TEST_F(Lvfile, ReadsNoPipeFolderOrDeviceAndSaysWhy) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    const std::string pipe = path("pipe");
    const std::vector<std::string> commands[] = {
        {"info", pipe},
        {"exif", pipe},
        {"thumb", pipe, path("t.ppm")},
        {"raw", pipe, path("r.ppm")},
        {"hdr-info", pipe},
        {"psd", pipe, path("p.ppm")},
        {"preset", "read", pipe},
        {"write-tiff", path("w.tif"), "--meta-from", pipe},
        {"info", dir_.string()},
        {"info", "/dev/zero"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), LV_LVFILE);
        const lvtest::ProgramResult r = lvtest::run_program_limited(argv, {.seconds = 60});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(": not a regular file"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    for (const char* out : {"t.ppm", "r.ppm", "p.ppm", "w.tif"})
        EXPECT_FALSE(fs::exists(path(out))) << out;
}

// Under a file-size limit the kernel ends a writer with SIGXFSZ in mid-write, which would leave
// its temporary file beside the target. lvfile ignores the signal, so the write fails with
// EFBIG and the writer cleans up: the old file stays, and nothing else is left.
TEST_F(Lvfile, ASaveThatMeetsTheFileSizeLimitFailsCleanly) {
    for (const char* command : {"write-tiff", "write-jpeg"}) {
        SCOPED_TRACE(command);
        std::ofstream(path("out")) << "old";
        const lvtest::ProgramResult r = lvtest::run_program_limited(
            {LV_LVFILE, command, path("out")}, {.seconds = 60, .fileBytes = 8 << 10});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
        EXPECT_EQ(contents(path("out")), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << "a temporary file left";
    }
}

// The raw library's log lines are left out unless asked for, and the picture is announced
// once, at the stretched size the camera's non-square pixels give.
TEST_F(Lvfile, RawConversionReportsOnceRealData) {
    LV_REQUIRE_TESTDATA();
    const std::string raw =
        lvtest::testdata_file("raw/digicam_corpus/kodak_dc120_P003908.KDC").string();
    const lvtest::ProgramResult r = run({"raw", raw, path("dc120.ppm")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(count(r.out, "wrote:"), 1u) << r.out;
    EXPECT_NE(r.out.find("(1301 x 976, 16-bit)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("get_raw_info"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("raw_convert"), std::string::npos) << r.out;

    const lvtest::ProgramResult debug = run({"--debug", "raw", raw});
    EXPECT_NE(debug.out.find("get_raw_info"), std::string::npos) << debug.out;
}

// The synthetic interior as a Radiance file, read back: its camera metadata and a luminance
// range from the shadow under the sofa to the window's sky.
TEST_F(Lvfile, RadianceWriteHdrAndHdrInfo) {
    const lvtest::ProgramResult w = run({"write-hdr", path("scene.hdr"), "--size", "120x80"});
    ASSERT_EQ(w.exitCode, 0) << w.out;
    const lvtest::ProgramResult r = run({"hdr-info", path("scene.hdr")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* line :
         {"size: 120 x 80", "camera: Lumera K-5 Interior", "date: 2026:12:14 10:30:00",
          "shutter: 1/125 s", "aperture: f/8.0", "ISO: 200", "profile: Adobe RGB",
          "luminance: smallest", "luminance: largest"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(run({"write-hdr", path("x.hdr"), "--size", "0x5"}).exitCode, 2);
    EXPECT_EQ(run({"hdr-info", path("missing.hdr")}).exitCode, 1);

    // The size in bytes is the file's own past 2 and 4 GiB (bytes after the rows are not
    // read; the file is sparse and costs no disk).
    ASSERT_EQ(::truncate(path("scene.hdr").c_str(), off_t(5) << 30), 0);
    const lvtest::ProgramResult big = run({"hdr-info", path("scene.hdr")});
    EXPECT_EQ(big.exitCode, 0) << big.out;
    EXPECT_NE(big.out.find("size: 120 x 80 (5368709120 bytes"), std::string::npos) << big.out;
}

// Files that must not read as success with the wrong picture (XYZ taken as RGB; repeat markers
// taken as pixels of 6.6e35, "120 stops"), and refusals that say why, not a code alone.
TEST_F(Lvfile, RadianceFilesGiveTheRightPictureOrAReason) {
    auto file = [&](const char* name, const std::string& head, std::vector<uint8_t> pixels) {
        std::ofstream out(path(name), std::ios::binary);
        out << head;
        out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
        return path(name);
    };
    // Grey 1.0 and pure red of luminance 0.2125: 2.2 stops (1.8 when read as RGB).
    const std::string xyze = file("xyze.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 2\n",
                                  {128, 128, 128, 129, 254, 131, 11, 127});
    // 0.29 repeated over 600 pixels, then 0.0018 and 112 repeated: 15.9 stops.
    const std::string runs = file("runs.hdr", "#?RADIANCE\n\n-Y 2 +X 600\n",
                                  {10, 20, 30, 130, 1,   1,   1,  87,  1, 1, 1, 2,  // row 0
                                   1,  1,  1,  2,   200, 100, 50, 120, 1, 1, 1, 1,  // row 1
                                   7,  7,  7,  140, 1,   1,   1,  83,  1, 1, 1, 2});
    const std::string damaged = file("damaged.hdr", "#?RADIANCE\n-Y 1 +X 2\n", {50, 50, 50, 130});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines;
    } cases[] = {
        {{"hdr-info", xyze}, 0, {"size: 2 x 1", "range 2.2 stops (0 black pixels)"}},
        {{"hdr-info", runs}, 0, {"size: 600 x 2", "range 15.9 stops (0 black pixels)"}},
        {{"hdr-info", damaged},
         1,
         {"rgbe_dim: damaged header: the file ends before the empty line",
          "lvfile: rgbe_dim returned -2"}},
        {{"write-hdr", dir_.string(), "--size", "4x4"},
         1,
         {"lv_io_rgbe_write: " + dir_.string() + ": ", "lvfile: lv_io_rgbe_write returned -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const lvtest::ProgramResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}
