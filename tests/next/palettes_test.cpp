// Palette writes through the NextREG interface and the ULA+ entry form.

#include <gtest/gtest.h>

#include "next/palettes.hpp"

namespace {

using next::Palettes;

TEST(Palettes, EightBitWrites) {
    // The ninth bit, the lowest of blue, is set when either blue bit of the byte is set: 0x01
    // becomes 0x003, while 0xE0 has no blue and becomes 0x1C0.
    const std::pair<std::uint8_t, std::uint16_t> rows[] = {{0x01, 0x003}, {0x00, 0x000}, {0xFF, 0x1FF}, {0xE0, 0x1C0}};
    for (const auto& [value, entry] : rows) {
        Palettes p;
        p.set_index(7);
        p.write_8bit(value);
        EXPECT_EQ(p.entries[7], entry) << unsigned{value};
        EXPECT_EQ(p.palette_idx, 8);
    }
}

TEST(Palettes, NineBitWriteTakesTwoBytes) {
    Palettes p;
    p.write_9bit(0xE0);
    // The first byte is only held; the entry and the index change with the second.
    EXPECT_EQ(p.entries[0], 0);
    EXPECT_EQ(p.stored_palette_value, 0xE0);
    p.write_9bit(0x81);
    // (0xE0 << 1) | 1 is 0x1C1, and bit 7 of the second byte is kept as bit 10, giving 0x5C1.
    EXPECT_EQ(p.entries[0], 0x5C1);
    EXPECT_EQ(p.palette_idx, 1);
    p.set_index(0);
    EXPECT_EQ(p.read_8bit(), 0xE0);
    EXPECT_EQ(p.read_second_byte(), 0x81);

    p.write_9bit(0x12);
    p.set_control(0x00);  // drops the pending first byte
    p.write_9bit(0x34);
    EXPECT_EQ(p.entries[0], 0x5C1) << "a first byte again";
    p.write_9bit(0x00);
    EXPECT_EQ(p.entries[0], 0x34 << 1);

    p.set_index(0);
    p.write_9bit(0x56);
    p.set_index(0);  // an index write drops it too
    p.write_9bit(0x78);
    p.write_9bit(0x01);
    EXPECT_EQ(p.entries[0], (0x78 << 1) | 1);
}

TEST(Palettes, SelectionAndIncrement) {
    Palettes p;
    // Bits 6-4 select the palette and bit 7 stops the increment, so both writes below land on
    // entry 255.
    p.set_control(0xC0);  // palette 4, no auto-increment
    p.set_index(255);
    p.write_8bit(0x01);
    p.write_8bit(0x02);
    EXPECT_EQ(p.entries[4 * 256 + 255], Palettes::from_8bit(0x02));
    EXPECT_EQ(p.palette_idx, 255);
    p.set_control(0x40);
    p.write_8bit(0x03);
    EXPECT_EQ(p.palette_idx, 0) << "wraps in the same palette";
    EXPECT_EQ(p.entries[5 * 256], 0);
}

TEST(Palettes, UlaPlusEntries) {
    Palettes p;
    // ULA+ entries start at 0xC0, so 63 lands on 0xFF. The last argument picks palette 4 instead
    // of palette 0.
    p.write_ulaplus(0, 0xFF, false);
    EXPECT_EQ(p.entries[0xC0], 0x1FF);
    p.write_ulaplus(63, 0x1D, true);  // green 0, red 7, blue 1 -> 3
    EXPECT_EQ(p.entries[4 * 256 + 0xFF], (7 << 6) | 3);
}

}  // namespace
