// NextREG writes with their effects, and the reads computed from live state.

#include <gtest/gtest.h>

#include "machines/spectrum_next/next_fixture.hpp"

namespace spectrum_next_test {
namespace {

using machines::PagingEvent;

// Out of config mode, as after the boot ROM.
std::unique_ptr<SpectrumNext> booted_next() {
    auto m = blank_next();
    // Type 3 in the low three bits is taken because blank_next starts in config mode, and taking a
    // type ends that mode. From here on the protected bits of 0x0A and 0x11 hold.
    m->write_nextreg(0x03, 0x03);
    return m;
}

TEST(NextregLiveRead, RasterLineCountsFromTheLastLineBeforeTheActiveArea) {
    auto m = blank_next();
    m->timing.vc = 0;
    m->timing.hc = static_cast<std::uint16_t>(m->timing.min_hactive - 13);
    // With vc at 0 and hc 13 short of min_hactive, the line still belongs to the previous vc, 310.
    // The result is (310 + 311 - 64) % 311 = 246; 0x1E gives the high part and 0x1F the low byte.
    const unsigned before = (m->nextreg_read_value(0x1E) << 8) | m->nextreg_read_value(0x1F);
    EXPECT_EQ(before, (310u + 311 - 64) % 311) << "base is vc_max, not -1";
    // One count later vc 0 itself applies: 311 - 64 = 247. The two hc values pin the exact step.
    m->timing.hc = static_cast<std::uint16_t>(m->timing.min_hactive - 12);
    EXPECT_EQ(m->nextreg_read_value(0x1F), 247);
    // 247 + 10 = 257 = 0x101, so the low byte alone reads 1.
    m->write_nextreg(0x64, 10);
    EXPECT_EQ(m->nextreg_read_value(0x1F), 1) << "the video-line offset adds";
}

TEST(NextregLiveRead, LineInterruptValueZeroMatchesTheLastLine) {
    auto m = blank_next();
    m->write_nextreg(0x22, 0x02);
    m->write_nextreg(0x23, 0x00);
    // This is 255 counts past the line step at min_hactive - 12. Only vc moves after this, so each
    // status read below turns on the line alone.
    m->timing.hc = static_cast<std::uint16_t>(m->timing.min_hactive + 243);
    m->timing.vc = 63;  // raster line 310 = vc_max
    EXPECT_EQ(m->raster_line(), 310);
    // The same line match shows in three places: bit 1 of 0xC8 and bit 7 of both 0x20 and 0x22.
    EXPECT_EQ(m->nextreg_read_value(0xC8), 0x02);
    EXPECT_EQ(m->nextreg_read_value(0x20) & 0x80, 0x80);
    EXPECT_EQ(m->nextreg_read_value(0x22) & 0x80, 0x80);
    m->timing.vc = 62;
    EXPECT_EQ(m->nextreg_read_value(0xC8), 0x00);
    m->timing.vc = 64;  // line 0
    EXPECT_EQ(m->nextreg_read_value(0xC8), 0x00) << "not a line before line 0";
    // The compare line is the register value minus one, with 0 standing for vc_max. Value 1
    // therefore matches vc 64, where value 0 did not.
    m->write_nextreg(0x23, 0x01);
    EXPECT_EQ(m->nextreg_read_value(0xC8), 0x02) << "value 1 is line 0";
}

TEST(NextregLiveRead, SpeedUnderTheExpansionBusReadsZero) {
    auto m = blank_next();
    m->write_nextreg(0x80, 0x80);
    m->write_nextreg(0x07, 0x03);
    start_program(*m, {0x00});
    m->step_instruction();
    // Bits 1-0 hold the speed asked for and bits 5-4 the speed in effect. While 0x80 bit 7 is set
    // the upper pair stays 0; once it is cleared, 0x33 shows speed 3 in both.
    EXPECT_EQ(m->nextreg_read_value(0x07), 0x03);
    m->write_nextreg(0x80, 0x00);
    m->set_mem_wait(false);
    m->step_instruction();
    EXPECT_EQ(m->nextreg_read_value(0x07), 0x33);
}

TEST(NextregLiveRead, Register08ShowsThe7ffdLock) {
    auto m = booted_next();
    EXPECT_EQ(m->nextreg_read_value(0x08), 0x90) << "0x80 | stored 0x10 while never locked";
    m->write_port(0x7FFD, 0x20);
    EXPECT_EQ(m->nextreg_read_value(0x08), 0x10);
    // In this mode the earlier 0x20 written to 0x7FFD no longer decides bit 7, so the bit returns
    // until 0xEFF7 bit 2 clears it.
    m->write_nextreg(0x8F, 0x03);
    EXPECT_EQ(m->nextreg_read_value(0x08), 0x90) << "Pentagon 1024 mode: NOT 0xEFF7 bit 2";
    m->write_port(0xEFF7, 0x04);
    EXPECT_EQ(m->nextreg_read_value(0x08), 0x10);
}

TEST(NextregLiveRead, Register8eNeverShowsBit2) {
    auto m = booted_next();
    m->write_nextreg(0x8E, 0x0F);
    EXPECT_TRUE(m->paging.port_1ffd_special);
    // Page 14 is the lower half of bank 7, since bank n fills pages 2n and 2n + 1.
    EXPECT_EQ(m->memory.mmu.slots[2], 14) << "+3 special configuration 3";
    EXPECT_EQ(m->nextreg_read_value(0x8E), 0x0A);
    // Bit 2 of 0xB9 is already clear, so nothing is hidden and the value reads back whole.
    m->write_nextreg(0x8E, 0xB9);
    EXPECT_EQ(m->nextreg_read_value(0x8E), 0xB9);
}

TEST(NextregLiveRead, ClipWindowsThroughThePort) {
    auto m = blank_next();
    m->write_port(0x243B, 0x18);
    // Each write stores one coordinate and moves the index on. The fifth wraps round and replaces
    // the first, which leaves the index at 1 and the read at coordinate 2.
    for (const std::uint8_t v : {1, 2, 3, 4, 5}) m->write_port(0x253B, v);
    EXPECT_EQ(m->read_port(0x253B), 2);
    EXPECT_EQ(m->read_port(0x253B), 2) << "reads never advance the index";
    EXPECT_EQ(m->working_clips[next::ClipLayer2].coords, (std::array<std::uint8_t, 4>{5, 2, 3, 4}));
    // Bit 0 resets the Layer 2 index only. The coordinates stay and 0x18 is still the selected
    // register, so the port now reads the first coordinate, 5.
    m->write_nextreg(0x1C, 0x01);
    EXPECT_EQ(m->read_port(0x253B), 5);
    m->write_port(0x243B, 0x1C);
    EXPECT_EQ(m->read_port(0x253B) & 3, 0);
    EXPECT_EQ(m->read_port(0x243B), 0x1C);
}

TEST(NextregWrite, Register03) {
    auto m = blank_next();
    // Set by hand so that the write below has something to clear.
    m->bootrom_active = true;
    m->write_nextreg(0x03, 0x00);
    EXPECT_FALSE(m->bootrom_active) << "any value ends the boot ROM";
    EXPECT_EQ(m->nextregs.nr_03_config_mode, 1) << "type 0 leaves config mode alone";

    // Bit 7 lets bits 6-4 set the timing; without it a write to this register leaves the timing as
    // it was.
    m->write_nextreg(0x03, 0x80);
    EXPECT_EQ(m->nextregs.nr_03_machine_timing, 1) << "timing 0 becomes 1";
    // Bit 3 flips the lock, so the same 0x08 that sets it here clears it further down.
    m->write_nextreg(0x03, 0x08);
    EXPECT_EQ(m->nextregs.nr_03_user_dt_lock, 1);
    // Asks for timing 2, with bit 7 set as required, and is refused because of the lock.
    m->write_nextreg(0x03, 0xA0);
    EXPECT_EQ(m->nextregs.nr_03_machine_timing, 1) << "locked";
    m->write_nextreg(0x03, 0x08);
    EXPECT_EQ(m->nextregs.nr_03_user_dt_lock, 0);

    m->write_nextreg(0x03, 0x02);
    EXPECT_EQ(m->nextregs.nr_03_machine_type, 2);
    EXPECT_EQ(m->nextregs.nr_03_config_mode, 0);
    m->write_nextreg(0x03, 0x04);
    EXPECT_EQ(m->nextregs.nr_03_machine_type, 2) << "the type changes only in config mode";
    // Type 7 is a command to re-enter config mode, not a type to store, so type 2 survives. The
    // read is timing 1 in bits 6-4 and type 2 in bits 2-0, or 0x12.
    m->write_nextreg(0x03, 0x07);
    EXPECT_EQ(m->nextregs.nr_03_config_mode, 1);
    EXPECT_EQ(m->nextreg_read_value(0x03), 0x12);
}

TEST(NextregWrite, ProtectedBitsOf0aAnd11) {
    auto m = blank_next();  // config mode
    m->write_nextreg(0x0A, 0xC0);
    EXPECT_EQ(m->nextregs[0x0A], 0xC0);
    EXPECT_EQ(m->multiface.mode, 3);
    m->write_nextreg(0x0A, 0x20);
    EXPECT_EQ(m->nextregs[0x0A], 0x00) << "bit 5 kept without bit 2";
    // Bit 2 in the written value is what allows bit 5 to change, so 0x20 alone had no effect on
    // it.
    m->write_nextreg(0x0A, 0x24);
    EXPECT_EQ(m->nextregs[0x0A], 0x24);
    // A low value of 7 does not go in, while 3 does. The 3 is what the last check expects to find
    // kept.
    m->write_nextreg(0x11, 0x07);
    EXPECT_EQ(m->nextregs[0x11], 0x00);
    m->write_nextreg(0x11, 0x03);

    m->write_nextreg(0x03, 0x03);  // leave config mode
    // The stored 0x24 supplies bits 7-5 as 001 and 0xDF supplies 0x1F, giving 0x3F. Bits 7-6 are
    // the multiface mode, which therefore stays 0 although 0xDF carries 3.
    m->write_nextreg(0x0A, 0xDF);
    EXPECT_EQ(m->nextregs[0x0A], 0x3F) << "bits 7-5 kept";
    EXPECT_EQ(m->nextreg_read_value(0x0A), 0x3B) << "bit 2 hidden";
    EXPECT_EQ(m->multiface.mode, 0);
    m->write_nextreg(0x11, 0xF5);
    EXPECT_EQ(m->nextregs[0x11], 0xF3) << "bits 2-0 kept";
}

TEST(NextregWrite, DacRegistersNeedTheDacOn) {
    auto m = booted_next();
    m->write_nextreg(0x08, 0x00);
    m->write_nextreg(0x2D, 0x99);
    EXPECT_EQ(m->nextregs[0x2D], 0x99);
    EXPECT_EQ(m->dac.channels(), spectrum::Dac::kSilent);
    // The 0x99 has to be written again because the first write reached the register but not the
    // DAC. 0x2D feeds the first and fourth channels, 0x2C the second and 0x2E the third.
    m->write_nextreg(0x08, 0x08);
    m->write_nextreg(0x2D, 0x99);
    m->write_nextreg(0x2C, 0x11);
    m->write_nextreg(0x2E, 0x22);
    EXPECT_EQ(m->dac.channels(), (spectrum::Dac::Channels{0x99, 0x11, 0x22, 0x99}));
}

TEST(NextregWrite, MmuRegistersRecordOnlyChanges) {
    auto m = booted_next();
    m->set_event_hooks(machines::spectrum_next::event_bit::paging, std::nullopt, {});
    // Slot 0 already holds 0xFF, so this write changes nothing.
    m->write_nextreg(0x50, 0xFF);
    EXPECT_TRUE(m->take_events().empty());
    // The recorded event takes its program counter from step_pc, so a recognisable value is
    // planted.
    m->step_pc = 0x8123;
    m->write_nextreg(0x50, 0x10);
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<PagingEvent>(events[0]), (PagingEvent{0, 0x10, 0, 0x8123, 0}));
    EXPECT_EQ(m->memory.mmu.slots[0], 0x10);
}

TEST(NextregWrite, CopperUpload) {
    auto m = booted_next();
    m->copper.exec_addr = 5;
    m->write_nextreg(0x62, 0x00);
    EXPECT_EQ(m->copper.exec_addr, 5) << "same mode";
    m->write_nextreg(0x62, 0x80);
    EXPECT_EQ(m->copper.exec_addr, 5) << "mode 2 runs on";
    // 0xC3 is mode 3 in bits 7-6 and address bits 10-8 = 3. Only the write address takes the 3;
    // execution goes back to 0.
    m->write_nextreg(0x62, 0xC3);
    EXPECT_EQ(m->copper.exec_addr, 0) << "mode 3 restarts";
    EXPECT_EQ(m->copper.write_addr, 0x300);
    EXPECT_EQ(m->nextreg_read_value(0x62), 0xC3);

    m->write_nextreg(0x61, 0x10);
    // 0x63 holds the byte for an even address until its odd partner arrives, then stores both.
    // 0x60 below stores each byte at once, even at odd address 0x7FF.
    m->write_nextreg(0x63, 0x12);
    EXPECT_EQ(m->copper.ram[0x310], 0) << "even half only kept";
    m->write_nextreg(0x63, 0x34);
    EXPECT_EQ(m->copper.ram[0x310], 0x12);
    EXPECT_EQ(m->copper.ram[0x311], 0x34);
    EXPECT_EQ(m->nextreg_read_value(0x61), 0x12);
    m->write_nextreg(0x61, 0xFF);
    m->write_nextreg(0x62, 0x07);
    m->write_nextreg(0x60, 0x77);
    EXPECT_EQ(m->copper.ram[0x7FF], 0x77);
    EXPECT_EQ(m->copper.write_addr, 0) << "wraps at 2048";
}

TEST(NextregWrite, PictureRegistersCatchUpFirst) {
    auto m = booted_next();
    // The time is moved without drawing anything, so rendered_lines lags until a register that
    // affects the picture forces the missing lines out.
    m->frame_ts = 228 * 100;  // image line 68
    m->write_nextreg(0x60, 0x00);
    EXPECT_EQ(m->rendered_lines, 0) << "0x60 is no picture register";
    m->write_nextreg(0x63, 0x00);
    EXPECT_EQ(m->rendered_lines, 68);
}

TEST(NextregWrite, SpriteAttributeAutoIncrementWraps) {
    auto m = booted_next();
    m->write_nextreg(0x34, 0x7F);
    m->write_nextreg(0x75, 0xAA);
    EXPECT_EQ(m->sprites.attributes[0x7F * 8], 0xAA);
    EXPECT_EQ(m->nextreg_read_value(0x34), 0);
    m->write_port(0x303B, 0x80);  // pattern index bit 7
    m->write_nextreg(0x34, 0x7F);
    // 0x79 is attribute byte 4 with auto-increment, as 0x75 is byte 0; each sprite takes 8 bytes.
    m->write_nextreg(0x79, 0xBB);
    EXPECT_EQ(m->sprites.attributes[0x7F * 8 + 4], 0xBB);
    EXPECT_EQ(m->sprites.mirror_sprite, 0x80);
    // mirror_sprite is 0x80, yet the byte lands in sprite 0, because only the low seven bits
    // choose the sprite.
    m->write_nextreg(0x36, 0xCC);
    EXPECT_EQ(m->sprites.attributes[1], 0xCC);
    EXPECT_EQ(m->sprites.mirror_sprite, 0x80) << "0x35-0x39 do not advance";
}

TEST(NextregWrite, LegacyPagingRegisters) {
    auto m = booted_next();
    m->write_nextreg(0x50, 0x10);
    m->write_nextreg(0x51, 0x11);
    m->write_nextreg(0x56, 0x20);
    m->write_nextreg(0x57, 0x21);
    m->write_nextreg(0x8F, 0x00);
    EXPECT_EQ(m->memory.mmu.slots[0], 0x10) << "0x8F never touches slots 0/1";
    EXPECT_EQ(m->memory.mmu.slots[6], 0x00);
    m->write_nextreg(0x56, 0x20);
    m->write_nextreg(0x57, 0x21);
    m->write_nextreg(0x8E, 0x00);
    EXPECT_EQ(m->memory.mmu.slots[6], 0x20) << "bits 3 and 2 clear: slots 6/7 stay";
    EXPECT_EQ(m->memory.mmu.slots[0], 0xFF);
    EXPECT_EQ(m->memory.mmu.slots[1], 0xFF);
    // 0xEFF7 bit 3 puts RAM pages 0 and 1 in slots 0 and 1, where 0x8E otherwise brings back the
    // ROM value 0xFF.
    m->write_port(0xEFF7, 0x08);
    m->write_nextreg(0x8E, 0x00);
    EXPECT_EQ(m->memory.mmu.slots[0], 0x00);
    EXPECT_EQ(m->memory.mmu.slots[1], 0x01);
    m->write_nextreg(0x8E, 0xEA);  // bank 0xE | 8 = 14 via bit 7, ROM select 1
    EXPECT_EQ(m->memory.mmu.slots[6], 2 * 14);
    EXPECT_EQ(m->memory.rom_bank, 2);
    m->write_nextreg(0x8C, 0x10);
    EXPECT_EQ(m->memory.rom_bank, 1) << "0x8C locks the ROM";
}

TEST(NextregWrite, InterruptVectorBase) {
    auto m = booted_next();
    // Bit 0 is the IM 2 mode and stays out of the vector base. With it clear, both bases fall back
    // to fixed values, different for the machine and the CTC.
    m->write_nextreg(0xC0, 0xA1);
    EXPECT_EQ(m->im2_vector_base, 0xA0);
    EXPECT_EQ(m->ctc.vector_base, 0xA0);
    m->write_nextreg(0xC0, 0x00);
    EXPECT_EQ(m->im2_mode, 0);
    EXPECT_EQ(m->im2_vector_base, 0xFF);
    EXPECT_EQ(m->ctc.vector_base, 0xF8);
}

TEST(NextregWrite, ClipResetReachesBothSets) {
    auto m = booted_next();
    for (std::uint8_t r = 0x18; r <= 0x1B; ++r) {
        m->write_nextreg(r, 1);
        m->write_nextreg(r, 2);
    }
    // The two writes left each index at 2. One bit per window resets it, and the working copy and
    // the register copy must agree.
    m->write_nextreg(0x1C, 0x0F);
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_EQ(m->working_clips[k].index, 0) << k;
        EXPECT_EQ(m->nextregs.clips[k].index, 0) << k;
    }
}

TEST(NextregWrite, EventBeforeStoreAndEffect) {
    auto m = booted_next();
    m->set_event_hooks(machines::spectrum_next::event_bit::nextreg | machines::spectrum_next::event_bit::paging, std::nullopt, {});
    m->write_nextreg(0x57, 0x30);
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<machines::NextregWriteEvent>(events[0]), (machines::NextregWriteEvent{0x57, 0x30, 0}));
    EXPECT_EQ(machines::event_kind(events[1]), 8);
    // 0x01 is the page slot 7 held before the write, not the new 0x30.
    EXPECT_EQ(m->nextregs.nr_pre, 0x01);
}

TEST(NextregWrite, StoreAndEffectWithoutEvent) {
    auto m = booted_next();
    m->set_event_hooks(machines::spectrum_next::event_bit::nextreg, std::nullopt, {});
    // The effect call receives only the register number, so the value must be stored first.
    // Neither call records an event, even with the nextreg hook on; write_nextreg does that.
    m->store_nextreg(0x52, 0x40);
    m->apply_nextreg_effect(0x52);
    EXPECT_EQ(m->memory.mmu.slots[2], 0x40);
    EXPECT_TRUE(m->take_events().empty());
}

}  // namespace
}  // namespace spectrum_next_test
