// The register file: the store rule, the clip copies and their indices, and
// the stored-read masks over every register.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "next/nextreg.hpp"

namespace {

using next::NextregFile;

// Expected stored read of register r after one write of v to a powered-on file.
std::uint8_t expected_stored_read(std::uint8_t r, std::uint8_t v) {
    // Supplies the expected value wherever a read does not depend on the byte written.
    const NextregFile fresh = NextregFile::power_on();
    // Lists the registers that return a changed form of the written byte. For example 0xA5 reads
    // as 0x14 from 0x10, being 0x294 & 0x7C, and as 0x11 from 0xA0.
    static const std::map<std::uint8_t, std::function<std::uint8_t(std::uint8_t)>> kMasked = {
        {0x02, [](std::uint8_t) { return std::uint8_t{0}; }},  // reset type 4
        {0x07, [](std::uint8_t x) { return std::uint8_t(x & 0x03); }},
        {0x0A, [](std::uint8_t x) { return std::uint8_t(x & 0xFB); }},
        {0x0B, [](std::uint8_t x) { return std::uint8_t(x & 0xB1); }},
        {0x10, [](std::uint8_t x) { return std::uint8_t((x << 2) & 0x7C); }},
        {0x11, [](std::uint8_t x) { return std::uint8_t(x & 0x07); }},
        {0x1C, [](std::uint8_t) { return std::uint8_t{0}; }},
        {0x2F, [](std::uint8_t x) { return std::uint8_t(x & 0x03); }},
        {0x4C, [](std::uint8_t x) { return std::uint8_t(x & 0x0F); }},
        {0x68, [](std::uint8_t x) { return std::uint8_t(x & 0xFD); }},
        {0x6A, [](std::uint8_t x) { return std::uint8_t(x & 0x3F); }},
        {0x6E, [](std::uint8_t x) { return std::uint8_t(x & 0xBF); }},
        {0x6F, [](std::uint8_t x) { return std::uint8_t(x & 0xBF); }},
        {0x70, [](std::uint8_t x) { return std::uint8_t(x & 0x3F); }},
        {0x71, [](std::uint8_t x) { return std::uint8_t(x & 0x01); }},
        {0x85, [](std::uint8_t x) { return std::uint8_t(x & 0x8F); }},
        {0x89, [](std::uint8_t x) { return std::uint8_t(x & 0x8F); }},
        {0x8F, [](std::uint8_t x) { return std::uint8_t(x & 0x03); }},
        {0xA0, [](std::uint8_t x) { return std::uint8_t((x & 1) | ((x >> 1) & 0x1C)); }},
        {0xA2, [](std::uint8_t x) { return std::uint8_t((x & 0xDD) | 0x02); }},
        {0xA8, [](std::uint8_t x) { return std::uint8_t(x & 0x01); }},
        {0xF8, [](std::uint8_t x) { return std::uint8_t(x & 0x7F); }},
    };
    if (r == 0x00 || r == 0x01 || r == 0x0E || r == 0x0F) return fresh[r];  // never stored
    // These read as 0 whatever was written.
    if (r == 0x04 || r == 0x21 || r == 0x24 || r == 0x25 || (r >= 0x35 && r <= 0x3F) || r == 0xA9) return 0;
    // The write goes to X1 and the read then shows the next coordinate, so the written byte does
    // not appear and X2 still has its power-on value.
    if (r >= 0x18 && r <= 0x1B) return fresh.clips[r - 0x18].coords[1];  // the index moved on to X2
    const auto masked = kMasked.find(r);
    // A register missing from the table returns the byte unchanged, so a new read mask in the
    // register file needs a row above.
    return masked != kMasked.end() ? masked->second(v) : v;
}

TEST(NextregFile, StoredReadOfEveryRegisterAfterAWrite) {
    // 0xFF shows bits that are masked out, 0x00 shows bits that are forced on, such as bit 1 of
    // 0xA2, and the mixed pattern 0xA5 shows shifts.
    for (const std::uint8_t v : {std::uint8_t{0xFF}, std::uint8_t{0xA5}, std::uint8_t{0x00}}) {
        for (unsigned r = 0; r < 256; ++r) {
            // A new file for each register keeps one write's side effects, such as a moved clip
            // index, out of the next check.
            NextregFile file = NextregFile::power_on();
            // store writes to the register held in the latch, so the latch must be set first.
            file.register_latch = static_cast<std::uint8_t>(r);
            file.store(v);
            EXPECT_EQ(file.read_stored(static_cast<std::uint8_t>(r)), expected_stored_read(static_cast<std::uint8_t>(r), v))
                << "register 0x" << std::hex << r << " after 0x" << unsigned{v};
        }
    }
}

TEST(NextregFile, ReservedRegistersAreNeverStored) {
    for (const std::uint8_t r : {0x00, 0x01, 0x0E, 0x0F}) {
        NextregFile file = NextregFile::power_on();
        const NextregFile before = file;
        file.store_at(r, 0x55);
        // Comparing the whole file also catches a change to any other register or index.
        EXPECT_EQ(file, before) << "register " << unsigned{r};
    }
}

TEST(NextregFile, CpuSpeedInEffectReadsInRegister07) {
    NextregFile file = NextregFile::power_on();
    file.store_at(0x07, 0x03);
    file.cpu_speed_actual = 2;
    // The requested speed stays in bits 1-0 and the speed in effect shows in bits 5-4: (2 << 4) |
    // 3 = 0x23.
    EXPECT_EQ(file.read_stored(0x07), 0x23);
}

TEST(NextregFile, ClipWindowsFillInTurnAndWrap) {
    NextregFile file = NextregFile::power_on();
    for (const std::uint8_t v : {10, 20, 30, 40, 50}) file.store_at(0x18, v);
    EXPECT_EQ(file.clips[next::ClipLayer2].coords, (std::array<std::uint8_t, 4>{50, 20, 30, 40}))
        << "the fifth write overwrites X1";
    // Five writes leave the index at 1, so the read gives X2.
    EXPECT_EQ(file.read_stored(0x18), 20);
    EXPECT_EQ(file.read_stored(0x18), 20) << "reading never moves the index";
    // Register 0x1C packs the four indices, two bits each, with Layer 2 in bits 1-0.
    EXPECT_EQ(file.read_stored(0x1C), 0x01);

    file.store_at(0x19, 1);
    file.store_at(0x1A, 1);
    file.store_at(0x1A, 2);
    file.store_at(0x1B, 1);
    file.store_at(0x1B, 2);
    file.store_at(0x1B, 3);
    // Each index equals the number of writes made to its window, none of which has wrapped since
    // power-on except Layer 2's, which stands at 1 after five. Together they read 0xE5.
    EXPECT_EQ(file.read_stored(0x1C), (3 << 6) | (2 << 4) | (1 << 2) | 1);

    // Bit 0 resets the Layer 2 index alone and leaves the coordinates as they are.
    file.store_at(0x1C, 0x01);
    EXPECT_EQ(file.read_stored(0x18), 50) << "X1 after the Layer 2 index reset";
    EXPECT_EQ(file.read_stored(0x1C) & 3, 0);
    EXPECT_EQ(file.read_stored(0x1C), (3 << 6) | (2 << 4) | (1 << 2)) << "the other indices stay";
    // The subscript gives the byte as written, while read_stored builds its answer from the
    // indices.
    EXPECT_EQ(file[0x1C], 0x01);

    // Bits 0 to 3 each reset one index, so 0x0F clears all four.
    file.store_at(0x1C, 0x0F);
    EXPECT_EQ(file.read_stored(0x1C), 0);
}

}  // namespace
