// The YHMV colour space. A colour in linear ProPhoto RGB is divided by its luminance and kept
// as its HSV-style hue with the smallest and largest component; RGB comes back as
// table[hue] x (max - min) + min, scaled by the luminance. The hue rule compares the floats
// exactly (max == r, then max == g), as the stored pixels were always made.
//
// Floats sit at 2-byte offsets inside the 16-bit rows, so they are read and written with
// memcpy. Extreme inputs never reach an out-of-range float-to-integer conversion: the hue,
// every quantisation and the normalised components are clamped in floating point first, and
// NaN goes to 0. The "SSE" kernels are portable C++ that computes four pixels a step and
// quantises through the float's bits, as the vector form always did; the renderer uses the
// simple kernel.
//
// The luminance of the simple kernel follows an explicit "use the points" argument rather
// than testing the scale against 1: black and white points exactly 1 apart (0.25 and 1.25)
// would otherwise lose the black point and take the exposure instead.
#include "ImagingLibs/ToneBalancer/cYHMVColorSpace.h"

#include <bit>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "ImagingLibs/ToneBalancer/cImageUtils_internal.h"

namespace TmEngine {

namespace {

constexpr float kHueScale = 182.04167f;             // 65535 / 360
constexpr float kSectorScale = 9.155413e-05f;       // 6 / 65535
constexpr float kInv360 = 0.0027777778f;            // 1 / 360
constexpr float kSmallestNormal = 1.17549435e-38f;  // 2^-126

float ReadFloat(const std::uint16_t* pWords) {
    float v;
    std::memcpy(&v, pWords, sizeof v);
    return v;
}

void WriteFloat(std::uint16_t* pWords, float pValue) {
    std::memcpy(pWords, &pValue, sizeof pValue);
}

// NaN as 0 and infinities as the largest finite floats, so that a stored component is finite.
float Finite(float pValue) {
    if (pValue != pValue) return 0.0f;
    if (pValue > FLT_MAX) return FLT_MAX;
    if (pValue < -FLT_MAX) return -FLT_MAX;
    return pValue;
}

struct sHMV {
    std::uint16_t fHue;
    float fMin, fMax;
};

float MinOf(float r, float g, float b) {
    float m = r;
    if (g < m) m = g;
    if (b < m) m = b;
    return m;
}

float MaxOf(float r, float g, float b) {
    float m = r;
    if (g > m) m = g;
    if (b > m) m = b;
    return m;
}

// Hue in degrees, 0 to below 360 (NaN when the components are not finite enough to tell).
float HueDegrees(float r, float g, float b, float pMin, float pMax) {
    if (pMin == pMax) return 0.0f;
    if (pMax == r) {
        float h = (g - b) * 60.0f / (pMax - pMin);
        if (g < b) h += 360.0f;
        return h;
    }
    if (pMax == g) return (b - r) * 60.0f / (pMax - pMin) + 120.0f;
    return (r - g) * 60.0f / (pMax - pMin) + 240.0f;
}

std::uint16_t HueCode(float pDegrees) {
    const float v = pDegrees * kHueScale;
    if (!(v >= 0.0f)) return 0;
    if (v > 65535.0f) return 65535;
    return std::uint16_t(int(v));
}

// Steps 2 and 3 of the conversion: hue, minimum (0 when the maximum is not above 0) and
// maximum (2^-126 then).
sHMV ToHMV(float r, float g, float b) {
    r = Finite(r);
    g = Finite(g);
    b = Finite(b);
    const float mn = MinOf(r, g, b), mx = MaxOf(r, g, b);
    sHMV out;
    out.fHue = HueCode(HueDegrees(r, g, b, mn, mx));
    if (mx > 0.0f) {
        out.fMin = mn;
        out.fMax = mx;
    } else {
        out.fMin = 0.0f;
        out.fMax = kSmallestNormal;
    }
    return out;
}

// Sector 0..5 and fraction of hue code h; 65535 reaches sector 6, taken as 0.
void SectorOf(int pHue, int& pSector, float& pFraction) {
    const float d = float(pHue) * kSectorScale;
    const float whole = std::floor(d);
    pFraction = d - whole;
    pSector = int(whole) % 6;
}

// 0 below 0 or for NaN, 65535 above 1, else c x 65535 cut toward zero.
// Written as selects (1 x 65535 is 65535) so that the row loops vectorise.
inline int Quantise(float pValue) {
    float v = pValue >= 0.0f ? pValue : 0.0f;
    v = v > 1.0f ? 1.0f : v;
    return int(v * 65535.0f);
}

// The vector kernels' quantisation: 1 + c held to [1, 1.9999999], the top 16 bits of the
// fraction: (int)(c x 65536) held to 0..65535.
int QuantiseBits(float pValue) {
    float v = pValue + 1.0f;
    v = v >= 1.0f ? v : 1.0f;  // NaN too
    v = v <= 1.9999999f ? v : 1.9999999f;
    return int((std::bit_cast<std::uint32_t>(v) >> 7) & 0xFFFFu);
}

void WritePixel(void* pRow, int pX, int pBits, const std::uint16_t pRGB[3]) {
    if (pBits == 8) {
        std::uint8_t* d = static_cast<std::uint8_t*>(pRow) + 3 * std::size_t(pX);
        d[0] = std::uint8_t(pRGB[2] >> 8);
        d[1] = std::uint8_t(pRGB[1] >> 8);
        d[2] = std::uint8_t(pRGB[0] >> 8);
    } else {
        std::uint16_t* d = static_cast<std::uint16_t*>(pRow) + 3 * std::size_t(pX);
        d[0] = pRGB[2];
        d[1] = pRGB[1];
        d[2] = pRGB[0];
    }
}

// Matrix x (c0, c1, c2), the first two products added first.
void Apply(const detail::sRows& m, const float c[3], float out[3]) {
    out[0] = m.m00 * c[0] + m.m01 * c[1] + m.m02 * c[2];
    out[1] = m.m10 * c[0] + m.m11 * c[1] + m.m12 * c[2];
    out[2] = m.m20 * c[0] + m.m21 * c[1] + m.m22 * c[2];
}

// The matrix, then the output table through pQuantise, written as pixel pX of the row.
template <int (*pQuantise)(float)>
inline void WriteThroughMatrix(const detail::sRows& m, const float c[3],
                               const std::uint16_t* pOutputTable, void* pRow, int pX, int pBits) {
    float out[3];
    Apply(m, c, out);
    const std::uint16_t rgb[3] = {pOutputTable[pQuantise(out[0])], pOutputTable[pQuantise(out[1])],
                                  pOutputTable[pQuantise(out[2])]};
    WritePixel(pRow, pX, pBits, rgb);
}

// The HL curve's lightness factor of a pixel: 1 + 2 (HL(hue) - 0.5)(1 - min / max).
inline float LightnessFactor(const float* pCurve, int pHue, float pMin, float pMax) {
    return (pCurve[pHue] - 0.5f) * 2.0f * (1.0f - pMin / pMax) + 1.0f;
}

int BitsOf(const cBitmapLDR* pBitmap) {
    return pBitmap->GetBitsPerChannel() == 8 ? 8 : 16;
}

void* OutputRow(cBitmapLDR* pOutput, int pY) {
    return static_cast<std::uint8_t*>(pOutput->GetBitmapArray()) +
           std::size_t(pY) * std::size_t(pOutput->GetStride());
}

}  // namespace

cYHMVColorSpace::cYHMVColorSpace() : fHMVToRGB(new float[3 * 65536]) {
    ComputeHMVToRGBLUT();
}

cYHMVColorSpace::~cYHMVColorSpace() = default;

void cYHMVColorSpace::ComputeHMVToRGBLUT() {
    float* t = fHMVToRGB.get();
    for (int h = 0; h < 65536; ++h) {
        int e;
        float f;
        SectorOf(h, e, f);
        float r = 0, g = 0, b = 0;
        switch (e) {
            case 0:
                r = 1, g = f, b = 0;
                break;
            case 1:
                r = 1 - f, g = 1, b = 0;
                break;
            case 2:
                r = 0, g = 1, b = f;
                break;
            case 3:
                r = 0, g = 1 - f, b = 1;
                break;
            case 4:
                r = f, g = 0, b = 1;
                break;
            default:
                r = 1, g = 0, b = 1 - f;
                break;
        }
        t[3 * h] = r;
        t[3 * h + 1] = g;
        t[3 * h + 2] = b;
    }
}

void cYHMVColorSpace::UpdateHMVToRGBLUT(const float* pSaturationCurve,
                                        const std::uint16_t* pHueShiftCurve) {
    float* t = fHMVToRGB.get();
    for (int i = 0; i < 65536; ++i) {
        const float s = 2.0f * pSaturationCurve[i];
        const float lo = 1.0f - s;
        // A curve value of 32767 shifts nothing.
        const int h = int((std::uint32_t(i) + pHueShiftCurve[i] + 32769u) % 65536u);
        int e;
        float f;
        SectorOf(h, e, f);
        const float fs = f * s;
        float r, g, b;
        switch (e) {
            case 0:
                r = 1, g = lo + fs, b = lo;
                break;
            case 1:
                r = 1 - fs, g = 1, b = lo;
                break;
            case 2:
                r = lo, g = 1, b = lo + fs;
                break;
            case 3:
                r = lo, g = 1 - fs, b = 1;
                break;
            case 4:
                r = lo + fs, g = lo, b = 1;
                break;
            default:
                r = 1, g = lo, b = 1 - fs;
                break;
        }
        t[3 * i] = r;
        t[3 * i + 1] = g;
        t[3 * i + 2] = b;
    }
}

namespace {

// XYZToYHMV over one row, sixteen pixels at a time with selects in place of branches so that
// the AVX2 clone computes eight lanes at once; every lane computes what ToHMV computes. The
// selects are speculated only without trapping math (no values change: nothing reads the
// floating-point exception flags).
[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off", "no-trapping-math")]] void
XYZToYHMVRow(const float* pSrc, std::uint16_t* pDst, int pWidth, const detail::sRows& f) {
    constexpr int kChunk = 16;
    for (int x0 = 0; x0 < pWidth; x0 += kChunk) {
        const int n = pWidth - x0 < kChunk ? pWidth - x0 : kChunk;
        float X[kChunk], Y[kChunk], Z[kChunk];
        for (int i = 0; i < kChunk; ++i) {
            const int at = 3 * (x0 + (i < n ? i : 0));
            X[i] = pSrc[at];
            Y[i] = pSrc[at + 1];
            Z[i] = pSrc[at + 2];
        }
        float storedY[kChunk], lo[kChunk], hi[kChunk];
        std::uint16_t hue[kChunk];
        for (int i = 0; i < kChunk; ++i) {
            const bool dark = Y[i] <= 0.0f;
            const float a = X[i] / Y[i], c = Z[i] / Y[i];
            float r = f.m00 * a + f.m01 + f.m02 * c;
            float g = f.m10 * a + f.m11 + f.m12 * c;
            float b = f.m20 * a + f.m21 + f.m22 * c;
            r = dark ? 1.0f : r;
            g = dark ? 1.0f : g;
            b = dark ? 1.0f : b;
            // NaN to 0, infinities to the largest finite values.
            r = r > FLT_MAX ? FLT_MAX : r;
            r = r < -FLT_MAX ? -FLT_MAX : r;
            r = r == r ? r : 0.0f;
            g = g > FLT_MAX ? FLT_MAX : g;
            g = g < -FLT_MAX ? -FLT_MAX : g;
            g = g == g ? g : 0.0f;
            b = b > FLT_MAX ? FLT_MAX : b;
            b = b < -FLT_MAX ? -FLT_MAX : b;
            b = b == b ? b : 0.0f;
            float mn = r, mx = r;
            mn = g < mn ? g : mn;
            mn = b < mn ? b : mn;
            mx = g > mx ? g : mx;
            mx = b > mx ? b : mx;
            // One division for the three sectors (red first, then green, as the rule reads):
            // x + 0 is x, so the unused offset changes nothing.
            float num = r - g, offset = 240.0f;
            num = mx == g ? b - r : num;
            offset = mx == g ? 120.0f : offset;
            const float redOffset = g < b ? 360.0f : 0.0f;
            num = mx == r ? g - b : num;
            offset = mx == r ? redOffset : offset;
            float deg = num * 60.0f / (mx - mn) + offset;
            deg = mn == mx ? 0.0f : deg;
            float code = deg * kHueScale;
            code = code >= 0.0f ? code : 0.0f;
            code = code > 65535.0f ? 65535.0f : code;
            hue[i] = std::uint16_t(int(code));
            storedY[i] = dark ? 1e-6f : Y[i];
            lo[i] = mx > 0.0f ? mn : 0.0f;
            hi[i] = mx > 0.0f ? mx : kSmallestNormal;
        }
        for (int i = 0; i < n; ++i) {
            std::uint16_t* p = pDst + 7 * std::size_t(x0 + i);
            WriteFloat(p, storedY[i]);
            p[2] = hue[i];
            WriteFloat(p + 3, lo[i]);
            WriteFloat(p + 5, hi[i]);
        }
    }
}

}  // namespace

void cYHMVColorSpace::XYZToYHMV(bool*, bool*, const cBitmapXYZ32* pInput,
                                cBitmapU16T* pOutput) const {
    assert(pOutput->GetPlaneCount() == 7 && pOutput->fWidth == pInput->fWidth &&
           pOutput->fHeight == pInput->fHeight);
    const detail::sRows f(cColorSpace_ProPhotoRGB().GetFromPCSTransform());
    const int width = pInput->fWidth;
    detail::ForEachRow(pInput->fHeight, width, [&](int y) {
        XYZToYHMVRow(detail::RowAt<const float>(pInput->GetImageData(), pInput->fStride, y),
                     pOutput->GetScanline(y), width, f);
    });
}

void cYHMVColorSpace::RGBToHMV(bool*, bool*, const cBitmapLDR* pInput, cBitmapU16T* pOutput) const {
    assert(pOutput->GetPlaneCount() == 5 && pOutput->fWidth == pInput->fWidth &&
           pOutput->fHeight == pInput->fHeight);
    const cColorSpace* space = pInput->GetColorSpace();
    const detail::sRows m(cColorSpace_ProPhotoRGB().GetFromPCSTransform() *
                          space->GetToPCSTransform());
    const bool eight = pInput->GetBitsPerChannel() == 8;
    std::unique_ptr<cTransferLUT_I8F32> table8;
    std::unique_ptr<cTransferLUT_I16F32> table16;
    if (eight)
        table8.reset(new cTransferLUT_I8F32(space->GetToLinearTransfer()));
    else
        table16.reset(new cTransferLUT_I16F32(space->GetToLinearTransfer()));
    const int width = pInput->fWidth;
    detail::ForEachRow(pInput->fHeight, width, [&](int y) {
        const std::uint8_t* row = static_cast<const std::uint8_t*>(pInput->GetBitmapArray()) +
                                  std::size_t(y) * std::size_t(pInput->GetStride());
        std::uint16_t* dst = pOutput->GetScanline(y);
        for (int x = 0; x < width; ++x) {
            float lin[3];  // red, green, blue
            for (int k = 0; k < 3; ++k)
                lin[k] =
                    eight
                        ? table8->fCache[row[3 * x + 2 - k]]
                        : table16
                              ->fCache[reinterpret_cast<const std::uint16_t*>(row)[3 * x + 2 - k]];
            float rgb[3];
            Apply(m, lin, rgb);
            for (float& c : rgb)
                c = c < 0.0f ? 0.0f : c;
            const sHMV hmv = ToHMV(rgb[0], rgb[1], rgb[2]);
            std::uint16_t* p = dst + 5 * std::size_t(x);
            p[0] = hmv.fHue;
            WriteFloat(p + 1, hmv.fMin);
            WriteFloat(p + 3, hmv.fMax);
        }
    });
}

void cYHMVColorSpace::YHMVToRGB(const cBitmapU16T* pInput, cBitmapLDR* pOutput,
                                const std::uint16_t* pOutputTable, float pExposure, float pBlack,
                                float pWhite, bool pUsePoints, cMatrix33 pMatrix,
                                const float* pContrastTable, const float*) const {
    assert(pInput->GetPlaneCount() == 7 && pOutput->fWidth == pInput->fWidth &&
           pOutput->fHeight == pInput->fHeight);
    const float scale = pWhite > pBlack ? 1.0f / (pWhite - pBlack) : 1.0f;
    const int bits = BitsOf(pOutput);
    detail::ForEachRow(pInput->fHeight, pInput->fWidth, [&](int y) {
        rqYHMVToRGB_RowSimple(pInput->GetScanline(y), OutputRow(pOutput, y), pInput->fWidth, bits,
                              pOutputTable, pExposure, scale, pBlack, pUsePoints, pMatrix,
                              pContrastTable);
    });
}

void cYHMVColorSpace::rqYHMVToRGB_RowSimple(const std::uint16_t* pSrc, void* pDst, int pWidth,
                                            int pBits, const std::uint16_t* pOutputTable,
                                            float pExposure, float pScale, float pBlack,
                                            bool pUsePoints, cMatrix33 pMatrix,
                                            const float* pContrastTable) const {
    const detail::sRows m(pMatrix);
    const float* table = fHMVToRGB.get();
    for (int x = 0; x < pWidth; ++x) {
        const std::uint16_t* p = pSrc + 7 * std::size_t(x);
        const float Y = ReadFloat(p);
        const int hue = p[2];
        const float mn = ReadFloat(p + 3), mx = ReadFloat(p + 5);
        float L;
        if (pUsePoints) {
            L = (Y - pBlack) * pScale;
            if (!(L >= 0.0f)) L = 0.0f;
        } else {
            L = Y * pExposure;
        }
        const float span = (mx - mn) * L, base = mn * L;
        float c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = pContrastTable[Quantise(table[3 * hue + k] * span + base)];
        WriteThroughMatrix<Quantise>(m, c, pOutputTable, pDst, x, pBits);
    }
}

void cYHMVColorSpace::YHMVToRGB_RowRef(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                                       const std::uint16_t* pOutputTable, float pExposure,
                                       cMatrix33 pMatrix, const float* pContrastTable,
                                       const float* pLightnessCurve) const {
    const detail::sRows m(pMatrix);
    const float* table = fHMVToRGB.get();
    for (int x = 0; x < pWidth; ++x) {
        const std::uint16_t* p = pSrc + 7 * std::size_t(x);
        const float Y = ReadFloat(p);
        const int hue = p[2];
        const float mn = ReadFloat(p + 3), mx = ReadFloat(p + 5);
        const float L = LightnessFactor(pLightnessCurve, hue, mn, mx) * pExposure * Y;
        const float span = (mx - mn) * L, base = mn * L;
        float c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = pContrastTable[Quantise(table[3 * hue + k] * span + base)];
        WriteThroughMatrix<Quantise>(m, c, pOutputTable, pDst, x, pBits);
    }
}

// The four-pixel kernels read a group of four pixels at a time. The last group of a row may
// hold fewer: its missing pixels are zero words in a local copy and nothing is written for
// them, so the kernels read and write only the row's own pixels.
void cYHMVColorSpace::YHMVToRGB_RowSSE(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                                       const std::uint16_t* pOutputTable, float pExposure,
                                       cMatrix33 pMatrix, const float* pContrastTable,
                                       const float* pLightnessCurve) const {
    const detail::sRows m(pMatrix);
    const float* table = fHMVToRGB.get();
    for (int x0 = 0; x0 < pWidth; x0 += 4) {
        const int count = pWidth - x0 < 4 ? pWidth - x0 : 4;
        std::uint16_t words[4 * 7] = {};
        std::memcpy(words, pSrc + 7 * std::size_t(x0),
                    sizeof(std::uint16_t) * 7 * std::size_t(count));
        float Y[4], mn[4], mx[4], L[4];
        int hue[4];
        for (int i = 0; i < 4; ++i) {
            Y[i] = ReadFloat(words + 7 * i);
            hue[i] = words[7 * i + 2];
            mn[i] = ReadFloat(words + 7 * i + 3);
            mx[i] = ReadFloat(words + 7 * i + 5);
        }
        for (int i = 0; i < 4; ++i)
            L[i] = LightnessFactor(pLightnessCurve, hue[i], mn[i], mx[i]) * pExposure * Y[i];
        float c[3][4];
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i)
                c[k][i] = pContrastTable[QuantiseBits(
                    table[3 * hue[i] + k] * ((mx[i] - mn[i]) * L[i]) + mn[i] * L[i])];
        for (int i = 0; i < count; ++i) {
            const float in[3] = {c[0][i], c[1][i], c[2][i]};
            WriteThroughMatrix<QuantiseBits>(m, in, pOutputTable, pDst, x0 + i, pBits);
        }
    }
}

void cYHMVColorSpace::HMVToRGB(const cBitmapU16T* pInput, cBitmapLDR* pOutput,
                               const std::uint16_t* pOutputTable, cMatrix33 pMatrix,
                               const float* pLightnessCurve) const {
    assert(pInput->GetPlaneCount() == 5 && pOutput->fWidth == pInput->fWidth &&
           pOutput->fHeight == pInput->fHeight);
    const int bits = BitsOf(pOutput);
    detail::ForEachRow(pInput->fHeight, pInput->fWidth, [&](int y) {
        HMVToRGB_RowSSE(pInput->GetScanline(y), OutputRow(pOutput, y), pInput->fWidth, bits,
                        pOutputTable, pMatrix, pLightnessCurve);
    });
}

namespace {

float Clamp01(float pValue) {
    const float v = pValue >= 0.0f ? pValue : 0.0f;  // NaN too
    return v <= 1.0f ? v : 1.0f;
}

}  // namespace

void cYHMVColorSpace::HMVToRGB_RowSSE(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                                      const std::uint16_t* pOutputTable, cMatrix33 pMatrix,
                                      const float* pLightnessCurve) const {
    const detail::sRows m(pMatrix);
    const float* table = fHMVToRGB.get();
    for (int x0 = 0; x0 < pWidth; x0 += 4) {
        const int count = pWidth - x0 < 4 ? pWidth - x0 : 4;
        std::uint16_t words[4 * 5] = {};
        std::memcpy(words, pSrc + 5 * std::size_t(x0),
                    sizeof(std::uint16_t) * 5 * std::size_t(count));
        float mn[4], mx[4], factor[4];
        int hue[4];
        for (int i = 0; i < 4; ++i) {
            hue[i] = words[5 * i];
            mn[i] = ReadFloat(words + 5 * i + 1);
            mx[i] = ReadFloat(words + 5 * i + 3);
        }
        for (int i = 0; i < 4; ++i)
            factor[i] = LightnessFactor(pLightnessCurve, hue[i], mn[i], mx[i]);
        float c[3][4];
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i)
                c[k][i] = Clamp01(table[3 * hue[i] + k] * ((mx[i] - mn[i]) * factor[i]) +
                                  mn[i] * factor[i]);
        for (int i = 0; i < count; ++i) {
            const float in[3] = {c[0][i], c[1][i], c[2][i]};
            WriteThroughMatrix<QuantiseBits>(m, in, pOutputTable, pDst, x0 + i, pBits);
        }
    }
}

