// The skeleton both Contrast Optimizer entries share: the float form (lv_tm_optimizer) and
// the 16-bit fixed-point form (lv_tm_co1) take the same work pieces, build the same pyramid
// layout, and go through the levels in the same order (the level's detail, its peak, the zone
// maps once at level 0, the lighting slots, the compression, progress). A form supplies the
// steps that differ as static functions of a struct:
//
//   using Value = float or int16_t;
//   static void down(CoRun<Value>&, int k);          // level k into level k + 1
//   static void diff(CoRun<Value>&, int k);          // level k's detail into r.level
//   static float peak(const Value* detail, int64_t count);
//   static int zone_maps(CoRun<Value>&);             // the maps of the M zones; < 0 fails
//   static bool levels_together(CoRun<Value>&, int k, int64_t count);  // true: done
//   static int process_level(CoRun<Value>&, int k);  // level k's compressed detail; < 0 fails
//
// Collapse and finishing stay in each entry: there the forms differ.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace lv_tonemap_internal {

inline void co_report(ProgressCallback cb, float fraction) {
    if (cb) progress(cb, std::min(fraction, 1.0f));
}

/// What the stages of one Contrast Optimizer run share.
template <typename V>
struct CoRun {
    ProgressCallback callback;
    float* settings;
    DimParams dim;
    OptimParams optim;
    int w, h;
    int T;                   ///< threads of every stage
    CoTeam* team = nullptr;  ///< the call's helper threads (float form), or null
    int wrap;                ///< slot 15 truncated
    size_t wh, P;
    int n, nLev;  ///< levels 0..n processed; nLev = n + 1

    CoPiece<V> level, pyrPiece, pyr2Piece;
    V* pyr = nullptr;   ///< the pyramid: the caller's work buffer or a piece
    V* pyr2 = nullptr;  ///< the scratch pyramid of the zone maps and levels
    V* base = nullptr;  ///< level 0's log-luminance, at the start of the output area

    std::vector<int64_t> off;  ///< level offsets in the pyramid (nLev + 1 of them)
    std::vector<int> ws, hs;   ///< level sizes

    bool statsOn = true;
    int M = 0;  ///< zone count
    float zones[8] = {};
    int64_t offsets[8] = {};  ///< zone z's map at z x P (from level 1: z x (P - w h) - w h)
    WorkBuffer<int16_t> maps;
    /// the maps hold levels 1 and up; level 0's rows are made as level 0 is processed
    bool level0Streamed = false;
    CoLevel0Maps level0;

    float fraction = 0;
    float precalcShare = 0, levelShare = 0;
};

/// The level buffer and both pyramids: from the extra memory after the output area when it
/// holds 4 w h bytes, else allocated; a given work buffer serves as the pyramid (zero-filled).
/// Returns: 0; kErrNoMemory.
template <typename V>
int co_take_pyramids(CoRun<V>& r, WorkCarver* extraMem, V* work, size_t extra) {
    const bool fromExtra = extra >= 4 * r.wh;
    if (!co_take(&r.level, extraMem, r.wh, fromExtra)) return kErrNoMemory;
    r.pyr = work;
    if (work) {
        std::memset(work, 0, r.P * sizeof(V));
    } else {
        if (!co_take(&r.pyrPiece, extraMem, r.P, fromExtra)) return kErrNoMemory;
        r.pyr = r.pyrPiece.p;
    }
    if (!co_take(&r.pyr2Piece, extraMem, r.P, fromExtra)) return kErrNoMemory;
    r.pyr2 = r.pyr2Piece.p;
    return 0;
}

/// Level 0 (acquired into the pyramid) copied to the output area as the base, the levels'
/// layout, and the reductions into levels 1 .. nLev.
template <typename Form>
void co_build_pyramid(CoRun<typename Form::Value>& r, void* out) {
    using V = typename Form::Value;
    r.base = static_cast<V*>(out);
    std::memcpy(r.base, r.pyr, r.wh * sizeof(V));
    r.off.assign(size_t(r.nLev) + 1, 0);
    r.ws.assign(r.off.size(), 0);
    r.hs.assign(r.off.size(), 0);
    co_level_layout(r.w, r.h, r.nLev + 1, r.off.data(), r.ws.data(), r.hs.data());
    for (int k = 0; k < r.nLev; ++k)
        Form::down(r, k);
}

/// Every level's detail replaced by its compressed detail, level 0 first; the zone maps are
/// made at level 0 (which also gives slot 18, the dynamic range of the finest detail).
/// Returns: 0; a zone map or level failure's negative code.
template <typename Form>
int co_compress_levels(CoRun<typename Form::Value>& r) {
    using V = typename Form::Value;
    for (int z = 0; z < 8; ++z)
        r.offsets[z] = int64_t(z) * int64_t(r.P);
    for (int k = 0; k <= r.n; ++k) {
        const int64_t count = int64_t(r.ws[k]) * r.hs[k];
        Form::diff(r, k);
        const float D = Form::peak(r.level.p, count);
        if (k == 0 && r.statsOn) {
            r.settings[co_slot::kDynamicRange] = D;
            if (const int rc = Form::zone_maps(r); rc < 0) return rc;
        }
        if (Form::levels_together(r, k, count)) break;
        float a, b;
        co_lighting(r.settings, k, r.n, &a, &b);
        r.settings[co_slot::kZoneSlope] = a;
        r.settings[co_slot::kZoneCurve] = b;
        if (const int rc = Form::process_level(r, k); rc < 0) return rc;
        r.fraction += r.levelShare / float(r.nLev);
        co_report(r.callback, r.fraction);
        std::memcpy(r.pyr + r.off[k], r.level.p, size_t(count) * sizeof(V));
    }
    r.maps.reset();
    return 0;
}

}  // namespace lv_tonemap_internal
