// Chromatic-aberration correction: the entry ca_correct, the channel readers and writers,
// and the measurement of one channel against green (ch_match).
//
// Both channels of a comparison go through the same tone curve (a strong power for HDR
// values, a root for 8 and 16 bits, so that edges in the shadows count as well as in the
// highlights), a smoothing, a gradient and a border taper. The strongest green edges become
// the reference points; each channel's displacement model is the one that lays them onto
// its own strongest gradient. Red and blue are resampled through their models; green and,
// for HDR images, each pixel's exponent are kept.
//
// An image without reference points (a side below 10 pixels, or no edge bright enough) is
// copied unchanged rather than moved by a model that nothing measured; a channel whose
// candidates all score 0 keeps a zero displacement, which resamples it onto itself.
#include <cmath>
#include <cstring>

#include "imaging/merge/merge.h"

namespace {

// The tone curve of the comparison: every value lands in 0 .. 16.
void tone(float* v, size_t n, int bits, float minimum, float scale) {
    if (bits == 32) {
        for (size_t i = 0; i < n; ++i) {
            const float f = (v[i] - minimum) * scale;
            if (f > 65535.0f)
                v[i] = 15.999939f;
            else if (f >= 0.0f)
                v[i] = 15.999939f * std::pow(f * 1.52590219e-05f, 0.113636367f);
            else
                v[i] = 0.0f;
        }
    } else {
        const float p = float(1.0 / std::exp2(double(bits) * 0.125));
        for (size_t i = 0; i < n; ++i)
            v[i] = v[i] > 0.0f ? std::pow(v[i], p) : 0.0f;
    }
}

// Tone, smoothing, gradient, taper: image becomes its windowed gradient; returns the
// gradient's energy 1e-10 + sum g^2 (before the taper), or a negative code.
int gradient_chain(float* image, float* work, int width, int height, int bits, float minimum,
                   float scale, double* energy) {
    const size_t n = size_t(width) * size_t(height);
    tone(image, n, bits, minimum, scale);
    const int rc = FilterImage(image, work, nullptr, width, height, 4);
    if (rc < 0) return rc;
    AbsGradient(work, image, width, height);
    double e = 1e-10;
    for (size_t i = 0; i < n; ++i)
        e += double(image[i]) * double(image[i]);
    *energy = e;
    WindowImage(image, width, height, 2);
    return 1;
}

inline size_t sample_index(int bits, int rowLength, size_t x, size_t y, int c) {
    const size_t row = bits == 16 ? size_t(rowLength) / 2 : size_t(rowLength);
    return y * row + 3 * x + size_t(c);
}

// Copies the image unchanged into out (only the pixels' samples for 8 and 16 bits).
void copy_image(int width, int height, int rowLength, int bits, const uint8_t* image,
                uint8_t* out) {
    const size_t w = size_t(width);
    // Rows as the channel readers see them: a 16-bit row is rowLength / 2 whole samples.
    const size_t stride =
        bits == 32 ? 4 * w : (bits == 16 ? size_t(rowLength) / 2 * 2 : size_t(rowLength));
    const size_t bytes = bits == 32 ? 4 * w : 3 * w * size_t(bits / 8);
    for (size_t y = 0; y < size_t(height); ++y)
        std::memcpy(out + y * stride, image + y * stride, bytes);
}

}  // namespace

int load_channel(int channel, int width, int height, int rowLength, int bits, int bias, const void*,
                 const uint8_t* image, float* minMax, float* values) {
    const size_t w = size_t(width), h = size_t(height);
    if (bits == 8 || bits == 16) {
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t s = sample_index(bits, rowLength, x, y, channel);
                values[y * w + x] = bits == 8 ? float(image[s])
                                              : float(reinterpret_cast<const uint16_t*>(image)[s]);
            }
        return height;
    }
    if (bits != 32) return 0;
    ExpLut lut;
    exp_lut(lut, bias);
    float lo = 1e10f, hi = 0.0f;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* scan = image + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            const uint8_t e = scan[3 * w + x];
            const float v = e ? float(scan[size_t(channel) * w + x]) * lut[e] : 0.0f;
            values[y * w + x] = v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
    if (channel == 1 && minMax) {
        minMax[0] = lo;
        minMax[1] = hi;
    }
    return height;
}

