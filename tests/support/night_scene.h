// A synthetic night interior for tests, benchmarks and demos: a room lit by one table lamp
// whose bulb is in the frame, in linear light, defined in normalised coordinates like the
// window scene (scene.h), so that any size renders the same scene.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/scene.h"

namespace lvtest {

/// Where the night scene's parts are, for tests that need to look at one of them.
struct NightLayout {
    Box bulb;        // box round the bulb seen under the shade's rim: luminance 30 to 60
    Box shade;       // the glowing fabric shade above it
    Box litWall;     // the wall in the lamp's upward cone, above the shade
    Box armchair;    // a dark armchair on the right, in shadow
    Box bookcase;    // a bookcase at the right edge, in shadow
    Box underChair;  // the floor under the armchair: the deepest shadow
};

/// The layout of the night scene (constant).
const NightLayout& night_layout();

/// Linear RGB radiance of the night scene at (u, v); coordinates outside 0..1 take the nearest
/// edge. 1 is the clipping point of a photo at EV 0: the bulb peaks at 60, the lit wall near
/// the shade is about 1, and the furniture in shadow lies 12 to 14 stops below the bulb.
/// Pure and thread-safe.
void night_radiance(double u, double v, float rgb[3]);

/// True when (u, v) lies on the bulb itself (not merely in its box).
bool on_night_bulb(double u, double v);

/// The night scene as interleaved linear float RGB, width x height x 3, sampled as
/// make_scene samples (pixel centres). threads: 0 for one a core; the result does not depend
/// on it. Throws std::invalid_argument for a size below 1.
std::vector<float> make_night_scene(int width, int height, int threads = 0);

/// Figures of an 8-bit interleaved RGB rendering (three samples a pixel, rows of width x 3)
/// of a scene given as interleaved linear float RGB of the same size.
struct RenderFigures {
    double mean = 0;          // mean of every sample
    double darkestTenth = 0;  // mean sample over the tenth of the pixels darkest in the scene
    double bulbBright = 0;    // night scene: mean smallest sample of the bulb's brightest tenth
                              // (255: those pixels are blown to white)
    double bulbClipped = 0;   // night scene: share of the bulb's pixels at 255 in all samples
};

/// The mean and the darkest tenth of any scene's rendering; pixels are ranked by the scene's
/// luminance (0.2126 R + 0.7152 G + 0.0722 B), ties broken by position. The bulb's figures
/// stay 0. Throws std::invalid_argument when the sizes disagree.
RenderFigures render_figures(const std::vector<float>& scene, const uint8_t* rgb8, int width,
                             int height);

/// All four figures of a rendering of make_night_scene(width, height); the bulb's brightest
/// tenth is ranked as the darkest tenth is.
RenderFigures night_figures(const std::vector<float>& scene, const uint8_t* rgb8, int width,
                            int height);

}  // namespace lvtest
