// Camera responses: the sRGB curve (IEC 61966-2-1), a 2.2 power, or a table of the linear
// exposure at evenly spaced signal levels (linear interpolation between entries).
// Encoding does not evaluate the curve per sample: the exposures at which each code starts
// (the inverse at code - 0.5) are tabulated once, and an index on the exposure's leading bits
// (exponent and 12 mantissa bits: slices 1/4096 of an octave wide) narrows the search to the
// few codes of one slice. That is exact, and cheap enough for 24 MP brackets.
#include "tests/support/response.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace lvtest {
namespace {

// Exposures from 2^-40 to 1 are indexed; the few codes below that start from code 0.
constexpr double kLowestIndexed = 0x1p-40;
constexpr size_t kIndexedOctaves = 40;
constexpr int kSliceBits = 12;
constexpr int kSliceShift = 52 - kSliceBits;  // a double has 52 mantissa bits
constexpr uint64_t kFirstSlice = std::bit_cast<uint64_t>(kLowestIndexed) >> kSliceShift;
constexpr size_t kSlices = kIndexedOctaves << kSliceBits;

inline size_t slice_of(double x) {
    const uint64_t key = std::bit_cast<uint64_t>(x) >> kSliceShift;
    return key < kFirstSlice ? 0 : static_cast<size_t>(key - kFirstSlice) + 1;
}

void check_table(const std::vector<double>& t) {
    if (t.size() != 256 && t.size() != 65536)
        throw std::invalid_argument("camera response table: needs 256 or 65536 entries");
    for (size_t i = 0; i < t.size(); ++i) {
        if (!(t[i] >= 0.0 && t[i] <= 1.0))
            throw std::invalid_argument("camera response table: entry outside 0..1");
        if (i > 0 && !(t[i] > t[i - 1]))
            throw std::invalid_argument("camera response table: not strictly increasing");
    }
}

void check_table_size(const CameraResponse& r) {
    if (r.curve == ResponseCurve::Table && r.table.size() != 256 && r.table.size() != 65536)
        throw std::invalid_argument("camera response table: needs 256 or 65536 entries");
}

}  // namespace

CameraResponse CameraResponse::from_table(std::vector<double> linearOfSignal) {
    check_table(linearOfSignal);
    return {ResponseCurve::Table, std::move(linearOfSignal)};
}

CameraResponse CameraResponse::log_table(size_t entries) {
    if (entries < 2)
        throw std::invalid_argument("camera response table: needs 256 or 65536 entries");
    std::vector<double> t(entries);
    for (size_t i = 0; i < entries; ++i)
        t[i] = std::expm1(3.0 * static_cast<double>(i) / static_cast<double>(entries - 1)) /
               std::expm1(3.0);
    return from_table(std::move(t));
}

const char* response_name(const CameraResponse& response) {
    switch (response.curve) {
        case ResponseCurve::Srgb:
            return "sRGB";
        case ResponseCurve::Gamma22:
            return "gamma 2.2";
        case ResponseCurve::Table:
            return response.table.size() == 256 ? "table 256" : "table 65536";
    }
    return "?";
}

double response_forward(const CameraResponse& response, double linear) {
    check_table_size(response);
    const double x = std::clamp(std::isnan(linear) ? 0.0 : linear, 0.0, 1.0);
    switch (response.curve) {
        case ResponseCurve::Srgb:
            return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
        case ResponseCurve::Gamma22:
            return std::pow(x, 1.0 / 2.2);
        case ResponseCurve::Table: {
            const auto& t = response.table;
            if (x <= t.front()) return 0.0;
            if (x >= t.back()) return 1.0;
            const size_t i =
                static_cast<size_t>(std::upper_bound(t.begin(), t.end(), x) - t.begin()) - 1;
            const double f = (x - t[i]) / (t[i + 1] - t[i]);
            return (static_cast<double>(i) + f) / static_cast<double>(t.size() - 1);
        }
    }
    return 0.0;
}

double response_inverse(const CameraResponse& response, double signal) {
    check_table_size(response);
    const double s = std::clamp(std::isnan(signal) ? 0.0 : signal, 0.0, 1.0);
    switch (response.curve) {
        case ResponseCurve::Srgb:
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        case ResponseCurve::Gamma22:
            return std::pow(s, 2.2);
        case ResponseCurve::Table: {
            const auto& t = response.table;
            const double pos = s * static_cast<double>(t.size() - 1);
            const size_t i = std::min(static_cast<size_t>(pos), t.size() - 2);
            const double f = pos - static_cast<double>(i);
            return t[i] + f * (t[i + 1] - t[i]);
        }
    }
    return 0.0;
}

ResponseCodec::ResponseCodec(const CameraResponse& response, int bits) : bits_(bits) {
    if (bits != 8 && bits != 16) throw std::invalid_argument("ResponseCodec: bits must be 8 or 16");
    if (response.curve == ResponseCurve::Table) check_table(response.table);
    maxCode_ = (1u << bits) - 1;
    const double m = maxCode_;
    decode_.resize(maxCode_ + 1);
    for (uint32_t c = 0; c <= maxCode_; ++c)
        decode_[c] = response_inverse(response, c / m);
    threshold_.assign(maxCode_ + 7, std::numeric_limits<double>::infinity());
    for (uint32_t k = 1; k <= maxCode_; ++k)
        threshold_[k - 1] = response_inverse(response, (k - 0.5) / m);
    const auto thresholdEnd = threshold_.begin() + maxCode_;
    // Slice 0 holds everything below 2^kLowestOctave; slice s > 0 starts at the exposure whose
    // leading bits are kFirstSlice + s - 1. One more entry closes the last slice (1.0).
    sliceStart_.resize(kSlices + 3);
    sliceStart_[0] = 0;
    for (size_t k = 1; k < sliceStart_.size(); ++k) {
        const double x = std::bit_cast<double>((kFirstSlice + k - 1) << kSliceShift);
        sliceStart_[k] = static_cast<uint32_t>(
            std::upper_bound(threshold_.begin(), thresholdEnd, x) - threshold_.begin());
    }
}

uint32_t ResponseCodec::encode(double linear) const {
    const double x = std::clamp(std::isnan(linear) ? 0.0 : linear, 0.0, 1.0);
    const size_t s = slice_of(x);
    // The code is sliceStart_[s] plus the count of the next thresholds at or below x, at most
    // sliceStart_[s + 1] - sliceStart_[s]. Up to 7 (every slice of the named curves) are counted
    // without a branch, 4 + 2 + 1 at a time; the padding after the last threshold is +inf.
    const uint32_t first = sliceStart_[s], span = sliceStart_[s + 1] - first;
    const double* t = threshold_.data();
    if (span > 7)
        return static_cast<uint32_t>(std::upper_bound(t + first, t + first + span, x) - t);
    const double* w = t + first;
    w += (w[3] <= x) * 4;
    w += (w[1] <= x) * 2;
    w += (w[0] <= x) * 1;
    return static_cast<uint32_t>(w - t);
}

}  // namespace lvtest
