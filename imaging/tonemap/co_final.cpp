// Contrast Optimizer: the final rendering. Each pixel takes its brightness from the scaled
// luminance map through the output gamma and its colour from the source pixel's colour ratios
// (raised to the saturation exponent), with the white-point shift of the colour temperature
// and the luminance boost and individual-colour tables of its settings block. The powers stay
// in double precision: the step-2 preview renders from a kept map and must give the bytes of
// a full run.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::kelvin_of;
using lv_tonemap_internal::sanitized;
using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;

namespace {

constexpr int kTable = kColorTableSize;

// How one settings block renders.
struct CoLook {
    float invGamma;
    double satExp;
    float lumFactor;
    bool temperatureOn;
    float fx, fz;
    int flag, result;
    const float* shape;   // 3 x kTable
    const float* bright;  // kTable
    bool yFromMap;        // fixed-point form: the white shift takes the map's brightness as Y
};

CoLook look_of(const float* s, float dynamicRange, int flag, int result, const float* shape,
               const float* bright) {
    CoLook k;
    const float sum = setting(s, co_slot::kBrightness) + dynamicRange;
    const float g0 = float((double(sum) - 5.0) * 0.045 + 0.8);
    const float gamma = (g0 >= 1.41f || g0 <= 0.2f) ? 2.2f : float(double(g0) * 2.2);
    k.invGamma = 1.0f / gamma;
    k.satExp = (double(setting(s, co_slot::kSaturation)) + 10.0) * 0.05;
    k.lumFactor = setting(s, co_slot::kLuminance) * 0.1f;
    k.temperatureOn = setting(s, co_slot::kTemperature) != 0.0f;
    white_shift_gains(kelvin_of(setting(s, co_slot::kTemperature)), &k.fx, &k.fz);
    k.flag = flag;
    k.result = result;
    k.shape = shape;
    k.bright = bright;
    k.yFromMap = false;
    return k;
}

// The source colour's ratios to its luminance y, white-shifted, raised to the saturation
// exponent.
inline void ratios_of(const CoLook& k, float r, float g, float b, float y, double p[3],
                      float mapY = 0.0f) {
    float c[3] = {r, g, b};
    if (k.temperatureOn) {
        const float rgb[3] = {r, g, b};
        shift_white(k.fx, k.fz, k.yFromMap ? mapY : y, rgb, c);
    }
    for (int j = 0; j < 3; ++j) {
        const float q = c[j] / y;
        // x^1 is x exactly: skip the power at the neutral saturation 10
        p[j] = k.satExp == 1.0 ? double(q) : std::pow(double(q), k.satExp);
    }
}

// The powered ratios of the last source colour: neighbouring pixels often share one, and the
// powers are most of a pixel's work.
struct RatioCache {
    float r, g, b;  // -1: no colour yet
    double p[3];
};
constexpr RatioCache kNoRatios{-1.0f, -1.0f, -1.0f, {0.0, 0.0, 0.0}};

// The powered ratios of recent source colours, by colour: a picture has far fewer colours
// than pixels (the mantissas of its RGBE pixels or its samples repeat), and a hit gives the
// very doubles that the powers gave. With the white shift of the fixed-point form the ratios
// also depend on the map: that form keeps to RatioCache.
class RatioTable {
  public:
    static constexpr size_t kEntries = 4096;  // 160 KB a band

    explicit RatioTable(RatioCache* slots) : slots_(slots) {
        for (size_t i = 0; i < kEntries; ++i)
            slots_[i] = kNoRatios;
    }

    RatioCache& slot(float r, float g, float b) const {
        uint32_t u[3];
        std::memcpy(&u[0], &r, 4);
        std::memcpy(&u[1], &g, 4);
        std::memcpy(&u[2], &b, 4);
        const uint64_t x = (uint64_t(u[0]) << 32 | u[1]) ^ (uint64_t(u[2]) * 0xC2B2AE3D27D4EB4Full);
        return slots_[(x * 0x9E3779B97F4A7C15ull) >> 52];  // the top 12 bits: kEntries
    }

