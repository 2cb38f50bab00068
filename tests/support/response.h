// Camera responses for synthetic photos: how linear exposure becomes a code value and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lvtest {

enum class ResponseCurve {
    Srgb,     // the sRGB transfer curve (linear toe, then a 1/2.4 power)
    Gamma22,  // a pure 2.2 power
    Table,    // the linear exposure of evenly spaced signal levels, as a camera's curve is stored
};

/// A named camera response. Linear exposure 1 is the sensor's clipping point; the signal is
/// 0..1 (full scale), the code value is round(signal x (2^bits - 1)).
struct CameraResponse {
    ResponseCurve curve = ResponseCurve::Srgb;
    /// For Table only: 256 or 65536 linear exposures in [0, 1], strictly increasing; entry i is
    /// the exposure of signal i / (size - 1). Between entries it is interpolated linearly, so a
    /// table of either size serves 8- and 16-bit photos.
    std::vector<double> table;

    static CameraResponse srgb() { return {ResponseCurve::Srgb, {}}; }
    static CameraResponse gamma22() { return {ResponseCurve::Gamma22, {}}; }
    /// Throws std::invalid_argument unless the table is as described above.
    static CameraResponse from_table(std::vector<double> linearOfSignal);
    /// A table (256 or 65536 entries) of a log-like curve, unlike either named one: exposure
    /// (e^(3s) - 1) / (e^3 - 1) at signal s. Throws std::invalid_argument for another size.
    static CameraResponse log_table(size_t entries);
};

/// A short name for test traces: "sRGB", "gamma 2.2", "table 256", "table 65536".
const char* response_name(const CameraResponse& response);

/// The response: linear exposure (clipped to 0..1) to signal 0..1.
double response_forward(const CameraResponse& response, double linear);

/// Its inverse: signal (clipped to 0..1) to linear exposure.
double response_inverse(const CameraResponse& response, double signal);

/// A response quantised to 8 or 16 bits, with the tables that make encoding a photo cheap.
/// Build once per photo set; encode and decode are thread-safe.
class ResponseCodec {
  public:
    /// Throws std::invalid_argument for bits other than 8 or 16 or a bad table.
    ResponseCodec(const CameraResponse& response, int bits);

    int bits() const { return bits_; }
    uint32_t max_code() const { return maxCode_; }

    /// The code of a linear exposure: clipped to 0..1 and rounded to the nearest code in signal
    /// terms, i.e. round(response_forward(linear) x max_code()). NaN gives 0.
    uint32_t encode(double linear) const;

    /// The linear exposure of a code (no bounds check: code <= max_code()).
    double decode(uint32_t code) const { return decode_[code]; }

    /// decode() of every code, 0..max_code(): the table that linearises a photo.
    const std::vector<double>& decode_table() const { return decode_; }

  private:
    int bits_;
    uint32_t maxCode_;
    std::vector<double> decode_;
    // threshold_[k - 1] is the lowest exposure that reaches code k: the inverse at k - 0.5;
    // seven +inf entries follow the last.
    std::vector<double> threshold_;
    // sliceStart_[s]: the code at the start of slice s of the exposure index (see encode).
    std::vector<uint32_t> sliceStart_;
};

}  // namespace lvtest
