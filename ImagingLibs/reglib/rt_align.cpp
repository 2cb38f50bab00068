// Feature alignment of a bracketed set, in place. The photos are ordered by brightness and
// each one after the first is fitted to the one before it, so neighbours in the chain differ by
// one exposure step and share the most features. The chained transforms give, for every photo,
// where a point of the reference (the brightest photo) lies in it; the crop is the largest
// rectangle of the reference that all photos cover (bounds from the mapped frame corners,
// refined by lmmin on evaluate_resize), and every photo, the reference too, is resampled into
// it. All state lives in the call (match cap and random draws in an AlignmentContext), so a run
// is repeatable and two alignments may run at once; the thread count changes no result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

using reglib::clamp_trunc;

namespace {

constexpr int kCancelled = -1000;
// Share of the progress range that detection and matching take; the warp takes the rest.
constexpr float kMatchShare = 0.9f;
// Least share of the width and height that the common area must keep to be believed.
constexpr double kLeastKept = 0.3;

void map_affine(const float* T, float x, float y, float* xo, float* yo) {
    *xo = T[0] * x + T[1] * y + T[2];
    *yo = T[3] * x + T[4] * y + T[5];
}

// Copies rows x rowBytes from one block into another on row bands: one thread alone does not
// reach the memory's bandwidth.
void copy_rows(int nThreads, int rows, size_t rowBytes, const uint8_t* from, uint8_t* to) {
    const auto body = [&](const RowBand& band) {
        const size_t at = size_t(band.firstRow) * rowBytes;
        std::memcpy(to + at, from + at, size_t(band.rows) * rowBytes);
        return 0;
    };
    if (row_bands(nThreads, rows, body) == kErrThreadStart) row_bands(1, rows, body);
}

// Detection, matching and fitting of every position after the reference.
int match_and_fit(int nThreads, int maxShiftX, int maxShiftY, int count, int w, int h, int spp,
                  int bps, const uint8_t* photos, ProgressCallback cb,
                  const AlignmentTileGrid& grid, const std::vector<int>& order,
                  const std::vector<float>& meanLumaAt, reglib::PhotoFitter& fitter) {
    reglib::TileMatcher tiles(nThreads, w, h, spp, bps, maxShiftX, maxShiftY, photos, grid);
    reglib::PairBuffer pairs;
    if (tiles.allocate() < 0 || pairs.allocate(tiles.tiles() * std::max(grid.budget, 0)) < 0)
        return kErrNoMemory;
    const int nTiles = tiles.tiles();
    for (int i = 1; i < count; ++i) {
        int r =
            i == 1 ? tiles.detect_both(order[0], order[1]) : tiles.detect(order[size_t(i)], false);
        if (r < 0) return r;
        if ((r = tiles.match()) < 0) return r;
        int n = 0;
        for (int j = 0; j < nTiles; ++j) {
            n = tiles.append_tile(j, pairs, n);
            const float done = float((i - 1) * nTiles + j + 1) / float((count - 1) * nTiles);
            if (!progress(cb, kMatchShare * done)) return kCancelled;
        }
        if ((r = fitter.fit(i, pairs, n, meanLumaAt[size_t(i)])) < 0) return r;
        tiles.advance();
    }
    return fitter.repair(meanLumaAt);
}

}  // namespace

void plan_map_point(const AlignmentPlan& plan, int k, float x, float y, float* xOut, float* yOut) {
    if (plan.perspective)
        multi_transform_point_perspect(k, plan.transforms.data(), plan.order.data(), xOut, yOut, x,
                                       y);
    else
        map_affine(&plan.transforms[size_t(plan.order[size_t(k)]) * 6], x, y, xOut, yOut);
}

