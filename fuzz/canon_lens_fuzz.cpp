// Canon lens reader: walks TIFF directories or CR3 boxes of hostile files; it must stay in the
// bytes given, end, and leave the output untouched when it finds nothing.
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/raw_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lv::fileio;
    char out[64];
    std::memset(out, 0x5A, sizeof out);
    ByteReader in({data, size});
    if (!canon_lens(in, out)) {
        for (char c : out)
            LV_FUZZ_CHECK(c == 0x5A);
    }
    return 0;
}
