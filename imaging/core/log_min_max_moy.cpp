// Log-luminance statistics of an HDR image: minimum, maximum and mean of ln L over the lit
// pixels, and the 33.3 %, 50 % and 99.5 % points from a histogram of at most 40000 evenly
// spaced samples. The logarithms are computed in chunks of rows, on helper threads when
// asked; the mean is one double-precision sum in raster order on the caller's thread, so
// the record is the same bytes whatever the thread count. With helpers, the caller sums
// one chunk while they take the logarithms of the next.
//
// A pixel that does not count (exponent 0, L not above 0) is stored as -0.0: adding it
// leaves the sum as it is, and no counted pixel has that value (ln 1 is +0.0).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/core.h"

namespace {

constexpr float kNoMinimum = 1e11f;
constexpr int kBins = 65536;
// Pixels a chunk holds: two chunks stay in the cache while the helpers fill one and
// the caller sums the other.
constexpr size_t kChunkPixels = size_t(1) << 19;

inline bool skipped(float v) { return v == 0.0f && std::signbit(v); }

inline float load_float(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// What one piece of a chunk found; order-independent, so pieces combine exactly.
struct PieceStats {
    uint64_t count = 0;
    float minimum = kNoMinimum;
    float maximum = 0.0f;
};

struct Source {
    int width;
    int spp;  // 0 for a PlanarRgbeImage, else 1 or 3 floats a pixel
    const float* table;
    const uint8_t* pixels;
};

// ln L of rows [first, end) into out (width values a row).
PieceStats take_logs(const Source& src, int first, int end, float* out) {
    PieceStats st;
    const size_t w = size_t(src.width);
    for (int y = first; y < end; ++y) {
        float* o = out + size_t(y - first) * w;
        if (src.spp == 0) {
            const uint8_t* row = src.pixels + size_t(y) * 4 * w;
            for (size_t x = 0; x < w; ++x) {
                const uint8_t e = row[3 * w + x];
                float v = -0.0f;
                if (e != 0) {
                    float l = float(0.2125 * row[x] + 0.7154 * row[w + x] + 0.0721 * row[2 * w + x]);
                    if (l > 0.0f) {
                        l *= src.table[e];
                        v = float(std::log(double(l)));
                    }
                }
                o[x] = v;
            }
        } else {
            const size_t spp = size_t(src.spp);
            const uint8_t* row = src.pixels + size_t(y) * w * spp * sizeof(float);
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* p = row + x * spp * sizeof(float);
                const float r = load_float(p);
                const float g = spp == 1 ? r : load_float(p + sizeof(float));
                const float b = spp == 1 ? r : load_float(p + 2 * sizeof(float));
                const float l = float(0.2125 * double(r) + 0.7154 * double(g) + 0.0721 * double(b));
                o[x] = l > 0.0f ? float(std::log(double(l))) : -0.0f;
            }
        }
        for (size_t x = 0; x < w; ++x) {
            const float v = o[x];
            if (skipped(v)) continue;
            ++st.count;
            if (v > st.maximum) st.maximum = v;
            if (v < st.minimum) st.minimum = v;
        }
    }
    return st;
}

// The serial part: the raster-order sum and the samples of one chunk.
struct Accumulator {
    double sum = 0;
    uint64_t step = 1;   // sampling stride s
    float* samples = nullptr;
    int sampleCount = 0;

    void add(const float* logs, uint64_t firstIndex, size_t n) {
        double s = sum;
        for (size_t i = 0; i < n; ++i)
            s += double(logs[i]);
        sum = s;
        uint64_t k = (firstIndex + step - 1) / step * step;
        for (; k < firstIndex + n && sampleCount < kLogLumSamples; k += step) {
            const float v = logs[k - firstIndex];
            if (!skipped(v)) samples[sampleCount++] = v;
        }
    }
};

void merge_into(PieceStats& total, const PieceStats& piece) {
    total.count += piece.count;
    if (piece.maximum > total.maximum) total.maximum = piece.maximum;
    if (piece.minimum < total.minimum) total.minimum = piece.minimum;
}

}  // namespace

