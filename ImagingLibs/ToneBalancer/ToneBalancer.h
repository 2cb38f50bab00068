// The Tone Balancer engine (namespace TmEngine): the one header that code outside the engine
// includes. The engine uses the C++ standard library alone; it reports failures by throwing
// the cException family, which only its entry catches.
#pragma once

#include "ImagingLibs/ToneBalancer/EngineThreads.h"
#include "ImagingLibs/ToneBalancer/cBilateral.h"
#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cColorSpace.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cHermiteSpline.h"
#include "ImagingLibs/ToneBalancer/cImageUtils.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"
#include "ImagingLibs/ToneBalancer/cTransfer.h"
#include "ImagingLibs/ToneBalancer/cYHMVColorSpace.h"
