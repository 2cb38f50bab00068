// Colour adjustment of a rendered 8- or 16-bit image, in place. Per pixel: an
// optional levels stretch (the fusion methods' clips), then the pixel's hue
// picks an entry of the record's hue tables, and the pixel keeps its minimum
// and spread but takes that entry's RGB shape (saturation, hue shift),
// brightened in proportion to its saturation by the brightness list; then the
// brightness power, and the colour temperature as X and Z gains in linear
// light. With an adjustment map a labelled pixel blends in the result of its
// label's record by the map weight. Tables are built once per call; the pixel
// work is a pure function of the row, so bands may run on any thread count.
#include <cmath>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

using lv_core_internal::finite_or_zero;

namespace {

// Labels are bytes and 255 means none, so no more than 255 further records can
// ever be used.
constexpr int kMaxLabels = 255;

// Pixels per step of the band work.
constexpr int kChunk = 256;

// Per band: the values of one record that the pixel loop uses.
struct RecordWork {
    const float* colors;      // 3N floats
    const float* brightness;  // N floats
    int brightnessInUse;
    float power;  // 1 = no brightness change
    float factor;
    bool temperature;
    float gainX, gainZ;
};

template <typename Sample>
void adjust_rows(const ColorAdjustPlan& plan, Sample* image, const uint8_t* map, int rows) {
    const DimParams& dim = plan.dim;
    const int n = kColorTableSize;
    const float top = float(n - 1);
    const int sMax = dim.bpsOut == 16 ? 65535 : 255;
    const float s = float(sMax);
    const int spp = dim.spp;
    // Red is the first channel and blue the last, the other way round for bgrOrder.
    const lv_core_internal::RgbOffsets rgb = lv_core_internal::rgb_offsets(spp, dim.bgrOrder);
    const size_t ri = rgb.r, gi = rgb.g, bi = rgb.b;
    const bool stretch = plan.stretchScale > 1;
    const int labels = map ? plan.labels : 0;

    RecordWork work[kMaxLabels + 1];
    for (int r = 0; r <= labels; ++r) {
        const ColorAdjustRecord& rec = plan.records[r];
        RecordWork& w = work[r];
        w.colors = plan.colorTables + size_t(r) * 3 * n;
        w.brightness = plan.brightnessTables + size_t(r) * n;
        w.brightnessInUse = rec.brightnessInUse;
        w.power = static_cast<float>(std::exp(rec.brightness * -0.03465735902799726));
        w.factor = rec.factor;
        w.temperature = rec.temperature != 0;
        w.gainX = w.gainZ = 1;
        if (w.temperature) {
            // v from -10 to 10 gives 9100 K down to 3900 K.
            const int kelvin = static_cast<int>(6500.0 - 260.0 * rec.temperature);
            lv_core_internal::temperature_gains(kelvin, &w.gainX, &w.gainZ);
        }
    }

    // The pixels of a row go through in chunks, one step at a time: each step is
    // a short loop of independent iterations, so the processor overlaps the
    // divisions and table reads of many pixels instead of following one
    // pixel's long chain.
    float chan[3][kChunk];  // 0 to 1, red, green, blue
    float mxs[kChunk], ms[kChunk];
    int hues[kChunk], weights[kChunk], records[kChunk];
    int out[kChunk][3], other[kChunk][3];

    for (int y = 0; y < rows; ++y) {
        Sample* row = image + size_t(y) * size_t(dim.rowOut);
        const uint8_t* mapRow = labels > 0 ? map + size_t(y) * 2 * size_t(dim.width) : nullptr;
        for (int x0 = 0; x0 < dim.width; x0 += kChunk) {
            const int count = dim.width - x0 < kChunk ? dim.width - x0 : kChunk;
            Sample* px = row + size_t(x0) * size_t(spp);

            for (int i = 0; i < count; ++i) {
                const Sample* p = px + size_t(i) * size_t(spp);
                chan[0][i] = p[ri] / s;
                chan[1][i] = p[gi] / s;
                chan[2][i] = p[bi] / s;
            }
            if (stretch) {
                for (int c = 0; c < 3; ++c)
                    for (int i = 0; i < count; ++i) {
                        float v = (chan[c][i] - plan.stretchOffset) * plan.stretchScale;
                        v = v > 0.0f ? v : 0.0f;
                        chan[c][i] = v < 1.0f ? v : 1.0f;
                    }
            }
            for (int i = 0; i < count; ++i) {
                const float rgb[3] = {chan[0][i], chan[1][i], chan[2][i]};
                float hsv[3];
                rgb2hsv_norm(rgb, hsv);
                float m = static_cast<float>(hsv[2] * (1.0 - hsv[1]));
                m = m > 0.0f ? m : 0.0f;
                ms[i] = m < 1.0f ? m : 1.0f;
                mxs[i] = hsv[2];
                hues[i] = static_cast<int>(hsv[0] * top);
            }

            // Map weight w (0 = main record only, 256 = the label's record only).
            bool anyLabel = false;
            for (int i = 0; i < count; ++i) {
                weights[i] = 0;
                records[i] = 0;
            }
            if (mapRow) {
                const uint8_t* mp = mapRow + 2 * size_t(x0);
                for (int i = 0; i < count; ++i) {
                    const int labelByte = mp[2 * i + 1];
                    if (labelByte == 255) continue;
                    const int weightByte = mp[2 * i];
                    weights[i] = weightByte == 0 ? 0 : weightByte + 1;
                    records[i] = (labelByte < labels - 1 ? labelByte : labels - 1) + 1;
                    anyLabel = anyLabel || weights[i] > 0;
                }
            }

            const RecordWork& w0 = work[0];
            for (int i = 0; i < count; ++i) {
                if (weights[i] < 256)
                    rgb_color_adjust(ms[i], mxs[i], hues[i], w0.brightness, w0.brightnessInUse,
                                     w0.colors, w0.power, w0.factor, s, out[i]);
            }
            if (w0.temperature) {
                for (int i = 0; i < count; ++i) {
                    if (weights[i] < 256)
                        rgb_temperature_adjust(out[i], plan.toXYZ, plan.fromXYZ, w0.gainX, w0.gainZ,
                                               plan.linear, plan.encode, sMax);
                }
            }
            if (anyLabel) {
                for (int i = 0; i < count; ++i) {
                    const int wt = weights[i];
                    if (wt == 0) continue;
                    const RecordWork& w = work[records[i]];
                    rgb_color_adjust(ms[i], mxs[i], hues[i], w.brightness, w.brightnessInUse,
                                     w.colors, w.power, w.factor, s, other[i]);
                    if (w.temperature)
                        rgb_temperature_adjust(other[i], plan.toXYZ, plan.fromXYZ, w.gainX, w.gainZ,
                                               plan.linear, plan.encode, sMax);
                    for (int c = 0; c < 3; ++c) {
                        const int base = wt < 256 ? out[i][c] : 0;
                        out[i][c] = (base * (256 - wt) + other[i][c] * wt) >> 8;
                    }
                }
            }

            for (int i = 0; i < count; ++i) {
                Sample* p = px + size_t(i) * size_t(spp);
                p[ri] = static_cast<Sample>(out[i][0]);
                p[gi] = static_cast<Sample>(out[i][1]);
                p[bi] = static_cast<Sample>(out[i][2]);
            }
        }
    }
}

}  // namespace

