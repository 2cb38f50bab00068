// Details Enhancer final stage, per-pixel mapping: the source colours are put back onto the
// compressed luminance of stage 2 and the finishing settings applied (global curve, shadow
// clipping, brightness, saturation with its highlight and shadow shifts, colour temperature,
// highlight and shadow smoothing, the per-colour tables, and the extra settings blocks of an
// adjustment map).
//
// Every slot goes through the non-finite-is-0 reader, and no float reaches an integer (table
// index, output sample) unless it is finite and in range.
//
// A flat scene (flat_log_range on statistics words 0 to 2) renders an even mid grey: its
// stage-2 values carry no picture, and the global curve, which puts the brightest pixel at
// white, would make it white.
#include <cmath>
#include <cstring>

#include <cstdio>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::kelvin_of;
using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;
using lv_tonemap_internal::to_sample;

// Finds the cubic a3 x^3 + a2 x^2 + a1 x + a0 that equals y0 with zero slope at x0 and equals ym
// at m, where its second derivative vanishes. The divisor d works out to 2(m - x0)^3, so it is 0
// only when m equals x0 (or the cube underflows), and then all four coefficients are 0. Example:
// x0 = 0, y0 = 0, m = 1, ym = 0.5 gives d = 2, a3 = -0.25, a2 = 0.75, a1 = 0, a0 = 0, and p(1) =
// 0.5.
void coeffPoly3(float* a3, float* a2, float* a1, float* a0, float x0, float y0, float m, float ym) {
    const float p1 = (x0 - m) * (6.0f * x0 * m);
    const float p2 = m * m * m - x0 * x0 * x0;
    const float d = float(double(p1) + 2.0 * double(p2));
    if (d == 0.0f) {
        *a3 = *a2 = *a1 = *a0 = 0.0f;
        return;
    }
    const float c3 = (y0 - ym) / d;
    const float c2 = float(-3.0 * double(m) * double(c3));
    const float c1 =
        float((6.0 * double(x0) * double(m) - 3.0 * double(x0) * double(x0)) * double(c3));
    *a3 = c3;
    *a2 = c2;
    *a1 = c1;
    *a0 = y0 - (x0 * c1 + x0 * x0 * c2 + x0 * x0 * x0 * c3);
}

// Builds an S-shaped step from (x0, y0) to (x1, y1) out of two cubics that meet at the midpoint m
// with value ym. Each cubic is flat at its own end. Example: (0, 0) to (2, 1) gives m = 1 and ym =
// 0.5, and both halves come out as -0.25x^3 + 0.75x^2.
EnhancerSmoothStep enhancer_smooth_step(float x0, float y0, float x1, float y1) {
    EnhancerSmoothStep s{};
    s.x0 = x0;
    s.x1 = x1;
    s.y0 = y0;
    s.y1 = y1;
    const float m = (x0 + x1) * 0.5f, ym = (y0 + y1) * 0.5f;
    coeffPoly3(&s.lo[3], &s.lo[2], &s.lo[1], &s.lo[0], x0, y0, m, ym);
    coeffPoly3(&s.hi[3], &s.hi[2], &s.hi[1], &s.hi[0], x1, y1, m, ym);
    return s;
}

// Maps x to its position u along [x0, x1], then picks a piece by u. The cubic itself is evaluated
// at x, not at u, in double by Horner's rule. With the (0, 0)-(2, 1) step, x = 1 gives u = 0.5,
// which takes the hi cubic and yields 0.5.
float enhancer_smooth_value(const EnhancerSmoothStep& s, float x) {
    const double span = double(s.x1) - double(s.x0);
    // A zero-width or non-finite span has no curve: the result jumps straight from y0 to y1 at x0.
    if (!(span != 0.0) || !std::isfinite(span)) return x < s.x0 ? s.y0 : s.y1;
    const double u = (double(x) - double(s.x0)) / span;
    if (!(u > 0.0)) return s.y0;  // before x0, and NaN
    if (u >= 1.0) return s.y1;
    const float* c = u < 0.5 ? s.lo : s.hi;
    const double xx = x;
    return float(((double(c[3]) * xx + double(c[2])) * xx + double(c[1])) * xx + double(c[0]));
}