  private:
    RatioCache* slots_;
};

// The colour of a pixel under one block: r, g, b linear source values, y their luminance.
// cache: the previous pixel's ratios; table: recent colours' (either may be null).
inline void colour_of(const CoLook& k, float base, float r, float g, float b, float y, float out[3],
                      RatioCache* cache = nullptr, const RatioTable* table = nullptr) {
    double local[3];
    const double* p = local;
    if (table) cache = &table->slot(r, g, b);
    if (cache && cache->r == r && cache->g == g && cache->b == b) {
        p = cache->p;
    } else {
        ratios_of(k, r, g, b, y, local, base);
        if (cache) {
            cache->r = r, cache->g = g, cache->b = b;
            std::memcpy(cache->p, local, sizeof local);
        }
    }
    const float bright =
        k.invGamma == 1.0f ? base : float(std::pow(double(base), double(k.invGamma)));
    float c[3];
    for (int j = 0; j < 3; ++j)
        c[j] = float(p[j] * double(bright));
    if (k.flag || k.result || k.lumFactor != 0.0f) {
        float hsv[3];
        rgb2hsv_norm(c, hsv);
        float v = hsv[2];
        float lo = std::clamp(float((1.0 - double(hsv[1])) * double(v)), 0.0f, 1.0f);
        const float hue = hsv[0];
        const int i = hue >= 0.0f && hue <= 1.0f ? int(hue * 4095.0f) : 0;
        if (v > 0.0f && (k.result || k.lumFactor != 0.0f)) {
            double f;
            if (k.result) {
                f = 2.0 * double(k.bright[i]);
                if (k.lumFactor != 0.0f) f *= double(k.lumFactor + 1.0f);
            } else {
                f = double(k.lumFactor + 1.0f);
            }
            const float r2 = float((f - 1.0) * (1.0 - double(lo / v)) + 1.0);
            lo *= r2;
            v *= r2;
        }
        const float chroma = v - lo;
        for (int j = 0; j < 3; ++j)
            c[j] = std::clamp(lo + chroma * k.shape[3 * i + j], 0.0f, 1.0f);
    }
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
}

inline uint32_t sample_of(float c, float outMax) {
    const float v = std::max(std::min(c * outMax, outMax), 0.0f);  // NaN gives 0
    return v == v ? uint32_t(v) : 0u;
}

// What every band reads.
struct CoFinalPlan {
    ProgressCallback progress;
    const float* settings;
    const uint8_t* adj;
    int blocks;           // extra blocks B
    const CoLook* looks;  // B + 1
    const float* linear;  // n + 1 entries for 8- and 16-bit input
    const uint8_t* src;
    const float* map;
    void* out;
    float progressBase;
    DimParams dim;  // the whole image
};

// Rows y0 .. y0 + rows - 1 of the image; progress only when report is set.
int render_rows(const CoFinalPlan& p, int y0, int rows, bool report) {
    const DimParams& d = p.dim;
    const int64_t w = d.width, spp = d.spp, planeStep = w * int64_t(d.height);
    const int64_t ri = d.bgrOrder ? spp - 1 : 0, bi = d.bgrOrder ? 0 : spp - 1, gi = (spp - 1) / 2;
    const bool planar = d.layout1 == kLayoutPlanar;
    const int64_t go = planar ? planeStep : gi - ri, bo = planar ? 2 * planeStep : bi - ri;
    const float outMax = d.bpsOut == 16 ? 65535.0f : 255.0f;
    const bool write = sample_bits_ok(d.bpsOut);
    const float firstColumn = setting(p.settings, common_slot::kFirstColumn);
    const float lastColumn = setting(p.settings, common_slot::kLastColumn);
    const int64_t x0 =
        (firstColumn > 0.0f && firstColumn < float(w - 1)) ? int64_t(firstColumn) : 0;
    const int64_t x1 = (lastColumn > 0.0f && lastColumn < float(w)) ? int64_t(lastColumn) : w;
    const int step = std::max(1, int(std::floor(0.1 * rows + 0.5)));
    float fraction = p.progressBase;
    const CoLook& k0 = p.looks[0];
    RatioCache cache = kNoRatios;
    // the table of recent colours when it can be had (the previous pixel's ratios otherwise)
    WorkBuffer<RatioCache> slots = alloc_work<RatioCache>(RatioTable::kEntries);
    std::optional<RatioTable> table;
    if (slots) table.emplace(slots.get());

    for (int64_t y = y0; y < y0 + rows; ++y) {
        const float* mrow = p.map + y * w;
        const uint8_t* arow = p.adj ? p.adj + 2 * y * w : nullptr;
        const uint8_t* rr = nullptr;
        const uint16_t* s16 = nullptr;
        const uint8_t* s8 = nullptr;
        if (d.bpsIn == 32)
            rr = p.src + y * 4 * w;
        else if (d.bpsIn == 16)
            s16 = reinterpret_cast<const uint16_t*>(p.src) + y * int64_t(d.rowIn);
        else
            s8 = p.src + y * int64_t(d.rowIn);
        const int64_t orow = y * int64_t(d.rowOut);
        for (int64_t x = x0; x < x1; ++x) {
            float r, g, b;
            if (rr) {
                r = float(rr[x]);
                g = float(rr[w + x]);
                b = float(rr[2 * w + x]);
            } else if (s16) {
                const uint16_t* s = s16 + x * spp;
                r = p.linear[s[ri]];
                g = p.linear[s[gi]];
                b = p.linear[s[bi]];
            } else {
                const uint8_t* s = s8 + x * spp;
                r = p.linear[s[ri]];
                g = p.linear[s[gi]];
                b = p.linear[s[bi]];
            }
            const float Y = (g * 0.7152f + r * 0.2126f) + b * 0.0722f;
            float c[3] = {0.0f, 0.0f, 0.0f};
            if (Y > 0.0f) {
                float base = mrow[x];
                base = base > 0.0f ? std::min(base, FLT_MAX) : 0.0f;  // NaN and negatives: 0
                int f = 0, L = 0;
                if (arow && p.blocks >= 1) {
                    const int wb = arow[2 * x], bb = arow[2 * x + 1];
                    if (bb != 255) {
                        L = std::min(bb, p.blocks - 1) + 1;
                        f = wb == 0 ? 0 : wb + 1;
                    }
                }
                if (256 - f > 0)
                    colour_of(k0, base, r, g, b, Y, c, &cache, table ? &*table : nullptr);
                if (f > 0) {
                    float e[3];
                    colour_of(p.looks[L], base, r, g, b, Y, e);
                    if (f == 256) {
                        c[0] = e[0], c[1] = e[1], c[2] = e[2];
                    } else {
                        const float q = float(256 - f) * 0.00390625f;
                        for (int j = 0; j < 3; ++j)
                            c[j] = e[j] * (1.0f - q) + c[j] * q;
                    }
                }
            }
            if (!write) continue;
            // planar: three planes of w x h samples, red first
            const int64_t at = planar ? y * w + x : orow + x * spp + ri;
            if (d.bpsOut == 8) {
                uint8_t* o = static_cast<uint8_t*>(p.out);
                o[at] = uint8_t(sample_of(c[0], outMax));
                o[at + go] = uint8_t(sample_of(c[1], outMax));
                o[at + bo] = uint8_t(sample_of(c[2], outMax));
            } else {
                uint16_t* o = static_cast<uint16_t*>(p.out);
                o[at] = uint16_t(sample_of(c[0], outMax));
                o[at + go] = uint16_t(sample_of(c[1], outMax));
                o[at + bo] = uint16_t(sample_of(c[2], outMax));
            }
        }
        const int local = int(y - y0);
        if (report && p.progress && local % step == step - 1) {
            fraction += (1.0f - p.progressBase) * 0.1f;
            progress(p.progress, std::min(fraction, 1.0f));  // rounding stays below 1
        }
    }
    return rows;
}

// The 2.2 linearising table of 8- and 16-bit input.
WorkBuffer<float> linear_table(int bits) {
    const int n = (1 << bits) - 1;
    WorkBuffer<float> t = alloc_work<float>(size_t(n) + 1);
    if (!t) return t;
    t[0] = 0.0f;
    for (int i = 1; i <= n; ++i)
        t[i] = float(std::pow(double(i) / double(n), 2.2) * double(n));
    return t;
}

// The per-block rendering parameters; extra blocks are dropped when their array cannot be had.
int orig_with(const CoFinalPlan& base, const int* flags, const int* results, const float* shapes,
              const float* brights, int y0, int rows, bool report, int blocks) {
    if (rows <= 0) return 0;
    CoFinalPlan p = base;
    WorkBuffer<float> linear;
    if (p.dim.bpsIn == 8 || p.dim.bpsIn == 16) {
        linear = linear_table(p.dim.bpsIn);
        if (!linear) return kErrNoMemory;
        p.linear = linear.get();
    }
    const float dr = setting(p.settings, co_slot::kOneLevelRange);
    WorkBuffer<CoLook> looks = alloc_work<CoLook>(size_t(blocks) + 1);
    CoLook only;
    if (!looks) blocks = 0;
    CoLook* lk = looks ? looks.get() : &only;
    for (int b = 0; b <= blocks; ++b)
        lk[b] = look_of(p.settings + int64_t(b) * kMethodSettingsSlots, dr, flags[b], results[b],
                        shapes + int64_t(b) * 3 * kTable, brights + int64_t(b) * kTable);
    p.looks = lk;
    p.blocks = blocks;
    return render_rows(p, y0, rows, report);
}

}  // namespace

