#include <gtest/gtest.h>

#include <string>

#include <QDir>
#include <QTemporaryDir>

#include "tests/support/run_program.h"

namespace {

// An unknown --method is refused with the usage: it does not render nothing, write the scene
// and report success.
TEST(TonemapDemo, RefusesAnUnknownMethodWithItsUsage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string out = dir.filePath("out").toStdString();
    const lvtest::ProgramResult r =
        lvtest::run_program({LV_TONEMAP_DEMO, "--size", "32x32", "--method", "bogus", out});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_EQ(r.out.rfind("tonemap-demo: no method bogus\nusage: tonemap-demo", 0), 0u) << r.out;
    EXPECT_FALSE(QDir(dir.filePath("out")).exists()) << "nothing is written";
}

}  // namespace
