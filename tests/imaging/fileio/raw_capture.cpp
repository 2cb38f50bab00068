/*
 * Runs LVLibRaw processing on a DNG fixture built in memory and records the image at four callback
 * points: the mosaic before interpolation, after interpolation, and before and after conversion to
 * RGB. Snapshots of the shared image state and the histogram are kept with them. The first
 * callback overwrites the unpacked mosaic with a fixed pattern, so every later step works on known
 * data. The callbacks are installed after unpack and before lv_raw_process, which calls them. A
 * second helper runs highlight_recovery on a caller's buffer treated as a single row.
 */
#include "tests/imaging/fileio/raw_capture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "imaging/fileio/lvlibraw.h"
#include "tests/support/file_builders.h"

namespace lvtest_raw {
namespace {

// Collects the recorded steps while it processes. Each static callback receives the processing
// object through its void pointer and casts it back.
class Capture : public LVLibRaw {
  public:
    CapturedSteps steps;

    size_t pixels() const { return size_t(imgdata.sizes.width) * imgdata.sizes.height; }
    Pixels copy() const {
        Pixels p(pixels());
        std::memcpy(p.data(), imgdata.image, p.size() * sizeof p[0]);
        return p;
    }
    // Clears the image and histogram pointers of the snapshot, so the record holds no pointer into
    // buffers owned by the processing object.
    RawSharedImage record() {
        RawSharedImage m = shared_image();
        m.image = nullptr;
        m.histogram = nullptr;
        return m;
    }

    // Sets only the channel named by each pixel's Bayer colour f. The base is 9000 or 30000 in
    // alternating 5 x 7 blocks, plus 90 per column and hashed noise below 4000. It is then scaled
    // by (f + 1) / 2 and clamped to 65535. Pixel 0 with colour 0 gets 9000 / 2 = 4500.
    static void on_mosaic(void* self) {
        auto* c = static_cast<Capture*>(self);
        const int w = c->imgdata.sizes.width;
        for (size_t i = 0; i < c->pixels(); ++i) {
            const int row = int(i / size_t(w)), col = int(i % size_t(w));
            const int f = raw_bayer_colour(c->imgdata.idata.filters, row, col);
            // Stripes, a ramp and hashed noise: every gradient rule meets work.
            const uint32_t hash = (uint32_t(i) * 2654435761u) >> 20;
            const int v = ((row / 5 + col / 7) % 2 ? 30000 : 9000) + col * 90 + int(hash % 4000);
            std::memset(c->imgdata.image[i], 0, sizeof c->imgdata.image[i]);
            c->imgdata.image[i][f] = uint16_t(std::min(v * (f + 1) / 2, 65535));
        }
        c->steps.mosaic = c->copy();
        c->steps.atMosaic = c->record();
    }
    static void after_ppg(void* self) {
        auto* c = static_cast<Capture*>(self);
        c->steps.ppg = c->copy();
    }
    static void before_convert(void* self) {
        auto* c = static_cast<Capture*>(self);
        c->steps.beforeConvert = c->copy();
        c->steps.atConvert = c->record();
    }
    // The histogram is four rows of kRawHistogramSize counts, copied from the internal output data
    // as one flat block.
    static void after_convert(void* self) {
        auto* c = static_cast<Capture*>(self);
        c->steps.afterConvert = c->copy();
        const int* h = &c->libraw_internal_data.output_data.histogram[0][0];
        c->steps.histogram.assign(h, h + 4 * kRawHistogramSize);
    }

    // Opening or unpacking failures throw before anything is set. The quality setting and
    // callbacks go in after unpack, and user_qual 2 selects LibRaw's PPG interpolation, the step
    // that after_ppg follows.
    void run(lvtest::Bytes& file) {
        if (open_buffer(file.data(), file.size()) != LIBRAW_SUCCESS || unpack() != LIBRAW_SUCCESS)
            throw std::runtime_error("LibRaw refused the DNG fixture");
        imgdata.params.user_qual = 2;
        callbacks.pre_interpolate_cb = on_mosaic;
        callbacks.post_interpolate_cb = after_ppg;
        callbacks.pre_converttorgb_cb = before_convert;
        callbacks.post_converttorgb_cb = after_convert;
        RawInfo ri;
        if (lv_raw_process(&ri) != 0) throw std::runtime_error("processing failed");
    }
};

}  // namespace

// Builds a DNG fixture of the given size, processes it and moves the recorded steps out to the
// caller.
CapturedSteps capture_libraw_steps(int width, int height) {
    auto raw = std::make_unique<Capture>();
    lvtest::DngSpec spec;
    spec.width = uint32_t(width);
    spec.height = uint32_t(height);
    lvtest::Bytes file = lvtest::build_dng(spec);
    raw->run(file);
    return std::move(raw->steps);
}

// Lends the caller's pixels to a bare LVLibRaw as one row of pixels.size() four-channel pixels,
// with the given colour count and multipliers. It returns whatever highlight_recovery returns.
int lvlibraw_highlight_recovery(Pixels& pixels, int colors, const float mul[4]) {
    LVLibRaw raw;
    raw.imgdata.image = reinterpret_cast<ushort(*)[4]>(pixels.data());
    raw.imgdata.sizes.height = 1;
    raw.imgdata.sizes.width = ushort(pixels.size());
    raw.imgdata.idata.colors = colors;
    std::memcpy(raw.imgdata.color.pre_mul, mul, 4 * sizeof(float));
    const int partly = raw.highlight_recovery();
    raw.imgdata.image = nullptr;  // the pixels are the caller's
    return partly;
}

}  // namespace lvtest_raw
