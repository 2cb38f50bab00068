// Radiance readers over an in-memory file: the size must be bounded by the file's bytes, and
// the full reader (at that size, under a cap), the preview reader (at a quarter of it) and the
// metadata reader must stay inside their buffers whatever the bytes say. Old-style repeat
// markers compress without bound, so only the rows are bounded by the bytes in general.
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
    int dim[3] = {0, 0, 0};
    if (rgbe_dim(file.path(), dim) > 0) {
        LV_FUZZ_CHECK(dim[0] >= 1 && dim[1] >= 1 && uint64_t(dim[2]) == size);
        const uint64_t bytes = uint64_t(dim[0]) * uint64_t(dim[1]) * 4;
        // Every row takes at least one repeat marker's 4 bytes.
        LV_FUZZ_CHECK(uint64_t(dim[1]) * 4 <= uint64_t(size));
        if (bytes <= kMaxBytes) {
            std::vector<uint8_t> image(bytes);
            const int r = lv_io_read_rgbe(dim[0], dim[1], file.path(), image.data());
            LV_FUZZ_CHECK(r == dim[1] || r < 0);
            const int ow = dim[0] / 4 > 0 ? dim[0] / 4 : 1, oh = dim[1] / 4 > 0 ? dim[1] / 4 : 1;
            std::vector<uint8_t> preview(size_t(ow) * size_t(oh) * 4);
            const int p =
                lv_io_read_preview_rgbe(dim[0], dim[1], ow, oh, file.path(), preview.data());
            LV_FUZZ_CHECK(p == oh || p < 0);
        }
    }
    ExifBuf exif{};
    extract_rgbe_exif(file.path(), &exif);
    return 0;
}
