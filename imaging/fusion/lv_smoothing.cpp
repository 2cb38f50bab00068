// lv_smoothing: edge-preserving range filter of an 8-bit map, cut into tiles filtered on up to
// `threads` threads at once.
//
// Each value v becomes the weighted mean of j + 1 over the histogram bins j of its square window
// that lie within `range` of v, bin j weighing hist[j] x rangeWeights[|j - v|]. The histogram
// slides along each row of a tile from column histograms (walk_window_histograms), so a step
// costs the same for any radius. A tile copies its region (its core widened by the radius where
// that is not an image edge) and filters only its core with windows clipped to the region; since
// the region holds every window of the core, windows are simply clipped to the image and the map
// does not depend on the tiling.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "imaging/core/image_ops.h"
#include "imaging/core/operator_frame.h"
#include "imaging/core/work_memory.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"
#include "imaging/fusion/smoothing_tiles.h"

namespace {

constexpr int kMaxTileThreads = 32;

/// Where the column histograms start in a tile destination buffer: after the region's bytes,
/// at a multiple of 64.
size_t histogram_offset(size_t regionBytes) {
    return (regionBytes + 63) / 64 * 64;
}

/// The filter of a tile's core: the window walk over the region and each window's value.
void filter_core(int radius, int rw, int rh, const uint8_t* tileSrc, SmoothTileCore core, int lo,
                 int hi, const float* signedWeights, int32_t* columns, uint8_t* tileDst) {
    const size_t w = size_t(rw);
    walk_window_histograms(radius, rw, rh, w, tileSrc, core.left, core.right, core.top, core.bottom,
                           columns, [&](int x, int y, const int32_t* histogram) {
                               const size_t i = size_t(y) * w + size_t(x);
                               tileDst[i] = lv_fusion_internal::smoothing_window_value(
                                   histogram, tileSrc[i], lo, hi, signedWeights);
                           });
}

}  // namespace

namespace lv_fusion_internal {

int smoothing_radius(int radius, int width, int height) {
    return std::clamp(radius, 0, std::max(std::max(width, height), 0));
}

int smoothing_tile_side(int64_t pixels, int radius) {
    const int64_t d = 2 * int64_t(std::max(radius, 0));
    int64_t side;
    if (pixels > 4227136)
        side = 1024;
    else if (pixels > 1048576)
        side = 512;
    else if (pixels > 262144)
        side = 256;
    else if (pixels >= 65537)
        side = std::max<int64_t>(128, d);
    else if (pixels < 16385)
        side = 64;
    else
        side = std::max<int64_t>(64, d);
    return int(std::min<int64_t>(side, std::numeric_limits<int>::max()));
}

void smoothing_signed_weights(int range, const float* rangeWeights, float* signedWeights) {
    for (int d = -255; d <= 256; ++d) {
        const float w = d >= -range && d < range ? rangeWeights[d < 0 ? -d : d] : 0.0f;
        signedWeights[255 + d] = std::isfinite(w) && w > 0.0f ? w : 0.0f;
    }
}

SmoothingTiles smoothing_tiles(int threads, int radius, int width, int height) {
    SmoothingTiles t;
    t.side = smoothing_tile_side(int64_t(width) * height, radius);
    t.tileWidth = std::min(t.side, width);
    t.tileHeight = std::min(t.side, height);
    t.across = width / t.tileWidth;
    t.down = height / t.tileHeight;
    if (threads >= 2) {
        // A remainder of more than a quarter tile becomes a tile of its own; a smaller one goes
        // to the last tile.
        if (t.across >= 2 && 4 * int64_t(width - t.across * t.tileWidth) > t.tileWidth)
            t.tileWidth = width / ++t.across;
        if (t.down >= 2 && 4 * int64_t(height - t.down * t.tileHeight) > t.tileHeight)
            t.tileHeight = height / ++t.down;
    }
    return t;
}

}  // namespace lv_fusion_internal

using namespace lv_fusion_internal;

int lv_smooth_tile(int32_t radius, int32_t range, SmoothTileCore core, SmoothRegion region,
                   int32_t regionWidth, int32_t regionHeight, const float* rangeWeights,
                   const uint8_t* src, uint8_t* dst, uint8_t* tileSrc, uint8_t* tileDst) {
    const int64_t rw = regionWidth, rh = regionHeight;
    const bool fits =
        src && dst && tileSrc && tileDst && rangeWeights && rw >= 1 && rh >= 1 &&
        region.regionX >= 0 && region.regionY >= 0 && region.regionX + rw <= region.imageWidth &&
        region.regionY + rh <= region.imageHeight && core.left >= 0 && core.left < core.right &&
        core.right <= rw && core.top >= 0 && core.top < core.bottom && core.bottom <= rh &&
        region.coreX == region.regionX + core.left && region.coreY == region.regionY + core.top;
    if (!fits) return 0;
    radius = smoothing_radius(radius, regionWidth, regionHeight);
    range = std::clamp(range, 0, 256);  // no two values lie further apart
    float signedWeights[512];
    smoothing_signed_weights(range, rangeWeights, signedWeights);

    const size_t imageW = size_t(region.imageWidth), w = size_t(rw);
    int lo = 255, hi = 0;
    for (int64_t y = 0; y < rh; ++y) {
        const uint8_t* from = src + size_t(region.regionY + y) * imageW + size_t(region.regionX);
        uint8_t* to = tileSrc + size_t(y) * w;
        std::memcpy(to, from, w);
        for (size_t x = 0; x < w; ++x) {
            lo = std::min<int>(lo, to[x]);
            hi = std::max<int>(hi, to[x]);
        }
    }
    int32_t* columns = reinterpret_cast<int32_t*>(tileDst + histogram_offset(w * size_t(rh)));
    filter_core(radius, regionWidth, regionHeight, tileSrc, core, lo, hi + 1, signedWeights,
                columns, tileDst);
    const size_t coreW = size_t(core.right - core.left);
    for (int y = core.top; y < core.bottom; ++y)
        std::memcpy(dst + size_t(region.regionY + y) * imageW + size_t(region.coreX),
                    tileDst + size_t(y) * w + size_t(core.left), coreW);
    return core.bottom - core.top;
}

