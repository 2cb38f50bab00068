// The JPEG save of a finished picture: baseline JPEG through libjpeg with the base photo's
// EXIF and GPS data, its IPTC block, the rendering settings as an XMP packet and the ICC
// profile, each in its own marker segment after the JFIF APP0.
//
// Everything that needs memory (the EXIF block, the XMP packet, the 16-to-8 row ring) is
// made before the file is created, so running out of memory leaves nothing behind. The file
// is written beside its target and renamed over it only when complete. The
// compression runs in a frame of its own that holds no object with a destructor, since a
// library error long-jumps back into it.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "imaging/core/core.h"
#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

#include <jerror.h>

namespace lv::fileio {
namespace {

// Data bytes one marker segment holds (its 16-bit length counts itself).
constexpr size_t kMaxSegmentData = 65533;
constexpr size_t kIccChunkBytes = 65519;
constexpr size_t kIccChunkHeader = 14;
constexpr size_t kIptcHeader = 26;
constexpr size_t kExifIdBytes = 6;

constexpr char kIccId[12] = "ICC_PROFILE";
constexpr char kPhotoshopId[14] = "Photoshop 3.0";

// The metadata blocks of one save, ready to be written.
struct Blocks {
    const uint8_t* exif = nullptr;  // the little-endian TIFF block
    size_t exifLength = 0;
    const uint8_t* iptc = nullptr;
    size_t iptcLength = 0;
    const char* xmp = nullptr;
    size_t xmpLength = 0;
    const uint8_t* profile = nullptr;
    size_t profileLength = 0;
};

void write_bytes(j_compress_ptr cinfo, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
        jpeg_write_m_byte(cinfo, p[i]);
}

void write_markers(j_compress_ptr cinfo, const Blocks& b) {
    if (b.exifLength > 0) {
        jpeg_write_m_header(cinfo, JPEG_APP0 + 1, unsigned(kExifIdBytes + b.exifLength));
        write_bytes(cinfo, "Exif\0\0", kExifIdBytes);
        write_bytes(cinfo, b.exif, b.exifLength);
    }
    if (b.iptcLength > 0) {
        const size_t pad = b.iptcLength & 1;
        jpeg_write_m_header(cinfo, JPEG_APP0 + 13, unsigned(b.iptcLength + pad + kIptcHeader));
        write_bytes(cinfo, kPhotoshopId, sizeof kPhotoshopId);
        write_bytes(cinfo, "8BIM\x04\x04\0\0", 8);
        const uint32_t n = uint32_t(b.iptcLength);
        const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        write_bytes(cinfo, length, 4);
        write_bytes(cinfo, b.iptc, b.iptcLength);
        if (pad) jpeg_write_m_byte(cinfo, 0);
    }
    if (b.xmpLength > 0) {
        jpeg_write_m_header(cinfo, JPEG_APP0 + 1, unsigned(kXmpIdBytes + b.xmpLength));
        write_bytes(cinfo, kXmpId, kXmpIdBytes);
        write_bytes(cinfo, b.xmp, b.xmpLength);
    }
    if (b.profileLength > 0) {
        const size_t chunks = (b.profileLength + kIccChunkBytes - 1) / kIccChunkBytes;
        for (size_t k = 0; k < chunks; ++k) {
            const size_t offset = k * kIccChunkBytes;
            const size_t n = std::min(kIccChunkBytes, b.profileLength - offset);
            jpeg_write_m_header(cinfo, JPEG_APP0 + 2, unsigned(n + kIccChunkHeader));
            write_bytes(cinfo, kIccId, sizeof kIccId);
            jpeg_write_m_byte(cinfo, int(k + 1));
            jpeg_write_m_byte(cinfo, int(chunks));
            write_bytes(cinfo, b.profile + offset, n);
        }
    }
}

// The high byte of each sample. Plain locals only: a byte store may alias anything, and
// a length read through a pointer would be reloaded after every store.
void narrow_row(const uint16_t* __restrict in, uint8_t* __restrict out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(in[i] >> 8);
}

// The rows handed to the compressor. For 16-bit pictures a helper thread narrows bands of
// rows into a small ring a few bands ahead of the compressor, so that reading the 16-bit
// samples (twice the bytes the compressor reads) overlaps the compression instead of
// adding to it. The compressor converts each row into its own buffers before
// jpeg_write_scanlines returns, so a band is free again once the next one is asked for.
// Without the helper (the system refused a thread) the rows are narrowed one at a time.
class RowSource {
  public:
    static constexpr int kBandRows = 16;
    static constexpr int kBands = 4;

