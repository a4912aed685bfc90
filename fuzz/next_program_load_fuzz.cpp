// Loads arbitrary bytes into a Next as a .nex, .fxi, SNA, SNX or Z80 file,
// then runs a few instructions of whatever was loaded. The first byte picks
// the extension (bits 0-2), the 1 MB memory size (bit 3), the MMU reset of an
// .fxi load (bit 4) and a halted CPU (bit 5); the rest is the file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "machines/spectrum_next/machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const bool quiet = (common::log::set_level(spdlog::level::warn), true);
    (void)quiet;
    static constexpr std::string_view kExtensions[] = {"nex", ".NEX", "fxi", "sna", "snx", "z80", "..Z80", "tap"};
    const std::uint8_t settings = data[0];
    const std::span<const std::uint8_t> file(data + 1, size - 1);

    machines::spectrum_next::SpectrumNext m(std::vector<std::uint8_t>(), false);
    if (settings & 0x08) m.memory.config = next::MemorySize::OneMb;
    if (settings & 0x20) z80::set_halted(m.cpu, true);
    const std::string_view extension = kExtensions[settings & 7];
    const auto loaded = extension == "fxi" ? m.load_fxi(file, (settings & 0x10) != 0) : m.load_snapshot(extension, file);
    if (loaded.ok()) {
        for (int i = 0; i < 64; ++i) m.step_instruction();
    }
    return 0;
}
