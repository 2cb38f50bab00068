// TIFF header and profile readers: the profile reader must copy exactly the profile the
// header reader reports, into a buffer of that size, or nothing.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/reader_cores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lv::fileio;
    ImageFileInfo info;
    ByteReader header({data, size});
    const int r = tiff_info(header, &info);
    std::vector<uint8_t> buf(size_t(info.words[6] > 0 ? info.words[6] : 0));
    ByteReader body({data, size});
    const int p = tiff_profile(body, buf.data(), buf.size());
    LV_FUZZ_CHECK(p <= 0 || (r > 0 && p == info.words[6]));
    return 0;
}
