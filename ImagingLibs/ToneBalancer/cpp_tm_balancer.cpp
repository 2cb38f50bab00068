// The engine's entry: decodes the caller's image into PCS floats, drives a new renderer and
// copies the rendered bitmap out, turning every engine failure into a result code.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "imaging/core/core.h"

namespace TmEngine {

namespace {

// A NaN or infinite setting reads as 0, so no non-finite value reaches the parameter arithmetic
// below.
float Slot(const float* pSettings, int pIndex) {
    const float v = pSettings[pIndex];
    return std::isfinite(v) ? v : 0.0f;
}

// Turns a null field into an empty string, so fprintf never receives a null %s argument.
const char* Text(const char* pText) {
    return pText ? pText : "";
}

void ReportUnexpected(const char* pMessage, const char* pType, const char* pDescription,
                      const char* pFunction, const char* pFile, int pLine, const char* pStamp) {
    std::fprintf(stderr,
                 "Unexpected error with cpp_tm_balancer: Message=%s  Type=%s  Description=%s  "
                 "Function=%s  File=%s  Line=%d  Timestamp=%s\n",
                 Text(pMessage), Text(pType), Text(pDescription), Text(pFunction), Text(pFile),
                 pLine, Text(pStamp));
}

// An out-of-memory exception maps to -4 without any report; any other engine exception is printed
// to stderr and maps to -1.
int ResultOf(const cException& e) {
    if (dynamic_cast<const cOutOfMemoryException*>(&e)) return -4;
    ReportUnexpected(e.GetMessage(), e.GetType(), e.GetDescription(), e.GetFuncSig(), e.GetFile(),
                     e.GetLine(), e.GetTimeStamp());
    return -1;
}

/// A source sample row decoder: floats red, green, blue for every pixel of row y.
template <typename Sample>
void DecodeInterleaved(const Sample* pSrc, const float* pTable, int pWidth, int pHeight, int pSpp,
                       bool pBlueFirst, cBitmapXYZ32* pOut) {
    auto* base = reinterpret_cast<std::uint8_t*>(pOut->GetImageData());
    const std::size_t stride = std::size_t(pOut->fStride);
    // Blue-first input swaps which end of the pixel is read, so the output floats are always red,
    // green, blue. With spp 3 and blue first, first is 2, middle 1 and last 0; with spp 1 all
    // three read sample 0, giving grey.
    const int first = pBlueFirst ? pSpp - 1 : 0;
    const int middle = (pSpp - 1) / 2;
    const int last = pBlueFirst ? 0 : pSpp - 1;
    RunRowBands(pHeight, pWidth, [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            float* out = reinterpret_cast<float*>(base + std::size_t(y) * stride);
            // Source rows are unpadded: width x spp samples each.
            const Sample* row = pSrc + std::size_t(y) * std::size_t(pWidth) * std::size_t(pSpp);
            for (int x = 0; x < pWidth; ++x) {
                const Sample* p = row + std::size_t(x) * std::size_t(pSpp);
                // The table is indexed by the raw sample value, so it must hold 256 entries for
                // 8-bit input and 65536 for 16-bit.
                out[3 * x] = pTable[p[first]];
                out[3 * x + 1] = pTable[p[middle]];
                out[3 * x + 2] = pTable[p[last]];
            }
        }
    });
}

void DecodeRgbe(const std::uint8_t* pSrc, int pWidth, int pHeight, cBitmapXYZ32* pOut) {
    // scale[e] is 2^(e - 136), so a value is mantissa byte x 2^(e - 136). For example, e 129 with
    // red 128 gives 128 x 2^-7 = 1.0.
    float scale[256];
    for (int e = 0; e < 256; ++e)
        scale[e] = float(std::ldexp(1.0, e - 136));
    auto* base = reinterpret_cast<std::uint8_t*>(pOut->GetImageData());
    const std::size_t stride = std::size_t(pOut->fStride);
    RunRowBands(pHeight, pWidth, [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            float* out = reinterpret_cast<float*>(base + std::size_t(y) * stride);
            // Each source row is planar: width red bytes, then green, blue and exponent bytes, 4 x
            // width in all.
            const std::uint8_t* r = pSrc + std::size_t(y) * 4 * std::size_t(pWidth);
            const std::uint8_t* g = r + pWidth;
            const std::uint8_t* b = g + pWidth;
            const std::uint8_t* e = b + pWidth;
            for (int x = 0; x < pWidth; ++x) {
                // An exponent of 0 means black whatever the mantissas hold.
                if (e[x] == 0) {
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0.0f;
                } else {
                    const float f = scale[e[x]];
                    out[3 * x] = float(r[x]) * f;
                    out[3 * x + 1] = float(g[x]) * f;
                    out[3 * x + 2] = float(b[x]) * f;
                }
            }
        }
    });
}

