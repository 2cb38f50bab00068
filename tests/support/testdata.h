// Access to the real sample files in ../shared/testdata.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace lvtest {

/// The folder of real sample files (../shared/testdata beside the source root),
/// or an empty path when it is absent. LV_TESTDATA in the environment overrides it.
std::filesystem::path testdata();

/// A file under testdata(), e.g. testdata_file("jpeg/exif_samples/Canon_40D.jpg").
std::filesystem::path testdata_file(const std::string& relative);

}  // namespace lvtest

/// Skips the calling test with a clear message when the sample folder is absent.
/// Tests that use it carry "RealData" in their name so that ctest labels them realdata.
#define LV_REQUIRE_TESTDATA()                                                            \
    do {                                                                                 \
        if (::lvtest::testdata().empty())                                                \
            GTEST_SKIP() << "real sample files not found (../shared/testdata); skipped"; \
    } while (0)
