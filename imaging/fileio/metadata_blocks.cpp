// Readers of the IPTC and XMP blocks whose position and length an ExifBuf records. Both
// numbers come from the photo, so the block must lie inside the file (checked in 64 bits)
// before anything is read; a block that ends exactly at the end of the file is refused too,
// as it always was.
#include <cstring>
#include <limits>

#include "imaging/core/core.h"
#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

// Opens path and reads the block into out. Returns 1 read, 0 the block is not below the
// file size, -1 cannot open or read.
int read_block(const char* path, int length, int position, void* out) {
    ByteReader in(path);
    if (!in.ok()) return kErrOpen;
    if (position < 0 || length < 1 || uint64_t(position) + uint64_t(length) >= in.size()) return 0;
    if (!out || !in.read_at(uint64_t(position), out, size_t(length))) return kErrOpen;
    return 1;
}

}  // namespace
}  // namespace lv::fileio

int read_iptc(const char* path, int length, int position, uint8_t* out) {
    const int r = lv::fileio::read_block(path, length, position, out);
    if (r <= 0) return r;
    return out[0] == 0x1C ? length : -2;  // 0x1C opens every IPTC dataset
}

int extract_xmp(const char* path, int length, int position, char* out) {
    // The parser takes the length with its terminating zero as an int.
    if (length >= std::numeric_limits<int>::max()) return 0;
    const int r = lv::fileio::read_block(path, length, position, out);
    if (r <= 0) return r;
    out[length] = 0;
    return get_settings_from_xmp(-1, length + 1, out, nullptr, nullptr);
}
