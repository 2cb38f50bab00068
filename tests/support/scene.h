// A synthetic HDR interior for tests and benchmarks: a room lit by a bright window, in linear
// light, defined in normalised coordinates so that any size renders the same scene.
#pragma once

#include <vector>

namespace lvtest {

/// A rectangle in normalised scene coordinates: u runs left to right, v top to bottom, both
/// 0..1 across the frame. Half-open: u0 <= u < u1, v0 <= v < v1.
struct Box {
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    bool contains(double u, double v) const { return u >= u0 && u < u1 && v >= v0 && v < v1; }
};

/// Pixels [x0, x1) x [y0, y1) whose centres lie in a Box at a given size.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

/// Where the scene's parts are, for tests that need to look at one of them.
struct SceneLayout {
    Box window;       // the window with its frame (straight, high-contrast edges)
    Box windowGlass;  // inside the frame: sky 9 to 26, the building opposite 1 to 4, mean 10.6
    Box darkest;      // the floor in the shadow under the sofa: wood grain, mean 2.5e-4
    Box floor;        // wooden floorboards with straight seams
    Box sofa;         // deep red woven fabric
    Box door;         // dark wooden door beside the window
    Box chart;        // a framed chart of six saturated patches on the wall
    Box greenPatch;   // the chart's green patch: the only place where green far exceeds red + blue
};

/// The layout of the scene (constant).
const SceneLayout& scene_layout();

/// Linear RGB radiance of the scene at (u, v); coordinates outside 0..1 take the nearest edge.
/// A radiance of 1 is the clipping point of a photo at EV 0. Pure and thread-safe.
void scene_radiance(double u, double v, float rgb[3]);

/// The scene as interleaved linear float RGB, width x height x 3 with no padding. Pixel (x, y)
/// samples the point ((x + 0.5) / width, (y + 0.5) / height). threads: 0 for one a core; the
/// result does not depend on it. Throws std::invalid_argument for a size below 1.
std::vector<float> make_scene(int width, int height, int threads = 0);

/// The pixels of a width x height rendering whose centres lie in the box.
PixelRect pixel_rect(const Box& box, int width, int height);

}  // namespace lvtest
