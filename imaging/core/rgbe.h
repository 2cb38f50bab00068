// The HDR image in memory (PlanarRgbeImage) and its conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// PlanarRgbeImage: the HDR image in memory
//
// width x height x 4 bytes; each scanline holds four planes of width bytes: red
// mantissas, green mantissas, blue mantissas, shared exponents. Pixel x of row y
// has red at y x 4 x width + x, green + width, blue + 2 x width, exponent + 3 x
// width. The stored value is mantissa x 2^(E - 136); E = 0 is black.

/// Exponent table: entry i = 2^(i - 128 + bias). Bias -8 decodes stored values,
/// bias 0 decodes values x 256.
using ExpLut = float[256];

/// One encoded pixel.
struct RgbePixel {
    uint8_t r, g, b, e;
};

/// A mantissa or exponent byte: truncated toward zero and clamped to 0..255;
/// negative and NaN values give 0.
inline uint8_t rgbe_byte(float v) {
    // Selects rather than branches, so that loops over rows vectorise.
    float c = v > 0.0f ? v : 0.0f;
    c = c < 255.0f ? c : 255.0f;
    return static_cast<uint8_t>(static_cast<int>(c));
}

/// Encoding rule of every writer of the format: the largest value m = f x 2^e with
/// f in [0.5, 1); each mantissa is value x (f x 256 / m) truncated, E = e + 128.
/// Values in the unit of the stored value. m not above 0 (or NaN), or too small for
/// an exponent byte, gives black; an infinite m four 255 bytes.
inline RgbePixel rgbe_encode(float r, float g, float b) {
    float m = r;
    if (g > m) m = g;
    if (b > m) m = b;
    if (!(m > 0.0f)) return RgbePixel{0, 0, 0, 0};
    uint32_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    const int biased = int(bits >> 23) & 0xff;
    if (biased == 0xff) return RgbePixel{255, 255, 255, 255};
    int e;
    if (biased != 0) {
        e = biased - 126;  // m = f x 2^e, f in [0.5, 1)
    } else {
        e = -126;  // subnormal: find the leading bit
        for (uint32_t frac = bits & 0x7fffff; frac < 0x400000; frac <<= 1)
            --e;
    }
    // f x 256 / m is exactly 2^(8 - e). It is applied in double: in single it would
    // overflow for the smallest exponents, where the products still fit a byte.
    const uint64_t sBits = uint64_t(1023 + 8 - e) << 52;
    double s;
    std::memcpy(&s, &sBits, sizeof s);
    const int ebyte = e + 128;
    // Below the smallest exponent the value is black, mantissas included.
    if (ebyte <= 0) return RgbePixel{0, 0, 0, 0};
    return RgbePixel{rgbe_byte(float(r * s)), rgbe_byte(float(g * s)), rgbe_byte(float(b * s)),
                     uint8_t(ebyte > 255 ? 255 : ebyte)};
}

/// rgbe_encode for the writers of float data: a pixel whose largest value is not
/// above 1e-32 (or NaN) is black.
inline RgbePixel rgbe_encode_floored(float r, float g, float b) {
    float m = r;
    if (g > m) m = g;
    if (b > m) m = b;
    return m > 1e-32f ? rgbe_encode(r, g, b) : RgbePixel{0, 0, 0, 0};
}

/// Writes p as pixel x of the scanline at `scan` (width pixels a plane).
inline void rgbe_store(uint8_t* scan, size_t width, size_t x, RgbePixel p) {
    scan[x] = p.r;
    scan[width + x] = p.g;
    scan[2 * width + x] = p.b;
    scan[3 * width + x] = p.e;
}

/// The grey fill of marked pixels over `rows` scanlines of `width` pixels: every
/// pixel whose exponent byte is 255 (clipped) becomes `bright`, every one whose
/// exponent byte is 0 (black) becomes `dim`.
void rgbe_fill_marks(uint8_t* scans, size_t width, size_t rows, RgbePixel bright, RgbePixel dim);

/// Fills lut with 2^(i - 128 + bias) (computed in double, rounded to single).
/// Returns: 256.
int exp_lut(float* lut, int bias);