template <typename Sample>
void CopyOut(const cBitmapLDR* pBitmap, Sample* pDst, int pWidth, int pHeight, int pRowOut,
             bool pBlueFirst) {
    // The engine's rows are blue, green, red. A blue-first caller gets them copied as they are;
    // any other caller gets red and blue swapped.
    const auto* base = static_cast<const std::uint8_t*>(pBitmap->GetBitmapArray());
    const std::size_t stride = std::size_t(pBitmap->GetStride());
    const std::size_t rowBytes = std::size_t(pWidth) * 3 * sizeof(Sample);
    // One memcpy of the whole image is possible only when both the source stride and the caller's
    // row length equal the packed row size.
    if (pBlueFirst && stride == rowBytes && std::size_t(pRowOut) * sizeof(Sample) == rowBytes) {
        std::memcpy(pDst, base, rowBytes * std::size_t(pHeight));
        return;
    }
    RunRowBands(pHeight, pWidth, [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            const auto* in = reinterpret_cast<const Sample*>(base + std::size_t(y) * stride);
            // pRowOut counts samples of Sample, not bytes.
            Sample* out = pDst + std::size_t(y) * std::size_t(pRowOut);
            if (pBlueFirst) {
                std::memcpy(out, in, rowBytes);
                continue;
            }
            for (int x = 0; x < pWidth; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
    });
}

}  // namespace

// Maps the slider settings to renderer parameters. Strength 0 gives a global contrast of 47, 100
// gives 73 and -100 gives 0. Microcontrast 0 gives a base scale of 100, 10 gives 30 and -10 gives
// 190. Lighting 0 gives a range scale of 60, 5 gives 30 and -5 gives 110.
sTmParams TmBalancerRendererArgs(const float* pSettings, int pRunMode) {
    const double strength = Slot(pSettings, tb_slot::kStrength);
    const double lighting = Slot(pSettings, tb_slot::kLighting);
    const double micro = Slot(pSettings, tb_slot::kMicrocontrast);
    sTmParams p;
    p.pGlobalContrast = float(strength < 0 ? strength * 0.4 + 40 : strength * 0.26 + 47);
    p.pDetailBoost = float(double(Slot(pSettings, tb_slot::kBoost)) * 0.04);
    p.pContrastFollowsGlobal = true;
    p.pContrast = 20.0f;
    p.pAutoExposure = true;
    p.pExposure = 0.0f;
    p.pBaseScale = float(micro < 0 ? 100 - 9 * micro : 100 - 7 * micro);
    p.pRangeScale = float(lighting <= 0 ? 60 - 10 * lighting : 60 - 6 * lighting);
    p.pPostBlur = 0.0f;
    // Each flag is set only when its slot holds exactly 1.
    p.pWrapAround = Slot(pSettings, tb_slot::kPano360) == 1.0f;
    p.pExtraFlag1 = Slot(pSettings, tb_slot::kExtraFlag) == 1.0f;
    p.pExtraFlag2 = false;
    p.pWhiteClip = float(double(Slot(pSettings, tb_slot::kWhiteClip)) * 0.05);
    p.pBlackClip = Slot(pSettings, tb_slot::kBlackClip);
    p.pRequestType = pRunMode;
    const float black = Slot(pSettings, tb_slot::kBlackPoint);
    const float white = Slot(pSettings, tb_slot::kWhitePoint);
    // The caller's points are used only in run mode 1, and only when white is positive and not
    // below black; otherwise both are passed as 0.
    const bool given = pRunMode == 1 && white > 0.0f && white >= black;
    p.pBlack = given ? black : 0.0f;
    p.pWhite = given ? white : 0.0f;
    return p;
}

// pTable must hold max + 1 floats. Gamma is 1.8 for ProPhoto RGB and 2.2 otherwise. Because the
// step is 1 / (max + 1), the top entry stays below 1: for 8 bits, (255/256)^2.2 is about 0.9914.
void TmBalancerDecodingTable(int pBits, int pColorSpace, float* pTable) {
    const int max = pBits == 8 ? 255 : 65535;
    const double gamma = pColorSpace == eColorSpace_ProPhotoRGB ? 1.8 : 2.2;
    const double step = double(1.0f / float(max + 1));
    for (int i = 0; i <= max; ++i)
        pTable[i] = std::min(1.0f, float(std::pow(double(i) * step, gamma)));
}

// bad_alloc is caught before std::exception, from which it derives; otherwise it would be reported
// and return -1 instead of -4. A thrown exception pointer is deleted here once its code is read.
int TmBalancerExceptionResult(std::exception_ptr pError) noexcept {
    try {
        std::rethrow_exception(pError);
    } catch (const std::bad_alloc&) {
        return -4;
    } catch (const cException& e) {
        return ResultOf(e);
    } catch (cException* e) {
        const int result = e ? ResultOf(*e) : -1;
        delete e;
        return result;
    } catch (const std::exception& e) {
        ReportUnexpected(e.what(), "std::exception", "", "", "", 0, "");
        return -1;
    } catch (...) {
        ReportUnexpected("unknown exception", "", "", "", "", 0, "");
        return -1;
    }
}

}  // namespace TmEngine

