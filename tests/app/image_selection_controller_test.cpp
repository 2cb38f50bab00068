// The step-1 controller's set-up, typing by extension and image record.
#include <gtest/gtest.h>

#include <cstring>

#include "objects/image_dims.h"
#include "tests/app/source_fixtures.h"

using lvtest_app::ControllerTest;

using SourceTyping = ControllerTest;

// Only the text after the last dot of the last path part counts, and it must match a table entry
// exactly. "CR2" and "cr2" both give 11, but "Tif" gives 0. "a.b/photo" and "/x/a.jpg." have no
// extension, while "/x/.jpg" still types as 2.
TEST_F(SourceTyping, ExtensionsAreComparedExactlyOnTheLastComponent) {
    struct Case {
        const char* path;
        int type;
    } cases[] = {
        {"/x/a.CR2", 11}, {"/x/a.cr2", 11}, {"/x/a.Tif", 0},      {"/x/a.jpe", 2},
        {"/x/a.3FR", 23}, {"/x/photo", 0},  {"a.b/photo.jpg", 2}, {"a.b/photo", 0},
        {"/x/a.tiff", 1}, {"/x/a.PSD", 3},  {"/x/a.dng", 20},     {"/x/a.x3f", 22},
        {"/x/a.jpg.", 0}, {"/x/.jpg", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(controller->determineTypeFichier(c.path), c.type);
    }
}

// A group's code comes from its index: groups 0 to 2 give g + 1, the rest g + 8. For example,
// "tif" in group 0 gives 1, group 3 gives 11, and "3FR" in group 15 gives 23.
TEST_F(SourceTyping, TablesHoldSixteenGroupsOfFiftyFourExtensionsInOrder) {
    ASSERT_EQ(controller->fileTypes().size(), 16);
    QStringList flat;
    for (const QStringList& group : controller->fileTypes())
        flat << group;
    EXPECT_EQ(flat.size(), 54);
    EXPECT_EQ(controller->types4OpenPanel(), flat);
    EXPECT_EQ(flat.first(), "tif");
    EXPECT_EQ(flat.last(), "3FR");
    // Every extension types to its group's code.
    for (qsizetype g = 0; g < 16; ++g)
        for (const QString& ext : controller->fileTypes()[g])
            EXPECT_EQ(controller->determineTypeFichier("p." + ext), g < 3 ? g + 1 : g + 8)
                << ext.toStdString();
}

// The processor count the query reports is clamped to 1 to 32: 0 and -3 give 1, 6 stays 6, and 64
// gives 32.
TEST_F(SourceTyping, SetUpZeroesTheMembersAndClampsTheProcessorCount) {
    EXPECT_EQ(controller->isRealtorEdition(), 1);
    EXPECT_EQ(controller->bpsOut(), 8);
    EXPECT_EQ(controller->wOrigImage(), 0);
    EXPECT_EQ(controller->exifFound(), 0);
    EXPECT_TRUE(controller->reference().profile.isNull());
    EXPECT_GE(controller->nbProc(), 1);
    EXPECT_LE(controller->nbProc(), 32);
    struct Case {
        long long answer;
        int nbProc;
    } cases[] = {{0, 1}, {-3, 1}, {6, 6}, {64, 32}};
    for (const Case& c : cases) {
        const auto previous =
            ImageSelectionController::setProcessorCountQuery([&] { return c.answer; });
        ImageSelectionController other(*defaults, platform::Bundle::main());
        ImageSelectionController::setProcessorCountQuery(previous);
        EXPECT_EQ(other.nbProc(), c.nbProc) << c.answer;
    }
}

// Thirteen native 32-bit words. The first four are what setCurImage was given, and word 5 is the
// probed JPEG's 300 dpi.
TEST_F(SourceTyping, ImageDimsDataCarriesTheMembersInFiftyTwoBytes) {
    using lvtest_app::JpegSpec;
    ASSERT_EQ(probe({write("a.jpg", make_jpeg(JpegSpec{.dpi = 300}))}), 0);
    controller->setCurImage(60, 40, 3, 8);
    const QByteArray data = controller->getImageDimsData();
    ASSERT_EQ(data.size(), 52);
    int32_t w[13];
    std::memcpy(w, data.constData(), 52);
    const int32_t want[13] = {60, 40, 3, 8, 8, 300, 0, 0, 0, 0, 1, 0, 0};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(w[i], want[i]) << "word " << i;
}
