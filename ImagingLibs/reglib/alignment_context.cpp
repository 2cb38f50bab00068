// The per-alignment state of the fitters: the ranked-pair cap and the random draws. The draws
// keep the classic contract of a 31-bit rand() scaled by 2^-31, taken from the top 31 bits of
// std::mt19937 seeded 0, whose sequence the C++ standard fixes, so an alignment draws the same
// samples on every platform and whatever else runs in the process.
#include <algorithm>

#include "ImagingLibs/reglib/reglib.h"

int32_t AlignmentContext::match_cap_for(int w, int h) {
    const int64_t s = (int64_t{w} + int64_t{h}) >> 4;
    return static_cast<int32_t>(std::clamp<int64_t>(s, 20, INT32_MAX));
}

float AlignmentContext::draw() {
    ++draws_;
    const uint32_t r = static_cast<uint32_t>(engine_()) >> 1;  // 0 .. 2^31 - 1, like rand()
    return static_cast<float>(r * (1.0 / 2147483648.0));
}
