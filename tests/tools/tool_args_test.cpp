#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Tool {
    const char* name;
    const char* path;
    std::vector<std::string> args;  // the arguments the options are put among
};

// Each tool with arguments that would write into the current folder if an option were taken
// for a file or a folder name.
const Tool kTools[] = {
    {"lvfile", LV_LVFILE, {"write-tiff", "out.tif"}},
    {"hdr-merge-check", LV_HDR_MERGE_CHECK, {"64", "64"}},
    {"ghost-demo", LV_GHOST_DEMO, {"64", "64"}},
    {"merge-demo", LV_MERGE_DEMO, {"64", "64"}},
    {"align-score", LV_ALIGN_SCORE, {"sets"}},
    {"tonemap-demo", LV_TONEMAP_DEMO, {"out"}},
    {"tmengine", LV_TMENGINE, {"icc", "out"}},
    {"fusion-demo", LV_FUSION_DEMO, {"--out", "out.jpg"}},
    {"co-zones", LV_CO_ZONES, {"--write", "."}},
    {"render-all", LV_RENDER_ALL, {"out"}},
    {"window-shot", LV_WINDOW_SHOT, {"controls", "out.png"}},
    {"preview-sizes", LV_PREVIEW_SIZES, {"6000", "4000"}},
    {"probe-sources", LV_PROBE_SOURCES, {"photo.jpg"}},
    {"factory-presets", LV_FACTORY_PRESETS, {"write", "out"}},
    {"ghost-edge", LV_GHOST_EDGE, {"--size", "64x48"}},
    {"ghost-look", LV_GHOST_LOOK, {"folder"}},
    {"preview-agreement", LV_PREVIEW_AGREEMENT, {"--pictures", "out"}},
};

const Tool& tool(const std::string& name) {
    for (const Tool& t : kTools)
        if (name == t.name) return t;
    throw std::invalid_argument(name);
}

// The tools run in a folder of the test's own, which must stay empty.
class ToolArgs : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        lvtest::TempDirTest::SetUp();
        before_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(before_);
        lvtest::TempDirTest::TearDown();
    }
    static lvtest::ProgramResult run(const Tool& tool, std::vector<std::string> args) {
        args.insert(args.begin(), tool.path);
        return lvtest::run_program(args);
    }
    fs::path before_;
};

// No option is taken for a file or folder to write: "--help" as render-all's output folder
// would fill the current folder.
TEST_F(ToolArgs, EveryToolAnswersHelpAndRefusesAnUnknownOptionWithoutWriting) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::string usage = std::string("usage: ") + tool.name;
        std::vector<std::vector<std::string>> helps = {{"--help"}, tool.args};
        helps.back().push_back("-h");
        for (const auto& args : helps) {
            const lvtest::ProgramResult r = run(tool, args);
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
        }
        std::vector<std::string> unknown = tool.args;
        unknown.insert(unknown.begin(), "--bogus");
        const lvtest::ProgramResult r = run(tool, unknown);
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_EQ(r.out.rfind(std::string(tool.name) + ": unknown option --bogus\n" + usage, 0), 0u)
            << r.out;
        EXPECT_TRUE(fs::is_empty(dir_)) << "written: " << fs::directory_iterator(dir_)->path();
    }
}

// A usage error found by the tool's own reading says what is wrong before the usage, and
// nothing is written: a folder to write into is made only once every argument is checked.
TEST_F(ToolArgs, AUsageErrorSaysWhy) {
    struct Case {
        const Tool& tool;
        std::vector<std::string> args;
        const char* why;
    };
    const Case cases[] = {
        {tool("render-all"), {}, "render-all: no folder to write into\n"},
        {tool("render-all"), {"out", "--size"}, "render-all: --size needs a value\n"},
        {tool("render-all"),
         {"out", "--size", "8x8"},
         "render-all: --size wants WxH, each side 16 to 20000\n"},
        {tool("tmengine"), {"bogus"}, "tmengine: no command bogus\n"},
        {tool("lvfile"), {"info"}, "lvfile: wrong arguments for info\n"},
        {tool("ghost-demo"), {"10", "10"}, "ghost-demo: each side is at least 64 pixels\n"},
        {tool("align-score"), {}, "align-score: no folder of photos given\n"},
        {tool("ghost-look"), {}, "ghost-look: no folder of photos\n"},
        {tool("ghost-look"), {".", "--crop", "1,2"}, "ghost-look: --crop wants X,Y,W,H\n"},
        {tool("ghost-edge"),
         {"--out", "missing"},
         "ghost-edge: --out missing is not a folder that can be written\n"},
        {tool("preview-agreement"),
         {"--pictures", "out", "--size", "8x8"},
         "preview-agreement: --size wants WxH, each side 64 to 12000\n"},
        {tool("preview-agreement"),
         {"--pictures", "out"},
         "preview-agreement: no photos: give photos or folders, or --make\n"},
        {tool("preview-agreement"),
         {"--pictures", "out", "missing.jpg"},
         "preview-agreement: no such photo or folder: missing.jpg\n"},
    };
    for (const Case& c : cases) {
        const lvtest::ProgramResult r = run(c.tool, c.args);
        EXPECT_EQ(r.exitCode, 2) << c.tool.name << ' ' << r.out;
        EXPECT_EQ(r.out.rfind(std::string(c.why) + "usage: " + c.tool.name, 0), 0u) << r.out;
        EXPECT_TRUE(fs::is_empty(dir_))
            << c.tool.name << " wrote " << fs::directory_iterator(dir_)->path();
    }
}

}  // namespace
