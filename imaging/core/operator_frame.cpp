// The records and small services that every operator shares: defaults of the
// geometry and run records and the progress contract.
#include "imaging/core/core.h"

void init_dim_param(DimParams* dim) {
    *dim = DimParams{};
    dim->spp = 3;
    dim->bpsIn = 8;
    dim->bpsOut = 8;
}

void init_optim_param(OptimParams* optim) {
    *optim = OptimParams{};
}

int progress(ProgressCallback fn, float fraction) {
    if (!fn) return 1;
    int32_t stop = 0;
    fn(&stop, fraction);
    return stop == 0 ? 1 : 0;
}
