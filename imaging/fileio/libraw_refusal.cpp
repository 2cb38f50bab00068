// Files that LibRaw 0.20 must not be given: our own bounded read of a TIFF-structured header
// (DNG, 3FR, FFF and the other TIFF-based raws, also the TIFF blocks of a JPEG's segments and
// of a Fuji RAF) or of a Canon CRW heap, for the texts that LibRaw copies into fixed buffers while
// it names the camera, and for a tag that LibRaw reads past its table.
//
// A Hasselblad camera (a make that contains "Hasselblad" in any case, or the Hasselblad tag
// 50458 standing in for a make) sends LibRaw's identification through its Hasselblad model
// normaliser, which appends a sensor text (at most 7 characters) to the 64-byte model and a
// format suffix ("-FFF", "-3FR", "-II") to the 64-byte normalised model, both with an
// unchecked strcat. Model texts of up to 63 characters come from the file: Model (272),
// UniqueCameraModel (50708) and LocalizedCameraModel (50709). Real Hasselblad names are under
// 30 characters; a longer one than the buffers leave room for ends the process (the system
// build aborts on the overflow). A Phase One block in the first 32 bytes of such a file gives
// the model from its firmware text, which this walk does not read, and is refused too.
//
// A colour filter pattern of 36 entries (CFAPattern 33422 not right after a 6 x 6
// CFARepeatPatternDim entry, or the Kodak tag 64777) is read by a loop whose exit the system
// build's compiler dropped (it indexes the first row of the 6 x 6 X-Trans table): it writes
// through the LibRaw object until the process crashes. Real X-Trans files give the size first.
//
// Texts are measured as LibRaw reads them: Make and Model with fgets (up to 64 bytes from the
// value's position whatever the count, ending at a zero byte or after a line feed), the two
// DNG names with a counted read of at most 64 bytes. The walk follows the IFD chain, SubIFDs,
// the Fuji table IFD, the Hasselblad private TIFF block and the TIFF block of a JPEG that a
// strip or JPEG offset points at, like LibRaw, plus the next links of every IFD it reaches
// (more texts can only make it more careful); it is bounded in IFDs and entries, and every
// position is checked against the file.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/raw_rules.h"

namespace lv::fileio {
namespace {

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSubIfds = 330;
constexpr uint16_t kTagJpegOffset = 513;
constexpr uint16_t kTagFujiJpegOffset = 61447;
constexpr uint16_t kTagHasselbladMake = 50458;  // LibRaw names the maker from it
constexpr uint16_t kTagHasselbladIfd = 50459;   // a TIFF header of its own
constexpr uint16_t kTagUniqueModel = 50708;
constexpr uint16_t kTagLocalizedModel = 50709;
constexpr uint16_t kTagFujiIfd = 61440;
constexpr uint16_t kTagCfaRepeat = 33421;
constexpr uint16_t kTagCfaPattern = 33422;
constexpr uint16_t kTagKodakCfaPattern = 64777;

constexpr uint16_t kMaxEntries = 512;  // LibRaw stops at an IFD with more
constexpr size_t kMaxIfds = 64;
constexpr uint32_t kMaxSubIfds = 1000;  // as LibRaw
constexpr int kMaxTiffBlocks = 8;

/// LibRaw's fixed text buffers hold 63 characters and a zero byte.
constexpr size_t kLibRawText = 64;

/// The longest model text that leaves room for LibRaw's longest Hasselblad suffix (a 7-char
/// sensor text) and the zero byte in its 64-byte buffer.
constexpr size_t kHasselbladModelRoom = kLibRawText - 1 - 7;

struct Found {
    bool hasselblad = false;  // LibRaw would name the maker Hasselblad
    size_t longest_model = 0;
    bool cfa_36 = false;  // a 36-entry CFA pattern LibRaw reads as a 6 x 6 X-Trans pattern
};

// LibRaw's unit sizes by TIFF type (0 and types past 18 count as one byte).
uint32_t unit_bytes(uint16_t type) {
    static constexpr std::array<uint8_t, 19> kUnit = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                      8, 4, 8, 4, 2, 8, 8, 8, 8};
    return kUnit[type < kUnit.size() ? type : 0];
}

bool contains_hasselblad(const char* text, size_t n) {
    static const char kName[] = "hasselblad";
    const size_t k = sizeof kName - 1;
    for (size_t i = 0; i + k <= n; ++i) {
        size_t j = 0;
        while (j < k && std::tolower(static_cast<unsigned char>(text[i + j])) == kName[j])
            ++j;
        if (j == k) return true;
    }
    return false;
}

// The text LibRaw's fgets(buf, 64) leaves at pos: bytes up to a zero byte, or through a line
// feed, at most 63 (identification cuts a longer one there).
size_t fgets_text(ByteReader& in, uint64_t pos, char out[kLibRawText]) {
    std::memset(out, 0, kLibRawText);
    if (pos >= in.size()) return 0;
    const size_t avail = size_t(std::min<uint64_t>(kLibRawText, in.size() - pos));
    if (!in.read_at(pos, out, avail)) return 0;
    size_t n = 0;
    while (n < kLibRawText - 1 && out[n] != 0) {
        if (out[n++] == '\n') break;
    }
    out[n] = 0;
    return n;
}

// The text of LibRaw's counted read: min(count, 64) bytes, the last of them made zero.
size_t counted_text(ByteReader& in, uint64_t pos, uint32_t count, char out[kLibRawText]) {
    std::memset(out, 0, kLibRawText);
    const size_t len = std::min<size_t>(count, kLibRawText);
    if (len == 0 || pos >= in.size()) return 0;
    const size_t avail = size_t(std::min<uint64_t>(len, in.size() - pos));
    if (!in.read_at(pos, out, avail)) return 0;
    out[len - 1] = 0;
    return std::strlen(out);
}

// The length LibRaw goes on with: it drops a leading "Hasselblad " (in this spelling) from
// the two DNG names before it appends to them.
size_t without_make(const char* text, size_t length) {
    static const char kPrefix[] = "Hasselblad ";
    const size_t k = sizeof kPrefix - 1;
    return length >= k && std::memcmp(text, kPrefix, k) == 0 ? length - k : length;
}

class Walk {
  public:
    Walk(ByteReader& in, Found& found) : in_(in), found_(found) {}

