// Four differently exposed versions of one photo, in place of a bracketed set: a darker
// rendering (output gamma 2), a contrasty one (black point 20 %, gammas 2.2 / 1.7, saturation
// 130 %), and two brighter ones (+0.5 and +0.8 EV) given the same contrast. All images come out
// red first with rows of 3 x width samples; the results of the steps do not change the flow.
#include "imaging/core/photo_adjust.h"

int createFakeExposures(int nThreads, ProgressCallback callback, const void* in, void* out,
                        DimParams dim) {
    const int bi = dim.bpsIn, bo = dim.bpsOut;
    if ((bi != 8 && bi != 16) || (bo != 8 && bo != 16) || bi < bo) return -2;
    const int w = dim.width, h = dim.height, row = 3 * w;
    const size_t image = size_t(h > 0 ? h : 0) * size_t(row > 0 ? row : 0) * size_t(bo / 8);
    uint8_t* o = static_cast<uint8_t*>(out);
    const int order = dim.bgrOrder;

    adjustImageLevels(nThreads, w, h, order, 0, dim.rowIn, 1.0f, 0.0f, 100.0f, 2.0f, 100.0f, row,
                      bi, bo, in, o);
    if (!progress(callback, 1.0f / 9)) return -5;
    adjustImageLevels(nThreads, w, h, order, 0, dim.rowIn, 2.2f, 20.0f, 100.0f, 1.7f, 130.0f, row,
                      bi, bo, in, o + image);
    if (!progress(callback, 2.0f / 9)) return -5;
    adjustImageExposure(nThreads, w, h, order, order, dim.rowIn, 0.5f, 2.2f, row, bi, bo, in,
                        o + 2 * image);
    if (!progress(callback, 3.0f / 9)) return -5;
    adjustImageExposure(nThreads, w, h, order, order, dim.rowIn, 0.8f, 2.2f, row, bi, bo, in,
                        o + 3 * image);
    if (!progress(callback, 4.0f / 9)) return -5;
    for (int k = 2; k < 4; ++k) {
        uint8_t* img = o + size_t(k) * image;
        adjustImageLevels(nThreads, w, h, order, 0, row, 1.0f, 20.0f, 100.0f, 1.7f, 130.0f, row, bo,
                          bo, img, img);
        if (!progress(callback, float(k + 3) / 9)) return -5;
    }
    return 4;
}
