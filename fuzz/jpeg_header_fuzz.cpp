// JPEG header and ICC chunk readers through libjpeg, from memory.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/reader_cores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lv::fileio;
    ImageFileInfo info;
    const int r = jpeg_info({nullptr, {data, size}}, &info);
    // The profile buffer takes the length the header reader left in words[6], clamped at zero, so
    // the profile reader also runs with an empty buffer when none was reported.
    std::vector<uint8_t> buf(size_t(info.words[6] > 0 ? info.words[6] : 0));
    const int p = jpeg_profile({nullptr, {data, size}}, buf.data(), buf.size());
    LV_FUZZ_CHECK(r == 8 || r == -3);
    LV_FUZZ_CHECK(p <= 0 || p == info.words[6]);
    return 0;
}
