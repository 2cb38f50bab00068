// Row kernels of the whole-bitmap conversions, shared by cImageUtils and the bitmaps' own
// loops. Each works on the first n pixels of one row (3 n samples) and nothing else, so the
// padding of a row is never read or written. Single-precision operations keep their written
// order; the library is built without fused multiply-add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ImagingLibs/ToneBalancer/EngineThreads.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"

namespace TmEngine::detail {

inline constexpr float kInv255 = 0.003921569f;      // float(1/255)
inline constexpr float kInv65535 = 1.5259022e-05f;  // float(1/65535)

/// Row y of a block whose rows are pStride bytes apart; the product is formed in 64 bits.
template <typename T, typename Base>
inline T* RowAt(Base* pBase, int pStride, int pY) {
    using Byte = std::conditional_t<std::is_const_v<Base>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(pBase) +
                                std::size_t(pY) * std::size_t(pStride));
}

/// Fewest pixels a band of a conversion is given. The conversions do a few operations a pixel
/// and are bound by memory: below about a quarter of a million pixels a band (a preview-size
/// image as a whole) the start of a thread costs more than it saves.
inline constexpr std::int64_t kMinConversionBandPixels = std::int64_t(1) << 18;

/// Runs pFn(y) for every row 0 to pHeight - 1 in row bands under the thread budget, each band
/// of at least kMinConversionBandPixels pixels.
template <typename Fn>
inline void ForEachRow(int pHeight, int pWidth, Fn&& pFn) {
    // The runner's own minimum is kMinBandPixels: weigh each row down to reach ours.
    const std::int64_t rowWeight = std::int64_t(pWidth) * kMinBandPixels / kMinConversionBandPixels;
    RunRowBands(pHeight, rowWeight > 0 ? rowWeight : 1, [&pFn](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y)
            pFn(y);
    });
}

/// The index into a 65536-entry encoding table: 0 below 0 or for NaN, 65535 above 1, else
/// v x 65535 cut toward zero. Written as two selects (NaN fails the first comparison) so that
/// the row loops vectorise; clamping to 1 first gives the same 65535 as the rule.
inline std::uint32_t EncodingIndex(float pValue) {
    float v = pValue >= 0.0f ? pValue : 0.0f;
    v = v > 1.0f ? 1.0f : v;
    return std::uint32_t(std::int32_t(v * 65535.0f));  // in range: the signed conversion is exact
}

/// A float as an integer sample of at most pMax (255 or 65535), the same rule as the index.
inline std::uint32_t ScaleToSample(float pValue, float pMax) {
    float v = pValue >= 0.0f ? pValue : 0.0f;
    v = v > 1.0f ? 1.0f : v;
    return std::uint32_t(std::int32_t(v * pMax));
}

struct sRows {
    float m00, m01, m02, m10, m11, m12, m20, m21, m22;
    explicit sRows(const cMatrix33& pM)
        : m00(pM.m[0]),
          m01(pM.m[1]),
          m02(pM.m[2]),
          m10(pM.m[3]),
          m11(pM.m[4]),
          m12(pM.m[5]),
          m20(pM.m[6]),
          m21(pM.m[7]),
          m22(pM.m[8]) {}
};

// Colour transform: the pixel is read whole before it is written, so in place is the same.
inline void TransformRow(const float* pSrc, float* pDst, int pCount, const sRows& m) {
    for (int x = 0; x < pCount; ++x) {
        const float a = pSrc[3 * x], b = pSrc[3 * x + 1], c = pSrc[3 * x + 2];
        pDst[3 * x] = m.m00 * a + m.m01 * b + m.m02 * c;
        pDst[3 * x + 1] = m.m10 * a + m.m11 * b + m.m12 * c;
        pDst[3 * x + 2] = m.m20 * a + m.m21 * b + m.m22 * c;
    }
}

// One pointer, so that the compiler knows reads and writes of a pixel are the same memory.
inline void TransformRowInPlace(float* pPixels, int pCount, const sRows& m) {
    for (int x = 0; x < pCount; ++x) {
        const float a = pPixels[3 * x], b = pPixels[3 * x + 1], c = pPixels[3 * x + 2];
        pPixels[3 * x] = m.m00 * a + m.m01 * b + m.m02 * c;
        pPixels[3 * x + 1] = m.m10 * a + m.m11 * b + m.m12 * c;
        pPixels[3 * x + 2] = m.m20 * a + m.m21 * b + m.m22 * c;
    }
}

template <typename T>
inline void ScaleToFloatRow(const T* pSrc, float* pDst, int pCount, float pScale) {
    for (int i = 0; i < 3 * pCount; ++i)
        pDst[i] = float(pSrc[i]) * pScale;
}

template <typename T>
inline void ScaleFromFloatRow(const float* pSrc, T* pDst, int pCount, float pMax) {
    for (int i = 0; i < 3 * pCount; ++i)
        pDst[i] = T(ScaleToSample(pSrc[i], pMax));
}

template <typename T>
inline void DecodeRow(const T* pSrc, float* pDst, int pCount, const float* pTable) {
    for (int i = 0; i < 3 * pCount; ++i)
        pDst[i] = pTable[pSrc[i]];
}

template <typename T>
inline void EncodeRow(const float* pSrc, T* pDst, int pCount, const T* pTable) {
    for (int i = 0; i < 3 * pCount; ++i)
        pDst[i] = pTable[EncodingIndex(pSrc[i])];
}

// Stored B, G, R decoded, then the matrix applied to the column (R, G, B).
template <typename T>
inline void ToFloat3Row(const T* pSrc, float* pDst, int pCount, const float* pTable,
                        const sRows& m) {
    for (int x = 0; x < pCount; ++x) {
        const float b = pTable[pSrc[3 * x]];
        const float g = pTable[pSrc[3 * x + 1]];
        const float r = pTable[pSrc[3 * x + 2]];
        pDst[3 * x] = m.m00 * r + m.m01 * g + m.m02 * b;
        pDst[3 * x + 1] = m.m10 * r + m.m11 * g + m.m12 * b;
        pDst[3 * x + 2] = m.m20 * r + m.m21 * g + m.m22 * b;
    }
}

// Rows 0, 1, 2 of the product are red, green, blue: stored third, second, first.
template <typename T>
inline void FromFloat3Row(const float* pSrc, T* pDst, int pCount, const T* pTable, const sRows& m) {
    for (int x = 0; x < pCount; ++x) {
        const float c0 = pSrc[3 * x], c1 = pSrc[3 * x + 1], c2 = pSrc[3 * x + 2];
        const float r = m.m00 * c0 + m.m01 * c1 + m.m02 * c2;
        const float g = m.m10 * c0 + m.m11 * c1 + m.m12 * c2;
        const float b = m.m20 * c0 + m.m21 * c1 + m.m22 * c2;
        pDst[3 * x] = pTable[EncodingIndex(b)];
        pDst[3 * x + 1] = pTable[EncodingIndex(g)];
        pDst[3 * x + 2] = pTable[EncodingIndex(r)];
    }
}

inline void Convert16To8Row(const std::uint16_t* pSrc, std::uint8_t* pDst, int pCount) {
    for (int i = 0; i < 3 * pCount; ++i)
        pDst[i] = std::uint8_t(pSrc[i] / 257u);
}

inline void Convert8To16Row(const std::uint8_t* pSrc, std::uint16_t* pDst, int pCount) {
    for (int i = 0; i < 3 * pCount; ++i)
        pDst[i] = std::uint16_t(pSrc[i] * 257u);
}

}  // namespace TmEngine::detail
