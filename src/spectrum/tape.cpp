/*
 * Splits the bytes of a TAP file into flag, data and checksum, front to back, and fails as a whole
 * at the first malformed block.
 */
#include "spectrum/tape.hpp"

#include "common/little_endian.hpp"

#include <fmt/format.h>

namespace spectrum::tap {

common::Result<std::vector<TapBlock>> parse(std::span<const std::uint8_t> bytes) {
    std::vector<TapBlock> blocks;
    const std::uint64_t size = bytes.size();
    std::uint64_t offset = 0;
    while (offset < size) {
        if (blocks.size() == max_blocks) return common::Error(fmt::format("TAP has more than {} blocks", max_blocks));
        if (size - offset < 2) {
            return common::Error(fmt::format("TAP file truncated: missing block length at offset {}", offset));
        }
        const std::uint64_t length = common::read_u16le(bytes, offset);
        // The two bytes are the flag and the checksum; the split below needs both, or front() and
        // back() would name the same byte.
        if (length < 2) {
            return common::Error(
                fmt::format("TAP block at offset {} too short ({} bytes, need \u2265 2)", offset, length));
        }
        // Cannot wrap: at least two bytes were left at this offset.
        const std::uint64_t available = size - offset - 2;
        if (length > available) {
            return common::Error(fmt::format("TAP block at offset {} truncated (need {} bytes, have {})", offset,
                                             length, available));
        }
        const auto body = bytes.subspan(offset + 2, length);
        // A length of 19 gives 17 data bytes; a length of 2 gives none.
        blocks.push_back(TapBlock{body.front(), {body.begin() + 1, body.end() - 1}, body.back()});
        offset += 2 + length;
    }
    return blocks;
}

}  // namespace spectrum::tap
