// lv_core: the records, threading frame, work memory, HDR pixel format and image
// primitives that every imaging operator shares. This header only gathers the topic
// headers; include the one a file needs, or this one for all of them. The test hooks
// (imaging/core/test_hooks.h) are not part of it.
#pragma once

#include "imaging/core/colour.h"
#include "imaging/core/finishing.h"
#include "imaging/core/image_ops.h"
#include "imaging/core/input_file.h"
#include "imaging/core/log_lum_stats.h"
#include "imaging/core/operator_frame.h"
#include "imaging/core/photo_adjust.h"
#include "imaging/core/replacing_file.h"
#include "imaging/core/resample.h"
#include "imaging/core/rgbe.h"
#include "imaging/core/settings.h"
#include "imaging/core/status.h"
#include "imaging/core/work_memory.h"