namespace {

// Length of one hue table for a block; the shapes table holds three floats per entry.
constexpr int kN = kColorTableSize;
// The compressed luminance of every pixel of a flat scene.
constexpr float kFlatLevel = 0.5f;

// Every comparison with NaN is false, so NaN falls through to 0.
inline float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Hue position of a table: trunc(h x 4095), NaN at 0.
inline int hue_index(float h) {
    // Values at or above the top clamp to kN - 1, and non-positive values and NaN give 0.
    const float f = h * float(kN - 1);
    return f > 0.0f ? (f < float(kN - 1) ? int(f) : kN - 1) : 0;
}

// Turns the temperature slot into kelvin and then into the two white-shift gains used by
// shift_white.
void white_factors(float slot12, float* x, float* z) {
    white_shift_gains(kelvin_of(slot12), x, z);
}

// Positive settings darken faster than negative ones brighten. Example: v = 10 gives about 0.354,
// v = -10 gives about 2.0, and v = -11 gives about 2.14. That last value falls outside (0.34,
// 2.01), so 1 is used, as for NaN.
float brightness_of(float v) {
    const double g = v >= 0.0f ? std::exp(double(v) * -0.1039720770839918)
                               : std::exp(double(v) * -0.06931471805599453);
    const float f = lv_tonemap_internal::to_float_sat(g);
    return (f > 0.34f && f < 2.01f) ? f : 1.0f;
}

// float(x^e) computed in double. For a positive float x, pow(x, 0.5) is within an ulp of the
// double square root, and the square root of a float lies farther than that from any point
// where rounding to float changes: the sampled float is the same. pow(x, 1) is x.
inline float power(float x, float e) {
    // The fast paths only apply to positive x, so zero, negative and NaN inputs keep std::pow's
    // own results.
    if (x > 0.0f) {
        if (e == 0.5f) return float(std::sqrt(double(x)));
        if (e == 1.0f) return x;
    }
    return float(std::pow(double(x), double(e)));
}

// Everything a pixel's mapping reads, computed once per call.
struct Setup {
    // kind selects the source layout (0 planar RGBE, 1 16-bit, 2 8-bit, 10 float). c0 and c1 bound
    // the columns that are written. Q is the output's full-scale sample.
    int kind, spp, bgr, c0, c1;
    // F weights the global curve against the stage-2 value. p is the curve's exponent, and A and B
    // scale its logarithms. x0 and x1 bound the shadow clip. xw and zw are the main temperature
    // gains.
    float Q, F, p, A, B, S0, sigma, phi, g0, gamma, x0, x1, f0, xw, zw;
    double eta;
    int j;
    bool clip, curve, temp, smooth, hiOn, shOn, needLog, flat;
    float s9, s10, S3;
    EnhancerSmoothStep P, hiShift, shShift;
    // One factor per RGBE exponent byte: E[e] / S0.
    float eprime[256];
    int n;
    // extra blocks
    const float* gk;
    const float* sigk;
    const float* xk;
    const float* zk;
    const uint8_t* tk;
};

// Smoothing (step e) and the colour tables (step f) of one block.
inline void finish(const Setup& u, float tp, const float src[3], float fs, const int* built,
                   const int* curveOn, const float* shapes, const float* curves, int block,
                   float c[3]) {
    // Smoothing blends toward H, the source colour scaled by fs and raised to eta. The blend
    // weight kappa grows with how far the target luminance tp lies from H's weighted luminance v,
    // and is capped once the gap passes 0.1. Example: s10 = 10 with d = -0.05 gives kappa = 0.025;
    // from d = -0.1 on, it gives 0.05.
    if (u.smooth) {
        float H[3];
        for (int i = 0; i < 3; ++i)
            H[i] = float(std::pow(double(src[i] * fs), u.eta));
        const float v = 0.2f * H[0] + 0.7f * H[1] + 0.1f * H[2];
        const float d = v - tp;
        float kappa = 0.0f;
        bool on = false;
        if (u.s10 > 0.0f && tp > v) {  // the shadow branch wins
            kappa = d > -0.1f ? d * u.s10 * -0.05f : u.s10 * 0.005f;
            on = true;
        } else if (u.s9 > 0.0f && tp < v) {
            kappa = d < 0.1f ? u.s9 * d * 0.1f : u.s9 * 0.01f;
            on = true;
        }
        if (on) {
            // A nonzero integer saturation scales H's HSL saturation by phi = 1 + 0.1j, capped at
            // 1, before the blend.
            if (u.j != 0) {
                float hsl[3];
                rgb2hsl_norm(H, hsl);
                hsl[1] = std::min(hsl[1] * u.phi, 1.0f);
                hsl2rgb_norm(hsl, H);
            }
            for (int i = 0; i < 3; ++i)
                c[i] = H[i] * kappa + c[i] * (1.0f - kappa);
        }
    }
    // Table 0 belongs to the main settings and table k + 1 to extra block k. lo is the smallest
    // channel, V(1 - S), and each output channel is rebuilt as lo plus its hue shape times (V -
    // lo).
    if (built[block] || curveOn[block]) {
        float hsv[3];
        rgb2hsv_norm(c, hsv);
        float V = hsv[2];
        float lo = clamp01(V * (1.0f - hsv[1]));
        const int i = hue_index(hsv[0]);
        if (curveOn[block] && V > 0.0f) {
            // A curve entry of 0.5 gives f = 1 and leaves the colour alone. At 1, greyer pixels
            // (lo near V) gain less than saturated ones.
            const float f = (2.0f * curves[size_t(block) * kN + i] - 1.0f) * (1.0f - lo / V) + 1.0f;
            lo *= f;
            V *= f;
        }
        const float* sh = shapes + (size_t(block) * kN + i) * 3;
        for (int k = 0; k < 3; ++k)
            c[k] = clamp01(sh[k] * (V - lo) + lo);
    }
}

// Writes columns c0 to c1 - 1 of each row. The source is read as planar RGBE rows of 4w bytes (R,
// G, B, then the exponent plane) for kind 0, and as interleaved samples otherwise. Kinds 1 and 2
// go through the linearising curve table.
template <typename Out>
void map_rows(const Setup& u, const float* settings, const uint8_t* map, const float* E,
              const float* curve, DimParams dim, ProgressCallback callback, const int* built,
              const int* curveOn, const float* shapes, const float* curves, const uint8_t* source,
              const float* V, Out* out) {
    const size_t w = size_t(dim.width), spp = size_t(dim.spp);
    const int rows = dim.height;
    const size_t rowOut = size_t(dim.rowOut);
    const size_t inRow = std::max(size_t(dim.rowIn), spp * w);
    // Red and blue are the first and last sample of a pixel, swapped when bgr is set; green is the
    // middle one, (spp - 1) / 2.
    const int ri = u.bgr ? int(spp) - 1 : 0, bi = u.bgr ? 0 : int(spp) - 1, gi = (int(spp) - 1) / 2;
    float frac = 0.8f;
    // Reports progress about every tenth of the rows, from 0.8 in steps of 0.02. Example: 100 rows
    // gives step 10, ten reports, and a final 1.0.
    const int step = std::max(1, int(float(rows) * 0.1f + 0.5f));
    (void)settings;
    for (int y = 0; y < rows; ++y) {
        Out* orow = out + size_t(y) * rowOut;
        const float* vrow = V + size_t(y) * w;
        const uint8_t* mrow = map ? map + size_t(y) * w * 2 : nullptr;
        for (int x = u.c0; x < u.c1; ++x) {
            float rgb[3];
            int e = 0;
            bool black = false;
            if (u.kind == 0) {
                const uint8_t* s = source + size_t(y) * 4 * w;
                e = s[3 * w + x];
                if (e == 0) black = true;
                rgb[0] = s[x];
                rgb[1] = s[w + x];
                rgb[2] = s[2 * w + x];
            } else if (u.kind == 1) {
                const uint16_t* s =
                    reinterpret_cast<const uint16_t*>(source) + size_t(y) * inRow + x * spp;
                rgb[0] = curve[s[ri]];
                rgb[1] = curve[s[gi]];
                rgb[2] = curve[s[bi]];
            } else if (u.kind == 2) {
                const uint8_t* s = source + size_t(y) * inRow + x * spp;
                rgb[0] = curve[s[ri]];
                rgb[1] = curve[s[gi]];
                rgb[2] = curve[s[bi]];
            } else {
                const float* s =
                    reinterpret_cast<const float*>(source) + size_t(y) * inRow + x * spp;
                rgb[0] = s[ri];
                rgb[1] = s[gi];
                rgb[2] = s[bi];
            }
            Out* px = orow + size_t(x) * spp;
            const float Y = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
            // An exponent byte of 0, or a luminance that is not positive or not finite, writes
            // black and skips the rest.
            if (black || !(Y > 0.0f) || !std::isfinite(Y)) {
                px[ri] = px[gi] = px[bi] = 0;
                continue;
            }
            const float Ya = u.kind == 0 ? Y * E[e] : Y;
            // The logarithm only feeds the shadow clip and the highlight and shadow shifts.
            const float l = u.needLog ? float(std::log(double(Ya))) : 0.0f;
            float t = u.flat ? kFlatLevel : vrow[x];
            if (!std::isfinite(t)) t = 0.0f;
            // Global curve: ab = A ln(Yn + 1) / ln(8 (B Yn)^0.23 + 2). With A = ln 10 / ln(S1 + 1)
            // and B = 1 / S1, a pixel whose Yn equals S1 gives ln 10 / ln 10 = 1. The result is
            // then mixed into t with weight F.
            if (u.clip || u.F > 0.0f) {
                const float Yn = u.kind == 0 ? Y * u.eprime[e] : Y / u.S0;
                const double a = std::log(double(Yn) + 1.0) * double(u.A);
                const double b = std::log(8.0 * std::pow(double(Yn * u.B), 0.23) + 2.0);
                const float ab = float(a / b);
                t = float(std::pow(double(ab), double(u.p))) * u.F + t * (1.0f - u.F);
            }
            // Below x1, the shadow clip pulls t toward 0.02, fully so from x0 down.
            if (u.clip && l < u.x1) {
                const float P = clamp01(enhancer_smooth_value(u.P, l));
                t = t * (1.0f - P) + 0.02f * P;
            }
            // Each map pixel is two bytes, a weight and a block. Block 255 means no extra block,
            // and larger block numbers fall to the last block. A weight byte of w > 0 gives W = w
            // + 1, so 255 makes W = 256, which replaces the main mapping entirely.
            int W = 0, k = 0;
            if (mrow && u.n > 0) {
                const uint8_t wb = mrow[2 * x], bb = mrow[2 * x + 1];
                if (bb != 255) {
                    k = std::min(int(bb), u.n - 1);
                    W = wb == 0 ? 0 : wb + 1;
                }
            }
            const float fs = u.kind == 0 ? u.f0 * E[e] : u.f0;
            float col[3] = {rgb[0], rgb[1], rgb[2]};  // the colour after step 6a
            float cm[3] = {0, 0, 0};
            // The main mapping: colour ratios to Y are raised to the saturation and scaled by the
            // target tp. The highlight shift applies from S3 up and the shadow shift below it.
            if (W < 256) {
                if (u.temp) shift_white(u.xw, u.zw, Y, rgb, col);
                const float tp = u.gamma != 1.0f ? float(std::pow(double(t), double(u.gamma))) : t;
                float q = 0.0f;
                if (u.hiOn && l >= u.S3)
                    q = enhancer_smooth_value(u.hiShift, l);
                else if (u.shOn && l < u.S3)
                    q = enhancer_smooth_value(u.shShift, l);
                float sat = clamp01(q + u.sigma);
                if (u.kind == 10) sat *= 2.2f;
                for (int i = 0; i < 3; ++i)
                    cm[i] = float(double(power(col[i] / Y, sat)) * double(tp));
                finish(u, tp, rgb, fs, built, curveOn, shapes, curves, 0, cm);
            }
            float fin[3] = {cm[0], cm[1], cm[2]};
            if (W > 0) {
                float cb[3] = {col[0], col[1], col[2]};
                if (u.tk[k]) shift_white(u.xk[k], u.zk[k], Y, rgb, cb);
                const float tk = float(std::pow(double(t), double(u.gk[k])));
                for (int i = 0; i < 3; ++i)
                    cb[i] = float(double(power(cb[i] / Y, u.sigk[k])) * double(tk));
                finish(u, tk, rgb, fs, built, curveOn, shapes, curves, k + 1, cb);
                if (W == 256) {
                    std::memcpy(fin, cb, sizeof fin);
                } else {
                    // alpha is the main mapping's share. Example: W = 128 gives alpha = 0.5, an
                    // even mix.
                    const float alpha = float(256 - W) * 0.00390625f;
                    for (int i = 0; i < 3; ++i)
                        fin[i] = cb[i] * (1.0f - alpha) + cm[i] * alpha;
                }
            }
            // to_sample gets both the scaled value and the full scale, so out-of-range and
            // non-finite values are handled there before the cast to the sample type.
            px[ri] = Out(to_sample(fin[0] * u.Q, u.Q));
            px[gi] = Out(to_sample(fin[1] * u.Q, u.Q));
            px[bi] = Out(to_sample(fin[2] * u.Q, u.Q));
        }
        if (callback && y % step == 0) {
            frac += 0.02f;
            progress(callback, frac);
        }
    }
}

// The temporary-file mode: the whole image on the calling thread, each PlanarRgbeImage row
// read from the file at the first temporary path, the stage-2 values inside the output
// buffer 2 x h x (output row length - 2w) bytes from its start. A row's values are copied out
// before its output is written; a row's output never reaches the values of the rows below.
int map_file_rows(const Setup& u, const float* settings, const uint8_t* map, const float* E,
                  const float* curve, DimParams dim, OptimParams optim, ProgressCallback callback,
                  const int* built, const int* curveOn, const float* shapes, const float* curves,
                  void* out) {
    const size_t w = size_t(dim.width), h = size_t(dim.height);
    // Only planar RGBE sources can be streamed, and each output row must have room for the 2w
    // bytes the value area is measured against.
    if (u.kind != 0 || int64_t(dim.rowOut) < 2 * int64_t(w)) return -1;
    EnhancerTempFile in(enhancer_tf_open(optim.tempPath1, "rb"));
    if (!in) return -1;
    WorkBuffer<float> buffer = alloc_work<float>(2 * w);
    if (!buffer) return kErrNoMemory;
    uint8_t* base = static_cast<uint8_t*>(out);
    size_t offset = 2 * h * (size_t(dim.rowOut) - 2 * w);
    // memmove because source and destination overlap by all but two bytes.
    if (offset % alignof(float) != 0) {
        // Floats need their alignment: two bytes down still stays clear of every output row
        // written before its values are read.
        std::memmove(base + offset - 2, base + offset, w * h * sizeof(float));
        offset -= 2;
    }
    float* values = reinterpret_cast<float*>(base + offset);
    // Cache mode 1 skips tm30, so the values in the buffer are used as they stand.
    if (setting_int(settings, common_slot::kCacheMode) != 1) {
        const int rc = tm30(settings, values, dim);
        if (rc < 0) return rc;
    }
    // The buffer's first w floats (4w bytes) take one planar RGBE row; the next w floats hold that
    // row's copied values.
    uint8_t* rgbe = reinterpret_cast<uint8_t*>(buffer.get());
    float* vrow = buffer.get() + w;
    DimParams one = dim;
    one.height = 1;
    const size_t outRow = size_t(dim.rowOut) * size_t(dim.bpsOut / 8);
    float frac = 0.8f;
    const int step = std::max(1, int(float(dim.height) * 0.1f + 0.5f));
    for (int y = 0; y < dim.height; ++y) {
        const size_t items = enhancer_tf_read(rgbe, w, in.get());
        // Each row must yield four planes; a short read stops with -312 after the rows already
        // written.
        if (items != 4) {
            std::printf("tm3 could not read from input file at %zu  - returned  %d  instead of 4\n",
                        size_t(y), int(items));
            return -312;
        }
        std::memcpy(vrow, values + size_t(y) * w, w * sizeof(float));
        const uint8_t* mrow = map ? map + size_t(y) * w * 2 : nullptr;
        // A one-row dim makes map_rows read row 0 of the staged row and write at the row's own
        // output address. Passing no callback keeps progress in this loop.
        if (dim.bpsOut == 16)
            map_rows(u, settings, mrow, E, curve, one, nullptr, built, curveOn, shapes, curves,
                     rgbe, vrow, reinterpret_cast<uint16_t*>(base + size_t(y) * outRow));
        else
            map_rows(u, settings, mrow, E, curve, one, nullptr, built, curveOn, shapes, curves,
                     rgbe, vrow, base + size_t(y) * outRow);
        if (callback && y % step == 0) {
            frac += 0.02f;
            progress(callback, frac);
        }
    }
    return dim.height;
}

}  // namespace

