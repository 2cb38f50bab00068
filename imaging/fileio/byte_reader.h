// The one bounds-checked reader behind every file walk of lv_fileio (TIFF, EXIF, PSD, ICC).
// Offsets and lengths read from a file are hostile: every read and seek is checked against
// the real size of the file or buffer before anything is touched or allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace lv::fileio {

enum class ByteOrder { Little, Big };

/// Reads numbers in a chosen byte order from a file or a memory buffer. A failed read or seek
/// returns false and leaves the position where it was. Not shared between threads: each call
/// of a parser owns its reader, and with it its byte order.
class ByteReader {
  public:
    /// Over memory that outlives the reader.
    explicit ByteReader(std::span<const uint8_t> bytes);
    /// Opens path read-only as an InputFile; ok() is false when it cannot be opened (anything
    /// but a regular file is refused) or measured.
    explicit ByteReader(const char* path);
    /// Over a file the caller opened and keeps open (it is not closed here); the size is
    /// measured at construction.
    explicit ByteReader(FILE* borrowed);

    ByteReader(ByteReader&&) noexcept = default;
    ByteReader& operator=(ByteReader&&) noexcept = default;

    bool ok() const { return ok_; }
    uint64_t size() const { return size_; }
    uint64_t tell() const { return pos_; }
    uint64_t remaining() const { return size_ - pos_; }

    void set_order(ByteOrder order) { order_ = order; }
    ByteOrder order() const { return order_; }

    /// True when n bytes starting at pos lie inside the data (no overflow for any pos, n).
    bool has(uint64_t pos, uint64_t n) const { return pos <= size_ && n <= size_ - pos; }

    bool seek(uint64_t pos);
    bool skip(uint64_t n);
    bool read(void* dst, size_t n);
    bool read_at(uint64_t pos, void* dst, size_t n);

    bool u8(uint8_t& v) { return read(&v, 1); }
    bool u16(uint16_t& v);
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    /// Big-endian reads whatever the current order (PSD and ICC numbers).
    bool be16(uint16_t& v);
    bool be32(uint32_t& v);
    bool be64(uint64_t& v);

    /// Decodes numbers from bytes already read, in the reader's order.
    uint16_t get16(const uint8_t* p) const;
    uint32_t get32(const uint8_t* p) const;

  private:
    struct FileCloser {
        bool owned;  // false for a borrowed file
        void operator()(FILE* f) const {
            if (owned) std::fclose(f);
        }
    };
    bool measure();
    std::unique_ptr<FILE, FileCloser> file_;
    const uint8_t* mem_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    ByteOrder order_ = ByteOrder::Big;
    bool ok_ = false;
};

inline uint16_t load_be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t load_le16(const uint8_t* p) {
    return uint16_t(p[1] << 8 | p[0]);
}
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace lv::fileio
