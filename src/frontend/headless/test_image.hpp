#pragma once
// The program image a test file names: its kind, Intel HEX records, and the
// place of a flat image.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace frontend::headless {

enum class ImageKind : std::uint8_t {
    Snapshot,  // nex, sna, snx, z80: loaded by the machine from the path
    Fxi,       // memory image
    IntelHex,
    Flat,      // every other name: the bytes at --image-org
};

// By the extension (after the last ".", which is not the name's first
// character), in any letter case.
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

}  // namespace frontend::headless