uint64_t smooth_tile_dst_bytes(int32_t regionWidth, int32_t regionHeight) {
    const size_t w = size_t(std::max(regionWidth, 0)), h = size_t(std::max(regionHeight, 0));
    return histogram_offset(w * h) + w * 256 * sizeof(int32_t);
}

void lv_smooth_tile_threaded(SmoothTileJob* job) {
    job->result = lv_smooth_tile(job->radius, job->range, job->core, job->region, job->regionWidth,
                                 job->regionHeight, job->rangeWeights, job->src, job->dst,
                                 job->tileSrc, job->tileDst);
}

int lv_smoothing(int32_t threads, int32_t radius, int32_t range, int32_t width, int32_t height,
                 const float* rangeWeights, const uint8_t* src, uint8_t* dst) {
    if (width < 1 || height < 1 || int64_t(width) * height > std::numeric_limits<int32_t>::max() ||
        !rangeWeights || !src || !dst || src == dst || range < 0)
        return -2;
    radius = smoothing_radius(radius, width, height);
    const int t = std::clamp(threads, 1, kMaxTileThreads);
    const SmoothingTiles plan = smoothing_tiles(t, radius, width, height);
    const int tiles = plan.across * plan.down;

    if (t < 2 || tiles == 1) {
        const size_t bytes = histogram_offset(size_t(width) * size_t(height));
        WorkBuffer<uint8_t> buffers =
            alloc_work<uint8_t>(bytes + size_t(smooth_tile_dst_bytes(width, height)));
        if (!buffers) return kErrNoMemory;
        return lv_smooth_tile(radius, range, {0, width, 0, height}, {width, height, 0, 0, 0, 0},
                              width, height, rangeWeights, src, dst, buffers.get(),
                              buffers.get() + bytes);
    }

    WorkBuffer<SmoothTileJob> jobs = alloc_work<SmoothTileJob>(size_t(tiles));
    if (!jobs) return kErrNoMemory;
    size_t largest = 0;
    int32_t widest = 0;
    for (int k = 0; k < tiles; ++k) {
        const int i = k % plan.across, j = k / plan.across;
        const int x0 = i * plan.tileWidth, x1 = i == plan.across - 1 ? width : x0 + plan.tileWidth;
        const int y0 = j * plan.tileHeight, y1 = j == plan.down - 1 ? height : y0 + plan.tileHeight;
        const int rx0 = std::max(x0 - radius, 0),
                  rx1 = int(std::min<int64_t>(int64_t(x1) + radius, width));
        const int ry0 = std::max(y0 - radius, 0),
                  ry1 = int(std::min<int64_t>(int64_t(y1) + radius, height));
        SmoothTileJob& job = jobs[size_t(k)];
        job = SmoothTileJob{};
        job.radius = radius;
        job.range = range;
        job.core = {x0 - rx0, x1 - rx0, y0 - ry0, y1 - ry0};
        job.region = {width, height, rx0, ry0, x0, y0};
        job.regionWidth = rx1 - rx0;
        job.regionHeight = ry1 - ry0;
        job.rangeWeights = rangeWeights;
        job.src = src;
        job.dst = dst;
        largest = std::max(largest, size_t(job.regionWidth) * size_t(job.regionHeight));
        widest = std::max(widest, job.regionWidth);
    }
    // One source and one destination buffer per thread of a round, each for the largest region.
    const int perRound = std::min(t, tiles);
    const size_t srcBytes = histogram_offset(largest);
    const size_t dstBytes = histogram_offset(largest) + size_t(widest) * 256 * sizeof(int32_t);
    WorkBuffer<uint8_t> buffers = alloc_work<uint8_t>(size_t(perRound) * (srcBytes + dstBytes));
    if (!buffers) return kErrNoMemory;

    for (int first = 0; first < tiles; first += perRound) {
        const int end = std::min(first + perRound, tiles);
        std::array<std::thread, kMaxTileThreads> helpers;
        bool onCaller = false;
        for (int k = first; k < end; ++k) {
            SmoothTileJob* job = &jobs[size_t(k)];
            const size_t slot = size_t(k - first);
            job->tileSrc = buffers.get() + slot * (srcBytes + dstBytes);
            job->tileDst = job->tileSrc + srcBytes;
            // A tile whose thread cannot start is filtered here, and so is the rest of its round.
            if (!onCaller &&
                !start_helper_thread(helpers[slot], [job] { lv_smooth_tile_threaded(job); }))
                onCaller = true;
            if (onCaller) lv_smooth_tile_threaded(job);
        }
        for (std::thread& helper : helpers)
            if (helper.joinable()) helper.join();
    }
    return jobs[size_t(tiles - 1)].result;
}
