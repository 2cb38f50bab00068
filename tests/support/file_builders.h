// Byte builders for image-file fixtures: TIFF (any IFD chain, sub-IFDs, tags and strips),
// JPEG (pixels through libjpeg plus any APP segments), PSD/PSB, ICC profiles and a small DNG.
// Each returns the file's bytes; BuiltFile puts bytes into a temporary file for path-based
// readers. Hostile files are made by asking for bad values (raw entries, stated lengths,
// truncation) or by mutating the bytes in the test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lvtest {

using Bytes = std::vector<uint8_t>;

/// Bytes in a temporary file, removed when the object goes.
class BuiltFile {
  public:
    BuiltFile(const Bytes& bytes, const std::string& suffix);
    ~BuiltFile();
    BuiltFile(const BuiltFile&) = delete;
    BuiltFile& operator=(const BuiltFile&) = delete;
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

  private:
    std::string path_;
};

// ---------------------------------------------------------------------------------------------
// TIFF

enum class Endian { Little, Big };

namespace tiff {
enum Type : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
};
}  // namespace tiff

struct Rational {
    uint32_t num;
    uint32_t den;
};
struct SRational {
    int32_t num;
    int32_t den;
};

/// A chunky, stripped image for an IFD.
struct TiffImage {
    uint32_t width = 16;
    uint32_t height = 8;
    uint16_t samples = 3;          // samples per pixel
    uint16_t bits = 8;             // 1, 2, 4 (packed, rows start on a byte), 8 or 16
    uint32_t rows_per_strip = 0;   // 0: the whole image in one strip
    uint16_t photometric = 0;      // 0: 1 (BlackIsZero) for one sample, else 2 (RGB)
    std::vector<uint16_t> pixels;  // width x height x samples, rows top first; empty: tiff_ramp
};

/// The default pixels of a TiffImage: a ramp that differs per sample and row.
std::vector<uint16_t> tiff_ramp(const TiffImage& img);

/// Lays out a TIFF structure: header, IFDs (each followed by its out-of-line values), then
/// blobs. Positions are relative to the start of the structure (the start of the file, or of
/// the TIFF block inside an EXIF segment).
class TiffBuilder {
  public:
    explicit TiffBuilder(Endian order = Endian::Little);

    /// A new, empty IFD; in_chain appends it to the main chain (IFD0, IFD1, ...), otherwise it
    /// is a sub-IFD reached only through add_sub_ifd. Returns its index.
    int add_ifd(bool in_chain = true);

    TiffBuilder& add_bytes(int ifd, uint16_t tag, uint16_t type, const Bytes& values);
    TiffBuilder& add_ascii(int ifd, uint16_t tag, const std::string& text);  // count = size + 1
    TiffBuilder& add_shorts(int ifd, uint16_t tag, const std::vector<uint16_t>& values);
    TiffBuilder& add_longs(int ifd, uint16_t tag, const std::vector<uint32_t>& values);
    TiffBuilder& add_rationals(int ifd, uint16_t tag, const std::vector<Rational>& values);
    TiffBuilder& add_srationals(int ifd, uint16_t tag, const std::vector<SRational>& values);
    /// An entry exactly as given: any type, count and 4-byte value field (bad counts and
    /// positions on demand). The field is written in the file's byte order as a 32-bit number.
    TiffBuilder& add_raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
    /// An entry whose value field is the position of another IFD: LONG x 1 for EXIF (34665),
    /// GPS (34853) and the like, or UNDEFINED with the IFD's size as count (a maker note).
    TiffBuilder& add_sub_ifd(int ifd, uint16_t tag, int child, uint16_t type = tiff::kLong);
    /// A data block placed after the IFDs; returns its index.
    int add_blob(const Bytes& data);
    /// An entry whose value field is the position of a blob plus delta.
    TiffBuilder& add_blob_ref(int ifd, uint16_t tag, uint16_t type, uint32_t count, int blob,
                              int32_t delta = 0);
    /// The image tags (256-259, 262, 273, 277-279, 284) and its strips.
    TiffBuilder& add_image(int ifd, const TiffImage& img);
    /// JPEGInterchangeFormat (513) and its length (514) for an embedded JPEG thumbnail.
    TiffBuilder& add_thumbnail(int ifd, const Bytes& jpeg);

    /// Next-IFD link: another IFD (pointing back makes a loop) or a raw position.
    TiffBuilder& link(int ifd, int next);
    TiffBuilder& link_raw(int ifd, uint32_t pos);
    /// The header: a raw first-IFD position, another magic number, another byte-order mark.
    TiffBuilder& first_ifd_raw(uint32_t pos);
    TiffBuilder& magic(uint16_t value);
    TiffBuilder& mark(const char mark[2]);
    /// Entries are sorted by tag unless asked to keep the order they were added in.
    TiffBuilder& keep_entry_order();

    Bytes bytes() const;
    uint32_t ifd_position(int ifd) const;
    uint32_t blob_position(int blob) const;

