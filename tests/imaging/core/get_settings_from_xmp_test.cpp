/*
 * Tests get_settings_from_xmp, which finds the settings namespace in an XMP packet, takes the
 * method name after a readable Version tag, and reads that method's tags into a MethodSettings
 * record. Method -1 only names the packet's method. Method 0 reads the common tags. A positive
 * method reads its own tags, and gives -5 when the packet names an unknown method or has no
 * readable version. The helpers build element-form packets, a record of -42 in every slot, and a
 * whole-record byte compare. The tests cover number parsing, tag precedence, conversions,
 * clamping, attribute form, refused texts, the lens field, truncated or garbled input, and
 * lvsettings_occurences_in_xmp.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/core.h"

namespace {

// The namespace line uses single quotes, and several tests swap them for double quotes.
const std::string kHead =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n";
const std::string kNamespace =
    "<rdf:Description rdf:about=''\nxmlns:lvtm='http://ns.lumivex.com/lumivex_settings01'>\n";
// The method is only found after a Version tag holding a number.
const std::string kVersion = "<lvtm:Version>6.0</lvtm:Version>\n";
const std::string kTail = "</rdf:Description>\n\n</rdf:RDF>\n</x:xmpmeta>\n";

std::string tag(const std::string& name, const std::string& value) {
    return "<lvtm:" + name + ">" + value + "</lvtm:" + name + ">\n";
}

// An element-form packet; an empty method name leaves the method line out.
std::string packet(const std::string& method, const std::string& tags) {
    return kHead + kNamespace + kVersion +
           (method.empty() ? "" : "<lvtm:Method>" + method + "</lvtm:Method>\n") + tags + kTail;
}

int read(int method, const std::string& text, MethodSettings* out, char* lens = nullptr) {
    // The length includes the terminating NUL. A length without it gives -3.
    return get_settings_from_xmp(method, static_cast<int>(text.size() + 1), text.c_str(), lens,
                                 out);
}

MethodSettings sentinel() {
    // The value -42 is none of the values the tests expect, so any slot the reader leaves alone
    // shows.
    MethodSettings s;
    for (float& v : s.slot)
        v = -42;
    return s;
}

bool same(const MethodSettings& a, const MethodSettings& b) {
    // Compares every byte of both records, all slots at once.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const std::string kDetails = "Details Enhancer";

}  // namespace

TEST(GetSettingsFromXmp, ReadsTagsByTheReadersRules) {
    struct Case {
        const char* name;
        int method;
        std::string methodName;
        std::string tags;
        std::vector<std::pair<int, float>> expected;
        // A tolerance of zero asks for an exact match. Converted values such as Gamma and
        // WhiteClip are compared within the given tolerance.
        float tolerance = 0;
    };
    const std::string list7 = "1.0,2.0,3.0,4.0,5.0,6.0,7.0";
    // Slots the packet leaves out hold the method's defaults in place of the sentinel; for
    // example, slot 1 holds 70 for method 1. A number may start one character after the tag, but
    // not two, and a tag with no number ends the search for that name. Luminosity outranks
    // ToneCompression even when it holds nan. In Light mode the words Very High through Very Low
    // give 0 to 4 in slot 5, and a number there gives 1. Lists need eight values and no blank
    // before a comma, and values past eight are ignored.
    const Case cases[] = {
        {"first Strength tag holds no number: default stays, second not read",
         1,
         kDetails,
         tag("Strength", "abc") + tag("Strength", "9"),
         {{1, 70}}},
        {"number one character on", 1, kDetails, tag("Strength", "x5"), {{1, 5}}},
        {"number two characters on is not read", 1, kDetails, tag("Strength", "xx5"), {{1, 70}}},
        {"leading blanks skipped", 1, kDetails, tag("Strength", "  12.5"), {{1, 12.5f}}},
        {"older name first",
         1,
         kDetails,
         tag("ToneCompression", "4") + tag("Luminosity", "3"),
         {{0, 3}}},
        {"ColorSaturation converted and preferred",
         1,
         kDetails,
         tag("Saturation", "5") + tag("ColorSaturation", "60"),
         {{2, 2}}},
        {"Gamma 0.5", 1, kDetails, tag("Gamma", "0.5"), {{8, 6.6667f}}, 1e-4f},
        {"Gamma 1", 1, kDetails, tag("Gamma", "1"), {{8, 0}}},
        {"Gamma 2", 1, kDetails, tag("Gamma", "2"), {{8, -10}}, 1e-4f},
        {"Gamma 0 keeps the default and still counts",
         1,
         kDetails,
         tag("Gamma", "0") + tag("Brightness", "5"),
         {{8, 0}}},
        {"Gamma below 0", 1, kDetails, tag("Gamma", "-2"), {{8, 0}}},
        {"yes in lower case", 1, kDetails, tag("IsPano360", "yes"), {{15, 0}}},
        {"Yes", 1, kDetails, tag("IsPano360", "Yes"), {{15, 1}}},
        {"Slider mode",
         1,
         kDetails,
         tag("SmoothingMode", "Slider") + tag("Smoothing", "7.5"),
         {{16, 1}, {17, 7.5f}, {5, 1}}},
        {"no mode reads as Slider", 1, kDetails, tag("Smoothing", "3"), {{16, 1}, {17, 3}}},
        {"Light Medium with blanks",
         1,
         kDetails,
         tag("SmoothingMode", "Light") + tag("Smoothing", "Medium  "),
         {{5, 2}, {16, 0}, {17, 0}}},
        {"Light Very High",
         1,
         kDetails,
         tag("SmoothingMode", "Light") + tag("Smoothing", "Very High"),
         {{5, 0}, {16, 0}}},
        {"Light High",
         1,
         kDetails,
         tag("SmoothingMode", "Light") + tag("Smoothing", "High"),
         {{5, 1}}},
        {"Light Low",
         1,
         kDetails,
         tag("SmoothingMode", "Light") + tag("Smoothing", "Low"),
         {{5, 3}}},
        {"Light Very Low",
         1,
         kDetails,
         tag("SmoothingMode", "Light") + tag("Smoothing", "Very Low"),
         {{5, 4}}},
        {"Light with a number",
         1,
         kDetails,
         tag("SmoothingMode", "Light") + tag("Smoothing", "3"),
         {{5, 1}, {16, 0}, {17, 0}}},
        {"unknown mode keeps Slider",
         1,
         kDetails,
         tag("SmoothingMode", "Heavy") + tag("Smoothing", "4"),
         {{16, 1}, {17, 4}}},
        {"Accentuation beats Strength",
         10,
         "Fusion/Natural",
         tag("Strength", "1") + tag("Accentuation", "2"),
         {{0, 2}}},
        {"ShadowsContrast beats Shadows",
         10,
         "Fusion/Natural",
         tag("Shadows", "4") + tag("ShadowsContrast", "3"),
         {{2, 3}}},
        {"BlendingPoint", 10, "Fusion/Natural", tag("BlendingPoint", "7"), {{1, 7}}},
        {"Midtone",
         3,
         "Contrast Optimizer",
         tag("Brightness", "1") + tag("Midtone", "8"),
         {{8, 8}}},
        {"converted clip",
         4,
         "Tone Balancer",
         tag("WhiteClip", "4.000"),
         {{3, 0.60359085f}},
         1e-7f},
        {"negative converted clip reads as 0",
         3,
         "Contrast Optimizer",
         tag("WhiteClip", "-2") + tag("BlackClip", "-0.001"),
         {{3, 0}, {4, 0}}},
        {"list of seven",
         14,
         "Average",
         tag("SaturationIndividualColors", list7),
         {{21, 0}, {27, 0}, {28, 0}}},
        {"list of nine",
         14,
         "Average",
         tag("SaturationIndividualColors", list7 + ",8.0,9.0"),
         {{21, 1}, {28, 8}, {29, 0}}},
        {"list with blanks after commas",
         15,
         "Fusion/Interior",
         tag("BrightnessIndividualColors", "1, 2, 3, 4, 5, 6, 7, 8"),
         {{41, 1}, {48, 8}}},
        {"list with a blank before a comma",
         15,
         "Fusion/Interior",
         tag("BrightnessIndividualColors", "1 ,2,3,4,5,6,7,8"),
         {{41, 0}}},
        {"nan not stored, tag still counts",
         1,
         kDetails,
         tag("Luminosity", "nan") + tag("ToneCompression", "4"),
         {{0, 0}}},
        {"inf not stored", 1, kDetails, tag("Strength", "inf"), {{1, 70}}},
        {"beyond float range held to the range", 1, kDetails, tag("Strength", "1e39"), {{1, 100}}},
        {"converted beyond float range held to the range",
         4,
         "Tone Balancer",
         tag("WhiteClip", "1e30"),
         {{3, 100}}},
        {"converted past the end held to it", 1, kDetails, tag("Gamma", "1e-30"), {{8, 10}}},
        {"list values held one by one",
         2,
         "Tone Compressor",
         tag("TemperatureIndividualColors", "1,-1e30,3,1e39,5,6,7,8"),
         {{31, 1}, {32, -10}, {34, 10}, {38, 8}}},
        {"list holding inf not stored",
         2,
         "Tone Compressor",
         tag("TemperatureIndividualColors", "1,2,3,inf,5,6,7,8"),
         {{31, 0}, {32, 0}}},
        {"tags before the method line are ignored", 1, kDetails, "", {{1, 70}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = packet(c.methodName, c.tags);
        // This case builds its own text with a Strength tag ahead of the Method line. The reader
        // must skip that tag, so slot 1 keeps its default of 70.
        if (std::string(c.name).starts_with("tags before")) {
            text = kHead + kNamespace + kVersion + tag("Strength", "5") + "<lvtm:Method>" +
                   c.methodName + "</lvtm:Method>\n" + kTail;
        }
        MethodSettings s = sentinel();
        // Any positive result counts as success; it is the offset of the Method tag.
        ASSERT_GT(read(c.method, text, &s), 0);
        for (auto [slot, v] : c.expected) {
            SCOPED_TRACE(slot);
            if (c.tolerance > 0)
                EXPECT_NEAR(s[slot], v, c.tolerance);
            else
                EXPECT_EQ(s[slot], v);
        }
    }
}

// Every tag the writer emits, and every conversion behind it, at either extreme: each slot
// comes back inside its range, at the end the value points to.
TEST(GetSettingsFromXmp, HoldsEveryTagToItsRange) {
    // Every slot is set to ±1e30, written out by embed_xmp, and read back into a fresh sentinel
    // record.
    for (int method : {1, 2, 3, 4, 10, 11, 13, 14, 15}) {
        for (float extreme : {1e30f, -1e30f}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " value " << extreme);
            MethodSettings s;
            for (float& v : s.slot)
                v = extreme;
            // The first call, mode 0 with a null buffer, gives the size needed. The second call
            // writes into a buffer of that size.
            const int n = embed_xmp(0, method, &s, 0, nullptr, nullptr);
            std::string text(static_cast<size_t>(n), '\0');
            embed_xmp(1, method, &s, 0, nullptr, text.data());
            MethodSettings back = sentinel();
            ASSERT_GT(read(method, text, &back), 0);
            for (int slot = 0; slot < kMethodSettingsSlots; ++slot) {
                // Slots that have no range for this method are skipped.
                const SettingRange* r = method_slot_range(method, slot);
                if (!r) continue;
                SCOPED_TRACE(slot);
                float expected = std::clamp(extreme, r->min, r->max);
                // The smoothing mode is written as a word, Slider only for exactly 1: both
                // extremes write Light and a level word, and the slider slot keeps 0.
                if (method == 1 && (slot == 16 || slot == 17)) expected = 0;
                EXPECT_EQ(back[slot], expected);
            }
        }
    }
}

TEST(GetSettingsFromXmp, AttributeFormReadsLikeElementForm) {
    // The tags cover a plain number, a converted clip, a mode-and-word pair, a Yes flag, a list
    // and BlendWithEV.
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"Strength", "33.5"},       {"WhiteClip", "0.5"},
        {"SmoothingMode", "Light"}, {"Smoothing", "Low"},
        {"IsPano360", "Yes"},       {"SaturationIndividualColors", "1,2,3,4,5,6,7,8"},
        {"BlendWithEV", "2.5"},
    };
    std::string elements, attributes;
    for (const auto& [name, value] : tags) {
        elements += tag(name, value);
        attributes += " lvtm:" + name + "='" + value + "'";
    }
    // The same tags appear as attributes of a self-closing Description, with Version and Method as
    // attributes too.
    const std::string attributeForm =
        kHead +
        "<rdf:Description rdf:about='' "
        "xmlns:lvtm='http://ns.lumivex.com/lumivex_settings01' lvtm:Version='6.0' "
        "lvtm:Method='Details Enhancer'" +
        attributes + "/>\n</rdf:RDF>\n</x:xmpmeta>\n";
    MethodSettings a = sentinel(), e = sentinel();
    ASSERT_GT(read(1, attributeForm, &a), 0);
    ASSERT_GT(read(1, packet(kDetails, elements), &e), 0);
    // Both forms must give byte-identical records. Low reads as 3 in slot 5, and the list's last
    // value lands in slot 28.
    EXPECT_TRUE(same(a, e));
    EXPECT_EQ(a[1], 33.5f);
    EXPECT_EQ(a[5], 3.0f);
    EXPECT_EQ(a[28], 8.0f);
}

TEST(GetSettingsFromXmp, NamesTheMethodOfAPacket) {
    struct Case {
        const char* name;
        int id;
    };
    // Several names share one id, and an unknown name gives 0.
    const Case cases[] = {
        {"Contrast Enhancer", 1}, {"Smooth Adaptation", 2},   {"Details Enhancer", 1},
        {"Tone Compressor", 2},   {"Contrast Optimizer", 3},  {"Tone Balancer", 4},
        {"Fusion/Adjust", 10},    {"Fusion/Natural", 10},     {"Fusion/Intensive", 11},
        {"Fusion/Realistic", 15}, {"Fusion/Real-Estate", 15}, {"Fusion/Interior", 15},
        {"Average", 14},          {"Fusion/2 images", 13},    {"Watercolour", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodSettings s = sentinel();
        EXPECT_EQ(read(-1, packet(c.name, ""), &s), c.id);
        // With method -1 the record stays untouched even though it is passed.
        EXPECT_TRUE(same(s, sentinel())) << "method query must not touch the record";
    }
}

TEST(GetSettingsFromXmp, ReturnsTheMethodTagOffset) {
    const std::string text = packet("Tone Compressor", tag("Contrast", "3"));
    MethodSettings s;
    // The result is the byte offset where the Method tag's name begins in the text.
    EXPECT_EQ(read(2, text, &s), static_cast<int>(text.find("lvtm:Method")));
}

TEST(GetSettingsFromXmp, UnknownMethodNameGivesTheCommonTagsOnly) {
    const std::string text =
        packet("Watercolour",
               tag("Strength", "9") + tag("ColorTemperature", "4") + tag("BlendingOpacity", "50"));
    MethodSettings s = sentinel();
    // Method 0 reads only the common tags. BlendingOpacity lands in slot 51 and every other slot
    // becomes 0, so Strength and ColorTemperature are not read.
    ASSERT_GT(read(0, text, &s), 0);
    MethodSettings expected{};
    expected[51] = 50;
    EXPECT_TRUE(same(s, expected));
    s = sentinel();
    // Asking for method 1 when the packet names an unknown method gives -5 and writes nothing.
    EXPECT_EQ(read(1, text, &s), -5);
    EXPECT_TRUE(same(s, sentinel()));
}

TEST(GetSettingsFromXmp, WithoutAReadableVersionFindsNoMethod) {
    // A missing Version tag and a Version holding a word are both treated as having no version.
    for (const std::string& version :
         {std::string(), std::string("<lvtm:Version>six</lvtm:Version>\n")}) {
        SCOPED_TRACE(version);
        const std::string text = kHead + kNamespace + version +
                                 "<lvtm:Method>Details Enhancer</lvtm:Method>\n" +
                                 tag("Strength", "9") + kTail;
        MethodSettings s = sentinel();
        EXPECT_EQ(read(1, text, &s), -5);
        EXPECT_EQ(read(-1, text, &s), -5);
        EXPECT_TRUE(same(s, sentinel()));
        // Method 0 still reads. The result is an all-zero record, because Strength is not among
        // the common tags.
        EXPECT_GT(read(0, text, &s), 0);
        EXPECT_TRUE(same(s, MethodSettings{}));
    }
}

TEST(GetSettingsFromXmp, RefusesTextsWithoutTheSettingsNamespace) {
    struct Case {
        const char* name;
        std::string text;
        int length;  // kWhole: the text and its NUL
        int expected;
    };
    const std::string good = packet(kDetails, tag("Strength", "9"));
    std::string otherHost = good;
    // Swapping in another host of the same length means no settings namespace is found, and the
    // result is 0.
    otherHost.replace(otherHost.find("ns.lumivex.com"), 14, "ns.example.org");
    std::string noQuote = good;
    // The namespace value must open with a quote; a blank in its place is refused.
    noQuote.replace(noQuote.find("xmlns:lvtm='"), 12, "xmlns:lvtm= ");
    constexpr int kWhole = -1;
    // A length that leaves out the final NUL, or a length of 0, gives -3. Texts without the
    // namespace, including one of 34 characters, give 0. In every case the record stays untouched.
    const Case cases[] = {
        {"no final NUL", good, static_cast<int>(good.size()), -3},
        {"empty length", good, 0, -3},
        {"35 bytes", std::string(34, 'a'), 35, 0},
        {"other host", otherHost, kWhole, 0},
        {"no quote", noQuote, kWhole, 0},
        {"plain text", std::string(500, 'x'), kWhole, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int length = c.length == kWhole ? static_cast<int>(c.text.size() + 1) : c.length;
        for (int method : {-1, 0, 1, 100}) {
            MethodSettings s = sentinel();
            EXPECT_EQ(get_settings_from_xmp(method, length, c.text.c_str(), nullptr, &s),
                      c.expected);
            EXPECT_TRUE(same(s, sentinel()));
        }
    }
    // A null text with a positive length gives -3.
    EXPECT_EQ(get_settings_from_xmp(1, 10, nullptr, nullptr, nullptr), -3);

    std::string doubleQuoted = good;
    doubleQuoted.replace(doubleQuoted.find("xmlns:lvtm='"), 12, "xmlns:lvtm=\"");
    MethodSettings s;
    // Double quotes around the namespace value are accepted as well as single quotes.
    EXPECT_GT(read(1, doubleQuoted, &s), 0);
    EXPECT_EQ(s[1], 9.0f);
}

TEST(GetSettingsFromXmp, CopiesLensNamesUpTo63Characters) {
    struct Case {
        const char* name;
        std::string lensLine;
        std::string expected;
    };
    // Sixty-three characters fit a 64-byte field together with its NUL. A 64-character name is not
    // copied at all.
    const std::string l63(63, 'L'), l64(64, 'L');
    const Case cases[] = {
        {"63 characters", "<aux:Lens>" + l63 + "</aux:Lens>", l63},
        {"64 characters", "<aux:Lens>" + l64 + "</aux:Lens>", ""},
        {"empty", "<aux:Lens></aux:Lens>", ""},
        {"attribute form", "aux:Lens=\"EF 50mm\"", "EF 50mm"},
        {"unterminated", "<aux:Lens>EF 50mm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* quote : {"'", "\""}) {
            const std::string text = kHead + "<rdf:Description rdf:about=''\nxmlns:aux=" + quote +
                                     "http://ns.adobe.com/exif/1.0/aux/" + quote + ">\n" +
                                     c.lensLine + "\n</rdf:Description>\n\n" + kTail;
            // The '#' just past 64 bytes shows that the reader writes no further.
            char lens[65] = {};
            lens[64] = '#';
            // The record pointer is null, and only the lens output is checked.
            read(100, text, nullptr, lens);
            EXPECT_EQ(std::string(lens), c.expected);
            EXPECT_EQ(lens[64], '#');
        }
    }
}

// Every prefix of real packets, and packets with bytes overwritten, parse in
// every mode without reading outside the buffer (the sanitizers watch).
TEST(GetSettingsFromXmp, SurvivesTruncatedAndGarbledPackets) {
    std::vector<std::string> packets;
    for (int method : {1, 4, 10}) {
        MethodSettings s;
        def_param(method, &s);
        const char* lens = "EF 24-70mm f/2.8L II USM";
        // 24 matches the length of the lens name, so the packets also carry a lens field.
        const int n = embed_xmp(0, method, &s, 24, lens, nullptr);
        std::string p(static_cast<size_t>(n), '\0');
        embed_xmp(1, method, &s, 24, lens, p.data());
        packets.push_back(p);
    }
    // Two hand-made packets end inside an attribute value, and one has a stray < before Method.
    packets.push_back(kHead + kNamespace + kVersion +
                      "<lvtm:Method='Details Enhancer' lvtm:Smoothing" +
                      "Mode='Light' lvtm:Smoothing='");
    packets.push_back(kHead + kNamespace + kVersion +
                      "lvtm:Method=\"Details Enhancer\" lvtm:Strength=\"4");
    auto parse_all = [](const std::vector<char>& buffer) {
        // Every buffer is parsed with each of the method modes and with an unknown method, 100.
        for (int method : {-1, 0, 1, 4, 10, 100}) {
            MethodSettings s = sentinel();
            char lens[64] = {};
            const int r = get_settings_from_xmp(method, static_cast<int>(buffer.size()),
                                                buffer.data(), lens, &s);
            // Any result from -5 up is accepted. The point is that parsing finishes without
            // reading outside the buffer.
            EXPECT_GE(r, -5);
        }
    };
    for (const std::string& p : packets) {
        for (size_t n = 0; n <= p.size(); ++n) {
            // Each prefix gets its own NUL, so the length passed always includes one.
            std::vector<char> buffer(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
            buffer.push_back('\0');
            parse_all(buffer);
        }
        std::uint32_t seed = 12345;
        for (int round = 0; round < 300; ++round) {
            std::vector<char> buffer(p.begin(), p.end());
            buffer.push_back('\0');
            for (int k = 0; k < 4; ++k) {
                // A fixed-seed generator overwrites four positions per round with bytes that
                // matter to the parser: NUL, quotes, angle brackets, '=', ',' and characters that
                // can start or break a number.
                seed = seed * 1664525u + 1013904223u;
                const size_t at = (seed >> 8) % p.size();
                const char garbage[] = {'\0', '>', '=', '\'', '"', ',', '<', '9', 'x'};
                buffer[at] = garbage[(seed >> 4) % sizeof garbage];
            }
            parse_all(buffer);
        }
    }
}

TEST(LvsettingsOccurencesInXmp, CountsNamespaceDeclarations) {
    const std::string one = packet(kDetails, "");
    std::string doubleQuoted = one;
    doubleQuoted.replace(doubleQuoted.find("xmlns:lvtm='"), 12, "xmlns:lvtm=\"");
    // Three copies of the packet, one of them double-quoted, count as three declarations.
    const std::string three = one + doubleQuoted + one;
    EXPECT_EQ(lvsettings_occurences_in_xmp(static_cast<int>(three.size() + 1), three.c_str()), 3);
    EXPECT_EQ(lvsettings_occurences_in_xmp(static_cast<int>(kHead.size() + 1), kHead.c_str()), 0);
    // A length without the NUL is refused with -3, like the reader itself.
    EXPECT_EQ(lvsettings_occurences_in_xmp(static_cast<int>(one.size()), one.c_str()), -3);
    EXPECT_EQ(lvsettings_occurences_in_xmp(0, one.c_str()), -3);
}
