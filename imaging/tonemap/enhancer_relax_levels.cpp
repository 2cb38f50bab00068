// Level plan of the relaxation pyramid, one function for the entry and the solver: the
// descent stops where the entry's plan ends and the ascent starts from that same level.
#include "imaging/tonemap/enhancer.h"

int enhancer_relax_levels(int w, int h, int L, EnhancerRelaxLevels* levels) {
    EnhancerRelaxLevels p;
    if (L < 1 || L > kEnhancerMaxLevels || w < 2 || h < 2) return -2;
    const int64_t e = int64_t(1) << L;
    p.divisible = w % e == 0 && h % e == 0;
    p.width[0] = w;
    p.height[0] = h;
    p.length = int64_t(w) * h;
    int cw, ch;
    if (p.divisible) {
        cw = w;
        ch = h;
    } else {
        // Level 1 comes from the size rounded down to multiples of e.
        cw = int(e * (w / e));
        ch = int(e * (h / e));
        if (cw / 2 < 2 || ch / 2 < 2) return -2;
    }
    for (int i = 1; i <= L; ++i) {
        const bool halve = p.divisible ? (cw >= 10 && ch >= 10) : (cw > 3 && ch > 3);
        if (!halve) break;
        cw = (cw + 1) / 2;
        ch = (ch + 1) / 2;
        p.offset[i] = p.length;
        p.width[i] = cw;
        p.height[i] = ch;
        p.length += int64_t(cw) * ch;
        p.count = i;
    }
    *levels = p;
    return 0;
}
