// The settings packet parser in each of its modes: the method-id probe, the lens copy and
// the settings of the method found and of every rendering method, read as a packet and as a
// preset; every record read holds each slot inside its range.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/core/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    // The parser wants its text NUL-terminated at length - 1; the exact-size copy lets the
    // sanitizer see any read beyond it.
    std::vector<char> text(size + 1, 0);
    std::memcpy(text.data(), data, size);
    const int length = int(text.size());
    const int method = get_settings_from_xmp(-1, length, text.data(), nullptr, nullptr);
    char lens[64] = {};
    get_settings_from_xmp(100, length, text.data(), lens, nullptr);
    LV_FUZZ_CHECK(lens[63] == 0);
    for (int m : {method, 0, 1, 2, 3, 4, 10, 11, 15}) {
        MethodSettings s{};
        get_settings_from_xmp(m, length, text.data(), nullptr, &s);
        MethodSettings p{};
        if (parse_xmp_text(m, length, text.data(), &p) <= 0) continue;
        for (int slot = 0; slot < kMethodSettingsSlots; ++slot) {
            const SettingRange* r = method_slot_range(m, slot);
            LV_FUZZ_CHECK(!r || (p[slot] >= r->min && p[slot] <= r->max));
        }
    }
    // Without the terminating NUL the parser refuses the text.
    if (size > 0 && data[size - 1] != 0) {
        std::vector<char> raw(data, data + size);
        LV_FUZZ_CHECK(get_settings_from_xmp(-1, int(size), raw.data(), nullptr, nullptr) == -3);
    }
    return 0;
}
