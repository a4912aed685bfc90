/*
 * Wraps a machine's encoded state in a savestate file and takes it out again. Packing checks the
 * payload's size, compresses it if asked, puts the header in front and checks the file's size. The
 * reading functions all start from read_header, which checks the header without looking at the
 * payload. unpack_savestate then hands out either a view of the file or a decompressed buffer.
 * Both directions use the same size limits, so a file is not written too large to be read back.
 */
#include "machines/state/savestate.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <zstd.h>

#include "common/byte_buffer.hpp"
#include "common/log.hpp"
#include "common/state_encoding.hpp"
#include "common/zstd_stream.hpp"

namespace machines::state {
namespace {

using common::Error;
using common::Result;

constexpr std::uint8_t magic[4] = {'Q', 'R', 'S', 'V'};
constexpr std::uint8_t flag_compressed = 0x01;
constexpr int compression_level = 3;

// Lets unique_ptr release the context on the early error returns as well.
struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

Error payload_too_large() {
    return Error("savestate payload is larger than " + std::to_string(max_payload_bytes) + " bytes");
}

Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> payload) {
    std::unique_ptr<ZSTD_CCtx, CctxFree> ctx(ZSTD_createCCtx());
    if (!ctx) std::abort();
    // The parameters and the pledged size have to be set before the first ZSTD_compressStream2
    // call, which starts the frame.
    for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, compression_level},
                                           std::pair{ZSTD_c_checksumFlag, 1}}) {
        const std::size_t rc = ZSTD_CCtx_setParameter(ctx.get(), parameter, value);
        if (ZSTD_isError(rc)) return Error(ZSTD_getErrorName(rc));
    }
    // The frame header then states the payload's size, which sizes the reader's buffer.
    const std::size_t pledged = ZSTD_CCtx_setPledgedSrcSize(ctx.get(), payload.size());
    if (ZSTD_isError(pledged)) return Error(ZSTD_getErrorName(pledged));
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> chunk(32 * 1024);
    ZSTD_inBuffer in{payload.data(), payload.size(), 0};
    ZSTD_EndDirective mode = ZSTD_e_continue;
    for (;;) {
        // Already true on the first pass for an empty payload, which still yields a complete,
        // empty frame.
        if (in.pos == in.size) mode = ZSTD_e_end;
        ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
        std::size_t left = ZSTD_compressStream2(ctx.get(), &buffer, &in, mode);
        if (ZSTD_isError(left)) return Error(ZSTD_getErrorName(left));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(buffer.pos));
        // Under ZSTD_e_end, `left` counts bytes still waiting to be flushed, so a full 32 KiB
        // chunk means another pass. Under ZSTD_e_continue it is only a hint, hence the test of the
        // mode.
        if (mode == ZSTD_e_end && left == 0) break;
    }
    return out;
}

// The first frame's header, when it states its content size, sizes the output
// once (or refuses it at once); the whole payload goes in at one call, so
// such a frame decodes straight into the output.
Result<common::ByteBuffer> decompress(std::span<const std::uint8_t> payload) {
    auto decoder = common::ZstdDecoder::create();
    if (!decoder) return decoder.take_error().context("zstd decode");
    common::ByteBuffer out;
    // One more than the 268,435,456 bytes allowed, so an output that reaches the limit can be told
    // from one that just fits.
    const std::uint64_t limit = max_payload_bytes + 1;
    const unsigned long long stated = ZSTD_getFrameContentSize(payload.data(), payload.size());
    // Both special values are huge as unsigned numbers and would otherwise be refused as too
    // large. A bad header is left for the decoder to report.
    if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR) {
        if (stated > max_payload_bytes) return payload_too_large();
        if (auto reserved = out.reserve(stated); !reserved) return reserved.take_error().context("zstd decode");
    }
    if (auto decoded = decoder->decode(payload, out, limit); !decoded) {
        // Recognised by its text, so this string has to match the decoder's message exactly.
        if (decoded.error().message() == "out of memory") return decoded.take_error().context("zstd decode");
        return decoded.take_error();
    }
    // Needed even after the stated size has passed: that covers the first frame only, and others
    // may follow it. Coming before the open-frame test, it reports an output over the limit as too
    // large, not as cut short.
    if (out.size() > max_payload_bytes) return payload_too_large();
    if (decoder->frame_open()) return Error("the savestate is cut short", Error("incomplete frame"));
    return out;
}

}  // namespace

std::string_view machine_name(std::uint8_t marker) {
    switch (marker) {
        case 1: return "Spectrum 16K";
        case 2: return "Spectrum 48K";
        case 3: return "Spectrum 128K";
        case 4: return "Spectrum +2A";
        case 5: return "Spectrum +3";
        case 6: return "Spectrum Next";
        default: return "unknown machine";
    }
}

