/*
 * Tests add_iptc_keyword, which copies an IPTC block into an output buffer with a new record-2
 * keyword dataset (id 25) inserted, and returns the insertion offset or -1. dataset builds each
 * dataset with its 5-byte header and concat joins them. Each case compares the whole output with
 * the input block split at the expected offset around the new dataset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"

namespace {

using lvtest::Bytes;

// One dataset: the 0x1C tag byte, record, id, a 2-byte big-endian length, then the value.
Bytes dataset(uint8_t record, uint8_t id, const std::string& value) {
    // Made at its whole size and then filled: GCC 12 at -O3 warns falsely (-Warray-bounds) of an
    // insert at the end of a vector whose size it knows.
    Bytes d(5 + value.size());
    d[0] = 0x1C;
    d[1] = record;
    d[2] = id;
    d[3] = uint8_t(value.size() >> 8);
    d[4] = uint8_t(value.size());
    std::copy(value.begin(), value.end(), d.begin() + 5);
    return d;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(AddIptcKeyword, EmptyBlockGetsARecordVersionThenTheKeyword) {
    // 17 bytes is exactly the 7-byte record version plus the 10-byte keyword dataset. The 0xEE
    // fill shows any byte left unwritten.
    Bytes out(17, 0xEE);
    // With no block, a record version dataset (2:0, value bytes 2, 0) comes first, so the keyword
    // goes in at offset 7.
    EXPECT_EQ(add_iptc_keyword(0, nullptr, 5, "hello", out.data()), 7);
    EXPECT_EQ(out, concat({{0x1C, 2, 0, 0, 2, 2, 0}, dataset(2, 25, "hello")}));
}

TEST(AddIptcKeyword, InsertsAfterTheLastKeywordsElseAfterTheLastRecordTwoDataset) {
    struct Case {
        const char* name;
        Bytes block;
        int insertAt;
    };
    const Bytes version = {0x1C, 2, 0, 0, 2, 0, 4};
    const Bytes kw1 = dataset(2, 25, "sea"), kw2 = dataset(2, 25, "beach");
    const Bytes caption = dataset(2, 120, "A view"), env = dataset(1, 90, "%G");
    // A keyword at offset 0 does not count as a last keyword, so in that case the insertion falls
    // after the caption, the last record-2 dataset. Record 1 and record 3 datasets never mark the
    // place.
    const Case cases[] = {
        {"after the last keyword", concat({version, kw1, kw2, caption}),
         int(version.size() + kw1.size() + kw2.size())},
        {"after the last record-2 dataset", concat({env, version, caption, dataset(3, 0, "xx")}),
         int(env.size() + version.size() + caption.size())},
        {"a keyword first counts as none", concat({kw1, caption, env}),
         int(kw1.size() + caption.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the block plus the 4-byte keyword and its 5-byte header.
        Bytes out(c.block.size() + 4 + 5, 0);
        ASSERT_EQ(add_iptc_keyword(int(c.block.size()), c.block.data(), 4, "surf", out.data()),
                  c.insertAt);
        Bytes expected(c.block.begin(), c.block.begin() + c.insertAt);
        const Bytes added = dataset(2, 25, "surf");
        expected.insert(expected.end(), added.begin(), added.end());
        expected.insert(expected.end(), c.block.begin() + c.insertAt, c.block.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(AddIptcKeyword, RefusesInconsistentBlocksAndOverlongKeywords) {
    // The block is 15 bytes, with the keyword dataset at offset 7. Its low length byte, at index
    // 11, is next set to 0x40, claiming 64 bytes where only 3 remain.
    Bytes block = concat({dataset(2, 0, "ab"), dataset(2, 25, "sea")});
    block[block.size() - 4] = 0x40;  // the keyword's size runs past the end
    Bytes out(block.size() + 10, 0);
    EXPECT_EQ(add_iptc_keyword(int(block.size()), block.data(), 2, "ok", out.data()), -1);

    // Three bytes are too few for a 5-byte dataset header.
    const Bytes tiny = {0x1C, 2, 25};
    EXPECT_EQ(add_iptc_keyword(3, tiny.data(), 2, "ok", out.data()), -1);

    const std::string huge(65536, 'k');
    Bytes big(huge.size() + 20, 0);
    // 65536 bytes cannot be stated in the 2-byte length and give -1. 65535 fits, and lands after
    // the new record version at 7.
    EXPECT_EQ(add_iptc_keyword(0, nullptr, int(huge.size()), huge.c_str(), big.data()), -1);
    EXPECT_EQ(add_iptc_keyword(0, nullptr, 65535, huge.c_str(), big.data()), 7);
}
