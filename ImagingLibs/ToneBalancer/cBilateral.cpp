// Fast bilateral filter on a bilateral grid (Paris and Durand, "A Fast Approximation of the
// Bilateral Filter using a Signal Processing Approach"): splat each sample into a cell of
// (x / sigma_s, y / sigma_s, v / sigma_r) with three margin cells on each side, blur the grid
// by [1 2 1] twice along each axis (a Gaussian of about one cell), divide the blurred sums by
// the blurred counts, slice back trilinearly. The Gaussian post-blur is three box passes a
// direction with running sums (Kovesi's box approximation, fractional end weights).
//
// Threads without changing a bit: the splat runs in bands of whole grid rows, so that every
// cell receives its samples in the order of one thread; each blur pass computes every cell
// from the other grid; the slice is a per-pixel map; the box passes split by rows
// (horizontal) or by columns (vertical), each running sum along its own row or column.
// Grid coordinates are clamped in floating point before they become indices.
#include "ImagingLibs/ToneBalancer/cBilateral.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ImagingLibs/ToneBalancer/EngineThreads.h"
#include "ImagingLibs/ToneBalancer/cBilateralTestHooks.h"

namespace TmEngine {

namespace {

// A float coordinate held to [0, pLast] (NaN as 0), then cut to an index.
int CellIndex(float pCoordinate, int pLast) {
    float c = pCoordinate >= 0.0f ? pCoordinate : 0.0f;
    c = c <= float(pLast) ? c : float(pLast);
    return int(c);
}

float Clamped(float pCoordinate, float pLast) {
    const float c = pCoordinate >= 0.0f ? pCoordinate : 0.0f;
    return c <= pLast ? c : pLast;
}

// The pixel passes are light: a band below a quarter of a million pixels costs more to start
// on a thread than it saves. The runner's minimum is kMinBandPixels; weigh rows to reach ours.
constexpr std::int64_t kMinPassBandPixels = std::int64_t(1) << 18;

std::int64_t RowWeight(std::int64_t pPixelsPerRow) {
    const std::int64_t w = pPixelsPerRow * kMinBandPixels / kMinPassBandPixels;
    return w > 0 ? w : 1;
}

struct sGrid {
    int fX, fY, fZ;  // cells along each axis, margins included
    std::size_t Cell(int x, int y, int z) const {
        return std::size_t(x) +
               std::size_t(fX) * (std::size_t(y) + std::size_t(fY) * std::size_t(z));
    }
    std::size_t Cells() const { return std::size_t(fX) * std::size_t(fY) * std::size_t(fZ); }
};

// One [1 2 1] pass along the axis whose cell step is pStep, over the cells with every index in
// 1..size - 2, from pFrom into pTo (two floats a cell). The normalising pass writes the value
// float alone: sum / count, or the sum when the count is 0.
void BlurPass(const sGrid& g, const float* pFrom, float* pTo, std::size_t pStep, bool pNormalise) {
    RunRowBands(g.fZ - 2, RowWeight(std::int64_t(g.fX) * g.fY), [&](int pFirst, int pCount) {
        for (int z = 1 + pFirst; z < 1 + pFirst + pCount; ++z)
            for (int y = 1; y < g.fY - 1; ++y) {
                const std::size_t row = g.Cell(0, y, z);
                for (int x = 1; x < g.fX - 1; ++x) {
                    const std::size_t c = 2 * (row + std::size_t(x)), s = 2 * pStep;
                    const float sum = 2.0f * pFrom[c] + pFrom[c - s] + pFrom[c + s];
                    const float count = 2.0f * pFrom[c + 1] + pFrom[c + 1 - s] + pFrom[c + 1 + s];
                    if (pNormalise) {
                        pTo[c] = count != 0.0f ? sum / count : sum;
                    } else {
                        pTo[c] = sum;
                        pTo[c + 1] = count;
                    }
                }
            }
    });
}

// One row of the slice: the trilinear interpolation of the normalised cells around each
// pixel, plus the minimum. pCells is the grid's first cell of the row's cell row; the AVX2
// clone gathers the eight cells of eight pixels at once.
[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off", "no-trapping-math")]] void
SliceRow(const float* pIn, float* pOut, int pWidth, const float* pCells, const int* pColumn,
         const float* pFraction, float ay, float pMin, float pRangeSigma, int pCellsZ,
         std::size_t dY, std::size_t dZ) {
    const float lastZ = float(pCellsZ - 2);
    for (int x = 0; x < pWidth; ++x) {
        float fz = (pIn[x] - pMin) / pRangeSigma + 3.0f;
        fz = fz >= 0.0f ? fz : 0.0f;  // NaN too
        fz = fz <= lastZ ? fz : lastZ;
        const int cz = int(fz);
        const float ax = pFraction[x], az = fz - float(cz);
        const float* c = pCells + 2 * std::size_t(pColumn[x]) + std::size_t(cz) * dZ;
        const float v00 = c[0] * (1.0f - ax) + c[2] * ax;
        const float v10 = c[dY] * (1.0f - ax) + c[dY + 2] * ax;
        const float v01 = c[dZ] * (1.0f - ax) + c[dZ + 2] * ax;
        const float v11 = c[dZ + dY] * (1.0f - ax) + c[dZ + dY + 2] * ax;
        const float w0 = v00 * (1.0f - ay) + v10 * ay;
        const float w1 = v01 * (1.0f - ay) + v11 * ay;
        pOut[x] = w0 * (1.0f - az) + w1 * az + pMin;
    }
}

// The box of FastGaussianBlur: weight 1 up to distance d - 1, fEnd at distance d.
struct sBox {
    int fD;
    float fEnd;
};

sBox BoxOf(float pSigma, int pLongest) {
    float r = pSigma > 1.0f ? pSigma - 0.58f : pSigma * 0.42f;
    // Beyond the longest side no further sample exists, so a wider box changes nothing.
    r = r < float(pLongest) ? r : float(pLongest);
    const int d = int(std::ceil(r));
    return {d, 1.0f - (float(d) - r)};
}

// 1 / (the weights of the samples inside) for each position along an axis of pCount samples.
void InverseWeights(const sBox& b, int pCount, float* pOut) {
    for (int i = 0; i < pCount; ++i) {
        const int lo = std::max(0, i - b.fD + 1), hi = std::min(pCount - 1, i + b.fD - 1);
        double w = double(hi - lo + 1);
        if (i - b.fD >= 0) w += b.fEnd;
        if (i + b.fD <= pCount - 1) w += b.fEnd;
        pOut[i] = float(1.0 / w);
    }
}

// One box pass along rows: every row's running sum along that row.
void BoxRows(const float* pIn, float* pOut, int pWidth, int pHeight, const sBox& b,
             const float* pInvW) {
    const int d = b.fD;
    const double end = b.fEnd, step = 1.0 - end;
    RunRowBands(pHeight, RowWeight(pWidth), [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            const float* in = pIn + std::size_t(y) * std::size_t(pWidth);
            float* out = pOut + std::size_t(y) * std::size_t(pWidth);
            const auto at = [&](int i) { return i >= 0 && i < pWidth ? double(in[i]) : 0.0; };
            double s = 0;
            for (int k = 0; k < d && k < pWidth; ++k)
                s += in[k];
            s += end * at(d);
            for (int i = 0; i < pWidth; ++i) {
                out[i] = float(s) * pInvW[i];
                if (i - d >= 0 && i + 1 + d < pWidth)  // all four samples inside the row
                    s += step * double(in[i + d]) - step * double(in[i - d + 1]) +
                         end * double(in[i + 1 + d]) - end * double(in[i - d]);
                else
                    s += step * at(i + d) - step * at(i - d + 1) + end * at(i + 1 + d) -
                         end * at(i - d);
            }
        }
    });
}

// One box pass along columns, a band of columns at a time; each column's running sum follows
// its own column, as in BoxRows.
void BoxColumns(const float* pIn, float* pOut, int pWidth, int pHeight, const sBox& b,
                const float* pInvW) {
    const int d = b.fD;
    const double end = b.fEnd, step = 1.0 - end;
    RunRowBands(pWidth, RowWeight(pHeight), [&](int pFirst, int pCount) {
        std::vector<double> s(std::size_t(pCount), 0.0);
        const auto row = [&](int y) { return pIn + std::size_t(y) * std::size_t(pWidth) + pFirst; };
        // Adds w x row y to the sums when the row exists.
        const auto add = [&](int y, double w) {
            if (y < 0 || y >= pHeight) return;
            const float* r = row(y);
            for (int x = 0; x < pCount; ++x)
                s[std::size_t(x)] += w * double(r[x]);
        };
        for (int k = 0; k < d && k < pHeight; ++k)
            add(k, 1.0);
        add(d, end);
        for (int i = 0; i < pHeight; ++i) {
            float* out = pOut + std::size_t(i) * std::size_t(pWidth) + pFirst;
            for (int x = 0; x < pCount; ++x)
                out[x] = float(s[std::size_t(x)]) * pInvW[i];
            add(i + d, step);
            add(i - d + 1, -step);
            add(i + 1 + d, end);
            add(i - d, -end);
        }
    });
}

}  // namespace

void cBilateral::Filter_Fast(bool* pCancel, bool* pAborted, const float* pInput, float* pOutput,
                             int pWidth, int pHeight, float pSpatialSigma, float pRangeSigma,
                             float pMin, float pMax, float pPostBlur, bool pWrap) {
    assert(pWidth >= 1 && pHeight >= 1);
    assert(pSpatialSigma > 0.0f && std::isfinite(pSpatialSigma));
    assert(pRangeSigma > 0.0f && std::isfinite(pRangeSigma));
    assert(pMin <= pMax && std::isfinite(pMin) && std::isfinite(pMax));

    const int nR = int((pMax - pMin) / pRangeSigma + 0.5f);
    const int nX = int(float(pWidth - 1) / pSpatialSigma + 0.5f);
    const int nY = int(float(pHeight - 1) / pSpatialSigma + 0.5f);
    const sGrid g{nX + 7, nY + 7, nR + 7};
    std::unique_ptr<float[]> a(new float[2 * g.Cells()]());
    std::unique_ptr<float[]> b(new float[2 * g.Cells()]());

    if (pCancel && *pCancel) {
        if (pAborted) *pAborted = true;
        return;
    }

    // Splat, in bands of whole grid rows: rows y with the same cell row (int)(y / sigma + 3.5)
    // stay together, so that each cell sums its samples in row order whatever the threads.
    const auto cellRow = [&](int y) {
        return CellIndex(float(y) / pSpatialSigma + 3.5f, g.fY - 1);
    };
    std::vector<int> groupStart;
    for (int y = 0; y < pHeight; ++y)
        if (y == 0 || cellRow(y) != cellRow(y - 1)) groupStart.push_back(y);
    groupStart.push_back(pHeight);
    const int groups = int(groupStart.size()) - 1;
    // The columns splatted, the wrapped ones included, and each one's cell column.
    const int firstColumn = pWrap ? int(1.0f - 3.0f * pSpatialSigma) : 0;
    int endColumn = pWidth;
    if (pWrap)
        while (float(endColumn) < 3.0f * pSpatialSigma + float(pWidth - 1))
            ++endColumn;
    std::vector<int> cellColumn(std::size_t(endColumn - firstColumn));
    for (int x = firstColumn; x < endColumn; ++x)
        cellColumn[std::size_t(x - firstColumn)] =
            CellIndex(float(x) / pSpatialSigma + 3.5f, g.fX - 1);
    float* grid = a.get();
    const auto splat = [&](int x, int cy, float v) {
        const int cx = cellColumn[std::size_t(x - firstColumn)];
        const float value = v - pMin;
        const int cz = CellIndex(value / pRangeSigma + 3.5f, g.fZ - 1);
        const std::size_t c = 2 * g.Cell(cx, cy, cz);
        grid[c] += value;
        grid[c + 1] += 1.0f;
    };
    RunRowBands(groups, RowWeight(std::int64_t(endColumn - firstColumn) * (pHeight / groups + 1)),
                [&](int pFirst, int pCount) {
                    for (int y = groupStart[std::size_t(pFirst)];
                         y < groupStart[std::size_t(pFirst + pCount)]; ++y) {
                        const float* row = pInput + std::size_t(y) * std::size_t(pWidth);
                        const int cy = cellRow(y);
                        if (!pWrap) {
                            for (int x = 0; x < pWidth; ++x)
                                splat(x, cy, row[x]);
                            continue;
                        }
                        // Columns beyond either end come from the other end of the row, more
                        // than once around when three sigmas exceed the width.
                        for (int x = firstColumn; x < endColumn; ++x) {
                            const int col = ((x % pWidth) + pWidth) % pWidth;
                            splat(x, cy, row[col]);
                        }
                    }
                });

    // Blur: x, x, y, y, z, z, alternating between the grids; the last pass normalises into a.
    const std::size_t stepX = 1, stepY = std::size_t(g.fX), stepZ = std::size_t(g.fX) * g.fY;
    BlurPass(g, a.get(), b.get(), stepX, false);
    BlurPass(g, b.get(), a.get(), stepX, false);
    BlurPass(g, a.get(), b.get(), stepY, false);
    BlurPass(g, b.get(), a.get(), stepY, false);
    BlurPass(g, a.get(), b.get(), stepZ, false);
    BlurPass(g, b.get(), a.get(), stepZ, true);

    // Slice: trilinear in the normalised values, plus the minimum. Slicing does not wrap.
    const float* values = a.get();
    std::vector<int> sliceColumn(static_cast<std::size_t>(pWidth));
    std::vector<float> sliceFraction(static_cast<std::size_t>(pWidth));
    for (int x = 0; x < pWidth; ++x) {
        const float fx = Clamped(float(x) / pSpatialSigma + 3.0f, float(g.fX - 2));
        sliceColumn[std::size_t(x)] = int(fx);
        sliceFraction[std::size_t(x)] = fx - float(int(fx));
    }
    const std::size_t dY = 2 * std::size_t(g.fX), dZ = 2 * std::size_t(g.fX) * g.fY;
    RunRowBands(pHeight, RowWeight(pWidth), [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            const float fy = Clamped(float(y) / pSpatialSigma + 3.0f, float(g.fY - 2));
            const int cy = int(fy);
            const float ay = fy - float(cy);
            const float* in = pInput + std::size_t(y) * std::size_t(pWidth);
            float* out = pOutput + std::size_t(y) * std::size_t(pWidth);
            SliceRow(in, out, pWidth, values + 2 * g.Cell(0, cy, 0), sliceColumn.data(),
                     sliceFraction.data(), ay, pMin, pRangeSigma, g.fZ, dY, dZ);
        }
    });
    a.reset();
    b.reset();

