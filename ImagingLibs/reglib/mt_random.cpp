// A Mersenne-Twister generator over a caller-owned state of 625 words, word 0 being the byte
// position of the next word. It applies no seed and returns the words untempered; the fitters
// draw from AlignmentContext instead.
#include "ImagingLibs/reglib/reglib.h"

namespace {
constexpr int kN = 624, kM = 397;
constexpr uint32_t kEmpty = kN * 4;  // byte position past the last word
}  // namespace

void mt_init(uint32_t* state) {
    state[0] = kEmpty;
    for (int i = 0; i < kN; ++i)
        state[1 + i] = static_cast<uint32_t>(i);
}

uint32_t mt_random(uint32_t* state) {
    uint32_t* mt = state + 1;
    // A position past the end or between words cannot come from mt_init; refill rather than
    // read outside the state.
    if (state[0] >= kEmpty || state[0] % 4 != 0) {
        for (int i = 0; i < kN; ++i) {
            const uint32_t y = (mt[i] & 0x80000000u) | (mt[(i + 1) % kN] & 0x7fffffffu);
            mt[i] = mt[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        state[0] = 0;
    }
    const uint32_t v = mt[state[0] / 4];
    state[0] += 4;
    return v;
}
