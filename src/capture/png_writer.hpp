#pragma once
// 8-bit RGB PNG output over zlib: the signature, chunks with their CRCs, and
// image data filtered row by row and deflated at level 6. Each row takes the
// filter type (none, sub, up, average, Paeth) whose bytes, read as signed
// values, have the smallest sum of magnitudes; ties go to the lower type.
// The deflate stream and the scratch rows serve every image the writer
// writes, so an animation allocates nothing per frame.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <zlib.h>

#include "capture/byte_sink.hpp"
#include "common/result.hpp"

namespace capture {

// PNG fields are big-endian.
inline void put_u32be(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

inline void put_u16be(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// `chunk` is 8 bytes of room, the chunk's data and 4 more bytes of room:
// fills in the length, type and CRC around the data.
void frame_chunk(const char (&type)[5], std::span<std::uint8_t> chunk);

class PngWriter {
public:
    // PNG keeps widths and heights in 31 bits.
    static constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;

    // Writes the signature and IHDR (8-bit RGB, no interlace) to `sink`, which
    // must outlive the writer. A width or height outside 1..2^31-1 is refused
    // before anything is written.
    static common::Result<PngWriter> start(ByteSink& sink, std::uint32_t width, std::uint32_t height);
    // The refusal `start` gives for a size PNG cannot hold.
    static common::Result<void> check_size(std::uint64_t width, std::uint64_t height);

    PngWriter(PngWriter&& other) noexcept;
    PngWriter& operator=(PngWriter&&) = delete;
    // A writer released without `finish` still writes IEND and flushes the
    // sink, ignoring errors, as the partial file is kept.
    ~PngWriter();

    // One chunk of at most kSmallChunk data bytes (acTL, fcTL, ...).
    static constexpr std::size_t kSmallChunk = 32;
    common::Result<void> write_chunk(const char (&type)[5], std::span<const std::uint8_t> data);

    // One whole image of image_size() bytes as its own zlib stream: in IDAT
    // chunks, or in fdAT chunks numbered on from `*fdat_sequence` when given.
    common::Result<void> write_image(std::span<const std::uint8_t> rgb, std::uint32_t* fdat_sequence = nullptr);

    // Writes IEND and flushes the sink.
    common::Result<void> finish();

    std::size_t image_size() const { return row_bytes_ * height_; }

private:
    struct DeflateEnd {
        void operator()(z_stream* stream) const;
    };

    PngWriter(ByteSink& sink, std::uint32_t width, std::uint32_t height);
    const std::uint8_t* filter_row(const std::uint8_t* row, const std::uint8_t* prior);
    common::Result<void> deflate_into_chunks(const std::uint8_t* data, std::size_t size, int mode,
                                             std::uint32_t* fdat_sequence);
    common::Result<void> emit_data_chunk(std::uint32_t* fdat_sequence);

    ByteSink* sink_;
    std::size_t row_bytes_;
    std::uint32_t height_;
    std::unique_ptr<z_stream, DeflateEnd> deflate_;
    std::vector<std::uint8_t> zero_row_;    // the row above the first one
    std::vector<std::uint8_t> candidates_;  // one filtered row per type, each after its type byte
    std::vector<std::uint8_t> chunk_;       // chunk header, sequence number, deflate output, CRC
    bool finished_ = false;
};

}  // namespace capture
