// Fixture builders for image files. Layouts follow the formats' own documents: TIFF 6.0 and
// DNG 1.4 (IFDs, entries, strips), JFIF/JPEG markers with the ICC APP2 chunking, Photoshop's
// file format (header, image resources, layer section, PackBits planes) and ICC.1 (header,
// tag table, curv/para/desc/XYZ elements). Pixels of JPEGs go through libjpeg.
#include "tests/support/file_builders.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>

#include "tests/support/bracket.h"

namespace lvtest {
namespace {

// Always most significant byte first, whatever a TiffBuilder's order. The fixed big-endian formats
// below (Photoshop, JPEG segments, ICC, ISO boxes) use it, as does TiffBuilder in Big mode.
void be16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// The high half goes first, so be32(0x01020304) writes 01 02 03 04.
void be32(Bytes& out, uint32_t v) {
    be16(out, uint16_t(v >> 16));
    be16(out, uint16_t(v));
}
void be64(Bytes& out, uint64_t v) {
    be32(out, uint32_t(v >> 32));
    be32(out, uint32_t(v));
}
void append(Bytes& out, const Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}
void append(Bytes& out, const char* s, size_t n) {
    out.insert(out.end(), s, s + n);
}
// Appends zero bytes until the size is a multiple. An aligned buffer is left alone.
void pad_to(Bytes& out, size_t multiple) {
    while (out.size() % multiple)
        out.push_back(0);
}
// Rounds up to even: 7 gives 8, 8 stays 8.
uint32_t even(uint32_t v) {
    return v + (v & 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

BuiltFile::BuiltFile(const Bytes& bytes, const std::string& suffix) {
    // mkstemps replaces the XXXXXX before a suffix of the given length, for example
    // "lvtest-XXXXXX.tif". It needs a writable, NUL-terminated copy of the name, which it fills in
    // place.
    std::string templ = (std::filesystem::temp_directory_path() / "lvtest-XXXXXX").string();
    templ += suffix;
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    const int fd = mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) throw std::runtime_error("BuiltFile: cannot create a temporary file");
    path_ = name.data();
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes where it stopped. An error or
    // zero return ends it, and the size check below throws.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    if (done != bytes.size()) throw std::runtime_error("BuiltFile: short write");
}

BuiltFile::~BuiltFile() {
    // The return value of std::remove is ignored, so a file already gone does not fail
    // destruction.
    std::remove(path_.c_str());
}

// ---------------------------------------------------------------------------------------------
// TIFF

std::vector<uint16_t> tiff_ramp(const TiffImage& img) {
    // Each sample is ((x + 1) x top / width + 7y + 31s) mod (top + 1). For example, at 8 bits and
    // width 4, sample 0 of (0, 0) is 63. top is 255 for every depth but 16, and add_image masks
    // narrower depths down to their bits.
    std::vector<uint16_t> px(size_t(img.width) * img.height * img.samples);
    const uint32_t top = img.bits == 16 ? 65535 : 255;
    size_t i = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            for (uint16_t s = 0; s < img.samples; ++s)
                px[i++] =
                    uint16_t((uint64_t(x + 1) * top / img.width + y * 7 + s * 31) % (top + 1));
    return px;
}

TiffBuilder::TiffBuilder(Endian order) : order_(order) {
    // The byte-order mark is "II" for little-endian and "MM" for big-endian. mark() can overwrite
    // it later.
    mark_[0] = mark_[1] = order == Endian::Little ? 'I' : 'M';
}

// Multi-byte values follow the builder's order, so a little-endian 0x1234 writes 34 12.
void TiffBuilder::put16(Bytes& out, uint16_t v) const {
    if (order_ == Endian::Big) {
        be16(out, v);
    } else {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
}

void TiffBuilder::put32(Bytes& out, uint32_t v) const {
    if (order_ == Endian::Big) {
        be32(out, v);
    } else {
        put16(out, uint16_t(v));
        put16(out, uint16_t(v >> 16));
    }
}

// IFDs in the chain are linked by their next pointers in creation order. The others are reached
// only through entries such as add_sub_ifd or link.
int TiffBuilder::add_ifd(bool in_chain) {
    ifds_.emplace_back();
    const int index = int(ifds_.size()) - 1;
    if (in_chain) chain_.push_back(index);
    return index;
}

TiffBuilder& TiffBuilder::add_entry(int ifd, Entry e) {
    // ifds_.at throws std::out_of_range for an index that add_ifd never returned.
    ifds_.at(size_t(ifd)).entries.push_back(std::move(e));
    return *this;
}

TiffBuilder& TiffBuilder::add_encoded(int ifd, uint16_t tag, uint16_t type, uint32_t count,
                                      Bytes data) {
    Entry e(tag, type, count);
    e.data = std::move(data);
    return add_entry(ifd, std::move(e));
}

TiffBuilder& TiffBuilder::add_bytes(int ifd, uint16_t tag, uint16_t type, const Bytes& values) {
    return add_encoded(ifd, tag, type, uint32_t(values.size()), values);
}

// The count includes the terminating NUL: "synthetic" has count 10.
TiffBuilder& TiffBuilder::add_ascii(int ifd, uint16_t tag, const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return add_bytes(ifd, tag, tiff::kAscii, b);
}

TiffBuilder& TiffBuilder::add_shorts(int ifd, uint16_t tag, const std::vector<uint16_t>& values) {
    Bytes data;
    for (uint16_t v : values)
        put16(data, v);
    return add_encoded(ifd, tag, tiff::kShort, uint32_t(values.size()), std::move(data));
}

TiffBuilder& TiffBuilder::add_longs(int ifd, uint16_t tag, const std::vector<uint32_t>& values) {
    Bytes data;
    for (uint32_t v : values)
        put32(data, v);
    return add_encoded(ifd, tag, tiff::kLong, uint32_t(values.size()), std::move(data));
}

TiffBuilder& TiffBuilder::add_rationals(int ifd, uint16_t tag,
                                        const std::vector<Rational>& values) {
    Bytes data;
    for (const Rational& r : values) {
        put32(data, r.num);
        put32(data, r.den);
    }
    return add_encoded(ifd, tag, tiff::kRational, uint32_t(values.size()), std::move(data));
}

TiffBuilder& TiffBuilder::add_srationals(int ifd, uint16_t tag,
                                         const std::vector<SRational>& values) {
    // Signed values are stored by their two's-complement bits. The type is then changed on the
    // entry just appended, which is the last of that IFD's entries.
    std::vector<Rational> bits;
    for (const SRational& r : values)
        bits.push_back({uint32_t(r.num), uint32_t(r.den)});
    add_rationals(ifd, tag, bits);
    ifds_.at(size_t(ifd)).entries.back().type = tiff::kSRational;
    return *this;
}

// The 4-byte value field is written verbatim, whatever the type and count claim, so a test can
// state any offset or value.
TiffBuilder& TiffBuilder::add_raw(int ifd, uint16_t tag, uint16_t type, uint32_t count,
                                  uint32_t field) {
    Entry e(tag, type, count);
    e.ref = Ref::Raw;
    e.raw = field;
    return add_entry(ifd, std::move(e));
}

// The value is resolved in bytes() to the child's position. With a type other than LONG, the count
// becomes the child's byte size: its IFD plus its out-of-line data.
TiffBuilder& TiffBuilder::add_sub_ifd(int ifd, uint16_t tag, int child, uint16_t type) {
    Entry e(tag, type, 1);
    e.ref = Ref::Ifd;
    e.target = child;
    e.count_is_ifd_size = type != tiff::kLong;
    return add_entry(ifd, std::move(e));
}

int TiffBuilder::add_blob(const Bytes& data) {
    blobs_.push_back(data);
    return int(blobs_.size()) - 1;
}

TiffBuilder& TiffBuilder::add_blob_ref(int ifd, uint16_t tag, uint16_t type, uint32_t count,
                                       int blob, int32_t delta) {
    Entry e(tag, type, count);
    e.ref = Ref::Blob;
    e.target = blob;
    // The referenced field becomes the blob's position plus delta, resolved at layout time.
    e.deltas = {delta};
    return add_entry(ifd, std::move(e));
}

TiffBuilder& TiffBuilder::add_image(int ifd, const TiffImage& img) {
    // Empty pixels fall back to the ramp. A rows_per_strip of 0 means one strip for the whole
    // image, and a larger value is clamped to the height.
    const std::vector<uint16_t> px = img.pixels.empty() ? tiff_ramp(img) : img.pixels;
    const uint32_t rps = img.rows_per_strip ? std::min(img.rows_per_strip, img.height) : img.height;
    // Rows round up to whole bytes: width 3, one sample, 4 bits is 12 bits, so 2 bytes.
    const uint32_t row_bytes = (img.width * img.samples * img.bits + 7) / 8;
    Bytes data;
    if (img.bits < 8) {
        // Packed from the high bits down; each row starts on a byte.
        const size_t row_samples = size_t(img.width) * img.samples;
        const uint16_t mask = uint16_t((1u << img.bits) - 1);
        for (size_t y = 0; y < img.height; ++y) {
            Bytes row(row_bytes, 0);
            for (size_t i = 0; i < row_samples; ++i) {
                // At 4 bits, sample 0 of a byte shifts left by 4 into the high nibble and sample 1
                // shifts by 0. Samples wider than bits lose their upper bits to the mask.
                const size_t bit = i * img.bits;
                row[bit / 8] |=
                    uint8_t((px[y * row_samples + i] & mask) << (8 - img.bits - bit % 8));
            }
            data.insert(data.end(), row.begin(), row.end());
        }
    } else {
        // 16-bit samples follow the builder's byte order. Any other depth of 8 or more keeps only
        // the low byte of each sample.
        for (uint16_t v : px) {
            if (img.bits == 16)
                put16(data, v);
            else
                data.push_back(uint8_t(v));
        }
    }
    const int blob = add_blob(data);
    std::vector<uint32_t> counts;
    Entry offsets(273, tiff::kLong, 0);
    offsets.ref = Ref::BlobOffsets;
    offsets.target = blob;
    // Strips start every rps rows: height 10 with rps 4 gives offsets at rows 0, 4 and 8 and byte
    // counts of 4, 4 and 2 rows.
    for (uint32_t y = 0; y < img.height; y += rps) {
        offsets.deltas.push_back(int32_t(y * row_bytes));
        counts.push_back(std::min(rps, img.height - y) * row_bytes);
    }
    offsets.count = uint32_t(counts.size());
    // Without an explicit photometric, one sample gives 1 and more samples give 2.
    const uint16_t photometric = img.photometric ? img.photometric : (img.samples == 1 ? 1 : 2);
    add_longs(ifd, 256, {img.width});
    add_longs(ifd, 257, {img.height});
    add_shorts(ifd, 258, std::vector<uint16_t>(img.samples, img.bits));
    add_shorts(ifd, 259, {1});
    add_shorts(ifd, 262, {photometric});
    add_entry(ifd, std::move(offsets));
    add_shorts(ifd, 277, {img.samples});
    add_longs(ifd, 278, {rps});
    add_longs(ifd, 279, counts);
    add_shorts(ifd, 284, {1});
    return *this;
}

TiffBuilder& TiffBuilder::add_thumbnail(int ifd, const Bytes& jpeg) {
    const int blob = add_blob(jpeg);
    // The thumbnail's offset is resolved from its blob position. Its byte length goes in the next
    // entry.
    add_blob_ref(ifd, 513, tiff::kLong, 1, blob);
    return add_longs(ifd, 514, {uint32_t(jpeg.size())});
}

TiffBuilder& TiffBuilder::link(int ifd, int next) {
    // An explicit link takes precedence over the chain order, and link_raw takes precedence over
    // both in bytes().
    ifds_.at(size_t(ifd)).next_ifd = next;
    return *this;
}

TiffBuilder& TiffBuilder::link_raw(int ifd, uint32_t pos) {
    ifds_.at(size_t(ifd)).next_raw = pos;
    return *this;
}

TiffBuilder& TiffBuilder::first_ifd_raw(uint32_t pos) {
    // Overrides the header's first-IFD offset verbatim.
    first_raw_ = pos;
    return *this;
}

TiffBuilder& TiffBuilder::magic(uint16_t value) {
    magic_ = value;
    return *this;
}

TiffBuilder& TiffBuilder::mark(const char mark[2]) {
    mark_[0] = mark[0];
    mark_[1] = mark[1];
    return *this;
}

TiffBuilder& TiffBuilder::keep_entry_order() {
    // By default entries are written sorted by tag. This keeps them in insertion order instead.
    sort_ = false;
    return *this;
}

std::vector<TiffBuilder::Entry> TiffBuilder::ordered(const Ifd& ifd) const {
    std::vector<Entry> entries = ifd.entries;
    // A stable sort leaves duplicate tags in the order they were added.
    if (sort_)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return entries;
}

uint32_t TiffBuilder::ifd_size(const Ifd& ifd) {
    // A 2-byte count, 12 bytes per entry and a 4-byte next pointer: three entries take 42 bytes.
    return uint32_t(2 + 12 * ifd.entries.size() + 4);
}

// Must match what bytes() writes out of line, because layout() spaces the IFDs with it. Plain
// values over 4 bytes are padded to even length, and offset lists with more than one entry need 4
// bytes each. Every other reference fits in the entry.
uint32_t TiffBuilder::data_size(const Ifd& ifd) {
    uint32_t n = 0;
    for (const Entry& e : ifd.entries) {
        if (e.ref == Ref::None && e.data.size() > 4) n += even(uint32_t(e.data.size()));
        if (e.ref == Ref::BlobOffsets && e.deltas.size() > 1) n += uint32_t(4 * e.deltas.size());
    }
    return n;
}

TiffBuilder::Layout TiffBuilder::layout() const {
    Layout l;
    // The 8-byte header comes first. Then each IFD with its data, in creation order, and then each
    // blob, every one starting on an even offset. For example, an IFD at 8 with ten inline entries
    // ends at 134.
    uint32_t pos = 8;
    for (const Ifd& ifd : ifds_) {
        pos = even(pos);
        l.ifd_pos.push_back(pos);
        pos += ifd_size(ifd) + data_size(ifd);
    }
    for (const Bytes& b : blobs_) {
        pos = even(pos);
        l.blob_pos.push_back(pos);
        pos += uint32_t(b.size());
    }
    l.end = pos;
    return l;
}

uint32_t TiffBuilder::ifd_position(int ifd) const {
    // The whole layout is recomputed on each call, so positions reflect every IFD and blob added
    // so far.
    return layout().ifd_pos.at(size_t(ifd));
}
uint32_t TiffBuilder::blob_position(int blob) const {
    return layout().blob_pos.at(size_t(blob));
}

Bytes TiffBuilder::bytes() const {
    const Layout l = layout();
    Bytes out;
    out.reserve(l.end);
    out.push_back(uint8_t(mark_[0]));
    out.push_back(uint8_t(mark_[1]));
    put16(out, magic_);
    // The header points at the raw override if set, else at the first chained IFD, else at 0.
    put32(out, first_raw_ ? *first_raw_ : (chain_.empty() ? 0 : l.ifd_pos[size_t(chain_[0])]));

    for (size_t i = 0; i < ifds_.size(); ++i) {
        // Zero-fills the gap up to the IFD's even position from the layout.
        out.resize(l.ifd_pos[i], 0);
        const Ifd& ifd = ifds_[i];
        const std::vector<Entry> entries = ordered(ifd);
        // This IFD's out-of-line values start right after its fixed part and are appended to data
        // in entry order.
        uint32_t data_pos = l.ifd_pos[i] + ifd_size(ifd);
        Bytes data;
        put16(out, uint16_t(entries.size()));
        for (const Entry& e : entries) {
            put16(out, e.tag);
            put16(out, e.type);
            uint32_t count = e.count;
            if (e.count_is_ifd_size) {
                const Ifd& child = ifds_.at(size_t(e.target));
                // The count is computed from the child at write time, so entries added to the
                // child later are still counted.
                count = ifd_size(child) + data_size(child);
            }
            put32(out, count);
            Bytes values = e.data;
            // Reference entries replace any stored data with offsets from the layout. Raw writes
            // its field unchanged.
            switch (e.ref) {
                case Ref::Raw:
                    values.clear(), put32(values, e.raw);
                    break;
                case Ref::Ifd:
                    values.clear(), put32(values, l.ifd_pos.at(size_t(e.target)));
                    break;
                case Ref::Blob:
                    values.clear(), put32(values, l.blob_pos.at(size_t(e.target)) + e.deltas[0]);
                    break;
                case Ref::BlobOffsets:
                    values.clear();
                    // A single strip offset fits inline. Several go to the data area, which
                    // data_size reserved.
                    for (int32_t d : e.deltas)
                        put32(values, l.blob_pos.at(size_t(e.target)) + d);
                    break;
                case Ref::None:
                    break;
            }
            // Four bytes or fewer are stored left-justified in the entry and zero-padded. Longer
            // values get an offset into the data area, padded to even as data_size assumed.
            if (values.size() <= 4) {
                values.resize(4, 0);
                append(out, values);
            } else {
                put32(out, data_pos + uint32_t(data.size()));
                append(data, values);
                pad_to(data, 2);
            }
        }
        uint32_t next = 0;
        // The next pointer comes from link_raw, then link, then the IFD's successor in the chain,
        // and is otherwise 0.
        if (ifd.next_raw) {
            next = *ifd.next_raw;
        } else if (ifd.next_ifd) {
            next = l.ifd_pos.at(size_t(*ifd.next_ifd));
        } else {
            auto it = std::find(chain_.begin(), chain_.end(), int(i));
            if (it != chain_.end() && it + 1 != chain_.end()) next = l.ifd_pos[size_t(*(it + 1))];
        }
        put32(out, next);
        append(out, data);
    }
    for (size_t b = 0; b < blobs_.size(); ++b) {
        // Each blob sits at the even position layout() gave it, after zero padding.
        out.resize(l.blob_pos[b], 0);
        append(out, blobs_[b]);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Photoshop resources and IPTC

Bytes ps_resource_blocks(const std::vector<PsResource>& resources) {
    Bytes out;
    // Each block is "8BIM", the id, a Pascal name padded so that its length byte plus name is
    // even, a 32-bit size, then the data padded to even.
    for (const PsResource& r : resources) {
        append(out, "8BIM", 4);
        be16(out, r.id);
        out.push_back(uint8_t(r.name.size()));
        append(out, r.name.data(), r.name.size());
        // An empty name takes its length byte plus one pad byte. A one-character name takes 2
        // bytes without padding.
        if ((r.name.size() + 1) & 1) out.push_back(0);
        be32(out, uint32_t(r.data.size()));
        append(out, r.data);
        pad_to(out, 2);
    }
    return out;
}

PsResource ps_resolution(uint16_t h_dpi, uint16_t v_dpi) {
    PsResource r{1005, {}, {}};
    // Each axis takes 8 bytes: a 16.16 resolution, then two 16-bit unit codes.
    be16(r.data, h_dpi);  // Fixed 16.16: integer part, then fraction
    be16(r.data, 0);
    be16(r.data, 1);  // pixels per inch
    be16(r.data, 1);  // width unit: inches
    be16(r.data, v_dpi);
    be16(r.data, 0);
    be16(r.data, 1);
    be16(r.data, 1);
    return r;
}

PsResource ps_icc(const Bytes& profile) {
    return {1039, profile, {}};
}
PsResource ps_exif(const Bytes& tiff) {
    return {1058, tiff, {}};
}
PsResource ps_iptc(const Bytes& block) {
    return {0x0404, block, {}};
}

PsResource ps_thumbnail(const Bytes& jpeg, uint32_t width, uint32_t height) {
    PsResource r{0x040C, {}, {}};
    // Rows are padded to 4 bytes: width 10 is 240 bits, which rounds up to 8 words, so 32 bytes.
    const uint32_t row = (width * 24 + 31) / 32 * 4;
    be32(r.data, 1);  // JPEG RGB
    be32(r.data, width);
    be32(r.data, height);
    be32(r.data, row);
    be32(r.data, row * height);
    be32(r.data, uint32_t(jpeg.size()));
    be16(r.data, 24);
    be16(r.data, 1);
    append(r.data, jpeg);
    return r;
}

Bytes iptc_block(const std::vector<std::string>& keywords) {
    Bytes out = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04};  // 2:00 record version 4
    for (const std::string& k : keywords) {
        // Each keyword is a record-2 dataset marker, a 16-bit big-endian length, then the
        // keyword's bytes.
        out.insert(out.end(), {0x1C, 0x02, 0x19});
        be16(out, uint16_t(k.size()));
        append(out, k.data(), k.size());
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// JPEG

const char kXmpApp1Id[29] = "http://ns.adobe.com/xap/1.0/";

// Produces a smooth gradient in which fx and fy run 0..200 across the frame. For example, at width
// 101 column 50 gets fx = 100, so red is 130. Rows within black_top of the top or black_bottom of
// the bottom are zero.
Bytes jpeg_pattern(const JpegImage& img) {
    Bytes px(size_t(img.width) * img.height * img.components);
    size_t i = 0;
    for (int y = 0; y < img.height; ++y) {
        const bool black = y < img.black_top || y >= img.height - img.black_bottom;
        for (int x = 0; x < img.width; ++x) {
            const int fx = img.width > 1 ? x * 200 / (img.width - 1) : 0;
            const int fy = img.height > 1 ? y * 200 / (img.height - 1) : 0;
            if (img.components == 1) {
                px[i++] = black ? 0 : uint8_t(40 + (fx + fy) / 2);
            } else {
                px[i++] = black ? 0 : uint8_t(30 + fx);
                px[i++] = black ? 0 : uint8_t(30 + fy);
                px[i++] = black ? 0 : uint8_t(150);
                for (int c = 3; c < img.components; ++c)
                    px[i++] = black ? 0 : 90;
            }
        }
    }
    return px;
}

// Reads data8, so the bracket's bits must be 8. Each row's padding is dropped by copying width x 3
// bytes per row.
JpegImage jpeg_image_of(const Bracket& bracket, size_t i, int quality) {
    const int w = bracket.width, h = bracket.height;
    const Photo& photo = bracket.photos.at(i);
    JpegImage img;
    img.width = w;
    img.height = h;
    img.quality = quality;
    img.pixels.resize(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(&img.pixels[size_t(y) * size_t(w) * 3],
                    &photo.data8[size_t(y) * size_t(bracket.rowLength)], size_t(w) * 3);
    return img;
}

Bytes encode_jpeg(const JpegImage& img) {
    const Bytes px = img.pixels.empty() ? jpeg_pattern(img) : img.pixels;
    // Compresses to memory through libjpeg. jpeg_mem_dest allocates the output, which is copied
    // before the compressor is destroyed and then released with free.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(img.width);
    cinfo.image_height = JDIMENSION(img.height);
    cinfo.input_components = img.components;
    cinfo.in_color_space = img.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults depends on in_color_space and resets what follows, so it has to come
    // between the two.
    jpeg_set_defaults(&cinfo);
    // Stores the components as RGB instead of converting them to YCbCr.
    if (img.rgb_stored && img.components == 3) jpeg_set_colorspace(&cinfo, JCS_RGB);
    // libjpeg writes no JFIF header for RGB stored as RGB either.
    if (!img.jfif) cinfo.write_JFIF_header = FALSE;
    cinfo.density_unit = UINT8(img.density_unit);
    cinfo.X_density = img.x_density;
    cinfo.Y_density = img.y_density;
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, img.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(img.width) * img.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is non-const, but compression only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

std::vector<Bytes> icc_chunk_payloads(const Bytes& profile, int n) {
    std::vector<Bytes> out;
    // Ceiling division: 10 bytes in 3 chunks gives 4, 4 and 2. With more chunks than bytes the
    // last ones are empty: 2 bytes in 3 gives 1, 1 and 0.
    const size_t per = (profile.size() + size_t(n) - 1) / size_t(n);
    for (int k = 0; k < n; ++k) {
        const size_t from = std::min(profile.size(), per * size_t(k));
        const size_t to = std::min(profile.size(), from + per);
        out.emplace_back(profile.begin() + long(from), profile.begin() + long(to));
    }
    return out;
}

// The image is encoded once. Segments are collected separately and spliced in by bytes().
JpegBuilder::JpegBuilder(const JpegImage& img) : body_(encode_jpeg(img)) {}

JpegBuilder& JpegBuilder::segment(uint8_t marker, const Bytes& payload,
                                  std::optional<uint16_t> stated_length) {
    inserted_.push_back(0xFF);
    inserted_.push_back(marker);
    // The length field counts itself: a 10-byte payload gets 12, unless a test states another
    // length.
    be16(inserted_, stated_length ? *stated_length : uint16_t(payload.size() + 2));
    append(inserted_, payload);
    return *this;
}

Bytes exif_app1(const Bytes& tiff) {
    Bytes s = {0xFF, 0xE1};
    // The length covers itself (2), "Exif\0\0" (6) and the TIFF.
    be16(s, uint16_t(tiff.size() + 8));
    append(s, "Exif\0\0", 6);
    append(s, tiff);
    return s;
}

JpegBuilder& JpegBuilder::exif(const Bytes& tiff) {
    return raw(exif_app1(tiff));
}

JpegBuilder& JpegBuilder::xmp(const std::string& packet) {
    // sizeof counts the terminating NUL, so the identifier is 29 bytes, NUL included.
    Bytes p(kXmpApp1Id, kXmpApp1Id + sizeof kXmpApp1Id);
    append(p, packet.data(), packet.size());
    return segment(0xE1, p);
}

JpegBuilder& JpegBuilder::photoshop(const std::vector<PsResource>& r) {
    Bytes p;
    // The 14 bytes include the NUL after the signature.
    append(p, "Photoshop 3.0", 14);
    append(p, ps_resource_blocks(r));
    return segment(0xED, p);
}

JpegBuilder& JpegBuilder::icc_chunk(int seq, int count, const Bytes& data) {
    Bytes p;
    // 12 bytes with NUL, then sequence and count, make a 14-byte header before the data.
    append(p, "ICC_PROFILE", 12);
    p.push_back(uint8_t(seq));
    p.push_back(uint8_t(count));
    append(p, data);
    return segment(0xE2, p);
}

JpegBuilder& JpegBuilder::icc(const Bytes& profile, int chunks) {
    // A segment holds at most 65533 payload bytes, 14 of them the chunk header.
    chunks = std::max<int>(chunks, int((profile.size() + 65518) / 65519));
    const std::vector<Bytes> parts = icc_chunk_payloads(profile, chunks);
    for (int k = 0; k < chunks; ++k)
        icc_chunk(k + 1, chunks, parts[size_t(k)]);
    return *this;
}

JpegBuilder& JpegBuilder::fill(int n) {
    // Adds n fill bytes of 0xFF at the current insertion point.
    inserted_.insert(inserted_.end(), size_t(n), 0xFF);
    return *this;
}

JpegBuilder& JpegBuilder::raw(const Bytes& bytes) {
    append(inserted_, bytes);
    return *this;
}

JpegBuilder& JpegBuilder::truncate(size_t n) {
    // The cut is applied in bytes(), after splicing, and only when n is shorter than the output.
    truncate_ = n;
    return *this;
}

Bytes JpegBuilder::bytes() const {
    // SOI, then the JFIF APP0 that libjpeg writes first; the inserted segments follow it.
    size_t at = 2;
    // The APP0 length includes its own 2 bytes, so a length of 16 places the insertions at offset
    // 20. Without an APP0 they go right after SOI.
    if (body_.size() > 6 && body_[2] == 0xFF && body_[3] == 0xE0)
        at = 4 + (size_t(body_[4]) << 8 | body_[5]);
    Bytes out(body_.begin(), body_.begin() + long(at));
    append(out, inserted_);
    out.insert(out.end(), body_.begin() + long(at), body_.end());
    if (truncate_ && *truncate_ < out.size()) out.resize(*truncate_);
    return out;
}

// ---------------------------------------------------------------------------------------------
// PSD / PSB

std::vector<uint32_t> psd_pattern(const PsdImage& img) {
    // Samples are planar: channel by channel, then row by row. For example, channel 1 at (2, 3)
    // gives 70 + 32 + 27 = 129. At 16 bits that becomes 129 x 257, with odd columns flipping the
    // low bit. At 32 bits it is the float bits of 129 / 255.
    std::vector<uint32_t> s(size_t(img.channels) * img.width * img.height);
    size_t i = 0;
    for (uint16_t c = 0; c < img.channels; ++c)
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x) {
                const uint32_t v8 = (c * 70 + x * 16 + y * 9) % 256;
                if (img.depth == 8) {
                    s[i++] = v8;
                } else if (img.depth == 16) {
                    // Odd columns flip the low bit, so that both bytes vary and 255 stays in range.
                    s[i++] = (v8 * 257) ^ (x & 1);
                } else {
                    const float f = float(v8) / 255.0f;
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    s[i++] = bits;
                }
            }
    return s;
}

// A run of 2 to 128 equal bytes becomes the header 1 - run (3 gives -2) followed by the byte.
// Otherwise up to 128 literals follow a header of count - 1.
Bytes packbits(const uint8_t* data, size_t n) {
    Bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && data[i + run] == data[i])
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(int8_t(1 - int(run))));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        // A literal stops before two equal bytes, so that they can start a run.
        while (i + lit < n && lit < 128 && !(i + lit + 1 < n && data[i + lit] == data[i + lit + 1]))
            ++lit;
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), data + i, data + i + lit);
        i += lit;
    }
    return out;
}

namespace {

Bytes psd_layer_section(const PsdImage& img) {
    // One 1 x 1 layer with three raw channels, then an empty global mask section.
    const uint32_t bytes = img.depth / 8;
    Bytes info;
    be16(info, 1);                 // layer count
    be32(info, 0), be32(info, 0);  // top, left
    be32(info, 1), be32(info, 1);  // bottom, right
    be16(info, 3);                 // channels
    for (int16_t id = 0; id < 3; ++id) {
        be16(info, uint16_t(id));
        // Each channel holds its 2-byte compression field plus one pixel. PSB writes the lengths
        // in 8 bytes, PSD in 4.
        if (img.psb)
            be64(info, 2 + bytes);
        else
            be32(info, 2 + bytes);
    }
    append(info, "8BIMnorm", 8);
    info.insert(info.end(), {255, 0, 0, 0});  // opacity, clipping, flags, filler
    Bytes extra;
    be32(extra, 0);                                                 // layer mask data
    be32(extra, 0);                                                 // blending ranges
    // The length byte plus "Layer" is 6 bytes, padded to 8.
    extra.insert(extra.end(), {5, 'L', 'a', 'y', 'e', 'r', 0, 0});  // name padded to 4
    be32(info, uint32_t(extra.size()));
    append(info, extra);
    // Compression 0 (raw), then one sample of 100, 101 or 102 filling `bytes` bytes.
    for (int c = 0; c < 3; ++c) {
        be16(info, 0);
        info.insert(info.end(), bytes, uint8_t(100 + c));
    }
    pad_to(info, 2);

    Bytes section;
    if (img.psb)
        be64(section, info.size());
    else
        be32(section, uint32_t(info.size()));
    append(section, info);
    be32(section, 0);  // global layer mask info
    return section;
}

}  // namespace

Bytes build_psd(const PsdImage& img) {
    Bytes out;
    // A signature shorter than 4 bytes is written short, which shifts every later field.
    append(out, img.signature.data(), std::min<size_t>(4, img.signature.size()));
    // The version is 2 for PSB and 1 for PSD. Height comes before width, and each of the next
    // three sections is length-prefixed.
    be16(out, img.psb ? 2 : 1);
    out.insert(out.end(), 6, 0);
    be16(out, img.channels);
    be32(out, img.height);
    be32(out, img.width);
    be16(out, img.depth);
    be16(out, img.mode);
    be32(out, uint32_t(img.color_mode_data.size()));
    append(out, img.color_mode_data);
    const Bytes res = ps_resource_blocks(img.resources);
    be32(out, uint32_t(res.size()));
    append(out, res);
    const Bytes layers = img.layer_section ? psd_layer_section(img) : Bytes{};
    if (img.psb)
        be64(out, layers.size());
    else
        be32(out, uint32_t(layers.size()));
    append(out, layers);

    // Supplied samples must follow the planar order psd_pattern uses: channels x height x width.
    const std::vector<uint32_t> samples = img.samples.empty() ? psd_pattern(img) : img.samples;
    const size_t bps = img.depth / 8;
    const size_t row_bytes = size_t(img.width) * bps;
    std::vector<Bytes> rows;  // per channel and row, big-endian samples
    for (size_t r = 0; r < size_t(img.channels) * img.height; ++r) {
        Bytes row;
        for (size_t x = 0; x < img.width; ++x) {
            const uint32_t v = samples[r * img.width + x];
            if (bps == 1)
                row.push_back(uint8_t(v));
            else if (bps == 2)
                be16(row, uint16_t(v));
            else
                be32(row, v);
        }
        rows.push_back(std::move(row));
    }
    be16(out, img.compression);
    // Only compression 1 is packed. Any other value writes raw rows under that stated compression.
    if (img.compression != 1) {
        for (const Bytes& row : rows)
            append(out, row);
        return out;
    }
    Bytes counts, packed;
    for (const Bytes& row : rows) {
        const Bytes p = packbits(row.data(), row_bytes);
        // The table of packed row lengths uses 32-bit entries in PSB and 16-bit entries in PSD,
        // one per channel row, before all packed data.
        if (img.psb)
            be32(counts, uint32_t(p.size()));
        else
            be16(counts, uint16_t(p.size()));
        append(packed, p);
    }
    if (img.corrupt_rle) {
        // Half the data, then a literal run of 128 bytes with nothing behind it.
        packed.resize(packed.size() / 2);
        packed.push_back(0x7F);
    }
    append(out, counts);
    append(out, packed);
    return out;
}

// ---------------------------------------------------------------------------------------------
// ICC

namespace {

uint32_t s15f16(double v) {
    // Fixed 16.16 with two's complement for negatives: 0.9642 gives 63190, and -1 gives
    // 0xFFFF0000.
    return uint32_t(int32_t(std::lround(v * 65536.0)));
}

Bytes icc_xyz(double x, double y, double z) {
    // Type signature, 4 zero reserved bytes, then X, Y and Z.
    Bytes e;
    append(e, "XYZ ", 4);
    be32(e, 0);
    be32(e, s15f16(x));
    be32(e, s15f16(y));
    be32(e, s15f16(z));
    return e;
}

Bytes icc_curve(const IccCurve& c) {
    Bytes e;
    // para_gamma is written as its raw 32-bit value, so the caller supplies the fixed-point
    // encoding.
    if (c.kind == IccCurve::Kind::Parametric) {
        append(e, "para", 4);
        be32(e, 0);
        be16(e, 0);  // function type 0: Y = X ^ g
        be16(e, 0);
        be32(e, uint32_t(c.para_gamma));
        return e;
    }
    append(e, "curv", 4);
    be32(e, 0);
    // A curv with count 1 holds a single 16-bit gamma value.
    if (c.kind == IccCurve::Kind::Gamma) {
        be32(e, 1);
        be16(e, c.gamma);
        return e;
    }
    std::vector<uint16_t> t = c.table;
    // An empty table becomes 256 entries of (i / 255)^2.2 scaled to 65535.
    if (t.empty())
        for (int i = 0; i < 256; ++i)
            t.push_back(uint16_t(std::lround(std::pow(i / 255.0, 2.2) * 65535)));
    be32(e, uint32_t(t.size()));
    for (uint16_t v : t)
        be16(e, v);
    return e;
}

Bytes icc_desc(const std::string& text) {
    Bytes e;
    append(e, "desc", 4);
    be32(e, 0);
    // The ASCII count includes the NUL. The Unicode and script parts are empty, with zeros filling
    // the fixed-size script field.
    be32(e, uint32_t(text.size() + 1));
    append(e, text.data(), text.size());
    e.push_back(0);
    be32(e, 0);  // Unicode language code
    be32(e, 0);  // Unicode count
    be16(e, 0);  // ScriptCode code
    e.push_back(0);
    e.insert(e.end(), 67, 0);
    return e;
}

}  // namespace

Bytes build_icc(const IccSpec& spec) {
    // Each tag refers to an element by index, so RGB's three curve tags share one element and one
    // offset.
    struct Tag {
        const char* sig;
        int element;  // index into elements
    };
    std::vector<Bytes> elements;
    std::vector<Tag> tags;
    if (spec.description) {
        elements.push_back(icc_desc(*spec.description));
        tags.push_back({"desc", int(elements.size()) - 1});
    }
    elements.push_back(icc_xyz(0.9642, 1.0, 0.8249));
    tags.push_back({"wtpt", int(elements.size()) - 1});
    // The colour space is padded or cut to 4 characters: "RGB" becomes "RGB ". A space other than
    // RGB or GRAY gets only the white point.
    const std::string cs = (spec.color_space + "    ").substr(0, 4);
    int curve = -1;
    if (cs == "RGB ") {
        elements.push_back(icc_xyz(0.4361, 0.2225, 0.0139));
        tags.push_back({"rXYZ", int(elements.size()) - 1});
        elements.push_back(icc_xyz(0.3851, 0.7169, 0.0971));
        tags.push_back({"gXYZ", int(elements.size()) - 1});
        elements.push_back(icc_xyz(0.1431, 0.0606, 0.7141));
        tags.push_back({"bXYZ", int(elements.size()) - 1});
        elements.push_back(icc_curve(spec.curve));
        curve = int(elements.size()) - 1;
        tags.push_back({"rTRC", curve});
        tags.push_back({"gTRC", curve});
        tags.push_back({"bTRC", curve});
    } else if (cs == "GRAY") {
        elements.push_back(icc_curve(spec.curve));
        curve = int(elements.size()) - 1;
        tags.push_back({"kTRC", curve});
    }

    // The tag table follows the 128-byte header: a 4-byte count and 12 bytes per tag. Elements
    // start on 4-byte boundaries after it.
    const uint32_t table_end = uint32_t(128 + 4 + 12 * tags.size());
    std::vector<uint32_t> offset(elements.size());
    uint32_t pos = table_end;
    for (size_t i = 0; i < elements.size(); ++i) {
        pos = (pos + 3) & ~3u;
        offset[i] = pos;
        pos += uint32_t(elements[i].size());
    }
    const uint32_t total = (pos + 3) & ~3u;

    Bytes out;
    // A stated length lets a test declare a size that disagrees with the real one.
    be32(out, spec.stated_length ? *spec.stated_length : total);
    be32(out, 0);           // preferred CMM
    be32(out, 0x02100000);  // version 2.1
    append(out, "mntr", 4);
    append(out, cs.data(), 4);
    append(out, "XYZ ", 4);
    // Resizing jumps to the header's fixed field offsets, zero-filling what lies between.
    out.resize(36, 0);  // date
    append(out, "acsp", 4);
    out.resize(68, 0);
    be32(out, s15f16(0.9642));  // PCS illuminant D50
    be32(out, s15f16(1.0));
    be32(out, s15f16(0.8249));
    out.resize(128, 0);
    be32(out, uint32_t(tags.size()));
    for (const Tag& t : tags) {
        append(out, t.sig, 4);
        const bool trc = t.element == curve;
        // trc_offset redirects only the curve tags, leaving the other elements at their real
        // offsets.
        be32(out, trc && spec.trc_offset ? *spec.trc_offset : offset[size_t(t.element)]);
        be32(out, uint32_t(elements[size_t(t.element)].size()));
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        out.resize(offset[i], 0);
        append(out, elements[i]);
    }
    out.resize(total, 0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// DNG

std::array<uint16_t, 4> dng_patch_levels(const DngSpec& spec) {
    const uint16_t w = spec.white_level;
    // White level 1000 gives 100, 250, 500 and 1000.
    return {uint16_t(w / 10), uint16_t(w / 4), uint16_t(w / 2), w};
}

Bytes build_dng(const DngSpec& spec) {
    TiffBuilder b(Endian::Little);
    // IFD0 is chained and the EXIF IFD is not, so the EXIF IFD is reached only through its pointer
    // entry.
    const int ifd0 = b.add_ifd();
    const int exif = b.add_ifd(false);

    TiffImage img;
    img.width = spec.width;
    img.height = spec.height;
    img.samples = spec.linear_raw ? 3 : 1;
    img.bits = 16;
    img.photometric = spec.linear_raw ? 34892 : 32803;
    const auto levels = dng_patch_levels(spec);
    for (uint32_t y = 0; y < spec.height; ++y)
        for (uint32_t x = 0; x < spec.width; ++x) {
            // Quadrants are numbered 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right. At
            // width 5, x >= 2 counts as right.
            const int patch = (y >= spec.height / 2 ? 2 : 0) + (x >= spec.width / 2 ? 1 : 0);
            for (uint16_t s = 0; s < img.samples; ++s)
                img.pixels.push_back(levels[size_t(patch)]);
        }
    b.add_longs(ifd0, 254, {0});
    b.add_image(ifd0, img);
    b.add_ascii(ifd0, 271, spec.make);
    b.add_ascii(ifd0, 272, spec.model);
    b.add_shorts(ifd0, 274, {spec.orientation});
    if (!spec.linear_raw) {
        b.add_shorts(ifd0, 33421, {2, 2});
        b.add_bytes(ifd0, 33422, tiff::kByte, {0, 1, 1, 2});  // R G / G B
    }
    b.add_sub_ifd(ifd0, 34665, exif);
    // The focal-plane and 35 mm tags go into either IFD, as spec selects.
    const int focal_dir = spec.focal_tags_in_exif ? exif : ifd0;
    b.add_rationals(focal_dir, 41486, {spec.focal_plane_x_resolution});
    b.add_shorts(focal_dir, 41488, {spec.focal_plane_unit});
    b.add_shorts(focal_dir, 41989, {spec.focal_35mm});
    b.add_bytes(ifd0, 50706, tiff::kByte, {1, 4, 0, 0});
    b.add_bytes(ifd0, 50707, tiff::kByte, {1, 1, 0, 0});
    b.add_ascii(ifd0, 50708, spec.make + " " + spec.model);
    b.add_rationals(ifd0, 50714, {{0, 1}});
    b.add_shorts(ifd0, 50717, {spec.white_level});
    b.add_srationals(ifd0, 50721, {spec.color_matrix.begin(), spec.color_matrix.end()});
    b.add_rationals(ifd0, 50728, {spec.as_shot_neutral.begin(), spec.as_shot_neutral.end()});
    b.add_shorts(ifd0, 50778, {21});  // D65

    b.add_rationals(exif, 33434, {spec.exposure_time});
    b.add_rationals(exif, 33437, {spec.f_number});
    b.add_shorts(exif, 34855, {spec.iso});
    if (!spec.date.empty()) b.add_ascii(exif, 36867, spec.date);
    b.add_rationals(exif, 37386, {spec.focal_length});
    if (spec.maker_note) {
        const int note = b.add_ifd(false);
        b.add_shorts(note, 1, {7});
        b.add_ascii(note, 2, "fixture maker note");
        if (!spec.lens_model.empty()) b.add_ascii(note, 149, spec.lens_model);
        // With an undefined type, the entry's count becomes the note's byte size.
        b.add_sub_ifd(exif, 37500, note, tiff::kUndefined);
    }
    if (!spec.preview.empty()) {
        // A preview IFD is chained, so it follows IFD0 through IFD0's next pointer.
        const int ifd1 = b.add_ifd();
        b.add_longs(ifd1, 254, {1});
        b.add_thumbnail(ifd1, spec.preview);
    }
    return b.bytes();
}

namespace {

Bytes iso_box(const char type[4], const Bytes& payload) {
    Bytes out;
    // The 32-bit big-endian size includes the 8-byte header: an 8-byte payload gives 16.
    const uint32_t size = uint32_t(payload.size() + 8);
    for (int shift : {24, 16, 8, 0})
        out.push_back(uint8_t(size >> shift));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace

Bytes build_cr3_metadata(const std::string& lens, Endian order) {
    // A TIFF holding the lens string is wrapped in a CMT3 box, then, with a CNCV box, in a uuid
    // box after a 16-byte identifier. The uuid box goes in moov after an ftyp box.
    TiffBuilder cmt3(order);
    const int ifd = cmt3.add_ifd();
    cmt3.add_shorts(ifd, 1, {7});
    cmt3.add_ascii(ifd, 149, lens);
    static const uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                           0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    Bytes uuid(kCanonUuid, kCanonUuid + 16);
    const Bytes cncv = iso_box("CNCV", Bytes{'C', 'a', 'n', 'o', 'n', 'C', 'R', '3'});
    uuid.insert(uuid.end(), cncv.begin(), cncv.end());
    const Bytes box = iso_box("CMT3", cmt3.bytes());
    uuid.insert(uuid.end(), box.begin(), box.end());
    Bytes out = iso_box("ftyp", Bytes{'c', 'r', 'x', ' ', 0, 0, 0, 1});
    const Bytes moov = iso_box("moov", iso_box("uuid", uuid));
    out.insert(out.end(), moov.begin(), moov.end());
    return out;
}

Bytes read_file(const std::string& path) {
    // A path that cannot be opened yields an empty buffer, with no error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lvtest
