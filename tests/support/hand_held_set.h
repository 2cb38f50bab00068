// Hand-held brackets written by the shared generator (testdata brackets/handheld_synthetic,
// generate.py): the photos read from their JPEG or 16-bit TIFF files, and the exact motion of
// each from meta.json, so that an alignment can be scored at the frame corners.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bracket.h"

namespace lvtest {

struct HandHeldSet {
    int width = 0, height = 0, spp = 3, bits = 8;
    std::vector<std::string> names;  ///< file names, in photo-index order (sorted by name)
    std::vector<uint8_t> photos;     ///< packed one after another; 16-bit in machine order
    /// Per photo, the map from scene coordinates (the pixels of the EV 0 photo) to its pixels.
    std::vector<Homography> fromScene;

    int count() const { return static_cast<int>(names.size()); }

    /// Where pixel position p of photo `from` lies in photo `to`.
    Point truth(int from, int to, Point p) const;
};

/// Reads every brk_*.jpg, or else every brk_*.tif, of `dir` (sorted by name, all of one size
/// and depth) and the motions of `metaPath` ("shifted_transforms": rot_deg, dx_frac_of_width,
/// dy_frac_of_width, one per photo in the same order; the frame pixel p samples the scene at
/// c + R(rot)(p - c) + (dx, dy) w with c = ((w - 1) / 2, (h - 1) / 2)).
/// Returns: an empty string, or what is wrong.
std::string load_hand_held_set(const std::string& dir, const std::string& metaPath,
                               HandHeldSet* out);

/// The 8-bit form of a 16-bit set (the high byte of every sample); an 8-bit set unchanged.
HandHeldSet high_bytes(const HandHeldSet& set);

}  // namespace lvtest
