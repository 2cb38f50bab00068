// The tiles of lv_smoothing, inside lv_fusion and open to its tests: a tile's place, the record
// of one tile's thread and the per-tile filter.
#pragma once

#include <cstdint>

#include "imaging/fusion/fusion.h"

/// A tile's core within its region, in region pixels: columns left..right-1, rows top..bottom-1.
struct SmoothTileCore {
    int32_t left, right, top, bottom;
};

/// Where a tile lies in the image: the image's size, the region's origin and the core's origin.
struct SmoothRegion {
    int32_t imageWidth, imageHeight, regionX, regionY, coreX, coreY;
};

/// Everything one tile's filter needs, for lv_smooth_tile_threaded; `result` is its answer.
struct SmoothTileJob {
    int32_t radius, range;
    SmoothTileCore core;
    SmoothRegion region;
    int32_t regionWidth, regionHeight;
    const float* rangeWeights;
    const uint8_t* src;
    uint8_t* dst;
    uint8_t* tileSrc;
    uint8_t* tileDst;
    int32_t result;
};

/// Filters one tile (see lv_smoothing): copies its region of src into tileSrc (regionWidth x
/// regionHeight bytes), filters the core's pixels with windows clipped to the region into
/// tileDst and copies the core into dst. tileDst holds smooth_tile_dst_bytes(regionWidth,
/// regionHeight) bytes: the region's, then the window walk's column histograms.
/// Returns: the core's row count; 0 when the core or region does not fit (nothing written).
int lv_smooth_tile(int32_t radius, int32_t range, SmoothTileCore core, SmoothRegion region,
                   int32_t regionWidth, int32_t regionHeight, const float* rangeWeights,
                   const uint8_t* src, uint8_t* dst, uint8_t* tileSrc, uint8_t* tileDst);

/// Bytes of lv_smooth_tile's tile destination buffer for a region: its pixels, then from the
/// next multiple of 64 regionWidth x 256 four-byte counts.
uint64_t smooth_tile_dst_bytes(int32_t regionWidth, int32_t regionHeight);

/// Thread body of one tile: lv_smooth_tile on the record, its result stored in job->result.
void lv_smooth_tile_threaded(SmoothTileJob* job);
