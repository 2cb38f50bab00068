// Embedded-thumbnail decoder over hostile bytes, called as the step-1 controller calls it:
// the header mode, a buffer of exactly the reported size, the trimming decode; then a decode
// with the row-layout hint into rows a little wider.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "imaging/fileio/fileio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int w = 0, h = 0, c = 0;
    const int r1 = lvread_jpg_thumbnail(data, size, 1, &w, &h, &c, 0, nullptr);
    LV_FUZZ_CHECK(r1 == -3 || r1 == h);
    if (r1 <= 0 || w <= 1 || h <= 1) return 0;
    const size_t rowBytes = size_t(w) * size_t(c);
    LV_FUZZ_CHECK(rowBytes * size_t(h) <= kMaxThumbnailBytes);

    const int height = h;
    std::vector<uint8_t> out(rowBytes * size_t(height));
    const int r2 = lvread_jpg_thumbnail(data, size, 2, &w, &h, &c, 0, out.data());
    LV_FUZZ_CHECK(r2 == -3 || (r2 >= 0 && size_t(r2) <= out.size() && h >= 1 && h <= height));

    const int hint = int(rowBytes) + 3;
    std::vector<uint8_t> wide(size_t(hint) * size_t(height));
    h = height;
    const int r3 = lvread_jpg_thumbnail(data, size, 3, &w, &h, &c, hint, wide.data());
    LV_FUZZ_CHECK(r3 == -3 || (r3 == hint * h && h <= height));
    return 0;
}
