// LVLibRaw: LibRaw with its processing run one step at a time, so that a highlight treatment
// of ours can stand in the place of LibRaw's highlight step.
#pragma once

#include <cstdint>
#include <cstdio>

#include <libraw/libraw.h>

#include "imaging/fileio/fileio.h"
#include "imaging/fileio/raw_shared_image.h"

/// The densest lossless raw coding spends at least a bit a photosite; four times that is
/// allowed, so that only a file stripped of its image data is refused.
inline constexpr int64_t kRawPixelsPerByte = 32;

/// True when fileBytes can hold the raw data of a rawWidth x rawHeight sensor at
/// kRawPixelsPerByte (false for a sensor without photosites). A file stripped of its image
/// data keeps its header and would otherwise process to black or noise.
inline bool raw_data_plausible(int64_t rawWidth, int64_t rawHeight, uint64_t fileBytes) {
    if (rawWidth < 1 || rawHeight < 1) return false;
    return fileBytes >= uint64_t(rawWidth) * uint64_t(rawHeight) / uint64_t(kRawPixelsPerByte);
}

/// A raw file as LibRaw reads it: opened and checked as every input is (InputFile: never a
/// pipe, a folder or a device), then read by LibRaw through its stdio stream over that same
/// descriptor, so that LibRaw never opens the path itself. Given to open_datastream; it must
/// outlive the LibRaw object's use of the file.
class RawFileStream : public LibRaw_bigfile_datastream {
  public:
    explicit RawFileStream(const char* path);
    /// The file's size when opened (0 when it could not be).
    uint64_t bytes() const { return uint64_t(_fsize); }
    /// The stream, for a bounded reader of our own over the same file (it moves the position:
    /// seek back to 0 before LibRaw opens the stream).
    FILE* file() const { return f; }
};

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

    /// The processed image as the routines of raw_shared_image.h take it: LibRaw's image,
    /// sizes, colour count, pattern, multipliers, camera matrix, output space, mixed-green
    /// flag and histogram (null before there is one). Borrowed: valid while the object is.
    RawSharedImage shared_image();

    /// True when the output was asked at half size (each side halved on unpacking).
    bool shrunk() const { return libraw_internal_data.internal_output_params.shrink != 0; }
};
