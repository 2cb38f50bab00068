// The image decoder on 24 MP photos held in memory: a 6000 x 4000 16-bit RGB TIFF (uncompressed
// strips of 16 rows, as converters write them) and a 6000 x 4000 RGB JPEG (quality 90, 4:2:0,
// its profile in three APP2 chunks). x_memcpy compares each call with a copy of the decoded
// bytes (144 MB and 72 MB) between warm buffers, measured in the same run.
//
// Goal: decoding five photos a small share of the whole job's loading (bench/job_pipeline):
// a TIFF near a memcpy of its pixels, a JPEG at libjpeg's own speed.
//
// Shared 8-core machine (load average about 50), Release, one decoding thread: TIFF 34 ms
// (first call 58-84 ms, x_memcpy 1.4-1.6); JPEG smooth 73-76 ms (first 91-95 ms, x_memcpy
// 4.6-5.0), textured 239-252 ms (first 242-272 ms, x_memcpy 13-16).
#include <benchmark/benchmark.h>

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/bench_timing.h"
#include "platform/image_decoder.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

void run(benchmark::State& state, const lvtest::Bytes& file, platform::ImageDecoder::TypeHint hint,
         size_t decodedBytes) {
    bool ok = true;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const QList<platform::Bitmap> reps =
            platform::ImageDecoder::representations(std::span<const uint8_t>(file), hint);
        ok = reps.size() == 1 && reps[0].byteCount() == decodedBytes && ok;
        if (!reps.isEmpty()) benchmark::DoNotOptimize(reps[0].pixels());
    });
    if (!ok) state.SkipWithError("a decode failed");
    state.counters["ms_per_call"] = t.perCall * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["memcpy_ms"] = lvbench::memcpy_seconds(decodedBytes, 5) * 1e3;
    state.counters["x_memcpy"] = t.perCall / (state.counters["memcpy_ms"] / 1e3);
}

void BM_image_decoder_tiff16(benchmark::State& state) {
    run(state, lvbench::tiff16_with_profile(kWidth, kHeight),
        platform::ImageDecoder::TypeHint::Tiff, size_t(kWidth) * kHeight * 6);
}
BENCHMARK(BM_image_decoder_tiff16)->Unit(benchmark::kMillisecond)->Iterations(5);

// textured: the smooth pattern with +-24 of hashed noise, so that the entropy decoder works
// about as hard as on a detailed photo (a file of 9.7 MB in place of 0.5 MB).
void BM_image_decoder_jpeg(benchmark::State& state) {
    lvtest::JpegImage img;
    img.width = kWidth;
    img.height = kHeight;
    if (state.range(0)) {
        img.pixels = lvtest::jpeg_pattern(img);
        uint32_t h = 12345;
        for (uint8_t& v : img.pixels) {
            h = h * 1664525u + 1013904223u;
            v = uint8_t(std::clamp(int(v) + int(h >> 24) % 49 - 24, 0, 255));
        }
    }
    const lvtest::Bytes icc = lvtest::build_icc();
    const auto parts = lvtest::icc_chunk_payloads(icc, 3);
    lvtest::JpegBuilder b(img);
    b.icc_chunk(2, 3, parts[1]).icc_chunk(1, 3, parts[0]).icc_chunk(3, 3, parts[2]);
    const lvtest::Bytes file = b.bytes();
    state.counters["file_MB"] = double(file.size()) / 1e6;
    run(state, file, platform::ImageDecoder::TypeHint::Jpeg, size_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_image_decoder_jpeg)
    ->ArgName("textured")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Kinds libtiff's RGBA reader decodes, 6000 x 4000 LZW in memory: an 8-bit palette image (3-3-2
// colours) and YCbCr subsampled 2 x 2, each in strips of 16 rows and in one strip (the palette
// strip decoded row by row a band at a time, the YCbCr one, under 32 megapixels, in one band).
// The pixels are the real photo tiff/derived_from_raw/g2_srgb_16bit.tif repeated over the frame
// when the sample files are present, else the textured JPEG pattern.
// Shared 8-core machine (load about 5), Release, real photo: palette (3.1 MB file) 43.5 ms in
// strips, 42.8 ms in one strip; YCbCr (25.6 MB) 191 ms and 203 ms: the same as reading the
// whole image in one call (43.8, 43.6, 194, 205 ms). A YCbCr strip read in two parts by the
// reader (16 and 8 megapixels) took 299 ms, its first part decoded twice.
lvtest::Bytes rgba_kind_tiff(bool ycbcr, uint32_t rowsPerStrip) {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    bool filled = false;
    const auto photo = lvtest::testdata_file("tiff/derived_from_raw/g2_srgb_16bit.tif");
    if (TIFF* in = TIFFOpen(photo.c_str(), "r")) {
        uint32_t w = 0, h = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint16_t> line(size_t(TIFFScanlineSize(in)) / 2);
        std::vector<uint8_t> src(size_t(w) * h * 3);
        bool ok = w > 0 && h > 0 && line.size() >= size_t(w) * 3;
        for (uint32_t y = 0; ok && y < h; ++y) {
            ok = TIFFReadScanline(in, line.data(), y) >= 0;
            for (size_t i = 0; ok && i < size_t(w) * 3; ++i)
                src[size_t(y) * w * 3 + i] = uint8_t(line[i] >> 8);
        }
        TIFFClose(in);
        for (uint32_t y = 0; ok && y < uint32_t(kHeight); ++y)
            for (uint32_t x = 0; x < uint32_t(kWidth); ++x)
                std::copy_n(&src[(size_t(y % h) * w + x % w) * 3], 3,
                            &rgb[(size_t(y) * kWidth + x) * 3]);
        filled = ok;
    }
    if (!filled) {
        lvtest::JpegImage img;
        img.width = kWidth;
        img.height = kHeight;
        rgb = lvtest::jpeg_pattern(img);
    }
    char name[] = "/tmp/lv_bench_rgba_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ycbcr ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (ycbcr) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    } else {
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[size_t(i)] = uint16_t((i >> 5) * 65535 / 7);
            g[size_t(i)] = uint16_t((i >> 2 & 7) * 65535 / 7);
            b[size_t(i)] = uint16_t((i & 3) * 65535 / 3);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    for (uint32_t y0 = 0; y0 < uint32_t(kHeight); y0 += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, uint32_t(kHeight) - y0);
        std::vector<uint8_t> strip;
        strip.reserve(size_t(kWidth) * rows * 3);
        if (!ycbcr) {
            for (size_t i = size_t(y0) * kWidth; i < size_t(y0 + rows) * kWidth; ++i)
                strip.push_back(uint8_t((rgb[3 * i] & 0xE0) | (rgb[3 * i + 1] >> 5) << 2 |
                                        rgb[3 * i + 2] >> 6));
        } else {
            // 2 x 2 blocks: four luma samples, then the mean Cb and Cr (ITU-R BT.601, full range).
            for (uint32_t by = y0; by < y0 + rows; by += 2)
                for (uint32_t bx = 0; bx < uint32_t(kWidth); bx += 2) {
                    double cb = 0, cr = 0;
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint32_t y = std::min(by + k / 2, uint32_t(kHeight) - 1);
                        const uint8_t* p = &rgb[(size_t(y) * kWidth + bx + k % 2) * 3];
                        strip.push_back(uint8_t(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] + 0.5));
                        cb += -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
                        cr += 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
                    }
                    strip.push_back(uint8_t(std::clamp(cb / 4 + 128.5, 0.0, 255.0)));
                    strip.push_back(uint8_t(std::clamp(cr / 4 + 128.5, 0.0, 255.0)));
                }
        }
        TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), strip.data(),
                              tmsize_t(strip.size()));
    }
    TIFFClose(tif);
    lvtest::Bytes out = lvtest::read_file(name);
    std::remove(name);
    return out;
}

