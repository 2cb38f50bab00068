// Detection and matching of the aligner, tile by tile. Each photo is cut into tiles of at most
// 1024 x 1024 pixels, detected in windows 20 pixels wider on every inner side; the features of
// a tile are matched against those of the same tile of the photo before it in brightness
// order, and a tile that finds too few pairs borrows from the features of its left and upper
// neighbours. Windows are detected, and tiles matched, on several threads: every tile writes
// only its own slots, so the result is the same on any number of threads.
#include <algorithm>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

namespace {

// Tiles are 1024 pixels on a side at most; each detection window reaches 20 pixels past its tile
// on inner sides; up to 40 reference features per tile are kept as border features in match().
constexpr int kTileSide = 1024;
constexpr int kWindowMargin = 20;
constexpr int kBorderFeatures = 40;
// Below this many pairs a tile looks to its neighbours; above the second it stops looking.
constexpr int kFallbackBelow = 19;
constexpr int kFallbackEnough = 20;
// A neighbour list with fewer features than this is not worth matching against.
constexpr int kNeighbourMinFeatures = 10;

}  // namespace

// Full tiles fill the frame from the top left, then the grid is shifted: rows down to the bottom
// edge, columns to the centre of the leftover. With w = 2500, tileW = 1024, nx0 = 2 and the
// 452-pixel strip exceeds 256, so nx = 3 at x = 0, 1024, 2048; the last tile runs past w and
// TileMatcher clips it. nx0 and ny0 are at least 1 because a tile is never wider or taller than
// the photo.
int alignment_tile_grid(int w, int h, int matchCap, AlignmentTileGrid* g) {
    if (w < 1 || h < 1) return -1;
    AlignmentTileGrid grid;
    grid.tileW = std::min(w, kTileSide);
    grid.tileH = std::min(h, kTileSide);
    grid.nx0 = w / grid.tileW;
    grid.ny0 = h / grid.tileH;
    // A leftover strip of more than a quarter tile gets tiles of its own.
    grid.nx = grid.nx0 + (w - grid.nx0 * grid.tileW > 256 ? 1 : 0);
    grid.ny = grid.ny0 + (h - grid.ny0 * grid.tileH > 256 ? 1 : 0);
    const int tiles = grid.nx * grid.ny;
    grid.x.resize(size_t(tiles));
    grid.y.resize(size_t(tiles));
    for (int j = 0; j < tiles; ++j) {
        grid.x[size_t(j)] = (j % grid.nx) * grid.tileW;
        grid.y[size_t(j)] = (j / grid.nx) * grid.tileH;
    }
    // With h = 1200 the 176-row strip is too thin for its own row, so dy = 1200 - 1024 - 0 = 176
    // moves the only row down to cover the bottom; a negative dy (a clipped last row) moves
    // nothing.
    const int dy = h - grid.tileH - grid.y.back();
    if (dy > 0)
        for (int& y : grid.y)
            y += dy;
    // With w = 1200, dx = 176 and every column moves right by 88, centring the tile; shifts under
    // 16 are ignored.
    const int dx = w - grid.tileW - grid.x.back();
    if (dx >= 16)
        for (int& x : grid.x)
            x += dx / 2;
    // The match cap is shared only among the full tiles, so leftover tiles add to the total pair
    // capacity (tiles * budget) beyond matchCap.
    grid.budget = matchCap / (grid.nx0 * grid.ny0);
    *g = std::move(grid);
    return 0;
}