    void put16(Bytes& out, uint16_t v) const;
    void put32(Bytes& out, uint32_t v) const;

  private:
    enum class Ref { None, Raw, Ifd, Blob, BlobOffsets };
    struct Entry {
        Entry(uint16_t tag_, uint16_t type_, uint32_t count_)
            : tag(tag_), type(type_), count(count_) {}
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        Bytes data;  // encoded values
        Ref ref = Ref::None;
        uint32_t raw = 0;
        int target = 0;
        std::vector<int32_t> deltas;
        bool count_is_ifd_size = false;
    };
    struct Ifd {
        std::vector<Entry> entries;
        std::optional<uint32_t> next_raw;
        std::optional<int> next_ifd;
    };
    struct Layout {
        std::vector<uint32_t> ifd_pos;
        std::vector<uint32_t> blob_pos;
        uint32_t end = 0;
    };
    Layout layout() const;
    std::vector<Entry> ordered(const Ifd& ifd) const;
    static uint32_t ifd_size(const Ifd& ifd);
    static uint32_t data_size(const Ifd& ifd);
    TiffBuilder& add_entry(int ifd, Entry e);
    TiffBuilder& add_encoded(int ifd, uint16_t tag, uint16_t type, uint32_t count, Bytes data);

    Endian order_;
    char mark_[2];
    uint16_t magic_ = 42;
    std::optional<uint32_t> first_raw_;
    bool sort_ = true;
    std::vector<Ifd> ifds_;
    std::vector<int> chain_;
    std::vector<Bytes> blobs_;
};

// ---------------------------------------------------------------------------------------------
// Photoshop image resources (PSD and JPEG APP13)

struct PsResource {
    uint16_t id = 0;
    Bytes data;
    std::string name;  // Pascal string, usually empty
};

/// "8BIM" blocks: id, padded Pascal name, size, data padded to an even count.
Bytes ps_resource_blocks(const std::vector<PsResource>& resources);
PsResource ps_resolution(uint16_t h_dpi, uint16_t v_dpi);                     // 1005
PsResource ps_icc(const Bytes& profile);                                      // 1039
PsResource ps_exif(const Bytes& tiff);                                        // 1058
PsResource ps_iptc(const Bytes& block);                                       // 0x0404
PsResource ps_thumbnail(const Bytes& jpeg, uint32_t width, uint32_t height);  // 0x040C

/// A small IPTC block (record 2: version, keywords) starting with 0x1C.
Bytes iptc_block(const std::vector<std::string>& keywords);

// ---------------------------------------------------------------------------------------------
// JPEG

struct JpegImage {
    int width = 32;
    int height = 24;
    int components = 3;    // 1 grey or 3 RGB
    bool jfif = true;      // false: no JFIF APP0 (as cameras write, with EXIF only)
    int density_unit = 1;  // 0 aspect ratio only, 1 dpi, 2 dots per cm
    uint16_t x_density = 72;
    uint16_t y_density = 72;
    int quality = 90;
    int black_top = 0;        // rows of black at the top (dark thumbnail bands)
    int black_bottom = 0;     // rows of black at the bottom
    bool rgb_stored = false;  // RGB kept as RGB (no colour transform): flat 8 x 8 blocks
                              // decode exactly at quality 100
    Bytes pixels;             // interleaved, empty: jpeg_pattern
};

/// The default pixels: a smooth colour pattern with the black bands applied.
Bytes jpeg_pattern(const JpegImage& img);
/// Compresses through libjpeg: SOI, JFIF APP0 with the density (unless jfif is false),
/// tables, frame, scan, EOI.
Bytes encode_jpeg(const JpegImage& img);

struct Bracket;
/// Photo i of an 8-bit bracket (rows without their padding) as an RGB image to compress at
/// quality.
JpegImage jpeg_image_of(const Bracket& bracket, size_t i, int quality);

/// The XMP namespace identifier that opens an XMP APP1 segment (29 bytes with its zero).
extern const char kXmpApp1Id[29];

/// A whole APP1 EXIF segment: marker, length, "Exif\0\0" and the TIFF block.
Bytes exif_app1(const Bytes& tiff);

/// A JPEG with APP segments inserted after the JFIF APP0, in the order they are added.
class JpegBuilder {
  public:
    explicit JpegBuilder(const JpegImage& img = {});
    JpegBuilder& exif(const Bytes& tiff);                      // APP1 "Exif\0\0" + TIFF block
    JpegBuilder& xmp(const std::string& packet);               // APP1 XMP
    JpegBuilder& photoshop(const std::vector<PsResource>& r);  // APP13 "Photoshop 3.0"
    /// The profile as APP2 chunks 1..chunks of count chunks, in order.
    JpegBuilder& icc(const Bytes& profile, int chunks = 1);
    /// One APP2 chunk with any sequence number and count.
    JpegBuilder& icc_chunk(int seq, int count, const Bytes& data);
    /// Any segment; the stated length is payload + 2 unless given.
    JpegBuilder& segment(uint8_t marker, const Bytes& payload,
                         std::optional<uint16_t> stated_length = {});
    /// n 0xFF fill bytes before the next marker.
    JpegBuilder& fill(int n);
    /// Raw bytes at this place.
    JpegBuilder& raw(const Bytes& bytes);
    /// Keep only the first n bytes of the file.
    JpegBuilder& truncate(size_t n);

