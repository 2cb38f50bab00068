// Float TIFF reading over an in-memory file: the TIFF header reader, then the float converter
// at the reported size under a cap. The converter must refuse pixel data that does not lie
// inside the file rather than read past it.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/memory_file.h"
#include "imaging/fileio/fileio.h"

namespace {

constexpr uint64_t kMaxBytes = uint64_t(1) << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    ImageFileInfo info;
    if (getTiffInfo(file.path(), &info) <= 0) return 0;
    const int64_t w = info.words[0], h = info.words[1];
    const uint64_t bytes = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 4 : 0;
    if (bytes > kMaxBytes) return 0;
    std::vector<uint8_t> image(bytes > 0 ? bytes : 1);
    float mn = 0, mx = 0, mean = 0;
    const int r = fp2rgbe(file.path(), &info, &mn, &mx, &mean, image.data());
    LV_FUZZ_CHECK(r == 1 || r == -2);
    return 0;
}
