/*
 * Looks for a 48K or 128K ROM on the SD card's FAT volume first and in a host folder second,
 * returning the bytes with a text that names their source. Both routes demand the exact size, so a
 * short or oversized file counts as a miss. The card holds an image as one file, while the folder
 * may split it into 16K parts that are joined. A card failure is held back until the folder fails
 * too, and the final error then gives both reasons.
 */
#include "machines/spectrum_next/original_roms.hpp"

#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/utf8.hpp"
#include "sdcard/fat.hpp"
#include "sdcard/placement.hpp"

namespace machines::spectrum_next {

namespace {

constexpr std::uint32_t kRomSize = 0x4000;

constexpr std::array<const char*, 1> kFolder48{"48.rom"};
// The order here is the order in memory: the first file fills offset 0 and the second follows at
// 0x4000.
constexpr std::array<const char*, 2> kFolder128{"128-0.rom", "128-1.rom"};

common::Error wrong_size(std::string_view name, std::size_t size, std::size_t expected) {
    return common::Error(fmt::format("{} holds {} bytes, not {}", name, size, expected));
}

common::Result<std::vector<std::uint8_t>> card_rom(sdcard::SdCard* card, std::string_view path, std::uint32_t size) {
    if (!card) return common::Error("SD slot 0 is empty");
    auto partition = sdcard::placement::fat_partition(*card);
    if (!partition) return partition.take_error();
    auto volume = sdcard::fat::Volume::mount(*partition);
    if (!volume) return sdcard::fat::mount_context(volume.error());
    auto bytes = volume->read_file(path, size);
    if (!bytes) return bytes.take_error();
    if (bytes->size() != size) return wrong_size(path, bytes->size(), size);
    return bytes;
}

common::Result<std::vector<std::uint8_t>> folder_rom(const std::filesystem::path& rom_dir,
                                                     std::span<const char* const> names) {
    // Joining a name to an empty path gives the bare name, which would be looked up in the current
    // directory, so the empty case stops here.
    if (rom_dir.empty()) return common::Error("no ROM folder");
    std::vector<std::uint8_t> all;
    for (const char* name : names) {
        const std::filesystem::path path = rom_dir / name;
        const std::string shown = common::utf8_lossy(path.native());
        auto bytes = common::read_file(path, kRomSize);
        if (!bytes) return common::Error(fmt::format("{}: {}", shown, bytes.error().to_string()));
        if (bytes->size() != kRomSize) return wrong_size(shown, bytes->size(), kRomSize);
        all.insert(all.end(), bytes->begin(), bytes->end());
    }
    return all;
}

}  // namespace

common::Result<OriginalRom> find_original_rom(bool is_48k, sdcard::SdCard* card, const std::filesystem::path& rom_dir) {
    const std::string card_path = is_48k ? "/machines/next/48.rom" : "/machines/next/128.rom";
    // The card's 128K image is a single file of 2 * 0x4000 = 0x8000 bytes.
    auto from_card = card_rom(card, card_path, is_48k ? kRomSize : 2 * kRomSize);
    if (from_card) return OriginalRom{std::move(*from_card), "the card's " + card_path};
    const auto names = is_48k ? std::span<const char* const>(kFolder48) : std::span<const char* const>(kFolder128);
    auto from_folder = folder_rom(rom_dir, names);
    if (from_folder) return OriginalRom{std::move(*from_folder), common::utf8_lossy(rom_dir.native())};
    return common::Error(fmt::format("the card's {}: {}; the ROM folder: {}", card_path,
                                     from_card.error().to_string(), from_folder.error().to_string()));
}

}  // namespace machines::spectrum_next
