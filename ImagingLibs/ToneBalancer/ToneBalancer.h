// The Tone Balancer engine (namespace TmEngine): the one header that code outside the engine
// includes. The engine uses the C++ standard library alone; it reports failures by throwing
// the cException family, which only its entry catches.
#pragma once

#include "ImagingLibs/ToneBalancer/EngineThreads.h"
#include "ImagingLibs/ToneBalancer/cBilateral.h"
#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cColorEqRenderer.h"
#include "ImagingLibs/ToneBalancer/cColorSpace.h"
#include "ImagingLibs/ToneBalancer/cColorUtils.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cHermiteSpline.h"
#include "ImagingLibs/ToneBalancer/cImageUtils.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"
#include "ImagingLibs/ToneBalancer/cTmRenderer.h"
#include "ImagingLibs/ToneBalancer/cTransfer.h"
#include "ImagingLibs/ToneBalancer/cYHMVColorSpace.h"

#include <cstdint>
#include <exception>

struct DimParams;
struct OptimParams;

namespace TmEngine {

/// The renderer's 17 arguments that cpp_tm_balancer forms from a method-4 record (60 floats;
/// a slot that is not finite counts as 0) and a run mode.
sTmParams TmBalancerRendererArgs(const float* pSettings, int pRunMode);

/// The decoding table of an 8-bit (256 entries) or 16-bit (65536) source: entry i =
/// min(1, (i / (max + 1))^gamma), gamma 1.8 for ProPhoto RGB (id 2), else 2.2.
void TmBalancerDecodingTable(int pBits, int pColorSpace, float* pTable);

/// The result code of an exception that reached the entry: -4 for std::bad_alloc and
/// cOutOfMemoryException (by value or pointer); -1 for any other cException (the
/// "Unexpected error with cpp_tm_balancer" line on stderr; a pointer is deleted) and for any
/// other exception (its what() as the message, or "unknown exception").
int TmBalancerExceptionResult(std::exception_ptr pError) noexcept;

}  // namespace TmEngine

/// Renders one image with the Tone Balancer, or measures its black and white points.
/// @param outColorSpace  0 sRGB, 1 Adobe RGB (1998), 2 ProPhoto RGB: the sources' encoding
///                       (decoded with a pure 2.2 or, for ProPhoto, 1.8 power) and the output's
/// @param settings       method 4's 60 floats: slots 0-5, 11, 15, 17, 18 read; 17 and 18 receive
///                       the measured black and white points in run modes other than 1
/// @param src            bpsIn 8 or 16: width x height x spp interleaved samples, rows packed;
///                       32: a PlanarRgbeImage
/// @param dst            height rows of rowOut samples (bytes or 16-bit words by bpsOut), each
///                       written with width x 3 samples, red first unless bgrOrder; untouched
///                       in run mode 9
/// @param dims           width, height, spp, bpsIn, bpsOut, rowOut, bgrOrder
/// @param optim          runMode (0 render and measure, 1 render with slots 17 and 18, 9
///                       measure only); nbProc the thread budget (clamped to 1..32; the bytes
///                       do not depend on it)
/// Returns: 1 on success; -2 (nothing written) for input bits other than 8, 16 and 32, an 8- or
/// 16-bit source with spp below 1, and outside run mode 9 for output bits other than 8 and
/// 16 or rowOut below 3 x width; -4 when memory runs out; -1 for any other engine failure
/// (one line on stderr), width or height below 1 among them. No exception leaves it.
int cpp_tm_balancer(int outColorSpace, float* settings, const void* src, std::uint16_t* dst,
                    DimParams dims, OptimParams optim);