    // A TIFF header at base: byte order, magic (not checked, as LibRaw), first IFD.
    void tiff(uint64_t base) {
        if (++blocks_ > kMaxTiffBlocks) return;
        uint8_t head[8];
        if (!in_.read_at(base, head, 8)) return;
        if (!set_order(head)) return;
        const ByteOrder order = in_.order();
        std::vector<uint64_t> queue{base + in_.get32(head + 4)};
        while (!queue.empty() && seen_.size() < kMaxIfds) {
            const uint64_t pos = queue.back();
            queue.pop_back();
            in_.set_order(order);
            ifd(base, pos, queue);
        }
    }

  private:
    bool set_order(const uint8_t* head) {
        if (head[0] == 'I' && head[1] == 'I')
            in_.set_order(ByteOrder::Little);
        else if (head[0] == 'M' && head[1] == 'M')
            in_.set_order(ByteOrder::Big);
        else
            return false;
        return true;
    }

    void ifd(uint64_t base, uint64_t pos, std::vector<uint64_t>& queue) {
        if (pos == base || std::find(seen_.begin(), seen_.end(), pos) != seen_.end()) return;
        seen_.push_back(pos);
        uint16_t entries = 0;
        if (!in_.seek(pos) || !in_.u16(entries) || entries > kMaxEntries) return;
        bool six_by_six = false;  // the entry before was a 6 x 6 CFARepeatPatternDim
        uint16_t i = 0;
        for (; i < entries; ++i) {
            uint8_t e[12];
            const uint64_t at = pos + 2 + uint64_t(i) * 12;
            if (!in_.read_at(at, e, 12)) break;
            const uint16_t tag = in_.get16(e);
            const uint16_t type = in_.get16(e + 2);
            const uint32_t count = in_.get32(e + 4);
            // LibRaw multiplies in 32 bits: a wrapped product reads the field itself.
            const bool inline_value = uint32_t(count * unit_bytes(type)) <= 4;
            const uint64_t value = inline_value ? at + 8 : base + in_.get32(e + 8);
            if ((tag == kTagKodakCfaPattern || (tag == kTagCfaPattern && !six_by_six)) &&
                count == 36)
                found_.cfa_36 = true;
            // Only right before: other tags may change LibRaw's pattern in between.
            six_by_six = tag == kTagCfaRepeat && repeat_is_six_by_six(value);
            entry(base, tag, count, value, queue);
        }
        uint32_t next = 0;
        if (i == entries && in_.seek(pos + 2 + uint64_t(entries) * 12) && in_.u32(next) &&
            next != 0)
            queue.push_back(base + next);
    }

