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

Result<void> ZstdDecoder::decode(std::span<const std::uint8_t> chunk, ByteBuffer& out, std::uint64_t limit) {
    ZSTD_inBuffer input{chunk.data(), chunk.size(), 0};
    for (;;) {
        auto room = out.room(limit);
        if (!room) return room.take_error();
        if (room->empty()) return {};
        ZSTD_outBuffer output{room->data(), room->size(), 0};
        const std::size_t hint = ZSTD_decompressStream(ctx_.get(), &output, &input);
        if (ZSTD_isError(hint)) {
            if (ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation) return Error("out of memory");
            return Error(ZSTD_getErrorName(hint));
        }
        out.commit(output.pos);
        // 0: a frame has ended and is fully flushed; more input starts the next.
        frame_open_ = hint != 0;
        const bool input_used = input.pos == input.size;
        if (input_used && (!frame_open_ || output.pos < output.size)) return {};
    }
}

}  // namespace common
