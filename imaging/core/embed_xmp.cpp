// Writing the settings XMP packet: the record of one method as plain text from
// fixed line templates (one tag a line, element form), the optional lens
// description, and insertion of the settings description into an existing
// packet. Numbers are printed with std::to_chars, which gives the digits of
// printf's "%.Nf" in the C locale whatever locale the application runs in.
// Lines are appended to a growing string, so no value, however long, is cut.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"
#include "imaging/core/status.h"

using namespace lv_core_internal;

namespace {

// Light-mode smoothing words, padded to eight characters.
constexpr const char* kSmoothingWords[] = {"Very High", "High    ", "Medium  ", "Low     ",
                                           "Very Low"};

// Converted clip as written: 10 x (v / 10)^0.3264, the inverse of the reader's
// power. A negative clip has no real power; it is written as 0.
float clip_to_written(float v) {
    const double x = v < 0 ? 0.0 : static_cast<double>(v);
    // Any float clip maps far inside float range (FLT_MAX gives about 3e12).
    return static_cast<float>(10.0 * std::pow(0.1 * x, 0.3263790046007694));
}

// Level 0 to 4 of the Light-mode smoothing; a value the windows never produce
// is clamped in floating point so the conversion stays defined.
int smoothing_level(float v) {
    if (!std::isfinite(v)) return 1;
    return static_cast<int>(std::clamp(v, 0.0f, 4.0f));
}

// Slider mode exactly when slot 16 truncates to 1.
bool slider_mode(float v) {
    return std::isfinite(v) && v >= 1.0f && v < 2.0f;
}

void append_fixed(std::string& out, double v, int decimals) {
    char buf[400];  // the longest double printed with six decimals takes 317
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
}

void append_block(std::string& out, int block) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, block);
    if (r.ptr - buf < 2) out += '0';
    out.append(buf, r.ptr);
}

void open_tag(std::string& out, const char* tag) {
    out += "<lvtm:";
    out += tag;
    out += '>';
}

void close_tag(std::string& out, const char* tag) {
    out += "</lvtm:";
    out += tag;
    out += ">\n";
}

void append_tag(std::string& out, const MethodSlot& t, const float* p) {
    open_tag(out, t.tag);
    const float v = p[t.slot];
    switch (t.format) {
        case SlotFormat::kNone:
        case SlotFormat::kListItem:
        case SlotFormat::kOneDecimal:
            append_fixed(out, v, 1);
            break;
        case SlotFormat::kSixDecimals:
            append_fixed(out, v, 6);
            break;
        case SlotFormat::kClip:
            append_fixed(out, clip_to_written(v), 3);
            break;
        case SlotFormat::kYesNo:
            out += v > 0 ? "Yes" : "No ";
            break;
        case SlotFormat::kSmoothingMode:
            out += slider_mode(v) ? "Slider" : "Light";
            break;
        case SlotFormat::kSmoothing:
            // The mode decides: the slider slot holds the value, the level slot the level.
            if (slider_mode(p[de_slot::kSmoothingMode]))
                append_fixed(out, v, 1);
            else
                out += kSmoothingWords[smoothing_level(p[de_slot::kSmoothingLevel])];
            break;
    }
    close_tag(out, t.tag);
}

// Writes the tagged rows in order; consecutive list items that share a tag go
// under it as one comma-separated list.
void append_rows(std::string& out, std::span<const MethodSlot> rows, const float* p) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const MethodSlot& r = rows[i];
        if (!r.tag) continue;
        if (r.format != SlotFormat::kListItem) {
            append_tag(out, r, p);
            continue;
        }
        open_tag(out, r.tag);
        append_fixed(out, p[r.slot], 1);
        while (i + 1 < rows.size() && rows[i + 1].format == SlotFormat::kListItem &&
               rows[i + 1].tag == r.tag) {
            out += ',';
            append_fixed(out, p[rows[++i].slot], 1);
        }
        close_tag(out, r.tag);
    }
}

void append_lens(std::string& out, int lensLength, const char* lens) {
    out += "<rdf:Description rdf:about=''\n";
    out += kAuxXmlns;
    out += '\'';
    out += kAuxUri;
    out += "'>\n<aux:Lens>";
    out.append(lens, strnlen(lens, static_cast<size_t>(lensLength)));
    out += "</aux:Lens>\n</rdf:Description>\n\n";
}

