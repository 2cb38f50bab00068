// PSD header and profile readers over one input; the profile copied is the one reported.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/reader_cores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lv::fileio;
    ImageFileInfo info;
    ByteReader header({data, size});
    const int r = psd_info(header, &info);
    LV_FUZZ_CHECK(r < 0 || uint64_t(r) <= size);
    std::vector<uint8_t> buf(size_t(info.words[6] > 0 ? info.words[6] : 0));
    ByteReader body({data, size});
    const int p = psd_profile_from(body, buf.data(), buf.size());
    LV_FUZZ_CHECK(p <= 0 || (r > 0 && p == info.words[6]));
    return 0;
}