void BM_image_decoder_tiff_rgba(benchmark::State& state) {
    const bool ycbcr = state.range(0) != 0;
    const lvtest::Bytes file = rgba_kind_tiff(ycbcr, state.range(1) ? uint32_t(kHeight) : 16);
    state.counters["file_MB"] = double(file.size()) / 1e6;
    run(state, file, platform::ImageDecoder::TypeHint::Tiff, size_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_image_decoder_tiff_rgba)
    ->ArgNames({"ycbcr", "one_strip"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Small raw files, one call after another on one thread, as a folder of photos is browsed or
// fuzzed: a 64 x 48 DNG with a 40 x 30 JPEG preview (read, processed, turned), and the same
// file with its raw data moved past its end (the preview alone). LibRaw's own work per file
// (interpolation buffers, gamma and Lab tables) stays; the object it reads with is the thread's.
// Shared 8-core machine (load about 5), Release, OMP_NUM_THREADS=1: 1.2 ms and 0.04 ms a call,
// the same within noise as with a new LibRaw object for every file (glibc hands the object's
// megabyte back warm). Under the sanitizers each new object was fresh pages to clear: there
// the thread's object makes the fuzz target's replay of its corpus about 4 times faster.
// Without OMP_NUM_THREADS=1 LibRaw's OpenMP team makes the first case about 15 ms.
void BM_image_decoder_small_raw(benchmark::State& state) {
    lvtest::JpegImage thumb;
    thumb.width = 40;
    thumb.height = 30;
    lvtest::DngSpec spec;
    spec.orientation = 6;
    spec.preview = lvtest::encode_jpeg(thumb);
    lvtest::Bytes file = lvtest::build_dng(spec);
    size_t want = 2;
    if (state.range(0)) {
        // IFD0's StripOffsets (273) pointed far past the end of the file.
        const uint32_t ifd0 = uint32_t(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24);
        const uint16_t entries = uint16_t(file[ifd0] | file[ifd0 + 1] << 8);
        for (uint32_t e = 0; e < entries; ++e) {
            uint8_t* entry = &file[ifd0 + 2 + 12 * e];
            if ((entry[0] | entry[1] << 8) == 273) entry[8] = entry[9] = entry[10] = 0xF0;
        }
        want = 1;
    }
    bool ok = true;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const QList<platform::Bitmap> reps = platform::ImageDecoder::representations(
            std::span<const uint8_t>(file), platform::ImageDecoder::TypeHint::Raw);
        ok = size_t(reps.size()) == want && ok;
    });
    if (!ok) state.SkipWithError("a decode gave the wrong representations");
    state.counters["ms_per_call"] = t.perCall * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
}
BENCHMARK(BM_image_decoder_small_raw)
    ->ArgName("raw_data_outside")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