int co_final_orig(ProgressCallback callback, const float* settings, const uint8_t* adjMap,
                  const int* flags, const int* results, const float* shapes, float progressBase,
                  DimParams dim, OptimParams /*optim*/, const float* brights, const uint8_t* src,
                  const float* map, void* out) {
    if (dim.height <= 0) return 0;
    const int blocks =
        adjMap && setting(settings, common_slot::kAdjustmentBlocks) > 0.0f
            ? std::min(setting_int(settings, common_slot::kAdjustmentBlocks), kMaxExtraBlocks)
            : 0;
    const CoFinalPlan p{callback, settings, adjMap, blocks,       nullptr, nullptr,
                        src,      map,      out,    progressBase, dim};
    const int rc = orig_with(p, flags, results, shapes, brights, 0, dim.height, true, blocks);
    return rc < 0 ? rc : dim.height;
}

int co_final_threaded(const CoFinalBand& band) {
    const CoFinalPlan p{band.index == 0 ? band.progress : nullptr,
                        band.settings,
                        band.adjMap,
                        band.blocks,
                        nullptr,
                        nullptr,
                        band.src,
                        band.map,
                        band.out,
                        band.progressBase,
                        band.dim};
    return orig_with(p, band.flags, band.results, band.shapes, band.brights, band.firstRow,
                     band.rows, band.index == 0, band.blocks);
}

