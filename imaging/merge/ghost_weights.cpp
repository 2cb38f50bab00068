// Blend weights of ghost removal and of the local exposure fusion: full weight
// for the first mask layer that marks a pixel, a separable box filter that keeps
// the image border and reads its scratch as it stands, and the complement that
// makes every pixel's weights add up to full scale.
#include <algorithm>

#include "imaging/core/core.h"

#include "imaging/merge/merge.h"

namespace {

template <typename T>
void first_layer_weights(size_t pixels, int layers, const uint8_t* maskBits, T* weights) {
    const T full = T(~T(0));
    for (size_t i = 0; i < pixels; ++i) {
        for (int k = 0; k < layers; ++k) {
            const size_t at = size_t(k) * pixels + i;
            if (ghost_mask_bit(maskBits, at)) {
                weights[at] = full;
                break;
            }
            weights[at] = 0;
        }
    }
}

/// c x S truncated, S converted to single precision as the filter defines it.
template <typename T>
T box_value(float c, int64_t sum) {
    return T(int(c * float(sum)));
}

template <typename T>
void box_filter(int r, int width, int height, T* scratch, T* data) {
    const size_t W = size_t(width);
    const float c = float(1.0 / (2.0 * r + 1.0));
    const int x0 = r, x1 = width - r;   // columns r .. width - r - 1
    const int y0 = r, y1 = height - r;  // rows likewise
    if (x0 >= x1 || y0 >= y1) return;
    WorkBuffer<int64_t> cols;
    if (scratch != data) cols = alloc_work<int64_t>(W, true);
    if (!cols) {
        // One buffer: every sum must see the values written before it, in the
        // defined order, so each is formed afresh (also the path without memory
        // for the column sums: the same integers).
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                int64_t s = 0;
                for (int k = -r; k <= r; ++k)
                    s += data[size_t(y) * W + size_t(x + k)];
                scratch[size_t(y) * W + size_t(x)] = box_value<T>(c, s);
            }
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y) {
                int64_t s = 0;
                for (int k = -r; k <= r; ++k)
                    s += scratch[size_t(y + k) * W + size_t(x)];
                data[size_t(y) * W + size_t(x)] = box_value<T>(c, s);
            }
        return;
    }
    // Two buffers: running sums give the same integers in any order.
    for (int y = y0; y < y1; ++y) {
        const T* in = data + size_t(y) * W;
        T* o = scratch + size_t(y) * W;
        int64_t s = 0;
        for (int k = 0; k <= 2 * r; ++k)
            s += in[k];
        for (int x = x0; x < x1; ++x) {
            o[x] = box_value<T>(c, s);
            if (x + r + 1 < width) s += int64_t(in[x + r + 1]) - int64_t(in[x - r]);
        }
    }
    for (int k = 0; k <= 2 * r; ++k)
        for (int x = x0; x < x1; ++x)
            cols[size_t(x)] += scratch[size_t(k) * W + size_t(x)];
    for (int y = y0; y < y1; ++y) {
        T* o = data + size_t(y) * W;
        const T* add = y + r + 1 < height ? scratch + size_t(y + r + 1) * W : nullptr;
        const T* drop = scratch + size_t(y - r) * W;
        for (int x = x0; x < x1; ++x) {
            o[x] = box_value<T>(c, cols[size_t(x)]);
            if (add) cols[size_t(x)] += int64_t(add[x]) - int64_t(drop[x]);
        }
    }
}

template <typename T>
void complement_last(size_t pixels, int layers, T* weights) {
    const int64_t full = int64_t(T(~T(0)));
    T* last = weights + size_t(layers - 1) * pixels;
    for (size_t i = 0; i < pixels; ++i) {
        int64_t s = 0;
        for (int k = 0; k + 1 < layers; ++k)
            s += weights[size_t(k) * pixels + i];
        last[i] = T(full - std::min(full, s));
    }
}

}  // namespace

int adj1_32(int width, int height, int bits, int layers, const uint8_t* maskBits, void* weights) {
    if (height < 1) return 0;
    const size_t pixels = size_t(std::max(width, 0)) * size_t(height);
    if (bits == 8)
        first_layer_weights(pixels, layers, maskBits, static_cast<uint8_t*>(weights));
    else if (bits == 16)
        first_layer_weights(pixels, layers, maskBits, static_cast<uint16_t*>(weights));
    return height;
}

int smooth_nosubsample(int radius, int width, int height, int bits, int unused, void* scratch,
                       void* data) {
    (void)unused;
    if (radius < 0 || width < 1 || height < 1) return 0;
    if (bits == 8)
        box_filter(radius, width, height, static_cast<uint8_t*>(scratch),
                   static_cast<uint8_t*>(data));
    else if (bits == 16)
        box_filter(radius, width, height, static_cast<uint16_t*>(scratch),
                   static_cast<uint16_t*>(data));
    else
        return 0;
    return width * height;
}

int final_poids32(int width, int height, int bits, int layers, void* weights) {
    if (width < 1 || height < 1 || layers < 1) return 0;
    const size_t pixels = size_t(width) * size_t(height);
    if (bits == 8)
        complement_last(pixels, layers, static_cast<uint8_t*>(weights));
    else if (bits == 16)
        complement_last(pixels, layers, static_cast<uint16_t*>(weights));
    else
        return 0;
    return width * height;
}
