// Sharpness of previews against the saved picture. The Laplacian answers to detail one or two
// pixels wide (grids, lettering, leaves), which an enlarged rendering softens first.
#include "tests/support/sharpness.h"

#include <cmath>
#include <vector>

#include "adjust/step2_preview.h"

namespace lvtest {

double sharpness(const QImage& picture) {
    const int w = picture.width(), h = picture.height();
    if (w < 3 || h < 3) return 0;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::vector<float> luma(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* s = rgb.constScanLine(y);
        for (int x = 0; x < w; ++x)
            luma[size_t(y) * w + x] =
                float(54 * s[3 * x] + 183 * s[3 * x + 1] + 19 * s[3 * x + 2]) / 256.0f;
    }
    double sum = 0;
    for (int y = 1; y + 1 < h; ++y) {
        const float* row = &luma[size_t(y) * w];
        for (int x = 1; x + 1 < w; ++x)
            sum += std::fabs(4 * row[x] - row[x - 1] - row[x + 1] - row[x - w] - row[x + w]);
    }
    return sum / (double(w - 2) * double(h - 2));
}

double sharpness_against(const QImage& preview, const QImage& saved) {
    if (saved.width() < preview.width() || saved.height() < preview.height()) return 0;
    const double reference = sharpness(adjust::scaledForPreview(saved, preview.size()));
    return reference > 0 ? sharpness(preview) / reference : 0;
}

}  // namespace lvtest
