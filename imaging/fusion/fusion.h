// lv_fusion: exposure fusion of a set of aligned photos into one finished picture.
//
// The blend weighs every photo at every pixel by how well exposed it is there, builds a
// Gaussian pyramid of each photo's weights and a Laplacian pyramid of each photo, sums the
// weighted Laplacian pyramids into one accumulator pyramid and collapses it into the output.
// Samples inside the blend are 15-bit (8-bit samples << 7, 16-bit samples >> 1); a weight W
// stands for W / 65536; Laplacian levels are stored offset by 32767.
#pragma once

#include <atomic>
#include <cstdint>

#include "imaging/core/core.h"

/// Fuses count aligned photos into one 8- or 16-bit image ("Fusion/Natural", or with slot 9 =
/// 1.0 "Fusion/Interior": the blend in a fixed regime, then the local pass over the blend and
/// the darkest photo, see lv_fusion_local).
/// @param progress     receives 0.3 after the weights, then 0.3 + 0.5 x (photos done / count)
///                     after each photo (0.8 after the last); "Fusion/Interior": 0.12, up to
///                     0.32, then the local pass from 0.4 to 0.98; may be null; its stop flag is
///                     not consulted
/// @param settings     the method's record; reads slots 0, 1, 2 (weights), 8 (detail gain),
///                     9 (1.0 = "Fusion/Interior"), 19 (1.0 = reuse the cache), the colour
///                     slots and for "Fusion/Interior" the local pass's slots. "Fusion/Interior"
///                     writes slots 0 and 2 (0), 10 (5.625) and 18 (1) and gives slot 1 back;
///                     callers hand a copy. Any value is accepted (NaN, infinities and huge
///                     values give a finished image)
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
/// @param cache        null, or width x height x 3 bytes (2 x width x height x 3 for
///                     "Fusion/Interior"): an 8-bit run leaves the image before colour
///                     adjustment there, and a run with slot 19 = 1.0 takes it back (only with
///                     8-bit output; otherwise the photos are fused); "Fusion/Interior" also
///                     keeps the start of the photos there while the pair lies over it
/// @param photos       count photos of width x height x 3 samples, packed (2-byte aligned
///                     for 16 bits); not changed by "Fusion/Natural". "Fusion/Interior" writes
///                     the pair (blend, guide photo; 8 bits) over their first 2 x width x
///                     height x 3 bytes and puts them back only when a cache is given
/// @param indexFixedExpo  count entries or null: entry 0 the reference photo filling the
///                     moving areas of the ghost mask, -1 none; entry j names the photo that
///                     takes mask layer j. Entries outside -1..count-1 count as -1
/// @param ghostMask    GhostMask with one layer per listed entry, or null (no ghost handling)
/// @param spareBytes   bytes of spare area after the working area of out, its pieces each
///                     taken on a 64-byte boundary; from mem4fusion(1, ...) on, the blend
///                     allocates nothing
/// @param out          at least 2 x 3 x pyram_len2(width, height) + spareBytes bytes, 2-byte
///                     aligned: working area, then the finished image at its start (rows of
///                     rowOut samples)
/// Returns: 1 success; -2 bad arguments (nothing allocated, out untouched), also
///          "Fusion/Interior" with photos too short for the pair (one 8-bit photo); -4 no
///          memory (work memory released); a negative result of lv_adjust_colors.
/// Threads: optim.nbProc threads in row bands; progress on the caller's thread.
int lv_fusion5(ProgressCallback progress, MethodSettings* settings, const uint8_t* adjustMap,
               int32_t count, int32_t weightBits, int32_t pyramidBits, OptimParams optim,
               DimParams dim, int32_t wrap, void* reserved, uint8_t* cache, uint8_t* photos,
               const int32_t* indexFixedExpo, const void* ghostMask, uint64_t spareBytes,
               void* out);