int tm31(int kind, const float* settings, const uint8_t* map, const LogLumStats* stats,
         const float* E, const float* curve, DimParams dim, OptimParams optim,
         ProgressCallback callback, const int* built, const int* curveOn, const float* shapes,
         const float* curves, const uint8_t* source, const float* values, void* out) {
    // Errors: an empty image returns 0, an unknown kind or output depth returns -3, and rows too
    // short for w x spp samples return -1.
    if (dim.width <= 0 || dim.height <= 0) return 0;
    if (kind != 0 && kind != 1 && kind != 2 && kind != 10) return -3;
    if (!sample_bits_ok(dim.bpsOut)) return -3;
    const int w = dim.width;
    // Planar RGBE output always has at least three samples a pixel.
    if (kind == 0) dim.spp = std::max(dim.spp, 3);
    if (dim.spp < 1 || int64_t(dim.rowOut) < int64_t(w) * dim.spp) return -1;
    if (kind != 0 && int64_t(dim.rowIn) < int64_t(w) * dim.spp) return -1;

    const LogLumStats& S = *stats;
    Setup u{};
    u.kind = kind;
    u.spp = dim.spp;
    u.bgr = dim.bgrOrder != 0;
    const float s56 = setting(settings, common_slot::kFirstColumn),
                s57 = setting(settings, common_slot::kLastColumn);
    // Column limits are used only when strictly inside the row. Example: w = 100 with slot values
    // 10.7 and 0 gives columns 10 to 99.
    u.c0 = (s56 > 0.0f && s56 < float(w - 1)) ? int(s56) : 0;
    u.c1 = (s57 > 0.0f && s57 < float(w)) ? int(s57) : w;
    u.Q = dim.bpsOut == 16 ? 65535.0f : 255.0f;
    // Strength is floored at 1. For kinds 1 and 2 the two lines of F nearly meet at 40 (0.456
    // against 0.45594). Example: s = 100 gives F = 0.14994 there and 0 for the other kinds.
    const float s = std::max(setting(settings, de_slot::kStrength), 1.0f);
    if (kind == 1 || kind == 2)
        u.F = s <= 40.0f ? (100.0f - s) * 0.0076f : (129.4f - s) * 0.0051f;
    else
        u.F = (100.0f - s) * 0.009f;
    const float s2 = setting(settings, de_slot::kSaturation);
    // Saturation up to 50 keeps exponent 0.45; 100 gives 0.9.
    u.p = s2 > 50.0f ? (s2 - 50.0f) * 0.011f + 0.35f : 0.45f;
    u.S0 = S[0] > 0.0f && std::isfinite(S[0]) ? S[0] : 1.0f;
    for (int e = 0; e < 256; ++e)
        u.eprime[e] = E[e] / u.S0;
    u.A = 1.0f;
    u.B = 1.0f;
    // A missing or invalid S1 leaves A = B = 1.
    if (S[1] > 0.0f && std::isfinite(S[1])) {
        const float a = float(std::log(10.0) / std::log(double(S[1]) + 1.0));
        if (std::isfinite(a)) {
            u.A = a;
            u.B = 1.0f / S[1];
        }
    }
    // Examples: s2 = -10 gives 0, s2 = 0 gives 0.5, s2 = 10 gives 1.0, and s2 = 50 gives 0.5.
    u.sigma = s2 <= 10.0f ? (s2 + 10.0f) * 0.05f : s2 * 0.01f;
    u.j = (s2 < -2.0f || s2 > 0.0f) ? setting_int(settings, de_slot::kSaturation) : 0;
    u.phi = float(1.0 + 0.1 * double(u.j));
    u.g0 = brightness_of(setting(settings, de_slot::kBrightness));
    u.gamma = kind == 10 ? u.g0 * 2.2f : u.g0;
    const float s11 = setting(settings, de_slot::kShadowsClipping);
    u.clip = s11 > 0.0f;
    // The clip edge x1 sits s11 percent of the way from ln S2 to S3. Example: ln S2 = -5, S3 = -1,
    // lnMax = 1, s11 = 50 give x1 = -3 and x0 = -3.8.
    const float lnMin = float(std::log(double(S[2]))),
                lnMax = float(std::log(double(S[1]) * double(S[0])));
    u.S3 = S[3];
    u.x1 = lnMin + s11 * 0.01f * (S[3] - lnMin);
    u.x0 = u.x1 + 0.4f * (S[3] - lnMax);
    u.P = enhancer_smooth_step(u.x0, 1.0f, u.x1, 0.0f);
    const float s13 = setting(settings, de_slot::kSaturationHighlights),
                s14 = setting(settings, de_slot::kSaturationShadows);
    // Positive shifts scale by the saturation headroom 1 - sigma, negative ones by sigma. Example:
    // s13 = 10 with sigma = 0.5 gives Ah = 0.5, reached at S5.
    const float Ah = s13 * 0.1f * (s13 > 0.0f ? 1.0f - u.sigma : u.sigma);
    const float As = s14 * 0.1f * (s14 > 0.0f ? 1.0f - u.sigma : u.sigma);
    u.hiOn = s13 != 0.0f;
    u.shOn = s14 != 0.0f;
    u.hiShift = enhancer_smooth_step(S[3], 0.0f, S[5], Ah);
    u.shShift = enhancer_smooth_step(S[3], 0.0f, S[4], As);
    u.needLog = u.clip || u.hiOn || u.shOn;
    u.s9 = setting(settings, de_slot::kHighlightsSmoothing);
    u.s10 = setting(settings, de_slot::kShadowsSmoothing);
    u.smooth = u.s9 > 0.0f || u.s10 > 0.0f;
    // Words 3 to 6, which the clip, the shifts and the smoothing read, are not measured on a
    // flat scene (its histogram has no range); nor has it shadows or highlights to treat.
    u.flat = flat_log_range(lnMin, lnMax);
    // F = 0 also keeps the global curve off, which only runs when clip is set or F is positive.
    if (u.flat) {
        u.F = 0.0f;
        u.clip = u.hiOn = u.shOn = u.needLog = u.smooth = false;
    }
    u.f0 = 1.0f;
    // f0 scales the source for highlight smoothing: the white-clip fraction over exp(S6).
    if (u.s9 > 0.0f) {
        const float s3 = setting(settings, de_slot::kWhiteClip);
        const double c =
            (s3 >= 0.0f && s3 <= 10.0f) ? (99.999 - double(s3)) * 0.01 : 0.99748998880386353;
        u.f0 = lv_tonemap_internal::to_float_sat(c / std::exp(double(S[6])));
    }
    u.eta = kind == 10 ? 1.0 : 0.44999998807907104;
    const float s12 = setting(settings, de_slot::kTemperature);
    u.temp = s12 != 0.0f;
    u.xw = u.zw = 1.0f;
    if (u.temp) white_factors(s12, &u.xw, &u.zw);

    // Extra blocks of an adjustment map.
    int n = map ? setting_int(settings, common_slot::kAdjustmentBlocks) : 0;
    n = n > 0 ? std::min(n, kMaxExtraBlocks) : 0;
    WorkBuffer<float> blockVals = n ? alloc_work<float>(size_t(n) * 4) : WorkBuffer<float>();
    WorkBuffer<uint8_t> blockTemp = n ? alloc_work<uint8_t>(size_t(n)) : WorkBuffer<uint8_t>();
    if (n && (!blockVals || !blockTemp)) n = 0;
    if (n) {
        // Block k reads its own settings row at (k + 1) x kMethodSettingsSlots. Its saturation
        // always takes the (s + 10) x 0.05 form, and its gain is not multiplied by 2.2 for kind
        // 10.
        float* v = blockVals.get();
        for (int k = 0; k < n; ++k) {
            const float* r = settings + size_t(k + 1) * kMethodSettingsSlots;
            v[k] = brightness_of(setting(r, de_slot::kBrightness));
            v[n + k] = float((double(setting(r, de_slot::kSaturation)) + 10.0) * 0.05);
            const float t12 = setting(r, de_slot::kTemperature);
            blockTemp[k] = t12 != 0.0f;
            v[2 * n + k] = v[3 * n + k] = 1.0f;
            if (blockTemp[k]) white_factors(t12, &v[2 * n + k], &v[3 * n + k]);
        }
        u.gk = v;
        u.sigk = v + n;
        u.xk = v + 2 * n;
        u.zk = v + 3 * n;
        u.tk = blockTemp.get();
    }
    u.n = n;

    // Without extra blocks the map is not passed on, so its bytes are never read.
    if (optim.tempFileMode != 0)
        return map_file_rows(u, settings, n ? map : nullptr, E, curve, dim, optim, callback, built,
                             curveOn, shapes, curves, out);
    if (dim.bpsOut == 16)
        map_rows(u, settings, n ? map : nullptr, E, curve, dim, callback, built, curveOn, shapes,
                 curves, source, values, static_cast<uint16_t*>(out));
    else
        map_rows(u, settings, n ? map : nullptr, E, curve, dim, callback, built, curveOn, shapes,
                 curves, source, values, static_cast<uint8_t*>(out));
    return dim.height;
}
