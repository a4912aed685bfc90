#pragma once
// The savestate file: "QRSV", format version, creator text, machine marker,
// flags, then the machine's encoded state record, raw or as zstd frames
// (written with their content size and checksum; the checksum is verified
// when a frame has one).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/byte_buffer.hpp"
#include "common/result.hpp"
#include "common/version.hpp"

namespace machines::state {

constexpr std::uint16_t format_version = 18;
// The oldest format still read: v16 held every edge of a tape still to play
// instead of the tape itself.
constexpr std::uint16_t oldest_format_version = 16;
constexpr std::string_view creator = common::release;
// A payload unpacks to at most this many bytes (a Next's is about 4.4 MB).
constexpr std::uint64_t max_payload_bytes = std::uint64_t{256} << 20;

// A header is at most this long: its creator text is at most 255 bytes.
constexpr std::size_t max_header_bytes = 9 + 255;
// A savestate file is read up to this size; a larger one is not written.
constexpr std::uint64_t max_file_bytes = max_payload_bytes + max_header_bytes;

// The name of a machine marker (1 to 6) in messages.
std::string_view machine_name(std::uint8_t marker);

// Refuses a payload or a file larger than a savestate is loaded with.
common::Result<std::vector<std::uint8_t>> pack_savestate(std::uint8_t marker, std::vector<std::uint8_t> payload,
                                                         bool compress);

// An unpacked payload: a view of the file's own bytes when it was saved raw,
// of `decoded` when it was compressed.
struct Payload {
    common::ByteBuffer decoded;
    std::span<const std::uint8_t> bytes;
    std::uint16_t version = format_version;
};

// The machine marker of a savestate's header, its header checked as
// unpack_savestate checks it; `file` may end anywhere after the header.
common::Result<std::uint8_t> savestate_marker(std::span<const std::uint8_t> file);

// The header checked as unpack_savestate checks it: a savestate this build
// reads, made on the machine of `expected_marker`. The payload is not read.
common::Result<void> check_savestate(std::span<const std::uint8_t> file, std::uint8_t expected_marker);

// The payload stays valid as long as `file` does.
common::Result<Payload> unpack_savestate(std::span<const std::uint8_t> file, std::uint8_t expected_marker);

}  // namespace machines::state
