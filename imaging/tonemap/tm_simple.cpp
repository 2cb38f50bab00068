// Tone Compressor: a global photoreceptor-style operator after Reinhard and Devlin's
// "Dynamic range reduction inspired by photoreceptor physiology" (2005). Each channel value
// x of a pixel maps to M x / (x + (f Ia)^m), where the adaptation level Ia blends the
// pixel's own luminance with the image's median (light adaptation c); the responses of the
// darkest and brightest pixels, less the clips, are stretched to 0..M. The key, the contrast
// exponent m and the median come from the log-luminance statistics. Then optional steps: a
// white-point shift, an HSL saturation boost, and the per-colour tables built once per call.
//
// A flat scene (flat_log_range) has no darkest and brightest response to stretch between:
// its range runs from 0 to twice the response of its median at Brightness 0, so that it
// renders an even mid grey, and the Brightness setting still moves it.
//
// Out-of-range settings are held where the maths needs them: c to 0..1 (a negative
// adaptation level would make (f Ia)^m NaN), and an empty or inverted output range fails
// with kErrNoRange instead of an infinite stretch. Every float reaches an integer only when
// finite and in range.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::kelvin_of;
using lv_tonemap_internal::sanitized;
using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;
using lv_tonemap_internal::to_sample;

namespace {

constexpr int kTable = kColorTableSize;

// How one settings record renders a pixel once Ia is known.
struct Look {
    float f;            // intensity factor
    float bottom, inv;  // output range
    float saturation;
    int saturationOn;
    int temperatureOn;
    float wx, wz;
    int built, brightOn;
    const float* shape;   // kTable x 3
    const float* bright;  // kTable
};

// The response of a pixel at scaled value x to the output range 0..M, before the stretch.
inline double response_of(double scaled, float f, float c, float lg, float m, float maxOut) {
    return double(maxOut) * scaled /
           (scaled + 1e-20 + std::pow(double(f) * (double(c) * scaled + lg), double(m)));
}

// The responses that the output range runs between, for the intensity factor f.
inline void response_range(const ToneCompressorConstants& k, float f, float maxOut, double* lo,
                           double* hi) {
    if (k.flat) {
        *lo = 0.0;
        *hi = 2.0 * response_of(k.adaptation, 1.0f, k.lightAdapt, k.globalTerm, k.exponent, maxOut);
        return;
    }
    *hi = response_of(k.scaledMax, f, k.lightAdapt, k.globalTerm, k.exponent, maxOut);
    *lo = response_of(k.scaledMin, f, k.lightAdapt, k.globalTerm, k.exponent, maxOut);
}

inline float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Saturation and the colour tables, on a colour in 0..1 (or beyond, before the store).
inline void finish(const Look& k, float out[3]) {
    if (k.saturationOn) {
        float hsl[3];
        rgb2hsl_norm(out, hsl);
        hsl[1] = std::min(hsl[1] * k.saturation, 1.0f);
        hsl2rgb_norm(hsl, out);
    }
    if (k.built) {
        float hsv[3];
        rgb2hsv_norm(out, hsv);
        float v = hsv[2];
        float w = clamp01(v * (1.0f - hsv[1]));
        const float hf = hsv[0] * float(kTable - 1);
        const int h = hf > 0.0f ? (hf < float(kTable - 1) ? int(hf) : kTable - 1) : 0;
        if (k.brightOn && v > 0.0f) {
            const float x = (2.0f * k.bright[h] - 1.0f) * (1.0f - w / v) + 1.0f;
            v *= x;
            w *= x;
        }
        const float* e = k.shape + 3 * size_t(h);
        for (int i = 0; i < 3; ++i)
            out[i] = clamp01(e[i] * (v - w) + w);
    }
}

// The response of one channel value (already scaled by s) and its place in the output range.
inline float respond_channel(float x, double sigma, float maxOut, float bottom, float inv) {
    const float v = float(double(maxOut * x) / (double(x) + 1e-20 + sigma));
    return (v - bottom) * inv;
}

// Steps from the response to the final colour of one pixel.
inline void respond(const Look& k, float m, float maxOut, float s, float ia, const float rgb[3],
                    float out[3]) {
    const double sigma = std::pow(double(k.f) * double(ia), double(m));
    for (int i = 0; i < 3; ++i)
        out[i] = respond_channel(s * rgb[i], sigma, maxOut, k.bottom, k.inv);
    finish(k, out);
}

// respond_channel over a row of one channel: the three divisions a pixel are most of the
// render's time, and here they vectorise. Same operations as the pixel form, so the same bytes.
[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off")]] void respond_row(
    const float* x, const double* sigma, float* out, int n, float maxOut, float bottom, float inv) {
    for (int i = 0; i < n; ++i)
        out[i] = respond_channel(x[i], sigma[i], maxOut, bottom, inv);
}

template <typename Out>
inline void store(Out* px, int spp, int bgr, float maxOut, const float c[3]) {
    const int ri = bgr ? spp - 1 : 0, bi = bgr ? 0 : spp - 1, gi = (spp - 1) / 2;
    px[ri] = Out(to_sample(c[0] * maxOut, maxOut));
    px[gi] = Out(to_sample(c[1] * maxOut, maxOut));
    px[bi] = Out(to_sample(c[2] * maxOut, maxOut));
}

template <typename Out>
inline void store_black(Out* px, int spp, int bgr) {
    const float zero[3] = {0, 0, 0};
    store(px, spp, bgr, 1.0f, zero);
}

// Row buffers of the main-record path: per channel the scaled values and the positions in
// the output range, per pixel sigma and the black mark.
struct RowScratch {
    float* x[3];
    float* o[3];
    double* sigma;
    uint8_t* black;
};

struct RenderPlan {
    const ToneCompressorConstants* k;
    const RowScratch* rows;  // null: every pixel on its own
    Look main;
    const Look* blocks;  // n blocks, or null
    int n;
    const float* table;
    int start, end;
    float maxOut;
};

// A pixel's source colour and scale; false for a black PlanarRgbeImage pixel.
template <bool FloatIn>
inline bool read_pixel(const uint8_t* srow, size_t w, size_t spp, int x, const float* table,
                       float a, float rgb[3], float* s) {
    if constexpr (FloatIn) {
        const uint8_t* q = srow + size_t(x) * spp * sizeof(float);
        std::memcpy(&rgb[0], q, sizeof(float));
        std::memcpy(&rgb[1], q + (spp - 1) / 2 * sizeof(float), sizeof(float));
        std::memcpy(&rgb[2], q + (spp - 1) * sizeof(float), sizeof(float));
        *s = a;
        return true;
    } else {
        const uint8_t e = srow[3 * w + size_t(x)];
        if (e == 0) return false;
        rgb[0] = srow[size_t(x)];
        rgb[1] = srow[w + size_t(x)];
        rgb[2] = srow[2 * w + size_t(x)];
        *s = table[e] * a;
        return true;
    }
}

// One row with the main record only, in three passes: the per-pixel adaptation and its
// power, the responses a channel at a time, then the finishing steps and the store.
template <typename Out, bool FloatIn>
void render_row_main(const RenderPlan& p, const DimParams& dim, const uint8_t* srow, Out* orow) {
    const size_t w = size_t(dim.width), spp = size_t(dim.spp);
    const float a = p.k->scale, c = p.k->lightAdapt, lg = p.k->globalTerm, m = p.k->exponent;
    const RowScratch& r = *p.rows;
    const Look& k = p.main;
    const int n = p.end - p.start;
    for (int j = 0; j < n; ++j) {
        float rgb[3], s;
        if (!read_pixel<FloatIn>(srow, w, spp, p.start + j, p.table, a, rgb, &s)) {
            r.black[j] = 1;
            r.x[0][j] = r.x[1][j] = r.x[2][j] = 0.0f;
            r.sigma[j] = 1.0;
            continue;
        }
        r.black[j] = 0;
        const float l = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        const float ia = (l * s) * c + lg;
        float colour[3] = {rgb[0], rgb[1], rgb[2]};
        if (k.temperatureOn) shift_white(k.wx, k.wz, l, rgb, colour);
        r.sigma[j] = std::pow(double(k.f) * double(ia), double(m));
        for (int i = 0; i < 3; ++i)
            r.x[i][j] = s * colour[i];
    }
    for (int i = 0; i < 3; ++i)
        respond_row(r.x[i], r.sigma, r.o[i], n, p.maxOut, k.bottom, k.inv);
    for (int j = 0; j < n; ++j) {
        Out* px = orow + size_t(p.start + j) * spp;
        if (r.black[j]) {
            store_black(px, dim.spp, dim.bgrOrder);
            continue;
        }
        float o[3] = {r.o[0][j], r.o[1][j], r.o[2][j]};
        finish(k, o);
        store(px, dim.spp, dim.bgrOrder, p.maxOut, o);
    }
}

template <typename Out, bool FloatIn>
void render_rows(const RenderPlan& p, const DimParams& dim, const uint8_t* map, const void* source,
                 void* destination) {
    const size_t w = size_t(dim.width), spp = size_t(dim.spp);
    const float a = p.k->scale, c = p.k->lightAdapt, lg = p.k->globalTerm, m = p.k->exponent;
    for (int y = 0; y < dim.height; ++y) {
        Out* orow = static_cast<Out*>(destination) + size_t(y) * size_t(dim.rowOut);
        const uint8_t* mrow = map ? map + size_t(y) * w * 2 : nullptr;
        const uint8_t* srow = static_cast<const uint8_t*>(source) +
                              size_t(y) * w * (FloatIn ? spp * sizeof(float) : 4);
        if (p.rows && !p.blocks) {
            render_row_main<Out, FloatIn>(p, dim, srow, orow);
            continue;
        }
        for (int x = p.start; x < p.end; ++x) {
            Out* px = orow + size_t(x) * spp;
            float rgb[3], s;
            if (!read_pixel<FloatIn>(srow, w, spp, x, p.table, a, rgb, &s)) {
                store_black(px, dim.spp, dim.bgrOrder);
                continue;
            }
            const float l = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
            const float ia = (l * s) * c + lg;

            int q = 0;  // weight of the pixel's extra block, 0..256
            int block = 0;
            if (p.blocks && mrow) {
                const uint8_t w0 = mrow[2 * size_t(x)], w1 = mrow[2 * size_t(x) + 1];
                if (w1 != 255) {
                    block = std::min<int>(w1, p.n - 1);
                    q = w0 == 0 ? 0 : w0 + 1;
                }
            }

            float mainColour[3] = {rgb[0], rgb[1], rgb[2]};
            float result[3];
            if (q < 256) {
                if (p.main.temperatureOn) shift_white(p.main.wx, p.main.wz, l, rgb, mainColour);
                respond(p.main, m, p.maxOut, s, ia, mainColour, result);
            }
            if (q > 0) {
                const Look& b = p.blocks[block];
                float colour[3] = {mainColour[0], mainColour[1], mainColour[2]};
                if (b.temperatureOn) shift_white(b.wx, b.wz, l, rgb, colour);
                float blockResult[3];
                respond(b, m, p.maxOut, s, ia, colour, blockResult);
                if (q == 256) {
                    std::memcpy(result, blockResult, sizeof result);
                } else {
                    const float wm = float(256 - q) / 256.0f;
                    for (int i = 0; i < 3; ++i)
                        result[i] = result[i] * wm + blockResult[i] * (1.0f - wm);
                }
            }
            store(px, dim.spp, dim.bgrOrder, p.maxOut, result);
        }
    }
}

// The look of extra block k: its own slot 0, 12, 13 and tables; the main record's c, Lg, m
// and clips.
Look block_look(const float* record, const float* mainRecord, const ToneCompressorConstants& k,
                float maxOut) {
    Look b{};
    const float bright = setting(record, tc_slot::kBrightness);
    const double g = bright > 0 ? 0.4 - 0.01 * double(bright)
                                : (bright > -6 ? 0.5 : 0.5 + 0.1 * (-6.0 - double(bright)));
    b.f = float(std::exp(-double(float(double(bright) * double(float(g))))));
    double hi, lo;
    response_range(k, b.f, maxOut, &lo, &hi);
    const float top =
        float(hi - 0.03 * double(setting(mainRecord, tc_slot::kWhiteClip)) * (hi - lo));
    b.bottom = float(lo + 0.02 * double(setting(mainRecord, tc_slot::kBlackClip)) * (hi - lo));
    b.inv = float(1.0 / (double(top) - double(b.bottom)));
    b.saturation = float(1.0 + 0.1 * double(setting(record, tc_slot::kSaturation)));
    b.saturationOn = setting_int(record, tc_slot::kSaturation) != 0;
    const float t = setting(record, tc_slot::kTemperature);
    b.temperatureOn = t != 0.0f;
    b.wx = b.wz = 1.0f;
    if (b.temperatureOn) white_shift_gains(kelvin_of(t), &b.wx, &b.wz);
    return b;
}

int extra_blocks(const float* settings, const uint8_t* map) {
    if (!map) return 0;
    const int n = setting_int(settings, common_slot::kAdjustmentBlocks);
    return n > 0 ? std::min(n, kMaxExtraBlocks) : 0;
}

}  // namespace

