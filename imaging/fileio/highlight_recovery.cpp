// The highlight blend of the raw converter: clipped pixels move toward the
// component of the largest white-balance multiplier, the more the closer their
// smallest scaled component is to full scale. LVLibRaw::highlight_recovery and
// the plain highlight_recovery over an image record share this kernel.
#include <algorithm>

#include "imaging/fileio/raw_shared_image.h"

namespace {

// Pixels whose smallest scaled component is below this are left alone; the blend reaches
// the reference component fully at 65535 (32000 above the threshold).
constexpr float kBlendStart = 33535.0f;
constexpr float kBlendSpan = 1.0f / 32000.0f;

}  // namespace

int raw_highlight_blend(uint16_t (*image)[4], size_t pixels, const float* m, int n) {
    n = std::clamp(n, 0, 4);
    int kmin = 0, kmax = 0;
    for (int k = 1; k < n; ++k) {
        if (m[k] < m[kmin]) kmin = k;
        if (m[k] > m[kmax]) kmax = k;
    }
    // With four colours the reference is the pixel's own component kmax, its fourth one when
    // the fourth multiplier is the largest.
    const float s = m[kmin] > 0 ? 1.0f / m[kmin] : 1.0f;
    auto limit = [](float v) { return static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f)); };
    int partly = 0;
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t* px = image[i];
        const float R = px[0], G = px[1], B = px[2];
        const float q = std::min({s * R, s * G, s * B});
        if (q < kBlendStart) continue;
        const float d = 65535.0f - q;
        const float t = d > 0 ? d * kBlendSpan : 0.0f;
        const float V = px[kmax];
        const float u = static_cast<float>((1.0 - double(t)) * double(V));
        px[0] = limit(R * t + u);
        px[1] = limit(G * t + u);
        px[2] = limit(u + t * B);
        if (t > 0 && t < 1) ++partly;
    }
    return partly;
}

int highlight_recovery(RawSharedImage* img) {
    if (!img || !img->image || img->width < 1 || img->height < 1) return 0;
    return raw_highlight_blend(img->image, size_t(img->width) * size_t(img->height), img->pre_mul,
                               4);
}
