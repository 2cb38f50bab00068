// Dot product of the conjugate gradients. The vector is cut into blocks of
// kEnhancerDotBlock floats whatever the thread count; each block is summed with eight running
// partial sums, combined ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)), then its
// remaining elements one by one; the block sums are added in block order from 0. Threads take
// whole blocks, so 1 and 32 threads give the same float.
#include <vector>

#include "imaging/tonemap/enhancer.h"

float tm20d_orig(int64_t length, const float* a, const float* p) {
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int64_t n8 = length - length % 8;
    for (int64_t i = 0; i < n8; i += 8)
        for (int j = 0; j < 8; ++j)
            s[j] += a[i + j] * p[i + j];
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (int64_t i = n8; i < length; ++i)
        sum += a[i] * p[i];
    return sum;
}

namespace {

struct Tm20dRecord {
    int64_t length;
    const float* a;
    const float* p;
    float* sums;  ///< one per block
};

int tm20d_threaded(const Tm20dRecord& r, const RowBand& band) {
    for (int b = band.firstRow; b < band.firstRow + band.rows; ++b) {
        const int64_t first = int64_t(b) * kEnhancerDotBlock;
        const int64_t len = std::min(kEnhancerDotBlock, r.length - first);
        r.sums[b] = tm20d_orig(len, r.a + first, r.p + first);
    }
    return 1;
}

}  // namespace

void tm20d(int threads, int64_t length, const float* a, const float* p, float* result) {
    const int64_t blocks = (length + kEnhancerDotBlock - 1) / kEnhancerDotBlock;
    const int n = int(std::min<int64_t>(threads, blocks));
    float sum = 0.0f;
    WorkBuffer<float> sums = n >= 2 ? alloc_work<float>(size_t(blocks)) : WorkBuffer<float>();
    if (!sums) {  // one thread, or no room for the block sums: the same sums in turn
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t first = b * kEnhancerDotBlock;
            sum += tm20d_orig(std::min(kEnhancerDotBlock, length - first), a + first, p + first);
        }
        *result = sum;
        return;
    }
    const Tm20dRecord r{length, a, p, sums.get()};
    row_bands_or_caller(n, int(blocks), [&](const RowBand& b) { return tm20d_threaded(r, b); });
    for (int64_t b = 0; b < blocks; ++b)
        sum += sums[size_t(b)];
    *result = sum;
}