int tone_compressor_constants(const float* settings, const LogLumStats& stats, int maxOut,
                              ToneCompressorConstants* out) {
    ToneCompressorConstants k{};
    const float lmin = stats[0], lmax = stats[1], d50 = stats[3], d995 = stats[4];
    const double M = maxOut;

    const float spread = d995 - d50;
    k.key = float(spread > 4.0f ? std::exp(0.5 - 0.5 * double(spread)) : std::exp(-1.5));
    k.scale = float(double(k.key) / std::exp(double(d50)));
    k.adaptation = float(std::exp(double(d50)) * double(k.scale));

    const float cp = setting(settings, tc_slot::kCompression),
                ct = setting(settings, tc_slot::kContrast);
    double c = (ct <= 0 || cp <= 0) ? (double(ct) + 10) * 0.05
                                    : (10.0 + double(cp) + double(ct)) / (2.0 * double(cp) + 20.0);
    // Beyond 0..1 part of the pixels would get a negative adaptation level.
    c = c > 0 ? (c < 1 ? c : 1) : 0;
    k.lightAdapt = float(c);
    k.globalTerm = float((1.0 - double(k.lightAdapt)) * double(k.adaptation));

    const float la = float(std::log(double(k.scale)));
    const float x0 = float(double(lmin) + double(la)), x1 = float(double(lmax) + double(la));
    k.scaledMin = float(std::exp(double(x0)));
    k.scaledMax = float(std::exp(double(x1)));

    float m = 0.3f;
    if (lmax > lmin) {
        const float a = float(double(d995) + double(la)), b = float(double(d50) + double(la));
        const float q = (a - b) / (x1 - x0);
        m = float(0.3 + 0.6 * std::pow(double(q), 1.4));
    }
    if (cp < 0) m = float((double(m) - 0.01) * (double(cp) + 10.0) * 0.1 + 0.01);
    if (cp > 0) m = float((double(m) - 0.9) * (10.0 - double(cp)) * 0.1 + 0.9);
    k.exponent = m;

    const float b = setting(settings, tc_slot::kBrightness);
    k.brightnessG =
        float(b > 0 ? 0.4 - 0.01 * double(b) : (b > -6 ? 0.5 : 0.5 + 0.1 * (-6.0 - double(b))));
    k.intensity = float(std::exp(-double(float(double(b) * double(k.brightnessG)))));

    k.temperature = setting_int(settings, tc_slot::kTemperature);
    k.whiteX = k.whiteZ = 1.0f;
    if (k.temperature != 0)
        white_shift_gains(kelvin_of(double(k.temperature)), &k.whiteX, &k.whiteZ);

    k.flat = flat_log_range(lmin, lmax);
    response_range(k, k.intensity, float(M), &k.lo, &k.hi);
    k.top = float(k.hi - 0.03 * double(setting(settings, tc_slot::kWhiteClip)) * (k.hi - k.lo));
    k.bottom = float(k.lo + 0.02 * double(setting(settings, tc_slot::kBlackClip)) * (k.hi - k.lo));
    const double range = double(k.top) - double(k.bottom);
    k.inv = float(1.0 / range);

    k.saturation = float(1.0 + 0.1 * double(setting(settings, tc_slot::kSaturation)));
    k.saturationOn = setting_int(settings, tc_slot::kSaturation) != 0;
    *out = k;

    if (!(lmin < lmax) && !k.flat) return kErrNoRange;
    // Clips that meet or cross leave no range; checked on the slots themselves, since at
    // exactly 100 the rounding of top and bottom could leave a sliver of a range.
    if (3.0 * double(setting(settings, tc_slot::kWhiteClip)) +
            2.0 * double(setting(settings, tc_slot::kBlackClip)) >=
        100.0)
        return kErrNoRange;
    if (!(range > 0) || !std::isfinite(range) || !std::isfinite(k.inv) || !std::isfinite(k.bottom))
        return kErrNoRange;
    return 1;
}

