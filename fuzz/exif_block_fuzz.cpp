// The older EXIF parser over a block in memory: texts stay terminated and a recorded
// thumbnail lies inside the block.
#include "fuzz/fuzz_target.h"
#include "imaging/fileio/fileio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExifBuf buf;
    bool header_ok;
    get_meta_data(data, size, &buf, &header_ok);
    LV_FUZZ_CHECK(buf.model[63] == 0 && buf.date[19] == 0);
    const int32_t pos = buf.words[16], len = buf.words[17];
    LV_FUZZ_CHECK((pos == 0 && len == 0) ||
                  (pos >= 0 && len > 0 && uint64_t(pos) + uint64_t(len) <= size));
    return 0;
}
