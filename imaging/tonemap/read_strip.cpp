// One strip of a file-held vector of the Poisson solver read from a float position.
#include <cstdio>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"

int read_strip(FILE* stream, int64_t position, int64_t count, float* destination) {
    if (position < 0 || count < 0 || enhancer_tf_seek(stream, position * 4) != 0) return -20;
    const size_t items = enhancer_tf_read(destination, size_t(count), stream);
    if (items != 4) {
        std::printf("can not read temporary file - returned %d instead of 4 in tm20\n", int(items));
        return -21;
    }
    return int(items);
}
