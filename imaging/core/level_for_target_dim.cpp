// levelForTargetDim: how many halvings of the largest preview size give the size
// at which the step-2 preset thumbnails are computed.
//
// The search halves (each side rounded up, only while both sides are at least 4)
// until the long side is at or below the target, then steps back one halving, and
// one more when the size before the last halving is nearer the target than the size
// after it. Sizes up to about twice the target therefore keep level 0.
#include <cmath>

#include "imaging/core/core.h"

namespace {

struct Size {
    int w, h;
    int long_side() const { return h > w ? h : w; }
    Size halved() const {
        if (w < 4 || h < 4) return *this;
        return Size{w / 2 + w % 2, h / 2 + h % 2};
    }
};

}  // namespace

int levelForTargetDim(int target, int width, int height, int* outW, int* outH) {
    const Size full{width, height};
    int k = 0;
    if (full.long_side() > target) {
        const float sum = float(int64_t(width) + height);
        const int levels = sum >= 1.0f ? int(std::log(double(sum) * 0.5) * 1.4426950408889634) : 0;
        Size cur = full;
        int before = full.long_side(), after = before;
        int i = 0;
        while (i < levels) {
            before = cur.long_side();
            cur = cur.halved();
            after = cur.long_side();
            if (after <= target) break;
            ++i;
        }
        // before - target and target - after in 64 bits: the sizes are caller input.
        k = i;
        if (int64_t(before) - target < int64_t(target) - after) --k;
        if (k < 0) k = 0;
    }
    Size out = full;
    for (int j = 0; j < k; ++j)
        out = out.halved();
    if (outW) *outW = out.w;
    if (outH) *outH = out.h;
    return k;
}
