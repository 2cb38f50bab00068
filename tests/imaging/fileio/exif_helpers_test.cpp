/*
 * Tests time_from_datetime, which reads six numbers from an EXIF date text as local time and gives
 * the seconds from that time to a given time_t. A text without six numbers gives -1. Also tests
 * the FILE readers fgetm2, fgetm4, fgetmi2 and fgetmi4, which return -1 when the file ends
 * mid-value.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"

TEST(TimeFromDatetime, SecondsFromTheDateToT) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 17;
    tm.tm_hour = 10;
    tm.tm_min = 30;
    tm.tm_sec = 0;
    // -1 lets mktime decide daylight saving for that date.
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm) + 90;
    double seconds = 0;
    EXPECT_EQ(time_from_datetime("2024:05:17 10:30:00", t, &seconds), 1);
    EXPECT_EQ(seconds, 90.0);
    EXPECT_EQ(time_from_datetime("2024:05:17 10:28:30", t, &seconds), 1);
    // 10:28:30 is 90 seconds earlier, so 90 + 90 = 180.
    EXPECT_EQ(seconds, 180.0);
}

TEST(TimeFromDatetime, TextWithoutSixNumbers) {
    double seconds = 0;
    for (const char* text : {"", "2024:05:17", "2024-05-17 10:30:00",
                             "2024:05:17 10:30:", "99999999999999999999:01:01 00:00:00"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(time_from_datetime(text, 0, &seconds), -1);
    }
}

TEST(ByteOrderReaders, ReadInTheGivenOrderAndEndAtTheEndOfTheFile) {
    const lvtest::BuiltFile f({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01}, ".bin");
    FILE* in = std::fopen(f.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // 0x4949 reads bytes 12 34 as 0x3412, which is little order, and 0x4D4D reads the next two in
    // big order.
    EXPECT_EQ(fgetmi2(in, 0x4949), 0x3412);
    EXPECT_EQ(fgetmi2(in, 0x4D4D), 0x5678);
    EXPECT_EQ(fgetmi4(in, 0x4949), int32_t(0xF0DEBC9Au));
    // Only the byte 0x01 is left, so a 2-byte read returns -1.
    EXPECT_EQ(fgetm2(in), -1);
    std::rewind(in);
    // fgetm4 reads in big order.
    EXPECT_EQ(fgetm4(in), 0x12345678);
    EXPECT_EQ(fgetmi4(in, 0x4D4D), int32_t(0x9ABCDEF0u));
    EXPECT_EQ(fgetm2(in), -1);
    std::fclose(in);
}
