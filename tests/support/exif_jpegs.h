// Brackets written as camera JPEGs: 8-bit photos of a linear scene through the sRGB response,
// each with its exposure time, F-number and ISO in its EXIF, so that a job reads them as it
// reads a camera's photos (step 1's probe, the job's exposures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lvtest {

struct Bracket;

/// 8-bit interleaved RGB photos (width x height x 3) of a linear scene given as interleaved
/// float RGB of the same size, one per ev: the scene x 2^ev through the sRGB response.
std::vector<std::vector<uint8_t>> photos_of_scene(const std::vector<float>& scene, int width,
                                                  int height, const std::vector<double>& evs);

/// The photos of an 8-bit bracket without their row padding.
std::vector<std::vector<uint8_t>> photos_of_bracket(const Bracket& bracket);

/// Writes photo n as `<stem>_<n + 1>.jpg` in folder (which must exist) at quality, with
/// exposureTimes[n] seconds (as 1/x below one second, else in tenths), f/8 and ISO 100 in its
/// EXIF. Returns the paths in photo order, or an empty list when a file cannot be written or
/// the counts or sizes disagree.
std::vector<std::string> write_exif_jpegs(const std::string& folder, const std::string& stem,
                                          int width, int height,
                                          const std::vector<std::vector<uint8_t>>& photos,
                                          const std::vector<double>& exposureTimes,
                                          int quality = 92);

}  // namespace lvtest