    RowSource(const void* data, size_t rowLength, int height, bool narrow)
        : data_(data), rowLength_(rowLength), height_(std::max(height, 0)), narrow_(narrow) {}
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;
    ~RowSource() { stop(); }

    /// Takes the ring; false when out of memory.
    bool allocate() {
        if (!narrow_) return true;
        const size_t rows = size_t(std::min(height_, kBands * kBandRows));
        ring_ = alloc_work<uint8_t>(std::max(rows * rowLength_, size_t(1)));
        return bool(ring_);
    }

    /// Starts the helper when there is more than one band to narrow.
    void start() {
        if (!narrow_ || height_ <= kBandRows) return;
        threaded_ = start_helper_thread(helper_, [this] { narrow_bands(); });
    }

    /// Row y, valid until row y + 1 is asked for; rows are asked for in order.
    JSAMPROW row(int y) {
        if (!narrow_)
            return const_cast<JSAMPROW>(static_cast<const JSAMPLE*>(data_) +
                                        size_t(y) * rowLength_);
        if (!threaded_) {
            narrow_row(input_row(y), ring_.get(), rowLength_);
            return ring_.get();
        }
        const int band = y / kBandRows;
        if (band != band_) {
            // Bands before this one are done with.
            consumed_.store(band, std::memory_order_release);
            consumed_.notify_one();
            int ready;
            while ((ready = produced_.load(std::memory_order_acquire)) <= band)
                produced_.wait(ready, std::memory_order_acquire);
            band_ = band;
        }
        return ring_.get() + (size_t(y % (kBands * kBandRows))) * rowLength_;
    }

    /// Ends the helper (also when the compressor gave up half-way).
    void stop() {
        if (!helper_.joinable()) return;
        stopping_.store(true, std::memory_order_release);
        consumed_.store(INT_MAX, std::memory_order_release);
        consumed_.notify_one();
        helper_.join();
    }

  private:
    const uint16_t* input_row(int y) const {
        return static_cast<const uint16_t*>(data_) + size_t(y) * rowLength_;
    }

    void narrow_bands() {
        const int bands = (height_ + kBandRows - 1) / kBandRows;
        for (int band = 0; band < bands; ++band) {
            int done;
            while (band - (done = consumed_.load(std::memory_order_acquire)) >= kBands) {
                if (stopping_.load(std::memory_order_acquire)) return;
                consumed_.wait(done, std::memory_order_acquire);
            }
            if (stopping_.load(std::memory_order_acquire)) return;
            const int first = band * kBandRows;
            const int last = std::min(height_, first + kBandRows);
            for (int y = first; y < last; ++y)
                narrow_row(input_row(y),
                           ring_.get() + size_t(y % (kBands * kBandRows)) * rowLength_, rowLength_);
            produced_.store(band + 1, std::memory_order_release);
            produced_.notify_one();
        }
    }

