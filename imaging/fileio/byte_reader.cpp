// Bounds-checked reads over a file (fseeko/fread, size learnt once at open) or a memory span.
// Positions are 64-bit so that files beyond 2 GiB and hostile 32-bit offsets compare safely.
#include "imaging/fileio/byte_reader.h"

#include <cstring>

#include "imaging/core/input_file.h"

namespace lv::fileio {

// An empty span gives size 0, so only zero-byte reads pass `has`, and those return before either
// the memory or the file branch is taken.
ByteReader::ByteReader(std::span<const uint8_t> bytes)
    : mem_(bytes.data()), size_(bytes.size()), ok_(true) {}

// The stream is owned and closed by `FileCloser` when the reader goes away; when it cannot be
// opened, `ok_` stays false and every seek and read fails.
ByteReader::ByteReader(const char* path) {
    FILE* f = open_input_stream(path);
    if (!f) return;
    file_ = std::unique_ptr<FILE, FileCloser>(f, FileCloser{true});
    ok_ = measure();
}

// A null file leaves `ok_` false without calling `measure`.
ByteReader::ByteReader(FILE* borrowed) : file_(borrowed, FileCloser{false}) {
    ok_ = borrowed && measure();
}

// Learns the size by seeking to the end and reading the offset, then returns the stream to its
// start; any failing step makes the reader unusable.
bool ByteReader::measure() {
    FILE* f = file_.get();
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
    size_ = uint64_t(end);
    return true;
}

// Seeking to exactly `size_` (the end) is allowed; the position is unchanged on failure.
bool ByteReader::seek(uint64_t pos) {
    if (!ok_ || pos > size_) return false;
    pos_ = pos;
    return true;
}

// `size_ - pos_` cannot wrap, because `seek`, `skip` and `read` keep `pos_` at or below `size_`.
bool ByteReader::skip(uint64_t n) {
    if (!ok_ || n > size_ - pos_) return false;
    pos_ += n;
    return true;
}

bool ByteReader::read(void* dst, size_t n) {
    if (!read_at(pos_, dst, n)) return false;
    pos_ += n;
    return true;
}

// Each file read seeks first, so reads at any position do not depend on where the stream was left;
// a short `fread` counts as failure.
bool ByteReader::read_at(uint64_t pos, void* dst, size_t n) {
    if (!ok_ || !has(pos, n)) return false;
    if (n == 0) return true;
    if (mem_) {
        std::memcpy(dst, mem_ + pos, n);
        return true;
    }
    if (fseeko(file_.get(), off_t(pos), SEEK_SET) != 0) return false;
    return std::fread(dst, 1, n, file_.get()) == n;
}

uint16_t ByteReader::get16(const uint8_t* p) const {
    return order_ == ByteOrder::Big ? load_be16(p) : load_le16(p);
}

uint32_t ByteReader::get32(const uint8_t* p) const {
    return order_ == ByteOrder::Big ? load_be32(p) : load_le32(p);
}

bool ByteReader::u16(uint16_t& v) {
    uint8_t b[2];
    if (!read(b, 2)) return false;
    v = get16(b);
    return true;
}

bool ByteReader::u32(uint32_t& v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    v = get32(b);
    return true;
}

// The first `u32` may already have moved the position when the second fails, so it is set back;
// little-endian puts the first word in the low half.
bool ByteReader::u64(uint64_t& v) {
    uint32_t a, b;
    const uint64_t start = pos_;
    if (!u32(a) || !u32(b)) {
        pos_ = start;
        return false;
    }
    v = order_ == ByteOrder::Big ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
    return true;
}

bool ByteReader::be16(uint16_t& v) {
    uint8_t b[2];
    if (!read(b, 2)) return false;
    v = load_be16(b);
    return true;
}

bool ByteReader::be32(uint32_t& v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    v = load_be32(b);
    return true;
}

bool ByteReader::be64(uint64_t& v) {
    uint8_t b[8];
    if (!read(b, 8)) return false;
    v = uint64_t(load_be32(b)) << 32 | load_be32(b + 4);
    return true;
}

}  // namespace lv::fileio
