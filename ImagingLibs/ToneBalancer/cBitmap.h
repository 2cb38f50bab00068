// The engine's bitmaps. Every image derives from cBitmap (width, height, byte stride). The
// low-dynamic-range images (cBitmapBGR8, cBitmapBGR16) carry the colour space their values are
// encoded in; the float images (cBitmapXYZ32 in one block, cBitmapXYZ32T in tiles) and the
// renderers' packed working image (cBitmapU16T) carry none.
//
// Layout: rows padded to a multiple of 4 pixels and the row count to a multiple of 4
// (cMemUtils); row y starts y x fStride bytes after the first, and the padding is never
// defined. Integer bitmaps store blue, green, red. Pixel memory comes from cMemUtils and is
// uninitialised when a bitmap is built. Bitmaps are neither copied nor assigned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ImagingLibs/ToneBalancer/cColorSpace.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"
#include "ImagingLibs/ToneBalancer/cTransfer.h"

namespace TmEngine {

class cBitmapXYZ32;
class cBitmapBGR8;

/// The geometry common to every engine image. The engine reads the three fields directly.
class cBitmap {
  public:
    virtual ~cBitmap();
    /// Bytes from one stored row to the next (within a tile for the tiled bitmaps).
    virtual int GetStride() const;
    /// No bitmap implements it: raises cInvalidOperationException and changes nothing.
    virtual void SwapWidthHeight();
    int GetWidth() const { return fWidth; }
    int GetHeight() const { return fHeight; }

    cBitmap(const cBitmap&) = delete;
    cBitmap& operator=(const cBitmap&) = delete;

    int fWidth = 0;   // pixels, at least 1 once constructed
    int fHeight = 0;  // rows, at least 1 once constructed
    int fStride = 0;  // bytes

  protected:
    /// Sets nothing: the derived class sets the geometry with its storage.
    cBitmap();
};

/// An 8- or 16-bit B, G, R image tied to the colour space its values are encoded in.
class cBitmapLDR : public cBitmap {
  public:
    /// Deletes the colour space.
    ~cBitmapLDR() override;
    /// Fills pToXYZ32 with this image in the profile connection space.
    virtual void ToXYZ32(cBitmapXYZ32* pToXYZ32) = 0;
    /// Fills pDstBGR32 with this image's samples decoded to linear light, order B, G, R kept.
    virtual void ToBGR32Linear(cBitmapXYZ32* pDstBGR32) = 0;
    /// 8 or 16.
    virtual int GetBitsPerChannel() const = 0;
    /// The first pixel: rows of fStride bytes, three unsigned samples B, G, R a pixel of
    /// GetBitsPerChannel bits each.
    virtual void* GetBitmapArray() const = 0;

    /// The bitmap's own colour space; valid until replaced or the bitmap is destroyed.
    cColorSpace* GetColorSpace() const { return fColorSpace; }
    /// Replaces the colour space by a clone of pColorSpace; the caller keeps its object.
    /// Throws cArgumentNullException for a null pointer, keeping the current space.
    void AssignColorSpace(const cColorSpace* pColorSpace);
    /// Replaces the colour space by a new standard space. For an identifier that
    /// cColorSpace::FromID does not know, its cArgumentException passes on and the bitmap
    /// keeps its current space.
    void AssignColorSpace(eColorSpaceID pID);
    /// The chromaticity (x, y) of the colour space's white.
    void GetWhiteBalance(float* pX, float* pY) const;

  protected:
    cBitmapLDR();
    cColorSpace* fColorSpace = nullptr;  // owned
};

/// Three unsigned 8-bit samples a pixel, B, G, R; fStride = 3 x (width rounded up to 4).
class cBitmapBGR8 : public cBitmapLDR {
  public:
    /// Throws cArgumentException for a width or height below 1, cOutOfMemoryException when the
    /// pixels cannot be had, and FromID's cArgumentException for an unknown identifier (after
    /// releasing the pixels).
    cBitmapBGR8(int pWidth, int pHeight, eColorSpaceID pColorSpaceID);
    /// As above with a clone of pReferentColorSpace (cArgumentNullException when null).
    cBitmapBGR8(int pWidth, int pHeight, const cColorSpace* pReferentColorSpace);
    /// A bitmap filled from a caller's buffer of pFromHeight rows of pFromStride bytes
    /// (at least 3 x pFromWidth). Checks width, height, stride, then the data pointer.
    cBitmapBGR8(int pFromWidth, int pFromHeight, int pFromStride, const std::uint8_t* pFromBGR8,
                eColorSpaceID pColorSpaceID);
    ~cBitmapBGR8() override;

    /// Allocates the pixels of a pWidth x pHeight bitmap and writes its stride.
    static std::uint8_t* AllocBitmapData(int pWidth, int pHeight, int& pStride);
    static void FreeBitmapData(std::uint8_t* pBGR8);

