// Raw probe: LibRaw's identification of a raw file (opened, no unpack) condensed into the
// 72 words of RawInfo, plus the output colour space's matrix. LibRaw keeps some identification
// facts private; a subclass reads them (thumbnail offset, Fuji width, raw bits, samples and
// compression, the loader). Three tags come from LibRaw's EXIF-parser callback, taken only
// from the TIFF directories (0.20 marks those tags with the directory number above bit 20, or
// 0x30000 for Panasonic raw; EXIF-directory tags come unmarked). The Canon lens name is read
// by a small parser of ours, since LibRaw rewrites the text it keeps.
// All parser state lives in this call's objects: probes may run on any thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include <libraw/libraw.h>

#include "imaging/core/status.h"
#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/lvlibraw.h"
#include "imaging/fileio/raw_rules.h"
#include "imaging/fileio/tiff_format.h"

namespace lv::fileio {

RawOrientation raw_orientation(int flip) {
    const int d = ((flip + 3600) % 360 + 360) % 360;
    if (d == 90) return {6, true};
    if (d == 270) return {5, true};
    if (d == 180) return {3, false};
    return {flip, (flip & 4) != 0};
}

void fuji_geometry(int fujiWidth, int h, int32_t* outW, int32_t* outH) {
    constexpr double kSqrt2 = 1.414213562373095;
    *outW = static_cast<int32_t>((fujiWidth - 1) * kSqrt2);
    *outH = static_cast<int32_t>((h - (fujiWidth - 1)) * kSqrt2);
}

void apply_pixel_aspect(double aspect, int w, int h, int32_t* words) {
    if (!std::isfinite(aspect) || aspect <= 0 || aspect == 1.0) return;
    if (aspect >= 1)
        words[0] = scaled_word(w * aspect + 0.5, 1.0);
    else
        words[1] = scaled_word(h / aspect + 0.5, 1.0);
}

int matrix_flag_word(const char* cameraText, bool hasMatrix) {
    static constexpr const char* kFortyFive[] = {
        "Canon EOS-1D",  "Canon EOS-1DS",  "Phase One P45",  "Phase One P25", "Phase One P20",
        "Phase One P30", "Phase One P 45", "Phase One P 15", "Phase One P 30"};
    for (const char* prefix : kFortyFive)
        if (std::strncmp(cameraText, prefix, std::strlen(prefix)) == 0) return 45;
    return hasMatrix ? 1 : 0;
}

void fill_out_color_space(OutColorSpaceInfo* cs) {
    static constexpr float kSrgb[9] = {0.412453f, 0.357580f, 0.180423f, 0.212671f, 0.715160f,
                                       0.072169f, 0.019334f, 0.119193f, 0.950227f};
    static constexpr float kAdobe[9] = {0.5767f,    0.18556f,   0.188212f,  0.297361f, 0.627355f,
                                        0.0752847f, 0.0270328f, 0.0706879f, 0.991248f};
    static constexpr float kProPhoto[9] = {0.797675f, 0.135192f, 0.0313534f, 0.28804f, 0.711874f,
                                           0.000086f, 0.0f,      0.0f,       0.82521f};
    float* w = cs->words;
    const int code = w[0] > 0 ? static_cast<int>(w[0]) : 0;
    std::copy(kSrgb + 1, kSrgb + 9, w + 1);
    w[9] = 0.9504f;
    w[10] = 1.0f;
    w[11] = 1.08896f;
    if (w[0] <= 0) {
        w[0] = kSrgb[0];
    } else if (code == 3) {
        // Camera-native: no matrix is known here; the XYZ rows' cross terms are cleared.
        w[10] = 1.0f;
        std::fill(w + 4, w + 8, 0.0f);
    } else if (code == 2) {
        std::copy(kProPhoto, kProPhoto + 9, w);
        w[9] = 0.9643f;
        w[10] = 1.0f;
        w[11] = 0.8251f;
    } else if (code == 1 || code >= 4) {
        std::copy(kAdobe, kAdobe + 9, w);
    }
}

void raw_date_text(int64_t t, char out[20]) {
    std::memset(out, 0, 20);
    if (t == 0) return;
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    if (!localtime_r(&tt, &local)) return;
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    if (n != 19) return;  // a year outside 0-9999 has no place in the 19-character form
    std::memcpy(out, text, 19);
}

int32_t scaled_word(double v, double scale) {
    double x = v * scale;
    if (!std::isfinite(x)) return 0;
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    // LibRaw keeps these values in single precision (1/100 s is 0.0099999998); the product is
    // rounded to single precision so that the float's noise does not truncate 1000 to 999.
    if (std::fabs(x) < -kMin) x = double(float(x));
    return static_cast<int32_t>(std::clamp(std::trunc(x), kMin, kMax));
}

namespace {

// The three focal-plane and 35 mm tags, as met in the TIFF directories of one identification.
struct TiffDirTags {
    double focal_plane_x = 0;
    int focal_plane_unit = 0;
    int focal_35mm = 0;
};

bool read_exact(LibRaw_abstract_datastream* s, uint8_t* dst, int n) {
    return s->read(dst, 1, n) == n;
}

uint32_t get_u32(const uint8_t* p, bool little) {
    return little ? load_le32(p) : load_be32(p);
}

// One number of a numeric TIFF type at the stream's position, as a real number.
bool read_real(LibRaw_abstract_datastream* s, int type, bool little, double* v) {
    uint8_t b[8];
    switch (type) {
        case 1:
        case 6:
            if (!read_exact(s, b, 1)) return false;
            *v = type == 1 ? b[0] : static_cast<int8_t>(b[0]);
            return true;
        case 3:
        case 8: {
            if (!read_exact(s, b, 2)) return false;
            const uint16_t u = little ? load_le16(b) : load_be16(b);
            *v = type == 3 ? u : static_cast<int16_t>(u);
            return true;
        }
        case 4:
        case 9:
            if (!read_exact(s, b, 4)) return false;
            *v = type == 4 ? double(get_u32(b, little)) : double(int32_t(get_u32(b, little)));
            return true;
        case 5:
        case 10: {
            if (!read_exact(s, b, 8)) return false;
            const uint32_t n = get_u32(b, little), d = get_u32(b + 4, little);
            const double num = type == 5 ? double(n) : double(int32_t(n));
            const double den = type == 5 ? double(d) : double(int32_t(d));
            *v = den != 0 ? num / den : 0.0;
            return true;
        }
        case 11: {
            if (!read_exact(s, b, 4)) return false;
            const uint32_t u = get_u32(b, little);
            float f;
            std::memcpy(&f, &u, 4);
            *v = f;
            return true;
        }
        case 12: {
            if (!read_exact(s, b, 8)) return false;
            uint64_t u = 0;
            for (int i = 0; i < 8; ++i)
                u |= uint64_t(b[little ? i : 7 - i]) << (8 * i);
            double d;
            std::memcpy(&d, &u, 8);
            *v = d;
            return true;
        }
        default:
            return false;
    }
}

void on_exif_tag(void* context, int tag, int type, int len, unsigned ord, void* ifp, INT64) {
    // Tags of the TIFF directories carry a mark above bit 16; those of the EXIF directory
    // come plain and are not ours to take.
    const bool tiff_directory = (tag >> 20) != 0 || (tag >> 16) == 3;
    if (!tiff_directory || len < 1 || !ifp) return;
    auto* tags = static_cast<TiffDirTags*>(context);
    auto* s = static_cast<LibRaw_abstract_datastream*>(ifp);
    const bool little = ord == 0x4949;
    uint8_t b[2];
    switch (tag & 0xffff) {
        case kTagFocalPlaneXResolution: {
            double v = 0;
            if (read_real(s, type, little, &v)) tags->focal_plane_x = v;
            break;
        }
        case kTagFocalPlaneResolutionUnit:
            if (read_exact(s, b, 2)) tags->focal_plane_unit = little ? load_le16(b) : load_be16(b);
            break;
        case kTagFocalLengthIn35mmFilm:
            if (read_exact(s, b, 2)) tags->focal_35mm = little ? load_le16(b) : load_be16(b);
            break;
        default:
            break;
    }
}

// Reads what LibRaw keeps private about the identification.
class RawIdentification : public LibRaw {
  public:
    RawIdentification() : LibRaw(kNoErrorCallbacks) {}
    // LibRaw's default memory and data error callbacks print; the codes say enough.
    static constexpr unsigned kNoErrorCallbacks = 1 | 2;

