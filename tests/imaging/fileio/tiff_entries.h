// Reads back the entries of little-endian TIFF structures that the writers made, through the
// library's own entry decoder, so that tests compare the stored values themselves (a rational
// as its two numbers, not as the float a reader makes of it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/fileio/tiff_format.h"
#include "tests/support/file_builders.h"

namespace tifftest {

/// The wrapper of an XMP packet embedded in a saved file, as the XMP standard writes it.
inline const std::string kXpacketBegin =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n";
inline const std::string kXpacketEnd = "\n<?xpacket end='w'?>";

using lv::fileio::TiffEntry;
using lvtest::Bytes;

inline Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Ifd {
    uint64_t pos = 0;
    std::vector<TiffEntry> entries;
    uint32_t next = 0;
    const TiffEntry* find(uint16_t tag) const {
        for (const TiffEntry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    std::vector<uint16_t> tags() const {
        std::vector<uint16_t> t;
        for (const TiffEntry& e : entries)
            t.push_back(e.tag);
        return t;
    }
};

inline uint32_t le32(const Bytes& b, uint64_t pos) {
    return pos + 4 <= b.size() ? lv::fileio::load_le32(b.data() + pos) : 0;
}
inline uint16_t le16(const Bytes& b, uint64_t pos) {
    return pos + 2 <= b.size() ? lv::fileio::load_le16(b.data() + pos) : 0;
}

/// The IFD at pos of a little-endian structure (empty when it lies outside).
inline Ifd read_ifd(const Bytes& b, uint64_t pos) {
    Ifd ifd;
    ifd.pos = pos;
    lv::fileio::ByteReader in({b.data(), b.size()});
    in.set_order(lv::fileio::ByteOrder::Little);
    if (pos + 2 > b.size()) return ifd;
    const uint16_t n = le16(b, pos);
    if (pos + 2 + 12 * uint64_t(n) + 4 > b.size()) return ifd;
    for (uint16_t i = 0; i < n; ++i)
        ifd.entries.push_back(lv::fileio::decode_tiff_entry(in, b.data() + pos + 2 + 12 * i));
    ifd.next = le32(b, pos + 2 + 12 * uint64_t(n));
    return ifd;
}

/// The n 32-bit words at an entry's position (rationals as numerator, denominator pairs).
inline std::vector<int32_t> words_at(const Bytes& b, const TiffEntry& e, int n) {
    std::vector<int32_t> w;
    for (int k = 0; k < n; ++k)
        w.push_back(int32_t(le32(b, uint64_t(e.value) + 4 * uint64_t(k))));
    return w;
}

/// The bytes of an entry's value: from the field when they fit it, else at its position.
inline Bytes value_bytes(const Bytes& b, const TiffEntry& e) {
    const uint64_t n = uint64_t(e.count) * lv::fileio::tiff_type_bytes(e.type);
    if (n <= 4) return Bytes(e.field, e.field + n);
    if (e.value + n > b.size()) return {};
    return Bytes(b.begin() + e.value, b.begin() + e.value + n);
}

inline std::string text_of(const Bytes& b, const TiffEntry& e) {
    const Bytes v = value_bytes(b, e);
    std::string s(v.begin(), v.end());
    return s.substr(0, s.find('\0'));
}

/// What TIFF readers flag in the directory at pos and its EXIF and GPS sub-directories: an
/// entry whose tag is not above the one before it, a directory or out-of-line value at an odd
/// position. Empty when there is nothing to flag.
inline std::vector<std::string> layout_faults(const Bytes& b, uint64_t pos,
                                              const std::string& name = "IFD0") {
    std::vector<std::string> faults;
    if (pos & 1) faults.push_back(name + " starts at an odd position");
    const Ifd ifd = read_ifd(b, pos);
    for (size_t i = 0; i < ifd.entries.size(); ++i) {
        const TiffEntry& e = ifd.entries[i];
        const std::string tag = name + " tag " + std::to_string(e.tag);
        if (i > 0 && e.tag <= ifd.entries[i - 1].tag) faults.push_back(tag + " out of order");
        const uint64_t n = uint64_t(e.count) * lv::fileio::tiff_type_bytes(e.type);
        if (n > 4 && (e.value & 1)) faults.push_back(tag + " at an odd position");
        if (e.tag == 34665 || e.tag == 34853) {
            const auto sub = layout_faults(b, e.value, e.tag == 34665 ? "EXIF" : "GPS");
            faults.insert(faults.end(), sub.begin(), sub.end());
        }
    }
    return faults;
}

}  // namespace tifftest