void cYHMVColorSpace::HMVToRGB_RowRef(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                                      const std::uint16_t* pOutputTable, cMatrix33 pMatrix,
                                      const float* pLightnessCurve) const {
    const detail::sRows m(pMatrix);
    const float* table = fHMVToRGB.get();
    for (int x = 0; x < pWidth; ++x) {
        const std::uint16_t* p = pSrc + 5 * std::size_t(x);
        const int hue = p[0];
        const float mn = ReadFloat(p + 1), mx = ReadFloat(p + 3);
        const float factor = LightnessFactor(pLightnessCurve, hue, mn, mx);
        const float span = (mx - mn) * factor, base = mn * factor;
        float c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = Clamp01(table[3 * hue + k] * span + base);
        WriteThroughMatrix<Quantise>(m, c, pOutputTable, pDst, x, pBits);
    }
}

void cYHMVColorSpace::RGBToHMV(float pR, float pG, float pB, float& pHue, float& pMin,
                               float& pMax) {
    pMin = MinOf(pR, pG, pB);
    pMax = MaxOf(pR, pG, pB);
    pHue = HueDegrees(pR, pG, pB, pMin, pMax) * kInv360;
}

void cYHMVColorSpace::HMVToRGB(float pHue, float pMin, float pMax, float& pR, float& pG,
                               float& pB) {
    if (!(pHue >= 0.0f) || !std::isfinite(pHue)) return;  // NaN and infinity as well
    const float d = 6.0f * pHue;
    const float whole = std::floor(d);
    const float f = d - whole;
    const float up = pMin + (pMax - pMin) * f, down = pMax - (pMax - pMin) * f;
    switch (int(std::fmod(whole, 6.0f))) {  // a hue of 1 is red again
        case 0:
            pR = pMax, pG = up, pB = pMin;
            break;
        case 1:
            pR = down, pG = pMax, pB = pMin;
            break;
        case 2:
            pR = pMin, pG = pMax, pB = up;
            break;
        case 3:
            pR = pMin, pG = down, pB = pMax;
            break;
        case 4:
            pR = up, pG = pMin, pB = pMax;
            break;
        default:
            pR = pMax, pG = pMin, pB = down;
            break;
    }
}

}  // namespace TmEngine
