#pragma once
// The program image a test file names: its kind, Intel HEX records, and the
// place of a flat image.

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace frontend::headless {

enum class ImageKind : std::uint8_t {
    Snapshot,  // nex, sna, snx, z80: loaded by the machine's reader of that kind
    Fxi,       // memory image
    IntelHex,  // hex, ihx
    Flat,      // every other name: the bytes at --image-org
};

// The text after the last "." of the file name (not its first character),
// ASCII letters lower-cased; empty when there is none.
std::string image_extension(const std::filesystem::path& path);

// By the extension, in any letter case.
ImageKind image_kind(const std::filesystem::path& path);

struct HexRecord {
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const HexRecord&) const = default;
};

// Data records (type 00) up to the end-of-file record (type 01), in file order.
common::Result<std::vector<HexRecord>> parse_intel_hex(std::span<const std::uint8_t> bytes);

// A flat image needs an origin and must end at or below 0xFFFF.
common::Result<std::uint16_t> flat_image_origin(const std::filesystem::path& path, std::uint64_t length,
                                                std::optional<std::uint16_t> origin);

// What loading an image needs of the machine: the MMU slots, writes through
// the MMU (ROM pages dropped), and the machine's own snapshot and FXI loaders.
template <typename M>
concept TestImageMachine = requires(M& machine, std::string_view extension, std::span<const std::uint8_t> bytes) {
    machine.set_mmu_slot(std::uint8_t{0}, std::uint8_t{0});
    machine.write_memory(std::uint16_t{0}, bytes);
    { machine.load_snapshot(extension, bytes) } -> std::convertible_to<common::Result<void>>;
    { machine.load_fxi(bytes, true) } -> std::convertible_to<common::Result<void>>;
};

// Slots 0 to 7 mapped to `pages`, with their NextREG mirrors.
template <TestImageMachine M>
void set_mmu_slots(M& machine, const std::array<std::uint8_t, 8>& pages) {
    for (std::uint8_t slot = 0; slot < 8; ++slot) (void)machine.set_mmu_slot(slot, pages[slot]);
}

// Puts the image into a fresh machine by its kind; `pages` apply to Intel
// HEX and flat images only. A loader's error names the image.
template <TestImageMachine M>
common::Result<void> load_test_image(M& machine, const std::filesystem::path& path,
                                     std::span<const std::uint8_t> bytes, std::optional<std::uint16_t> origin,
                                     const std::array<std::uint8_t, 8>& pages) {
    switch (image_kind(path)) {
        case ImageKind::Snapshot:
            return common::Result<void>(machine.load_snapshot(image_extension(path), bytes)).context(path.string());
        case ImageKind::Fxi: return common::Result<void>(machine.load_fxi(bytes, true)).context(path.string());
        case ImageKind::IntelHex: {
            set_mmu_slots(machine, pages);
            auto records = parse_intel_hex(bytes);
            if (!records) return records.take_error().context(path.string());
            for (const HexRecord& record : *records) machine.write_memory(record.address, record.data);
            return {};
        }
        case ImageKind::Flat: {
            auto at = flat_image_origin(path, bytes.size(), origin);
            if (!at) return at.take_error();
            set_mmu_slots(machine, pages);
            machine.write_memory(*at, bytes);
            return {};
        }
    }
    return {};
}

}  // namespace frontend::headless