/// The spare bytes with which lv_fusion5 allocates no work memory of its own: its pieces with
/// the padding that starts each on a 64-byte boundary (carve_bytes).
/// @param type         1 "Fusion/Natural": pieces A, B; 2 "Fusion/Interior": the larger of
///                     that and pieces A, 4P, 8 x spp x P, 2 x spp x w x h; with
///                     P = pyram_len2(w, h), A = pyramidBits / 8 x P x spp,
///                     B = weightBits / 8 x (P + (count - 1) w h)
/// @param bytes        receives the count (untouched on failure)
/// Returns: 1; -1 another type.
int mem4fusion(int type, int count, int weightBits, int pyramidBits, uint64_t* bytes,
               DimParams dim);

/// Set to 1 by every "Fusion/Interior" render before its local pass and never cleared; the local
/// pass reads it. Renders on several threads (the step-2 preview, the preset thumbnails, the
/// full-size worker) all store the same value, so loads and stores are relaxed.
extern std::atomic<uint8_t> InterpolationInterval;

/// The local fusion pass of "Fusion/Interior": fuses a pair of 8-bit images (the blend of the
/// whole set, then one brightness-normalised photo) again, by tone curves and four reference
/// pyramids at the grey levels 0, 85, 170 and 255 interpolated by the photo's luma.
/// @param count       images in pair: 2
/// @param progressFn  receives fractions of the whole fusion from 0.4 to 0.98 on the calling
///                    thread; may be null; its stop flag is not consulted
/// @param settings    read only: slot 1 (highlights: dims the photo below 0, lifts the blend
///                    above 0, shapes the curves), 14 (weight variant above 70), 16 (1.0: weights
///                    from the ghost mask), 17 (above 0: the second pair of curves), 18 (guide
///                    image, 1 the photo; outside 0..1 taken as 1). Any value gives a finished
///                    image (NaN, infinities, huge values)
/// @param wrap        non-zero: a 360-degree panorama whose left and right edges meet
/// @param pair        2 x width x height x spp bytes, rows without padding, blend first; red
///                    first (last when bgrOrder is set); changed in place by the tone passes
/// @param dims        width, height >= 1; spp 3; bpsOut 16 or 8 (any other value: the image is
///                    not written, the result is still positive); rowOut output row length in
///                    samples (at least width x spp); bgrOrder non-zero swaps the first and
///                    last samples between pair and output
/// @param optim       nbProc threads (1 with a temporary-file mode); the bytes never depend on it
/// @param ghostMask   GhostMask of width x height bits, read only when slot 16 is 1.0; null:
///                    the tone weights are used
/// @param pyramid     pyram_len2(width, height) x spp values of work memory for the output
///                    pyramid, or null: it then takes the place of the first reference pyramid
/// @param spareBytes  size of spare
/// @param spare       work memory, or null: the weight pyramids (4P bytes) and the reference
///                    pyramids (up to 8 x spp x P bytes) are taken from it in this order while
///                    they fit, each on a 64-byte boundary
/// @param out         at least 2 x spp x pyram_len2(width, height) bytes and the finished image
///                    (rows of rowOut samples; 16 bits: 2-byte aligned), also work memory
/// Returns: the height of the image (1 for a height of 1) on success; 1 when no reference level
///          is usable (images under 4 pixels on a side among them): out then holds the blend
///          of the pair; -2 bad arguments (nothing done); -4 no memory (work memory released).
/// Threads: optim.nbProc; the reference pyramids in rounds of up to nbProc threads, a level in
///          bands of at least 100 rows; a thread that cannot start is replaced by the caller.
int lv_fusion_local(int32_t count, ProgressCallback progressFn, const MethodSettings* settings,
                    int32_t wrap, uint8_t* pair, DimParams dims, OptimParams optim,
                    const void* ghostMask, int16_t* pyramid, uint64_t spareBytes, void* spare,
                    void* out);