Result<std::vector<std::uint8_t>> pack_savestate(std::uint8_t marker, std::vector<std::uint8_t> payload,
                                                 bool compress_payload) {
    // Measured before compression, because the reader limits the unpacked size however small the
    // file is.
    if (payload.size() > max_payload_bytes) {
        return Error("the machine's state is " + std::to_string(payload.size()) + " bytes, more than the " +
                     std::to_string(max_payload_bytes) + " bytes a savestate is loaded with; nothing was saved");
    }
    if (compress_payload) {
        auto packed = compress(payload);
        if (!packed) return packed.take_error();
        payload = std::move(*packed);
    }
    std::vector<std::uint8_t> file;
    // The 9 bytes are magic 4, version 2, creator length 1, marker 1 and flags 1. With a 5-byte
    // creator the payload starts at offset 14.
    file.reserve(9 + creator.size() + payload.size());
    common::StateWriter w(file);
    w.raw(magic);
    w.u16(format_version);
    w.u8(static_cast<std::uint8_t>(creator.size()));
    w.raw({reinterpret_cast<const std::uint8_t*>(creator.data()), creator.size()});
    w.u8(marker);
    w.u8(compress_payload ? flag_compressed : 0);
    w.raw(payload);
    // A raw payload that passed the first check also passes here, as the file limit leaves room
    // for the longest header. Compressed data may not, since zstd output grows slightly on
    // incompressible input.
    if (file.size() > max_file_bytes) {
        return Error("the savestate would be " + std::to_string(file.size()) + " bytes, more than the " +
                     std::to_string(max_file_bytes) + " bytes a savestate file is loaded from; nothing was saved");
    }
    return file;
}

namespace {

// The header's fields, checked in the order the format gives.
struct Header {
    unsigned version = 0;
    std::string creator;
    std::uint8_t marker = 0;
    std::uint8_t flags = 0;
    std::size_t payload_offset = 0;
};

Result<Header> read_header(std::span<const std::uint8_t> file) {
    // Six bytes cover the magic and the version, so a file of an unsupported version is reported
    // as such before the rest of its header is looked at.
    if (file.size() < 6 || !std::equal(std::begin(magic), std::end(magic), file.begin())) {
        return Error("not a Quorlan savestate (bad magic)");
    }
    // Low byte first: 0x12 0x00 gives 18.
    unsigned version = file[4] | (file[5] << 8);
    if (version < oldest_format_version || version > format_version) {
        std::string age = version > format_version
                              ? "newer — update Quorlan to load it"
                              : "older — the save/load format has changed since it was written";
        return Error("savestate format v" + std::to_string(version) + " is " + age + " (this build reads v" +
                     std::to_string(oldest_format_version) + " to v" + std::to_string(format_version) + ")");
    }
    // The first test keeps `file[6]` in range for the second. A creator length of 5 then needs at
    // least 14 bytes, which may leave the payload empty.
    if (file.size() == 6 || file.size() < std::size_t{file[6]} + 9) return Error("truncated savestate header");
    std::size_t creator_length = file[6];
    auto creator_bytes = file.subspan(7, creator_length);
    // The creator only appears in messages, so text that is not valid UTF-8 becomes "?" and does
    // not stop the load.
    std::string file_creator = common::check_utf8(creator_bytes).complete
                                   ? std::string(creator_bytes.begin(), creator_bytes.end())
                                   : std::string("?");
    std::uint8_t marker = file[7 + creator_length];
    // The range has to match the markers machine_name knows; a new machine needs both extended.
    if (marker < 1 || marker > 6) return Error("savestate has unknown machine marker " + std::to_string(marker));
    return Header{version, std::move(file_creator), marker, file[8 + creator_length], 9 + creator_length};
}

Result<Header> read_header_for(std::span<const std::uint8_t> file, std::uint8_t expected_marker) {
    auto header = read_header(file);
    if (!header) return header.take_error();
    if (header->marker != expected_marker) {
        return Error("savestate is for " + std::string(machine_name(header->marker)) + " (created by Quorlan " +
                     header->creator + "), but the current machine is " + std::string(machine_name(expected_marker)));
    }
    return header;
}

}  // namespace

Result<std::uint8_t> savestate_marker(std::span<const std::uint8_t> file) {
    auto header = read_header(file);
    if (!header) return header.take_error();
    return header->marker;
}

Result<void> check_savestate(std::span<const std::uint8_t> file, std::uint8_t expected_marker) {
    auto header = read_header_for(file, expected_marker);
    if (!header) return header.take_error();
    return {};
}

Result<Payload> unpack_savestate(std::span<const std::uint8_t> file, std::uint8_t expected_marker) {
    auto header = read_header_for(file, expected_marker);
    if (!header) return header.take_error();
    const unsigned version = header->version;
    const std::uint8_t marker = header->marker;
    static const common::log::Logger logger = common::log::get("machines::state");
    logger->debug("loading savestate: format v{}, {}, created by Quorlan {}", version, machine_name(marker),
                  header->creator);
    auto payload = file.subspan(header->payload_offset);
    if ((header->flags & flag_compressed) == 0) {
        if (payload.size() > max_payload_bytes) return payload_too_large();
        return Payload{{}, payload, static_cast<std::uint16_t>(version)};
    }
    auto decoded = decompress(payload);
    if (!decoded) return decoded.take_error();
    // Taken before the move, since the initialisers below run left to right and would otherwise
    // ask an emptied buffer. The view stays valid only because moving the buffer hands over its
    // storage without relocating the bytes.
    const std::span<const std::uint8_t> bytes = decoded->bytes();
    return Payload{std::move(*decoded), bytes, static_cast<std::uint16_t>(version)};
}

}  // namespace machines::state
