// Transfer curves (one channel value to another, nominally 0..1 to 0..1) and the lookup
// tables that cache them for whole-bitmap conversions.
#pragma once

#include <cstdint>
#include <memory>

namespace TmEngine {

/// A transfer curve. Clone returns a new curve on the heap, owned by the caller.
class cTransfer {
  public:
    virtual ~cTransfer();
    virtual cTransfer* Clone() const = 0;
    virtual float Function(float x) = 0;
};

/// Linear interpolation in a table of 16-bit values scaled to 0..1.
class cTransfer_Table : public cTransfer {
  public:
    /// An empty curve: no table, size 0; Function must not be called.
    cTransfer_Table();
    /// Copies pTableSize entries (at least 2) as floats v / 65535. Throws
    /// cArgumentNullException for a null table, then cArgumentException for a size below 2.
    cTransfer_Table(const std::uint16_t* pTable, int pTableSize);
    ~cTransfer_Table() override;
    cTransfer* Clone() const override;
    /// Entry 0 for x at or below 0 (or NaN), the last entry from x = 1 on.
    float Function(float x) override;

  protected:
    std::unique_ptr<float[]> fTable;  // fTableSize entries and a guard equal to the last
    int fTableSize = 0;
};

/// x to the power 1/fGamma: built with 2.2 it encodes linear light, with 1/2.2 it decodes.
class cTransferGamma : public cTransfer {
  public:
    explicit cTransferGamma(float pGamma);
    ~cTransferGamma() override;
    cTransfer* Clone() const override;
    /// 0 for x at or below 0 (or NaN).
    float Function(float x) override;

  protected:
    float fGamma;
};

/// IEC 61966-2-1 encoding, linear light to sRGB values.
class cTransferLinearTo_sRGB : public cTransfer {
  public:
    ~cTransferLinearTo_sRGB() override;
    cTransfer* Clone() const override;
    /// 0 for x at or below 0 (or NaN).
    float Function(float x) override;
};

/// IEC 61966-2-1 decoding, sRGB values to linear light.
class cTransfer_sRGBToLinear : public cTransfer {
  public:
    ~cTransfer_sRGBToLinear() override;
    cTransfer* Clone() const override;
    /// 0 for x at or below 0 (or NaN).
    float Function(float x) override;
};

/// A curve sampled into a table held inside the object. The table does not keep the curve.
class cTransferLUT {
  public:
    virtual ~cTransferLUT();
    /// Refills every entry from pTransfer, calling its Function once per entry in increasing
    /// order. Throws cArgumentNullException for a null curve, leaving the entries as they were.
    virtual void BuildCache(cTransfer* pTransfer) = 0;
};

/// 8-bit codes to floats: entry i = Function(i / 255).
class cTransferLUT_I8F32 : public cTransferLUT {
  public:
    explicit cTransferLUT_I8F32(cTransfer* pTransfer);
    ~cTransferLUT_I8F32() override;
    void BuildCache(cTransfer* pTransfer) override;
    float fCache[256];
};

/// 16-bit codes to floats: entry i = Function(i / 65535).
class cTransferLUT_I16F32 : public cTransferLUT {
  public:
    explicit cTransferLUT_I16F32(cTransfer* pTransfer);
    ~cTransferLUT_I16F32() override;
    void BuildCache(cTransfer* pTransfer) override;
    float fCache[65536];
};

/// Floats to 8-bit codes, indexed by the value x 65535: entry i = Function(i / 65535) clamped
/// to 0..1 (NaN as 0), times 255, cut toward zero.
class cTransferLUT_F32I8 : public cTransferLUT {
  public:
    explicit cTransferLUT_F32I8(cTransfer* pTransfer);
    ~cTransferLUT_F32I8() override;
    void BuildCache(cTransfer* pTransfer) override;
    std::uint8_t fCache[65536];
};

/// Floats to 16-bit codes, as cTransferLUT_F32I8 with 65535 in place of 255.
class cTransferLUT_F32I16 : public cTransferLUT {
  public:
    explicit cTransferLUT_F32I16(cTransfer* pTransfer);
    ~cTransferLUT_F32I16() override;
    void BuildCache(cTransfer* pTransfer) override;
    std::uint16_t fCache[65536];
};

}  // namespace TmEngine
