// One-pixel colour-space conversions and the per-pixel colour adjustment steps.
//
// The tone mappers, fusion, ghost removal and the colour adjustments call these
// inside their pixel loops, so they are inline and keep no state. Values are
// single-precision floats; the steps that the callers' results depend on to the
// last bit (denominators, matrix products, the luma space) are worked out in
// double as noted. Triples are pointers to three floats in the order of the
// space's name (R, G, B; H, S, L; ...). Hue runs from 0 to 1 (0 and 1 red, 1/3
// green, 2/3 blue).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// RGB - XYZ matrices, row-major: row 0 gives X (or R), row 1 Y (or G), row 2 Z
// (or B). sRGB and Adobe RGB (1998) for the D65 white, ProPhoto RGB for D50.

inline constexpr float rgb2xyz_sRGB[9] = {0.4124564f, 0.3575761f, 0.1804375f,  //
                                          0.2126729f, 0.7151522f, 0.072175f,   //
                                          0.0193339f, 0.119192f,  0.9503041f};
inline constexpr float xyz2rgb_sRGB[9] = {3.240454f,  -1.537138f,  -0.4985314f,  //
                                          -0.969266f, 1.876011f,   0.041556f,    //
                                          0.0556434f, -0.2040259f, 1.057225f};
inline constexpr float rgb2xyz_AdobeRGB[9] = {0.5767309f, 0.185554f,  0.1881852f,  //
                                              0.2973769f, 0.6273491f, 0.0752741f,  //
                                              0.0270343f, 0.0706872f, 0.9911085f};
inline constexpr float xyz2rgb_AdobeRGB[9] = {2.041369f,  -0.5649464f, -0.3446944f,  //
                                              -0.969266f, 1.876011f,   0.041556f,    //
                                              0.0134474f, -0.1183897f, 1.01541f};
inline constexpr float rgb2xyz_ProPhotoRGB[9] = {0.7976749f, 0.1351917f, 0.0313534f,  //
                                                 0.2880402f, 0.7118741f, 0.0000857f,  //
                                                 0.0f,       0.0f,       0.82521f};
inline constexpr float xyz2rgb_ProPhotoRGB[9] = {1.345943f,   -0.2556075f, -0.0511118f,  //
                                                 -0.5445989f, 1.508167f,   0.0205351f,   //
                                                 0.0f,        0.0f,        1.211813f};

/// Copies the RGB-to-XYZ and XYZ-to-RGB matrices of a colour space.
/// @param space    0 sRGB, 1 Adobe RGB (1998), 2 ProPhoto RGB
/// @param toXYZ    receives nine floats, row-major
/// @param fromXYZ  receives nine floats, row-major
/// Returns: 1. Any other space leaves both outputs untouched.
inline int getRGB_to_from_XYZ(int space, float* toXYZ, float* fromXYZ) {
    const float* to = nullptr;
    const float* from = nullptr;
    switch (space) {
        case 0:
            to = rgb2xyz_sRGB, from = xyz2rgb_sRGB;
            break;
        case 1:
            to = rgb2xyz_AdobeRGB, from = xyz2rgb_AdobeRGB;
            break;
        case 2:
            to = rgb2xyz_ProPhotoRGB, from = xyz2rgb_ProPhotoRGB;
            break;
        default:
            return 1;
    }
    std::memcpy(toXYZ, to, sizeof(rgb2xyz_sRGB));
    std::memcpy(fromXYZ, from, sizeof(xyz2rgb_sRGB));
    return 1;
}

/// a + (b - a) x t.
inline float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

namespace lv_color_detail {

// Hue of a pixel with maximum mx and spread delta > 0, in 0 to 1: the sixth of
// the circle from the channel that is largest, red winning ties, then green.
inline float hue_of(const float* rgb, float mx, float delta) {
    float sixths;
    if (rgb[0] == mx)
        sixths = (rgb[1] - rgb[2]) / delta;
    else if (rgb[1] != mx)
        sixths = (rgb[0] - rgb[1]) / delta + 4;
    else
        sixths = (rgb[2] - rgb[0]) / delta + 2;
    double h = sixths * 0.16666666666666666;
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    return static_cast<float>(h);
}

inline float max3(const float* v) {
    const float m = v[0] > v[1] ? v[0] : v[1];
    return m > v[2] ? m : v[2];
}

inline float min3(const float* v) {
    const float m = v[0] < v[1] ? v[0] : v[1];
    return m < v[2] ? m : v[2];
}

// RGB to HSL; `epsilon` keeps the light-side denominator from reaching 0 for
// (nearly) white pixels.
inline void rgb_to_hsl(const float* rgb, float* hsl, double epsilon) {
    const float mx = max3(rgb);
    const float mn = min3(rgb);
    const float l = (mx + mn) * 0.5f;
    const float delta = mx - mn;
    if (delta == 0) {
        hsl[0] = 0;
        hsl[1] = 0;
        hsl[2] = l;
        return;
    }
    float s;
    if (l >= 0.5f)
        s = static_cast<float>(delta / (2.0 - mx - mn + epsilon));
    else
        s = delta / (mx + mn);
    hsl[0] = hue_of(rgb, mx, delta);
    hsl[1] = s;
    hsl[2] = l;
}

// The two HSL shape values q (upper) and p (lower) of a lightness and saturation.
inline void hsl_pq(float l, float s, float* p, float* q) {
    *q = l > 0.5f ? static_cast<float>(double(l) + s - double(l) * s)
                  : static_cast<float>(double(l) * (1.0 + s));
    *p = 2 * l - *q;
}

}  // namespace lv_color_detail