    if (pPostBlur != 0.0f)
        FastGaussianBlur(pOutput, pOutput, pWidth, pHeight,
                         float(std::max(pWidth, pHeight)) * pPostBlur * 0.00033333333f);
}

void cBilateral::FastGaussianBlur(const float* pInput, float* pOutput, int pWidth, int pHeight,
                                  float pSigma) {
    const std::size_t n = std::size_t(pWidth) * std::size_t(pHeight);
    if (!(pSigma > 0.0f)) {
        if (pInput != pOutput) std::memcpy(pOutput, pInput, n * sizeof(float));
        return;
    }
    const int longest = std::max(pWidth, pHeight);
    const sBox box = BoxOf(pSigma, longest);
    // The normalising weights along a row and along a column.
    std::unique_ptr<float[]> rowWeights(new float[std::size_t(pWidth)]);
    std::unique_ptr<float[]> columnWeights(new float[std::size_t(pHeight)]);
    std::unique_ptr<float[]> work(new float[n]);
    InverseWeights(box, pWidth, rowWeights.get());
    InverseWeights(box, pHeight, columnWeights.get());
    for (int pass = 0; pass < 3; ++pass) {
        BoxRows(pass == 0 ? pInput : pOutput, work.get(), pWidth, pHeight, box, rowWeights.get());
        BoxColumns(work.get(), pOutput, pWidth, pHeight, box, columnWeights.get());
    }
}

