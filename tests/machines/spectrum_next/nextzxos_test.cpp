// NextZXOS from the real boot ROM and SD image runs a dot command. Needs
// QUORLAN_NEXT_ROMS to name a folder with tbblue_loader.rom and
// dorevu-next-1gb.img; skipped otherwise.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "machines/spectrum_next/machine.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::SpectrumNext;

TEST(NextZxos, BootsFromSlot0AndRunsAListingCommand) {
    const char* roms = std::getenv("QUORLAN_NEXT_ROMS");
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_NEXT_ROMS not set";
    const std::filesystem::path image = std::filesystem::path(roms) / "dorevu-next-1gb.img";
    if (!std::filesystem::exists(image)) GTEST_SKIP() << image << " not there";
    auto built = SpectrumNext::from_rom_dir(roms);
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    SpectrumNext& m = *built;
    auto attached = m.attach_sd(0, image, true);  // copy-on-write: the image is never written
    ASSERT_TRUE(attached.ok()) << attached.error().to_string();

    // Boot: the loader ROM, then NextZXOS from the card, up to its menu.
    for (int frame = 0; frame < 1500; ++frame) m.run_frame();
    ASSERT_FALSE(m.bootrom_active) << "the loader handed over to NextZXOS";

    // The card's root takes more lines than the screen holds: as a BASIC
    // program would (POKE 23692,255), keep the ROM from waiting at "scroll?".
    constexpr std::uint16_t kScrollCount = 0x5C8C;
    m.write_through_slots(kScrollCount, 0xFF);
    ASSERT_TRUE(m.start_dot_command("/", "ls").ok());
    std::pair<std::uint8_t, std::uint8_t> result{255, 0};
    for (int frame = 0; frame < 1500 && result.first == 255; ++frame) {
        m.run_frame();
        result = m.dot_command_result();
    }
    EXPECT_EQ(result.first, 1) << "the command returned; value " << int{result.second};
    EXPECT_EQ(result.second, 0) << "no esxDOS error";
    ASSERT_TRUE(m.sd_slot_info().first.has_value());
    EXPECT_TRUE(m.sd_slot_info().first->read_only);
}

}  // namespace
}  // namespace spectrum_next_test