int co_final(ProgressCallback callback, const float* settings, const uint8_t* adjMap,
             const uint8_t* src, const float* map, void* out, float progressBase, DimParams dim,
             OptimParams optim) {
    if (!settings || !src || !map || !out || dim.width < 1 || dim.height < 1) return 0;
    const int blocks =
        adjMap && setting(settings, common_slot::kAdjustmentBlocks) > 0.0f
            ? std::min(setting_int(settings, common_slot::kAdjustmentBlocks), kMaxExtraBlocks)
            : 0;
    const int threads = optim.tempFileMode == 0 ? std::clamp(optim.nbProc, 0, kMaxThreads) : 0;
    const size_t records = size_t(blocks) + 1;
    WorkBuffer<float> shapes = alloc_work<float>(records * 3 * kTable, true);
    WorkBuffer<float> brights = alloc_work<float>(records * kTable, true);
    WorkBuffer<int> flags = alloc_work<int>(records, true);
    WorkBuffer<int> results = alloc_work<int>(records, true);
    if (!shapes || !brights || !flags || !results) return kErrNoMemory;
    for (size_t b = 0; b < records; ++b) {
        MethodSettings copy = sanitized(settings + b * kMethodSettingsSlots);
        copy[co_slot::kBrightness] = copy[co_slot::kTemperature] = copy[co_slot::kSaturation] =
            0.0f;
        if (copy[co_slot::kLuminance] != 0.0f ||
            has_color_param(kMethodContrastOptimizer, &copy) == 2) {
            float sat, temp, bright;
            const int rc = getColorAdjustmentLUTs(kMethodContrastOptimizer, &copy, kTable, 8, &sat,
                                                  &temp, &bright, shapes.get() + b * 3 * kTable,
                                                  brights.get() + b * kTable);
            if (rc < 0) return rc;  // a colour table that cannot be built fails the render
            flags[b] = 1;
            results[b] = rc;
        }
    }
    if (threads < 2)
        return co_final_orig(callback, settings, adjMap, flags.get(), results.get(), shapes.get(),
                             progressBase, dim, optim, brights.get(), src, map, out);
    // with progress, band 0 keeps its share of the rows, so that its reports span the
    // rendering; 16-bit input builds a 65536-entry table a band
    const int minRows = callback || dim.bpsIn == 16 ? dim.height / threads : 32;
    int rc = lv_tonemap_internal::co_row_bands(
        threads, dim.height,
        [&](const RowBand& rb) {
            const CoFinalBand band{callback,    settings,      adjMap,       blocks,
                                   flags.get(), results.get(), shapes.get(), brights.get(),
                                   src,         map,           out,          progressBase,
                                   dim,         rb.index,      rb.firstRow,  rb.rows};
            return co_final_threaded(band);
        },
        minRows);
    if (rc == kErrThreadStart)  // render everything here; the bands already run wrote the same
        rc = co_final_orig(callback, settings, adjMap, flags.get(), results.get(), shapes.get(),
                           progressBase, dim, optim, brights.get(), src, map, out);
    return rc < 0 ? rc : dim.height;
}

