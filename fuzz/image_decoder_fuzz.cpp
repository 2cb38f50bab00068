// The image decoder's entry over any bytes: as whatever the signature says (TIFF, JPEG, else
// LibRaw), and a TIFF-structured file also as a camera raw.
#include "fuzz/fuzz_target.h"
#include "platform/image_decoder.h"

namespace {

void check(const QList<platform::Bitmap>& reps) {
    LV_FUZZ_CHECK(reps.size() <= 2);
    for (qsizetype i = 0; i < reps.size(); ++i) {
        const platform::Bitmap& b = reps[i];
        LV_FUZZ_CHECK(!b.isNull());
        LV_FUZZ_CHECK(b.area() <= platform::ImageDecoder::kMaxPixels);
        LV_FUZZ_CHECK(b.bytesPerRow() == size_t(b.width()) * size_t(b.bitsPerPixel() / 8));
        if (i > 0) LV_FUZZ_CHECK(b.area() <= reps[i - 1].area());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Hint = platform::ImageDecoder::TypeHint;
    const std::span<const uint8_t> bytes(data, size);
    QString reason;
    const QList<platform::Bitmap> any =
        platform::ImageDecoder::representations(bytes, Hint::Any, &reason);
    check(any);
    LV_FUZZ_CHECK(!any.isEmpty() || !reason.isEmpty());
    if (size >= 4 && (data[0] == 'I' || data[0] == 'M'))
        check(platform::ImageDecoder::representations(bytes, Hint::Raw));
    return 0;
}