void save_channel(int channel, int width, int height, int rowLength, int bits, int bias,
                  const float* values, uint8_t* out) {
    const size_t w = size_t(width), h = size_t(height);
    auto rounded = [](float v, float top) {
        const float r = v + 0.5f;
        return r > 0.0f ? (r < top ? int(r) : int(top)) : 0;  // NaN gives 0
    };
    if (bits == 8 || bits == 16) {
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t s = sample_index(bits, rowLength, x, y, channel);
                const float v = values[y * w + x];
                if (bits == 8)
                    out[s] = uint8_t(rounded(v, 255.0f));
                else
                    reinterpret_cast<uint16_t*>(out)[s] = uint16_t(rounded(v, 65535.0f));
            }
        return;
    }
    if (bits != 32) return;
    ExpLut lut;
    exp_lut(lut, bias);
    for (size_t y = 0; y < h; ++y) {
        uint8_t* scan = out + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            const uint8_t e = scan[3 * w + x];
            const float unit = lut[e];
            // The pixel keeps its exponent: an undershoot of the resampling gives 0, an
            // overshoot the largest mantissa; black (exponent 0) stays black.
            scan[size_t(channel) * w + x] =
                e && unit > 0.0f ? uint8_t(rounded(values[y * w + x] / unit, 255.0f)) : 0;
        }
    }
}

int ch_match(int width, int height, int bits, float minimum, float scale, float* greenValues,
             float* values, float* work, CaPoints* ref, double* referenceEnergy, float* grid) {
    const size_t n = size_t(width) * size_t(height);
    if (ref->count < 0) {
        double e0 = 0;
        int rc = gradient_chain(greenValues, work, width, height, bits, minimum, scale, &e0);
        if (rc < 0) return rc;
        rc = constructMask(width, height, greenValues, nullptr, ref->values, ref->cellX, ref->cellY,
                           ref->inX, ref->inY);
        if (rc < 0) return rc;
        ref->count = rc;
        *referenceEnergy = e0;
    }
    double e1 = 0;
    const int rc = gradient_chain(values, work, width, height, bits, minimum, scale, &e1);
    if (rc < 0) return rc;
    std::memset(grid, 0, 2 * kCaGridNodes * kCaGridNodes * sizeof(float));
    if (ref->count == 0) return 1;

    // Both sides to a common energy, so that the scores compare across images.
    const float channelScale = float(double(n) / std::sqrt(e1));
    for (size_t i = 0; i < n; ++i)
        values[i] *= channelScale;
    const float refScale = float(double(n) / std::sqrt(*referenceEnergy));
    for (int i = 0; i < ref->count; ++i)
        ref->values[i] *= refScale;
    return optimElastic(width, height, grid, values, ref->values, ref->cellX, ref->cellY, ref->inX,
                        ref->inY, ref->count);
}