int rt_align_plan(int nThreads, int maxShiftX, int maxShiftY, int perspective, int count, int w,
                  int h, int spp, int bps, bool fullFrame, const uint8_t* photos,
                  ProgressCallback cb, AlignmentPlan* out) {
    if (w < 1 || h < 1 || spp < 1 || (bps != 8 && bps != 16) || count < 0) return -1;
    nThreads = std::clamp(nThreads, 0, kMaxThreads);
    perspective = perspective ? 1 : 0;
    try {
        AlignmentPlan plan;
        plan.perspective = perspective;
        const int nT = perspective ? 8 : 6;
        plan.order.resize(size_t(count));
        plan.meanLuma.resize(size_t(count));
        plan.transforms.assign(size_t(count) * size_t(nT), 0.0f);
        for (int i = 0; i < count; ++i)
            make_identity(&plan.transforms[size_t(i) * size_t(nT)], nT);
        plan.outW = w;
        plan.outH = h;
        if (count < 2) {
            for (int i = 0; i < count; ++i)
                plan.order[size_t(i)] = i;
            *out = std::move(plan);
            return 0;
        }

        AlignmentContext ctx(AlignmentContext::match_cap_for(w, h));
        reglib::classement_images_threaded(nThreads, count, w, h, spp, bps, photos,
                                           plan.meanLuma.data(), plan.order.data());
        AlignmentTileGrid grid;
        if (alignment_tile_grid(w, h, ctx.maxMatches, &grid) < 0) return -1;
        std::vector<float> meanLumaAt(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k)
            meanLumaAt[size_t(k)] = plan.meanLuma[size_t(plan.order[size_t(k)])];

        reglib::PhotoFitter fitter(w, h, count, perspective, &ctx);
        const int r = match_and_fit(nThreads, maxShiftX, maxShiftY, count, w, h, spp, bps, photos,
                                    cb, grid, plan.order, meanLumaAt, fitter);
        if (r < 0) return r;
        fitter.settle(plan.order, plan.transforms);

        // Bounds of the common area from the frame corners of every photo.
        const float fw = float(w), fh = float(h);
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
        for (int k = 1; k < count; ++k) {
            float x[4], y[4];  // (0, 0), (w, 0), (0, h), (w, h)
            plan_map_point(plan, k, 0, 0, &x[0], &y[0]);
            plan_map_point(plan, k, fw, 0, &x[1], &y[1]);
            plan_map_point(plan, k, 0, fh, &x[2], &y[2]);
            plan_map_point(plan, k, fw, fh, &x[3], &y[3]);
            const float xs[4] = {x[0], x[2], x[1] - fw, x[3] - fw};
            const float ys[4] = {y[0], y[1], y[2] - fh, y[3] - fh};
            for (int c = 0; c < 4; ++c) {
                minX = std::min(minX, xs[c]);
                maxX = std::max(maxX, xs[c]);
                minY = std::min(minY, ys[c]);
                maxY = std::max(maxY, ys[c]);
            }
        }
        const auto ceil_int = [](float v) { return clamp_trunc(std::ceil(double(v))); };
        if (perspective) {
            // The corner bounds are conservative; lmmin looks for a larger rectangle inside
            // every photo.
            double p[4] = {minX, minY, w + minX - maxX, h + minY - maxY};
            const ResizeData data{w, h, count, plan.transforms.data(), plan.order.data()};
            lm_control_struct control = lm_control_double;
            control.maxcall = 150;
            control.printflags = 0;
            lm_status_struct status{};
            lmmin(4, p, 4 * count + 1, &data, evaluate_resize, &control, &status, lm_printout_std);
            if (status.info == 0) return kErrNoMemory;  // the inputs are valid: only memory fails
            const float area =
                float(double(w - ceil_int(maxX - minX)) * double(h - ceil_int(maxY - minY)));
            if (std::isfinite(p[2] * p[3]) && p[2] * p[3] > area) {
                minX = float(p[0]);
                minY = float(p[1]);
                maxX = float(w + p[0] - p[2]);
                maxY = float(h + p[1] - p[3]);
            }
        }
        const int cropW = ceil_int(maxX - minX), cropH = ceil_int(maxY - minY);
        const int64_t outW = int64_t(w) - cropW, outH = int64_t(h) - cropH;
        if (outH < kLeastKept * h || outW < kLeastKept * w || cropW < 0 || cropH < 0) {
            // An implausible common area: no alignment at all rather than a wrong one.
            for (int k = 1; k < count; ++k)
                make_identity(&plan.transforms[size_t(plan.order[size_t(k)]) * size_t(nT)], nT);
            minX = minY = maxX = maxY = 0;
            plan.gaveUp = true;
            plan.outW = w;
            plan.outH = h;
        } else {
            plan.outW = fullFrame ? w : int(outW);
            plan.outH = fullFrame ? h : int(outH);
        }
        plan.minX = minX;
        plan.minY = minY;
        plan.maxX = maxX;
        plan.maxY = maxY;
        plan.result = clamp_trunc(double((maxX - minX) + (maxY - minY)));
        *out = std::move(plan);
        return 0;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

int rt_align(int nThreads, int maxShiftX, int maxShiftY, int perspective, int count, int w, int h,
             int spp, int bps, int* alignedSize, uint8_t* photos, ProgressCallback cb) {
    nThreads = std::clamp(nThreads, 0, kMaxThreads);
    AlignmentPlan plan;
    const bool fullFrame = alignedSize && alignedSize[0] == 1;
    int r = rt_align_plan(nThreads, maxShiftX, maxShiftY, perspective, count, w, h, spp, bps,
                          fullFrame, photos, cb, &plan);
    if (r < 0) return r;
    if (count < 2) {
        // Nothing to align against: the photo stays as it is.
        if (alignedSize) {
            alignedSize[0] = w;
            alignedSize[1] = h;
        }
        return 0;
    }

    const size_t bytes = size_t(bps / 8);
    const size_t fullSamples = size_t(w) * size_t(h) * size_t(spp);
    const size_t outSamples = size_t(plan.outW) * size_t(plan.outH) * size_t(spp);
    WorkBuffer<uint8_t> out = alloc_work<uint8_t>(outSamples * bytes);
    if (!out) return kErrNoMemory;

    const int offX = static_cast<int>(std::trunc(plan.minX));
    const int offY = static_cast<int>(std::trunc(plan.minY));
    for (int k = 0; k < count; ++k) {
        const int photo = plan.perspective ? plan.order[size_t(k)] : k;
        const AlignWarpArgs args{w,
                                 h,
                                 w * spp,
                                 plan.outW,
                                 plan.outH,
                                 spp,
                                 bps,
                                 offX,
                                 offY,
                                 plan.perspective,
                                 plan.order.data(),
                                 plan.transforms.data(),
                                 plan.perspective ? k : photo,
                                 int64_t(size_t(photo) * fullSamples),
                                 photos,
                                 out.get()};
        r = align_with_transf_rows(nThreads, args);
        if (r < 0) return r;
        // Perspective photos go back to their own full-size slot and are packed afterwards;
        // affine ones go straight to their slot at the output spacing.
        const size_t slot = plan.perspective ? size_t(photo) * fullSamples : size_t(k) * outSamples;
        copy_rows(nThreads, plan.outH, outSamples * bytes / size_t(plan.outH), out.get(),
                  photos + slot * bytes);
        if (!progress(cb, kMatchShare + (1.0f - kMatchShare) * float(k + 1) / float(count)))
            return kCancelled;
    }
    if (plan.perspective && (plan.outW != w || plan.outH != h)) {
        for (int i = 1; i < count; ++i)
            std::memmove(photos + size_t(i) * outSamples * bytes,
                         photos + size_t(i) * fullSamples * bytes, outSamples * bytes);
    }
    if (alignedSize) {
        alignedSize[0] = plan.outW;
        alignedSize[1] = plan.outH;
    }
    std::fprintf(stderr, "rt_align: %d  from %d x %d  to  %d x %d\n", plan.result, w, h, plan.outW,
                 plan.outH);
    return plan.result;
}
