// The slot tables against the packets the writer produced before the tables
// existed: the packets under data/packets are the reference, so a table row that
// moves a tag, a format or a default shows here byte for byte.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "imaging/core/core.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWritableMethods[] = {1, 2, 3, 4, 10, 11, 12, 13, 14, 15};

fs::path packet_dir() {
    const char* source = std::getenv("LV_SOURCE_DIR");
    return fs::path(source ? source : ".") / "tests/imaging/core/data/packets";
}

std::string packet_of(int method, const MethodSettings& s) {
    const int n = embed_xmp(0, method, &s, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    embed_xmp(1, method, &s, 0, nullptr, out.data());
    return out;
}

// Every slot set, each to a value of its own; slot 16 then reads as Light mode
// and slot 5 as its last level, the branch the defaults (Slider mode) leave out.
MethodSettings every_slot_set() {
    MethodSettings s;
    for (int i = 0; i < kMethodSettingsSlots; ++i)
        s[i] = 0.25f + float(i);
    return s;
}

// LV_WRITE_PACKETS=1 writes the reference packets instead of comparing with them.
void check_packet(const std::string& name, const std::string& packet) {
    const fs::path path = packet_dir() / name;
    if (std::getenv("LV_WRITE_PACKETS")) {
        std::ofstream(path, std::ios::binary) << packet;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(packet, expected) << path;
}

}  // namespace

TEST(MethodSlotPackets, DefaultsAndAFullRecordWriteTheReferencePackets) {
    ASSERT_NE(std::getenv("LV_SOURCE_DIR"), nullptr) << "LV_SOURCE_DIR names the source tree";
    for (int method : kWritableMethods) {
        SCOPED_TRACE(method);
        MethodSettings d;
        def_param(method, &d);
        check_packet("defaults_" + std::to_string(method) + ".xmp", packet_of(method, d));
        check_packet("all_slots_" + std::to_string(method) + ".xmp",
                     packet_of(method, every_slot_set()));
    }
}

// A default outside its row would be a value the operator was never meant to get,
// and the reader could not hand it back as written.
TEST(MethodSlotTable, EveryDefaultLiesInItsRowsRange) {
    auto check = [](int method, const MethodSlot& r) {
        SCOPED_TRACE(testing::Message() << "method " << method << " slot " << r.slot);
        EXPECT_GE(r.slot, 0);
        EXPECT_LT(r.slot, kMethodSettingsSlots);
        EXPECT_LT(r.min, r.max);
        EXPECT_GE(r.def, r.min);
        EXPECT_LE(r.def, r.max);
        EXPECT_EQ(r.tag != nullptr, r.origin == SlotOrigin::kTag);
        EXPECT_EQ(find_method_slot(method, r.slot), &r);
    };
    for (int method = 0; method <= 16; ++method) {
        MethodSettings d;
        def_param(method, &d);
        for (const MethodSlot& r : method_slots(method)) {
            check(method, r);
            EXPECT_EQ(d[r.slot], r.def);
        }
    }
    for (const MethodSlot& r : common_slots())
        check(0, r);
}
