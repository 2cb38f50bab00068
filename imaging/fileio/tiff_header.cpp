// TIFF header reader and ICC profile reader (TIFF 6.0: header, IFD chain, 12-byte entries).
// Both walk the IFD chain through one bounds-checked reader with the byte order of the file
// being read, kept per call. The walk ends at a position of 0, one that cannot be reached, an
// IFD already read (a chain that loops) or after 256 IFDs. An entry whose value field is
// negative as a signed number cannot be a file position and is skipped.
//
// The resolution is reported in dots per inch, the unit the saved files state: XResolution is
// read with the ResolutionUnit of its own IFD (absent: inches, as TIFF defines; centimetres
// converted). An IFD whose resolution is unusable (no absolute unit, a zero denominator, a
// value out of range) states none, and a later IFD may fill the gap.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

constexpr int kMaxIfds = 256;

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    int32_t value;  // the first SHORT of the field for SHORT x 1 or 2, else the 32-bit field
    int ifd;        // the IFD's place in the chain, 0 for the first
};

// Walks the header and the IFD chain, calling on_entry(entry) until it returns false.
// Returns 1 for "MM", 2 for "II", -2 without a byte-order mark, -3 without 42.
template <typename OnEntry>
int walk_ifds(ByteReader& in, OnEntry&& on_entry) {
    uint8_t mark[2];
    if (!in.read(mark, 2)) return -2;
    int result;
    if (mark[0] == 'I' && mark[1] == 'I') {
        in.set_order(ByteOrder::Little);
        result = 2;
    } else if (mark[0] == 'M' && mark[1] == 'M') {
        in.set_order(ByteOrder::Big);
        result = 1;
    } else {
        return -2;
    }
    uint16_t magic;
    if (!in.u16(magic) || magic != 42) return -3;

    std::vector<uint32_t> seen;
    uint32_t pos;
    if (!in.u32(pos)) return result;
    while (pos != 0 && int(seen.size()) < kMaxIfds) {
        if (std::find(seen.begin(), seen.end(), pos) != seen.end()) break;
        seen.push_back(pos);
        uint16_t n;
        if (!in.seek(pos) || !in.u16(n)) break;
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t raw[12];
            if (!in.read(raw, 12)) return result;
            const TiffEntry t = decode_tiff_entry(in, raw);
            if (t.value > uint32_t(std::numeric_limits<int32_t>::max())) continue;
            const Entry e{t.tag, t.type, t.count, int32_t(t.value), int(seen.size()) - 1};
            if (!on_entry(e)) return result;
        }
        if (!in.u32(pos)) break;
    }
    return result;
}

// The first value of a SHORT or LONG array: in the field when it fits, else at its position.
bool first_value(ByteReader& in, const Entry& e, int32_t& out) {
    if (e.type == kTiffShort && e.count > 2) {
        uint8_t b[2];
        if (!in.read_at(uint32_t(e.value), b, 2)) return false;
        out = in.get16(b);
        return true;
    }
    if (e.type == kTiffLong && e.count > 1) {
        uint8_t b[4];
        if (!in.read_at(uint32_t(e.value), b, 4)) return false;
        const uint32_t v = in.get32(b);
        if (v > uint32_t(std::numeric_limits<int32_t>::max())) return false;
        out = int32_t(v);
        return true;
    }
    out = e.value;
    return true;
}

// The first RATIONAL of the entry, from its position; 0 when it is unusable.
double rational_value(ByteReader& in, const Entry& e) {
    uint8_t b[8];
    if (e.type != kTiffRational || e.count < 1 || !in.read_at(uint32_t(e.value), b, 8)) return 0;
    const uint32_t den = in.get32(b + 4);
    return den == 0 ? 0 : double(in.get32(b)) / double(den);
}

// XResolution, YResolution and ResolutionUnit of one IFD, gathered whatever the order of its
// entries, and turned into dots per inch once the IFD is read.
class IfdResolution {
  public:
    IfdResolution() = default;
    explicit IfdResolution(int ifd) : ifd_(ifd) {}
    // Takes e when it is one of the three tags; a tag seen twice keeps its first value.
    void take(ByteReader& in, const Entry& e) {
        if (e.ifd != ifd_) *this = IfdResolution(e.ifd);
        if (e.tag == kTagXResolution && x_ == 0) x_ = rational_value(in, e);
        if (e.tag == kTagYResolution && y_ == 0) y_ = rational_value(in, e);
        if (e.tag == kTagResolutionUnit && !unitSeen_) {
            unit_ = e.value;
            unitSeen_ = true;
        }
    }
    int ifd() const { return ifd_; }
    // 0 where the IFD states no usable resolution.
    int32_t x_dpi() const { return stated_dpi(x_, units_per_inch()); }
    int32_t y_dpi() const { return stated_dpi(y_, units_per_inch()); }