// ---------------------------------------------------------------------------
// HSL and HSV

/// One RGB component of an HSL colour: p and q are its lower and upper shape
/// values, t its hue offset (brought into 0 to 1 first).
inline float d_fhue2rgb(float p, float q, float t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * (6 * t);
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (4 - 6 * t);
    return p;
}

/// The same as d_fhue2rgb.
inline float hue2rgb(float p, float q, float t) {
    return d_fhue2rgb(p, q, t);
}

/// RGB (0 to 1) to HSL (0 to 1). On the light side the saturation's denominator
/// carries 0.00001, so pure colours give S slightly below 1.
/// Returns: 1.
inline int rgb2hsl_norm(const float* rgb, float* hsl) {
    lv_color_detail::rgb_to_hsl(rgb, hsl, double(0.00001f));
    return 1;
}

/// rgb2hsl_norm without the 0.00001 term: pure colours give S = 1.
/// Returns: 1.
inline int d_frgb2hsl(const float* rgb, float* hsl) {
    lv_color_detail::rgb_to_hsl(rgb, hsl, 0.0);
    return 1;
}

/// HSL (0 to 1) to RGB (0 to 1); hue 1 gives the colour of hue 0.
/// Returns: 1.
inline int hsl2rgb_norm(const float* hsl, float* rgb) {
    if (hsl[1] == 0) {
        rgb[0] = rgb[1] = rgb[2] = hsl[2];
        return 1;
    }
    float p, q;
    lv_color_detail::hsl_pq(hsl[2], hsl[1], &p, &q);
    rgb[0] = d_fhue2rgb(p, q, static_cast<float>(hsl[0] + 0.333333333333));
    rgb[1] = d_fhue2rgb(p, q, hsl[0]);
    rgb[2] = d_fhue2rgb(p, q, static_cast<float>(hsl[0] - 0.3333333333333));
    return 1;
}

/// The same conversion as hsl2rgb_norm.
/// Returns: 1.
inline int d_fhsl2rgb(const float* hsl, float* rgb) {
    return hsl2rgb_norm(hsl, rgb);
}

/// RGB (0 to 1) to HSV (0 to 1): V is the maximum; greys and black get H = S = 0.
/// Returns: 1.
inline int rgb2hsv_norm(const float* rgb, float* hsv) {
    const float mx = lv_color_detail::max3(rgb);
    const float mn = lv_color_detail::min3(rgb);
    hsv[2] = mx;
    if (mx != 0 && mx != mn) {
        const float delta = mx - mn;
        hsv[0] = lv_color_detail::hue_of(rgb, mx, delta);
        hsv[1] = delta / mx;
    } else {
        hsv[0] = 0;
        hsv[1] = 0;
    }
    return 1;
}

/// HSV to RGB. The hue is taken in 0 to 1, where 1 is red like 0; a hue outside
/// that range leaves the output unwritten. S and V are not limited, so S above 1
/// gives components below 0 (the colour adjustment tables rely on that).
/// Returns: 1.
inline int hsv2rgb_norm(const float* hsv, float* rgb) {
    const float v = hsv[2];
    if (hsv[1] == 0) {
        rgb[0] = rgb[1] = rgb[2] = v;
        return 1;
    }
    const float h = 6 * hsv[0];
    if (!(h >= 0 && h <= 6)) return 1;
    int i = static_cast<int>(h);
    float f = h - i;
    // Hue 1 is the red of hue 0.
    if (i == 6) i = 0, f = 0;
    const float p = static_cast<float>(double(v) * (1.0 - hsv[1]));
    const float d = v - p;
    switch (i) {
        case 0:
            rgb[0] = v, rgb[1] = p + d * f, rgb[2] = p;
            break;
        case 1:
            rgb[0] = v - d * f, rgb[1] = v, rgb[2] = p;
            break;
        case 2:
            rgb[0] = p, rgb[1] = v, rgb[2] = p + d * f;
            break;
        case 3:
            rgb[0] = p, rgb[1] = v - d * f, rgb[2] = v;
            break;
        case 4:
            rgb[0] = p + d * f, rgb[1] = p, rgb[2] = v;
            break;
        default:
            rgb[0] = v, rgb[1] = p, rgb[2] = v - d * f;
            break;
    }
    return 1;
}

