/*
 * Turns RGB images into a PNG stream on a ByteSink. `start` writes the signature and IHDR,
 * `write_image` then takes each row through filter_row into zlib, and `finish` closes the stream
 * with IEND. Deflate output collects inside chunk_, with room left around it for the chunk's
 * fields, so emit_data_chunk can send it as IDAT or fdAT without copying. A null sink_ or a set
 * finished_ tells the destructor that no IEND is owed.
 */
#include "capture/png_writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

namespace capture {

// `chunk` must be at least 12 bytes long, or the subtraction wraps. For the 13 bytes of IHDR the
// span is 25 bytes: the length 13 goes to offset 0, the type to 4 and the CRC to 21.
void frame_chunk(const char (&type)[5], std::span<std::uint8_t> chunk) {
    const std::size_t data_size = chunk.size() - 12;
    put_u32be(chunk.data(), static_cast<std::uint32_t>(data_size));
    std::memcpy(chunk.data() + 4, type, 4);
    // The CRC covers the type and the data but not the length, so the type has to be in place
    // first.
    const uLong crc = ::crc32(0, chunk.data() + 4, static_cast<uInt>(4 + data_size));
    put_u32be(chunk.data() + 8 + data_size, static_cast<std::uint32_t>(crc));
}

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The fastest level: a screenshot deflates in under half the time of the
// default level, in a file about half as large again.
constexpr int kCompressionLevel = 1;
constexpr std::size_t kBytesPerPixel = 3;
constexpr std::size_t kChunkData = 8192;  // deflate output per IDAT or fdAT chunk
// chunk_ layout: [0,4) fdAT length, [4,8) type or IDAT length, [8,12) sequence
// number or IDAT type, then the deflate output and room for the CRC.
constexpr std::size_t kDataOffset = 12;
// Input handed to zlib per call stays within its 32-bit counters.
constexpr std::size_t kMaxDeflateInput = std::size_t{1} << 30;

// The values are the type bytes PNG puts before each row, and they also index candidates_ and the
// sums in filter_row. kFilterCount has to stay last.
enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

// The whole chunk goes out in one write.
common::Result<void> send_chunk(ByteSink& sink, const char (&type)[5], std::span<std::uint8_t> chunk) {
    frame_chunk(type, chunk);
    return sink.write(chunk);
}

// Copies `data` into a stack buffer that has the room frame_chunk needs, so callers can pass plain
// bytes. The buffer is sized for kSmallChunk, which callers must not exceed.
common::Result<void> send_small_chunk(ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> data) {
    assert(data.size() <= PngWriter::kSmallChunk);
    std::array<std::uint8_t, PngWriter::kSmallChunk + 12> chunk{};
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    return send_chunk(sink, type, std::span(chunk).first(data.size() + 12));
}

// The measure of how well a filtered byte compresses: its magnitude as a
// signed value.
inline std::uint32_t magnitude(std::uint8_t value) { return value < 128 ? value : 256u - value; }

// Picks whichever of left (a), above (b) and above-left (c) is nearest to a + b - c. The distances
// are simplified: for a=10, b=20, c=12 the estimate is 18, pa=8, pb=2 and pc=6, so the result is
// 20. Ties must go to a, then b, then c, because a decoder repeats the same choice.
inline std::uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The filter is a template argument, so the byte loops carry no run-time switch. The average is
// summed as int and cannot wrap: 200 and 100 give 150.
template <Filter filter>
inline std::uint8_t predict(std::uint8_t left, std::uint8_t above, std::uint8_t above_left) {
    if constexpr (filter == kSub) return left;
    if constexpr (filter == kUp) return above;
    if constexpr (filter == kAverage) return static_cast<std::uint8_t>((left + above) / 2);
    if constexpr (filter == kPaeth) return paeth_predictor(left, above, above_left);
    return 0;
}

// Filters `row` (n bytes, `prior` the row above) with `filter` into `out`
// and returns the sum of the magnitudes.
template <Filter filter>
inline std::uint64_t apply_filter(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                                  std::size_t n, std::uint8_t* __restrict out) {
    std::uint64_t sum = 0;
    // The first pixel has no left neighbour, and PNG takes the missing bytes as zero.
    const std::size_t first_pixel = std::min(n, kBytesPerPixel);
    for (std::size_t i = 0; i < first_pixel; ++i) {
        // The difference wraps modulo 256, which a decoder undoes by adding: 5 minus a prediction
        // of 10 is stored as 251 and counts as magnitude 5.
        out[i] = static_cast<std::uint8_t>(row[i] - predict<filter>(0, prior[i], 0));
        sum += magnitude(out[i]);
    }
    // The left neighbour is the same colour channel of the previous pixel, three bytes back. It is
    // read from the unfiltered row, as the decoder predicts from restored bytes.
    for (std::size_t i = kBytesPerPixel; i < n; ++i) {
        const std::uint8_t predicted =
            predict<filter>(row[i - kBytesPerPixel], prior[i], prior[i - kBytesPerPixel]);
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
        sum += magnitude(out[i]);
    }
    return sum;
}

}  // namespace

