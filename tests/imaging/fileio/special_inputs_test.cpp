// Every reader of a path, given a FIFO, a folder or an endless device. The FIFO has no writer
// and is never opened for writing here, so a reader that opened it the ordinary way would wait
// in open() for good: each call must come back at once with the reader's open code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <libraw/libraw_const.h>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/raw_rules.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Creates a FIFO named "pipe" and an empty directory named "folder" inside the test's temporary
// directory.
class SpecialInputs : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // If the base SetUp failed fatally, dir_ cannot be used, so nothing is created.
        if (HasFatalFailure()) return;
        // The test needs a real FIFO, so a failing mkfifo stops it here.
        ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
        fs::create_directory(dir_ / "folder");
    }
};

}  // namespace

// Every reader is called on all three inputs and must return its refusal code; a reader that
// blocked on the FIFO would hang the test instead of failing it.
TEST_F(SpecialInputs, EveryReaderRefusesThemAtOnceWithItsOpenCode) {
    ImageFileInfo info{};
    info.words[0] = info.words[1] = 1;
    info.words[2] = 8;
    info.words[3] = 3;
    ExifInfo exif;
    ExifBuf exifBuf{};
    OutColorSpaceInfo cs;
    RawInfo raw{};
    RawConvertOptions options;
    MethodSettings settings{};
    // Each call gets buffers at least as large as the sizes it is passed: 64 bytes, 64 samples,
    // and 4 bytes for IPTC and XMP.
    std::vector<uint8_t> bytes(64);
    std::vector<uint16_t> samples(64);
    uint32_t offsets[2] = {8, 8};
    int dim[3];
    float lo, hi, mean;
    char text[64];
    const float minima[1] = {0}, maxima[1] = {1};

    struct Reader {
        const char* name;
        std::function<int(const char*)> read;
        int refused;
    };
    // Most readers refuse with kErrOpen. raw_convert2 refuses with LIBRAW_IO_ERROR, and
    // read_canon_lens returns a bool, which is mapped to 1 or kErrOpen so the same check applies.
    const Reader readers[] = {
        {"getTiffInfo", [&](const char* p) { return getTiffInfo(p, &info); }, kErrOpen},
        {"tif_profile", [&](const char* p) { return tif_profile(p, bytes.data(), 64); }, kErrOpen},
        {"getPsdInfo", [&](const char* p) { return getPsdInfo(p, &info); }, kErrOpen},
        {"psd_profile", [&](const char* p) { return psd_profile(p, bytes.data(), 64); }, kErrOpen},
        {"load_psd", [&](const char* p) { return load_psd(0, p, &info, 3, bytes.data()); },
         kErrOpen},
        {"infojpg", [&](const char* p) { return infojpg(p, &info); }, kErrOpen},
        {"jpg_profile", [&](const char* p) { return jpg_profile(p, bytes.data(), 64); }, kErrOpen},
        {"getExifData JPEG", [&](const char* p) { return getExifData(p, kExifJpeg, &exif); },
         kErrOpen},
        {"getExifData TIFF", [&](const char* p) { return getExifData(p, kExifTiff, &exif); },
         kErrOpen},
        {"read_iptc", [&](const char* p) { return read_iptc(p, 4, 0, bytes.data()); }, kErrOpen},
        {"extract_xmp", [&](const char* p) { return extract_xmp(p, 4, 0, text); }, kErrOpen},
        {"arr_from_tiffOffset",
         [&](const char* p) { return arr_from_tiffOffset(p, 2, 8, offsets); }, kErrOpen},
        {"read_strip_tif",
         [&](const char* p) {
             return read_strip_tif(p, 0, 1, 1, 1, 3, 8, 1, 1, offsets, 2, bytes.data());
         },
         kErrOpen},
        {"update_tif_profile",
         [&](const char* p) { return update_tif_profile(4, bytes.data(), p); }, kErrOpen},
        {"get_raw_info", [&](const char* p) { return get_raw_info(p, &cs, &raw); }, kErrOpen},
        {"raw_convert2",
         [&](const char* p) { return raw_convert2(1, p, &options, &raw, 0, 0, samples.data()); },
         LIBRAW_IO_ERROR},
        {"read_canon_lens",
         [&](const char* p) { return lv::fileio::read_canon_lens(p, text) ? 1 : kErrOpen; },
         kErrOpen},
        {"lv_io_read_rgbe", [&](const char* p) { return lv_io_read_rgbe(1, 1, p, bytes.data()); },
         kErrOpen},
        {"lv_io_read_preview_rgbe",
         [&](const char* p) { return lv_io_read_preview_rgbe(1, 1, 1, 1, p, bytes.data()); },
         kErrOpen},
        {"replaceOutliersWithMinMax",
         [&](const char* p) {
             return replaceOutliersWithMinMax(1, minima, maxima, p, 1, 1, bytes.data());
         },
         kErrOpen},
        {"rgbe_dim", [&](const char* p) { return rgbe_dim(p, dim); }, kErrOpen},
        {"extract_rgbe_exif", [&](const char* p) { return extract_rgbe_exif(p, &exifBuf); },
         kErrOpen},
        {"fp2rgbe", [&](const char* p) { return fp2rgbe(p, &info, &lo, &hi, &mean, bytes.data()); },
         kErrOpen},
        {"parse_xmp", [&](const char* p) { return parse_xmp(p, 1, &settings); }, kErrOpen},
    };
    // /dev/zero never ends, so a reader that read until end of file would never return.
    const std::string inputs[] = {(dir_ / "pipe").string(), (dir_ / "folder").string(),
                                  "/dev/zero"};
    // Readers may print while they refuse; capturing both streams keeps that output out of the
    // test log, and the captured text is then thrown away.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const std::string& input : inputs) {
        for (const Reader& r : readers) {
            SCOPED_TRACE(input + " through " + r.name);
            EXPECT_EQ(r.read(input.c_str()), r.refused);
        }
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // Afterwards the pipe must still be a FIFO and the folder must still be empty, so no reader
    // replaced them or wrote into them.
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}
