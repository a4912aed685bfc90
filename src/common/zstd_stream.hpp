#pragma once
// Streaming zstd decoding of outside input: input arrives in chunks, output
// goes into a bounded ByteBuffer, and several frames join into one stream.
// A frame's checksum is verified when the frame carries one.

#include <cstdint>
#include <memory>
#include <span>

#include "common/byte_buffer.hpp"
#include "common/result.hpp"

struct ZSTD_DCtx_s;

namespace common {

class ZstdDecoder {
public:
    // Fails with "out of memory" when the decoder cannot be created.
    static Result<ZstdDecoder> create();

    // Decodes all of `chunk` into `out` (which holds at most `limit` bytes);
    // stops early once `out` is full. Fails with the library's error name or
    // "out of memory".
    Result<void> decode(std::span<const std::uint8_t> chunk, ByteBuffer& out, std::uint64_t limit);

    // One decoding step from `chunk` (advanced past what was used) into
    // `out`; the number of bytes written. Errors as decode's.
    Result<std::size_t> decode_step(std::span<const std::uint8_t>& chunk, std::span<std::uint8_t> out);

    // After a step that used up its chunk: nothing more comes out without
    // more input (the step left room in its output, or a frame has ended).
    bool drained(std::size_t written, std::size_t room) const { return !frame_open_ || written < room; }

    // No frame has begun, or the last one has not ended: at the end of the
    // input this means a truncated stream.
    bool frame_open() const { return frame_open_; }

private:
    struct Free {
        void operator()(ZSTD_DCtx_s* ctx) const;
    };
    explicit ZstdDecoder(ZSTD_DCtx_s* ctx) : ctx_(ctx) {}

    std::unique_ptr<ZSTD_DCtx_s, Free> ctx_;
    bool frame_open_ = true;
};

}  // namespace common
