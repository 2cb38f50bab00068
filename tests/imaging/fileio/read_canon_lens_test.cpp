/*
 * Tests canon_lens, which reads the lens text from the maker note of a Canon DNG or from CR3
 * metadata, in either byte order, into a 64-byte output. lens_of fills that output with '#' and
 * caps the text with strnlen at 64, so text without a terminator still reads back. The cases cover
 * text shorter than its field, text longer than 64 bytes, files with no maker note, and files that
 * are cut short or whose box sizes exceed the file.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/fileio/raw_rules.h"
#include "tests/support/file_builders.h"

namespace {

using namespace lv::fileio;
using lvtest::Bytes;
using lvtest::Endian;

// The lens text of bytes, or "<none>" when the reader finds no tag.
std::string lens_of(const Bytes& bytes) {
    char out[64];
    // Any byte the reader leaves alone stays '#', and strnlen stops at the first zero or at 64.
    std::memset(out, '#', sizeof out);
    ByteReader in({bytes.data(), bytes.size()});
    if (!canon_lens(in, out)) return "<none>";
    return std::string(out, strnlen(out, 64));
}

Bytes canon_dng(const std::string& lens) {
    lvtest::DngSpec spec;
    spec.make = "Canon";
    spec.maker_note = true;
    spec.lens_model = lens;
    return lvtest::build_dng(spec);
}

TEST(CanonLens, ReadsTag149FromTiffAndCr3Structures) {
    const std::string lens = "EF-M15-45mm f/3.5-6.3 IS STM";
    EXPECT_EQ(lens_of(canon_dng(lens)), lens);
    EXPECT_EQ(lens_of(lvtest::build_cr3_metadata(lens)), lens);
    EXPECT_EQ(lens_of(lvtest::build_cr3_metadata(lens, Endian::Big)), lens);
    EXPECT_EQ(lens_of(lvtest::build_cr3_metadata("EF")), "EF");  // text inside the field
}

TEST(CanonLens, SixtyFourBytesWhateverTheCount) {
    // 80 bytes of lens text: exactly 64 are copied, leaving no room for a terminator.
    const std::string lens(80, 'L');
    char out[64];
    const Bytes cr3 = lvtest::build_cr3_metadata(lens);
    ByteReader in({cr3.data(), cr3.size()});
    ASSERT_TRUE(canon_lens(in, out));
    EXPECT_EQ(std::string(out, 64), std::string(64, 'L'));
}

TEST(CanonLens, HostileFilesFindNothingOrStayInTheFile) {
    const std::string lens = "EF50mm f/1.8 STM";
    const Bytes dng = canon_dng(lens);
    const Bytes cr3 = lvtest::build_cr3_metadata(lens);
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"no maker note", lvtest::build_dng({}), "<none>"},
        {"empty", {}, "<none>"},
        {"CR3 cut inside moov", Bytes(cr3.begin(), cr3.begin() + 40), "<none>"},
    };
    // Cut the DNG two bytes into the lens text: the rest reads as zeros.
    const auto at = std::search(dng.begin(), dng.end(), lens.begin(), lens.end());
    ASSERT_NE(at, dng.end());
    cases.push_back({"text cut by the end of the file", Bytes(dng.begin(), at + 2), "EF"});
    Bytes big_box = cr3;
    big_box[16] = 0x7F;  // moov claims more bytes than the file holds
    cases.push_back({"box larger than the file", big_box, "<none>"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lens_of(c.bytes), c.expected);
    }
}

}  // namespace
