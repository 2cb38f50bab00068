// Small TIFF tools beside the writer: a tag finder, a profile replacer, an offset-array reader
// and a strip reader for uncompressed, chunky, stripped files. Every walk and read goes through
// the bounds-checked ByteReader with the byte order of the file being read: a chain that loops
// ends, arrays and rows are read only where they lie inside the file, and the strip reader
// never indexes past the strips that the image has. The profile replacer writes a new file
// beside the old one and renames it over it, so a failure leaves the file as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

// Bounds the IFD walk, so a long or looping chain ends after 256 directories.
constexpr int kMaxIfds = 256;

// Finds the first entry with the given tag along the IFD chain and returns its file position, pos
// + 2 + 12 * i. For an IFD at 8, the fourth entry (i = 3) lies at 46. Returns -2 for a file that
// is not little-endian TIFF or for an IFD with no entries, and -1 when the chain ends, loops or
// reaches the limit without the tag. Returns -3 when a read fails. count and value may be null.
int64_t find_tag(ByteReader& in, int tag, uint32_t* count, uint32_t* value) {
    uint32_t pos;
    // Only "II" files pass; update_tif_profile writes the new field with store_le32 and relies on
    // this.
    if (!tiff_header(in, 0, &pos) || in.order() != ByteOrder::Little) return -2;
    std::vector<uint32_t> seen;
    while (true) {
        if (pos == 0) return -1;
        if (std::find(seen.begin(), seen.end(), pos) != seen.end() || seen.size() >= kMaxIfds)
            return -1;
        seen.push_back(pos);
        uint16_t n;
        if (!in.seek(pos) || !in.u16(n)) return -3;
        if (n == 0) return -2;
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t raw[12];
            if (!in.read(raw, 12)) return -3;
            const TiffEntry e = decode_tiff_entry(in, raw);
            if (e.tag != tag) continue;
            if (count) *count = e.count;
            if (value) *value = e.value;
            return int64_t(pos) + 2 + 12 * int64_t(i);
        }
        if (!in.u32(pos)) return -3;
    }
}

// Copies the bytes [from, to) in 1 MiB pieces. An empty range copies nothing and succeeds, and any
// failed read or write ends with false.
bool copy_range(ByteReader& in, uint64_t from, uint64_t to, ReplacingFile& out) {
    std::vector<uint8_t> buf(size_t(1) << 20);
    while (from < to) {
        const size_t n = size_t(std::min<uint64_t>(buf.size(), to - from));
        if (!in.read_at(from, buf.data(), n) || !out.write(buf.data(), n)) return false;
        from += n;
    }
    return true;
}

}  // namespace
}  // namespace lv::fileio

// Returns -3 when the reader cannot be made from f, else find_tag's result.
int64_t get_tif_tag(FILE* f, int tag, uint32_t* count, uint32_t* value) {
    lv::fileio::ByteReader in(f);
    if (!in.ok()) return -3;
    return lv::fileio::find_tag(in, tag, count, value);
}

// Returns 0 when the file has no profile tag, -5 when the file would pass the classic TIFF size,
// -2 when copying or the replace fails, and length on success.
int update_tif_profile(int length, const uint8_t* profile, const char* path) {
    using namespace lv::fileio;
    if (length < 1 || !profile) return kErrOpen;
    ByteReader in(path);
    if (!in.ok()) {
        std::fprintf(stderr, "Can not open input file for reading\n");
        return kErrOpen;
    }
    const int64_t entry = find_tag(in, kTagIccProfile, nullptr, nullptr);
    if (entry < 0) return 0;
    const uint64_t size = in.size();
    // The profile goes at the old end of the file, a 32-bit position.
    if (size + uint64_t(length) > kMaxClassicTiffBytes) return -5;

    ReplacingFile out(path);
    if (!out.ok()) {
        std::fprintf(stderr, "Can not open input file for update\n");
        if (!out.reason().empty()) std::fprintf(stderr, "tiff_tools: %s\n", out.reason().c_str());
        return kErrOpen;
    }
    // Holds the entry's count and value field, bytes 4 to 11 of the 12-byte entry, in
    // little-endian order. A profile of up to 4 bytes sits in the field, zero padded; a longer one
    // is appended, and the field holds the old file size as its position.
    uint8_t field[8];
    store_le32(field, uint32_t(length));
    if (length <= 4)
        std::memcpy(field + 4, profile, size_t(length)),
            std::memset(field + 4 + length, 0, 4 - size_t(length));
    else
        store_le32(field + 4, uint32_t(size));
    // With the entry at 46, bytes 50 to 57 are replaced and the rest of the file is copied around
    // them.
    const uint64_t countPos = uint64_t(entry) + 4;
    if (!copy_range(in, 0, countPos, out) || !out.write(field, 8) ||
        !copy_range(in, countPos + 8, size, out))
        return -2;
    if (length > 4 && !out.write(profile, size_t(length))) return -2;
    if (out.commit(true) != ReplacingFile::Commit::kDone) return -2;
    return length;
}

