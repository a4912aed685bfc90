/*
 * Splits an FXI file into its images and checks each one before handing it on. parse walks the
 * chain: it tests the magic, lets parse_image decode one image, and uses the total length that
 * call passes back to find the next. Within an image the order is a fixed header, the region
 * table, the relocation table and then the stored bytes of the regions, one after another. An
 * image is accepted only if these parts add up to its total length exactly, and one bad image
 * fails the whole file.
 */
#include "spectrum/fxi.hpp"

#include <string>

#include "common/little_endian.hpp"

namespace spectrum::fxi {
namespace {

using common::Error;
using common::Result;

constexpr std::uint64_t image_header_size = 17;
// One byte of kind, then three 16-bit values: stored bytes, size in memory and address.
constexpr std::uint64_t region_entry_size = 7;
constexpr std::uint8_t supported_version = 3;
constexpr std::uint8_t kind_bss = 2;

std::string num(std::uint64_t value) { return std::to_string(value); }

// Parses the image at the start of `image` (the rest of the file).
Result<FxiImage> parse_image(std::span<const std::uint8_t> image, std::uint64_t& total_length) {
    if (image.size() < image_header_size) {
        return Error("the header needs " + num(image_header_size) + " bytes, " + num(image.size()) + " remain");
    }
    std::uint8_t version = image[4];
    if (version != supported_version) {
        return Error("version " + num(version) + " is not read: only version " + num(supported_version) + " is");
    }
    FxiImage result;
    result.header_byte_5 = image[5];
    result.has_relocations = (image[6] & 0x01) != 0;
    result.flag_bit_1 = (image[6] & 0x02) != 0;
    total_length = common::read_u16le(image, 7);
    result.entry = common::read_u16le(image, 9);
    result.page_address = common::read_u16le(image, 11);
    // 0xFF means the image names no page, so the optional stays empty.
    if (image[13] != 0xFF) result.page = image[13];
    std::uint64_t region_count = image[14];
    // The count field is ignored unless the relocation flag is set.
    std::uint64_t relocation_count = result.has_relocations ? common::read_u16le(image, 15) : 0;

    // Also keeps the loop in parse moving: a length of 0 would leave its position where it was.
    if (total_length < image_header_size) {
        return Error("Total Length " + num(total_length) + " is shorter than the header");
    }
    if (total_length > image.size()) {
        return Error("Total Length " + num(total_length) + " runs past the file, " + num(image.size()) +
                     " bytes remain");
    }
    // Where the stored bytes begin, after both tables. Two regions and three relocations give 17 +
    // 14 + 6 = 37.
    std::uint64_t data_offset = image_header_size + region_entry_size * region_count + 2 * relocation_count;
    // Together with the two checks above, this puts both tables inside the image, so the loops
    // below can read them without further checks.
    if (data_offset > total_length) {
        return Error(num(region_count) + " regions and " + num(relocation_count) +
                     " relocations run past Total Length " + num(total_length));
    }
    std::uint64_t relocation_offset = image_header_size + region_entry_size * region_count;
    for (std::uint64_t i = 0; i < relocation_count; ++i) {
        result.relocations.push_back(common::read_u16le(image, relocation_offset + 2 * i));
    }
    for (std::uint64_t i = 0; i < region_count; ++i) {
        std::uint64_t entry = image_header_size + region_entry_size * i;
        FxiRegion region;
        region.kind = image[entry];
        std::uint64_t stored = common::read_u16le(image, entry + 1);
        region.size = common::read_u16le(image, entry + 3);
        region.address = common::read_u16le(image, entry + 5);
        if (region.kind > kind_bss) {
            return Error("region " + num(i) + " has kind " + num(region.kind) + ", which is not CODE, DATA or BSS");
        }
        if (region.kind == kind_bss) {
            if (stored != 0) return Error("BSS region " + num(i) + " carries " + num(stored) + " bytes");
        } else {
            if (stored > region.size) {
                return Error("region " + num(i) + " writes " + num(stored) + " bytes into " + num(region.size));
            }
            // data_offset is where this region's bytes start; it moves on by `stored` after each
            // CODE or DATA region, so the table order is also the data order.
            if (data_offset + stored > total_length) {
                return Error("region " + num(i) + "'s " + num(stored) + " bytes run past Total Length " +
                             num(total_length));
            }
            auto data = image.subspan(data_offset, stored);
            region.data.assign(data.begin(), data.end());
            data_offset += stored;
        }
        result.regions.push_back(std::move(region));
    }
    // Bytes that no region claims are an error too, not padding.
    if (data_offset != total_length) {
        return Error("the regions account for " + num(data_offset) + " bytes of Total Length " + num(total_length));
    }
    return result;
}

}  // namespace

Result<std::vector<FxiImage>> parse(std::span<const std::uint8_t> bytes) {
    std::vector<FxiImage> images;
    std::uint64_t position = 0;
    while (position < bytes.size()) {
        auto rest = bytes.subspan(position);
        // Needs a fifth byte, because the version is read next to recognise the end marker.
        if (rest.size() <= 4 || !(rest[0] == 'F' && rest[1] == 'X' && rest[2] == 'I' && rest[3] == 0)) {
            return Error("no fxi image at offset " + num(position) + ": the magic is not FXI\\0");
        }
        // The magic followed by 0xFF ends the chain, and anything after it is ignored. A chain may
        // also simply end with the file, and empty input gives an empty list.
        if (rest[4] == 0xFF) break;
        std::uint64_t total_length = 0;
        auto image = parse_image(rest, total_length);
        if (!image) return Error("fxi image at offset " + num(position), image.take_error());
        images.push_back(std::move(*image));
        position += total_length;
    }
    return images;
}

}  // namespace spectrum::fxi
