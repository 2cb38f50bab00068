/*
 * Checks the preset file writer write_xmp and reader parse_xmp against a golden file, through
 * round trips, hand-edited or cut-short packets, and file-system failures. Each test fills a
 * MethodSettings with def_param, writes it, and reads it back. The read is done either with method
 * -1, which probes the file and returns the method id or an error code, or with a method id, which
 * reads it and returns a positive value. The PresetFile fixture gives each test a private folder
 * from mkdtemp, and entries() lets tests prove that a write left no temporary sibling behind.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/core.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields nothing and
// the result is empty, which is why the golden test asserts non-empty before comparing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes verbatim in binary mode, with no newline translation, and truncates any
// existing file first.
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A fresh folder per test, removed afterwards.
class PresetFile : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place inside tmpl's buffer, so on success tmpl already
        // holds the created folder's name. A null return aborts the test through ASSERT before dir
        // is set.
        std::string tmpl = (fs::temp_directory_path() / "lv_preset_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Counts only the folder's direct entries. The write tests expect exactly their target here,
    // so a leftover temporary file raises the count.
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }

    fs::path dir;
};

}  // namespace

TEST_F(PresetFile, DetailsEnhancerDefaultsMatchTheGoldenFile) {
    // The golden file is found through this environment variable. When the variable is absent, the
    // test fails rather than being skipped.
    const char* source = std::getenv("LV_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "LV_SOURCE_DIR names the source tree";
    const fs::path golden =
        fs::path(source) / "tests/imaging/core/data/details_enhancer_defaults.xmp";
    MethodSettings s;
    def_param(1, &s);
    const fs::path p = dir / "defaults.xmp";
    ASSERT_EQ(write_xmp(p.c_str(), 1, &s), 1);
    const std::string expected = slurp(golden);
    ASSERT_FALSE(expected.empty()) << golden;
    // The comparison is byte for byte, so any change to the writer's formatting, spacing or number
    // style needs the golden file updated to match.
    EXPECT_EQ(slurp(p), expected);
}

TEST_F(PresetFile, RoundTripsEveryWritableMethod) {
    // These are the ids write_xmp accepts; 0, 16 and -1 are refused with -2 in
    // WriteFailuresLeaveTheFolderAsItWas.
    for (int method : {1, 2, 3, 4, 10, 11, 12, 13, 14, 15}) {
        SCOPED_TRACE(method);
        MethodSettings s;
        def_param(method, &s);
        // Slots 12 and 44 get non-default values, so reading them back proves they came from the
        // file and not from def_param.
        s[12] = -2.5f;
        s[44] = 7.5f;
        fs::path p = dir / "m";
        p += std::to_string(method);
        p += ".xmp";
        ASSERT_EQ(write_xmp(p.c_str(), method, &s), 1);
        MethodSettings back{};
        // For method 12 the probe returns -5 instead of the id, so the read asks for method 0.
        // Because back starts zeroed, the zero checks below then show that nothing was taken from
        // the file.
        const int asked = method == 12 ? 0 : method;
        EXPECT_EQ(parse_xmp(p.c_str(), -1, &back), method == 12 ? -5 : method);
        ASSERT_GT(parse_xmp(p.c_str(), asked, &back), 0);
        // Without a method line no tag is read: the record stays zero.
        EXPECT_EQ(back[12], method == 12 ? 0.0f : -2.5f);
        EXPECT_EQ(back[44], method == 12 ? 0.0f : 7.5f);
    }
}

// Holding values to their ranges changes nothing the windows write: each offered method's
// defaults come back as they are, bit for bit, but for the Contrast Optimizer's white clip,
// whose converted form keeps three decimals (0.6 is written 3.992 and reads 0.5998998).
TEST_F(PresetFile, FactoryDefaultsReadBackAsWritten) {
    for (int method : {1, 2, 3, 4, 10, 15}) {
        SCOPED_TRACE(method);
        MethodSettings s;
        def_param(method, &s);
        const fs::path p = dir / "defaults.xmp";
        ASSERT_EQ(write_xmp(p.c_str(), method, &s), 1);
        MethodSettings back;
        ASSERT_GT(parse_xmp(p.c_str(), method, &back), 0);
        // Only method 3 may differ, and only in slot 3, so that slot is overwritten with the exact
        // float the reader yields. memcmp then requires every other slot to match bit for bit,
        // which operator== on floats would not check for signed zeros or NaNs.
        if (method == 3) s[3] = std::bit_cast<float>(std::uint32_t{0x3F199308});
        EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
    }
}

// Presets made by hand or cut short: each is refused with its code and leaves the record
// alone, or reads with every value held to its slot's range.
TEST_F(PresetFile, RefusesNonsenseAndHoldsValuesToTheirRanges) {
    // Method 1's defaults are the baseline: every case that reads is expected to end as these
    // defaults, except for the slots listed in its expected column.
    MethodSettings defaults;
    def_param(1, &defaults);
    const fs::path good = dir / "good.xmp";
    ASSERT_EQ(write_xmp(good.c_str(), 1, &defaults), 1);
    const std::string packet = slurp(good);
    // Returns a copy of the good packet with the first occurrence of from replaced. EXPECT_NE
    // reports an anchor text that the writer no longer produces.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = packet;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // Swaps the value of the element written as >70.0<, which is method 1's default strength in
    // slot 1, for the given text.
    auto strength = [&](std::string_view v) {
        std::string value(">");
        value.append(v).append("<");
        return replaced(">70.0<", value);
    };
    // Nested entity definitions: s is "99", a is 8 copies of s, and b is 8 copies of a, so
    // expanding b would give 64 copies, 128 characters. The case that uses it expects slot 1 to
    // stay at its default of 70.
    const std::string entities =
        "<!DOCTYPE x:xmpmeta [<!ENTITY s \"99\"><!ENTITY a \"&s;&s;&s;&s;&s;&s;&s;&s;\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n";

    // kRead marks cases in which the read must succeed. Any positive return is accepted, because
    // the value is an offset rather than a fixed code.
    constexpr int kRead = 1;  // parse_xmp gives the offset of the method line
    struct Case {
        const char* name;
        std::string text;
        int probe;  // parse_xmp with -1
        int read;   // parse_xmp with 1: kRead or the refusal
        std::vector<std::pair<int, float>> expected;
    };
    // Each case gives the probe result and the read result. For example, -1e30 as tone compression
    // reads as slot 0 held at -10, while slot 1 keeps its default of 70.
    const Case cases[] = {
        {"1e30 held to the top", strength("1e30"), 1, kRead, {{1, 100}}},
        {"-1e30 held to the bottom",
         replaced(">0.0</lvtm:ToneCompression", ">-1e30</lvtm:ToneCompression"),
         1,
         kRead,
         {{0, -10}, {1, 70}}},
        {"nan keeps the default", strength("nan"), 1, kRead, {{1, 70}}},
        {"inf keeps the default", strength("inf"), 1, kRead, {{1, 70}}},
        {"-inf keeps the default", strength("-inf"), 1, kRead, {{1, 70}}},
        {"entities are not expanded", entities + strength("&b;"), 1, kRead, {{1, 70}}},
        {"cut at 500 bytes", packet.substr(0, 500), kXmpPresetCut, kXmpPresetCut, {}},
        {"cut in the last tag",
         packet.substr(0, packet.size() - 3),
         kXmpPresetCut,
         kXmpPresetCut,
         {}},
        {"a NUL inside",
         replaced("</rdf:RDF>", std::string("\0</rdf:RDF>", 11)),
         kXmpPresetCut,
         kXmpPresetCut,
         {}},
        {"Version=nan", replaced(">6.0<", ">nan<"), -5, -5, {}},
        {"unknown method name", replaced("Details Enhancer", "Watercolour"), 0, -5, {}},
        {"method id 99", replaced("Details Enhancer", "99"), 0, -5, {}},
    };
    // The 500-byte cut has to fall inside the packet, and the cut-in-the-last-tag case needs a
    // tail, so the packet must be well over 500 bytes.
    ASSERT_GT(packet.size(), 600u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / "case.xmp";
        spit(p, c.text);
        MethodSettings s;
        // Filling every slot with -42 makes any slot the reader touches visible. On success, the
        // full memcmp against defaults also proves that the read sets every slot, since a leftover
        // -42 would fail it.
        for (float& v : s.slot)
            v = -42;
        // before is taken ahead of both calls, so a refused case proves that neither the probe nor
        // the read wrote to s.
        const MethodSettings before = s;
        EXPECT_EQ(parse_xmp(p.c_str(), -1, &s), c.probe);
        const int r = parse_xmp(p.c_str(), 1, &s);
        if (c.read != kRead) {
            EXPECT_EQ(r, c.read);
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
            continue;
        }
        ASSERT_GT(r, 0);
        MethodSettings expected = defaults;
        for (auto [slot, v] : c.expected)
            expected[slot] = v;
        EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    }
}

TEST_F(PresetFile, ReplacesAnExistingPresetWholeAndKeepsItsMode) {
    const fs::path p = dir / "mine.xmp";
    // The 0640 mode and the 5000-byte filler check that the write replaces the file whole, keeps
    // its permission bits, and leaves no temporary file beside it.
    spit(p, std::string(5000, 'x'));  // longer than any packet: no tail may survive
    ::chmod(p.c_str(), 0640);
    MethodSettings s;
    def_param(4, &s);
    ASSERT_EQ(write_xmp(p.c_str(), 4, &s), 1);
    const std::string text = slurp(p);
    EXPECT_TRUE(text.starts_with("<x:xmpmeta"));
    EXPECT_TRUE(text.ends_with("</x:xmpmeta>\n"));
    // A run of eleven x characters can only come from the old filler, since the packet's own text
    // has no such run.
    EXPECT_EQ(text.find('x' + std::string(10, 'x')), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), 1u) << "no temporary file left behind";
}

TEST_F(PresetFile, WriteFailuresLeaveTheFolderAsItWas) {
    MethodSettings s;
    def_param(1, &s);
    const fs::path p = dir / "x.xmp";
    // Out-of-range method ids are refused with -2 before any file is created.
    for (int method : {0, 16, -1}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(write_xmp(p.c_str(), method, &s), -2);
        EXPECT_FALSE(fs::exists(p));
    }
    // A missing parent folder and a path ending in a slash both fail with -1.
    EXPECT_EQ(write_xmp((dir / "missing/x.xmp").c_str(), 1, &s), -1);
    EXPECT_EQ(write_xmp((dir.string() + "/").c_str(), 1, &s), -1);
    // A folder in the way: the rename fails and the folder stays.
    fs::create_directory(dir / "taken.xmp");
    spit(dir / "taken.xmp" / "inside", "keep");
    EXPECT_EQ(write_xmp((dir / "taken.xmp").c_str(), 1, &s), -1);
    EXPECT_EQ(slurp(dir / "taken.xmp" / "inside"), "keep");
    // Only taken.xmp may remain, so a failed rename must also delete its temporary file.
    EXPECT_EQ(entries(), 1u) << "no temporary file left behind";
}

TEST_F(PresetFile, RefusesFilesItCannotReadWhole) {
    MethodSettings s = {};
    s[0] = 123;
    const MethodSettings before = s;
    EXPECT_EQ(parse_xmp((dir / "missing.xmp").c_str(), 1, &s), -1);
    EXPECT_EQ(parse_xmp(dir.c_str(), 1, &s), -1);

    const fs::path fifo = dir / "fifo.xmp";
    // Opening a FIFO for reading blocks until a writer appears, so the reader has to refuse
    // anything that is not a regular file before it reads.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(parse_xmp(fifo.c_str(), 1, &s), -1);  // must not block

    const fs::path big = dir / "big.xmp";
    // 2 << 20 is 2,097,152 bytes, above the size limit, and gives -2. The memcmp after it shows
    // that none of the refused reads changed s.
    spit(big, std::string(2 << 20, ' '));
    EXPECT_EQ(parse_xmp(big.c_str(), 1, &s), -2);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    const fs::path empty = dir / "empty.xmp";
    spit(empty, "");
    // An empty file gives 0: it is neither an error code nor a successful read.
    EXPECT_EQ(parse_xmp(empty.c_str(), 1, &s), 0);
}

TEST_F(PresetFile, ReadsAPresetOfExactlyTheSizeLimit) {
    MethodSettings s;
    def_param(2, &s);
    s[2] = 7.5f;
    const fs::path p = dir / "limit.xmp";
    ASSERT_EQ(write_xmp(p.c_str(), 2, &s), 1);
    std::string text = slurp(p);
    // Pads the packet with trailing newlines to exactly kMaxXmpFileBytes. A file of exactly that
    // size must still read, while one more byte gives -2, so the limit includes its own size.
    text.resize(static_cast<size_t>(kMaxXmpFileBytes), '\n');
    spit(p, text);
    MethodSettings back{};
    EXPECT_GT(parse_xmp(p.c_str(), 2, &back), 0);
    EXPECT_EQ(back[2], 7.5f);
    text.push_back('\n');
    spit(p, text);
    EXPECT_EQ(parse_xmp(p.c_str(), 2, &back), -2);
}
