// Camera-to-output conversion of a decoded raw image handed in a record, in
// row bands (the rows are independent), and its one-thread form that also
// counts the histogram. The arithmetic is LibRaw's (single-precision sums of
// matrix x component, truncated and limited), so the bytes equal LibRaw's
// conversion with the same matrix.
#include <algorithm>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/fileio/raw_shared_image.h"

namespace {

bool usable(const RawSharedImage* img) {
    return img && img->image && img->width >= 1 && img->height >= 1;
}

bool raw_colour(const RawSharedImage& m) {
    return m.document_mode || m.colors == 1 || m.output_color < 1 || m.output_color > 5;
}

// The filter colour over a pixel, X-Trans and Leaf patterns included.
int filter_colour(const RawSharedImage& m, int row, int col) {
    if (m.filters == 1) return m.leaf[row & 15][col & 15];
    if (m.filters == 9) return m.xtrans[row % 6][col % 6];
    return raw_bayer_colour(m.filters, row, col);
}

// One pixel of the conversion; `anyPattern` lets document mode read X-Trans and Leaf.
inline void convert_pixel(const RawSharedImage& m, bool raw, int colors, bool anyPattern, int row,
                          int col, uint16_t* px) {
    if (!raw) {
        float out[3] = {0, 0, 0};
        for (int c = 0; c < colors; ++c) {
            out[0] += m.rgb_cam[0][c] * float(px[c]);
            out[1] += m.rgb_cam[1][c] * float(px[c]);
            out[2] += m.rgb_cam[2][c] * float(px[c]);
        }
        // Limited before the conversion to int, which a huge value would overflow.
        for (int k = 0; k < 3; ++k)
            px[k] = uint16_t(out[k] >= 65535.0f ? 65535 : out[k] > 0.0f ? int(out[k]) : 0);
    } else if (m.document_mode) {
        px[0] = px[anyPattern ? filter_colour(m, row, col) : raw_bayer_colour(m.filters, row, col)];
    } else if (m.mix_green) {
        px[1] = uint16_t((px[1] + px[3]) >> 1);
    }
}

void settle_colour_count(RawSharedImage& m) {
    if (m.colors == 4 && (m.mix_green || m.output_color)) m.colors = 3;
    if (m.document_mode && m.filters) m.colors = 1;
}

}  // namespace

int convert_orig(const RawSharedImage* img, int a, int e) {
    if (e - a < 1) return 0;
    const RawSharedImage& m = *img;
    const bool raw = raw_colour(m);
    const int colors = std::clamp(m.colors, 0, 4);
    for (int row = a; row < e; ++row)
        for (int col = 0; col < m.width; ++col)
            convert_pixel(m, raw, colors, false, row, col,
                          m.image[size_t(row) * size_t(m.width) + size_t(col)]);
    return e - a;
}

int convert_threaded(const RawSharedImage* img, int i, int n) {
    const int per = img->height / n;
    const int first = i * per, end = i == n - 1 ? img->height : (i + 1) * per;
    return convert_orig(img, first, end);
}

int convert_to_rgb(RawSharedImage* img, int n) {
    if (!usable(img)) return -2;
    if (img->histogram) std::memset(img->histogram, 0, sizeof(int) * 4 * size_t(kRawHistogramSize));
    if (n < 2) {
        convert_orig(img, 0, img->height);
    } else {
        uint8_t done[kMaxThreads] = {};
        const int rc = row_bands(n, img->height, [&](const RowBand& b) {
            convert_threaded(img, b.index, b.count);
            done[b.index] = 1;
            return 0;
        });
        // The bands whose thread did start are converted already (and joined): converting
        // them again would apply the matrix twice, so the caller does only the others.
        if (rc == kErrThreadStart) {
            const int bands = std::min(n, kMaxThreads);
            for (int i = 0; i < bands; ++i)
                if (!done[i]) convert_threaded(img, i, bands);
        }
    }
    settle_colour_count(*img);
    return 0;
}

int convert_to_rgb_with_histo(RawSharedImage* img) {
    if (!usable(img) || !img->histogram) return -2;
    RawSharedImage& m = *img;
    std::memset(m.histogram, 0, sizeof(int) * 4 * size_t(kRawHistogramSize));
    const bool raw = raw_colour(m);
    const int colors = std::clamp(m.colors, 0, 4);
    for (int row = 0; row < m.height; ++row)
        for (int col = 0; col < m.width; ++col) {
            uint16_t* px = m.image[size_t(row) * size_t(m.width) + size_t(col)];
            convert_pixel(m, raw, colors, true, row, col, px);
            for (int c = 0; c < colors; ++c)
                ++m.histogram[c][px[c] >> 3];
        }
    settle_colour_count(m);
    return 0;
}