    /// Copies a caller's buffer in: one block copy (padding included) when pFromStride equals
    /// fStride, else 3 x fWidth bytes a row.
    void CopyFromBGR8(int pFromWidth, int pFromHeight, int pFromStride,
                      const std::uint8_t* pFromBGR8);
    /// Writes 3 x fWidth bytes a row into a caller's buffer of pDstStride bytes a row.
    void CopyToBGR8(std::uint8_t* pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const;

    void ToXYZ32(cBitmapXYZ32* pToXYZ32) override;
    /// Decodes through the caller's table and applies the caller's matrix to (R, G, B).
    void ToXYZ32(cBitmapXYZ32* pToXYZ32, cTransferLUT_I8F32* pCustomTransferLUT, cMatrix33 pMatrix);
    /// Fills this bitmap from a PCS image through the colour space's from-PCS matrix and
    /// encoding curve.
    void FromXYZ32(cBitmapXYZ32* pFromXYZ32);
    void FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I8* pCustomTransferLUT,
                   cMatrix33 pMatrix);
    void ToBGR32Linear(cBitmapXYZ32* pDstBGR32) override;
    int GetBitsPerChannel() const override;
    void* GetBitmapArray() const override;
    std::uint8_t* GetBGR8() const { return fBGR8; }

  private:
    std::uint8_t* fBGR8 = nullptr;  // owned
};

/// Three unsigned 16-bit samples a pixel (host order), B, G, R; fStride = 6 x (width
/// rounded up to 4).
class cBitmapBGR16 : public cBitmapLDR {
  public:
    cBitmapBGR16(int pWidth, int pHeight, eColorSpaceID pColorSpaceID);
    cBitmapBGR16(int pWidth, int pHeight, const cColorSpace* pReferentColorSpace);
    ~cBitmapBGR16() override;

    /// A new bitmap (the caller owns it) filled from a caller's buffer of 16-bit B, G, R
    /// samples, pFromStride bytes a row (at least 6 x pFromWidth).
    static cBitmapBGR16* FromBGR16Data(int pFromWidth, int pFromHeight, int pFromStride,
                                       const std::uint8_t* pFromBGR16, eColorSpaceID pColorSpaceID);
    static std::uint16_t* AllocBitmapData(int pWidth, int pHeight, int& pStride);
    static void FreeBitmapData(std::uint16_t* pBGR16);

    int GetStride() const override;
    void CopyFromBGR16(int pFromWidth, int pFromHeight, int pFromStride,
                       const std::uint8_t* pFromBGR16);
    /// Copies little-endian R, G, B words in (whatever the host's order), storing B, G, R.
    void CopyFromLittleEndianRGB16(int pFromWidth, int pFromHeight, int pFromStride,
                                   const std::uint16_t* pFromLERGB16);

    void ToXYZ32(cBitmapXYZ32* pToXYZ32) override;
    void FromXYZ32(cBitmapXYZ32* pFromXYZ32);
    void FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I16* pCustomTransferLUT,
                   cMatrix33 pMatrix);
    void ToBGR32Linear(cBitmapXYZ32* pDstBGR32) override;
    /// Each sample divided by 257, cut toward zero.
    void ToBGR8(cBitmapBGR8* pToBGR8);
    /// Each sample times 257.
    void FromBGR8(cBitmapBGR8* pFromBGR8);
    int GetBitsPerChannel() const override;
    void* GetBitmapArray() const override;
    virtual std::uint16_t* GetImageData() const;

  private:
    std::uint16_t* fBGR16 = nullptr;  // owned
};

/// Three floats a pixel in one block; fStride = 12 x (width rounded up to 4). The values are
/// X, Y, Z in the profile connection space or B, G, R floats, as the filling operation says.
class cBitmapXYZ32 : public cBitmap {
  public:
    /// Throws cArgumentException for a width or height below 1, cOutOfMemoryException
    /// "Cannot alloc bitmap array." when the pixels cannot be had.
    cBitmapXYZ32(int pWidth, int pHeight);
    /// An equal image in a block of its own.
    explicit cBitmapXYZ32(const cBitmapXYZ32* pFrom);
    ~cBitmapXYZ32() override;

    static float* AllocBitmapData(int pWidth, int pHeight, int& pStride);
    static void FreeBitmapData(float* pXYZ32);

    /// Copies pFromHeight rows of a caller's buffer in (pFromStride bytes a row, at least
    /// 12 x fWidth): one block copy when the strides are equal.
    void CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float* pFromXYZ32);
    float* GetImageData() const { return fXYZ32; }
    /// Every pixel (a, b, c) becomes pMatrix x (a, b, c).
    void Transform(cMatrix33 pMatrix);
    /// Writes each value as a byte (0 below 0 or NaN, 255 above 1, else v x 255 cut toward
    /// zero), in stored order, to a caller's buffer of pToStride bytes a row. Checks width,
    /// height, the buffer, then that pToStride is at least 3 x pToWidth.
    void BGRFloatToBGR8Data(int pToWidth, int pToHeight, int pToStride,
                            std::uint8_t* pToBGR8) const;

  private:
    float* fXYZ32 = nullptr;  // owned
};

