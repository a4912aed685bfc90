/*
 * Builds a machine from a boot ROM image and sets the state derived from its registers.
 * `from_rom_dir` reads the image from the ROM folder and passes it to the constructor; a read
 * error goes back to the caller and no machine is built.
 */
#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

const common::log::Logger& log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::lifecycle");
    return logger;
}

}  // namespace

SpectrumNext::SpectrumNext(std::vector<std::uint8_t> boot_rom_image, bool active)
    : boot_rom(std::move(boot_rom_image)), bootrom_active(active) {
    boot_rom.resize(kBootRomSize, 0xFF);
    palettes = next::Palettes::power_on();
    // `nextregs` already holds its power-on values here, since member initialisers run before this
    // body.
    timing.take_applied(nextregs.nr_03_machine_timing, nextregs.bit(0x05, 2));
    recompute_overlay();
}

common::Result<SpectrumNext> SpectrumNext::from_rom_dir(const std::filesystem::path& rom_dir) {
    const std::filesystem::path path = rom_dir / kBootRomFile;
    auto bytes = common::read_file(path);
    if (!bytes) {
        return common::Error(fmt::format(
            "could not load the ZX Spectrum Next boot ROM from\n{}\n({})\n\nThe KS3 Next needs the v3.02.04 "
            "boot ROM (tbblue_loader.rom).",
            common::escape_controls(path.string()), bytes.error().to_string()));
    }
    // A short file keeps 0xFF in its tail: 6000 bytes leave 2192 of the 8192 filled. A longer one
    // is cut.
    std::vector<std::uint8_t> image(kBootRomSize, 0xFF);
    const std::size_t copied = std::min(bytes->size(), kBootRomSize);
    std::copy_n(bytes->begin(), copied, image.begin());
    log()->info("loaded tbblue_loader.rom ({} bytes)", copied);
    SpectrumNext next(std::move(image), true);
    next.rom_dir = rom_dir;
    return next;
}

}  // namespace machines::spectrum_next
