// The crop residual that lmmin minimises to find the largest rectangle of the reference photo
// that every aligned photo covers: each corner of the rectangle, mapped into each photo, costs
// its L1 overshoot beyond that photo's frame, and one last residual rewards area. Any overshoot
// of 0.01 px or more adds the full frame's area term, so a rectangle that leaves some photo
// always costs more than one that stays inside all of them.
#include "ImagingLibs/reglib/reglib.h"

namespace {

inline double over(float v) {
    return v > 0.0f ? static_cast<double>(v) : 0.0;
}

}  // namespace

void evaluate_resize(const double* p, int residualCount, const void* data, double* residuals,
                     int* /*info*/) {
    const ResizeData& d = *static_cast<const ResizeData*>(data);
    for (int i = 0; i < residualCount; ++i)
        residuals[i] = 0.0;
    const float x0 = static_cast<float>(p[0]), y0 = static_cast<float>(p[1]);
    const float W = static_cast<float>(p[2]), H = static_cast<float>(p[3]);
    const float fw = static_cast<float>(d.w), fh = static_cast<float>(d.h);
    const float cx[4] = {-x0, W - x0, -x0, W - x0};
    const float cy[4] = {-y0, -y0, H - y0, H - y0};
    double total = 0.0;
    for (int k = 0; k < d.count && 4 * k + 3 < residualCount; ++k) {
        for (int c = 0; c < 4; ++c) {
            float xs, ys;
            multi_transform_point_perspect(k, d.transforms, d.order, &xs, &ys, cx[c], cy[c]);
            const double dx = (c & 1) ? over(xs - fw) : over(-xs);
            const double dy = (c & 2) ? over(ys - fh) : over(-ys);
            residuals[4 * k + c] = dx + dy;
            total += dx + dy;
        }
    }
    const int last = 4 * d.count;
    if (last >= residualCount) return;
    const double area = static_cast<double>(d.w) * d.h;
    residuals[last] =
        total >= 0.01 ? total + area * 0.00001 : (area - static_cast<double>(W * H)) * 0.00001;
}