/// Three floats a pixel in tiles of at most 10 MiB (rows never straddle a tile).
class cBitmapXYZ32T : public cBitmap {
  public:
    /// Throws cArgumentException for a size below 1, cInvalidOperationException "Scanline
    /// width exceeds max tile size." for a width above 873,812, and cOutOfMemoryException
    /// "Cannot alloc bitmap tiles.".
    cBitmapXYZ32T(int pWidth, int pHeight);
    explicit cBitmapXYZ32T(const cBitmapXYZ32* pFrom);
    ~cBitmapXYZ32T() override;

    void CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float* pFromXYZ32);
    /// The first float of the row (0 to the padded height - 1; not checked).
    float* GetScanline(int pRow) const {
        return reinterpret_cast<float*>(static_cast<std::uint8_t*>(fTiles[pRow / fTileHeight]) +
                                        std::size_t(pRow % fTileHeight) * std::size_t(fStride));
    }
    int GetTileCount() const { return fTileCount; }
    int GetTileHeight() const { return fTileHeight; }

  private:
    void** fTiles = nullptr;  // owned, with every tile
    int fTileCount = 0;
    int fTileHeight = 0;
};

/// A fixed number of 16-bit words a pixel (its planes, interleaved within the row), rows kept
/// in tiles of at most 10 MiB. The class gives the words no meaning.
class cBitmapU16T : public cBitmap {
  public:
    /// Checks width, height, then pPlane (each cArgumentException below 1); a padded row over
    /// 10 MiB raises cInvalidOperationException "Scanline width exceeds max tile size.", a
    /// failed allocation cOutOfMemoryException "Cannot alloc bitmap tiles.". Nothing stays
    /// allocated when it throws.
    cBitmapU16T(int pWidth, int pHeight, int pPlane);
    ~cBitmapU16T() override;

    /// The first word of the row (0 to the padded height - 1; not checked): one division, one
    /// remainder, one multiplication.
    std::uint16_t* GetScanline(int pRow) const {
        return reinterpret_cast<std::uint16_t*>(
            static_cast<std::uint8_t*>(fTiles[pRow / fTileHeight]) +
            std::size_t(pRow % fTileHeight) * std::size_t(fStride));
    }
    int GetPlaneCount() const { return fPlaneCount; }
    int GetTileCount() const { return fTileCount; }
    int GetTileHeight() const { return fTileHeight; }

  private:
    int fPlaneCount = 0;
    void** fTiles = nullptr;  // owned, with every tile
    int fTileCount = 0;
    int fTileHeight = 0;
};

/// One unsigned byte a pixel: an 8-bit luma image. fStride = width rounded up to 4 bytes.
/// Luma of B, G, R: (7471 B + 38469 G + 19595 R) >> 16 for 8-bit samples, >> 24 for 16-bit
/// ones, in unsigned 32-bit arithmetic.
class cBitmapY8 : public cBitmap {
  public:
    /// Throws cArgumentException for a width or height below 1, cOutOfMemoryException when
    /// the pixels cannot be had. The pixels are undefined.
    cBitmapY8(int pWidth, int pHeight);
    ~cBitmapY8() override;

    static std::uint8_t* AllocBitmapData(int pWidth, int pHeight, int& pStride);
    static void FreeBitmapData(std::uint8_t* pY8);

    /// The luma of an 8- or 16-bit bitmap (owned by the caller); null for any other depth.
    static cBitmapY8* FromBitmapLDR(const cBitmapLDR* pSrcLDR);
    /// The luma of a caller's buffer of B, G, R bytes, pSrcStride bytes a row (at least
    /// 3 x pSrcWidth).
    static cBitmapY8* FromBGR8(const std::uint8_t* pSrcBGR8, int pSrcWidth, int pSrcHeight,
                               int pSrcStride);
    /// The same of 16-bit samples; pSrcStride in bytes, at least 6 x pSrcWidth.
    static cBitmapY8* FromBGR16(const std::uint16_t* pSrcBGR16, int pSrcWidth, int pSrcHeight,
                                int pSrcStride);
    /// Writes each pixel as B = G = R into a caller's buffer of the bitmap's size.
    void CopyToBGR8(std::uint8_t* pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const;
    /// A new bitmap of half the width and height (cut down); each pixel the mean of a 2 x 2
    /// block, truncated. A width or height of 1 raises the constructor's size exception.
    cBitmapY8* Halve() const;
    std::uint8_t* GetY8() const { return fY8; }

  private:
    std::uint8_t* fY8 = nullptr;  // owned
};

/// One float a pixel, storage only. fStride = 4 x (width rounded up to 4) bytes.
class cBitmapY32 : public cBitmap {
  public:
    /// Throws cArgumentException for a width or height below 1, cOutOfMemoryException
    /// "Cannot alloc bitmap array." when the pixels cannot be had.
    cBitmapY32(int pWidth, int pHeight);
    ~cBitmapY32() override;

    static float* AllocBitmapData(int pWidth, int pHeight, int& pStride);
    static void FreeBitmapData(float* pY32);
    float* GetY32() const { return fY32; }

  private:
    float* fY32 = nullptr;  // owned
};

}  // namespace TmEngine