    int64_t thumbnail_offset() const { return libraw_internal_data.internal_data.toffset; }
    int fuji_width() const { return libraw_internal_data.internal_output_params.fuji_width; }
    unsigned raw_bps() const { return libraw_internal_data.unpacker_data.tiff_bps; }
    unsigned raw_samples() const { return libraw_internal_data.unpacker_data.tiff_samples; }
    unsigned raw_compression() const { return libraw_internal_data.unpacker_data.tiff_compress; }
    bool kodak_ycbcr() {
        libraw_decoder_info_t di{};
        if (get_decoder_info(&di) != LIBRAW_SUCCESS || !di.decoder_name) return false;
        return std::strcmp(di.decoder_name, "kodak_ycbcr_load_raw()") == 0;
    }
    // LibRaw works in raw colour only when neither its camera table nor the file gave a
    // camera matrix.
    bool has_matrix() const { return !libraw_internal_data.internal_output_params.raw_color; }
};

int probe(const char* path, OutColorSpaceInfo* cs, RawInfo* info) {
    char lens[64] = {};          // per call: a probe never sees another file's lens
    RawFileStream stream(path);  // outlives raw, which reads from it
    if (!stream.valid()) return kErrOpen;
    {
        LibRawRefusal refusal;
        {
            ByteReader header(stream.file());
            refusal = libraw_refusal(header);
        }
        if (refusal != LibRawRefusal::None) {
            std::fprintf(stderr, "get_raw_info: refused: %s\n", libraw_refusal_text(refusal));
            return kErrRawRefused;
        }
    }
    if (stream.seek(0, SEEK_SET) != 0) return kErrOpen;
    auto raw = std::make_unique<RawIdentification>();
    TiffDirTags tags;
    raw->set_exifparser_handler(on_exif_tag, &tags);
    const int opened = raw->open_datastream(&stream);
    raw->set_exifparser_handler(nullptr, nullptr);

    int32_t* w = info->words;
    const unsigned bps = raw->raw_bps(), spp = raw->raw_samples();
    w[15] = static_cast<int32_t>((bps << 8) | spp | (raw->raw_compression() << 16));

    const auto& id = raw->imgdata.idata;
    char camera[130];
    std::snprintf(camera, sizeof camera, "%s %s", id.make, id.model);
    const int raw_count = opened == LIBRAW_SUCCESS ? int(id.raw_count) : 0;
    std::fprintf(stderr, "get_raw_info: %d  - spp: %d  bps: %d  camera: %s\n", raw_count, int(spp),
                 int(bps), camera);
    if (raw_count == 0) return -2;

    const auto& S = raw->imgdata.sizes;
    const uint64_t fileBytes = stream.bytes();
    if (!raw_data_plausible(S.raw_width, S.raw_height, fileBytes)) {
        std::fprintf(stderr, "get_raw_info: a %d x %d sensor cannot be coded in %llu bytes\n",
                     int(S.raw_width), int(S.raw_height),
                     static_cast<unsigned long long>(fileBytes));
        return kErrRawDataMissing;
    }
    int wd = S.width, ht = S.height;  // sensor orientation
    if (raw->kodak_ycbcr()) {
        wd += wd & 1;
        ht += ht & 1;
    }
    w[4] = wd;
    w[5] = ht;
    int32_t W = wd, H = ht;
    if (raw->fuji_width() > 0) fuji_geometry(raw->fuji_width(), ht, &W, &H);
    const RawOrientation o = raw_orientation(S.flip);
    w[0] = o.swap ? H : W;
    w[1] = o.swap ? W : H;
    apply_pixel_aspect(S.pixel_aspect, wd, ht, w);

    w[2] = 3;
    w[3] = 16;
    w[6] = 32;
    const auto& other = raw->imgdata.other;
    w[7] = scaled_word(other.shutter, 100000);
    w[8] = scaled_word(other.aperture, 100000);
    w[9] = scaled_word(other.iso_speed, 1);
    w[11] = scaled_word(other.focal_len, 100000);
    w[12] = tags.focal_35mm;
    w[13] = scaled_word(tags.focal_plane_x, 100000);
    w[14] = tags.focal_plane_unit;
    const int64_t toff = raw->thumbnail_offset();
    const bool thumb = toff > 0 && toff <= std::numeric_limits<int32_t>::max() &&
                       raw->imgdata.thumbnail.tlength > 0;
    w[16] = thumb ? static_cast<int32_t>(toff) : 0;
    w[17] = thumb ? scaled_word(raw->imgdata.thumbnail.tlength, 1) : 0;
    w[18] = o.code;

    auto* bytes = reinterpret_cast<char*>(w);
    std::memset(bytes + 140, 0, 64);
    std::memcpy(bytes + 140, camera, std::min<size_t>(std::strlen(camera), 64));
    raw_date_text(other.timestamp, bytes + 204);
    if (std::strcmp(id.make, "Canon") == 0) read_canon_lens(path, lens);
    std::memcpy(bytes + 224, lens, 64);

    fill_out_color_space(cs);
    w[10] = matrix_flag_word(camera, raw->has_matrix());

    std::fprintf(stderr,
                 "get_raw_info rawInfo: %d x %d - %d x %d - flip: %d - rawInfo15: %d -> %d %d vs "
                 "%d %d\n",
                 w[0], w[1], w[4], w[5], w[18], w[15], (w[15] >> 8) & 0xff, w[15] & 0xff, int(bps),
                 int(spp));
    return 16;
}

}  // namespace
}  // namespace lv::fileio

int get_raw_info(const char* path, OutColorSpaceInfo* cs, RawInfo* info) {
    if (!path || !cs || !info) return kErrOpen;
    try {
        return lv::fileio::probe(path, cs, info);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    } catch (...) {
        return -2;
    }
}