    void entry(uint64_t base, uint16_t tag, uint32_t count, uint64_t value,
               std::vector<uint64_t>& queue) {
        char text[kLibRawText];
        switch (tag) {
            case kTagMake:
                fgets_text(in_, value, text);
                if (contains_hasselblad(text, std::strlen(text))) found_.hasselblad = true;
                break;
            case kTagModel:
                note_model(fgets_text(in_, value, text));
                break;
            case kTagUniqueModel:
                note_model(without_make(text, counted_text(in_, value, count, text)));
                // Without a model LibRaw takes the make from this text too.
                if (contains_hasselblad(text, std::strlen(text))) found_.hasselblad = true;
                break;
            case kTagLocalizedModel:
                note_model(without_make(text, counted_text(in_, value, count, text)));
                break;
            case kTagHasselbladMake:
                found_.hasselblad = true;
                break;
            case kTagSubIfds: {
                const uint32_t n = std::min(count, kMaxSubIfds);
                for (uint32_t k = 0; k < n && queue.size() < kMaxIfds; ++k) {
                    uint32_t off = 0;
                    if (!in_.seek(value + uint64_t(k) * 4) || !in_.u32(off)) break;
                    queue.push_back(base + off);
                }
                break;
            }
            case kTagFujiIfd: {
                uint32_t off = 0;
                if (in_.seek(value) && in_.u32(off)) queue.push_back(base + off);
                break;
            }
            case kTagHasselbladIfd:
                pending_.push_back(value);
                break;
            case kTagStripOffsets:
            case kTagJpegOffset:
            case kTagFujiJpegOffset: {
                // LibRaw reads the TIFF block of a JPEG found there (12 bytes in).
                uint32_t off = 0;
                uint8_t soi[2];
                if (in_.seek(value) && in_.u32(off) && in_.read_at(base + off, soi, 2) &&
                    soi[0] == 0xFF && soi[1] == 0xD8)
                    pending_.push_back(base + off + 12);
                break;
            }
            default:
                break;
        }
    }

    // LibRaw's test: two 16-bit numbers at the value's position, whatever the type.
    bool repeat_is_six_by_six(uint64_t value) {
        uint16_t rows = 0, cols = 0;
        return in_.seek(value) && in_.u16(rows) && in_.u16(cols) && rows == 6 && cols == 6;
    }

    void note_model(size_t length) {
        found_.longest_model = std::max(found_.longest_model, length);
    }

  public:
    // The Hasselblad private blocks met on the way, each a TIFF header of its own.
    void nested() {
        for (size_t k = 0; k < pending_.size() && blocks_ < kMaxTiffBlocks; ++k)
            tiff(pending_[k]);
    }

  private:
    ByteReader& in_;
    Found& found_;
    std::vector<uint64_t> seen_;
    std::vector<uint64_t> pending_;
    int blocks_ = 0;
};

// A Canon CIFF heap (CRW) at offset whose last four bytes (at end - 4, LibRaw's signed sum)
// give the position of its record table: LibRaw reads the make (64 bytes) and, after its
// text, the model (64 bytes) of record 0x080a, and descends into sub-heaps (record types
// 0x28xx and 0x30xx).
void ciff_heap(ByteReader& in, uint64_t offset, int64_t end, int depth, int& records,
               Found& found) {
    constexpr int kMaxDepth = 8;
    constexpr int kMaxRecords = 4096;
    uint32_t table = 0;
    uint16_t count = 0;
    if (depth > kMaxDepth || end < 4 || !in.seek(uint64_t(end - 4)) || !in.u32(table) ||
        !in.seek(offset + table) || !in.u16(count) || count < 1 || count > 127)
        return;
    const uint64_t first = offset + table + 2;
    for (uint16_t i = 0; i < count && ++records <= kMaxRecords; ++i) {
        uint8_t r[10];
        if (!in.read_at(first + uint64_t(i) * 10, r, 10)) return;
        const uint16_t type = in.get16(r);
        const uint32_t len = in.get32(r + 2);
        const uint64_t at = offset + in.get32(r + 6);
        if (at >= in.size()) continue;
        if ((((type >> 8) + 8) | 8) == 0x38)
            ciff_heap(in, at, int64_t(at) + int32_t(len), depth + 1, records, found);
        if (type == 0x080a) {
            char make[kLibRawText], model[kLibRawText];
            const size_t m = counted_text(in, at, kLibRawText, make);
            if (contains_hasselblad(make, m)) found.hasselblad = true;
            // LibRaw's fread leaves no zero byte; it cuts the model at 63 later.
            const size_t made = std::strlen(make);
            found.longest_model =
                std::max(found.longest_model, counted_text(in, at + made + 1, kLibRawText, model));
        }
    }
}

// A JPEG: LibRaw reads every segment before the scan as a TIFF structure 6 bytes in (the
// Exif block of APP1), and as a CRW heap when it says so.
void jpeg_segments(ByteReader& in, Walk& walk, Found& found) {
    constexpr int kMaxSegments = 256;
    uint64_t pos = 2;
    for (int i = 0; i < kMaxSegments; ++i) {
        uint8_t m[14];
        if (!in.read_at(pos, m, 4) || m[0] != 0xFF || m[1] == 0xDA) return;
        const uint64_t save = pos + 4;
        const uint16_t length = load_be16(m + 2);
        if (length < 2) return;
        walk.tiff(save + 6);
        if (in.read_at(save, m + 4, 10)) {
            // LibRaw's order word, heap position and "HEAP" read in that order.
            in.set_order(m[4] == 'I' && m[5] == 'I' ? ByteOrder::Little : ByteOrder::Big);
            const uint64_t heap = save + in.get32(m + 6);
            int records = 0;
            if (in.get32(m + 10) == 0x48454150 && heap <= in.size())
                ciff_heap(in, heap, int64_t(save) + length - 2, 0, records, found);
        }
        pos = save + length - 2;
    }
}

// Where LibRaw finds a Phase One block in the first 32 bytes ("MMMM" looked for first), or -1.
int phase_one_block(const uint8_t* head, size_t n) {
    for (const char* mark : {"MMMM", "IIII"})
        for (size_t i = 0; i + 4 <= n; ++i)
            if (std::memcmp(head + i, mark, 4) == 0) return int(i);
    return -1;
}

}  // namespace

