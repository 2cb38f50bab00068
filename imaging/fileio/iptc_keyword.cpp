// Inserting a keyword into an IPTC block (IPTC-IIM datasets: 0x1C, record, dataset, 16-bit
// big-endian size, data). The new Keywords dataset (2:25) goes after the last one of the block,
// else after the last dataset of record 2; an empty block first gets a record-version dataset.
// Every size read from the block is checked against its length.
#include <cstring>

#include "imaging/fileio/fileio_internal.h"

namespace {

constexpr uint8_t kMarker = 0x1C;
constexpr uint8_t kRecord2 = 0x02;
constexpr uint8_t kKeywords = 0x19;
constexpr int kMaxKeyword = 0xFFFF;  // a dataset's size field holds 16 bits

}  // namespace

int add_iptc_keyword(int length, const uint8_t* iptc, int keywordLength, const char* keyword,
                     uint8_t* out) {
    if (length < 0 || keywordLength < 0 || keywordLength > kMaxKeyword || !out ||
        (keywordLength > 0 && !keyword) || (length > 0 && !iptc))
        return -1;
    size_t insert;
    if (length > 0) {
        // A dataset header is 5 bytes; a block shorter than that holds none.
        if (length < 5) return -1;
        int lastRecord2 = 0, lastKeywords = 0;
        for (int i = 0; i < length - 5; ++i) {
            if (iptc[i] != kMarker || iptc[i + 1] != kRecord2) continue;
            lastRecord2 = i;
            if (iptc[i + 2] == kKeywords) lastKeywords = i;
        }
        const int at = lastKeywords > 0 ? lastKeywords : lastRecord2;
        insert = size_t(at) + 5 + lv::fileio::load_be16(iptc + at + 3);
        if (insert > size_t(length)) return -1;
        std::memcpy(out, iptc, insert);
    } else {
        const uint8_t version[7] = {kMarker, kRecord2, 0x00, 0x00, 0x02, 0x02, 0x00};
        std::memcpy(out, version, sizeof version);
        insert = sizeof version;
    }
    uint8_t* p = out + insert;
    p[0] = kMarker;
    p[1] = kRecord2;
    p[2] = kKeywords;
    p[3] = uint8_t(keywordLength >> 8);
    p[4] = uint8_t(keywordLength);
    if (keywordLength > 0) std::memcpy(p + 5, keyword, size_t(keywordLength));
    if (length > 0) std::memcpy(p + 5 + keywordLength, iptc + insert, size_t(length) - insert);
    return int(insert);
}
