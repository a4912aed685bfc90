#pragma once
// Classic tapes and a stand-in ROM that loads them: it waits a while, as a
// user typing LOAD "" late does, then loads a header and the data block it
// describes through LD-BYTES, the trap's or its own edge-timing loader
// (tests/machines/tape_two_loads.s, tape_edge_loader.s).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/tap_blocks.hpp"

namespace tape_fixture {

using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kCarries = 0x8100;
inline constexpr std::uint16_t kHeader = 0x8102;
inline constexpr std::uint16_t kCode = 0x6000;
inline constexpr std::size_t kCodeLength = 64;
// A real-time load of the tape below takes about 420 frames.
inline constexpr std::uint32_t kRealTimeFrames = 480;

inline std::string source_text(const char* name, const char* folder = "tests/machines") {
    const Bytes text = test_support::read_file(test_support::source_dir() / folder / name);
    return std::string(text.begin(), text.end());
}

// A scratch folder holding the assembled 16 KB stand-in as every classic ROM file.
inline Path every_classic_rom(const std::string& source, const std::string& folder) {
    const Path roms = test_support::scratch_dir(folder);
    const Bytes rom = test_support::assemble(source);
    EXPECT_EQ(rom.size(), 16384u);
    for (const char* name : {"48.rom", "128-0.rom", "128-1.rom", "plus3-0.rom", "plus3-1.rom", "plus3-2.rom",
                             "plus3-3.rom"}) {
        test_support::write_file(roms / name, rom);
    }
    return roms;
}

// The stand-in as every classic ROM file: it waits `delay` frames (at least
// 1) with interrupts off, then makes the two loads and waits at `done`.
inline Path rom_folder(std::uint32_t delay) {
    const std::string source = fmt::format(R"(
        org 0
        di
        ld sp,0x7ff0
        ld de,{}
frame:  ld bc,2688      ; 2688 passes of 26 T: one 48K frame
pass:   dec bc
        ld a,b
        or c
        jr nz,pass
        dec de
        ld a,d
        or e
        jr nz,frame
{}
done:   jr done

carries equ 0x{:04x}
header  equ 0x{:04x}

        org 0x0556
{}
        org 0x3fff
        db 0
)",
                                           delay, source_text("tape_two_loads.s"), kCarries, kHeader,
                                           source_text("tape_edge_loader.s"));
    return every_classic_rom(source, fmt::format("tape_run_roms_{}", delay));
}

inline Bytes code_bytes() {
    Bytes code(kCodeLength);
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i * 29 + 3);
    return code;
}

// A tape header's data: the type, the name padded to 10 characters, then
// its three words.
inline Bytes tape_header(std::uint8_t type, std::string_view name, std::uint16_t first, std::uint16_t second,
                         std::uint16_t third) {
    Bytes header{type};
    for (std::size_t i = 0; i < 10; ++i) header.push_back(static_cast<std::uint8_t>(i < name.size() ? name[i] : ' '));
    for (const std::uint16_t word : {first, second, third}) {
        header.push_back(static_cast<std::uint8_t>(word));
        header.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return header;
}

// A CODE header (length, address, 32768) for the code.
inline Bytes header_bytes() { return tape_header(3, "tape_run", kCodeLength, kCode, 0x8000); }

inline Bytes tap_file() {
    Bytes tap;
    test_support::append_tap_block(tap, 0x00, header_bytes());
    test_support::append_tap_block(tap, 0xFF, code_bytes());
    return tap;
}

// A TAP's blocks as TZX standard-speed blocks with a second's pause each,
// after the blocks `lead` holds.
inline Bytes tzx_of(const Bytes& tap, const Bytes& lead = {}) {
    Bytes tzx{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    tzx.insert(tzx.end(), lead.begin(), lead.end());
    for (std::size_t at = 0; at < tap.size();) {
        const std::size_t length = tap[at] | tap[at + 1] << 8;
        tzx.insert(tzx.end(), {0x10, 0xE8, 0x03});
        tzx.insert(tzx.end(), tap.begin() + static_cast<std::ptrdiff_t>(at),
                   tap.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    return tzx;
}

}  // namespace tape_fixture
