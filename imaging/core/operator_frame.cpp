// The records and small services that every operator shares: defaults of the
// geometry and run records, the progress contract, timing and the profiling log.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/core/core.h"

void init_dim_param(DimParams* dim) {
    *dim = DimParams{};
    dim->spp = 3;
    dim->bpsIn = 8;
    dim->bpsOut = 8;
}

DimParams make_dim_params(int32_t width, int32_t height, int32_t spp, int32_t bpsIn, int32_t bpsOut,
                          int32_t rowIn, int32_t rowOut, int32_t bgrOrder) {
    DimParams d;
    init_dim_param(&d);
    d.width = width;
    d.height = height;
    d.spp = spp;
    d.bpsIn = bpsIn;
    d.bpsOut = bpsOut;
    d.rowIn = rowIn;
    d.rowOut = rowOut;
    d.bgrOrder = bgrOrder;
    return d;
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

float ElapsedTime(struct timeval start) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return float(double(now.tv_sec - start.tv_sec) + double(now.tv_usec - start.tv_usec) * 1e-6);
}

void ProfileLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    std::vfprintf(stdout, format, args);
    va_end(args);
    // HOME comes from the environment and may be of any length: the path is a string.
    if (const char* home = std::getenv("HOME")) {
        const std::string path = std::string(home) + "/LVProfileLog.txt";
        if (FILE* log = std::fopen(path.c_str(), "a")) {
            std::vfprintf(log, format, again);
            std::fclose(log);
        }
    }
    va_end(again);
}

float max(float a, float b) {
    return a > b ? a : b;
}

float min(float a, float b) {
    return a < b ? a : b;
}
