// Synthetic brackets: the scene photographed at several exposures through a known camera
// response, optionally with noise, camera motion and a moving object, with the ground truth.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/response.h"
#include "tests/support/scene.h"

namespace lvtest {

struct Point {
    double x = 0, y = 0;
};

/// A 3x3 projective transform in pixel coordinates, row-major. In a bracket it maps a position
/// in the reference view (pixel centres at integers, the view of make_scene at the same size)
/// to the position where that scene point appears in the photo.
struct Homography {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

    static Homography identity() { return {}; }
    /// Content moves right by dx and down by dy pixels.
    static Homography shift(double dx, double dy) { return {{1, 0, dx, 0, 1, dy, 0, 0, 1}}; }

    Point apply(Point p) const;
    /// The composition: (a * b).apply(p) == a.apply(b.apply(p)), so the transform from photo i
    /// to photo j is t[j] * t[i].inverse().
    Homography operator*(const Homography& b) const;
    /// Throws std::invalid_argument when the matrix is singular.
    Homography inverse() const;
    bool is_identity() const { return m == identity().m; }
};

/// Sensor noise added in linear light before clipping: a Gaussian-like deviate (sum of four
/// uniforms, so bounded at 3.5 sigma) with variance shot x exposure + read^2, where exposure 1 is
/// the clipping point. Off while both are 0. The generator is seeded per call from `seed` and
/// indexed by photo, row, column and channel, so the bytes do not depend on the thread count.
struct NoiseModel {
    double shot = 0;
    double read = 0;
    uint64_t seed = 0;
};

/// A flat-coloured rectangle that moves through the scene between photos, e.g. a person
/// walking past. It sits in front of the scene, in scene coordinates, so camera transforms
/// apply to it as to everything else.
struct MovingObject {
    std::array<float, 3> rgb{0.25f, 0.04f, 0.30f};  // linear radiance
    double halfWidth = 0.05, halfHeight = 0.12;     // normalised
    /// Its centre in each photo (normalised scene coordinates), one per photo; a centre whose
    /// box lies outside 0..1 takes it out of that photo.
    std::vector<Point> centres;
};

struct BracketOptions {
    std::vector<double> evs{-2, 0, 2};  // one photo per entry: the scene x 2^ev
    CameraResponse response = CameraResponse::srgb();
    int bits = 8;                    // 8 or 16
    int rowPadding = 0;              // samples after each row's width x 3
    double baseExposure = 1.0 / 60;  // seconds at EV 0
    NoiseModel noise;
    std::vector<Homography> transforms;  // empty, or one per photo (reference -> photo)
    std::optional<MovingObject> object;
    int threads = 0;  // 0: one a core; the bytes do not depend on it
};

/// One photo: interleaved RGB, red first, `rowLength` samples a row, in data8 or data16 after
/// the bracket's bits. Padding samples hold kPaddingFill8 or kPaddingFill16, so that an
/// operator that reads them shows it.
struct Photo {
    std::vector<uint8_t> data8;
    std::vector<uint16_t> data16;
    double ev = 0;
    double exposureTime = 0;  // seconds: baseExposure x 2^ev
    Homography transform;     // reference view -> this photo, exactly as rendered
    bool objectInView = false;
    Box objectBox;  // the moving object, in scene coordinates, when in view
};

struct Bracket {
    int width = 0, height = 0, bits = 8;
    int rowLength = 0;  // samples a row: width x 3 + rowPadding
    CameraResponse response;
    std::vector<Photo> photos;

    static constexpr uint8_t kPaddingFill8 = 0xA5;
    static constexpr uint16_t kPaddingFill16 = 0xA5A5;

    /// Sample c of pixel (x, y) of photo i, whatever the bits.
    uint32_t at(size_t i, int x, int y, int c) const;
    /// Bytes of one photo including padding.
    size_t photo_bytes() const;
    /// The photo's first byte.
    const void* data(size_t i) const;
};

/// Photographs the scene at width x height once per EV. Throws std::invalid_argument for a size
/// below 1, bits other than 8 or 16, a negative padding, no EVs, a transform or centre list
/// whose length is not the number of photos, a singular transform or a bad response table.
Bracket make_bracket(int width, int height, const BracketOptions& options);

/// The ghost demos' bracket: EV -2, 0 and +2 (8 bits, through the sRGB response of real
/// JPEGs, not the power 2.2 that the merge assumes) with a blue square at (0.25, 0.65) in
/// the outer photos and at (0.5, 0.65) in the middle one; without the square when
/// withSquare is false (the same scene, for comparison).
BracketOptions moving_square_demo_options(int width, int height, bool withSquare = true);

/// The moving-light bracket: EV -2, 0 and +2 (8 bits, sRGB response) with a small warm
/// light (radiance about 3) moving across the dark red sofa: over the clipping point at EV 0 and
/// +2, not at EV -2. Without the light when withLight is false.
BracketOptions moving_light_demo_options(int width, int height, bool withLight = true);

/// Photo i back in linear exposure through the bracket's response (divide by 2^ev for the
/// scene's radiance where it does not clip): width x height x 3, no padding.
std::vector<float> linearise(const Bracket& bracket, size_t i);

/// All photos one after another (padding kept), as operators that take a photo set read them.
/// Throws std::invalid_argument when the bracket's bits differ from the type asked for.
std::vector<uint8_t> stacked_photos8(const Bracket& bracket);
std::vector<uint16_t> stacked_photos16(const Bracket& bracket);

}  // namespace lvtest
