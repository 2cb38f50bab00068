// LVLibRaw: LibRaw with its processing run one step at a time, so that a highlight treatment
// of ours can stand in the place of LibRaw's highlight step.
#pragma once

#include <libraw/libraw.h>

#include "imaging/fileio/fileio.h"

class LVLibRaw : public LibRaw {
  public:
    explicit LVLibRaw(unsigned flags = LIBRAW_OPTIONS_NONE) : LibRaw(flags) {}
    ~LVLibRaw() override = default;

    /// LibRaw's processing sequence, step by step, with highlight mode 100 running
    /// highlight_recovery and writing the clipping ratio into info word 19.
    /// Returns: 0 success; -4 the raw data is not unpacked; the negated LibRaw exception code
    ///          when a step fails (the image is then not usable).
    int lv_raw_process(RawInfo* info);

    /// Blends clipped pixels of the processed image toward the component of the largest
    /// white-balance multiplier.
    /// Returns: the number of pixels blended only partly.
    int highlight_recovery();
};