/// RGB of 0 to scale to HSL of 0 to 1, as rgb2hsl_norm. A scale below 1 writes nothing.
inline void rgb2hsl(const float* rgb, float* hsl, float scale) {
    if (scale < 1) return;
    const float norm[3] = {rgb[0] / scale, rgb[1] / scale, rgb[2] / scale};
    rgb2hsl_norm(norm, hsl);
}

/// HSL of 0 to 1 to RGB of 0 to scale, as hsl2rgb_norm.
inline void hsl2rgb(const float* hsl, float* rgb, float scale) {
    float norm[3];
    hsl2rgb_norm(hsl, norm);
    rgb[0] = norm[0] * scale;
    rgb[1] = norm[1] * scale;
    rgb[2] = norm[2] * scale;
}

// ---------------------------------------------------------------------------
// Luma and colour differences (no offsets: Cb and Cr are signed)

/// RGB to Y, Cb, Cr (double precision).
/// Returns: 1.
inline int rgb2ybr(const float* rgb, float* ybr) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    ybr[0] = static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b);
    ybr[1] = static_cast<float>(-0.1687 * r - 0.3313 * g + 0.5 * b);
    ybr[2] = static_cast<float>(0.5 * r - 0.4187 * g - 0.0813 * b);
    return 1;
}

/// Y, Cb, Cr to RGB (double precision); components below 0 become 0, with no
/// upper limit.
/// Returns: 1.
inline int ybr2rgb(const float* ybr, float* rgb) {
    const double y = ybr[0], cb = ybr[1], cr = ybr[2];
    const double r = y + 1.402 * cr;
    const double g = y - 0.34414 * cb - 0.71414 * cr;
    const double b = y + 1.772 * cb;
    rgb[0] = r < 0 ? 0.0f : static_cast<float>(r);
    rgb[1] = g < 0 ? 0.0f : static_cast<float>(g);
    rgb[2] = b < 0 ? 0.0f : static_cast<float>(b);
    return 1;
}

// ---------------------------------------------------------------------------
// CIE Lab: Adobe RGB (1998) primaries, D65 white (Xn 0.95047, Zn 1.08883),
// linear RGB

namespace lv_color_detail {

// The Lab companding of one white-scaled component; `linearSlope` is 903.3
// times the white scale, applied to the unscaled value (single precision).
inline double lab_f(float scaled, float unscaled, float linearSlope) {
    if (scaled > 0.008856f) return std::pow(double(scaled), 0.33333);
    return (double(linearSlope * unscaled) + 16.0) * 0.008620689655172414;
}

}  // namespace lv_color_detail

/// Linear RGB to Lab.
/// @param mode   1: R, G, B from rgb; 0: from table[r], table[g], table[b] (the
///               table linearises samples)
/// @param lab    receives L (0 to 100), a and b
inline void rgb2Lab(int mode, const float* rgb, const float* table, int r, int g, int b,
                    float* lab) {
    double R, G, B;
    if (mode == 0) {
        R = table[r], G = table[g], B = table[b];
    } else {
        R = rgb[0], G = rgb[1], B = rgb[2];
    }
    const float* m = rgb2xyz_AdobeRGB;
    const double X = m[0] * R + m[1] * G + m[2] * B;
    const double Y = m[3] * R + m[4] * G + m[5] * B;
    const double Z = m[6] * R + m[7] * G + m[8] * B;
    const float x = static_cast<float>(X), y = static_cast<float>(Y), z = static_cast<float>(Z);
    const double fx = lv_color_detail::lab_f(x * 1.0521111f, x, 950.372f);
    const double fy = lv_color_detail::lab_f(y, y, 903.3f);
    const double fz = lv_color_detail::lab_f(z * 0.91841704f, z, 829.6061f);
    lab[0] = static_cast<float>(116.0 * fy - 16.0);
    lab[1] = static_cast<float>(500.0 * (fx - fy));
    lab[2] = static_cast<float>(200.0 * (fy - fz));
}

