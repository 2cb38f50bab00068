// Progress of the Details Enhancer's stage 2, one pair per thread (see enhancer.h).
#include "imaging/tonemap/enhancer.h"

thread_local float _progressInit = 0.0f;
thread_local float _progressIncrement = 0.0f;