int adjust_colors_orig(const ColorAdjustPlan& plan, void* image, const uint8_t* map, int rows) {
    if (plan.dim.bpsOut == 16)
        adjust_rows(plan, static_cast<uint16_t*>(image), map, rows);
    else
        adjust_rows(plan, static_cast<uint8_t*>(image), map, rows);
    return rows;
}

int adjust_colors_threaded(const ColorAdjustPlan& plan, void* image, const uint8_t* map,
                           const RowBand& band) {
    const size_t first = size_t(band.firstRow);
    const size_t sampleBytes = plan.dim.bpsOut == 16 ? 2 : 1;
    uint8_t* rows = static_cast<uint8_t*>(image) + first * size_t(plan.dim.rowOut) * sampleBytes;
    const uint8_t* mapRows = map ? map + first * 2 * size_t(plan.dim.width) : nullptr;
    return adjust_colors_orig(plan, rows, mapRows, band.rows);
}

int lv_adjust_colors(int nThreads, int mode, int method, const MethodSettings* s,
                     const uint8_t* map, void* image, DimParams dim) {
    if (!s || !image || dim.width <= 0 || dim.height <= 0) return 1;
    if (mode < 0 || mode > 2) mode = 0;

    const bool fusion = method == kMethodFusionNatural || method == kMethodFusionInterior;
    const float whiteClip = fusion ? finite_or_zero((*s)[fn_slot::kWhiteClip]) : 0.0f;
    const float blackClip = fusion ? finite_or_zero((*s)[fn_slot::kBlackClip]) : 0.0f;
    const bool clip = whiteClip > 0 || blackClip > 0;

    int labels = 0;
    if (map) {
        const float count = finite_or_zero((*s)[common_slot::kAdjustmentBlocks]);
        if (count > 0) labels = count < kMaxLabels ? static_cast<int>(count) : kMaxLabels;
    }

    bool anything = clip;
    for (int r = 0; r <= labels && !anything; ++r) {
        const MethodSettings* rec = s + r;
        if (method == kMethodToneBalancer && (*rec)[tb_slot::kColorFactor] != 0) anything = true;
        if (has_color_param(method, rec) > 0) anything = true;
    }
    if (!anything) return 1;

    const size_t records = size_t(labels) + 1;
    const size_t n = kColorTableSize;
    WorkBuffer<ColorAdjustRecord> values = alloc_work<ColorAdjustRecord>(records);
    WorkBuffer<float> colorTables = alloc_work<float>(records * 3 * n);
    WorkBuffer<float> brightnessTables = alloc_work<float>(records * n);
    if (!values || !colorTables || !brightnessTables) return kErrNoMemory;

    ColorAdjustPlan plan{};
    plan.dim = dim;
    plan.labels = labels;
    plan.records = values.get();
    plan.colorTables = colorTables.get();
    plan.brightnessTables = brightnessTables.get();
    getRGB_to_from_XYZ(mode, plan.toXYZ, plan.fromXYZ);

    // Levels stretch of the fusion clips: lo = black x 0.015, hi = 1 - white x 0.015.
    plan.stretchOffset = 0;
    plan.stretchScale = 1;
    if (clip) {
        const float lo = blackClip * 0.015f;
        const float hi = 1 - whiteClip * 0.015f;
        plan.stretchOffset = lo;
        if (hi > lo) plan.stretchScale = 1 / (hi - lo);
    }

    bool temperature = false;
    for (size_t r = 0; r < records; ++r) {
        float saturation, temp, brightness;
        const int used = getColorAdjustmentLUTs(
            method, s + r, kColorTableSize, kColorListLength, &saturation, &temp, &brightness,
            colorTables.get() + r * 3 * n, brightnessTables.get() + r * n);
        if (used < 0) return used;
        ColorAdjustRecord& v = values[r];
        v.temperature = temp;
        v.brightness = brightness;
        v.brightnessInUse = used;
        v.factor = method == kMethodToneBalancer
                       ? finite_or_zero(s[r][tb_slot::kColorFactor]) * 0.1f
                       : 0.0f;
        if (temp != 0) temperature = true;
    }

    // Gamma tables for the temperature step, which works in linear light.
    WorkBuffer<float> linear;
    WorkBuffer<uint16_t> encode;
    if (temperature) {
        const int sMax = dim.bpsOut == 16 ? 65535 : 255;
        const double gamma = mode == 2 ? 1.8 : 2.2;
        linear = alloc_work<float>(size_t(sMax) + 1);
        encode = alloc_work<uint16_t>(size_t(sMax) + 1);
        if (!linear || !encode) return kErrNoMemory;
        for (int j = 0; j <= sMax; ++j) {
            const double x = double(j) / sMax;
            const double lin = std::pow(x, gamma);
            linear[size_t(j)] = static_cast<float>(lin < 1 ? lin : 1.0);
            const double enc = sMax * std::pow(x, 1 / gamma);
            encode[size_t(j)] = static_cast<uint16_t>(enc < sMax ? enc : double(sMax));
        }
        plan.linear = linear.get();
        plan.encode = encode.get();
    }

    const int bands = nThreads < 2 || dim.height / nThreads < 3 ? 1 : nThreads;
    const uint8_t* bandMap = labels > 0 ? map : nullptr;
    return row_bands(bands, dim.height, [&](const RowBand& band) {
        return adjust_colors_threaded(plan, image, bandMap, band);
    });
}
