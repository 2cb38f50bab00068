/*
 * Tests the conversions from ExifInfo and OldExifInfo into ExifBuf and GpsBuf,
 * relativeEVfromExifBuf, and the two init functions. Float values become integer pairs by one rule
 * at two scales: metadataBufFromExifInfo uses 100 and returns it, and bufFromExifInfo uses 100000
 * and returns that. A value of at least 1 becomes (value × scale, scale), and a smaller one
 * becomes (scale, scale / value). The result is computed in double, rounded and clamped to
 * INT32_MAX, and zero, negative, infinite or NaN values store nothing.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/fileio/fileio.h"

namespace {

struct Pair {
    int32_t num, den;
};

// Converts one exposure time through each conversion; {0, 0} when nothing is stored.
Pair through_metadata_buf(float v) {
    ExifInfo info{};
    info.exposureTime = v;
    ExifBuf buf{};
    GpsBuf gps{};
    metadataBufFromExifInfo(&info, &buf, &gps);
    return {buf.words[0], buf.words[1]};
}

// Same conversion through the old record, which gives pairs at the 100000 scale.
Pair through_old_buf(float v) {
    OldExifInfo info{};
    info.exposureTime = v;
    ExifBuf buf{};
    bufFromExifInfo(&info, &buf);
    return {buf.words[0], buf.words[1]};
}

}  // namespace

TEST(ExifBuf, RationalRuleInDoublePrecisionFromTheFloat) {
    struct Case {
        const char* name;
        float v;
        Pair hundred, hundred_thousand;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"1/250", 1.0f / 250.0f, {100, 25000}, {100000, 24999999}},
        {"1/3", 1.0f / 3.0f, {100, 300}, {100000, 300000}},
        {"2.5", 2.5f, {250, 100}, {250000, 100000}},
        {"exactly 1", 1.0f, {100, 100}, {100000, 100000}},
        {"0 stores nothing", 0.0f, {0, 0}, {0, 0}},
        {"negative stores nothing", -2.0f, {0, 0}, {0, 0}},
        {"infinite stores nothing", inf, {0, 0}, {0, 0}},
        {"NaN stores nothing", std::nanf(""), {0, 0}, {0, 0}},
        {"huge clamps", 1e30f, {INT32_MAX, 100}, {INT32_MAX, 100000}},
        {"tiny clamps", 1e-30f, {100, INT32_MAX}, {100000, INT32_MAX}},
        {"smallest float clamps",
         std::numeric_limits<float>::denorm_min(),
         {100, INT32_MAX},
         {100000, INT32_MAX}},
    };
    // For example, 1/250 as a float is 0.004000000190. 100 divided by it is 24999.9988, rounded to
    // 25000, and at the 100000 scale 24999998.8 becomes 24999999.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pair a = through_metadata_buf(c.v);
        EXPECT_EQ(a.num, c.hundred.num);
        EXPECT_EQ(a.den, c.hundred.den);
        const Pair b = through_old_buf(c.v);
        EXPECT_EQ(b.num, c.hundred_thousand.num);
        EXPECT_EQ(b.den, c.hundred_thousand.den);
    }
}

TEST(ExifBuf, MetadataBufCopiesEveryField) {
    ExifInfo info{};
    info.flag = 0;
    info.exposureTime = 0.01f;
    info.fNumber = 8.0f;
    info.iso = 400;
    info.focalLength = 24.0f;
    info.focalLength35mm = 38;
    info.focalPlaneXResolution = 3000.0f;
    info.focalPlaneResolutionUnit = 2;
    std::strcpy(info.model, "Cam");
    std::strcpy(info.dateTime, "2024:01:02 03:04:05");
    std::strcpy(info.lens, "Lens");
    info.thumbnailPosition = 1000;
    info.thumbnailLength = 200;
    info.iptcPosition = 300;
    info.iptcLength = 40;
    info.orientation = 6;
    info.xmpPosition = 500;
    info.xmpLength = 60;
    info.gpsLatitudeRef = 'S';
    info.gpsLongitudeRef = 'W';
    info.gpsAltitudeRef = 1;
    for (int i = 0; i < 6; ++i) {
        info.gpsLatitude[i] = i + 1;
        info.gpsLongitude[i] = i + 11;
        info.gpsTime[i] = i + 21;
    }
    info.gpsAltitude[0] = 35;
    info.gpsAltitude[1] = 10;
    std::strcpy(info.gpsDate, "2024:01:02");

    ExifBuf buf{};
    GpsBuf gps{};
    // The return value is the scale used for the pairs.
    EXPECT_EQ(metadataBufFromExifInfo(&info, &buf, &gps), 100);
    // 0.01 is below 1, so it becomes (100, 10000). 8, 24 and 3000 are at least 1, so they become
    // (800, 100), (2400, 100) and (300000, 100). Words 4 and 6..9 stay zero.
    const int32_t words[23] = {100, 10000,  800, 100, 0,    400, 0,   0,  0, 0,   2400, 100,
                               38,  300000, 100, 2,   1000, 200, 300, 40, 6, 500, 60};
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(buf.words[i], words[i]) << "word " << i;
    EXPECT_STREQ(buf.model, "Cam");
    EXPECT_STREQ(buf.date, "2024:01:02 03:04:05");
    EXPECT_STREQ(buf.lens, "Lens");
    for (int i = 0; i < 6; ++i) {
        // GPS words hold latitude at 0..5, longitude at 6..11, altitude at 12..13 and time at
        // 14..19.
        EXPECT_EQ(gps.words[i], i + 1);
        EXPECT_EQ(gps.words[6 + i], i + 11);
        EXPECT_EQ(gps.words[14 + i], i + 21);
    }
    EXPECT_EQ(gps.words[12], 35);
    EXPECT_EQ(gps.words[13], 10);
    EXPECT_EQ(gps.latitudeRef, 'S');
    EXPECT_EQ(gps.longitudeRef, 'W');
    EXPECT_EQ(gps.altitudeRef, 1);
    EXPECT_STREQ(gps.date, "2024:01:02");
}

TEST(ExifBuf, MissingValuesLeaveTheWordsAsTheyWere) {
    ExifInfo info{};
    ExifBuf buf{};
    buf.words[2] = 7;
    buf.words[3] = 9;
    GpsBuf gps{};
    // An f-number of 0 stores nothing, so words 2 and 3 keep the values set before the call.
    metadataBufFromExifInfo(&info, &buf, &gps);
    EXPECT_EQ(buf.words[2], 7);
    EXPECT_EQ(buf.words[3], 9);
}

TEST(ExifBuf, OldRecordGivesThumbnailAndNoBlocks) {
    OldExifInfo info{};
    info.exposureTime = 0.5f;
    info.thumbnailLength = 1378;
    info.thumbnailPosition = 1120;
    info.iso = 100;
    std::strcpy(info.model, "Old");
    ExifBuf buf{};
    // 0.5 is below 1, so the pair is (100000, 100000 / 0.5) = (100000, 200000).
    EXPECT_EQ(bufFromExifInfo(&info, &buf), 100000);
    EXPECT_EQ(buf.words[1], 200000);
    EXPECT_EQ(buf.words[5], 100);
    EXPECT_EQ(buf.words[16], 1120);
    EXPECT_EQ(buf.words[17], 1378);
    EXPECT_STREQ(buf.model, "Old");
    // The old record gives no IPTC, orientation or XMP values, so words 18..22 stay zero.
    for (int w : {18, 19, 20, 21, 22})
        EXPECT_EQ(buf.words[w], 0);
}

TEST(ExifBuf, RelativeEv) {
    struct Case {
        const char* name;
        int32_t w0, w1, w2, w3, w5;
        float ev;
        int result;
    };
    const Case cases[] = {
        {"1/100 at f/8, ISO 100", 1, 100, 8, 1, 100, 0.01f * 100.0f / 64.0f, 1},
        {"no aperture: exposure alone", 1, 100, 0, 0, 100, 0.01f, 1},
        {"no exposure", 0, 0, 8, 1, 100, 0.0f, 0},
        {"zero denominator", 5, 0, 8, 1, 100, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifBuf buf{};
        buf.words[0] = c.w0;
        buf.words[1] = c.w1;
        buf.words[2] = c.w2;
        buf.words[3] = c.w3;
        buf.words[5] = c.w5;
        float ev = -1.0f;
        // With an aperture the expected value is 0.01 × 100 / 8² = 0.015625, and without one it is
        // the exposure time 0.01. On failure the function returns 0 and still writes 0 to ev,
        // which started at -1.
        EXPECT_EQ(relativeEVfromExifBuf(&buf, &ev), c.result);
        EXPECT_FLOAT_EQ(ev, c.ev);
    }
}

TEST(ExifBuf, InitClearsTheirRecords) {
    ExifInfo info;
    std::memset(&info, 0xAB, sizeof info);
    init_exifInfo(&info);
    const ExifInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);

    OldExifInfo old;
    std::memset(&old, 0xAB, sizeof old);
    initExifInfo(&old);
    const auto* b = reinterpret_cast<const unsigned char*>(&old);
    for (size_t i = 0; i < sizeof old; ++i) {
        // initExifInfo clears bytes 0..39 and from 124 to the end, leaving the 84 bytes between as
        // they were.
        const bool cleared = i < 40 || i >= 124;
        EXPECT_EQ(b[i], cleared ? 0 : 0xAB) << "byte " << i;
    }
}
