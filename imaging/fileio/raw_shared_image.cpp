// Routines over a decoded raw image handed in a record: PPG (patterned pixel
// grouping) demosaicing, the camera-to-output conversion and the highlight
// blend. PPG and its border follow LibRaw's own, so a one-thread run equals
// LibRaw's PPG bit for bit. Each PPG pass reads only values that the pass
// before it wrote (or the mosaic), so the threaded form runs a pass in row
// bands, joins, and only then starts the next: every band writes its own rows
// and the bytes do not depend on the thread count.
#include "imaging/fileio/raw_shared_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/core/core.h"

namespace {

// Pixels whose smallest scaled component is below this are left alone; the blend reaches
// the reference component fully at 65535 (32000 above the threshold).
constexpr float kBlendStart = 33535.0f;
constexpr float kBlendSpan = 1.0f / 32000.0f;

inline int clip16(int v) {
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

// x limited to the range between y and z, whichever is smaller.
inline int ulim(int x, int y, int z) {
    return y < z ? std::max(y, std::min(x, z)) : std::max(z, std::min(x, y));
}

struct PassRange {
    int first, end;
};

// Rows of pass 1 (green) and of passes 2 and 3 (red and blue) over the whole image.
PassRange pass_rows(int pass, int height) {
    return pass == 1 ? PassRange{3, height - 3} : PassRange{1, height - 1};
}

void ppg_green(const RawSharedImage& m, int r0, int r1) {
    const int width = m.width;
    const int dir[5] = {1, width, -1, -width, 1};
    for (int row = r0; row < r1; ++row) {
        int col = 3 + (raw_bayer_colour(m.filters, row, 3) & 1);
        const int c = raw_bayer_colour(m.filters, row, col);
        for (; col < width - 3; col += 2) {
            uint16_t(*pix)[4] = m.image + size_t(row) * size_t(width) + size_t(col);
            int guess[2], diff[2];
            for (int i = 0; i < 2; ++i) {
                const int d = dir[i];
                guess[i] =
                    (pix[-d][1] + pix[0][c] + pix[d][1]) * 2 - pix[-2 * d][c] - pix[2 * d][c];
                diff[i] =
                    (std::abs(pix[-2 * d][c] - pix[0][c]) + std::abs(pix[2 * d][c] - pix[0][c]) +
                     std::abs(pix[-d][1] - pix[d][1])) *
                        3 +
                    (std::abs(pix[3 * d][1] - pix[d][1]) + std::abs(pix[-3 * d][1] - pix[-d][1])) *
                        2;
            }
            const int i = diff[0] > diff[1];
            const int d = dir[i];
            pix[0][1] = uint16_t(ulim(guess[i] >> 2, pix[d][1], pix[-d][1]));
        }
    }
}

void ppg_rb_at_green(const RawSharedImage& m, int r0, int r1) {
    const int width = m.width;
    for (int row = r0; row < r1; ++row) {
        int col = 1 + (raw_bayer_colour(m.filters, row, 2) & 1);
        const int c0 = raw_bayer_colour(m.filters, row, col + 1);
        for (; col < width - 1; col += 2) {
            uint16_t(*pix)[4] = m.image + size_t(row) * size_t(width) + size_t(col);
            int c = c0;
            for (const int d : {1, width}) {
                pix[0][c] = uint16_t(
                    clip16((pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1]) >> 1));
                c = 2 - c;
            }
        }
    }
}

void ppg_rb_at_rb(const RawSharedImage& m, int r0, int r1) {
    const int width = m.width;
    for (int row = r0; row < r1; ++row) {
        int col = 1 + (raw_bayer_colour(m.filters, row, 1) & 1);
        const int c = 2 - raw_bayer_colour(m.filters, row, col);
        for (; col < width - 1; col += 2) {
            uint16_t(*pix)[4] = m.image + size_t(row) * size_t(width) + size_t(col);
            int diff[2], guess[2];
            const int dirs[2] = {1 + width, width - 1};
            for (int i = 0; i < 2; ++i) {
                const int d = dirs[i];
                diff[i] = std::abs(pix[-d][c] - pix[d][c]) + std::abs(pix[-d][1] - pix[0][1]) +
                          std::abs(pix[d][1] - pix[0][1]);
                guess[i] = pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1];
            }
            pix[0][c] = uint16_t(diff[0] != diff[1] ? clip16(guess[diff[0] > diff[1]] >> 1)
                                                    : clip16((guess[0] + guess[1]) >> 2));
        }
    }
}

