// Feature alignment: transform geometry, the feature detector and its descriptor, feature
// matching and transform fitting, the least-squares adapter, and the aligner with its warp
// and crop. This header gathers the topic headers; include the one a file needs, or this one
// for all of them.
//
// Plain functions over caller-owned buffers. Nothing here keeps state between calls (the
// fitters' match cap and random draws live in a per-alignment AlignmentContext), so every
// function may run on several threads at once on distinct data.
#pragma once

#include "ImagingLibs/reglib/align.h"
#include "ImagingLibs/reglib/features.h"
#include "ImagingLibs/reglib/fitting.h"
#include "ImagingLibs/reglib/shift_align.h"
#include "ImagingLibs/reglib/transform.h"
