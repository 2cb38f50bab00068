// Helpers shared inside lv_core: the test-hook countdowns, the one way the
// frame starts a thread, and the fixed texts and searches of the settings packet.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace lv_core_internal {

/// Fails exactly the k-th consume() after arm(k); 0 = disarmed. Unused, it costs one
/// relaxed load.
class FailureCountdown {
  public:
    void arm(int k) { left_.store(k > 0 ? k : 0); }
    void disarm() { left_.store(0); }
    bool consume() {
        int left = left_.load(std::memory_order_relaxed);
        while (left > 0) {
            if (left_.compare_exchange_weak(left, left - 1)) return left == 1;
        }
        return false;
    }

  private:
    std::atomic<int> left_{0};
};

FailureCountdown& thread_start_countdown();
FailureCountdown& work_alloc_countdown();

/// Starts fn on a new thread in `thread`; false when the system (or the test hook)
/// refuses, and then nothing runs.
template <typename Fn>
bool start_thread(std::thread& thread, Fn&& fn) {
    if (thread_start_countdown().consume()) return false;
    try {
        thread = std::thread(std::forward<Fn>(fn));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace lv_core_internal

// ---------------------------------------------------------------------------
// Settings XMP packet
// ---------------------------------------------------------------------------
namespace lv_core_internal {

// Start of the settings namespace URI, up to and including the "/" after the
// host. Saved images and preset files carry it and the reader matches it, so it
// must never change.
inline constexpr std::string_view kSettingsUriStart = "http://ns.lumivex.com/";
// The rest of the URI, followed by the block number ("%02d").
inline constexpr std::string_view kSettingsUriPath = "lumivex_settings";
// "xmlns:lvtm=" and a quote come before the URI.
inline constexpr std::string_view kSettingsXmlns = "xmlns:lvtm=";

inline constexpr std::string_view kXmpMetaStart = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n";
inline constexpr std::string_view kRdfStartTag =
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
static_assert(kRdfStartTag.size() == 65);
inline constexpr std::string_view kAuxXmlns = "xmlns:aux=";
inline constexpr std::string_view kAuxUri = "http://ns.adobe.com/exif/1.0/aux/";
static_assert(kAuxXmlns.size() + 1 + kAuxUri.size() == 44);

// Finds `pattern` at or after `from` when `from` lies inside `text`; npos otherwise.
inline size_t find_from(std::string_view text, std::string_view pattern, size_t from) {
    return from > text.size() ? std::string_view::npos : text.find(pattern, from);
}

// First position at or after `from` where `text` reads `pattern`, a single
// quote in the pattern matching a single or a double quote; npos when none.
// The pattern must not begin with a quote.
size_t find_any_quote(std::string_view text, std::string_view pattern, size_t from);

// "xmlns:lvtm='" followed by the settings URI start: what the reader looks for.
std::string_view settings_namespace_pattern();

}  // namespace lv_core_internal

// ---------------------------------------------------------------------------
// Pixel helpers of the image operations and resampling

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lv_core_internal {

/// Offsets of the three channels that interleaved operations handle: sample 0, the
/// middle sample (spp - 1) / 2 and the last sample spp - 1 (spp >= 1).
struct Channels {
    size_t first, middle, last;
};

inline Channels three_channels(int spp) {
    return Channels{0, size_t(spp - 1) / 2, size_t(spp - 1)};
}

/// A sample in a narrower or equal integer type: 16 to 8 bits keeps the high byte.
template <typename Out, typename In>
inline Out narrow_sample(In v) {
    if constexpr (sizeof(In) == sizeof(Out))
        return Out(v);
    else
        return Out(v >> (8 * (sizeof(In) - sizeof(Out))));
}

/// Copies the three handled channels of one pixel (narrowing as narrow_sample).
template <typename In, typename Out>
inline void copy_three(const In* s, Out* d, Channels c) {
    d[c.first] = narrow_sample<Out>(s[c.first]);
    d[c.middle] = narrow_sample<Out>(s[c.middle]);
    d[c.last] = narrow_sample<Out>(s[c.last]);
}

/// One encoded PlanarRgbeImage pixel.
struct RgbeBytes {
    uint8_t r, g, b, e;
};

/// A mantissa: truncated toward zero and clamped to 0..255; negative and NaN give 0.
inline uint8_t rgbe_mantissa(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

/// Encoding rule of the HDR format, values in the unit of the stored value: the
/// largest m = f x 2^e with f in [0.5, 1), scale s = f x 256 / m (double, rounded to
/// single), mantissas value x s truncated, E = e + 128. Mantissas and exponent are
/// clamped to 0..255; m not above 1e-32 (or NaN) gives four 0 bytes, an infinite m
/// four 255 bytes.
inline RgbeBytes rgbe_encode(float r, float g, float b) {
    float m = r;
    if (g > m) m = g;
    if (b > m) m = b;
    if (!(double(m) > 1e-32)) return RgbeBytes{0, 0, 0, 0};
    if (std::isinf(m)) return RgbeBytes{255, 255, 255, 255};
    // m is normal here, so frexp's e is the biased exponent less 126, and
    // f x 256 / m is exactly 2^(8 - e), a normal float for every e that reaches
    // this point (-105 .. 128): it is built from its bits instead of divided.
    uint32_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    const int e = int((bits >> 23) & 0xff) - 126;
    const uint32_t sBits = uint32_t(127 + 8 - e) << 23;
    float s;
    std::memcpy(&s, &sBits, sizeof s);
    const int ebyte = e + 128;
    return RgbeBytes{rgbe_mantissa(r * s), rgbe_mantissa(g * s), rgbe_mantissa(b * s),
                     uint8_t(ebyte > 255 ? 255 : ebyte)};
}

}  // namespace lv_core_internal

// ---------------------------------------------------------------------------
// Colour settings
// ---------------------------------------------------------------------------
namespace lv_core_internal {

// The basic colour slots of a method (the saturation, brightness and
// temperature slots of the settings record).
struct ColorSlots {
    int saturation, brightness, temperature;
};

// The colour slots of a method; false for ids without them.
bool color_slots(int method, ColorSlots* c);

// A setting read from a record that came from outside: non-finite counts as 0.
inline float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

// X and Z gains that move the D65 white to the daylight white of `kelvin`:
// that white's X and Z over those of D65. Gains of 1 where the daylight locus
// gives no usable white (kelvin <= 0, y = 0, non-finite values).
void temperature_gains(int kelvin, float* gainX, float* gainZ);

}  // namespace lv_core_internal
