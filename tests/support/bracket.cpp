// Brackets of the synthetic scene. Each photo renders the scene directly at its own sample
// points (the inverse of its transform applied to each pixel centre), so shifted and warped
// photos are exact point samples rather than resampled copies, and an integer shift reproduces
// the reference bytes. Rows of untransformed photos share one scene row. Exposure is the
// radiance x 2^ev; noise is added in linear light, then the response clips and quantises.
#include "tests/support/bracket.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/split_rows.h"

namespace lvtest {
namespace {

// splitmix64's finaliser: a counter in, 64 well-mixed bits out.
inline uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Unit-variance deviate from four 16-bit uniforms (Irwin-Hall): close enough to Gaussian for
// sensor noise, and cheaper than a transcendental per sample.
inline float deviate(uint64_t key) {
    // Each 16-bit quarter of the mixed key is a uniform in [0, 65535], so after scaling the sum
    // lies in [0, 4]. All bits zero gives (0 - 2) x 1.732 ≈ -3.46, and all bits one gives +3.46,
    // so deviates stay within about ±3.5.
    const uint64_t h = mix64(key);
    const float s = static_cast<float>(h & 0xFFFF) + static_cast<float>((h >> 16) & 0xFFFF) +
                    static_cast<float>((h >> 32) & 0xFFFF) + static_cast<float>(h >> 48);
    return (s * (1.0f / 65535.0f) - 2.0f) * 1.7320508f;  // sd of the sum is 1/sqrt(3)
}

// Per-photo values computed before rendering and only read by the row workers: gain is 2^ev,
// identity picks the shared-row path, toReference maps photo pixels back to reference pixels, and
// object is the moving box in unit coordinates.
struct PhotoPlan {
    float gain;
    bool identity;
    Homography toReference;
    bool hasObject;
    Box object;
};

template <typename T>
void encode_row(const float* radiance, int samples, float gain, const NoiseModel& noise,
                uint64_t rowKey, const ResponseCodec& codec, T* out) {
    // With both noise terms zero no deviate is drawn, so the output depends only on radiance, gain
    // and the codec.
    const bool noisy = noise.shot > 0 || noise.read > 0;
    const double read2 = noise.read * noise.read;
    for (int i = 0; i < samples; ++i) {
        double x = radiance[i] * gain;
        // Variance is shot x signal + read², clamped at zero before the root; for example shot
        // 0.01, x = 4 and read 0 give sd 0.2. Each sample's key is the row key plus its index.
        if (noisy) x += std::sqrt(std::max(0.0, noise.shot * x + read2)) * deviate(rowKey + i);
        out[i] = static_cast<T>(codec.encode(x));
    }
}

// Throws invalid_argument naming the broken rule; make_bracket calls it before sizing any buffer.
void validate(int width, int height, const BracketOptions& o) {
    auto fail = [](const char* what) {
        throw std::invalid_argument(std::string("make_bracket: ") + what);
    };
    if (width < 1 || height < 1) fail("size below 1");
    if (o.bits != 8 && o.bits != 16) fail("bits must be 8 or 16");
    if (o.rowPadding < 0) fail("negative row padding");
    // Computed in 64 bits so the check against INT_MAX comes before rowLength, an int, is formed.
    if (static_cast<int64_t>(width) * 3 + o.rowPadding > INT_MAX) fail("row too long");
    if (o.evs.empty()) fail("no exposures");
    for (double ev : o.evs)
        if (!std::isfinite(ev)) fail("exposure value not finite");
    if (!o.transforms.empty() && o.transforms.size() != o.evs.size())
        fail("transforms: one per photo");
    if (o.object && o.object->centres.size() != o.evs.size()) fail("object centres: one per photo");
    // Written in negated form so NaN noise values are rejected too, since every comparison with
    // NaN is false.
    if (!(o.noise.shot >= 0 && o.noise.read >= 0)) fail("noise below 0");
}

}  // namespace

// Rows 0 and 1 of the row-major 3x3 matrix give x and y, and row 2 gives the divisor w, which is 1
// when the last row is 0 0 1.
Point Homography::apply(Point p) const {
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// Row-major product this x b: applying the result equals applying b first, then this.
Homography Homography::operator*(const Homography& b) const {
    Homography r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] =
                m[3 * i] * b.m[j] + m[3 * i + 1] * b.m[3 + j] + m[3 * i + 2] * b.m[6 + j];
    return r;
}

Homography Homography::inverse() const {
    // Adjugate over determinant; exact for shifts, whose determinant is 1.
    const std::array<double, 9> a{
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    // Expands along the first row, reusing the adjugate's first column as the cofactors; a
    // non-finite or near-zero result makes the matrix unusable.
    const double det = m[0] * a[0] + m[1] * a[3] + m[2] * a[6];
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        throw std::invalid_argument("Homography: singular matrix");
    Homography inv;
    for (size_t i = 0; i < 9; ++i)
        inv.m[i] = a[i] / det;
    return inv;
}

// Rows lie rowLength samples apart, padding included, and each pixel is three interleaved
// channels.
uint32_t Bracket::at(size_t i, int x, int y, int c) const {
    const size_t k = static_cast<size_t>(y) * static_cast<size_t>(rowLength) +
                     static_cast<size_t>(x) * 3 + static_cast<size_t>(c);
    return bits == 8 ? photos[i].data8[k] : photos[i].data16[k];
}

// One photo's size including row padding, at one byte per sample for 8 bits and two for 16.
size_t Bracket::photo_bytes() const {
    return static_cast<size_t>(rowLength) * static_cast<size_t>(height) * (bits == 8 ? 1 : 2);
}

const void* Bracket::data(size_t i) const {
    return bits == 8 ? static_cast<const void*>(photos[i].data8.data())
                     : static_cast<const void*>(photos[i].data16.data());
}

BracketOptions moving_square_demo_options(int width, int height, bool withSquare) {
    BracketOptions o;
    o.evs = {-2, 0, 2};
    if (withSquare) {
        MovingObject square;
        square.rgb = {0.05f, 0.10f, 0.40f};
        square.halfWidth = 0.06;
        square.halfHeight = 0.06 * width / height;
        square.centres = {{0.25, 0.65}, {0.5, 0.65}, {0.25, 0.65}};
        o.object = square;
    }
    return o;
}

// A small patch brighter than 1 in every channel, moving right in equal steps of 0.13 across the
// three exposures.
BracketOptions moving_light_demo_options(int width, int height, bool withLight) {
    BracketOptions o;
    o.evs = {-2, 0, 2};
    if (withLight) {
        MovingObject light;
        light.rgb = {3.0f, 2.7f, 2.2f};
        light.halfWidth = 0.012;
        light.halfHeight = 0.012 * width / height;
        light.centres = {{0.12, 0.66}, {0.25, 0.66}, {0.38, 0.66}};
        o.object = light;
    }
    return o;
}

Bracket make_bracket(int width, int height, const BracketOptions& o) {
    validate(width, height, o);
    // Built once and shared read-only by all row workers.
    const ResponseCodec codec(o.response, o.bits);

    Bracket b;
    b.width = width;
    b.height = height;
    b.bits = o.bits;
    // rowLength counts samples rather than pixels: three per pixel plus the padding.
    b.rowLength = width * 3 + o.rowPadding;
    b.response = o.response;
    const size_t n = o.evs.size();
    const size_t total = static_cast<size_t>(b.rowLength) * static_cast<size_t>(height);

    std::vector<PhotoPlan> plan(n);
    b.photos.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Photo& p = b.photos[i];
        p.ev = o.evs[i];
        p.exposureTime = o.baseExposure * std::exp2(o.evs[i]);
        if (!o.transforms.empty()) p.transform = o.transforms[i];
        if (o.object) {
            const Point c = o.object->centres[i];
            p.objectBox = {c.x - o.object->halfWidth, c.y - o.object->halfHeight,
                           c.x + o.object->halfWidth, c.y + o.object->halfHeight};
            // The object is painted only if its box has positive extent and overlaps the unit
            // square.
            p.objectInView = p.objectBox.u1 > 0 && p.objectBox.u0 < 1 && p.objectBox.v1 > 0 &&
                             p.objectBox.v0 < 1 && p.objectBox.u1 > p.objectBox.u0 &&
                             p.objectBox.v1 > p.objectBox.v0;
        }
        // Every photo's transform is inverted here, so a singular one throws before anything is
        // rendered.
        plan[i] = {static_cast<float>(std::exp2(o.evs[i])), p.transform.is_identity(),
                   p.transform.inverse(), p.objectInView, p.objectBox};
        // Row writes cover only width x 3 samples, so the padding keeps this fill value.
        if (o.bits == 8)
            p.data8.assign(total, Bracket::kPaddingFill8);
        else
            p.data16.assign(total, Bracket::kPaddingFill16);
    }

    // Zero when there is no object, in which case hasObject is false and it is never read.
    const std::array<float, 3> objectRgb = o.object ? o.object->rgb : std::array<float, 3>{};
    const int samples = width * 3;
    // Each worker owns its base and row buffers and writes only rows y0 to y1 of every photo, so
    // no two threads write the same memory.
    split_rows(width, height, o.threads, [&](int y0, int y1) {
        std::vector<float> base(static_cast<size_t>(samples)), row(static_cast<size_t>(samples));
        for (int y = y0; y < y1; ++y) {
            const double v = (y + 0.5) / height;
            bool baseDone = false;
            for (size_t i = 0; i < n; ++i) {
                const PhotoPlan& pl = plan[i];
                const float* radiance;
                if (pl.identity) {
                    // The scene row is evaluated at most once per y and reused by every
                    // untransformed photo.
                    if (!baseDone) {
                        for (int x = 0; x < width; ++x)
                            scene_radiance((x + 0.5) / width, v, &base[3 * x]);
                        baseDone = true;
                    }
                    radiance = base.data();
                    // Only rows crossing the object box pay for a copy, in which the object's
                    // pixels take its flat colour.
                    if (pl.hasObject && v >= pl.object.v0 && v < pl.object.v1) {
                        std::memcpy(row.data(), base.data(), row.size() * sizeof(float));
                        for (int x = 0; x < width; ++x)
                            if (pl.object.contains((x + 0.5) / width, v))
                                std::memcpy(&row[3 * x], objectRgb.data(), 3 * sizeof(float));
                        radiance = row.data();
                    }
                } else {
                    for (int x = 0; x < width; ++x) {
                        // Maps the photo pixel to reference pixel coordinates, and the +0.5 below
                        // turns that into a pixel centre, so a shift by exactly one pixel samples
                        // the neighbouring reference centre.
                        const Point r =
                            pl.toReference.apply({static_cast<double>(x), static_cast<double>(y)});
                        const double u = (r.x + 0.5) / width, rv = (r.y + 0.5) / height;
                        // The object is tested in reference coordinates, so it moves with the
                        // transform like the rest of the scene.
                        if (pl.hasObject && pl.object.contains(u, rv))
                            std::memcpy(&row[3 * x], objectRgb.data(), 3 * sizeof(float));
                        else
                            scene_radiance(u, rv, &row[3 * x]);
                    }
                    radiance = row.data();
                }
                // The key depends only on seed, photo index (high 32 bits) and row (low 32 bits),
                // so the noise does not change with how rows are split among threads.
                const uint64_t rowKey =
                    mix64(o.noise.seed ^
                          mix64((static_cast<uint64_t>(i) << 32) | static_cast<uint32_t>(y)));
                const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(b.rowLength);
                if (o.bits == 8)
                    encode_row(radiance, samples, pl.gain, o.noise, rowKey, codec,
                               b.photos[i].data8.data() + offset);
                else
                    encode_row(radiance, samples, pl.gain, o.noise, rowKey, codec,
                               b.photos[i].data16.data() + offset);
            }
        }
    });
    return b;
}

// Decodes each code through the codec's table and drops the row padding, giving width x 3 tightly
// packed floats per row.
std::vector<float> linearise(const Bracket& b, size_t i) {
    const ResponseCodec codec(b.response, b.bits);
    const auto& lut = codec.decode_table();
    std::vector<float> out(static_cast<size_t>(b.width) * static_cast<size_t>(b.height) * 3);
    for (int y = 0; y < b.height; ++y) {
        float* o = out.data() + static_cast<size_t>(y) * static_cast<size_t>(b.width) * 3;
        const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(b.rowLength);
        for (int k = 0; k < b.width * 3; ++k) {
            const uint32_t code =
                b.bits == 8 ? b.photos[i].data8[offset + k] : b.photos[i].data16[offset + k];
            o[k] = static_cast<float>(lut[code]);
        }
    }
    return out;
}

namespace {

template <typename T>
std::vector<T> stacked(const Bracket& b, int bits, std::vector<T> Photo::*member) {
    // Only one of data8 and data16 is filled for a bracket, so the other size is refused.
    if (b.bits != bits) throw std::invalid_argument("stacked_photos: the bracket has other bits");
    std::vector<T> out;
    // Photos are appended in order with their padding, so photo i starts at i x rowLength x height
    // samples.
    out.reserve(static_cast<size_t>(b.rowLength) * static_cast<size_t>(b.height) * b.photos.size());
    for (const Photo& p : b.photos)
        out.insert(out.end(), (p.*member).begin(), (p.*member).end());
    return out;
}

}  // namespace

std::vector<uint8_t> stacked_photos8(const Bracket& b) {
    return stacked(b, 8, &Photo::data8);
}
std::vector<uint16_t> stacked_photos16(const Bracket& b) {
    return stacked(b, 16, &Photo::data16);
}

}  // namespace lvtest