int tm_simple_orig(const float* settings, const uint8_t* map, const LogLumStats* stats,
                   const float* table, const int* built, const int* brightFlags, DimParams dim,
                   const float* shapeTables, const float* brightTables, const void* source,
                   void* destination) {
    if (dim.height <= 0 || dim.width <= 0 || dim.spp <= 0) return 0;
    const bool deep = dim.bpsOut == 16;
    if (!deep && dim.bpsOut != 8) return dim.height;  // other depths write nothing
    const float maxOut = deep ? 65535.0f : 255.0f;

    ToneCompressorConstants k;
    if (tone_compressor_constants(settings, *stats, int(maxOut), &k) < 0) return 0;

    RenderPlan p{};
    p.k = &k;
    p.table = table;
    p.maxOut = maxOut;
    p.main =
        Look{k.intensity, k.bottom, k.inv,    k.saturation,   k.saturationOn, k.temperature != 0,
             k.whiteX,    k.whiteZ, built[0], brightFlags[0], shapeTables,    brightTables};

    const int s56 = setting_int(settings, common_slot::kFirstColumn),
              s57 = setting_int(settings, common_slot::kLastColumn);
    p.start = s56 > 0 && s56 < dim.width - 1 ? s56 : 0;
    p.end = s57 > 0 && s57 < dim.width ? s57 : dim.width;

    // The extra blocks' looks; without the memory for them every pixel takes the main record.
    const int nBlocks = extra_blocks(settings, map);
    WorkBuffer<Look> blocks;
    if (nBlocks > 0) blocks = alloc_work<Look>(size_t(nBlocks));
    if (blocks) {
        for (int b = 0; b < nBlocks; ++b) {
            const float* record = settings + size_t(b + 1) * kMethodSettingsSlots;
            Look l = block_look(record, settings, k, maxOut);
            l.built = built[b + 1];
            l.brightOn = brightFlags[b + 1];
            l.shape = shapeTables + size_t(b + 1) * 3 * kTable;
            l.bright = brightTables + size_t(b + 1) * kTable;
            blocks[size_t(b)] = l;
        }
        p.blocks = blocks.get();
        p.n = nBlocks;
    }
    const uint8_t* usedMap = p.blocks ? map : nullptr;

    // Row buffers for the main-record path; without them every pixel renders on its own,
    // with the same result.
    RowScratch rows{};
    const size_t n = p.end > p.start ? size_t(p.end - p.start) : 0;
    WorkBuffer<float> rowFloats;
    WorkBuffer<double> rowSigma;
    WorkBuffer<uint8_t> rowBlack;
    if (!p.blocks && n > 0) {
        rowFloats = alloc_work<float>(6 * n);
        rowSigma = alloc_work<double>(n);
        rowBlack = alloc_work<uint8_t>(n);
    }
    if (rowFloats && rowSigma && rowBlack) {
        for (int i = 0; i < 3; ++i) {
            rows.x[i] = rowFloats.get() + size_t(i) * n;
            rows.o[i] = rowFloats.get() + size_t(3 + i) * n;
        }
        rows.sigma = rowSigma.get();
        rows.black = rowBlack.get();
        p.rows = &rows;
    }

    const bool floatIn = dim.layout2 == kLayoutFloatInput;
    if (deep) {
        if (floatIn)
            render_rows<uint16_t, true>(p, dim, usedMap, source, destination);
        else
            render_rows<uint16_t, false>(p, dim, usedMap, source, destination);
    } else {
        if (floatIn)
            render_rows<uint8_t, true>(p, dim, usedMap, source, destination);
        else
            render_rows<uint8_t, false>(p, dim, usedMap, source, destination);
    }
    return dim.height;
}