    Bytes bytes() const;

  private:
    Bytes body_;
    Bytes inserted_;
    std::optional<size_t> truncate_;
};

/// Splits a profile into n APP2 chunk payloads (without the marker and length).
std::vector<Bytes> icc_chunk_payloads(const Bytes& profile, int n);

// ---------------------------------------------------------------------------------------------
// PSD / PSB

struct PsdImage {
    std::string signature = "8BPS";
    bool psb = false;
    uint16_t channels = 3;
    uint32_t width = 8;
    uint32_t height = 6;
    uint16_t depth = 8;  // 8, 16 or 32
    uint16_t mode = 3;   // 3 RGB, 1 grey, 4 CMYK, ...
    Bytes color_mode_data;
    std::vector<PsResource> resources;
    bool layer_section = false;     // a layer and mask section with one layer record
    uint16_t compression = 0;       // 0 raw, 1 PackBits
    bool corrupt_rle = false;       // the compressed data ends in a run that overruns the file
    std::vector<uint32_t> samples;  // planar, channel by channel; float bits at 32; empty: pattern
};

/// The default samples: per channel a ramp over x and y within the depth's range.
std::vector<uint32_t> psd_pattern(const PsdImage& img);
Bytes build_psd(const PsdImage& img);
/// PackBits, as PSD rows use it.
Bytes packbits(const uint8_t* data, size_t n);

// ---------------------------------------------------------------------------------------------
// ICC

struct IccCurve {
    enum class Kind { Gamma, Table, Parametric } kind = Kind::Gamma;
    uint16_t gamma = 0x0233;          // u8Fixed8 of a one-entry curve
    std::vector<uint16_t> table;      // a table curve; empty: 256 entries of gamma 2.2
    int32_t para_gamma = 0x00023333;  // s15Fixed16 of a type-0 'para' curve
};

struct IccSpec {
    std::string color_space = "RGB ";  // 4 letters; "GRAY" gets a kTRC in place of r/g/bTRC
    std::optional<std::string> description = std::string("sRGB IEC61966-2.1");
    IccCurve curve;
    std::optional<uint32_t> stated_length;  // header length field; default the real length
    std::optional<uint32_t> trc_offset;     // TRC tag offset; default the curve's position
};

Bytes build_icc(const IccSpec& spec = {});

// ---------------------------------------------------------------------------------------------
// DNG

struct DngSpec {
    uint32_t width = 64;  // even; LibRaw wants at least 22
    uint32_t height = 48;
    bool linear_raw = false;  // 3-sample LinearRaw instead of an RGGB mosaic
    uint16_t white_level = 60000;
    uint16_t orientation = 1;
    std::string make = "Lumivex";
    std::string model = "Fixture One";
    std::array<SRational, 9> color_matrix = {{{4000, 10000},
                                              {-1000, 10000},
                                              {-500, 10000},
                                              {-4000, 10000},
                                              {12000, 10000},
                                              {2000, 10000},
                                              {-500, 10000},
                                              {1500, 10000},
                                              {6000, 10000}}};
    std::array<Rational, 3> as_shot_neutral = {{{1, 2}, {1, 1}, {2, 3}}};
    Rational exposure_time = {1, 125};
    Rational f_number = {8, 1};
    uint16_t iso = 200;
    Rational focal_length = {35, 1};
    std::string date = "2024:05:17 10:30:00";       // empty: no DateTimeOriginal
    Rational focal_plane_x_resolution = {4000, 1};  // 41486
    uint16_t focal_plane_unit = 3;                  // 41488
    uint16_t focal_35mm = 52;                       // 41989
    bool focal_tags_in_exif = false;  // the three tags above in the EXIF directory, not IFD0
    bool maker_note = false;
    std::string lens_model;  // maker-note tag 149 (ASCII) when maker_note is set and not empty
    Bytes preview;           // a JPEG preview in IFD1 (tags 513 and 514); empty: none
};

/// The four patch levels (top-left, top-right, bottom-left, bottom-right); the last is the
/// white level.
std::array<uint16_t, 4> dng_patch_levels(const DngSpec& spec);
Bytes build_dng(const DngSpec& spec = {});

/// The metadata skeleton of a CR3 file: ftyp, then moov holding Canon's uuid box with a CMT3
/// box, a TIFF structure whose first IFD carries the lens name as ASCII tag 149. No image.
Bytes build_cr3_metadata(const std::string& lens, Endian order = Endian::Little);

/// The bytes of a file (empty when it cannot be read).
Bytes read_file(const std::string& path);

}  // namespace lvtest
