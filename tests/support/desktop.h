// For tests labelled desktop: they need the display and window manager that
// tests/support/run-desktop-test starts around them (lv_add_test_suite's DESKTOP option).
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

/// Skips the calling test with a message when it was started without its desktop (run by hand,
/// outside ctest), where Qt would fall back to another platform and the test would prove nothing.
#define LV_REQUIRE_DESKTOP()                                                                   \
    do {                                                                                       \
        const char* lvPlatform = std::getenv("QT_QPA_PLATFORM");                               \
        const char* lvDisplay = std::getenv("DISPLAY");                                        \
        if (!lvPlatform || std::strcmp(lvPlatform, "xcb") != 0 || !lvDisplay || !*lvDisplay)   \
            GTEST_SKIP() << "needs the X display and window manager of run-desktop-test; run " \
                            "it through ctest (label desktop)";                                \
    } while (0)
