// lv_fusion: exposure fusion of a set of aligned photos into one finished picture.
//
// The blend weighs every photo at every pixel by how well exposed it is there, builds a
// Gaussian pyramid of each photo's weights and a Laplacian pyramid of each photo, sums the
// weighted Laplacian pyramids into one accumulator pyramid and collapses it into the output.
// Samples inside the blend are 15-bit (8-bit samples << 7, 16-bit samples >> 1); a weight W
// stands for W / 65536; Laplacian levels are stored offset by 32767.
#pragma once

#include <cstdint>

#include "imaging/core/core.h"

/// Fuses count aligned photos into one 8- or 16-bit image ("Fusion/Natural").
/// @param progress     receives 0.3 after the weights, then 0.3 + 0.5 x (photos done / count)
///                     after each photo (0.8 after the last); may be null; its stop flag is
///                     not consulted
/// @param settings     the method's record; reads slots 0, 1, 2 (weights), 8 (detail gain),
///                     9 (1.0 = "Fusion/Interior", not available yet: -2), 19 (1.0 = reuse
///                     the cache) and the colour slots. Any value is accepted (NaN, infinities
///                     and huge values give a finished image)
/// @param adjustMap    AdjustmentMap for the colour adjustment, or null
/// @param count        photos, 1 or more
/// @param weightBits   16
/// @param pyramidBits  16
/// @param optim        nbProc threads (clamped to 0..32; the bytes never depend on it); the
///                     temporary-file mode is ignored
/// @param dim          width, height >= 1; spp 3; bpsIn 8 or 16 (32: -2); bpsOut 8 or 16;
///                     rowOut output row length in samples (at least width x 3); bgrOrder
///                     non-zero writes blue first. rowIn is not read: photo rows are packed
/// @param wrap         non-zero: a 360-degree panorama whose left and right edges meet
/// @param reserved     not read
/// @param cache        null, or width x height x 3 bytes: an 8-bit run leaves the image before
///                     colour adjustment there, and a run with slot 19 = 1.0 takes it back
///                     (only with 8-bit output; otherwise the photos are fused)
/// @param photos       count photos of width x height x 3 samples, packed (2-byte aligned
///                     for 16 bits); not changed
/// @param indexFixedExpo  count entries or null: entry 0 the reference photo filling the
///                     moving areas of the ghost mask, -1 none; entry j names the photo that
///                     takes mask layer j. Entries outside -1..count-1 count as -1
/// @param ghostMask    GhostMask with one layer per listed entry, or null (no ghost handling)
/// @param spareBytes   bytes of spare area after the working area of out; from
///                     mem4fusion(1, ...) on, the blend allocates nothing
/// @param out          at least 2 x 3 x pyram_len2(width, height) + spareBytes bytes, 2-byte
///                     aligned: working area, then the finished image at its start (rows of
///                     rowOut samples)
/// Returns: 1 success; -2 bad arguments (nothing allocated, out untouched); -4 no memory
///          (work memory released); a negative result of lv_adjust_colors.
/// Threads: optim.nbProc threads in row bands; progress on the caller's thread.
int lv_fusion5(ProgressCallback progress, MethodSettings* settings, const uint8_t* adjustMap,
               int32_t count, int32_t weightBits, int32_t pyramidBits, OptimParams optim,
               DimParams dim, int32_t wrap, void* reserved, uint8_t* cache, uint8_t* photos,
               const int32_t* indexFixedExpo, const void* ghostMask, uint64_t spareBytes,
               void* out);

/// The spare bytes with which lv_fusion5 allocates no work memory of its own.
/// @param type         1 "Fusion/Natural": A + B; 2 "Fusion/Interior": the larger of A + B and
///                     A + 4P + 2 x spp x (w x h + 4P); with P = pyram_len2(w, h),
///                     A = pyramidBits / 8 x P x spp, B = weightBits / 8 x (P + (count - 1) w h)
/// @param bytes        receives the count (untouched on failure)
/// Returns: 1; -1 another type.
int mem4fusion(int type, int count, int weightBits, int pyramidBits, uint64_t* bytes,
               DimParams dim);
