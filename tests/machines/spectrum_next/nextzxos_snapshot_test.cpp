// A 48K and a 128K SNA loaded by the machine's own loader (as --load does)
// leave the NextREGs as NextZXOS's Browser and snapshot loader leave them on
// the real boot ROM and SD image. Needs QUORLAN_NEXT_ROMS to name a folder
// with tbblue_loader.rom and dorevu-next-1gb.img; skipped otherwise.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machines/spectrum_next/machine.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::SpectrumNext;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t kBank = 16384;
// EI; HALT; JR back to the HALT, at 0x8000.
const Bytes kSpin = {0xFB, 0x76, 0x18, 0xFD};

Bytes sna_header(std::uint16_t sp) {
    Bytes h(27, 0);
    h[15] = 0x3A;  // IY = 0x5C3A
    h[16] = 0x5C;
    h[19] = 0x04;  // interrupts on
    h[23] = static_cast<std::uint8_t>(sp);
    h[24] = static_cast<std::uint8_t>(sp >> 8);
    h[25] = 1;  // IM 1
    h[26] = 2;
    return h;
}

Bytes sna48() {
    Bytes ram(3 * kBank, 0);
    std::copy(kSpin.begin(), kSpin.end(), ram.begin() + 0x4000);
    ram[0x5000] = 0x00;  // PC 0x8000 on the stack at 0x9000
    ram[0x5001] = 0x80;
    Bytes file = sna_header(0x9000);
    file.insert(file.end(), ram.begin(), ram.end());
    return file;
}

// 48 BASIC paged in (0x7FFD = 0x10).
Bytes sna128() {
    std::vector<Bytes> banks(8, Bytes(kBank, 0));
    std::copy(kSpin.begin(), kSpin.end(), banks[2].begin());
    Bytes file = sna_header(0x9000);
    for (unsigned n : {5, 2, 0}) file.insert(file.end(), banks[n].begin(), banks[n].end());
    file.insert(file.end(), {0x00, 0x80, 0x10, 0x00});
    for (unsigned n : {1, 3, 4, 6, 7}) file.insert(file.end(), banks[n].begin(), banks[n].end());
    return file;
}

struct Key {
    unsigned row;
    unsigned bit;
};
constexpr Key kEnter{6, 0};
constexpr Key kDown{4, 4};  // 6

void press(SpectrumNext& m, Key key, int times = 1) {
    for (int i = 0; i < times; ++i) {
        m.host_keys.fill(0xFF);
        m.host_keys[key.row] = static_cast<std::uint8_t>(~(1u << key.bit));
        m.update_key_matrix();
        for (int frame = 0; frame < 8; ++frame) m.run_frame();
        m.host_keys.fill(0xFF);
        m.update_key_matrix();
        for (int frame = 0; frame < 8; ++frame) m.run_frame();
    }
}

void run(SpectrumNext& m, int frames) {
    for (int frame = 0; frame < frames; ++frame) m.run_frame();
}

// Every register as a program reads it, one line each.
std::vector<std::string> nextregs(SpectrumNext& m) {
    std::vector<std::string> table;
    for (unsigned reg = 0; reg < 256; ++reg) {
        table.push_back(fmt::format("{:02X} {:02X}", reg, m.nextreg_read_value(static_cast<std::uint8_t>(reg))));
    }
    return table;
}

// Registers that hold what NextZXOS's own code last did rather than what its
// loader set up: the user register its BASIC loader uses as scratch, the NMI
// return address, the raster line and the frame's key and interrupt state.
bool compared(const std::string& line) {
    for (const char* skipped : {"1E", "1F", "7F", "C2", "C3", "C8", "C9", "CA", "B0", "B1", "B2"}) {
        if (line.starts_with(skipped)) return false;
    }
    return true;
}

std::vector<std::string> compared_lines(const std::vector<std::string>& table) {
    std::vector<std::string> kept;
    for (const std::string& line : table) {
        if (compared(line)) kept.push_back(line);
    }
    return kept;
}

TEST(NextZxosSnapshots, LoadGivesTheNextregsOfNextZxosLoader) {
    const char* roms = std::getenv("QUORLAN_NEXT_ROMS");
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_NEXT_ROMS not set";
    const fs::path image = fs::path(roms) / "dorevu-next-1gb.img";
    if (!fs::exists(image)) GTEST_SKIP() << image << " not there";
    const fs::path dir = test_support::scratch_dir("nextzxos-snapshots");
    test_support::write_file(dir / "A48.SNA", sna48());
    test_support::write_file(dir / "B128.SNA", sna128());

    auto built = SpectrumNext::from_rom_dir(roms);
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    SpectrumNext& m = *built;
    ASSERT_TRUE(m.attach_sd(0, image, true).ok());  // copy-on-write: the image is never written
    run(m, 1500);
    ASSERT_FALSE(m.bootrom_active);
    for (const char* name : {"A48.SNA", "B128.SNA"}) ASSERT_TRUE(m.place_files_on_sd(dir / name).ok());
    // The menu's first item, the Browser; its root listing holds /tmp 14 lines down.
    press(m, kEnter);
    run(m, 50);
    press(m, kDown, 14);
    press(m, kEnter);
    run(m, 50);
    auto in_tmp = m.save_state(false);
    ASSERT_TRUE(in_tmp.ok());

    struct Case {
        const char* name;
        int line;  // in /tmp, after "." and ".."
    };
    for (const Case& c : {Case{"A48.SNA", 2}, Case{"B128.SNA", 3}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m.load_state(*in_tmp).ok());
        press(m, kDown, c.line);
        press(m, kEnter);  // the snapshot loader's menu
        run(m, 100);
        press(m, kEnter);  // load
        run(m, 100);
        EXPECT_EQ(m.cpu.registers.pc & 0xFFF0, 0x8000) << "the snapshot runs";
        const std::vector<std::string> browser = nextregs(m);

        ASSERT_TRUE(m.load_state(*in_tmp).ok());
        ASSERT_TRUE(m.load_file(dir / c.name).ok());
        run(m, 100);
        EXPECT_EQ(m.cpu.registers.pc & 0xFFF0, 0x8000) << "the snapshot runs";
        EXPECT_EQ(compared_lines(nextregs(m)), compared_lines(browser));
    }
}

}  // namespace
}  // namespace spectrum_next_test
