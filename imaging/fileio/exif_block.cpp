// The older EXIF parser: a TIFF structure, or a JPEG APP1 EXIF segment, held in memory,
// turned into an ExifBuf. It reads IFD0, the EXIF sub-IFD of IFD0 and the rest of the IFD
// chain, entry by entry, into an ExifTagState that each call owns.
//
// Usable positions lie below L = the data length - the base - 16 (IFDs must fit within L).
// Values are read only where they lie inside the structure; the model and the date are cut to
// 63 and 19 characters so that they stay NUL-terminated. The chain ends at a position
// already read, so that a loop of IFDs cannot keep it going.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

// With IFD0 counted, at most 256 positions are recorded, so even a chain of distinct positions
// ends.
constexpr int kMaxChain = 256;

// `ordre` 1 selects big-endian, any other value little-endian; positions are relative to the first
// byte of `tiff`.
ByteReader structure_reader(const uint8_t* tiff, size_t length, int ordre) {
    ByteReader in({tiff, length});
    in.set_order(ordre == 1 ? ByteOrder::Big : ByteOrder::Little);
    return in;
}

// Rounds to the nearest integer and holds the result at INT32_MAX: a shutter of 1e-12 s gives
// 1e12, stored as 2147483647.
int32_t clamp_rint(double v) {
    const double r = std::rint(v);
    return r >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                            : int32_t(r);
}

// Copies at most max characters of a text value and terminates them.
void copy_text(const uint8_t* src, size_t n, char* out) {
    // Writes n characters and a NUL at `out[n]`, so `out` needs n + 1 bytes; `text` passes at most
    // capacity - 1.
    std::memcpy(out, src, n);
    out[n] = 0;
}

}  // namespace
}  // namespace lv::fileio

