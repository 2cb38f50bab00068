/*
 * Checks ByteReader, which serves the same reads from an in-memory byte vector or from a file. It
 * reads numbers in a byte order that can be switched, and its seeks and skips are bounded by
 * size(). read_at reads at a given place and has checks a range. A read or seek that fails returns
 * false and leaves the position where it was.
 */
#include "imaging/fileio/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/file_builders.h"

using lv::fileio::ByteOrder;
using lv::fileio::ByteReader;

namespace {

TEST(ByteReader, ReadsNumbersInEitherOrderFromMemoryAndFile) {
    const lvtest::Bytes bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    lvtest::BuiltFile file(bytes, ".bin");
    ByteReader mem(bytes);
    ByteReader disk(file.c_str());
    for (ByteReader* in : {&mem, &disk}) {
        ASSERT_TRUE(in->ok());
        EXPECT_EQ(in->size(), 8u);
        uint16_t a;
        uint32_t b;
        in->set_order(ByteOrder::Big);
        ASSERT_TRUE(in->u16(a));
        EXPECT_EQ(a, 0x1234);
        in->set_order(ByteOrder::Little);
        ASSERT_TRUE(in->u32(b));
        // Little order reads bytes 56 78 9A BC, the four after the two already read, so the result
        // is 0xBC9A7856.
        EXPECT_EQ(b, 0xBC9A7856u);
        uint64_t c;
        ASSERT_TRUE(in->seek(0));
        // be64 reads in big order even though the reader was last set to little.
        ASSERT_TRUE(in->be64(c));
        EXPECT_EQ(c, 0x123456789ABCDEF0u);
    }
}

TEST(ByteReader, RefusesReadsAndSeeksPastTheEndAndKeepsItsPlace) {
    const lvtest::Bytes bytes = {1, 2, 3, 4, 5};
    ByteReader in(bytes);
    uint32_t v;
    ASSERT_TRUE(in.seek(2));
    // Four bytes from position 2 would end at 6, past the 5 bytes, so the read fails.
    EXPECT_FALSE(in.u32(v));
    EXPECT_EQ(in.tell(), 2u);
    // Seeking to 5, the end itself, is allowed; 6 is not.
    EXPECT_FALSE(in.seek(6));
    EXPECT_TRUE(in.seek(5));
    EXPECT_FALSE(in.skip(1));
    uint8_t b[2];
    EXPECT_FALSE(in.read_at(4, b, 2));
    EXPECT_TRUE(in.read_at(3, b, 2));
    EXPECT_EQ(b[1], 5);
}

TEST(ByteReader, RangeCheckDoesNotOverflowOnHostileOffsets) {
    const lvtest::Bytes bytes(16, 0);
    ByteReader in(bytes);
    EXPECT_TRUE(in.has(0, 16));
    EXPECT_FALSE(in.has(1, 16));
    // UINT64_MAX + 2 wraps to 1, which a plain sum check would accept, so has must refuse it
    // without adding.
    EXPECT_FALSE(in.has(UINT64_MAX, 2));
    EXPECT_FALSE(in.has(8, UINT64_MAX - 4));
}

TEST(ByteReader, MissingFileIsNotOk) {
    ByteReader in("/nonexistent/lumivex/file.tif");
    EXPECT_FALSE(in.ok());
    uint8_t b;
    EXPECT_FALSE(in.u8(b));
}

}  // namespace
