// downsample_decimate: nearest-sample reduction of interleaved 8-bit or 16-bit
// images and of 1-bit masks (the step-2 zoom reduces the ghost mask with it).
//
// Output (k, i) takes source column trunc(k x inW / outW) and row
// trunc(i x inH / outH), single precision, held inside the image. 16-bit sources
// give 8-bit outputs (the high byte); mask bits are only set.
#include <algorithm>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

using lv_core_internal::Channels;
using lv_core_internal::three_channels;

template <typename In>
void decimate_interleaved(int inW, int inH, int outW, int outH, int inSpp, int outSpp, int inRow,
                          int outRow, const In* src, uint8_t* dst) {
    const float sx = float(inW) / float(outW);
    const float sy = float(inH) / float(outH);
    const Channels ci = three_channels(inSpp);
    const Channels co = three_channels(outSpp);
    const size_t inStep = size_t(std::max<int64_t>(inRow, int64_t(inSpp) * inW));
    const size_t outStep = size_t(std::max<int64_t>(outRow, int64_t(outSpp) * outW));
    for (int i = 0; i < outH; ++i) {
        const int r = std::min(int(float(i) * sy), inH - 1);
        const In* s = src + size_t(r) * inStep;
        uint8_t* d = dst + size_t(i) * outStep;
        for (int k = 0; k < outW; ++k) {
            const In* p = s + size_t(std::min(int(float(k) * sx), inW - 1)) * size_t(inSpp);
            uint8_t* q = d + size_t(k) * size_t(outSpp);
            q[co.first] = lv_core_internal::narrow_sample<uint8_t>(p[ci.first]);
            q[co.middle] = lv_core_internal::narrow_sample<uint8_t>(p[ci.middle]);
            q[co.last] = lv_core_internal::narrow_sample<uint8_t>(p[ci.last]);
        }
    }
}

void decimate_bits(int inW, int inH, int outW, int outH, const uint8_t* src, uint8_t* dst) {
    const float sx = float(inW) / float(outW);
    const float sy = float(inH) / float(outH);
    for (int i = 0; i < outH; ++i) {
        const size_t r = size_t(std::min(int(float(i) * sy), inH - 1));
        for (int k = 0; k < outW; ++k) {
            const size_t c = size_t(std::min(int(float(k) * sx), inW - 1));
            const size_t from = r * size_t(inW) + c;
            if (src[from >> 3] & (0x80 >> (from & 7))) {
                const size_t to = size_t(i) * size_t(outW) + size_t(k);
                dst[to >> 3] |= uint8_t(0x80 >> (to & 7));
            }
        }
    }
}

}  // namespace

int downsample_decimate(int inW, int inH, int outW, int outH, int inSpp, int outSpp, int type,
                        int /*unused*/, int inRow, int outRow, const void* src, void* dst) {
    if (type != 8 && type != 16 && type != 1) return -1;
    if (outH < 1 || outW < 1 || inW < 1 || inH < 1 || !src || !dst) return 0;
    auto* out = static_cast<uint8_t*>(dst);
    if (type == 1) {
        decimate_bits(inW, inH, outW, outH, static_cast<const uint8_t*>(src), out);
        return outH;
    }
    if (inSpp < 1 || outSpp < 1) return 0;
    if (type == 8)
        decimate_interleaved(inW, inH, outW, outH, inSpp, outSpp, inRow, outRow,
                             static_cast<const uint8_t*>(src), out);
    else
        decimate_interleaved(inW, inH, outW, outH, inSpp, outSpp, inRow, outRow,
                             static_cast<const uint16_t*>(src), out);
    return outH;
}
