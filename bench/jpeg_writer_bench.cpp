// LVwritejpg of a 6000 x 4000 16-bit RGB picture at quality 90 with the 16-to-8 flag (as the
// saver calls it, with a small settings packet), against libjpeg compressing the same rows
// already narrowed to 8 bits straight into a file, measured in the same run (counter
// ratio_to_libjpeg). Both write into the system's temporary folder.
//
// Goal: ratio_to_libjpeg at most 1.1.
//
// Shared 8-core VM, Release, load average 8-13: LVwritejpg 103-107 ms against 106-108 ms,
// ratio 0.97-0.99. The 16-bit samples (144 MB, twice what libjpeg reads) are narrowed by
// a helper thread a few 16-row bands ahead of the compressor.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::vector<uint16_t> make_picture() {
    std::vector<uint16_t> px(size_t(kWidth) * kHeight * 3);
    uint32_t noise = 12345;
    for (size_t y = 0; y < size_t(kHeight); ++y)
        for (size_t x = 0; x < size_t(kWidth); ++x) {
            uint16_t* p = &px[(y * kWidth + x) * 3];
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 22) - 512;
            const int base = int(60000.0 * x / kWidth * (0.3 + 0.7 * y / kHeight)) + 2000;
            for (int c = 0; c < 3; ++c)
                p[c] = uint16_t(std::min(65535, std::max(0, base * (8 + c) / 10 + n)));
        }
    return px;
}

void libjpeg_direct(const char* path, const std::vector<uint8_t>& rows8) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(rows8.data()) + size_t(cinfo.next_scanline) * kWidth * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

void BM_LVwritejpg_16to8_6000x4000_q90(benchmark::State& state) {
    const std::vector<uint16_t> picture = make_picture();
    std::vector<uint8_t> rows8(picture.size());
    for (size_t i = 0; i < picture.size(); ++i)
        rows8[i] = uint8_t(picture[i] >> 8);
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string ours = dir + "/lv_bench_writejpg_" + std::to_string(::getpid()) + ".jpg";
    const std::string plain = dir + "/lv_bench_libjpeg_" + std::to_string(::getpid()) + ".jpg";

    ImageFileInfo info;
    info.words[0] = kWidth;
    info.words[1] = kHeight;
    info.words[2] = 3;
    info.words[3] = 16;
    info.words[4] = info.words[5] = 300;
    info.words[7] = 1;
    info.words[10] = 1;
    MethodSettings settings;
    def_param(4, &settings);
    ExifBuf exif{};
    GpsBuf gps{};

    // The two runs alternate, so that the load of a shared machine weighs on both alike.
    libjpeg_direct(plain.c_str(), rows8);
    double direct = 0, writer = 0;
    for (auto _ : state) {
        auto t0 = lvbench::Clock::now();
        libjpeg_direct(plain.c_str(), rows8);
        direct += lvbench::seconds_since(t0);
        t0 = lvbench::Clock::now();
        benchmark::DoNotOptimize(LVwritejpg(ours.c_str(), 90, &info, kWidth * 3, nullptr, &exif,
                                            &gps, 0, nullptr, 4, &settings, picture.data()));
        writer += lvbench::seconds_since(t0);
    }
    const double n = double(state.iterations());
    std::remove(ours.c_str());
    std::remove(plain.c_str());
    state.counters["LVwritejpg_ms"] = writer / n * 1e3;
    state.counters["libjpeg_ms"] = direct / n * 1e3;
    state.counters["ratio_to_libjpeg"] = writer / direct;
}
BENCHMARK(BM_LVwritejpg_16to8_6000x4000_q90)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