/// Decodes pixel x of a scanline: each channel is its mantissa times lut[E], or 0
/// when E is 0. gOff, bOff, eOff: offsets of the green, blue and exponent planes.
void rgbe2float(const uint8_t* scan, const float* lut, long gOff, long bOff, long eOff, int x,
                float* out);

/// Same as rgbe2float.
void pix32to96(const uint8_t* scan, const float* lut, long gOff, long bOff, long eOff, int x,
               float* out);

/// Encodes one pixel given in units of 1/256 of the stored value (256 is stored as
/// 1) as pixel x of the scanline at `scan`, planes at the given offsets. Largest
/// channel not above 1e-32 (or NaN): four 0 bytes; at least 999999999: four 255.
/// Returns: the exponent byte; 0 for those two cases.
int pix96to32(float r, float g, float b, int gOff, int bOff, int eOff, int x, uint8_t* scan);

/// Converts an interleaved 8-bit or 16-bit photo to a PlanarRgbeImage through a
/// linearising table indexed by the sample (256 or 65536 entries). Pixels whose
/// integer luma of the high bytes (54 R + 183 G + 19 B) is below 1280 (dark) or at
/// least 65024 (saturated) become grey at the dimmest (brightest) luminance
/// 0.3 r + 0.6 g + 0.1 b of the other pixels; when there are no other pixels the
/// table's entry at the dark limit (sample 5, or 5 x 256) and at full scale stand in.
/// bits: 8 or 16; spp >= 1; rowLength: source row in samples (>= width x spp);
/// bgrOrder non-zero: blue first. Green is sample (spp - 1) / 2, red and blue the
/// first and last sample. out: width x height x 4 bytes.
/// Returns: height; 0 when height is 0 or the geometry or bits are invalid (nothing
/// written).
int convert_to_rgbe(int bits, int width, int height, int spp, int rowLength, int bgrOrder,
                    const float* table, const void* src, uint8_t* out);

/// Converts interleaved floats (rows of width x spp; spp 2 or 4 carries alpha last,
/// which is ignored) to a PlanarRgbeImage and reports the smallest positive,
/// largest and mean luminance 0.3 r + 0.6 g + 0.1 b, each times 256.
/// Returns: height; 0 when height (or width or spp) is 0 or less (min 2.56e10, max 0,
/// mean untouched).
int fbuf2rgbe(int width, int height, int spp, float* minLum, float* maxLum, float* meanLum,
              const float* src, uint8_t* out);

/// Luminance statistics of a PlanarRgbeImage in units of 256 x the stored value:
/// ((54 R + 183 G + 19 B) >> 8) x 2^(E - 128). Every pixel with E != 0 counts
/// toward the mean; only E in 51..199 toward the maximum, and toward the minimum
/// when above 1e-7. Defaults: min 1e11, max 0, mean 0.
void hdrMinMax(int width, int height, const uint8_t* img, float* minLum, float* maxLum,
               float* meanLum);

/// The image normalised between hdrMinMax's minimum and maximum, clamped to 0..1,
/// into the first three of four floats a pixel (the fourth untouched).
/// Returns: height; -1 (nothing written) when the maximum is not above the minimum.
int hdr2cgbuf(int width, int height, const uint8_t* img, float* out);

/// Turns little-endian 16-bit samples into their high bytes in place: the
/// height x rowBytes bytes are one run, output byte k = input byte 2k + 1. width
/// and spp are ignored.
/// Returns: height; 0 when height is 0 or less.
int from16to8(int width, int height, int spp, int rowBytes, uint8_t* buf);

/// Renders a PlanarRgbeImage to 8-bit display pixels: 256 x (value x exposure)^0.45
/// clamped to 0..255. step 3: RGB bytes; any other step >= 1: one grey byte
/// 0.2 R + 0.7 G + 0.1 B per pixel at step x pixel index.
/// Returns: height; 0 when height is 0 or less or step below 1.
int convert_hdr_to_ldr8(int width, int height, int step, const uint8_t* img, uint8_t* out,
                        float exposure);
