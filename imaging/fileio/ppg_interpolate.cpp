// PPG (patterned pixel grouping) demosaicing of a decoded raw image handed in a
// record. The passes and the border follow LibRaw's own, so a one-thread run
// equals LibRaw's PPG bit for bit. Each pass reads only values that the pass
// before it wrote (or the mosaic), so the threaded form runs a pass in row
// bands, joins, and only then starts the next: every band writes its own rows
// and the bytes do not depend on the thread count.
#include <algorithm>
#include <cstdlib>

#include "imaging/core/core.h"
#include "imaging/fileio/raw_shared_image.h"

namespace {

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