/// "Average": every pixel's first, middle ((spp - 1) / 2) and last samples become the mean
/// (integer division) over the photos, converted to the output depth (8-bit into 16-bit << 8,
/// 16-bit into 8-bit >> 8) and capped at 255 or 65535; then the colour adjustments of method 14.
/// @param threads     threads of the colour adjustments (the mean is taken on the caller)
/// @param settings    the colour slots are read (by lv_adjust_colors); null adjusts nothing
/// @param adjustMap   AdjustmentMap for the colour adjustment, or null
/// @param count       photos, 1 or more
/// @param photos      count photos of width x height x spp samples, packed, bpsIn bits (2-byte
///                    aligned for 16 bits); not changed
/// @param output      rows of rowOut samples, bpsOut bits; only the first, middle and last
///                    sample of each pixel are written (first and last swapped when bgrOrder
///                    is non-zero)
/// @param dim         width, height, spp, bpsIn (8 or 16), bpsOut, rowOut (at least
///                    width x spp), bgrOrder
/// Returns: the height; with bpsOut other than 8 and 16 nothing is written and the height is
///          returned; -2 bad arguments (nothing written); a negative result of
///          lv_adjust_colors.
int moyenne(int32_t threads, const MethodSettings* settings, const uint8_t* adjustMap,
            int32_t count, const uint8_t* photos, void* output, DimParams dim);

/// The automatic method: every pixel's first, middle ((spp - 1) / 2) and last samples become the
/// mean over the photos at the output depth (8 into 8: sum / count; 8 into 16: sum x 256 /
/// count; 16 into 16: sum / count; 16 into 8: sum / count >> 8), then each of these samples is
/// lit softly by its pixel's inverted brightness map, 255 - ((19 x first + 183 x middle +
/// 54 x last) >> 8, or >> 16 for 16-bit output), blurred over columns x - (4 count + 2) to
/// x + 4 count + 1 and rows y - (4 count + 2) to y + 4 count + 2. The blur never counts column 0
/// or row 0; a pixel whose window counts nothing keeps its value. No colour adjustments.
/// @param count    photos, 1 or more
/// @param width    pixels, 1 or more
/// @param height   rows, 1 or more
/// @param rowOut   output row length in samples, at least width x spp
/// @param swap     non-zero: the first and last samples trade places in the output
/// @param bitsIn   8 or 16
/// @param bitsOut  8 or 16; other values write nothing and return the height
/// @param spp      samples per pixel, 1 or more; with 1 the method ends after the mean and the
///                 unblurred map
/// @param cache    2 x width x height bytes receiving the map (blurred unless spp is 1) and after
///                 it the horizontal pass of the blur; or null: the maps are work memory
/// @param photos   count photos of width x height x spp samples, packed (2-byte aligned for 16
///                 bits); not changed
/// @param output   rows of rowOut samples, bitsOut bits; only the first, middle and last sample
///                 of each pixel are written
/// Returns: the height; -2 bad arguments (nothing written); -4 no work memory for the maps
///          (nothing written). Runs on the caller's thread.
int hsauto(int32_t count, int32_t width, int32_t height, int32_t rowOut, int32_t swap,
           int32_t bitsIn, int32_t bitsOut, int32_t spp, uint8_t* cache, const uint8_t* photos,
           void* output);

/// "Fusion/2 images": two photos (slot 0, photo 0 when not in 0..count-1; slot 1 held to
/// 0..count-1; non-finite slots as 0) mixed as B x (1 - P) + D x P, D the darker (the first on a
/// tie), P a 21-pixel blur of 128 + (first + middle + last - 204) x 0.38333334 over D, / 256.
/// Windows never count column 0 or row 0; a pixel whose window counts nothing keeps its value.
/// 16-bit photos give 16-bit samples, or their high byte for bpsOut 8 (never more than the
/// output holds); 8-bit photos 8-bit samples, or x 255 for bpsOut 16.
/// Then the colour adjustments of method 13.
/// Returns: the height; -2 bad arguments (nothing written); -4 no memory (nothing written); a
///          negative result of lv_adjust_colors.
int lv_combi_2images(int32_t threads, const MethodSettings* settings, const uint8_t* adjustMap,
                     int32_t count, const uint8_t* photos, void* output, DimParams dim);