void cBilateral::Filter_Ref(bool* pCancel, bool* pAborted, const float* pInput, float* pOutput,
                            int pWidth, int pHeight, float pSpatialSigma, float pRangeSigma, float,
                            float) {
    if (pCancel && *pCancel) {
        if (pAborted) *pAborted = true;
        return;
    }
    const int half = (int(4.0f * pSpatialSigma + 0.5f) + 1) / 2;
    const double ks = 1.0 / (2.0 * double(pSpatialSigma) * pSpatialSigma);
    const double kr = 1.0 / (2.0 * double(pRangeSigma) * pRangeSigma);
    RunRowBands(pHeight, std::int64_t(pWidth) * (2 * half + 1) * (2 * half + 1),
                [&](int pFirst, int pCount) {
                    for (int y = pFirst; y < pFirst + pCount; ++y)
                        for (int x = 0; x < pWidth; ++x) {
                            const double v = pInput[std::size_t(y) * pWidth + x];
                            double sum = 0, weight = 0;
                            for (int j = std::max(0, y - half);
                                 j <= std::min(pHeight - 1, y + half); ++j)
                                for (int i = std::max(0, x - half);
                                     i <= std::min(pWidth - 1, x + half); ++i) {
                                    const double u = pInput[std::size_t(j) * pWidth + i];
                                    const double d2 = double((i - x) * (i - x) + (j - y) * (j - y));
                                    const double w = std::exp(-d2 * ks - (u - v) * (u - v) * kr);
                                    sum += w * u;
                                    weight += w;
                                }
                            pOutput[std::size_t(y) * pWidth + x] = float(sum / weight);
                        }
                });
}

namespace testhooks {

void GaussianBoxPass(const float* pInput, float* pOutput, int pWidth, int pHeight, float pSigma,
                     bool pHorizontal) {
    const sBox box = BoxOf(pSigma, std::max(pWidth, pHeight));
    std::vector<float> weights(std::size_t(pHorizontal ? pWidth : pHeight));
    InverseWeights(box, int(weights.size()), weights.data());
    if (pHorizontal)
        BoxRows(pInput, pOutput, pWidth, pHeight, box, weights.data());
    else
        BoxColumns(pInput, pOutput, pWidth, pHeight, box, weights.data());
}

}  // namespace testhooks

}  // namespace TmEngine