int tm_simple_threaded(const TmSimpleArgs& a, const RowBand& band) {
    DimParams dim = a.dim;
    dim.height = band.rows;
    const size_t first = size_t(band.firstRow), w = size_t(a.dim.width);
    const size_t srcBytes =
        a.dim.layout2 == kLayoutFloatInput ? w * size_t(a.dim.spp) * sizeof(float) : w * 4;
    const size_t outBytes = size_t(a.dim.rowOut) * size_t(a.dim.bpsOut == 16 ? 2 : 1);
    return tm_simple_orig(a.settings, a.map ? a.map + first * w * 2 : nullptr, a.stats, a.table,
                          a.built, a.brightFlags, dim, a.shapeTables, a.brightTables,
                          static_cast<const uint8_t*>(a.source) + first * srcBytes,
                          static_cast<uint8_t*>(a.destination) + first * outBytes);
}

int tm_simple(const float* settings, const uint8_t* map, const LogLumStats* stats,
              const float* table, const void* source, void* destination, DimParams dim,
              OptimParams optim) {
    if (dim.width <= 0 || dim.height <= 0 || dim.spp <= 0) return 0;
    if (int64_t(dim.rowOut) < int64_t(dim.width) * dim.spp) return 0;

    const float maxOut = dim.bpsOut == 16 ? 65535.0f : 255.0f;
    ToneCompressorConstants k;
    if (tone_compressor_constants(settings, *stats, int(maxOut), &k) < 0) return kErrNoRange;
    // A single pixel is no scene to render grey: it keeps the refusal of an image without a
    // range.
    if (k.flat && int64_t(dim.width) * dim.height == 1) return kErrNoRange;

    const int n = extra_blocks(settings, map);
    const size_t records = size_t(n) + 1;
    WorkBuffer<float> shape = alloc_work<float>(records * 3 * kTable, true);
    WorkBuffer<float> bright = alloc_work<float>(records * kTable, true);
    WorkBuffer<int> built = alloc_work<int>(records, true);
    WorkBuffer<int> brightFlags = alloc_work<int>(records, true);
    if (!shape || !bright || !built || !brightFlags) return kErrNoMemory;

    // Colour tables: the per-colour lists only, once per call for all bands.
    for (size_t b = 0; b < records; ++b) {
        const float* record = settings + b * kMethodSettingsSlots;
        MethodSettings copy = sanitized(record);
        copy[tc_slot::kBrightness] = copy[tc_slot::kTemperature] = copy[tc_slot::kSaturation] = 0;
        if (has_color_param(kMethodToneCompressor, &copy) != 2 &&
            setting(record, tc_slot::kSaturation) == 0)
            continue;
        float sat, temp, bri;
        const int rc = getColorAdjustmentLUTs(
            kMethodToneCompressor, &copy, kTable, kColorListLength, &sat, &temp, &bri,
            shape.get() + b * 3 * kTable, bright.get() + b * kTable);
        // A table that cannot be built means memory is exhausted: rendering without the
        // user's per-colour settings would pass for a success.
        if (rc < 0) return kErrNoMemory;
        built[b] = 1;
        brightFlags[b] = rc;
    }

    const bool planar = dim.layout1 == kLayoutPlanar;
    WorkBuffer<uint8_t> scratch;
    if (planar && sample_bits_ok(dim.bpsOut)) {
        // The conversion gets a copy of its own: a float source is the caller's and is
        // never written.
        scratch =
            alloc_work<uint8_t>(size_t(dim.height) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8));
        if (!scratch) return kErrNoMemory;
    }

    TmSimpleArgs a{settings,    map,          stats,  table,       built.get(), brightFlags.get(),
                   shape.get(), bright.get(), source, destination, dim};
    a.dim.layout1 = 0;
    int rc = row_bands(optim.nbProc, dim.height,
                       [&](const RowBand& band) { return tm_simple_threaded(a, band); });
    if (rc < 0) return rc;
    if (planar) rc = rgb_interleaved2color_planes(scratch.get(), destination, dim);
    return rc;
}