void ppg_pass(const RawSharedImage& m, int pass, int r0, int r1) {
    if (pass == 1)
        ppg_green(m, r0, r1);
    else if (pass == 2)
        ppg_rb_at_green(m, r0, r1);
    else
        ppg_rb_at_rb(m, r0, r1);
}

// LibRaw's border interpolation: every pixel within `border` of an edge takes, for each
// colour other than its own, the mean of that colour over its 3 x 3 neighbours.
void border_interpolate(const RawSharedImage& m, int border) {
    const int width = m.width, height = m.height;
    const int colors = std::min(m.colors, 4);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            if (col == border && row >= border && row < height - border) col = width - border;
            if (col >= width) break;
            unsigned sum[8] = {};
            for (int y = row - 1; y != row + 2; ++y)
                for (int x = col - 1; x != col + 2; ++x)
                    if (y >= 0 && y < height && x >= 0 && x < width) {
                        const int f = raw_bayer_colour(m.filters, y, x);
                        sum[f] += m.image[size_t(y) * size_t(width) + size_t(x)][f];
                        ++sum[f + 4];
                    }
            const int f = raw_bayer_colour(m.filters, row, col);
            for (int c = 0; c < colors; ++c)
                if (c != f && sum[c + 4])
                    m.image[size_t(row) * size_t(width) + size_t(col)][c] =
                        uint16_t(sum[c] / sum[c + 4]);
        }
    }
}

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

int ppg_orig(RawSharedImage* img, int a, int e) {
    if (e - a < 1) return 0;
    ppg_green(*img, std::max(a + 2, 3), std::min(e - 2, img->height - 3));
    for (int pass = 2; pass <= 3; ++pass)
        ppg_pass(*img, pass, std::max(a, 1), std::min(e, img->height - 1));
    return e - a;
}

int ppg_threaded(RawSharedImage* img, int pass, int first, int end) {
    const PassRange r = pass_rows(pass, img->height);
    const int r0 = std::max(first, r.first), r1 = std::min(end, r.end);
    if (r1 <= r0) return 0;
    ppg_pass(*img, pass, r0, r1);
    return r1 - r0;
}

int ppg_interpolate(RawSharedImage* img, int n) {
    if (!usable(img) || img->filters <= 1000) return -2;
    border_interpolate(*img, 3);
    if (n < 2) {
        ppg_orig(img, 1, img->height - 1);
        return 0;
    }
    for (int pass = 1; pass <= 3; ++pass) {
        const int rc = row_bands(n, img->height, [&](const RowBand& b) {
            ppg_threaded(img, pass, b.firstRow, b.firstRow + b.rows);
            return 0;
        });
        // A pass writes only values derived from what the passes before it left, so
        // running it again on the caller gives the same bytes.
        if (rc == kErrThreadStart) ppg_threaded(img, pass, 0, img->height);
    }
    return 0;
}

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

int raw_highlight_blend(uint16_t (*image)[4], size_t pixels, const float* m, int n) {
    n = std::clamp(n, 0, 4);
    int kmin = 0, kmax = 0;
    for (int k = 1; k < n; ++k) {
        if (m[k] < m[kmin]) kmin = k;
        if (m[k] > m[kmax]) kmax = k;
    }
    // With four colours the reference is the pixel's own component kmax, its fourth one when
    // the fourth multiplier is the largest.
    const float s = m[kmin] > 0 ? 1.0f / m[kmin] : 1.0f;
    auto limit = [](float v) { return static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f)); };
    int partly = 0;
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t* px = image[i];
        const float R = px[0], G = px[1], B = px[2];
        const float q = std::min({s * R, s * G, s * B});
        if (q < kBlendStart) continue;
        const float d = 65535.0f - q;
        const float t = d > 0 ? d * kBlendSpan : 0.0f;
        const float V = px[kmax];
        const float u = static_cast<float>((1.0 - double(t)) * double(V));
        px[0] = limit(R * t + u);
        px[1] = limit(G * t + u);
        px[2] = limit(u + t * B);
        if (t > 0 && t < 1) ++partly;
    }
    return partly;
}

int highlight_recovery(RawSharedImage* img) {
    if (!usable(img)) return 0;
    return raw_highlight_blend(img->image, size_t(img->width) * size_t(img->height), img->pre_mul,
                               4);
}