int arr_from_tiffOffset(const char* path, int count, uint32_t position, uint32_t* out) {
    using namespace lv::fileio;
    ByteReader in(path);
    if (!in.ok()) {
        std::fprintf(stderr, "can't open %s\n", path ? path : "");
        return kErrOpen;
    }
    // For a single value, the position argument is itself the value, as TIFF stores it in the
    // field.
    if (count <= 1) {
        if (out) out[0] = position;
        return 1;
    }
    uint32_t first;
    // The header is read only for the byte order it sets on the reader.
    if (!tiff_header(in, 0, &first)) return -2;
    if (!out) return 0;
    int n = 0;
    for (; n < count; ++n) {
        uint8_t b[4];
        // Stops at the first value outside the file and returns the count read so far.
        if (!in.read_at(uint64_t(position) + 4 * uint64_t(n), b, 4)) break;
        out[n] = in.get32(b);
    }
    return n;
}

// Reads rows of one band from an uncompressed chunky file into out. Returns the rows taken from
// the last strip read, or a negative row number when a row read fails. byteOrder 1 is big-endian,
// 2 little-endian.
int read_strip_tif(const char* path, int band, int bandHeight, int width, int rowsWanted,
                   int samplesPerPixel, int bitsPerSample, int rowsPerStrip, int imageHeight,
                   const uint32_t* stripOffsets, int byteOrder, void* out) {
    using namespace lv::fileio;
    ByteReader in(path);
    if (!in.ok()) {
        std::fprintf(stderr, "can't open %s\n", path ? path : "");
        return kErrOpen;
    }
    if (rowsPerStrip < 1 || band < 0 || bandHeight < 1 || width < 1 || rowsWanted < 1 ||
        samplesPerPixel < 1 || imageHeight < 1 || !stripOffsets || !out)
        return 0;
    if (bitsPerSample != 8 && bitsPerSample != 16) return 0;
    if (bitsPerSample == 16 && byteOrder != 1 && byteOrder != 2) return 0;
    in.set_order(byteOrder == 1 ? ByteOrder::Big : ByteOrder::Little);

    // The band's first image row.
    const int64_t first = int64_t(band) * bandHeight;
    const uint64_t rowSamples = uint64_t(width) * uint64_t(samplesPerPixel);
    const uint64_t rowBytes = rowSamples * uint64_t(bitsPerSample / 8);
    const int64_t rps = rowsPerStrip;
    // Strip count, rounded up: 100 rows at 16 per strip give 7.
    const int64_t strips = (int64_t(imageHeight) + rps - 1) / rps;

    int64_t startStrip, nStrips, startRow = 0, wanted = rowsWanted;
    // Three cases. If one strip holds the whole image, reading starts at the band's first row in
    // it. A band smaller than a strip reads from one strip only, its wanted rows cut at the
    // strip's end (band 3 of 10 rows, 16 rows per strip: image row 30, strip 1, from row 14, at
    // most 2 rows). Otherwise the band covers whole strips.
    if (rps >= imageHeight) {
        startStrip = 0, nStrips = 1, startRow = first;
    } else if (bandHeight < rps) {
        startStrip = first / rps, nStrips = 1, startRow = first % rps;
        wanted = std::min<int64_t>(wanted, rps - startRow);
    } else {
        nStrips = (wanted + rps - 1) / rps;
        startStrip = int64_t(band) * (wanted >= bandHeight ? nStrips : bandHeight / rps);
    }
    if (nStrips < 1 || startStrip >= strips) return 0;
    nStrips = std::min(nStrips, strips - startStrip);

    auto* dst = static_cast<uint8_t*>(out);
    int last = 0;
    for (int64_t k = 0; k < nStrips && wanted > 0; ++k) {
        const int64_t strip = startStrip + k;
        const int64_t from = k == 0 ? startRow : 0;
        // Rows of this strip from `from`, within the image and the rows still wanted.
        const int64_t inStrip = std::min(rps, int64_t(imageHeight) - strip * rps) - from;
        const int64_t rows = std::min(inStrip, wanted);
        if (rows <= 0) break;
        for (int64_t r = 0; r < rows; ++r) {
            const uint64_t pos = uint64_t(stripOffsets[strip]) + uint64_t(from + r) * rowBytes;
            if (!in.read_at(pos, dst, size_t(rowBytes))) {
                std::fprintf(stderr, "fread failed for row: %d\n", int(from + r));
                return -int(from + r);
            }
            // 16-bit samples are turned to native order in place, using the file's byte order.
            if (bitsPerSample == 16) {
                auto* s16 = reinterpret_cast<uint16_t*>(dst);
                for (uint64_t i = 0; i < rowSamples; ++i)
                    s16[i] = in.get16(dst + 2 * i);
            }
            dst += rowBytes;
        }
        wanted -= rows;
        last = int(rows);
    }
    return last;
}