/// "Fusion/Intensive": each photo weighted at every pixel by curve[m], m its smoothed
/// brightness (54 first + 183 middle + 19 last, 8 bits, filtered by lv_smoothing with the
/// radius of slot 2 and the range 150) and curve[i] = exp(-(i / 255 - 0.5)^2 x
/// (0.8 x slot 0 + 10)); each sample is the weighted mean over the photos (single precision,
/// 0 where the weights add up to 0). 8-bit photos are shifted left by 8 for 16-bit output;
/// 16-bit photos into an 8-bit output give their high byte. Then the colour adjustments of
/// method 11.
/// @param threads   threads of lv_smoothing, of the weighting (row bands of the caller's
///                  thread and helpers; the result does not depend on them) and of the colour
///                  adjustments
/// @param settings  slot 0 strength (NaN as 0; infinities and huge values give a finished
///                  image), slot 2 radius (cut to an integer, NaN as 0), slot 19 (1.0 = reuse
///                  the cached result), the colour slots
/// @param adjustMap AdjustmentMap for the colour adjustment, or null
/// @param count     photos, 1 or more
/// @param cache     null, or at least max(count x width x height, height x rowOut) bytes kept
///                  by the caller: it receives the brightness maps and, for 8-bit output, the
///                  result before the colour adjustments
/// @param photos    count photos of width x height x spp samples, packed, bpsIn bits (2-byte
///                  aligned for 16 bits); not changed
/// @param dim       width, height, spp, bpsIn (8 or 16), bpsOut (16, else 8-bit samples),
///                  rowOut (at least width x spp), bgrOrder
/// @param output    rows of rowOut samples; the first, middle and last sample of each pixel are
///                  written (first and last swapped when bgrOrder is non-zero); its first
///                  width x height bytes are also work memory
/// Returns: the height; height - 1 when slot 19 is 1.0, a cache is given and bpsOut is 8 (the
///          cached result copied, then adjusted; the cache is not changed); -2 bad arguments
///          (nothing written); -4 no memory (own memory released); a negative result of
///          lv_smoothing or lv_adjust_colors.
int lv_combi_intensive(int32_t threads, const MethodSettings* settings, const uint8_t* adjustMap,
                       int32_t count, uint8_t* cache, const uint8_t* photos, DimParams dim,
                       void* output);

/// Edge-preserving range filter of an 8-bit map: each value v becomes the integer part of the
/// mean of j + 1 over the 256-bin histogram of its square window of 2 radius + 1 pixels
/// (clipped to the image), bin j weighing hist[j] x rangeWeights[|j - v|] for
/// max(0, v - range) <= j < min(256, v + range); at most 255; v when the weights add up to
/// 0. A window of one value v gives v + 1 (255 stays 255). The image is cut into tiles (a side
/// of 64 to 1024 by pixel count) filtered by up to `threads` threads a round; every window
/// lies inside its tile's region, so the map does not depend on the tiling or thread count.
/// @param threads       tiles filtered at once (1 to 32; below 2 one tile on the caller)
/// @param radius        below 0 counts as 0, above the larger side as that side
/// @param range         bins either side of v that count (0: every value is kept)
/// @param rangeWeights  range + 1 floats
/// @param src, dst      width x height bytes each; src is not changed; not the same map
/// Returns: the result of the last tile (its core's rows); -2 bad arguments (a size below 1,
///          width x height from 2^31 on, a null map or table, a negative range; nothing
///          written); -4 no memory (nothing written).
/// Threads: joinable threads, one per tile in a round; a tile whose thread cannot start is
///          filtered on the caller with the rest of its round.
int lv_smoothing(int32_t threads, int32_t radius, int32_t range, int32_t width, int32_t height,
                 const float* rangeWeights, const uint8_t* src, uint8_t* dst);
