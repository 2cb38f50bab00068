// rotate_8bit: the quarter turns the step-1 controller applies to 8-bit photos and
// thumbnails whose EXIF orientation asks for one (6 clockwise, 5 counter-clockwise); the
// turn itself is lv_rotate's.
#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"

int rotate_8bit(int orientation, int width, int height, int spp, const uint8_t* src, uint8_t* dst) {
    if (width < 1 || height < 1 || spp < 1) return 0;
    // Any angle lv_rotate does not know repeats pixel (i, 0), as other orientations do here.
    const int angle = orientation == 6 ? 90 : orientation == 5 ? 270 : 0;
    return lv_rotate(angle, width, height, spp, 8, src, dst);
}
