// Stage 0 of the Details Enhancer in the temporary-file mode: the Radiance file goes through
// the plane's own memory into a temporary file and comes back one RGBE row at a time, each
// row turned into log luminances over the same bytes (a float row and an RGBE row are both
// 4 x width bytes). Pixels without a luminance take the minimum here, not the mean.
#include <cmath>
#include <cstring>

#include "imaging/fileio/radiance.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

int calc_tm0s(int kind, int width, int height, LogLumStats* stats, const float* table,
              const char* radiancePath, const char* tempPath, float* plane) {
    if (width <= 9 || height <= 9) return -1;
    if (kind != 0) return -3;
    const size_t W = size_t(width);
    const size_t n = W * size_t(height);
    // A missing, broken or wrong-sized file must not be rendered as whatever the memory held.
    const int read =
        lv_io_read_rgbe(width, height, radiancePath, reinterpret_cast<uint8_t*>(plane));
    if (read < 0) return read;
    {
        EnhancerTempFile out(enhancer_tf_open(tempPath, "wb"));
        if (!out) return -1;
        if (enhancer_tf_write(plane, n, out.get()) != 4) return -2;
    }
    WorkBuffer<uint8_t> row = alloc_work<uint8_t>(4 * W);
    if (!row) return kErrNoMemory;
    EnhancerTempFile in(enhancer_tf_open(tempPath, "rb"));
    if (!in) return -1;

    float mx = -1e9f, mn = 1e9f;
    int64_t valid = 0;
    double sum = 0.0;
    for (int y = 0; y < height; ++y) {
        if (enhancer_tf_read(reinterpret_cast<float*>(row.get()), W, in.get()) != 4) return -2;
        float* out = plane + size_t(y) * W;
        lv_tonemap_internal::tm0_rgbe_row(row.get(), width, width, table, out);
        for (int x = 0; x < width; ++x) {
            const float v = out[x];
            if (v == -1e9f) continue;
            ++valid;
            sum += double(v);
            mx = std::max(mx, v);
            mn = std::min(mn, v);
        }
    }
    in.reset();

    if (valid == 0) {
        // Nothing has a luminance (all black): the flat plane of calc_tm0.
        std::memset(plane, 0, n * sizeof(float));
        (*stats)[0] = (*stats)[1] = (*stats)[2] = 1.0f;
        return height;
    }
    (*stats)[0] = float(std::exp(sum / double(float(valid))));
    if ((*stats)[0] > 0.0f) (*stats)[1] = float(std::exp(double(mx))) / (*stats)[0];
    (*stats)[2] = float(std::exp(double(mn)));
    if (valid < int64_t(n))
        for (size_t i = 0; i < n; ++i)
            if (!(plane[i] >= -1e8f)) plane[i] = mn;
    return height;
}
