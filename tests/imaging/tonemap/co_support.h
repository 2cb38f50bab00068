// A Contrast Optimizer pyramid for the stage tests: level 0 from a PlanarRgbeImage or given
// values, every level reduced as the entry reduces it.
#pragma once

#include <vector>

#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"

namespace cotest {

struct Pyramid {
    int w = 0, h = 0, n = 0, nLev = 0;
    std::vector<float> data;  // pyram_len2(w, h) floats
    std::vector<int64_t> off;
    std::vector<int> ws, hs;
    float* level(int k) { return data.data() + off[size_t(k)]; }
};

inline Pyramid make_pyramid(const std::vector<float>& level0, int w, int h, int wrap = 0,
                            int threads = 1) {
    Pyramid p;
    p.w = w;
    p.h = h;
    p.n = co_level_count(w, h);
    p.nLev = p.n + 1;
    p.data.assign(size_t(pyram_len2(w, h)), 0.0f);
    p.off.resize(size_t(p.nLev) + 1);
    p.ws.resize(p.off.size());
    p.hs.resize(p.off.size());
    co_level_layout(w, h, p.nLev + 1, p.off.data(), p.ws.data(), p.hs.data());
    std::copy(level0.begin(), level0.end(), p.data.begin());
    for (int k = 0; k < p.nLev; ++k)
        co_down(p.ws[k], p.hs[k], p.ws[k + 1], p.hs[k + 1], wrap, p.off[k], p.off[k + 1], threads,
                p.data.data());
    return p;
}

inline std::vector<float> log_lum(const std::vector<uint8_t>& rgbe, int w, int h) {
    float table[256];
    exp_lut(table, -8);
    const DimParams d = make_dim_params(w, h, 3, 32, 8, 0, 0);
    std::vector<float> v(size_t(w) * h, 0.0f);
    co_acquistion(table, rgbe.data(), v.data(), d);
    return v;
}

}  // namespace cotest