// Returns 1 on success. It returns -2 when the dimensions are rejected before any work, -4 when
// memory runs out and -1 for any other failure. Run mode 9 only measures: dst is not written, and
// the output depth and row length are not checked.
int cpp_tm_balancer(int outColorSpace, float* settings, const void* src, std::uint16_t* dst,
                    DimParams dims, OptimParams optim) {
    using namespace TmEngine;
    const int runMode = optim.runMode;
    const bool measureOnly = runMode == 9;
    const int width = dims.width;
    const int height = dims.height;
    // Checks that need no engine object: nothing is written when they fail.
    if (!sample_bits_ok(dims.bpsIn) && dims.bpsIn != 32) return -2;
    if (dims.bpsIn != 32 && dims.spp < 1) return -2;
    if (!measureOnly) {
        if (!sample_bits_ok(dims.bpsOut)) return -2;
        // rowOut counts samples and must hold three per pixel; the product is taken in 64 bits so
        // a large width cannot overflow it.
        if (std::int64_t(dims.rowOut) < 3 * std::int64_t(width)) return -2;
    }
    ThreadScope threads(optim.nbProc <= 1 ? 1 : optim.nbProc);

    // Every engine object starts null, so both the catch block and the final deletes can release
    // whatever was created, in any state.
    cColorSpace* space = nullptr;
    cBitmapXYZ32* image = nullptr;
    cTmRenderer* renderer = nullptr;
    cBitmapLDR* output = nullptr;
    std::unique_ptr<float[]> table;
    int result = 1;
    try {
        if (!cColorSpace::IsColorSpaceIDValid(eColorSpaceID(outColorSpace)))
            outColorSpace = 0;  // no caller passes another; never index past the known spaces
        space = cColorSpace::FromID(eColorSpaceID(outColorSpace));
        const sTmParams params = TmBalancerRendererArgs(settings, runMode);

        if (dims.bpsIn != 32) {
            const int max = dims.bpsIn == 8 ? 255 : 65535;
            // A failed allocation is turned into bad_alloc so it takes the same path as every
            // other out-of-memory failure and yields -4.
            table.reset(new (std::nothrow) float[std::size_t(max) + 1]);
            if (!table) throw std::bad_alloc();
            TmBalancerDecodingTable(dims.bpsIn, outColorSpace, table.get());
        }
        image = new cBitmapXYZ32(width, height);
        const bool blueFirst = dims.bgrOrder != 0;
        if (dims.bpsIn == 8)
            DecodeInterleaved(static_cast<const std::uint8_t*>(src), table.get(), width, height,
                              dims.spp, blueFirst, image);
        else if (dims.bpsIn == 16)
            DecodeInterleaved(static_cast<const std::uint16_t*>(src), table.get(), width, height,
                              dims.spp, blueFirst, image);
        else
            DecodeRgbe(static_cast<const std::uint8_t*>(src), width, height, image);
        // The decoded values are in the output colour space; this converts them into PCS floats in
        // place before rendering.
        cImageUtils::ColorTransform(image, space->GetToPCSTransform());

        renderer = new cTmRenderer();
        const eColorSpaceID id = eColorSpaceID(outColorSpace);
        if (dims.bpsOut == 16)
            output = new cBitmapBGR16(width, height, id);
        else
            output = new cBitmapBGR8(width, height, id);  // also the measure-only stand-in
        renderer->SetInput(image);
        renderer->SetOutput(output);
        renderer->SetToneMappingParams(params);
        renderer->Render();
        float black = 0.0f, white = 0.0f;
        renderer->GetRequestedStats(&black, &white);
        // Outside run mode 1 the renderer's measured points are written back to settings, so
        // settings must be writable; in mode 1 the caller's own points stay.
        if (runMode != 1) {
            settings[tb_slot::kBlackPoint] = black;
            settings[tb_slot::kWhitePoint] = white;
        }
        if (!measureOnly) {
            if (dims.bpsOut == 16)
                CopyOut(output, dst, width, height, dims.rowOut, blueFirst);
            else
                CopyOut(output, reinterpret_cast<std::uint8_t*>(dst), width, height, dims.rowOut,
                        blueFirst);
        }
    } catch (...) {
        // Every engine object is released before the failure is reported.
        delete renderer;
        // The space returned by FromID is owned and deleted here.
        delete space;
        delete output;
        delete image;
        // Nulling the pointers makes the deletes after the block do nothing on the failure path,
        // so nothing is released twice.
        renderer = nullptr;
        space = nullptr;
        output = nullptr;
        image = nullptr;
        table.reset();
        result = TmBalancerExceptionResult(std::current_exception());
    }
    // On success these release every object; after a failure every pointer is already null.
    delete renderer;
    delete space;
    delete output;
    delete image;
    return result;
}
