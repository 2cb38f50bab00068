// Transfer curves and their lookup tables. The constants and the order of single-precision
// operations are fixed (the tables must come out the same on every build): 1/255 and 1/65535
// are the float constants 0.003921569 and 1.5259022e-05 applied as multiplications, the power
// functions run in double precision and are rounded to float once.
//
// Values outside 0..1: the gamma and sRGB curves give 0 at or below 0, and the integer tables
// clamp a curve value to 0..1 before scaling, so no curve can produce an out-of-range code.
#include "ImagingLibs/ToneBalancer/cTransfer.h"

#include <cmath>

#include "ImagingLibs/ToneBalancer/cException.h"

namespace TmEngine {

namespace {

// Each table entry's argument is the index times one of these two constants, so every build
// computes the same float argument for a given index.
constexpr float kInv255 = 0.003921569f;
constexpr float kInv65535 = 1.5259022e-05f;

// Values must lie in 0..1 before an integer table scales them, which keeps the conversion to
// uint8_t or uint16_t in range. NaN fails the comparison and becomes 0, like every value at or
// below 0.
float ClampUnit(float pValue) {
    if (!(pValue > 0.0f)) return 0.0f;  // NaN too
    return pValue > 1.0f ? 1.0f : pValue;
}

}  // namespace

cTransfer::~cTransfer() = default;

// ---------------------------------------------------------------------------------------------
// Curves

cTransfer_Table::cTransfer_Table() = default;

// The null check runs before the size check. Entries are stored as v times 1/65535: the table {0,
// 32768, 65535} becomes about 0, 0.5 and 1, followed by a guard entry that repeats 1.
cTransfer_Table::cTransfer_Table(const std::uint16_t* pTable, int pTableSize) {
    if (!pTable) TM_THROW(cArgumentNullException, "Argument pTable cannot be null.");
    if (pTableSize < 2) TM_THROW(cArgumentException, "Argument pTableSize must be greater than 1.");
    fTable.reset(new float[std::size_t(pTableSize) + 1]);
    fTableSize = pTableSize;
    for (int i = 0; i < pTableSize; ++i)
        fTable[i] = float(pTable[i]) * kInv65535;
    fTable[pTableSize] = fTable[pTableSize - 1];
}

cTransfer_Table::~cTransfer_Table() = default;

// The copy starts out empty. If allocating its table throws, the copy is deleted and the exception
// is rethrown. Cloning a default-constructed curve gives another curve with no table and size 0.
cTransfer* cTransfer_Table::Clone() const {
    auto* copy = new cTransfer_Table();
    if (fTable) {
        try {
            copy->fTable.reset(new float[std::size_t(fTableSize) + 1]);
        } catch (...) {
            delete copy;
            throw;
        }
        for (int i = 0; i <= fTableSize; ++i)
            copy->fTable[i] = fTable[i];
    }
    copy->fTableSize = fTableSize;
    return copy;
}

// Interpolates between the two neighbouring entries. With 3 entries and x = 0.75: last = 2, t =
// 1.5, i = 1, f = 0.5, so the result is halfway between entries 1 and 2. Because t stays below
// last here, i + 1 is at most the last real entry.
float cTransfer_Table::Function(float x) {
    if (!(x > 0.0f)) return fTable[0];
    const float last = float(fTableSize - 1);
    const float t = x * last;
    if (t >= last) return fTable[fTableSize - 1];
    const int i = int(t);
    const float f = t - float(i);
    return (1.0f - f) * fTable[i] + f * fTable[i + 1];
}

cTransferGamma::cTransferGamma(float pGamma) : fGamma(pGamma) {}

cTransferGamma::~cTransferGamma() = default;

cTransfer* cTransferGamma::Clone() const {
    return new cTransferGamma(fGamma);
}

// The power is computed in double and rounded to float once. With fGamma 2.2, x = 0.5 gives about
// 0.73.
float cTransferGamma::Function(float x) {
    if (!(x > 0.0f)) return 0.0f;
    return float(std::pow(double(x), 1.0 / double(fGamma)));
}

cTransferLinearTo_sRGB::~cTransferLinearTo_sRGB() = default;

cTransfer* cTransferLinearTo_sRGB::Clone() const {
    return new cTransferLinearTo_sRGB();
}

float cTransferLinearTo_sRGB::Function(float x) {
    if (!(x > 0.0f)) return 0.0f;
    // 0.4166… is 1/2.4. Below the threshold the curve is a line: x = 0.001 gives 0.01292.
    if (x > 0.0031308f) return float(1.055 * std::pow(double(x), 0.4166666666666667) - 0.055);
    return x * 12.92f;
}

cTransfer_sRGBToLinear::~cTransfer_sRGBToLinear() = default;

cTransfer* cTransfer_sRGBToLinear::Clone() const {
    return new cTransfer_sRGBToLinear();
}

float cTransfer_sRGBToLinear::Function(float x) {
    if (!(x > 0.0f)) return 0.0f;
    // 0.9478… is 1/1.055 and 0.07739938 is 1/12.92, both applied as multiplications.
    if (x > 0.04045f) return float(std::pow((double(x) + 0.055) * 0.9478672985781991, 2.4));
    return x * 0.07739938f;
}

// ---------------------------------------------------------------------------------------------
// Lookup tables

cTransferLUT::~cTransferLUT() = default;

cTransferLUT_I8F32::cTransferLUT_I8F32(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    BuildCache(pTransfer);
}

cTransferLUT_I8F32::~cTransferLUT_I8F32() = default;

void cTransferLUT_I8F32::BuildCache(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    // Entry i is the curve at i/255 for the 256 possible 8-bit codes.
    for (int i = 0; i < 256; ++i)
        fCache[i] = pTransfer->Function(float(i) * kInv255);
}

cTransferLUT_I16F32::cTransferLUT_I16F32(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    BuildCache(pTransfer);
}

cTransferLUT_I16F32::~cTransferLUT_I16F32() = default;

void cTransferLUT_I16F32::BuildCache(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    for (int i = 0; i < 65536; ++i)
        fCache[i] = pTransfer->Function(float(i) * kInv65535);
}

cTransferLUT_F32I8::cTransferLUT_F32I8(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    BuildCache(pTransfer);
}

cTransferLUT_F32I8::~cTransferLUT_F32I8() = default;

void cTransferLUT_F32I8::BuildCache(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    // The product is cut toward zero, so a curve value of 0.5 gives 127.5 and stores 127. Only a
    // value of exactly 1 reaches 255.
    for (int i = 0; i < 65536; ++i)
        fCache[i] = std::uint8_t(ClampUnit(pTransfer->Function(float(i) * kInv65535)) * 255.0f);
}

cTransferLUT_F32I16::cTransferLUT_F32I16(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    BuildCache(pTransfer);
}

cTransferLUT_F32I16::~cTransferLUT_F32I16() = default;

void cTransferLUT_F32I16::BuildCache(cTransfer* pTransfer) {
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    // Clamping first keeps the product within 0..65535: a value of 1 stores 65535, and 0.5 stores
    // 32767.
    for (int i = 0; i < 65536; ++i)
        fCache[i] = std::uint16_t(ClampUnit(pTransfer->Function(float(i) * kInv65535)) * 65535.0f);
}

}  // namespace TmEngine
