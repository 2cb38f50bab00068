// Raw converter: decodes and processes a raw file with LVLibRaw and maps the processed
// 16-bit values through an output curve (BT.709 transfer function or linear) into the
// caller's buffer as interleaved RGB, or samples it into a small 8-bit preview. The output is
// in sensor orientation. The camera model for the curve's D2X rule comes from this call's own
// identification of the file. Failures return a negative code and leave the buffer untouched;
// nothing is written past 8 x max(word 0 x word 1, word 4 x word 5) bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/status.h"
#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/lvlibraw.h"
#include "imaging/fileio/raw_rules.h"

namespace lv::fileio {

bool temperature_user_mul(int kelvin, const float camXyz[4][3], float userMul[4]) {
    if (kelvin < 1 || kelvin > 50000) return false;
    float xyz[3] = {0, 0, 0};
    dclib_kelvin2XYZ(kelvin, xyz);
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = camXyz[k][0] * xyz[0] + camXyz[k][1] * xyz[1] + camXyz[k][2] * xyz[2];
    if (!(c[1] > 0)) return false;
    userMul[1] = 1.0f;
    userMul[3] = 1.0f;
    if (c[0] > 0) userMul[0] = c[1] / c[0];
    if (c[2] > 0) userMul[2] = c[1] / c[2];
    return true;
}

uint64_t raw_buffer_bytes(const RawInfo* info) {
    auto area = [](int32_t a, int32_t b) {
        return a > 0 && b > 0 ? uint64_t(a) * uint64_t(b) : uint64_t(0);
    };
    const int32_t* w = info->words;
    return 8 * std::max(area(w[0], w[1]), area(w[4], w[5]));
}

namespace {

// Interpolation quality of each conversion type and whether mode 100 may be asked for.
struct TypePlan {
    int quality;
    bool highlight_allowed;
};
TypePlan plan_for(int type) {
    switch (type) {
        case 2:
            return {0, false};
        case 10:
            return {0, true};
        case 12:
            return {3, true};
        case 22:
            return {0, false};
        default:
            return {2, true};
    }
}

int libraw_failure(int code) {
    // LibRaw's codes are negative; an errno-style positive one is negated.
    return code < 0 ? code : -code;
}

int write_preview(const LVLibRaw& raw, const uint16_t* curve, int W, int H, RawInfo* info, int bgr,
                  uint64_t capacity, uint8_t* out) {
    int32_t* w = info->words;
    std::fprintf(stderr,
                 "raw_convert2 - generating raw preview from %d x %d  at %d x %d (vs %1.0f)\n", W,
                 H, w[2], w[3], W > 0 ? double(H) * w[2] / W : 0.0);
    const int pw = std::min(w[2], W);
    const int ph = std::min(w[3], H);
    w[2] = pw;
    w[3] = ph;
    const float sx = pw > 0 ? float(W) / float(pw) : 0.0f;
    const float sy = ph > 0 ? float(H) / float(ph) : sx;
    std::fprintf(stderr, " scaleY: %1.0f (vs %1.0f)\n", sy, sx);
    if (ph <= 0) return 0;
    if (pw <= 0) return ph;
    if (uint64_t(3) * uint64_t(pw) * uint64_t(ph) > capacity) {
        std::fprintf(stderr, "raw_convert2: a preview of %d x %d does not fit the buffer\n", pw,
                     ph);
        return -100;
    }
    const auto* image = raw.imgdata.image;
    const int r0 = bgr ? 2 : 0, r2 = bgr ? 0 : 2;
    for (int i = 0; i < ph; ++i) {
        const int sr = std::min(static_cast<int>(i * sy), H - 1);
        uint8_t* row = out + size_t(i) * 3 * pw;
        for (int j = 0; j < pw; ++j) {
            const int sc = std::min(static_cast<int>(j * sx), W - 1);
            const auto* px = image[size_t(sr) * W + sc];
            row[3 * j + r0] = uint8_t(curve[px[0]] >> 8);
            row[3 * j + 1] = uint8_t(curve[px[1]] >> 8);
            row[3 * j + r2] = uint8_t(curve[px[2]] >> 8);
        }
    }
    return ph;
}

int convert(const char* path, const RawConvertOptions* options, RawInfo* info, int rowStride,
            int bgr, uint16_t* buf) {
    const int type = options->words[0];
    const TypePlan plan = plan_for(type);
    // The memory and data error callbacks of LibRaw print; our codes say enough.
    RawFileStream stream(path);  // outlives raw, which reads from it
    if (stream.valid()) {
        ByteReader header(stream.file());
        const LibRawRefusal refusal = libraw_refusal(header);
        if (refusal != LibRawRefusal::None) {
            std::fprintf(stderr, "raw_convert2: refused: %s\n", libraw_refusal_text(refusal));
            return LIBRAW_FILE_UNSUPPORTED;
        }
    }
    auto raw = std::make_unique<LVLibRaw>(1 | 2);
    int r = stream.valid() && stream.seek(0, SEEK_SET) == 0 ? raw->open_datastream(&stream)
                                                            : LIBRAW_IO_ERROR;
    if (r != LIBRAW_SUCCESS) {
        std::fprintf(stderr, "Error loading RAW: %s\n", libraw_strerror(r));
        return libraw_failure(r);
    }
    // A file stripped of its image data keeps a header that LibRaw accepts; its pixels would
    // come out black or as noise.
    const auto& sizes = raw->imgdata.sizes;
    const uint64_t fileBytes = stream.bytes();
    if (!raw_data_plausible(sizes.raw_width, sizes.raw_height, fileBytes)) {
        std::fprintf(stderr, "raw_convert2: a %d x %d sensor cannot be coded in %llu bytes\n",
                     int(sizes.raw_width), int(sizes.raw_height),
                     static_cast<unsigned long long>(fileBytes));
        return LIBRAW_DATA_ERROR;
    }
    r = raw->unpack();
    if (r != LIBRAW_SUCCESS) {
        std::fprintf(stderr, "Error unpacking RAW: %s\n", libraw_strerror(r));
        return libraw_failure(r);
    }

    auto& O = raw->imgdata.params;
    O.half_size = 0;
    O.user_qual = plan.quality;
    std::fprintf(stderr, "raw_convert2 / LibRaw used for %s  (convType: %d)\n", path, type);
    if (options->words[3] == 1 && plan.highlight_allowed) O.highlight = 100;
    switch (options->words[1]) {
        case 0:
            O.output_color = 1;
            break;
        case 1:
            O.output_color = 2;
            break;
        case 2:
            O.output_color = 4;
            break;
        default:
            break;
    }
    O.use_camera_wb = 1;
    if (temperature_user_mul(options->words[2], raw->imgdata.color.cam_xyz, O.user_mul))
        O.use_camera_wb = 0;

    r = raw->lv_raw_process(info);
    if (r < 0) {
        std::fprintf(stderr, "Error processing RAW: code %d\n", r);
        return r;
    }

    // The stretch of non-square pixels and the 45-degree Fuji layout resize the image after
    // the unpack: its size is then in width and height, while iwidth and iheight keep the
    // unpacked size. Output at half size (where they differ anyway) is never asked for.
    const auto& S = raw->imgdata.sizes;
    if (raw->shrunk()) return -100;
    const int W = S.width, H = S.height;
    const uint64_t capacity = raw_buffer_bytes(info);
    if (!raw->imgdata.image || W <= 0 || H <= 0) return -100;
    std::vector<uint16_t> curve(65536);
    srgb_curve(curve.data(), type, raw->imgdata.idata.model);
    if (type == 2) {
        info->words[0] = W;
        info->words[1] = H;
        return write_preview(*raw, curve.data(), W, H, info, bgr, capacity,
                             reinterpret_cast<uint8_t*>(buf));
    }
    if (uint64_t(6) * uint64_t(W) * uint64_t(H) > capacity) {
        std::fprintf(stderr,
                     "raw_convert2: processed image %d x %d does not fit the buffer (%llu bytes)\n",
                     W, H, static_cast<unsigned long long>(capacity));
        return -100;
    }

    uint64_t row = 3 * uint64_t(W);  // samples
    if (rowStride > 0 && uint64_t(rowStride) > row) {
        row = uint64_t(rowStride);
        if (2 * row * uint64_t(H) > capacity) {
            std::fprintf(stderr, "raw_convert2: rows of %d samples do not fit the buffer\n",
                         rowStride);
            return -100;
        }
    }

    info->words[0] = W;
    info->words[1] = H;

    if (rowStride == -4) {
        const uint64_t padded = (row + 3) / 4 * 4;
        if (2 * padded * uint64_t(H) <= capacity) {
            row = padded;
            info->words[4] = static_cast<int32_t>(padded);
        }
    }
    const auto* image = raw->imgdata.image;
    const int first = bgr ? 2 : 0, last = bgr ? 0 : 2;
    for (int y = 0; y < H; ++y) {
        const auto* src = image + size_t(y) * W;
        uint16_t* dst = buf + size_t(y) * row;
        for (int x = 0; x < W; ++x) {
            dst[3 * x + first] = curve[src[x][0]];
            dst[3 * x + 1] = curve[src[x][1]];
            dst[3 * x + last] = curve[src[x][2]];
        }
    }
    return H;
}

}  // namespace
}  // namespace lv::fileio

