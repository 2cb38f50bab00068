// A bracket for ghost removal at a hard edge: a bright, hard-lit disc (a head in sunlight) on a
// dark surround moves a few pixels between three photos one EV apart, beside a thin bright
// static rail. The disc clips in the middle and the bright photo and is seen only by the dark
// one, which shows it a few pixels to the left; the rail clips in the middle and bright photos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lvtest {

struct GhostEdgeBracket {
    int width = 0, height = 0;
    std::vector<double> evs;                   // -1, 0, +1
    std::vector<float> exposures;              // 2^ev: relative exposure times
    std::vector<uint8_t> photos;               // the photos, 8-bit RGB, one after another
    std::vector<double> discX;                 // the disc's centre in each photo (pixels)
    double discY = 0, discRadius = 0;          // pixels
    int railX0 = 0, railX1 = 0;                // the rail's columns [x0, x1)
    float background = 0, disc = 0, rail = 0;  // linear radiance (1 clips at EV 0)

    /// Linear radiance of photo i's scene at pixel (x, y), without clipping (the disc's edge
    /// covered in proportion).
    float radiance(size_t i, int x, int y) const;
};

/// The bracket at width x height (at least 64 x 48), through the sRGB response of real JPEGs.
/// The disc's radius is an eighth of the height; it moves `step` pixels right per photo, and
/// the rail stands two pixels right of its last place.
GhostEdgeBracket make_ghost_edge_bracket(int width, int height, double step = 3.0);

/// The luminance (0.2 R + 0.7 G + 0.1 B, linear) at (x, y) of a merged image w pixels wide, held
/// as rows of planar R, G, B and exponent bytes (the merge's PlanarRgbeImage).
float merged_luminance(const uint8_t* rgbe, int w, int x, int y);

}  // namespace lvtest

namespace lvtest {

/// A made bracket whose scene is known per photo: three photos one EV apart (exposures 0.5, 1,
/// 2; linear radiance 1 clips the EV 0 photo), each pixel supersampled 4 x 4 and encoded through
/// the sRGB response of real JPEGs.
struct SceneBracket {
    int width = 0, height = 0;
    std::vector<float> exposures;  // 2^ev: relative exposure times
    std::vector<uint8_t> photos;   // 8-bit RGB, one after another
    std::vector<float> scene;      // per photo, per pixel: linear R, G, B, unclipped
    std::vector<uint8_t> subject;  // per photo, per pixel: 1 where the mover covers it wholly

    const float* radiance(size_t photo, int x, int y) const {
        return scene.data() +
               ((photo * size_t(height) + size_t(y)) * size_t(width) + size_t(x)) * 3;
    }
    const uint8_t* pixel(size_t photo, int x, int y) const {
        return photos.data() +
               ((photo * size_t(height) + size_t(y)) * size_t(width) + size_t(x)) * 3;
    }
    bool inSubject(size_t photo, int x, int y) const {
        return subject[(photo * size_t(height) + size_t(y)) * size_t(width) + size_t(x)] != 0;
    }
};

/// A bright animal's head in front of a sunlit plank wall (at least 64 x 48): the head, with a
/// muzzle and a dark nose towards its motion, moves `step` pixels right per photo; the base
/// (EV 0) photo shows head and wall well exposed, the EV +1 photo clips the wall to white.
SceneBracket make_ghost_wall_bracket(int width, int height, double step = 4.0);

/// A white, textured head before sunlit grainy wood and a dark opening (at least 64 x 48), as a
/// horse looks out of a stable in hard sun: the head moves `step` pixels right per photo and
/// casts a shadow on the wood below it that moves with it; the EV +1 photo clips the head and
/// much of the wood, whose grain straddles its clip level; the base (EV 0) photo sees it all.
SceneBracket make_moving_horse_bracket(int width, int height, double step = 6.0);

/// A thin bright rim across a dark surround (at least 64 x 48), slightly tilted, shifted down
/// by `shift` pixels per photo as a fraction of a pixel of misalignment leaves it: the EV -1
/// photo sees the rim unclipped, the EV 0 and EV +1 photos clip it.
SceneBracket make_shifted_rim_bracket(int width, int height, double shift = 0.75);

}  // namespace lvtest

namespace lvtest {

/// What a merged image (PlanarRgbeImage, EV 0 photo's linear unit) shows of a SceneBracket.
struct SceneFigures {
    /// Pixels of the base photo's subject, two pixels in from its outline, where the mask marks
    /// them and the base photo sees them well exposed (no sample under 10 or over 245): how many,
    /// their largest distance from the base photo in 8-bit levels of the merge's power 2.2, and
    /// how many are more than kSubjectLevels away.
    int subject = 0, subjectOff = 0;
    double subjectWorst = 0;
    /// Pixels with a channel outside [kSpeckleLow x darkest, kSpeckleHigh x brightest] of what
    /// the three photos' scenes hold there (a speckle, a dark wedge), and the worst such ratio.
    int speckles = 0;
    /// Pixels that a photo shows clipped in a channel, and those whose luminance is under
    /// kBoundShare x the luminance of their bounds (each channel: the clip level over the
    /// exposure of the photos that clip it, the largest; within removal's smoothing radius of
    /// the mask, the base photo's alone); the lowest ratio to the bound.
    int clipped = 0, belowBound = 0;
    double lowestToBound = 1e9;
};

constexpr int kSubjectLevels = 8;
constexpr float kSpeckleLow = 0.8f, kSpeckleHigh = 1.25f;
constexpr float kBoundShare = 0.97f;

/// The figures of `rgbe` over bracket b; mask is one byte a pixel (empty: no mask), base the
/// base photo's index. floor: the smallest luminance of the plain merge, where ghost removal's
/// scale starts: a masked subject channel that the base photo sees darker is expected there.
SceneFigures scene_figures(const SceneBracket& b, const uint8_t* rgbe,
                           const std::vector<uint8_t>& mask, size_t base, float floor = 0.0f);

/// The smallest luminance above 0 of a merged image of w x h (merged_luminance).
float smallest_luminance(const uint8_t* rgbe, int w, int h);

/// The lower bound of a channel's value (EV 0 unit) that clipping sets at (x, y), from the
/// scene the photos are painted from rather than from their pixels: the merge's linear value
/// of level 255, (255 / 256)^2.2, over the largest exposure of a photo whose scene clips there
/// (radiance x exposure at least 1) where what clips stood still: the scene of the photo next
/// darker holds as much, radiance x that exposure at least 1, at the pixel or one of its eight
/// neighbours (a shift of under a pixel); the darkest photo's clipping always counts. 0 when
/// no photo clips there. radiance(i, u, v): photo i's linear radiance of the channel,
/// unclipped, asked only inside w x h.
float scene_clip_bound(const std::vector<float>& exposures, int w, int h,
                       const std::function<float(size_t, int, int)>& radiance, int x, int y);
/// scene_clip_bound of channel c of b's scene.
float clipped_bound(const SceneBracket& b, int x, int y, int c);

}  // namespace lvtest