/// Lab to linear RGB, the inverse of rgb2Lab.
/// @param mode   1: writes R, G, B into rgb; 0: writes into out, for each
///               component, table[trunc(component x n + 0.5)] limited to 0..n
/// @param n      top index of table (mode 0)
/// @param table  n + 1 floats encoding linear values (mode 0)
inline void Lab2rgb(int mode, const float* lab, float* rgb, int n, const float* table, float* out) {
    const float L = lab[0];
    const float fy = (L + 16) / 116.0f;
    const float fx = static_cast<float>(lab[1] * 0.002 + fy);
    const float fz = static_cast<float>(fy - lab[2] * 0.005);
    const float fx3 = fx * fx * fx;
    const float fz3 = fz * fz * fz;
    const float xr =
        fx3 > 0.008856f ? fx3 : static_cast<float>(fx * 0.1284180245406873 - 0.017712830971129283);
    const float zr =
        fz3 > 0.008856f ? fz3 : static_cast<float>(fz * 0.1284180245406873 - 0.017712830971129283);
    const float yr = L > 7.999625f ? fy * fy * fy : static_cast<float>(L * 0.001107052);
    const double X = xr * 0.95047, Y = yr, Z = zr * 1.08883;
    const double c[3] = {2.041369 * X - 0.5649464 * Y - 0.3446944 * Z,
                         -0.969266 * X + 1.8760108 * Y + 0.041556 * Z,
                         0.0134474 * X - 0.1183897 * Y + 1.0154096 * Z};
    if (mode != 0) {
        rgb[0] = static_cast<float>(c[0]);
        rgb[1] = static_cast<float>(c[1]);
        rgb[2] = static_cast<float>(c[2]);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        // Limited before the conversion, so that no value makes it undefined.
        const double at = c[k] * n + 0.5;
        const int index = at >= n ? n : (at > 0 ? static_cast<int>(at) : 0);
        out[k] = table[index];
    }
}

// ---------------------------------------------------------------------------
// Per-pixel steps of the colour adjustments (lv_adjust_colors; the tone mappers
// apply the same tables in their own loops)

/// Re-shapes one pixel from the colour adjustment tables of one settings record
/// and writes its new samples (0 to s).
/// @param m, M  the pixel's minimum and maximum, 0 to 1
/// @param h     hue index into the tables, 0 to N - 1
/// @param B     brightness table (N floats, 0.5 = no change); read when F is set
/// @param F     non-zero when B is in use
/// @param C     colour table (3N floats)
/// @param p     brightness power (1 = none)
/// @param c     extra brightness factor (0 = none)
/// @param s     largest sample value (255 or 65535)
/// @param out   receives the three samples, red first
inline void rgb_color_adjust(float m, float M, int h, const float* B, int F, const float* C,
                             float p, float c, float s, int* out) {
    // Brightness changes in proportion to the pixel's saturation: greys keep theirs.
    if (M > 0 && (F != 0 || c != 0)) {
        double e = F != 0 ? 2.0 * B[h] : 1.0;
        if (c != 0) e = (c + 1.0) * e;
        const double k = (1.0 - double(m) / M) * (e - 1.0) + 1.0;
        m = static_cast<float>(m * k);
        M = static_cast<float>(M * k);
    }
    const float d = M - m;
    const float* shape = C + 3 * size_t(h);
    for (int i = 0; i < 3; ++i) {
        float v = shape[i] * d + m;
        // A NaN fails v > 0 and becomes 0, so the conversion below stays defined.
        v = v > 0.0f ? v : 0.0f;
        v = v < 1.0f ? v : 1.0f;
        if (p != 1) v = static_cast<float>(std::pow(double(v), double(p)));
        out[i] = static_cast<int>(v * s);
    }
}

/// Shifts the white of one pixel by X and Z gains in linear light.
/// @param rgb      the three samples (0 to s), changed in place
/// @param toXYZ    RGB-to-XYZ matrix of the working space
/// @param fromXYZ  XYZ-to-RGB matrix of the working space
/// @param gainX    factor on X
/// @param gainZ    factor on Z
/// @param linear   s + 1 floats: sample to linear value
/// @param encode   s + 1 samples: trunc(linear value x s) to sample
/// @param s        largest sample value (255 or 65535)
inline void rgb_temperature_adjust(int* rgb, const float* toXYZ, const float* fromXYZ, float gainX,
                                   float gainZ, const float* linear, const uint16_t* encode,
                                   int s) {
    const float r = linear[rgb[0]], g = linear[rgb[1]], b = linear[rgb[2]];
    const float X = (toXYZ[0] * r + toXYZ[1] * g + toXYZ[2] * b) * gainX;
    const float Y = toXYZ[3] * r + toXYZ[4] * g + toXYZ[5] * b;
    const float Z = (toXYZ[6] * r + toXYZ[7] * g + toXYZ[8] * b) * gainZ;
    for (int i = 0; i < 3; ++i) {
        float v = fromXYZ[3 * i] * X + fromXYZ[3 * i + 1] * Y + fromXYZ[3 * i + 2] * Z;
        v = v > 0.0f ? v : 0.0f;
        v = v < 1.0f ? v : 1.0f;
        rgb[i] = encode[static_cast<int>(v * float(s))];
    }
}