// ---------------------------------------------------------------------------
// Fixed-point form: one settings block, a 16-bit map (0..32767 for 0..1), 8- or 16-bit input
// through a table whose entries are at least 1/n, so every pixel has light.

namespace {

inline float map_unit(int16_t m) {
    return m > 0 ? float(m) * (1.0f / 32767.0f) : 0.0f;  // a negative value counts as 0
}

// Linearising table of 8- or 16-bit input with entries at least 1/n.
WorkBuffer<float> floored_table(int bits) {
    const int n = (1 << bits) - 1;
    WorkBuffer<float> t = alloc_work<float>(size_t(n) + 1);
    if (!t) return t;
    const double fl = 1.0 / double(n);
    t[0] = float(fl);
    for (int i = 1; i <= n; ++i)
        t[i] = float(std::max(std::pow(double(i) / double(n), 2.2) * double(n), fl));
    return t;
}

struct Co1Plan {
    ProgressCallback progress;
    const float* settings;
    const CoLook* look;
    const float* linear;
    const uint8_t* src;
    const int16_t* map;
    void* out;
    float progressBase;
    DimParams dim;
};

// Pixels of rows y0 .. y0 + rows - 1 through pixel(r, g, b, mapValue, c).
template <typename Pixel>
void co1_rows(const Co1Plan& p, int y0, int rows, bool report, Pixel pixel) {
    const DimParams& d = p.dim;
    const int64_t w = d.width, spp = d.spp;
    const int64_t ri = d.bgrOrder ? spp - 1 : 0, bi = d.bgrOrder ? 0 : spp - 1, gi = (spp - 1) / 2;
    const float outMax = d.bpsOut == 16 ? 65535.0f : 255.0f;
    const int step = std::max(1, int(std::floor(0.1 * rows + 0.5)));
    float fraction = p.progressBase;
    for (int64_t y = y0; y < y0 + rows; ++y) {
        const int16_t* mrow = p.map + y * w;
        const int64_t irow = y * int64_t(d.rowIn), orow = y * int64_t(d.rowOut);
        for (int64_t x = 0; x < w; ++x) {
            float r, g, b;
            if (d.bpsIn == 16) {
                const uint16_t* s = reinterpret_cast<const uint16_t*>(p.src) + irow + x * spp;
                r = p.linear[s[ri]], g = p.linear[s[gi]], b = p.linear[s[bi]];
            } else {
                const uint8_t* s = p.src + irow + x * spp;
                r = p.linear[s[ri]], g = p.linear[s[gi]], b = p.linear[s[bi]];
            }
            float c[3];
            pixel(r, g, b, mrow[x], c);
            const int64_t at = orow + x * spp + ri;
            if (d.bpsOut == 8) {
                uint8_t* o = static_cast<uint8_t*>(p.out);
                o[at] = uint8_t(sample_of(c[0], outMax));
                o[at + gi - ri] = uint8_t(sample_of(c[1], outMax));
                o[at + bi - ri] = uint8_t(sample_of(c[2], outMax));
            } else {
                uint16_t* o = static_cast<uint16_t*>(p.out);
                o[at] = uint16_t(sample_of(c[0], outMax));
                o[at + gi - ri] = uint16_t(sample_of(c[1], outMax));
                o[at + bi - ri] = uint16_t(sample_of(c[2], outMax));
            }
        }
        if (report && p.progress && int(y - y0) % step == step - 1) {
            fraction += (1.0f - p.progressBase) * 0.1f;
            progress(p.progress, std::min(fraction, 1.0f));
        }
    }
}

int co1_render(const Co1Plan& p, int y0, int rows, bool report) {
    const CoLook& k = *p.look;
    RatioCache cache = kNoRatios;
    co1_rows(p, y0, rows, report, [&](float r, float g, float b, int16_t m, float c[3]) {
        const float Y = (g * 0.7152f + r * 0.2126f) + b * 0.0722f;
        // with the white shift the ratios depend on the map value: no cache then
        colour_of(k, map_unit(m), r, g, b, Y, c, k.temperatureOn ? nullptr : &cache);
    });
    return rows;
}

bool co1_bits_ok(const DimParams& d) {
    return sample_bits_ok(d.bpsIn) && sample_bits_ok(d.bpsOut);
}

}  // namespace