namespace reglib {

// Features of all tiles live in flat arrays of tileCount * capacity slots, tile j starting at j *
// capacity; a failed allocation is reported once, after all have been tried.
int TileFeatures::allocate(int tileCount, int capacity) {
    tiles = tileCount;
    cap = capacity;
    const size_t n = size_t(tileCount) * size_t(capacity);
    count = alloc_work<int32_t>(size_t(tileCount), true);
    x = alloc_work<int32_t>(n);
    y = alloc_work<int32_t>(n);
    code = alloc_work<int32_t>(n);
    desc = alloc_work<float>(n * kDescriptorLength);
    return count && x && y && code && desc ? 0 : kErrNoMemory;
}

int PairBuffer::allocate(int capacity) {
    cap = capacity;
    // At least one slot is allocated so that a budget of 0 still gives non-null buffers and the
    // check below succeeds.
    const size_t n = size_t(std::max(capacity, 1));
    xRef = alloc_work<int32_t>(n);
    yRef = alloc_work<int32_t>(n);
    xCur = alloc_work<int32_t>(n);
    yCur = alloc_work<int32_t>(n);
    dist = alloc_work<float>(n);
    return xRef && yRef && xCur && yCur && dist ? 0 : kErrNoMemory;
}

TileMatcher::TileMatcher(int nThreads, int w, int h, int spp, int bps, int maxShiftX, int maxShiftY,
                         const uint8_t* photos, const AlignmentTileGrid& grid)
    : nThreads_(nThreads),
      w_(w),
      h_(h),
      spp_(spp),
      bps_(bps),
      maxShiftX_(maxShiftX),
      maxShiftY_(maxShiftY),
      photos_(photos),
      grid_(grid),
      tiles_(int(grid.x.size())),
      team_(std::min(nThreads, tiles_)) {
    x0_.resize(size_t(tiles_));
    y0_.resize(size_t(tiles_));
    tw_.resize(size_t(tiles_));
    th_.resize(size_t(tiles_));
    for (int j = 0; j < tiles_; ++j) {
        const int x = grid.x[size_t(j)], y = grid.y[size_t(j)];
        // The window widens left and up only where the tile does not already start within the
        // margin of the photo edge.
        const int x0 = x > kWindowMargin ? x - kWindowMargin : x;
        const int y0 = y > kWindowMargin ? y - kWindowMargin : y;
        int x1 = std::min(x + grid.tileW, w), y1 = std::min(y + grid.tileH, h);
        // It widens right and down only where the margin fits inside the photo. With w = 2500:
        // tile x = 1024 gets x0 = 1004, tw = 1064; tile x = 2048 gets x0 = 2028, x1 clipped to
        // 2500, tw = 472.
        if (x1 < w - kWindowMargin) x1 += kWindowMargin;
        if (y1 < h - kWindowMargin) y1 += kWindowMargin;
        x0_[size_t(j)] = x0;
        y0_[size_t(j)] = y0;
        tw_[size_t(j)] = x1 - x0;
        th_[size_t(j)] = y1 - y0;
    }
    tilePairCount_.assign(size_t(tiles_), 0);
}

int TileMatcher::allocate() {
    if (ref_.allocate(tiles_, kMaxFeaturesPerTile) < 0 ||
        cur_.allocate(tiles_, kMaxFeaturesPerTile) < 0 ||
        border_.allocate(tiles_, kBorderFeatures) < 0)
        return kErrNoMemory;
    // The scratch for each worker is sized for the largest window, tile plus a margin on both
    // sides, so any tile fits any worker's buffers.
    const size_t windowPixels =
        size_t(grid_.tileW + 2 * kWindowMargin) * size_t(grid_.tileH + 2 * kWindowMargin);
    const int workers = std::min(team_.workers(), tiles_);
    grey_.resize(size_t(workers));
    integral_.resize(size_t(workers));
    for (int k = 0; k < workers; ++k) {
        grey_[size_t(k)] = alloc_work<uint8_t>(windowPixels);
        integral_[size_t(k)] = alloc_work<int32_t>(windowPixels);
        if (!grey_[size_t(k)] || !integral_[size_t(k)]) return kErrNoMemory;
    }
    return tilePairs_.allocate(tiles_ * std::max(grid_.budget, 0));
}

// The window is converted to grey one row at a time into the worker's scratch at stride tw, then
// detected there; coordinates come back relative to the window and are shifted into photo
// coordinates.
int TileMatcher::detect_tile(int photo, int j, int worker, TileFeatures& into) {
    const int x0 = x0_[size_t(j)], y0 = y0_[size_t(j)];
    const int tw = tw_[size_t(j)], th = th_[size_t(j)];
    const size_t photoSamples = size_t(w_) * size_t(h_) * size_t(spp_);
    uint8_t* grey = grey_[size_t(worker)].get();
    for (int r = 0; r < th; ++r) {
        const size_t offset = size_t(photo) * photoSamples +
                              (size_t(y0 + r) * size_t(w_) + size_t(x0)) * size_t(spp_);
        greyscale(tw, 1, spp_, bps_, offset, photos_, grey + size_t(r) * size_t(tw));
    }
    // Detection is capped one below the per-tile capacity.
    const int n = lvdetect_in(integral_[size_t(worker)].get(), 1, tw, th, kMaxFeaturesPerTile - 1,
                              0, 0, grey, into.xs(j), into.ys(j), into.codes(j), into.descs(j));
    if (n < 0) return n;
    int32_t* xs = into.xs(j);
    int32_t* ys = into.ys(j);
    for (int f = 0; f < n; ++f) {
        xs[f] += x0;
        ys[f] += y0;
    }
    // The count is written only on success, so a failing tile leaves its previous count.
    into.count[size_t(j)] = n;
    return 0;
}

int TileMatcher::detect(int photo, bool reference) {
    TileFeatures& into = reference ? ref_ : cur_;
    // The worker index picks the scratch buffers, so no two running tiles share them.
    return team_.run(tiles_, int(grey_.size()),
                     [&](int j, int worker) { return detect_tile(photo, j, worker, into); });
}

int TileMatcher::detect_both(int refPhoto, int curPhoto) {
    // For the first pair both photos need features: chunks below tiles_ go to the reference, the
    // rest to the current photo, all in one run.
    return team_.run(2 * tiles_, int(grey_.size()), [&](int chunk, int worker) {
        return chunk < tiles_ ? detect_tile(refPhoto, chunk, worker, ref_)
                              : detect_tile(curPhoto, chunk - tiles_, worker, cur_);
    });
}

int TileMatcher::match_tile(int j) {
    // Each tile writes only its own slice of tilePairs_, budget slots from j * budget, so tiles
    // can match in parallel.
    const int P = std::max(grid_.budget, 0);
    const size_t at = size_t(j) * size_t(P);
    int32_t* oxr = tilePairs_.xRef.get() + at;
    int32_t* oyr = tilePairs_.yRef.get() + at;
    int32_t* oxc = tilePairs_.xCur.get() + at;
    int32_t* oyc = tilePairs_.yCur.get() + at;
    float* od = tilePairs_.dist.get() + at;
    const auto pairs = [&](int room, const TileFeatures& a, int ja, const TileFeatures& b, int jb,
                           int n) {
        return find_paires(room, maxShiftX_, maxShiftY_, a.count[size_t(ja)], a.xs(ja), a.ys(ja),
                           a.codes(ja), a.descs(ja), b.count[size_t(jb)], b.xs(jb), b.ys(jb),
                           b.codes(jb), b.descs(jb), oxr + n, oyr + n, oxc + n, oyc + n, od + n);
    };
    int n = pairs(P, ref_, j, cur_, j, 0);
    if (n < 0) return n;
    // Tile 0 has no left or upper neighbour; other tiles with 19 pairs or fewer try the
    // neighbours.
    if (j > 0 && n <= kFallbackBelow) {
        const int left = j % grid_.nx != 0 ? j - 1 : -1;
        const int up = j >= grid_.nx ? j - grid_.nx : -1;
        struct Attempt {
            const TileFeatures* refSide;
            int refTile;
            const TileFeatures* curSide;
            int curTile;
            int neighbour;
            const TileFeatures* neighbourList;
        };
        // The first two attempts match this tile's reference features against the neighbour's
        // current ones; the last two match the neighbour's border features against this tile's
        // current ones.
        const Attempt attempts[4] = {
            {&ref_, j, &cur_, left, left, &cur_},
            {&ref_, j, &cur_, up, up, &cur_},
            {&border_, left, &cur_, j, left, &border_},
            {&border_, up, &cur_, j, up, &border_},
        };
        for (const Attempt& a : attempts) {
            // Looking stops once more than 20 pairs are found or the slice is full.
            if (n > kFallbackEnough) break;
            if (a.neighbour < 0 ||
                a.neighbourList->count[size_t(a.neighbour)] < kNeighbourMinFeatures)
                continue;
            const int room = P - n;
            if (room <= 0) break;
            const int m = pairs(room, *a.refSide, a.refTile, *a.curSide, a.curTile, n);
            // New pairs are appended after the n already found, inside the same slice.
            if (m > 0) n += m;  // a failed allocation only skips the attempt
        }
    }
    tilePairCount_[size_t(j)] = n;
    return 0;
}

int TileMatcher::match() {
    // The reference features near a tile's right or lower edge may match the current features
    // of the next tile over, when the shift carries them there.
    for (int j = 0; j < tiles_; ++j) {
        int kept = 0;
        // The last tile has no tile after it and keeps no border features.
        if (j != tiles_ - 1) {
            const int x0 = x0_[size_t(j)], y0 = y0_[size_t(j)];
            const int n = ref_.count[size_t(j)];
            for (int f = 0; f < n && kept < kBorderFeatures; ++f) {
                const int x = ref_.xs(j)[f], y = ref_.ys(j)[f];
                // A feature counts as near the edge when it lies within margin plus maximum shift
                // of the window's right or lower side; with tw = 1064 and maxShiftX = 50 that is x
                // - x0 > 994.
                if (x - x0 > tw_[size_t(j)] - kWindowMargin - maxShiftX_ ||
                    y - y0 > th_[size_t(j)] - kWindowMargin - maxShiftY_) {
                    border_.xs(j)[kept] = x;
                    border_.ys(j)[kept] = y;
                    border_.codes(j)[kept] = ref_.codes(j)[f];
                    std::copy_n(ref_.descs(j) + size_t(f) * kDescriptorLength, kDescriptorLength,
                                border_.descs(j) + size_t(kept) * kDescriptorLength);
                    ++kept;
                }
            }
        }
        border_.count[size_t(j)] = kept;
    }
    // Border lists are complete before any tile matches, and matching only reads the feature
    // lists, so the run order does not change results.
    const int r = team_.run(tiles_, tiles_, [&](int j, int) { return match_tile(j); });
    return r < 0 ? r : 0;
}

// Copies tile j's pairs to position at of a buffer the caller sized to tiles * budget; each tile
// holds at most budget pairs, so the total fits. Returns the new end.
int TileMatcher::append_tile(int j, PairBuffer& into, int at) const {
    const int n = tilePairCount_[size_t(j)];
    const size_t from = size_t(j) * size_t(std::max(grid_.budget, 0));
    std::copy_n(tilePairs_.xRef.get() + from, n, into.xRef.get() + at);
    std::copy_n(tilePairs_.yRef.get() + from, n, into.yRef.get() + at);
    std::copy_n(tilePairs_.xCur.get() + from, n, into.xCur.get() + at);
    std::copy_n(tilePairs_.yCur.get() + from, n, into.yCur.get() + at);
    std::copy_n(tilePairs_.dist.get() + from, n, into.dist.get() + at);
    return at + n;
}

void TileMatcher::advance() {
    // The photo just matched becomes the reference for the next one, which detect() fills into
    // cur_, so each photo is detected only once.
    std::swap(ref_, cur_);
}

}  // namespace reglib
