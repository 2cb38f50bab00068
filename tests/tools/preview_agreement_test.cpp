#include <gtest/gtest.h>

#include <string>

#include <QTemporaryDir>

#include "tests/support/run_program.h"

namespace {

TEST(PreviewAgreement, ToolAnswersItsUsageAndRefusesWhatItDoesNotKnow) {
    const lvtest::ProgramResult help = lvtest::run_program({LV_PREVIEW_AGREEMENT, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: preview-agreement", 0), 0u) << help.out;
    const struct {
        std::vector<std::string> args;
        const char* why;
    } bad[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--only"}, "--only needs a value"},
        {{}, "no photos"},
        {{"/nonexistent/folder"}, "no such photo or folder"},
        {{"--make", "dusk", "/tmp"}, "--make wants night or interior"},
        {{"--ghosts", "loud", "/tmp"}, "--ghosts wants very-mild, mild, medium, strong"},
    };
    for (const auto& b : bad) {
        std::vector<std::string> argv{LV_PREVIEW_AGREEMENT};
        argv.insert(argv.end(), b.args.begin(), b.args.end());
        const lvtest::ProgramResult r = lvtest::run_program(argv);
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.out.find(b.why), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("usage: preview-agreement"), std::string::npos) << r.out;
    }
}

// A made bracket of camera JPEGs goes through the job as a user's photos do: the job takes
// the three photos with their EXIF exposures, and a method whose preview is the saved picture
// at this size agrees.
TEST(PreviewAgreement, MadeBracketGoesThroughTheJobWithItsExifExposures) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const lvtest::ProgramResult r = lvtest::run_program({LV_PREVIEW_AGREEMENT, "--make", "interior",
                                                         folder.path().toStdString(), "--size",
                                                         "160x120", "--only", "defaults of 2"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("the job took 3: interior_1.jpg interior_2.jpg interior_3.jpg"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("exposures from EXIF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| agrees\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 row(s) outside the tolerance"), std::string::npos) << r.out;
}

// A lamp-lit room, four photos with their exposure times: the "Contrast Optimizer" preview at
// the starting zoom level predicts the saved picture reduced to its size. Rendered at a size
// that is not one of the photos' halvings, the preview's pyramid would average other parts of
// the room into its coarsest level and show 3.7 levels darker (RMS 6.0).
TEST(PreviewAgreement, ContrastOptimizerPreviewOfANightRoomAgreesWithTheSavedPicture) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const lvtest::ProgramResult r =
        lvtest::run_program({LV_PREVIEW_AGREEMENT, "--make", "night", folder.path().toStdString(),
                             "--size", "1500x1000", "--only", "defaults of 3"});
    EXPECT_NE(r.out.find("the job took 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("preview 879 x 586"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| agrees\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

}  // namespace
