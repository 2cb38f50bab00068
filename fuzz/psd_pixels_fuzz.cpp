// The PSD pixel reader after the header reader, as the step-1 controller runs them: whatever
// the header says, load_psd writes only inside the image it was given and returns a code.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/reader_cores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lv::fileio;
    ImageFileInfo info;
    ByteReader header({data, size});
    if (psd_info(header, &info) < 0) return 0;
    // The version word tells PSB (2) from PSD (1), as the file's extension would.
    info.words[10] = size > 5 && data[5] == 2 ? 64 : 32;
    const int32_t* w = info.words;
    const uint64_t bytes =
        uint64_t(w[2] == 32 ? 4 : 3 * (w[2] / 8)) * uint32_t(w[0]) * uint32_t(w[1]);
    // Output buffers are the caller's; keep those of absurd headers out of the run.
    if (w[0] < 1 || w[1] < 1 || bytes > (uint64_t(32) << 20)) return 0;
    std::vector<uint8_t> out(size_t(bytes) + 1, 0xA5);
    ByteReader body({data, size});
    const int r = psd_pixels(body, 1, &info, 0, out.data());
    LV_FUZZ_CHECK(r < 0 || r == w[1]);
    LV_FUZZ_CHECK(out.back() == 0xA5);
    return 0;
}