void append_settings(std::string& out, int block, int method, const MethodSettings& s) {
    out += "<rdf:Description rdf:about=''\n";
    out += kSettingsXmlns;
    out += '\'';
    out += kSettingsUriStart;
    out += kSettingsUriPath;
    append_block(out, std::max(block, 1));
    out += "'>\n<lvtm:Version>6.0</lvtm:Version>\n";
    if (const char* name = method_name(method)) {
        out += "<lvtm:Method>";
        out += name;
        out += "</lvtm:Method>\n";
    }
    append_rows(out, method_slots(method), s.slot);
    append_rows(out, common_slots(), s.slot);
    out += "</rdf:Description>\n\n";
}

// The packet as embed_xmp describes it.
std::string build_packet(int block, int method, const MethodSettings* s, int lensLength,
                         const char* lens) {
    const bool descriptionOnly = method > 200;
    if (descriptionOnly) method -= 200;
    const MethodSettings zero{};
    std::string out;
    out.reserve(4096);
    if (!descriptionOnly) {
        out += kXmpMetaStart;
        out += kRdfStartTag;
        out += "\n\n";
    }
    if (lensLength >= 1 && lens) append_lens(out, lensLength, lens);
    if (method >= 1) append_settings(out, block, method, s ? *s : zero);
    if (!descriptionOnly) out += "</rdf:RDF>\n</x:xmpmeta>\n";
    return out;
}

// Matches text at pos against pattern, a single quote there also matching a
// double quote.
bool matches_any_quote(std::string_view text, size_t pos, std::string_view pattern) {
    if (pos > text.size() || text.size() - pos < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[pos + i];
        if (pattern[i] == '\'' ? (c != '\'' && c != '"') : c != pattern[i]) return false;
    }
    return true;
}

}  // namespace

namespace lv_core_internal {

size_t find_any_quote(std::string_view text, std::string_view pattern, size_t from) {
    const std::string_view head = pattern.substr(0, pattern.find('\''));
    for (size_t i = find_from(text, head, from); i != std::string_view::npos;
         i = text.find(head, i + 1)) {
        if (matches_any_quote(text, i, pattern)) return i;
    }
    return std::string_view::npos;
}

std::string_view settings_namespace_pattern() {
    static const std::string pattern =
        std::string(kSettingsXmlns) + '\'' + std::string(kSettingsUriStart);
    return pattern;
}

}  // namespace lv_core_internal

const char* method_slot_name(int method, int slot) {
    const MethodSlot* r = find_method_slot(method, slot);
    return r ? r->tag : nullptr;
}

int embed_xmp(int block, int method, const MethodSettings* s, int lensLength, const char* lens,
              char* out) {
    try {
        const std::string packet = build_packet(block, method, s, lensLength, lens);
        if (block != 0 && out) std::memcpy(out, packet.data(), packet.size());
        return static_cast<int>(packet.size());
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

int insert_xmp(int block, int method, const MethodSettings* s, int bufferLength, int insertLength,
               char* buffer) {
    try {
        const int descriptionMethod = method > INT_MAX - 200 ? INT_MAX : method + 200;
        if (block == 0)
            return static_cast<int>(build_packet(0, descriptionMethod, s, 0, nullptr).size());
        if (bufferLength < 35) return -34;
        if (!buffer) return -bufferLength;
        const std::string_view text(buffer, static_cast<size_t>(bufferLength));
        if (find_any_quote(text, kXmpMetaStart.substr(0, 34), 0) == std::string_view::npos)
            return -bufferLength;
        // The rdf:RDF tag is looked for only from offset 65 on: a packet that
        // opens with the xmpmeta line is refused, one that opens with a longer
        // processing instruction is accepted.
        if (bufferLength <= 130) return -130;
        const size_t tag = find_any_quote(text, kRdfStartTag, kRdfStartTag.size());
        if (tag == std::string_view::npos) return -bufferLength;

        size_t at = tag + kRdfStartTag.size();
        if (at + 1 < text.size() && text[at + 1] == '\n') {
            ++at;
            if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
        }
        if (text.size() - at < 3) return -1;

        // The description is measured for the block it is written with: from
        // block 100 on its namespace line is one character longer.
        const std::string description = build_packet(block, descriptionMethod, s, 0, nullptr);
        if (description.size() > static_cast<size_t>(std::max(insertLength, 0))) return -1;
        if (description.empty()) return 0;
        const std::vector<char> rest(buffer + at, buffer + bufferLength);
        std::memcpy(buffer + at, description.data(), description.size());
        std::memcpy(buffer + at + description.size(), rest.data(), rest.size());
        return static_cast<int>(description.size());
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
