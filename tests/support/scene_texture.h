// Closed-form surface textures shared by the synthetic scenes: hashes, lattice noise, plaster,
// wood and weave, all pure functions of the position, so that a scene depends only on where a
// pixel samples, not on its size or the thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace lvtest::scene_texture {

constexpr float kTwoPi = 6.28318530718f;

// A value in [0, 1) per integer, to vary boards without any random state.
inline float hash01(int i) {
    uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// A value in [0, 1) per lattice point (i, j) of layer `salt`.
inline float hash01(int i, int j, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(i) * 0x8DA6B343u ^ static_cast<uint32_t>(j) * 0xD8163841u ^
                 salt * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// Smoothly interpolated lattice noise in [-0.5, 0.5): (x, y) in lattice cells.
inline float value_noise(double x, double y, uint32_t salt) {
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const int i = static_cast<int>(fx0), j = static_cast<int>(fy0);
    float tx = static_cast<float>(x - fx0), ty = static_cast<float>(y - fy0);
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = hash01(i, j, salt), b = hash01(i + 1, j, salt);
    const float c = hash01(i, j + 1, salt), d = hash01(i + 1, j + 1, salt);
    const float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty - 0.5f;
}

// Fine irregular surface texture (plaster, fabric slubs, wood pores): a factor of mean 1, within
// 0.74..1.26, with detail of one or two thousandths of the frame, the scale at which a full-size
// photo of a room shows surface texture. Without it the large flat areas would give a feature
// detector nothing to hold on to at full size, and the repeated patterns (weave, boards, the
// building's windows) only false matches. Cells are square in a 3:2 frame.
inline float surface(double u, double v, uint32_t salt) {
    return 1.0f + 0.32f * value_noise(u * 700.0, v * 466.0, salt) +
           0.20f * value_noise(u * 1500.0, v * 1000.0, salt + 1);
}

inline void set(float rgb[3], float r, float g, float b, float k) {
    rgb[0] = r * k;
    rgb[1] = g * k;
    rgb[2] = b * k;
}

// Wood albedo: rings along `along`, bent by slow waves across it; `seed` in [0, 1) varies the
// piece. Squaring the ring wave keeps the dark latewood lines narrow.
inline void wood(float along, float across, float seed, float k, float rgb[3]) {
    const float t = along * 38.0f + 2.5f * std::sin(kTwoPi * (across * 9.0f + seed)) +
                    1.2f * std::sin(along * 11.0f + 6.0f * seed);
    float g = 0.5f + 0.5f * std::sin(kTwoPi * t);
    g *= g;
    const float fine = 0.9f + 0.1f * std::sin(kTwoPi * (along * 170.0f + seed));
    const float tone = (0.8f + 0.4f * seed) * fine * k;
    rgb[0] = (0.52f - 0.24f * g) * tone;
    rgb[1] = (0.31f - 0.17f * g) * tone;
    rgb[2] = (0.15f - 0.09f * g) * tone;
}

// Plain weave (threads crossing over and under) with a faint diagonal rib.
inline float weave(float u, float v) {
    constexpr float kThreads = 220.0f;  // thread pairs across the frame
    return 0.82f + 0.12f * std::sin(kTwoPi * kThreads * u) * std::sin(kTwoPi * kThreads * v) +
           0.06f * std::sin(kTwoPi * (kThreads / 7.0f) * (u + v));
}

}  // namespace lvtest::scene_texture
