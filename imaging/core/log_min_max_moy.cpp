// Log-luminance statistics of an HDR image: minimum, maximum and mean of ln L over the lit
// pixels, and the 33.3 %, 50 % and 99.5 % points from a histogram of at most 40000 evenly
// spaced samples. The logarithms are computed in chunks of rows, on helper threads when
// asked; the mean is one double-precision sum in raster order on one thread, so the record
// is the same bytes whatever the thread count. With helpers, one thread sums the chunks in
// order while the others take the logarithms of the chunks ahead of it.
//
// A pixel that does not count (exponent 0, L not above 0) is stored as -0.0: adding it
// leaves the sum as it is, and no counted pixel has that value (ln 1 is +0.0).
//
// The maximum is the image's own, also below 0: the Tone Compressor places the brightest
// pixel by it, and a maximum held at 0 (ln 1) made the picture of an image whose pixels are
// all below 1 follow the image's absolute scale, which the merge sets arbitrarily.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/core/core.h"

namespace {

constexpr float kNoMinimum = kLogLumNone;
constexpr int kBins = 65536;
// Pixels a chunk holds (512 KiB of logarithms): small enough that the ring of chunks
// stays in the cache, large enough that handing chunks over costs little.
constexpr size_t kChunkPixels = size_t(1) << 17;

inline bool skipped(float v) {
    return v == 0.0f && std::signbit(v);
}

inline float load_float(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// What one piece of a chunk found; order-independent, so pieces combine exactly.
struct PieceStats {
    uint64_t count = 0;
    float minimum = kNoMinimum;
    float maximum = -kNoMinimum;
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
                    float l =
                        float(0.2125 * row[x] + 0.7154 * row[w + x] + 0.0721 * row[2 * w + x]);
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
    uint64_t step = 1;  // sampling stride s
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

// Chunks of rows flow through a ring of slots: helpers claim the next chunk, wait until its
// slot has been summed, and fill it; the summer takes the chunks in order, computing any
// chunk that no helper has claimed yet itself. There is no barrier per chunk, and the
// summer never waits for a helper that has not started, so any number of helpers (none
// included) finishes the image.
class Pipeline {
  public:
    Pipeline(const Source& src, int rows, int chunkRows, int slots, float* ring, Accumulator* acc)
        : m_src(src),
          m_rows(rows),
          m_chunkRows(chunkRows),
          m_slots(slots),
          m_ring(ring),
          m_acc(acc),
          m_ready(new std::atomic<int>[size_t(slots)]),
          m_pieces(new PieceStats[size_t(slots)]) {
        m_chunks = rows == 0 ? 0 : (rows + chunkRows - 1) / chunkRows;
        for (int i = 0; i < slots; ++i)
            m_ready[size_t(i)].store(-1);
    }

    void help() {
        for (;;) {
            const int c = m_next.fetch_add(1);
            if (c >= m_chunks) return;
            int consumed = m_consumed.load(std::memory_order_acquire);
            while (consumed <= c - m_slots) {
                m_consumed.wait(consumed);
                consumed = m_consumed.load(std::memory_order_acquire);
            }
            fill(c);
            std::atomic<int>& ready = m_ready[size_t(c % m_slots)];
            ready.store(c, std::memory_order_release);
            ready.notify_all();
        }
    }

    PieceStats sum() {
        PieceStats total;
        for (int c = 0; c < m_chunks; ++c) {
            int n = m_next.load();
            if (n <= c && m_next.compare_exchange_strong(n, c + 1)) {
                fill(c);
            } else {
                std::atomic<int>& ready = m_ready[size_t(c % m_slots)];
                int r = ready.load(std::memory_order_acquire);
                while (r != c) {
                    ready.wait(r);
                    r = ready.load(std::memory_order_acquire);
                }
            }
            const size_t w = size_t(m_src.width);
            const int first = c * m_chunkRows, end = std::min(m_rows, first + m_chunkRows);
            m_acc->add(slot(c), uint64_t(first) * w, size_t(end - first) * w);
            merge_into(total, m_pieces[size_t(c % m_slots)]);
            m_consumed.store(c + 1, std::memory_order_release);
            m_consumed.notify_all();
        }
        return total;
    }

  private:
    float* slot(int c) const {
        return m_ring + size_t(c % m_slots) * size_t(m_chunkRows) * size_t(m_src.width);
    }
    void fill(int c) {
        const int first = c * m_chunkRows, end = std::min(m_rows, first + m_chunkRows);
        m_pieces[size_t(c % m_slots)] = take_logs(m_src, first, end, slot(c));
    }

    const Source& m_src;
    int m_rows, m_chunkRows, m_slots, m_chunks = 0;
    float* m_ring;
    Accumulator* m_acc;
    std::atomic<int> m_next{0};
    std::atomic<int> m_consumed{0};
    std::unique_ptr<std::atomic<int>[]> m_ready;
    std::unique_ptr<PieceStats[]> m_pieces;
};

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
    const int threads = std::clamp(nThreads, 1, kMaxThreads);
    const int chunkRows =
        rows == 0 ? 1 : int(std::clamp<size_t>(kChunkPixels / w, 1, size_t(rows)));
    // Two slots a thread keep the helpers busy while the summer works through the ring.
    const int slots = threads < 2 ? 1 : 2 * threads;
    WorkBuffer<float> ring =
        alloc_work<float>(std::max<size_t>(size_t(slots) * size_t(chunkRows) * w, 1));
    if (!ring) return kErrNoMemory;

    Accumulator acc;
    acc.step = uint64_t(w) * uint64_t(rows) / kLogLumSamples + 1;
    acc.samples = samples.get();

    PieceStats total;
    try {
        Pipeline pipe(src, rows, chunkRows, slots, ring.get(), &acc);
        if (threads < 2) {
            total = pipe.sum();
        } else {
            // Band 0 sums, the others help; when band 0 cannot start, the caller sums.
            bool summed = false;
            row_bands(threads, threads, [&](const RowBand& band) {
                if (band.index == 0) {
                    total = pipe.sum();
                    summed = true;
                } else {
                    pipe.help();
                }
                return 1;
            });
            if (!summed) total = pipe.sum();
        }
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }

    // Nothing lit: both extremes at the mark, so the maximum is never below the minimum.
    if (total.count == 0) total.maximum = kNoMinimum;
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