void PngWriter::DeflateEnd::operator()(z_stream* stream) const {
    ::deflateEnd(stream);
    delete stream;
}

// Sizes the scratch buffers once for the writer's life. A width of 2 gives 6 row bytes, 7 bytes
// per candidate and 35 for the five candidates.
PngWriter::PngWriter(ByteSink& sink, std::uint32_t width, std::uint32_t height)
    : sink_(&sink),
      row_bytes_(std::size_t{width} * kBytesPerPixel),
      height_(height),
      zero_row_(row_bytes_, 0),
      candidates_(kFilterCount * (1 + row_bytes_)),
      chunk_(kDataOffset + kChunkData + 4) {
    // The type bytes are set only here; the filters write after them, so each candidate is always
    // ready to deflate as it stands.
    for (std::uint8_t type = 0; type < kFilterCount; ++type) candidates_[type * (1 + row_bytes_)] = type;
}

// Taking sink_ away from `other` keeps its destructor from writing an IEND into a stream that goes
// on here.
PngWriter::PngWriter(PngWriter&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)),
      row_bytes_(other.row_bytes_),
      height_(other.height_),
      deflate_(std::move(other.deflate_)),
      zero_row_(std::move(other.zero_row_)),
      candidates_(std::move(other.candidates_)),
      chunk_(std::move(other.chunk_)),
      finished_(other.finished_) {}

PngWriter::~PngWriter() {
    if (sink_ == nullptr || finished_) return;
    (void)send_small_chunk(*sink_, "IEND", {});
    (void)sink_->flush();
}

// Takes 64-bit sizes so that a caller can check a product before narrowing it to 32 bits.
common::Result<void> PngWriter::check_size(std::uint64_t width, std::uint64_t height) {
    if (width >= 1 && width <= kMaxDimension && height >= 1 && height <= kMaxDimension) return {};
    return common::Error("image size " + std::to_string(width) + "x" + std::to_string(height) +
                         " is outside 1..2147483647 pixels per side");
}