// Reads `cntDir` 12-byte entries after the IFD's 2-byte count, stores recognised tags in `st`,
// stops at the first entry outside the data, and returns the last ExifIfd position met, or 0.
int getExifTags(int64_t position, const uint8_t* tiff, size_t tiffLength, int cntDir, int ordre,
                ExifTagState* st) {
    using namespace lv::fileio;
    if (!tiff || !st || position < 0 || cntDir <= 0) return 0;
    ByteReader in = structure_reader(tiff, tiffLength, ordre);
    int result = 0;
    for (int i = 0; i < cntDir; ++i) {
        uint8_t e[12];
        if (!in.read_at(uint64_t(position) + 2 + 12 * uint64_t(i), e, 12)) break;
        const uint16_t tag = in.get16(e);
        const uint16_t type = in.get16(e + 2);
        const uint32_t count = in.get32(e + 4);
        const uint32_t field = in.get32(e + 8);
        // Types above 8 are skipped, except that ShutterSpeedValue passes up to SRATIONAL, the
        // only type its case reads.
        if (type > 8 && !(tag == kTagShutterSpeedValue && type <= kTiffSRational)) continue;
        // Up to 4 bytes stand in the value field, longer values at the position it holds.
        const uint64_t bytes = uint64_t(count) * tiff_type_bytes(type);
        // A value of 5 bytes or more is read at the position in `field`; a shorter one comes from
        // the field itself, where asking for more than 4 bytes fails, so a RATIONAL with count 0
        // is refused.
        auto value = [&](void* dst, size_t len) {
            if (bytes >= 5) return in.read_at(field, dst, len);
            if (len > 4) return false;
            std::memcpy(dst, e + 8, len);
            return true;
        };
        auto rational = [&](uint32_t& num, uint32_t& den) {
            uint8_t v[8];
            if (!value(v, 8)) return false;
            num = in.get32(v);
            den = in.get32(v + 4);
            return true;
        };
        // When the read fails, the destination keeps what it held.
        auto text = [&](char* out, size_t capacity) {
            uint8_t v[64];
            const size_t n = std::min<size_t>(count, capacity - 1);
            if (value(v, n)) copy_text(v, n, out);
        };
        uint32_t num, den;
        switch (tag) {
            case kTagModel:
                if (type == kTiffAscii) text(st->model, sizeof st->model);
                break;
            // Taken as is whatever the type; `get_meta_data` turns it into a position in its data.
            case kTagJpegInterchangeFormat:
                st->thumb_offset = int32_t(field);
                break;
            case kTagJpegInterchangeFormatLength:
                st->thumb_datalen = int32_t(field);
                break;
            case kTagExposureTime:
                if (type == kTiffRational && rational(num, den)) {
                    st->numExposure = int32_t(num);
                    st->denExposure = int32_t(den);
                }
                break;
            case kTagFNumber:
                if (type == kTiffRational && rational(num, den)) {
                    st->numAperture = int32_t(num);
                    st->denAperture = int32_t(den);
                }
                break;
            case kTagExifIfd:
                result = int32_t(field);
                break;
            // The first SHORT of the value field; a later ExposureIndex fills `iso` only while
            // this is 0.
            case kTagIsoSpeedRatings:
                if (type == kTiffShort) st->iso = in.get16(e + 8);
                break;
            case kTagDateTimeOriginal:
                if (type == kTiffAscii) text(st->date_time, sizeof st->date_time);
                break;
            // An APEX value v gives 2^-v seconds, so 6 gives 1/64; a zero denominator takes the
            // numerator alone, and v = 0 leaves `shutter` at 0, which `get_meta_data` ignores.
            case kTagShutterSpeedValue:
                if (type == kTiffSRational && rational(num, den)) {
                    const int32_t n = int32_t(num), d = int32_t(den);
                    st->shutter = d != 0 ? float(n) / float(d) : float(n);
                    if (st->shutter != 0.0f) st->shutter = std::pow(2.0f, -st->shutter);
                }
                break;
            // Either APEX aperture Av gives f = 2^(Av/2), so Av 5 gives about 5.66; it applies
            // only while no FNumber or earlier aperture has set `numAperture`.
            case kTagApertureValue:
            case kTagMaxApertureValue:
                if (type == kTiffRational && st->numAperture == 0 && rational(num, den)) {
                    const float f = std::pow(2.0f, float(num) / float(den) / 2.0f);
                    rational_from_value(f, 100, &st->numAperture, &st->denAperture);
                }
                break;
            case kTagFocalLength:
                if (type == kTiffRational && rational(num, den)) {
                    st->numFocal = int32_t(num);
                    st->denFocal = int32_t(den);
                }
                break;
            case kTagFocalPlaneXResolution:
                if (type == kTiffRational && rational(num, den)) {
                    st->numFPX = int32_t(num);
                    st->denFPX = int32_t(den);
                }
                break;
            case kTagFocalPlaneResolutionUnit:
                if (type == kTiffShort) st->fpUnit = in.get16(e + 8);
                break;
            // Stands in for a missing ISO only: 800/2 gives 400, and a denominator of 0 or below
            // keeps the numerator.
            case kTagExposureIndex:
                if (type == kTiffRational && st->iso == 0 && rational(num, den)) {
                    const int32_t n = int32_t(num), d = int32_t(den);
                    st->iso = d > 0 ? n / d : n;
                }
                break;
            case kTagFocalLengthIn35mmFilm:
                if (type == kTiffShort) st->focal35 = in.get16(e + 8);
                break;
            default:
                break;
        }
    }
    return result;
}

