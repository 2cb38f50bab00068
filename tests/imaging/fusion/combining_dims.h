// Geometry of the combining methods' small test photos: rows without padding unless an
// output row length is given.
#pragma once

#include "imaging/core/operator_frame.h"

namespace lvtest {

inline DimParams combining_dims(int w, int h, int spp, int bpsIn, int bpsOut, int rowOut = 0,
                                int bgr = 0) {
    DimParams d;
    init_dim_param(&d);
    d.width = w, d.height = h, d.spp = spp, d.bpsIn = bpsIn, d.bpsOut = bpsOut;
    d.rowIn = w * spp;
    d.rowOut = rowOut ? rowOut : w * spp;
    d.bgrOrder = bgr;
    return d;
}

}  // namespace lvtest