int logMinMaxMoy(int width, int height, const float* table, const uint8_t* source,
                 LogLumStats* stats, int nThreads) {
    WorkBuffer<float> samples = alloc_work<float>(kLogLumSamples, true);
    if (!samples) return kErrNoMemory;

    Source src{width, 0, table, source};
    if ((*stats)[0] == 32.0f && ((*stats)[1] == 1.0f || (*stats)[1] == 3.0f))
        src.spp = int((*stats)[1]);

    const int rows = width > 0 && height > 0 ? height : 0;
    const size_t w = size_t(width > 0 ? width : 0);
    const int chunkRows = rows == 0 ? 0 : int(std::clamp<size_t>(kChunkPixels / w, 1, size_t(rows)));
    const size_t chunkFloats = size_t(chunkRows) * w;
    WorkBuffer<float> bufA = alloc_work<float>(chunkFloats > 0 ? chunkFloats : 1);
    WorkBuffer<float> bufB = alloc_work<float>(chunkFloats > 0 ? chunkFloats : 1);
    if (!bufA || !bufB) return kErrNoMemory;
    float* bufs[2] = {bufA.get(), bufB.get()};

    PieceStats total;
    Accumulator acc;
    acc.step = uint64_t(w) * uint64_t(rows) / kLogLumSamples + 1;
    acc.samples = samples.get();

    const int threads = std::min(nThreads, kMaxThreads);
    const int chunks = rows == 0 ? 0 : (rows + chunkRows - 1) / chunkRows;
    auto chunk_first = [&](int c) { return c * chunkRows; };
    auto chunk_end = [&](int c) { return std::min(rows, (c + 1) * chunkRows); };
    auto sum_chunk = [&](int c) {
        acc.add(bufs[c & 1], uint64_t(chunk_first(c)) * w, size_t(chunk_end(c) - chunk_first(c)) * w);
    };

    if (threads < 2) {
        for (int c = 0; c < chunks; ++c) {
            merge_into(total, take_logs(src, chunk_first(c), chunk_end(c), bufs[c & 1]));
            sum_chunk(c);
        }
    } else {
        // Task 0 sums the previous chunk; tasks 1 .. threads - 1 take the logarithms of
        // the current one, each a slice of its rows.
        const int helpers = threads - 1;
        PieceStats pieces[kMaxThreads];
        bool done[kMaxThreads];
        for (int c = 0; c < chunks; ++c) {
            const int first = chunk_first(c), n = chunk_end(c) - first;
            auto task = [&](int t) {
                if (t == 0) {
                    if (c > 0) sum_chunk(c - 1);
                } else {
                    const int a = first + int(int64_t(n) * (t - 1) / helpers);
                    const int b = first + int(int64_t(n) * t / helpers);
                    pieces[t] = take_logs(src, a, b, bufs[c & 1] + size_t(a - first) * w);
                }
                done[t] = true;
            };
            std::fill(done, done + threads, false);
            std::fill(pieces, pieces + threads, PieceStats{});
            row_bands(threads, threads, [&](const RowBand& band) {
                for (int t = band.firstRow; t < band.firstRow + band.rows; ++t)
                    task(t);
                return 1;
            });
            // A helper that could not start leaves its task to the caller.
            for (int t = 0; t < threads; ++t)
                if (!done[t]) task(t);
            for (int t = 1; t < threads; ++t)
                merge_into(total, pieces[t]);
        }
        if (chunks > 0) sum_chunk(chunks - 1);
    }

    const float mean = total.count > 0 ? float(acc.sum / double(float(total.count))) : 0.0f;
    (*stats)[0] = total.minimum;
    (*stats)[1] = total.maximum;
    (*stats)[2] = mean;
    (*stats)[3] = mean;
    (*stats)[4] = total.maximum;

    WorkBuffer<int> histogram = alloc_work<int>(kBins, true);
    const float lo = total.minimum, hi = total.maximum;
    if (histogram && lo < hi) {
        // The bin index scales by 65535 and the value by 2^-16: kept as they are, since
        // the Tone Compressor's constants were tuned on these values.
        const float scale = 65535.0f / (hi - lo);
        for (int i = 0; i < acc.sampleCount; ++i) {
            const float f = (acc.samples[i] - lo) * scale;
            const int bin = f >= 0.0f ? (f < 65535.0f ? int(f) : kBins - 1) : 0;
            ++histogram[size_t(bin)];
        }
        auto point = [&](float p) {
            const int bin = percentile(acc.sampleCount, kBins, histogram.get(), p);
            const float offset = float(bin) * (hi - lo) * (1.0f / 65536.0f);
            return float(double(lo) + double(offset));
        };
        (*stats)[3] = point(0.5f);
        (*stats)[4] = point(0.995f);
        (*stats)[5] = point(0.33333334f);
    }
    return height > 0 ? height : 0;
}
