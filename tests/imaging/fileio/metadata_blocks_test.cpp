/*
 * Checks read_iptc and extract_xmp, which copy a metadata block, given by length and file
 * position, into a caller's buffer. Each file is 16 filler bytes, the block and then tail bytes,
 * so position 16 points at the block. On success read_iptc returns the length and extract_xmp the
 * method recorded in the packet. Both return 0 when the block does not end before the end of the
 * file, when the range is negative or overflows, and -1 when the file cannot be opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"

using lvtest::BuiltFile;
using lvtest::Bytes;

namespace {

// 16 bytes of padding, then the block, then tail bytes.
Bytes file_with(const Bytes& block, size_t tail) {
    // Made at its whole size and then filled: GCC 12 at -O3 warns falsely (-Warray-bounds) of an
    // insert at the end of a vector whose size it knows.
    Bytes b(16 + block.size() + tail, 0x55);
    // The block lands at offset 16 on a background of 0x55.
    std::copy(block.begin(), block.end(), b.begin() + 16);
    return b;
}

}  // namespace

TEST(ReadIptc, Codes) {
    const Bytes iptc = lvtest::iptc_block({"desk"});
    const int n = int(iptc.size());
    struct Case {
        const char* name;
        Bytes file;
        int length, position;
        int result;
    };
    Bytes not_iptc = iptc;
    // An IPTC block must start with 0x1C; any other first byte gives -2.
    not_iptc[0] = 0x1D;
    const Case cases[] = {
        {"a block inside the file", file_with(iptc, 4), n, 16, n},
        {"a block ending exactly at the end of the file", file_with(iptc, 0), n, 16, 0},
        {"first byte not 0x1C", file_with(not_iptc, 4), n, 16, -2},
        {"past the end", file_with(iptc, 4), n + 100, 16, 0},
        {"negative position", file_with(iptc, 4), n, -1, 0},
        {"negative length", file_with(iptc, 4), -5, 16, 0},
        {"position + length beyond 32 bits", file_with(iptc, 4), INT_MAX, INT_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BuiltFile f(c.file, ".jpg");
        Bytes out(4096, 0);  // larger than any block read here
        // out is larger than any block, so a result of n means the whole block was copied.
        EXPECT_EQ(read_iptc(f.c_str(), c.length, c.position, out.data()), c.result);
        if (c.result > 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + n), iptc);
        }
    }
    Bytes out(8, 0);
    EXPECT_EQ(read_iptc("/nonexistent/file.jpg", 4, 0, out.data()), -1);
}

TEST(ExtractXmp, ReturnsTheMethodOfThePacket) {
    MethodSettings s;
    // def_param fills the settings for method 3; embed_xmp with 0 and no buffer returns the packet
    // length, and with 1 writes the packet.
    def_param(3, &s);
    const int len = embed_xmp(0, 3, &s, 0, nullptr, nullptr);
    std::string packet(size_t(len), '\0');
    embed_xmp(1, 3, &s, 0, nullptr, packet.data());
    const Bytes block(packet.begin(), packet.end());
    const BuiltFile f(file_with(block, 1), ".jpg");
    std::string out(size_t(len) + 1, '\0');
    // The result is the method recorded in the packet, 3, and out receives the packet unchanged.
    EXPECT_EQ(extract_xmp(f.c_str(), len, 16, out.data()), 3);
    EXPECT_EQ(out.substr(0, size_t(len)), packet);

    const BuiltFile exact(file_with(block, 0), ".jpg");
    // A block ending exactly at the end of the file gives 0, as for IPTC, and so does a length of
    // INT_MAX.
    EXPECT_EQ(extract_xmp(exact.c_str(), len, 16, out.data()), 0);
    EXPECT_EQ(extract_xmp(f.c_str(), INT_MAX, 16, out.data()), 0);
    EXPECT_EQ(extract_xmp("/nonexistent/file.jpg", len, 16, out.data()), -1);
}
