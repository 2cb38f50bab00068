// Fixtures of the HDR exchange: uncompressed floating-point TIFF files and Radiance files
// built byte by byte, for the readers' tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_builders.h"

namespace lvtest {

/// An uncompressed, chunky floating-point TIFF (SampleFormat 3, 32 bits a sample) in one strip.
/// values: width x height x samples decoded values; each is stored as the IEEE 754 float of
/// twice the value, since the float reader decodes with exponent bias 128.
Bytes build_float_tiff(uint32_t width, uint32_t height, uint16_t samples, Endian order,
                       const std::vector<float>& values);

/// A Radiance file: the given header lines (each ending in a line feed), an empty line, the
/// resolution line "-Y height +X width", then the scanline bytes as given.
Bytes build_rgbe_file(const std::vector<std::string>& lines, int width, int height,
                      const Bytes& scanlines);

/// A path in the test's temporary folder, unique within the process; the file is removed when
/// the object goes.
class TempPath {
  public:
    explicit TempPath(const std::string& suffix);
    ~TempPath();
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const char* c_str() const { return path_.c_str(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace lvtest
