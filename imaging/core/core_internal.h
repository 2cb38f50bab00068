// Helpers shared inside lv_core: the test-hook countdowns, the one way the
// frame starts a thread, and the fixed texts and searches of the settings packet.
#pragma once

#include <atomic>
#include <chrono>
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
    bool armed() const { return left_.load(std::memory_order_relaxed) > 0; }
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

/// How long a waiting thread keeps checking for work (or for its helpers' end) before it
/// sleeps. Operators hand out their next short run within microseconds, and waking a
/// sleeping thread costs more than the run at preview sizes.
constexpr auto kSpin = std::chrono::microseconds(50);

/// Checks done() until it holds or kSpin has passed; true when it holds.
template <typename Done>
bool spin_until(Done&& done) {
    const auto end = std::chrono::steady_clock::now() + kSpin;
    for (int i = 1;; ++i) {
        if (done()) return true;
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= end) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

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

// ---------------------------------------------------------------------------
// Colour channels, pyramid rounding and the expansion kernel
// ---------------------------------------------------------------------------
namespace lv_core_internal {

/// Sample offsets of red, green and blue within a pixel: red first and blue last,
/// the other way round when blueFirst is set; green is the middle sample.
struct RgbOffsets {
    size_t r, g, b;
};

inline RgbOffsets rgb_offsets(int spp, int blueFirst) {
    const Channels c = three_channels(spp);
    return blueFirst ? RgbOffsets{c.last, c.middle, c.first}
                     : RgbOffsets{c.first, c.middle, c.last};
}

/// A 4-2-1 binomial sum (out of 16) as an 8-bit value: s / 16, plus one when the
/// remainder is above 8 (an exact half rounds down).
inline int binomial_round8(int s) {
    return s / 16 + (s % 16 > 8 ? 1 : 0);
}

/// The pyramid expansion kernel of a fine pixel from its coarse pixel P and P's
/// eight neighbours, by the fine pixel's column and row parity:
///   even, even  0.5626 P + 0.09375 (L + R + U + D) + 0.0156 (UL + UR + DL + DR)
///   odd, even   0.375 (P + R) + 0.0625 (U + UR + D + DR)
///   even, odd   0.375 (P + D) + 0.0625 (L + R + DL + DR)
///   odd, odd    0.25 (P + R + D + DR)
/// The neighbour sums are single precision, the weights double.
struct ExpandNeighbours {
    float UL, U, UR, L, P, R, DL, D, DR;
};

inline double expand_kernel(bool oddX, bool oddY, const ExpandNeighbours& n) {
    if (!oddX && !oddY)
        return 0.5626 * n.P + 0.09375 * (n.L + n.R + n.U + n.D) +
               0.0156 * (n.UL + n.UR + n.DL + n.DR);
    if (!oddY) return 0.375 * (n.P + n.R) + 0.0625 * (n.U + n.UR + n.D + n.DR);
    if (!oddX) return 0.375 * (n.P + n.D) + 0.0625 * (n.L + n.R + n.DL + n.DR);
    return 0.25 * (n.P + n.R + n.D + n.DR);
}

}  // namespace lv_core_internal
