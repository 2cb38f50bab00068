// The Canon lens name (maker-note tag 149, ASCII), read as the camera wrote it: 64 bytes from
// the tag's data whatever its count. TIFF-structured files (CR2, DNG, TIFF) reach the maker
// note through IFD0's EXIF directory (tag 37500; Canon maker-note positions count from the
// TIFF header); CR3 files keep it as the TIFF structure of the CMT3 box inside Canon's uuid
// box in moov. Every position and count is checked against the file, and walks are bounded.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio_internal.h"
#include "imaging/fileio/raw_rules.h"

namespace lv::fileio {
namespace {

constexpr uint16_t kTagLensModel = 149;
constexpr int kMaxIfdsInChain = 16;
constexpr uint16_t kMaxEntries = 1024;
constexpr int kMaxBoxes = 4096;

struct IfdEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;      // the value field as a 32-bit number
    uint64_t field_pos = 0;  // absolute position of the value field
};

// Looks for tag in the IFD at base + ifd; on return next holds the next-IFD position.
bool find_entry(ByteReader& in, uint64_t base, uint32_t ifd, uint16_t tag, IfdEntry* out,
                uint32_t* next = nullptr) {
    uint16_t entries = 0;
    if (!in.seek(base + ifd) || !in.u16(entries) || entries > kMaxEntries) return false;
    if (!in.has(in.tell(), uint64_t(entries) * 12)) return false;
    bool found = false;
    for (uint16_t i = 0; i < entries; ++i) {
        uint8_t e[12];
        if (!in.read(e, 12)) return false;
        if (!found && in.get16(e) == tag) {
            out->type = in.get16(e + 2);
            out->count = in.get32(e + 4);
            out->value = in.get32(e + 8);
            out->field_pos = in.tell() - 4;
            found = true;
        }
    }
    if (next && !in.u32(*next)) *next = 0;
    return found;
}

bool copy_lens(ByteReader& in, uint64_t base, const IfdEntry& e, char out[64]) {
    if (e.type != 2) return false;
    const uint64_t pos = e.count <= 4 ? e.field_pos : base + e.value;
    if (pos >= in.size()) return false;
    char text[64] = {};
    const uint64_t n = std::min<uint64_t>(64, in.size() - pos);
    if (!in.read_at(pos, text, size_t(n))) return false;
    std::memcpy(out, text, 64);
    return true;
}

bool lens_from_tiff(ByteReader& in, char out[64]) {
    uint32_t ifd = 0;
    if (!tiff_header(in, 0, &ifd)) return false;
    std::vector<uint32_t> seen;
    IfdEntry exif;
    bool have_exif = false;
    for (int i = 0; i < kMaxIfdsInChain && ifd != 0 && !have_exif; ++i) {
        for (uint32_t s : seen)
            if (s == ifd) return false;  // the chain loops
        seen.push_back(ifd);
        uint32_t next = 0;
        have_exif = find_entry(in, 0, ifd, kTagExifIfd, &exif, &next);
        ifd = next;
    }
    IfdEntry note, lens;
    if (!have_exif || !find_entry(in, 0, exif.value, kTagMakerNote, &note)) return false;
    if (!find_entry(in, 0, note.value, kTagLensModel, &lens)) return false;
    return copy_lens(in, 0, lens, out);
}

struct Box {
    uint64_t payload = 0;  // first byte after the header
    uint64_t end = 0;
    std::array<char, 4> type{};
};

// The boxes between begin and end, in order; false when one is malformed.
bool next_box(ByteReader& in, uint64_t pos, uint64_t end, Box* box) {
    uint8_t h[16];
    if (pos + 8 > end || !in.read_at(pos, h, 8)) return false;
    uint64_t size = load_be32(h);
    uint64_t header = 8;
    if (size == 1) {
        if (pos + 16 > end || !in.read_at(pos + 8, h + 8, 8)) return false;
        size = uint64_t(load_be32(h + 8)) << 32 | load_be32(h + 12);
        header = 16;
    } else if (size == 0) {
        size = end - pos;
    }
    if (size < header || size > end - pos) return false;
    box->payload = pos + header;
    box->end = pos + size;
    std::memcpy(box->type.data(), h + 4, 4);
    return true;
}

bool find_box(ByteReader& in, uint64_t begin, uint64_t end, const char* type, Box* out) {
    uint64_t pos = begin;
    for (int i = 0; i < kMaxBoxes && pos < end; ++i) {
        Box b;
        if (!next_box(in, pos, end, &b)) return false;
        if (std::memcmp(b.type.data(), type, 4) == 0) {
            *out = b;
            return true;
        }
        pos = b.end;
    }
    return false;
}

bool lens_from_cr3(ByteReader& in, char out[64]) {
    static constexpr uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                               0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    Box moov;
    if (!find_box(in, 0, in.size(), "moov", &moov)) return false;
    uint64_t pos = moov.payload;
    for (int i = 0; i < kMaxBoxes && pos < moov.end; ++i) {
        Box b;
        if (!next_box(in, pos, moov.end, &b)) return false;
        pos = b.end;
        uint8_t uuid[16];
        if (std::memcmp(b.type.data(), "uuid", 4) != 0 || b.payload + 16 > b.end ||
            !in.read_at(b.payload, uuid, 16) || std::memcmp(uuid, kCanonUuid, 16) != 0)
            continue;
        Box cmt3;
        if (!find_box(in, b.payload + 16, b.end, "CMT3", &cmt3)) return false;
        uint32_t ifd = 0;
        IfdEntry lens;
        if (!tiff_header(in, cmt3.payload, &ifd) ||
            !find_entry(in, cmt3.payload, ifd, kTagLensModel, &lens))
            return false;
        return copy_lens(in, cmt3.payload, lens, out);
    }
    return false;
}

}  // namespace

bool canon_lens(ByteReader& in, char out[64]) {
    uint8_t head[8];
    if (!in.ok() || !in.read_at(0, head, 8)) return false;
    if (std::memcmp(head + 4, "ftyp", 4) == 0) return lens_from_cr3(in, out);
    return lens_from_tiff(in, out);
}

bool read_canon_lens(const char* path, char out[64]) {
    ByteReader in(path);
    return canon_lens(in, out);
}

}  // namespace lv::fileio
