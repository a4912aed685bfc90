#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

const common::log::Logger& log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::lifecycle");
    return logger;
}

// The 8-bit RRRGGGBB ULA colours: dim, then bright.
constexpr std::uint8_t kUlaColours[16] = {0x00, 0x02, 0xA0, 0xA2, 0x14, 0x16, 0xB4, 0xB6,
                                          0x00, 0x03, 0xE0, 0xE3, 0x1C, 0x1F, 0xFC, 0xFF};

}  // namespace

SpectrumNext::SpectrumNext(std::vector<std::uint8_t> boot_rom_image, bool active)
    : boot_rom(std::move(boot_rom_image)), bootrom_active(active) {
    boot_rom.resize(kBootRomSize, 0xFF);
    for (unsigned i = 0; i < 32; ++i) {
        const std::uint8_t c = kUlaColours[((i & 8) ? 8 : 0) + (i & 7)];
        const auto entry = static_cast<std::uint16_t>((c << 1) | ((c & 3) != 0 ? 1 : 0));
        palettes.entries[i] = entry;
        palettes.entries[i + 1024] = entry;
    }
    recompute_overlay();
}

common::Result<SpectrumNext> SpectrumNext::from_rom_dir(const std::filesystem::path& rom_dir) {
    const std::filesystem::path path = rom_dir / kBootRomFile;
    auto bytes = common::read_file(path);
    if (!bytes) {
        return common::Error(fmt::format(
            "could not load the ZX Spectrum Next boot ROM from\n{}\n({})\n\nThe KS3 Next needs the v3.02.04 "
            "boot ROM (tbblue_loader.rom).",
            path.string(), bytes.error().to_string()));
    }
    std::vector<std::uint8_t> image(kBootRomSize, 0xFF);
    const std::size_t copied = std::min(bytes->size(), kBootRomSize);
    std::copy_n(bytes->begin(), copied, image.begin());
    log()->info("loaded tbblue_loader.rom ({} bytes)", copied);
    return SpectrumNext(std::move(image), true);
}

}  // namespace machines::spectrum_next