LibRawRefusal libraw_refusal(ByteReader& in) {
    if (!in.ok()) return LibRawRefusal::None;
    uint8_t head[32] = {};
    const size_t n = size_t(std::min<uint64_t>(sizeof head, in.size()));
    if (n < 8 || !in.read_at(0, head, n)) return LibRawRefusal::None;
    const bool ordered = (head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M');
    Found found;
    Walk walk(in, found);
    const int phase_one = phase_one_block(head, n);
    if (phase_one >= 0) {
        // LibRaw reads the Phase One block first, then (when the block is not at the start)
        // the file as a TIFF structure; the block's firmware text may become the model.
        if (phase_one > 0 && ordered) walk.tiff(0);
        walk.nested();
        if (found.cfa_36) return LibRawRefusal::CfaPatternOf36;
        return found.hasselblad ? LibRawRefusal::HasselbladModelTooLong : LibRawRefusal::None;
    }
    if (ordered && n >= 14 && std::memcmp(head + 6, "HEAPCCDR", 8) == 0) {
        // A Canon CRW: a heap from the header's length to the end of the file.
        in.set_order(head[0] == 'I' ? ByteOrder::Little : ByteOrder::Big);
        const uint32_t start = in.get32(head + 2);
        int records = 0;
        if (start < in.size()) ciff_heap(in, start, int64_t(in.size()), 0, records, found);
    } else if (ordered) {
        walk.tiff(0);
    } else if (head[0] == 0xFF && head[1] == 0xD8) {
        jpeg_segments(in, walk, found);
    } else if (std::memcmp(head, "FUJIFILM", 8) == 0) {
        // A Fuji RAF: LibRaw reads the TIFF structures its header points at (big-endian
        // positions): the one at byte 100's position and the one in the JPEG preview.
        uint8_t raf[20];
        if (!in.read_at(84, raf, sizeof raf)) return LibRawRefusal::None;
        walk.tiff(load_be32(raf + 16));
        walk.tiff(uint64_t(load_be32(raf)) + 12);
    }
    walk.nested();
    if (found.cfa_36) return LibRawRefusal::CfaPatternOf36;
    if (found.hasselblad && found.longest_model > kHasselbladModelRoom)
        return LibRawRefusal::HasselbladModelTooLong;
    return LibRawRefusal::None;
}

const char* libraw_refusal_text(LibRawRefusal refusal) {
    switch (refusal) {
        case LibRawRefusal::None:
            return "";
        case LibRawRefusal::HasselbladModelTooLong:
            return "a Hasselblad model name longer than the raw reader can hold";
        case LibRawRefusal::CfaPatternOf36:
            return "a 36-entry colour filter pattern without its 6 x 6 size";
    }
    return "";
}

}  // namespace lv::fileio
