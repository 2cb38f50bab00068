// preserve_aspect_ratio: after alignment with cropping has changed the frame, cut
// the aligned photos back to the proportions of the source photos.
//
// The ratios are compared to two decimals; a relatively wider frame loses columns
// on the right, a relatively taller one rows at the bottom. Each photo is cut into
// one work buffer and copied back to the front of the set: photo k's cut goes to
// k x the new size, which never reaches photo k + 1, so the set is cut in place, in
// order. The work buffer and the crop are checked before any photo is touched, so
// a failure leaves photos and size as they were.
#include <cstdio>

#include "imaging/core/core.h"

int preserve_aspect_ratio(int count, int origWidth, int origHeight, int spp, int bits, int* size,
                          uint8_t* images) {
    if (!size || origWidth < 1 || origHeight < 1 || size[0] < 1 || size[1] < 1 || spp < 1)
        return -1;
    const int alignedW = size[0], alignedH = size[1];
    const float r0 = float(origWidth) / float(origHeight);
    const int p0 = int(double(r0) * 100.0 + 0.5);
    const float r1 = float(alignedW) / float(alignedH);
    const int p1 = int(double(r1) * 100.0 + 0.5);
    std::fprintf(stderr, "orig ratio: %1.4f (%d) vs aligned ratio:  %1.4f (%d)\n", r0, p0, r1, p1);
    if (p0 == p1) return 0;

    int newW = alignedW, newH = alignedH;
    if (p1 > p0)
        newW = int(float(alignedH) * r0);
    else
        newH = int(float(alignedW) / r0);
    std::fprintf(stderr,
                 "---- orig %d x %d  (r: %1.4f)  -> aligned: %d x %d (r: %1.4f)   -> %d x %d\n",
                 origWidth, origHeight, r0, alignedW, alignedH, r1, newW, newH);
    if (count < 1 || !images) return -1;
    // Photos only: packed masks have no whole-byte photo size to cut in place.
    if (bits != 8 && bits != 16 && bits != 32) return 0;

    const size_t pixelBits = size_t(spp) * size_t(bits);
    const size_t oldBytes = size_t(alignedW) * size_t(alignedH) * pixelBits / 8;
    const size_t newBytes = size_t(newW) * size_t(newH) * pixelBits / 8;
    WorkBuffer<uint8_t> cut = alloc_work<uint8_t>(newBytes);
    if (!cut) return kErrNoMemory;
    const size_t rowLength = size_t(alignedW) * size_t(spp);
    auto crop = [&](int k) {
        std::memset(cut.get(), 0, newBytes);
        return extract_crop(1, alignedW, alignedH, spp, int(rowLength), bits, newW, newH, 0, 0,
                            images + size_t(k) * oldBytes, cut.get());
    };
    // The first cut decides for all: the same sizes and bits follow for every photo.
    const int first = crop(0);
    if (first <= 0) return first;
    for (int k = 0; k < count; ++k) {
        if (k > 0) crop(k);
        std::fprintf(stderr,
                     "cropping aligned image %d   %d x %d (ratio: %1.4f)  ->  %d x %d (ratio: "
                     "%1.4f)\n",
                     k, alignedW, alignedH, r1, newW, newH, float(newW) / float(newH));
        std::memmove(images + size_t(k) * newBytes, cut.get(), newBytes);
    }
    size[0] = newW;
    size[1] = newH;
    return newW;
}