int co1_final_orig(ProgressCallback callback, const float* settings, const int* flag,
                   const int* result, const float* shape, const float* bright, float progressBase,
                   DimParams dim, const uint8_t* src, const int16_t* map, void* out) {
    if (dim.height <= 0) return 0;
    if (!co1_bits_ok(dim)) return -3;
    WorkBuffer<float> linear = floored_table(dim.bpsIn);
    if (!linear) return kErrNoMemory;
    CoLook look = look_of(settings, setting(settings, co_slot::kOneLevelRange), *flag, *result,
                          shape, bright);
    look.lumFactor = 0.0f;  // slot 9 is not read
    look.yFromMap = true;
    const Co1Plan p{callback, settings, &look, linear.get(), src, map, out, progressBase, dim};
    return co1_render(p, 0, dim.height, true);
}

int co1_final_threaded(const Co1FinalBand& band) {
    if (!co1_bits_ok(band.dim)) return -3;
    WorkBuffer<float> linear = floored_table(band.dim.bpsIn);
    if (!linear) return kErrNoMemory;
    CoLook look = look_of(band.settings, setting(band.settings, co_slot::kOneLevelRange), band.flag,
                          band.result, band.shape, band.bright);
    look.lumFactor = 0.0f;
    look.yFromMap = true;
    const Co1Plan p{band.index == 0 ? band.progress : nullptr,
                    band.settings,
                    &look,
                    linear.get(),
                    band.src,
                    band.map,
                    band.out,
                    band.progressBase,
                    band.dim};
    return co1_render(p, band.firstRow, band.rows, band.index == 0);
}