    const void* data_;
    size_t rowLength_;  // samples a row
    int height_;
    bool narrow_;  // 16-bit samples, the high byte is written
    WorkBuffer<uint8_t> ring_;
    std::thread helper_;
    bool threaded_ = false;
    int band_ = -1;  // the band the compressor reads
    std::atomic<int> produced_{0};
    std::atomic<int> consumed_{0};
    std::atomic<bool> stopping_{false};
};

// The compressor's output into a ReplacingFile, through a buffer of the caller's.
struct FileDestination {
    jpeg_destination_mgr pub;
    ReplacingFile* file;
    JOCTET* buffer;
    size_t size;
};

FileDestination* destination_of(j_compress_ptr cinfo) {
    return reinterpret_cast<FileDestination*>(cinfo->dest);
}

void destination_init(j_compress_ptr cinfo) {
    FileDestination* d = destination_of(cinfo);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->size;
}

boolean destination_empty(j_compress_ptr cinfo) {
    FileDestination* d = destination_of(cinfo);
    if (!d->file->write(d->buffer, d->size)) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->size;
    return TRUE;
}

void destination_term(j_compress_ptr cinfo) {
    FileDestination* d = destination_of(cinfo);
    const size_t n = d->size - d->pub.free_in_buffer;
    if (n > 0 && !d->file->write(d->buffer, n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The library part of a save. Returns the rows written or -3.
int compress(FileDestination& dest, int quality, const ImageFileInfo& info, const Blocks& blocks,
             RowSource& rows) {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_errors_init(err);
    if (setjmp(err.jpeglib_erreur)) {
        std::fprintf(stderr, "jpeglib call from LVwritejpg returned an error\n");
        jpeg_destroy_compress(&cinfo);
        return -3;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = destination_init;
    dest.pub.empty_output_buffer = destination_empty;
    dest.pub.term_destination = destination_term;
    cinfo.dest = &dest.pub;

    cinfo.image_width = JDIMENSION(std::max(info.words[0], 0));
    cinfo.image_height = JDIMENSION(std::max(info.words[1], 0));
    cinfo.input_components = info.words[2];
    cinfo.in_color_space = info.words[2] > 1 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(info.words[4]);
    cinfo.Y_density = UINT16(info.words[5]);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    write_markers(&cinfo, blocks);

    rows.start();
    for (JDIMENSION y = 0; y < cinfo.image_height; ++y) {
        JSAMPROW row = rows.row(int(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    const int written = int(cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return written;
}

// The EXIF and GPS block of the base photo, with the saved picture's orientation, size and
// resolution; length 0 when there is nothing to write. An orientation other than 1 is
// written even when the photo has no other field: without it the picture would show turned.
// Returns false when out of memory.
bool make_exif_block(const ExifBuf* exif, const GpsBuf* gps, const ImageFileInfo& info,
                     bool hasProfile, WorkBuffer<uint8_t>& block, size_t& length) {
    length = 0;
    const ExifBuf noExif{};
    const GpsBuf noGps{};
    if (!exif) exif = &noExif;
    if (!gps) gps = &noGps;
    SavedFileTags tags;
    tags.format = SavedFileTags::Format::kJpeg;
    tags.width = uint32_t(std::max(info.words[0], 0));
    tags.height = uint32_t(std::max(info.words[1], 0));
    tags.components = info.words[2];
    tags.hasProfile = hasProfile;
    // As the JFIF header holds them.
    tags.xDpi = uint32_t(UINT16(info.words[4]));
    tags.yDpi = uint32_t(UINT16(info.words[5]));
    const ExifCounts c = with_saved_file_tags(exif_counts(*exif, *gps), tags);
    const int orientation = info.words[10];
    const uint64_t n = exif_block_bytes(c, orientation);
    if (n == 0 || n + kExifIdBytes > kMaxSegmentData) return true;
    block = alloc_work<uint8_t>(size_t(n), true);
    if (!block) return false;
    const uint64_t written = write_exif_block(c, orientation, *exif, *gps, block.get());
    if (written > 0 && written <= n) length = size_t(written);
    return true;
}

// The settings packet, with the base photo's lens name (at most 63 characters).
// Returns false when out of memory.
bool make_xmp_packet(int method, const MethodSettings* settings, const ExifBuf* exif,
                     WorkBuffer<char>& packet, size_t& length) {
    length = 0;
    const int lensLength = exif ? int(strnlen(exif->lens, sizeof exif->lens - 1)) : 0;
    if (method <= 0 && lensLength == 0) return true;
    const char* lens = exif ? exif->lens : nullptr;
    const int n = embed_xmp(0, method, settings, lensLength, lens, nullptr);
    if (n == kErrNoMemory) return false;
    if (n <= 0) return true;
    // The packet in its wrapper.
    const size_t wrapped = kXpacketBeginBytes + size_t(n) + kXpacketEndBytes;
    if (kXmpIdBytes + wrapped > kMaxSegmentData) {
        std::fprintf(stderr, "LVwritejpg: XMP packet of %d bytes does not fit a marker, left out\n",
                     n);
        return true;
    }
    packet = alloc_work<char>(wrapped + 1, true);
    if (!packet) return false;
    std::memcpy(packet.get(), kXpacketBegin, kXpacketBeginBytes);
    const int written =
        embed_xmp(1, method, settings, lensLength, lens, packet.get() + kXpacketBeginBytes);
    if (written == kErrNoMemory) return false;
    std::memcpy(packet.get() + kXpacketBeginBytes + n, kXpacketEnd, kXpacketEndBytes);
    if (written == n) length = wrapped;
    return true;
}

}  // namespace
}  // namespace lv::fileio

int LVwritejpg(const char* path, int quality, const ImageFileInfo* info, int rowLength,
               const uint8_t* profile, const ExifBuf* exif, const GpsBuf* gps, int iptcLength,
               const uint8_t* iptc, int method, const MethodSettings* settings, const void* pixels,
               std::string* reason) {
    using namespace lv::fileio;
    if (!info || !pixels || rowLength < 0) return -3;

    Blocks blocks;
    RowSource source(pixels, size_t(rowLength), info->words[1], info->words[7] == 1);
    if (!source.allocate()) return kErrNoMemory;
    WorkBuffer<uint8_t> exifBlock;
    if (!make_exif_block(exif, gps, *info, profile && info->words[6] > 0, exifBlock,
                         blocks.exifLength))
        return kErrNoMemory;
    blocks.exif = exifBlock.get();

    if (iptcLength > 0 && iptc) {
        const size_t n = size_t(iptcLength);
        if (n + (n & 1) + kIptcHeader > kMaxSegmentData) {
            std::fprintf(stderr,
                         "LVwritejpg: IPTC block of %d bytes does not fit a marker, left out\n",
                         iptcLength);
        } else {
            blocks.iptc = iptc;
            blocks.iptcLength = n;
        }
    }

    WorkBuffer<char> xmp;
    if (!make_xmp_packet(method, settings, exif, xmp, blocks.xmpLength)) return kErrNoMemory;
    blocks.xmp = xmp.get();

    const int profileLength = info->words[6];
    if (profileLength > 0 && profile) {
        // The chunk count is one byte.
        if ((size_t(profileLength) + kIccChunkBytes - 1) / kIccChunkBytes > 255) {
            std::fprintf(stderr,
                         "LVwritejpg: ICC profile of %d bytes needs more than 255 markers, left "
                         "out\n",
                         profileLength);
        } else {
            blocks.profile = profile;
            blocks.profileLength = size_t(profileLength);
        }
    }

    constexpr size_t kOutputBytes = 64 * 1024;
    WorkBuffer<JOCTET> output = alloc_work<JOCTET>(kOutputBytes);
    if (!output) return kErrNoMemory;
    ReplacingFile out(path);
    // The failure line, then the system's reason on a line of its own.
    auto reportReason = [&] {
        if (out.reason().empty()) return;
        std::fprintf(stderr, "LVwritejpg: %s\n", out.reason().c_str());
        hand_reason(out.reason(), reason);
    };
    if (!out.ok()) {
        std::fprintf(stderr, "can't open %s\n", path ? path : "");
        reportReason();
        return kErrOpen;
    }
    FileDestination dest{{}, &out, output.get(), kOutputBytes};
    const int rows = compress(dest, quality, *info, blocks, source);
    source.stop();
    if (rows < 0) {
        reportReason();
        return rows;
    }
    // Not synced: a save is replaced whole or not at all, which the rename alone gives.
    switch (out.commit(false)) {
        case ReplacingFile::Commit::kDone:
            break;
        case ReplacingFile::Commit::kWriteFailed:
            std::fprintf(stderr, "can't write %s\n", path);
            reportReason();
            return -3;
        case ReplacingFile::Commit::kRenameFailed:
            std::fprintf(stderr, "can't open %s\n", path);
            reportReason();
            return kErrOpen;
    }
    return rows;
}