void srgb_curve(uint16_t* curve, int convType, const char* cameraModel) {
    const float D = cameraModel && std::strcmp(cameraModel, "D2X") == 0 ? 64000.0f : 65535.0f;
    const bool linear = convType == 1;
    for (int i = 0; i < 65536; ++i) {
        float v = float(i) / D;
        if (!linear) v = v > 0.018f ? 1.099f * std::pow(v, 0.45f) - 0.099f : 4.5f * v;
        const int e = static_cast<int>(v * 65536.0f);
        curve[i] = static_cast<uint16_t>(std::clamp(e, 0, 65535));
    }
}

void dclib_kelvin2XYZ(int kelvin, float* xyz) {
    const float T = float(kelvin);
    const float T2 = T * T, T3 = T2 * T;
    double x;
    if (T > 7000)
        x = 0.23704 + 247.48 / T + 1.9018e6 / T2 - 2.0064e9 / T3;
    else
        x = 0.244063 + 99.11 / T + 2.9678e6 / T2 - 4.607e9 / T3;
    const float xf = float(x);
    const float y = -3 * xf * xf + 2.87f * xf - 0.275f;
    if (y == 0) return;
    xyz[0] = xf / y;
    xyz[1] = 1.0f;
    xyz[2] = (1 - xf - y) / y;
}

int raw_convert2(int, const char* path, const RawConvertOptions* options, RawInfo* info,
                 int rowStride, int bgr, uint16_t* buf) {
    if (!path || !options || !info || !buf) return kErrOpen;
    try {
        return lv::fileio::convert(path, options, info, rowStride, bgr, buf);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    } catch (...) {
        return -100;
    }
}

int raw_convert(int nThreads, const char* path, const RawConvertOptions* options, RawInfo* info,
                int rowStride, int bgr, uint16_t* buf) {
    if (options && info)
        std::printf(
            "raw_convert temperature=%d    rawInfo: %d x %d   convType: %d  -  raw_bps: %d  "
            "raw_spp: %d\n",
            options->words[2], info->words[0], info->words[1], options->words[0],
            (info->words[15] >> 8) & 0xff, info->words[15] & 0xff);
    return raw_convert2(nThreads, path, options, info, rowStride, bgr, buf);
}
