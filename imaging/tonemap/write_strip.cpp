// One strip of a file-held vector of the Poisson solver written at a float position.
#include <cstdio>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"

int write_strip(FILE* stream, int64_t position, int64_t count, const float* source) {
    if (position < 0 || count < 0 || enhancer_tf_seek(stream, position * 4) != 0) return -20;
    const size_t items = enhancer_tf_write(source, size_t(count), stream);
    if (items < 4) {
        std::printf("could not write to temporary file in tm20 - - returned %d instead of 4 \n",
                    int(items));
        return -22;
    }
    return int(items);
}