// Returns 1 once a TIFF structure is found, else 0; `exif` is zeroed first, so anything not found
// reads 0.
int get_meta_data(const uint8_t* data, size_t length, ExifBuf* exif, bool* exifHeaderOk) {
    using namespace lv::fileio;
    if (exifHeaderOk) *exifHeaderOk = true;
    if (!exif) return 0;
    std::memset(exif, 0, sizeof *exif);
    static const uint8_t kNothing = 0;
    if (!data) data = &kNothing, length = 0;
    ExifTagState st{};

    // Where the structure starts: at once for a TIFF, else after the APP1 marker, its length
    // and "Exif\0\0".
    uint64_t base = 0, start = 0;
    const bool tiff_first =
        length >= 2 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'));
    if (!tiff_first) {
        // The first 0xE1, 0xD9 or 0xDA byte is the marker and `base` the index after it. With FF
        // E1 at 2 and 3, `base` is 4, the length is at 4 and 5, Exif\0\0 at 6, and the structure
        // at 12. The header is checked only for 0xE1 or no hit.
        const uint8_t* hit = std::find_if(
            data, data + length, [](uint8_t b) { return b == 0xE1 || b == 0xD9 || b == 0xDA; });
        base = uint64_t(hit - data) + (hit != data + length ? 1 : 0);
        if (hit == data + length || *hit == 0xE1) {
            const bool ok = base + 8 <= length && std::memcmp(data + base + 2, "Exif\0\0", 6) == 0;
            if (!ok && exifHeaderOk) *exifHeaderOk = false;
        }
        start = base + 8;
    }
    if (start + 8 > length) return 0;
    const uint8_t* tiff = data + start;
    const bool big = std::memcmp(tiff, "MM\0*", 4) == 0;
    if (!big && std::memcmp(tiff, "II*\0", 4) != 0) return 0;
    const int ordre = big ? 1 : 0;
    const size_t tiff_length = length - start;
    ByteReader in = structure_reader(tiff, tiff_length, ordre);
    // Zero or negative for a short span, which makes every IFD fail `fits`; 1000 bytes of TIFF
    // give 984.
    const int64_t usable = int64_t(length) - int64_t(base) - 16;

    // An IFD at pos with its entry count; true when it fits within the usable length.
    auto fits = [&](uint64_t pos, int& count) {
        uint16_t n;
        // With `usable` 984, an IFD at 900 with 10 entries ends at 1022 and is refused.
        if (int64_t(pos) >= usable || !in.seek(pos) || !in.u16(n)) return false;
        count = n;
        return int64_t(pos + 12 * uint64_t(count) + 2) <= usable;
    };
    auto next_of = [&](uint64_t pos, int count) -> uint64_t {
        uint32_t next;
        if (!in.seek(pos + 2 + 12 * uint64_t(count)) || !in.u32(next)) return 0;
        // A next position of 0, one with the high bit set, or one at or beyond `usable` ends the
        // chain.
        if ((next & 0x80000000u) || next == 0 || int64_t(next) >= usable) return 0;
        return next;
    };

    uint32_t ifd0 = 0;
    in.seek(4);
    in.u32(ifd0);
    int count;
    if (fits(ifd0, count)) {
        const int sub = getExifTags(int64_t(ifd0), tiff, tiff_length, count, ordre, &st);
        int sub_count;
        // The sub-IFD's own ExifIfd return is ignored.
        if (sub > 0 && int64_t(sub) < usable && fits(uint64_t(sub), sub_count))
            getExifTags(sub, tiff, tiff_length, sub_count, ordre, &st);
        std::vector<uint64_t> seen = {ifd0};
        for (uint64_t pos = next_of(ifd0, count); pos != 0 && int(seen.size()) < kMaxChain;) {
            // A position already visited ends the chain, so IFDs pointing at each other are read
            // once.
            if (std::find(seen.begin(), seen.end(), pos) != seen.end()) break;
            seen.push_back(pos);
            if (!fits(pos, count)) break;
            getExifTags(int64_t(pos), tiff, tiff_length, count, ordre, &st);
            pos = next_of(pos, count);
        }
    }

    // Without ExposureTime, the fraction comes from the shutter speed: from 1 s up as whole
    // seconds (2.4 s gives 2/1), below as 1/n (1/64 s gives 1/64).
    if ((st.numExposure == 0 || st.denExposure == 0) && st.shutter > 0.0f &&
        std::isfinite(st.shutter)) {
        if (st.shutter >= 1.0f) {
            st.numExposure = clamp_rint(st.shutter);
            st.denExposure = 1;
        } else {
            st.numExposure = 1;
            st.denExposure = clamp_rint(1.0 / double(st.shutter));
        }
    }

    int32_t* w = exif->words;
    w[kExifWordExposureTime] = st.numExposure;
    w[kExifWordExposureTime + 1] = st.denExposure;
    w[kExifWordFNumber] = st.numAperture;
    w[kExifWordFNumber + 1] = st.denAperture;
    w[kExifWordIso] = st.iso;
    w[kExifWordFocalLength] = st.numFocal;
    w[kExifWordFocalLength + 1] = st.denFocal;
    w[kExifWordFocalLength35mm] = st.focal35;
    w[kExifWordFocalPlaneXResolution] = st.numFPX;
    w[kExifWordFocalPlaneXResolution + 1] = st.denFPX;
    w[kExifWordResolutionUnit] = st.fpUnit;
    if (st.thumb_datalen > 0) {
        // The thumbnail's position in data, kept only when the whole thumbnail is there.
        const uint64_t pos = start + uint32_t(st.thumb_offset);
        // Start 12, offset 8000 and length 5000 need at least 13012 bytes of data.
        if (pos <= uint64_t(std::numeric_limits<int32_t>::max()) &&
            pos + uint64_t(st.thumb_datalen) <= length) {
            w[kExifWordThumbnailPosition] = int32_t(pos);
            w[kExifWordThumbnailLength] = st.thumb_datalen;
        }
    }
    // `st` was value-initialised, so a model or date never read is an empty string.
    std::memcpy(exif->model, st.model, sizeof exif->model);
    std::memcpy(exif->date, st.date_time, sizeof exif->date);
    return 1;
}