int ca_correct(int width, int height, int rowLength, int bits, float* work, const uint8_t* image,
               int mode, short* out) {
    if (width < 1 || height < 1) return -2;
    if (bits != 8 && bits != 16 && bits != 32) return -2;
    if (bits != 32 && int64_t(rowLength) < int64_t(width) * 3 * (bits / 8)) return -2;
    // Drawing the reference points writes 16-bit samples: other layouts cannot hold them.
    if (mode == 1 && bits != 16) return -2;
    auto* dst = reinterpret_cast<uint8_t*>(out);
    const size_t w = size_t(width), h = size_t(height), n = w * h;

    WorkBuffer<float> own;
    if (!work) {
        own = alloc_work<float>(3 * n);
        if (!own) return kErrNoMemory;
        work = own.get();
    }
    float* green = work;
    float* chan = work + n;
    float* scratch = work + 2 * n;

    const size_t capacity = n < size_t(kCaPointLimit) ? n : size_t(kCaPointLimit);
    WorkBuffer<float> pointValues = alloc_work<float>(capacity);
    WorkBuffer<uint8_t> cellX = alloc_work<uint8_t>(capacity);
    WorkBuffer<uint8_t> cellY = alloc_work<uint8_t>(capacity);
    WorkBuffer<short> inX = alloc_work<short>(capacity);
    WorkBuffer<short> inY = alloc_work<short>(capacity);
    if (!pointValues || !cellX || !cellY || !inX || !inY) return kErrNoMemory;
    CaPoints ref{pointValues.get(), cellX.get(), cellY.get(), inX.get(), inY.get(), -1};

    // HDR values are read so that the largest exponent maps to 2^8.
    int bias = 0;
    if (bits == 32) {
        int largest = 0;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const int e = image[y * 4 * w + 3 * w + x];
                largest = e > largest ? e : largest;
            }
        bias = 136 - largest;
    }
    float minMax[2] = {0.0f, 0.0f};
    load_channel(1, width, height, rowLength, bits, bias, nullptr, image, minMax, green);
    const float scale = minMax[0] < minMax[1] ? 65536.0f / (minMax[1] - minMax[0]) : 1.0f;

    float grids[2][2 * kCaGridNodes * kCaGridNodes];
    double referenceEnergy = 0;
    for (int k = 0; k < 2; ++k) {
        const int c = k == 0 ? 0 : 2;
        load_channel(c, width, height, rowLength, bits, bias, nullptr, image, nullptr, chan);
        const int rc = ch_match(width, height, bits, minMax[0], scale, green, chan, scratch, &ref,
                                &referenceEnergy, grids[k]);
        if (rc < 0) return rc;
        if (mode == 1) {
            // White, with each reference point darker the stronger its edge.
            const size_t row = size_t(rowLength) / 2;
            auto* s16 = reinterpret_cast<uint16_t*>(out);
            for (size_t y = 0; y < h; ++y)
                for (size_t i = 0; i < 3 * w; ++i)
                    s16[y * row + i] = 0xFFFF;
            const int cellW = (width - 1) / 9, cellH = (height - 1) / 9;
            for (int q = 0; q < ref.count; ++q) {
                const size_t x = size_t(ref.cellX[q] * cellW + ref.inX[q]);
                const size_t y = size_t(ref.cellY[q] * cellH + ref.inY[q]);
                const float twice = 2.0f * ref.values[q];
                const uint16_t v = twice > 65535.0f ? 0 : uint16_t(int(65535.0f - twice));
                for (size_t s = 0; s < 3; ++s)
                    s16[y * row + 3 * x + s] = v;
            }
            return 1;
        }
        if (ref.count == 0) {
            copy_image(width, height, rowLength, bits, image, dst);
            return 1;
        }
    }
    pointValues.reset();
    cellX.reset();
    cellY.reset();
    inX.reset();
    inY.reset();

    if (bits == 32) {
        for (size_t y = 0; y < h; ++y) {
            std::memcpy(dst + y * 4 * w + w, image + y * 4 * w + w, w);
            std::memcpy(dst + y * 4 * w + 3 * w, image + y * 4 * w + 3 * w, w);
        }
    } else {
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t s = sample_index(bits, rowLength, x, y, 1);
                if (bits == 8)
                    dst[s] = image[s];
                else
                    reinterpret_cast<uint16_t*>(dst)[s] =
                        reinterpret_cast<const uint16_t*>(image)[s];
            }
    }
    for (int k = 0; k < 2; ++k) {
        const int c = k == 0 ? 0 : 2;
        load_channel(c, width, height, rowLength, bits, bias, nullptr, image, nullptr, chan);
        const int rc = BicubMatcher(chan, scratch, grids[k], width, height);
        if (rc < 0) return rc;
        save_channel(c, width, height, rowLength, bits, bias, scratch, dst);
    }
    return 1;
}
