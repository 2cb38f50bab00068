// Readers over the bytes of an ICC profile (ICC.1: big-endian numbers, the profile length in
// bytes 0-3, four-letter signatures): the gamma of its tone curve for the merge, and a probe
// for a known colour-space name in its text description. Both scan the bytes rather than the
// tag table, as they must also work on profiles with a damaged table; every position taken
// from the profile is checked against its length.
#include <algorithm>
#include <cstring>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"

using lv::fileio::load_be32;

namespace {
constexpr float kDefaultGamma = 2.2f;
}

int trc_from_profile(const uint8_t* profile, size_t length, float* gamma) {
    if (!profile || length < 4 || load_be32(profile) != length) return -1;
    if (length < 13) {
        if (gamma) *gamma = kDefaultGamma;
        return 0;
    }
    const size_t last = length - 13;
    for (size_t i = 0; i <= last; ++i) {
        const uint8_t* p = profile + i;
        if (std::memcmp(p + 1, "TRC", 3) != 0 || (p[0] != 'r' && p[0] != 'g' && p[0] != 'b'))
            continue;
        // The tag entry's offset field gives the curve: 'curv', reserved, entry count, data.
        const uint64_t curve = load_be32(p + 4);
        float g = kDefaultGamma;
        if (curve + 14 <= length && load_be32(profile + curve + 8) == 1)
            g = profile[curve + 12] + profile[curve + 13] / 256.0f;
        if (gamma) *gamma = g;
        return int(std::min<size_t>(i + 1, INT32_MAX));
    }
    if (gamma) *gamma = kDefaultGamma;
    return int(std::min<size_t>(last + 1, INT32_MAX));
}

int get_profile_name(size_t length, const uint8_t* profile, char* name) {
    if (!name) return -1;
    std::memset(name, 0, 32);
    if (!profile || length <= 48) return -1;
    static const uint8_t kDesc[11] = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0};
    // A textDescriptionType element: 'desc', 4 reserved zero bytes, a 32-bit text length
    // (whose three high bytes are zero here), then the text.
    for (size_t i = 0; i + 32 < length - 16; ++i) {
        if (std::memcmp(profile + i + 32, kDesc, sizeof kDesc) != 0) continue;
        const size_t start = i + 44;
        const size_t n = std::min<size_t>(profile[i + 43], length - std::min(start, length));
        const uint8_t* text = profile + start;
        struct Known {
            const char* text;
            size_t len;
        };
        static const Known kKnown[] = {{"sRGB", 4}, {"Adobe RGB", 9}, {"ProPhoto RGB", 12}};
        for (size_t j = 0; j < n; ++j) {
            for (const Known& k : kKnown) {
                if (start + j + k.len <= length && std::memcmp(text + j, k.text, k.len) == 0) {
                    std::memcpy(name, k.text, k.len);
                    return int(k.len);
                }
            }
        }
        std::memcpy(name, text, std::min<size_t>(32, n));
        return 32;
    }
    return -1;
}
