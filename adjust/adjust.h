// lv_adjust: the step-2 window's layer and what every window shares of it.
#pragma once

#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "adjust/string_utils.h"
#include "adjust/vexo_misc_utils.h"
