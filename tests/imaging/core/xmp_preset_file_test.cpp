#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "imaging/core/core.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A fresh folder per test, removed afterwards.
class PresetFile : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lv_preset_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }

    fs::path dir;
};

}  // namespace

TEST_F(PresetFile, DetailsEnhancerDefaultsMatchTheGoldenFile) {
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
    EXPECT_EQ(slurp(p), expected);
}

TEST_F(PresetFile, RoundTripsEveryWritableMethod) {
    for (int method : {1, 2, 3, 4, 10, 11, 12, 13, 14, 15}) {
        SCOPED_TRACE(method);
        MethodSettings s;
        def_param(method, &s);
        s[12] = -2.5f;
        s[44] = 7.5f;
        fs::path p = dir / "m";
        p += std::to_string(method);
        p += ".xmp";
        ASSERT_EQ(write_xmp(p.c_str(), method, &s), 1);
        MethodSettings back{};
        const int asked = method == 12 ? 0 : method;
        EXPECT_EQ(parse_xmp(p.c_str(), -1, &back), method == 12 ? -5 : method);
        ASSERT_GT(parse_xmp(p.c_str(), asked, &back), 0);
        // Without a method line no tag is read: the record stays zero.
        EXPECT_EQ(back[12], method == 12 ? 0.0f : -2.5f);
        EXPECT_EQ(back[44], method == 12 ? 0.0f : 7.5f);
    }
}

TEST_F(PresetFile, ReplacesAnExistingPresetWholeAndKeepsItsMode) {
    const fs::path p = dir / "mine.xmp";
    spit(p, std::string(5000, 'x'));  // longer than any packet: no tail may survive
    ::chmod(p.c_str(), 0640);
    MethodSettings s;
    def_param(4, &s);
    ASSERT_EQ(write_xmp(p.c_str(), 4, &s), 1);
    const std::string text = slurp(p);
    EXPECT_TRUE(text.starts_with("<x:xmpmeta"));
    EXPECT_TRUE(text.ends_with("</x:xmpmeta>\n"));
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
    for (int method : {0, 16, -1}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(write_xmp(p.c_str(), method, &s), -2);
        EXPECT_FALSE(fs::exists(p));
    }
    EXPECT_EQ(write_xmp((dir / "missing/x.xmp").c_str(), 1, &s), -1);
    EXPECT_EQ(write_xmp((dir.string() + "/").c_str(), 1, &s), -1);
    // A folder in the way: the rename fails and the folder stays.
    fs::create_directory(dir / "taken.xmp");
    spit(dir / "taken.xmp" / "inside", "keep");
    EXPECT_EQ(write_xmp((dir / "taken.xmp").c_str(), 1, &s), -1);
    EXPECT_EQ(slurp(dir / "taken.xmp" / "inside"), "keep");
    EXPECT_EQ(entries(), 1u) << "no temporary file left behind";
}

TEST_F(PresetFile, RefusesFilesItCannotReadWhole) {
    MethodSettings s = {};
    s[0] = 123;
    const MethodSettings before = s;
    EXPECT_EQ(parse_xmp((dir / "missing.xmp").c_str(), 1, &s), -1);
    EXPECT_EQ(parse_xmp(dir.c_str(), 1, &s), -1);

    const fs::path fifo = dir / "fifo.xmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(parse_xmp(fifo.c_str(), 1, &s), -1);  // must not block

    const fs::path big = dir / "big.xmp";
    spit(big, std::string(2 << 20, ' '));
    EXPECT_EQ(parse_xmp(big.c_str(), 1, &s), -2);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    const fs::path empty = dir / "empty.xmp";
    spit(empty, "");
    EXPECT_EQ(parse_xmp(empty.c_str(), 1, &s), 0);
}

TEST_F(PresetFile, ReadsAPresetOfExactlyTheSizeLimit) {
    MethodSettings s;
    def_param(2, &s);
    s[2] = 12.5f;
    const fs::path p = dir / "limit.xmp";
    ASSERT_EQ(write_xmp(p.c_str(), 2, &s), 1);
    std::string text = slurp(p);
    text.resize(static_cast<size_t>(kMaxXmpFileBytes), '\n');
    spit(p, text);
    MethodSettings back{};
    EXPECT_GT(parse_xmp(p.c_str(), 2, &back), 0);
    EXPECT_EQ(back[2], 12.5f);
    text.push_back('\n');
    spit(p, text);
    EXPECT_EQ(parse_xmp(p.c_str(), 2, &back), -2);
}
