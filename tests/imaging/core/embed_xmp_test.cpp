/*
 * Checks three functions: embed_xmp, which writes a method's settings record as XMP text;
 * get_settings_from_xmp, which reads that text back; and insert_xmp, which places such a
 * description inside an existing XMP packet. Both writers only measure when the output is null and
 * write when given a buffer, and the tests compare the two lengths. Round trips go through embed
 * for writing and read for parsing. The cases cover block numbering, the packet form chosen by
 * method and lens, lens length limits, clamping on read, smoothing words, and the packets
 * insert_xmp refuses.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/core.h"

namespace {

// The packet embed_xmp builds; it writes exactly the length it returns.
std::string embed(int block, int method, const MethodSettings& s, const char* lens = nullptr) {
    const int lensLength = lens ? static_cast<int>(std::strlen(lens)) : 0;
    // The 'Z' fill marks the first unwritten byte, so the check two lines down sees any write past
    // the returned length.
    std::vector<char> out(8192, 'Z');
    const int n = embed_xmp(block, method, &s, lensLength, lens, out.data());
    EXPECT_GT(n, 0);
    EXPECT_EQ(out[static_cast<size_t>(n)], 'Z') << "wrote past its length";
    return std::string(out.data(), static_cast<size_t>(n));
}

int read(int method, const std::string& text, MethodSettings* out, char* lens = nullptr) {
    // The length passed includes the terminating NUL of text.
    return get_settings_from_xmp(method, static_cast<int>(text.size() + 1), text.c_str(), lens,
                                 out);
}

// The slots each method writes, apart from IsPano360 and the clips.
struct Tagged {
    int method;
    std::vector<int> plain;
    int pano;  // -1 none
    // For methods 3 and 4, slots 3 and 4 are written through a conversion printed to three
    // decimals, so they come back only close.
    bool convertedClips;
};

// Slot lists per method; the order within a list does not matter, because each slot's value comes
// from its own number.
const Tagged kTagged[] = {
    {1, {1, 0, 6, 3, 4, 7, 9, 10, 11, 13, 14, 2, 12, 8, 17}, 15, false},
    {2, {1, 2, 3, 4, 13, 12, 0}, -1, false},
    {3, {0, 1, 2, 9, 13, 12, 8}, 15, true},
    {4, {0, 1, 2, 5, 13, 12, 8}, 15, true},
    {10, {0, 1, 2, 4, 5, 8, 3, 12, 6}, 7, false},
    {11, {0, 2, 1, 12, 6}, -1, false},
    {13, {13, 12, 6}, -1, false},
    {14, {13, 12, 6}, -1, false},
    {15, {1, 2, 8, 0, 3, 12, 6}, 7, false},
};

}  // namespace

TEST(EmbedXmp, RoundTripsEveryTaggedSlotAtPrintedPrecision) {
    for (const Tagged& t : kTagged) {
        SCOPED_TRACE(t.method);
        // Untagged slots hold junk that must not come back.
        MethodSettings s;
        for (int i = 0; i < kMethodSettingsSlots; ++i)
            s[i] = 99.5f + static_cast<float>(i);
        MethodSettings expected;
        // back starts zeroed, yet untagged slots must equal these defaults, so the reader fills
        // the slots a packet lacks with the method's defaults.
        def_param(t.method, &expected);
        // Records a slot's written value and its expected read-back; plain slot 13, for example,
        // is written as 0.5 x 13 + 0.5 = 7.0.
        auto set = [&](int slot, float written, float readBack) {
            s[slot] = written;
            expected[slot] = readBack;
        };
        // Values that one decimal prints exactly, inside every slot's range.
        for (int slot : t.plain)
            set(slot, 0.5f * static_cast<float>(slot) + 0.5f, 0.5f * slot + 0.5f);
        if (t.pano >= 0) set(t.pano, 1, 1);
        // Three eight-entry lists at slots 21, 31 and 41, all inside -10 to 10, then slots 51 and
        // 52.
        for (int c = 0; c < 8; ++c) {
            set(21 + c, -1.5f - c, -1.5f - c);
            set(31 + c, 2.5f + c, 2.5f + c);
            set(41 + c, 2.5f * c - 10, 2.5f * c - 10);
        }
        set(51, 33.5f, 33.5f);
        set(52, -0.5f, -0.5f);
        // Method 1 also round-trips 0.123456 exactly, so its slot 3 is printed with more digits
        // than one decimal.
        if (t.method == 1) {
            set(1, 70.25f, 70.2f);  // one decimal: the tie goes to the even digit
            set(16, 1, 1);
            set(3, 0.123456f, 0.123456f);
        }
        if (t.convertedClips) {
            // Set directly, so the expected record keeps its defaults here; these two slots are
            // checked separately below.
            s[3] = 0.6f;
            s[4] = 0.25f;
        }

        MethodSettings back = {};
        EXPECT_GT(read(t.method, embed(1, t.method, s), &back), 0);
        for (int i = 0; i < kMethodSettingsSlots; ++i) {
            SCOPED_TRACE(i);
            if (t.convertedClips && (i == 3 || i == 4)) continue;
            EXPECT_EQ(back[i], expected[i]);
        }
        if (t.convertedClips) {
            // Three printed decimals of the converted value: close, not equal.
            EXPECT_NEAR(back[3], 0.6f, 1e-3);
            EXPECT_NE(back[3], 0.6f);
            EXPECT_NEAR(back[4], 0.25f, 1e-3);
        }
    }
}

TEST(EmbedXmp, MeasuresWithoutWritingAndCarriesTheBlockNumber) {
    MethodSettings s;
    def_param(2, &s);
    // Block 0 with a null output only measures.
    const int measured = embed_xmp(0, 2, &s, 0, nullptr, nullptr);
    EXPECT_EQ(static_cast<size_t>(measured), embed(1, 2, s).size());
    // Measuring assumes block 1: three digits make the packet one byte longer.
    EXPECT_EQ(static_cast<size_t>(measured) + 1, embed(100, 2, s).size());
    struct Case {
        int block;
        const char* line;
    };
    // Blocks below 1 print as 01, and numbers are always at least two digits wide.
    const Case cases[] = {
        {1, "lumivex_settings01'>\n"},    {-3, "lumivex_settings01'>\n"},
        {7, "lumivex_settings07'>\n"},    {42, "lumivex_settings42'>\n"},
        {100, "lumivex_settings100'>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const std::string text = embed(c.block, 2, s);
        EXPECT_NE(text.find(c.line), std::string::npos);
    }
}

TEST(EmbedXmp, ChoosesTheFormFromTheMethodAndTheLens) {
    MethodSettings s;
    def_param(4, &s);
    // Method 4 with a lens gives the full packet: xmpmeta, rdf:RDF, a description holding
    // aux:Lens, then the lvtm description.
    const std::string full = embed(1, 4, s, "EF 24-70mm f/2.8L");
    EXPECT_EQ(full.rfind("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF xmlns:rdf='", 0), 0u);
    EXPECT_NE(full.find("<aux:Lens>EF 24-70mm f/2.8L</aux:Lens>\n</rdf:Description>\n\n"
                        "<rdf:Description rdf:about=''\nxmlns:lvtm="),
              std::string::npos);
    EXPECT_TRUE(full.ends_with("</rdf:Description>\n\n</rdf:RDF>\n</x:xmpmeta>\n"));

    // Method 204 gives only the lvtm rdf:Description block, which ends after BlendWithEV.
    const std::string description = embed(1, 204, s);
    EXPECT_EQ(description.rfind("<rdf:Description rdf:about=''\nxmlns:lvtm=", 0), 0u);
    EXPECT_TRUE(description.ends_with("</lvtm:BlendWithEV>\n</rdf:Description>\n\n"));
    EXPECT_NE(description.find("<lvtm:Method>Tone Balancer</lvtm:Method>"), std::string::npos);

    // Method 12 has no method line; a method below 1 no settings at all.
    EXPECT_EQ(embed(1, 12, s).find("lvtm:Method"), std::string::npos);
    EXPECT_EQ(embed(1, 0, s).find("xmlns:lvtm"), std::string::npos);
}

TEST(EmbedXmp, ReadsTheLensNameWithinItsLength) {
    // The name ends at its NUL or at lensLength, whichever comes first.
    const char lens[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};  // no NUL
    MethodSettings s{};
    // Measured with block 0 and written with block 1, which print alike, so n bytes plus the zero
    // fill leave the text terminated.
    const int n = embed_xmp(0, 1, &s, 4, lens, nullptr);
    std::vector<char> out(static_cast<size_t>(n) + 1, '\0');
    embed_xmp(1, 1, &s, 4, lens, out.data());
    EXPECT_NE(std::string(out.data()).find("<aux:Lens>ABCD</aux:Lens>"), std::string::npos);
}

TEST(EmbedXmp, MethodTwelvePacketReadsOnlyAsMethodZero) {
    MethodSettings s;
    def_param(12, &s);
    s[21] = 3;
    const std::string text = embed(1, 12, s);
    MethodSettings back;
    // back is prefilled with method 1 defaults, so the zero check shows that the read overwrote
    // every slot.
    def_param(1, &back);
    EXPECT_GT(read(0, text, &back), 0);
    const MethodSettings zero{};
    EXPECT_EQ(std::memcmp(&back, &zero, sizeof back), 0) << "the record is zero";
    // Reading as method 12 or as a negative method is refused with -5.
    EXPECT_EQ(read(12, text, &back), -5);
    EXPECT_EQ(read(-1, text, &back), -5);
}

TEST(EmbedXmp, PrintsHugeListValuesWholeAndReadsThemBack) {
    // Every list slot and the opacity get a value far out of range, first positive, then negative.
    for (float big : {1e30f, -1e30f}) {
        SCOPED_TRACE(big);
        MethodSettings s{};
        for (int first : {21, 31, 41})
            for (int i = first; i < first + 8; ++i)
                s[i] = big;
        s[51] = big;
        // List values are printed in full fixed-point form, not exponent notation, so the check
        // finds all 31 digits.
        const std::string text = embed(1, 13, s);
        // 1e30f is exactly 1000000015047466219876688855040.
        EXPECT_NE(text.find("1000000015047466219876688855040.0,"), std::string::npos);
        // The reader holds them to their ranges: -10 to 10 for the lists, 0 to 100 for the
        // opacity.
        MethodSettings back;
        ASSERT_GT(read(13, text, &back), 0);
        for (int first : {21, 31, 41})
            for (int i = first; i < first + 8; ++i)
                EXPECT_EQ(back[i], big > 0 ? 10.0f : -10.0f) << i;
        EXPECT_EQ(back[51], big > 0 ? 100.0f : 0.0f);
    }
}

TEST(EmbedXmp, WritesAWordForAnySmoothingModeAndLevel) {
    struct Case {
        float mode, level;
        const char* modeText;
        const char* smoothing;
    };
    // Mode 1, and 1.9 truncated to 1, prints Slider with the slider amount. Every other mode, NaN
    // included, prints Light with a word for the level: levels above 4 give Very Low, levels below
    // 0 Very High, and NaN or infinity High. The words are padded to eight characters.
    const Case cases[] = {
        {1, 3, "Slider", "7.5"},
        {1.9f, 3, "Slider", "7.5"},
        {0, 0, "Light", "Very High"},
        {0, 1, "Light", "High    "},
        {0, 2, "Light", "Medium  "},
        {0, 3, "Light", "Low     "},
        {0, 4, "Light", "Very Low"},
        {0, 7, "Light", "Very Low"},
        {0, -3, "Light", "Very High"},
        {0, NAN, "Light", "High    "},
        {0, INFINITY, "Light", "High    "},
        {2, 2, "Light", "Medium  "},
        {-1, 2, "Light", "Medium  "},
        {NAN, 0, "Light", "Very High"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.level);
        MethodSettings s;
        // Slot 16 picks the mode, slot 5 the level and slot 17 the slider amount.
        def_param(1, &s);
        s[16] = c.mode;
        s[5] = c.level;
        s[17] = 7.5f;
        const std::string text = embed(1, 1, s);
        EXPECT_NE(text.find(std::string("<lvtm:SmoothingMode>") + c.modeText + "</"),
                  std::string::npos);
        EXPECT_NE(text.find(std::string("<lvtm:Smoothing>") + c.smoothing + "</lvtm:Smoothing>"),
                  std::string::npos);
    }
}

TEST(EmbedXmp, WritesANegativeConvertedClipAsZero) {
    for (int method : {3, 4}) {
        SCOPED_TRACE(method);
        MethodSettings s;
        def_param(method, &s);
        s[3] = -0.5f;
        // Both a small and a huge negative value print as 0.000 and read back as zero.
        s[4] = -1e30f;
        const std::string text = embed(1, method, s);
        EXPECT_NE(text.find("<lvtm:WhiteClip>0.000</lvtm:WhiteClip>"), std::string::npos);
        EXPECT_NE(text.find("<lvtm:BlackClip>0.000</lvtm:BlackClip>"), std::string::npos);
        MethodSettings back;
        ASSERT_GT(read(method, text, &back), 0);
        EXPECT_EQ(back[3], 0.0f);
        EXPECT_EQ(back[4], 0.0f);
    }
}

// A packet whose rdf:RDF tag sits at offset 65: a 28-character processing
// instruction, then the xmpmeta line.
class InsertXmp : public testing::Test {
  protected:
    const std::string head = "<?xpacket begin='' id='W'?>\n";
    // This line is 37 characters, so 28 + 37 puts rdf:RDF at offset 65.
    const std::string meta = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n";
    const std::string rdf = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    const std::string tail =
        "\n\n<rdf:Description rdf:about=''\nxmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
        "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
    // Method 3 defaults with slot 0 set to 61, a value the round trip looks for after insertion.
    MethodSettings s = [] {
        MethodSettings r;
        def_param(3, &r);
        r[0] = 61;
        return r;
    }();

    // Runs insert_xmp on packet with room for `room` more bytes after it.
    int insert(int block, const std::string& packet, int room, std::string* result) {
        // The room past the packet is filled with '#', and the whole buffer is returned, so tests
        // can see what moved and what did not.
        std::vector<char> buffer(packet.size() + static_cast<size_t>(room), '#');
        std::memcpy(buffer.data(), packet.data(), packet.size());
        const int r =
            insert_xmp(block, 3, &s, static_cast<int>(packet.size()), room, buffer.data());
        *result = std::string(buffer.data(), buffer.size());
        return r;
    }
};

TEST_F(InsertXmp, PutsTheDescriptionAfterTheRdfTagAndTheRestRightAfterIt) {
    const std::string packet = head + meta + rdf + tail;
    ASSERT_EQ(packet.find(rdf), 65u);
    // A null buffer only measures; the room needed equals the measured length of the method 203
    // description.
    const int room = insert_xmp(0, 3, &s, 0, 0, nullptr);
    ASSERT_GT(room, 0);
    EXPECT_EQ(room, embed_xmp(0, 203, &s, 0, nullptr, nullptr));

    std::string result;
    EXPECT_EQ(insert(1, packet, room, &result), room);
    // The description goes between the two line feeds after the tag, and the rest of the packet
    // moves up by exactly room bytes.
    const size_t at = 65 + rdf.size() + 1;  // past the first of the two line feeds
    EXPECT_EQ(result, packet.substr(0, at) + embed(1, 203, s) + packet.substr(at));

    MethodSettings back;
    const std::string text = result;
    ASSERT_GT(read(3, text, &back), 0);
    EXPECT_EQ(back[0], 61.0f);
    // The merged packet must hold exactly one settings block.
    EXPECT_EQ(lvsettings_occurences_in_xmp(static_cast<int>(text.size() + 1), text.c_str()), 1);
}

TEST_F(InsertXmp, MeasuresTheRealLengthOfLongBlockNumbers) {
    const std::string packet = head + meta + rdf + tail;
    const int measured = insert_xmp(0, 3, &s, 0, 0, nullptr);
    std::string result;
    // Block 100 prints three digits: the measured room is one byte short.
    EXPECT_EQ(insert(100, packet, measured, &result), -1);
    // On failure, the packet bytes are left as they were.
    EXPECT_EQ(result.substr(0, packet.size()), packet) << "buffer touched on failure";
    EXPECT_EQ(insert(100, packet, measured + 1, &result), measured + 1);
    EXPECT_NE(result.find("lumivex_settings100'>"), std::string::npos);
    EXPECT_TRUE(result.ends_with(tail));
}

TEST_F(InsertXmp, RefusesPacketsItCannotPlaceTheDescriptionIn) {
    std::string result;
    const int room = insert_xmp(0, 3, &s, 0, 0, nullptr);
    struct Case {
        const char* name;
        std::string packet;
        int expected;  // 0: minus the packet length
    };
    // Every refusal but the last returns minus the packet length; the short buffer and the
    // 130-byte packet (28 + 37 + 65) spell that out as -34 and -130. A packet ending right after
    // the tag gives -1. The packet bytes must stay unchanged each time.
    const Case cases[] = {
        {"xmpmeta at offset 0, rdf:RDF at 37", meta + rdf + tail, 0},
        {"short buffer", meta.substr(0, 34), -34},
        {"no xmpmeta line", head + head + rdf + tail, 0},
        {"no rdf:RDF tag", head + meta + tail + tail, 0},
        {"130 bytes or less", head + meta + rdf.substr(0, 65), -130},
        {"nothing after the tag", std::string(40, ' ') + head + meta + rdf + "\n\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int expected = c.expected ? c.expected : -static_cast<int>(c.packet.size());
        EXPECT_EQ(insert(1, c.packet, room, &result), expected);
        EXPECT_EQ(result.substr(0, c.packet.size()), c.packet);
    }
    // Double quotes are accepted in both searched tags.
    std::string quoted = head + meta + rdf + tail;
    // Quotes from just past the processing instruction through the end of the rdf:RDF tag become
    // double quotes, covering the xmpmeta and rdf:RDF attributes.
    for (size_t i = 0; i < 65 + rdf.size(); ++i)
        if (quoted[i] == '\'' && i > head.size()) quoted[i] = '"';
    EXPECT_EQ(insert(1, quoted, room, &result), room);
}
