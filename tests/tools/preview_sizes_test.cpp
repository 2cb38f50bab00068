#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>

#include <QTemporaryDir>

#include "platform/defaults.h"
#include "tests/support/run_program.h"

namespace {

std::string lineStarting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return {};
}

TEST(PreviewSizes, ToolPrintsTheLevelsAndSizesOfAPhotoSize) {
    // The tool reads the user's defaults; a configuration folder of the test's own holds them.
    QTemporaryDir config;
    {
        platform::Defaults defaults(config.filePath("Lumivex/Lumivex Aurel VK.ini"));
        defaults.setInteger("PreviewDefaultSize", 9);
        ASSERT_TRUE(defaults.synchronize());
    }
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1), 0);

    const lvtest::ProgramResult r = lvtest::run_program({LV_PREVIEW_SIZES, "6000", "4000"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("max level 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("min level -3\n"), std::string::npos) << r.out;
    EXPECT_EQ(lineStarting(r.out, "default level").rfind("default level 4 ", 0), 0u) << r.out;
    const std::string top = lineStarting(r.out, "    4 ");
    EXPECT_NE(top.find("1824 x 1216"), std::string::npos) << r.out;
    // The buffers hold the largest preview; it renders at rest at the halving above (the
    // buffers themselves), while a slider moves at the nearer halving, the one below.
    EXPECT_NE(r.out.find("preview buffers 3000 x 2000\n"), std::string::npos) << r.out;
    EXPECT_NE(top.find("1824 x 1216  3000 x 2000  1500 x 1000"), std::string::npos) << r.out;

    for (const char* bad : {"0", "-5", "12x", ""})
        EXPECT_EQ(lvtest::run_program({LV_PREVIEW_SIZES, "6000", bad}).exitCode, 2) << bad;
}

}  // namespace
