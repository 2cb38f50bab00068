// Tone-curve and name probes over a profile: once as given, once with its stated length
// made right so that the curve scan is always reached.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/fileio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exact-size copies so that the sanitizer sees any read past the end.
    std::vector<uint8_t> icc(data, data + size);
    float gamma = 0;
    trc_from_profile(icc.data(), icc.size(), &gamma);
    char name[32];
    const int n = get_profile_name(icc.size(), icc.data(), name);
    LV_FUZZ_CHECK(n == -1 || n == 4 || n == 9 || n == 12 || n == 32);
    if (size >= 4) {
        const uint32_t len = uint32_t(size);
        const uint8_t be[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
                               uint8_t(len)};
        std::memcpy(icc.data(), be, 4);
        gamma = -1;
        LV_FUZZ_CHECK(trc_from_profile(icc.data(), icc.size(), &gamma) >= 0);
        LV_FUZZ_CHECK(gamma >= 0 && gamma < 256);
    }
    return 0;
}