common::Result<PngWriter> PngWriter::start(ByteSink& sink, std::uint32_t width, std::uint32_t height) {
    if (auto fits = check_size(width, height); !fits) return fits.take_error();
    PngWriter writer(sink, width, height);
    // The stream lives on the heap because zlib's state points back to it, so its address must
    // survive a move of the writer. Zeroed allocator fields select zlib's own allocator.
    writer.deflate_.reset(new z_stream{});
    // Window bits of 15 give a 32 KiB window in the zlib wrapper, the format PNG image data uses;
    // 8 is zlib's default memory level.
    if (::deflateInit2(writer.deflate_.get(), kCompressionLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        writer.deflate_.reset();
        writer.sink_ = nullptr;
        return common::Error("cannot start deflate");
    }
    std::array<std::uint8_t, 13> ihdr{};
    put_u32be(ihdr.data(), width);
    put_u32be(ihdr.data() + 4, height);
    ihdr[8] = 8;   // bits per sample
    ihdr[9] = 2;   // truecolour; compression, filter method and interlace stay 0
    auto written = sink.write(kSignature);
    if (written) written = send_small_chunk(sink, "IHDR", ihdr);
    if (!written) {
        writer.sink_ = nullptr;  // no header, so no IEND either
        return written.take_error();
    }
    return writer;
}

common::Result<void> PngWriter::write_chunk(const char (&type)[5], std::span<const std::uint8_t> data) {
    return send_small_chunk(*sink_, type, data);
}

// Returns the type byte and the filtered row, 1 + row_bytes_ bytes inside candidates_ that stay
// valid until the next call. `prior` is the unfiltered row above, or zero_row_ for the first row.
const std::uint8_t* PngWriter::filter_row(const std::uint8_t* row, const std::uint8_t* prior) {
    const std::size_t n = row_bytes_;
    const auto candidate = [&](Filter type) { return candidates_.data() + type * (1 + n); };
    // A repeated row (line doubling, borders): "up" gives all zeros, which
    // only "none" of an all-zero row can tie.
    if (std::memcmp(row, prior, n) == 0) {
        const bool black = std::all_of(row, row + n, [](std::uint8_t byte) { return byte == 0; });
        std::uint8_t* out = candidate(black ? kNone : kUp);
        std::memset(out + 1, 0, n);
        return out;
    }
    const std::uint64_t sums[kFilterCount] = {
        apply_filter<kNone>(row, prior, n, candidate(kNone) + 1),
        apply_filter<kSub>(row, prior, n, candidate(kSub) + 1),
        apply_filter<kUp>(row, prior, n, candidate(kUp) + 1),
        apply_filter<kAverage>(row, prior, n, candidate(kAverage) + 1),
        apply_filter<kPaeth>(row, prior, n, candidate(kPaeth) + 1),
    };
    // min_element returns the first of equal sums, so a tie goes to the lower type.
    const auto best = static_cast<Filter>(std::min_element(std::begin(sums), std::end(sums)) - std::begin(sums));
    return candidate(best);
}

// Sends what deflate has produced and gives it the whole output area again. With 8000 bytes still
// free, 192 are sent.
common::Result<void> PngWriter::emit_data_chunk(std::uint32_t* fdat_sequence) {
    const std::size_t size = kChunkData - deflate_->avail_out;
    deflate_->next_out = chunk_.data() + kDataOffset;
    deflate_->avail_out = kChunkData;
    // Nothing is left when the stream ended just as the area was emptied; no empty chunk is sent
    // and no sequence number used.
    if (size == 0) return {};
    if (fdat_sequence == nullptr) {
        // IDAT has no sequence number, so its length and type sit four bytes later: 192 bytes of
        // output make a 204-byte chunk from offset 4.
        return send_chunk(*sink_, "IDAT", std::span(chunk_).subspan(4, size + 12));
    }
    // The sequence number counts as fdAT data, hence 16 extra bytes instead of 12. The caller's
    // counter moves on, so numbering continues across chunks and images.
    put_u32be(chunk_.data() + 8, (*fdat_sequence)++);
    return send_chunk(*sink_, "fdAT", std::span(chunk_).first(size + 16));
}

// Feeds `data` to zlib and sends a chunk whenever the output area fills. Under Z_NO_FLUSH the rest
// stays in chunk_ and in zlib for the next call, so chunks do not line up with rows.
common::Result<void> PngWriter::deflate_into_chunks(const std::uint8_t* data, std::size_t size, int mode,
                                                    std::uint32_t* fdat_sequence) {
    while (size > 0 || mode == Z_FINISH) {
        const std::size_t piece = std::min(size, kMaxDeflateInput);
        // Only the last piece carries the caller's mode; an earlier Z_FINISH would end the stream
        // too soon.
        const int piece_mode = piece == size ? mode : Z_NO_FLUSH;
        deflate_->next_in = const_cast<Bytef*>(data);
        deflate_->avail_in = static_cast<uInt>(piece);
        for (;;) {
            const int status = ::deflate(deflate_.get(), piece_mode);
            // Z_BUF_ERROR is no failure here: it only says that a call could make no progress, as
            // when all input was taken just as the output filled up.
            if (status == Z_STREAM_ERROR) return common::Error("deflate failed");
            // A full output area may mean zlib holds more, so it is emptied and deflate is called
            // again before the exit test.
            if (deflate_->avail_out == 0) {
                if (auto emitted = emit_data_chunk(fdat_sequence); !emitted) return emitted;
                continue;
            }
            if (piece_mode == Z_FINISH ? status == Z_STREAM_END : deflate_->avail_in == 0) break;
        }
        data += piece;
        size -= piece;
        // Returning here also ends the outer loop, whose condition stays true under Z_FINISH.
        if (piece_mode == Z_FINISH) return emit_data_chunk(fdat_sequence);
    }
    return {};
}

common::Result<void> PngWriter::write_image(std::span<const std::uint8_t> rgb, std::uint32_t* fdat_sequence) {
    assert(rgb.size() == image_size());
    // The reset starts a new zlib stream for this image but keeps zlib's allocations.
    if (::deflateReset(deflate_.get()) != Z_OK) return common::Error("deflate failed");
    // Also drops any output that an image which failed midway left in chunk_.
    deflate_->next_out = chunk_.data() + kDataOffset;
    deflate_->avail_out = kChunkData;
    const std::uint8_t* prior = zero_row_.data();
    for (std::uint32_t y = 0; y < height_; ++y) {
        const std::uint8_t* row = rgb.data() + y * row_bytes_;
        const std::uint8_t* filtered = filter_row(row, prior);
        if (auto deflated = deflate_into_chunks(filtered, 1 + row_bytes_, Z_NO_FLUSH, fdat_sequence); !deflated) {
            return deflated;
        }
        // Filters predict from the original row, so `prior` points into `rgb` and not at the
        // filtered copy.
        prior = row;
    }
    return deflate_into_chunks(nullptr, 0, Z_FINISH, fdat_sequence);
}

common::Result<void> PngWriter::finish() {
    // Set before the write, so that after a failure the destructor does not add a second IEND.
    finished_ = true;
    if (auto written = send_small_chunk(*sink_, "IEND", {}); !written) return written;
    return sink_->flush();
}

}  // namespace capture
