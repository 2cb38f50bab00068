/*
 * Tests the 52-byte image-dimensions record of 13 int32 words: writing it and reading it back,
 * refusing shorter blobs, and the output row length rule.
 */
#include "objects/image_dims.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Word k sits at byte 4k: 3 is bits per sample, 6 the ICC length, 10 the orientation, and 9, 11
// and 12 stay 0; reading back must reproduce the whole struct byte for byte.
TEST(ImageDimsRecord, RoundTripsAsFiftyTwoBytesWithTheUnsetWordsZero) {
    ImageDimsRecord r;
    r.width = 6000;
    r.height = 4000;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 16;
    r.bitsPerSampleOut = 8;
    r.resolutionOrRowLength = 300;
    r.iccLength = 3144;
    r.iptcLength = 120;
    r.orientation = 6;
    const QByteArray data = image_dims_to_data(r);
    ASSERT_EQ(data.size(), 52);

    // Word k sits at byte 4k, as every receiver reads it.
    int32_t words[13];
    std::memcpy(words, data.constData(), sizeof words);
    EXPECT_EQ(words[3], 16);
    EXPECT_EQ(words[6], 3144);
    EXPECT_EQ(words[10], 6);
    EXPECT_EQ(words[9], 0);
    EXPECT_EQ(words[11], 0);
    EXPECT_EQ(words[12], 0);

    // Eight trailing bytes are appended to show that a longer blob is accepted and anything past
    // byte 52 is ignored.
    const std::optional<ImageDimsRecord> back = image_dims_from_data(data + QByteArray(8, '\x7f'));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(&*back, &r, sizeof r), 0);
}

TEST(ImageDimsRecord, ShortBlobIsRefusedAndLeavesTheReadersValues) {
    ImageDimsRecord r;
    r.width = 10;
    const QByteArray shortBlob = image_dims_to_data(r).left(51);
    EXPECT_FALSE(image_dims_from_data(shortBlob));
    EXPECT_FALSE(image_dims_from_data(QByteArray()));

    QStringList lines;
    const platform::LogSink previous =
        platform::setLogSink([&lines](const QString& category, const QString& text) {
            lines << category + ": " + text;
        });
    int w = 1, h = 2, spp = 3, in = 4, out = 5, row = 6;
    // On a short blob read_image_dims returns false, leaves all six output references as they
    // were, and logs one line under the given category.
    EXPECT_FALSE(read_image_dims(shortBlob, "test", w, h, spp, in, out, row));
    platform::setLogSink(previous);
    EXPECT_EQ((std::vector<int>{w, h, spp, in, out, row}), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(lines, QStringList{"test: image dimensions record of 51 bytes ignored"});
}

TEST(ImageDimsRecord, RowLengthIsTheLargerOfWordFiveAndTheSamplesOfARow) {
    // Word 5 holds a resolution in some records and the row length in others.
    EXPECT_EQ(output_row_length({880, 589, 3, 8, 8, 300}), 2640);
    EXPECT_EQ(output_row_length({880, 589, 3, 8, 8, 2700}), 2700);
    EXPECT_EQ(output_row_length({100000, 1, 40000, 8, 8, 0}), int64_t(4'000'000'000));
}

}  // namespace
