/*
 * Feeds input chunks to a zstd streaming context and reports library failures as Error. decode
 * repeats decode_step until the chunk is used up and drained, or the buffer has no room; the
 * context and frame_open_ carry over between calls, so chunks must arrive in order.
 */
#include "common/zstd_stream.hpp"

#include <zstd.h>
#include <zstd_errors.h>

namespace common {

void ZstdDecoder::Free::operator()(ZSTD_DCtx_s* ctx) const { ZSTD_freeDCtx(ctx); }

Result<ZstdDecoder> ZstdDecoder::create() {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx) return Error("out of memory");
    return ZstdDecoder(ctx);
}

Result<std::size_t> ZstdDecoder::decode_step(std::span<const std::uint8_t>& chunk, std::span<std::uint8_t> out) {
    ZSTD_inBuffer input{chunk.data(), chunk.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(ctx_.get(), &output, &input);
    if (ZSTD_isError(hint)) {
        if (ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation) return Error("out of memory");
        return Error(ZSTD_getErrorName(hint));
    }
    // Input the library did not consume stays in the caller's span for the next step; after an
    // error the span is unchanged.
    chunk = chunk.subspan(input.pos);
    // 0: a frame has ended and is fully flushed; more input starts the next.
    frame_open_ = hint != 0;
    return output.pos;
}

Result<void> ZstdDecoder::decode(std::span<const std::uint8_t> chunk, ByteBuffer& out, std::uint64_t limit) {
    for (;;) {
        auto room = out.room(limit);
        if (!room) return room.take_error();
        if (room->empty()) return {};
        auto written = decode_step(chunk, *room);
        if (!written) return written.take_error();
        out.commit(*written);
        // An empty chunk is not enough: a step that filled its whole room inside an open frame may
        // have left output in the context, so the loop goes round again.
        if (chunk.empty() && drained(*written, room->size())) return {};
    }
}

}  // namespace common