int co1_final(ProgressCallback callback, const float* settings, const uint8_t* src,
              const int16_t* map, void* out, float progressBase, DimParams dim, OptimParams optim) {
    if (!settings || !src || !map || !out || dim.width < 1 || dim.height < 1) return 0;
    if (!co1_bits_ok(dim)) return -3;
    const int threads = optim.tempFileMode == 0 ? std::clamp(optim.nbProc, 0, kMaxThreads) : 0;
    WorkBuffer<float> shape = alloc_work<float>(3 * size_t(kTable), true);
    WorkBuffer<float> bright = alloc_work<float>(size_t(kTable), true);
    if (!shape || !bright) return kErrNoMemory;
    int flag = 0, result = 0;
    MethodSettings copy = sanitized(settings);
    copy[co_slot::kBrightness] = copy[co_slot::kTemperature] = copy[co_slot::kSaturation] = 0.0f;
    if (has_color_param(kMethodContrastOptimizer, &copy) == 2) {
        copy[co_slot::kLightingEffect] = 0.0f;
        float sat, temp, br;
        const int rc = getColorAdjustmentLUTs(kMethodContrastOptimizer, &copy, kTable, 8, &sat,
                                              &temp, &br, shape.get(), bright.get());
        if (rc < 0) return rc;
        flag = 1;
        result = rc;
    }
    if (threads >= 2) {
        const int rc = row_bands(threads, dim.height, [&](const RowBand& rb) {
            const Co1FinalBand band{callback,     settings, flag,        result, shape.get(),
                                    bright.get(), src,      map,         out,    progressBase,
                                    dim,          rb.index, rb.firstRow, rb.rows};
            return co1_final_threaded(band);
        });
        if (rc != kErrThreadStart) return rc < 0 ? rc : dim.height;
    }
    const int rc = co1_final_orig(callback, settings, &flag, &result, shape.get(), bright.get(),
                                  progressBase, dim, src, map, out);
    return rc < 0 ? rc : dim.height;
}

int co1_end(ProgressCallback callback, const float* settings, const uint8_t* src,
            const int16_t* map, float progressBase, DimParams dim, void* out) {
    if (!settings || !src || !map || !out || dim.width < 1 || dim.height < 1) return 0;
    if (!co1_bits_ok(dim)) return -3;
    WorkBuffer<float> table = alloc_work<float>(32768);
    if (!table) return kErrNoMemory;
    table[0] = 0.0f;
    for (int i = 1; i < 32768; ++i)
        table[i] = float(std::pow(double(i) / 32767.0, 2.2));
    // the white point of the colour temperature is computed but takes no part
    float xyz[3] = {1.0f, 1.0f, 1.0f};
    kelvin2XYZ(kelvin_of(setting(settings, co_slot::kTemperature)), xyz);
    const float inMax = dim.bpsIn == 16 ? 65535.0f : 255.0f;
    WorkBuffer<float> linear = alloc_work<float>(size_t(inMax) + 1);
    if (!linear) return kErrNoMemory;
    for (int i = 0; i <= int(inMax); ++i)
        linear[i] = float(i) / inMax;
    const Co1Plan p{callback, settings, nullptr, linear.get(), src, map, out, progressBase, dim};
    co1_rows(p, 0, dim.height, true, [&](float r, float g, float b, int16_t m, float c[3]) {
        const float rgb[3] = {r, g, b};
        float hsl[3];
        rgb2hsl_norm(rgb, hsl);
        hsl[2] = std::min(table[m > 0 ? m : 0], 1.0f);  // a negative value counts as 0
        hsl2rgb_norm(hsl, c);
    });
    return dim.height;
}