  private:
    // ResolutionUnit 2 is the inch, 3 the centimetre; 1 (no absolute unit) and anything else
    // state no resolution.
    double units_per_inch() const { return unit_ == 2 ? 1.0 : unit_ == 3 ? 2.54 : 0.0; }

    int ifd_ = -1;
    double x_ = 0, y_ = 0;
    int32_t unit_ = 2;  // absent: the inch
    bool unitSeen_ = false;
};

// The profile entry both readers agree on: the first kTagIccProfile entry with a usable count.
bool is_profile_entry(const Entry& e) {
    return e.tag == kTagIccProfile && e.count > 0 && e.count <= kMaxIccProfileBytes;
}

}  // namespace

int32_t stated_dpi(double value, double unitsPerInch) {
    const double dpi = value * unitsPerInch;
    // NaN fails both comparisons.
    if (!(dpi >= 0.5 && dpi < kMaxStatedDpi + 0.5)) return 0;
    return int32_t(std::lround(dpi));
}

int tiff_info(ByteReader& in, ImageFileInfo* info) {
    int32_t* w = info->words;
    auto set = [w](int word, int32_t v) {
        if (w[word] == 0) w[word] = v;
    };
    IfdResolution res;
    const int result = walk_ifds(in, [&](const Entry& e) {
        if (e.ifd != res.ifd()) set(4, res.x_dpi());
        res.take(in, e);
        int32_t v;
        switch (e.tag) {
            case kTagImageWidth:
                set(0, e.value);
                break;
            case kTagImageLength:
                set(1, e.value);
                break;
            case kTagBitsPerSample:
                if (w[2] == 0 && first_value(in, e, v)) w[2] = v;
                break;
            case kTagCompression:
                set(11, e.value);
                break;
            case kTagStripOffsets:
                set(5, e.value);
                break;
            case kTagOrientation:
                set(10, e.value);
                break;
            case kTagSamplesPerPixel:
                set(3, e.value);
                break;
            case kTagRowsPerStrip:
                set(7, e.value);
                break;
            case kTagStripByteCounts:
                set(8, e.value);
                break;
            case kTagPlanarConfiguration:
                set(9, e.value);
                break;
            case kTagSampleFormat:
                if (w[12] == 0 && first_value(in, e, v)) w[12] = v;
                break;
            case kTagIccProfile:
                if (is_profile_entry(e)) set(6, int32_t(e.count));
                break;
            default:
                break;
        }
        return true;
    });
    set(4, res.x_dpi());
    return result;
}

bool exif_dpi(std::span<const uint8_t> tiff, int32_t& x, int32_t& y) {
    ByteReader in(tiff);
    IfdResolution res;
    // IFD0 describes the photo, IFD1 its thumbnail. A structure without header reads nothing.
    walk_ifds(in, [&](const Entry& e) {
        if (e.ifd > 0) return false;
        res.take(in, e);
        return true;
    });
    x = res.x_dpi();
    y = res.y_dpi();
    return x > 0;
}

int tiff_profile(ByteReader& in, uint8_t* buf, size_t capacity) {
    int copied = 0;
    const int r = walk_ifds(in, [&](const Entry& e) {
        if (!is_profile_entry(e)) return true;
        if (e.count <= capacity && buf && in.read_at(uint32_t(e.value), buf, e.count))
            copied = int(e.count);
        return false;
    });
    if (r == -2) return 0;
    if (r < 0) return r;
    return copied;
}

}  // namespace lv::fileio

int getTiffInfo(const char* path, ImageFileInfo* info) {
    lv::fileio::ByteReader in(path);
    if (!in.ok() || !info) return kErrOpen;
    return lv::fileio::tiff_info(in, info);
}

int tif_profile(const char* path, uint8_t* buf, size_t capacity) {
    lv::fileio::ByteReader in(path);
    if (!in.ok()) return kErrOpen;
    return lv::fileio::tiff_profile(in, buf, capacity);
}
