// Real brackets of the sample files through the merge object and the full-size tone mapping, and
// the figures that judge ghost removal on them: what turning it on changes, what it leaves as it
// was, and the lone specks and flat patches a merge must not add. The tools and the tests share
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>

#include "imaging/core/core.h"

namespace lvtest {

/// A bracket read from a folder: its TIFF and JPEG photos in name order as 8-bit RGB, one after
/// another. times: the exposure times in that order (as their EXIF says), or empty to have the
/// merge estimate them as a job does for photos without EXIF. error: why it could not be read.
struct RealBracket {
    int width = 0, height = 0, count = 0;
    std::vector<uint8_t> photos;
    std::vector<float> times;
    std::string error;
    const uint8_t* photo(int k) const {
        return photos.data() + size_t(k) * size_t(width) * size_t(height) * 3;
    }
};
RealBracket read_real_bracket(const std::string& folder, const std::vector<float>& times = {});

/// The merge object's merge of b as a job runs it: the given exposures, or estimated ones with
/// the base photo a job chooses without EXIF; plain for strength 0, else automatic ghost removal
/// at that detection strength (112, 88, 70, 62, 55: "Very Mild" to "Very Strong").
/// hdr: the PlanarRgbeImage, null on failure (code: the merge's result); mask: a byte a pixel,
/// 1 in any base photo's mask; base: the base photo.
struct RealMerge {
    QByteArray hdr;
    std::vector<uint8_t> mask;
    int code = 0, base = 0;
};
RealMerge merge_real_bracket(const RealBracket& b, int strength);

/// The merge object's merge of count photos of width x height (8-bit RGB, one after another)
/// with the given exposure times, plain for strength 0, else with automatic ghost removal.
RealMerge merge_photos(const uint8_t* photos, int width, int height, int count,
                       const std::vector<float>& times, int strength);

/// The full-size worker's rendering of an HDR method (1 to 4) with the settings record `used`
/// (filled with the method's defaults): its 16-bit RGB result, null on failure.
QByteArray tone_map_full_size(int method, const QByteArray& hdr, int width, int height,
                              MethodSettings* used);

/// The same at the method's defaults in 8 bits (the 16-bit result rounded); empty on failure.
std::vector<uint8_t> render_full_size(int method, const QByteArray& hdr, int width, int height);

/// The luminance (0.2 R + 0.7 G + 0.1 B) of pixel i of a PlanarRgbeImage of the given width.
float rgbe_luminance(const QByteArray& hdr, int width, size_t i);

/// Share of the pixels of two RGB pictures of which a channel differs by more than `levels`.
double changed_share(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int levels);

/// A byte a pixel, 1 where the pixel lies more than `reach` pixels (in x or y) from every set
/// pixel of mask.
std::vector<uint8_t> far_from_mask(const std::vector<uint8_t>& mask, int width, int height,
                                   int reach);

/// Lone specks of an RGB picture: pixels whose luma lies more than `levels` above, or below,
/// that of each of their eight neighbours.
size_t lone_specks(const std::vector<uint8_t>& rgb, int width, int height, int levels);

/// Lone specks of a plane of linear luminances: values more than `ratio` times above, or below,
/// each of their eight neighbours, that none of the planes seenIn shows as such a speck there.
size_t lone_specks(const std::vector<float>& lum, int width, int height, float ratio,
                   const std::vector<std::vector<float>>& seenIn = {});

/// The luminances of a merge, and of photo k of b (its samples through the power 2.2).
std::vector<float> merged_luminances(const QByteArray& hdr, int width, int height);
std::vector<float> photo_luminances(const RealBracket& b, int k);

/// Flat patches of a merge: pixels whose 3 x 3 neighbourhood lies within 0.2 % of one merged
/// luminance while the darkest photo shows texture there (its lumas 8 levels apart or more,
/// none clipped): a bound that took over from what the photos see.
size_t flat_patches(const QByteArray& hdr, const RealBracket& b);

}  // namespace lvtest
