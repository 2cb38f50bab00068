// The platform layer: what the application's objects ask of the desktop system, on Qt 6 and
// Linux. Include this, or the one header of the class in use.
#pragma once

#include "platform/alerts.h"
#include "platform/bitmap.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/hover_help.h"
#include "platform/image_decoder.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/threads.h"
