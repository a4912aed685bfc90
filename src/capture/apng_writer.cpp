/*
 * Turns a stream of raw RGB frames into an animated PNG. encode_apng takes frames from the channel
 * one at a time and hands them to an ApngWriter, which repeats rows where asked, writes an fcTL
 * and passes the pixels on to its PngWriter. The order is fixed: the header with the declared
 * frame count, the frames, the end of the PNG, then a corrected count if the stream was cut short,
 * and the commit last. The writer carries the sequence number and the frame count from one frame
 * to the next.
 */
#include "capture/apng_writer.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace capture {

namespace {

// acTL follows the signature (8 bytes) and IHDR (25).
constexpr std::uint64_t kActlOffset = 8 + 25;

// acTL's data: the frame count, played for ever.
std::array<std::uint8_t, 8> actl_data(std::uint32_t frames) {
    std::array<std::uint8_t, 8> data{};
    put_u32be(data.data(), frames);
    put_u32be(data.data() + 4, 0);
    return data;
}

// Rewrites the acTL chunk in place to declare `frames`.
common::Result<void> redeclare_frames(ByteSink& sink, std::uint32_t frames) {
    // Length, type, 8 data bytes and CRC make 20 bytes, the size of the chunk that start wrote, so
    // nothing behind it moves. The data goes in before frame_chunk is called, as a PNG chunk's CRC
    // covers type and data.
    std::array<std::uint8_t, 8 + 8 + 4> chunk{};
    const std::array<std::uint8_t, 8> data = actl_data(frames);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    frame_chunk("acTL", chunk);
    return sink.rewrite(kActlOffset, chunk);
}

}  // namespace

ApngWriter::ApngWriter(PngWriter png, const ApngParams& params, std::size_t frame_size)
    : png_(std::move(png)), params_(params), frame_size_(frame_size), composed_(png_.image_size(), 0) {}

common::Result<ApngWriter> ApngWriter::start(ByteSink& sink, const ApngParams& params) {
    // Multiplied in 64 bits so that check_size sees the true height: 2^31 rows repeated twice
    // would wrap to 0 in 32 bits. The narrowing cast comes only after the check.
    const std::uint64_t video_height = std::uint64_t{params.height} * params.line_repeat;
    if (auto fits = PngWriter::check_size(params.width, video_height); !fits) return fits.take_error();
    auto png = PngWriter::start(sink, params.width, static_cast<std::uint32_t>(video_height));
    if (!png) return png.take_error();
    if (auto written = png->write_chunk("acTL", actl_data(params.declared_frames())); !written) {
        return written.take_error();
    }
    const std::size_t frame_size = std::size_t{params.width} * 3 * params.height;
    return ApngWriter(std::move(*png), params, frame_size);
}

common::Result<void> ApngWriter::write_video_frame(std::span<const std::uint8_t> image) {
    const auto video_height = static_cast<std::uint32_t>(params_.height * params_.line_repeat);
    std::array<std::uint8_t, 26> fctl{};
    put_u32be(fctl.data(), sequence_++);
    put_u32be(fctl.data() + 4, params_.width);
    put_u32be(fctl.data() + 8, video_height);
    // x and y offsets stay 0
    put_u16be(fctl.data() + 20, 1);
    // The delay is the fraction 1/fps. APNG reads a denominator of 0 as 100, so a rate of 0 is
    // written as 1, a second per frame.
    put_u16be(fctl.data() + 22, std::max<std::uint16_t>(params_.frames_per_second, 1));
    // dispose "none" and blend "source" are both 0
    if (auto written = png_.write_chunk("fcTL", fctl); !written) return written;
    // IDAT chunks carry no sequence number, so the first image gets no counter. Later images share
    // sequence_ with the fcTL chunks, because fcTL and fdAT are numbered in one run.
    if (auto written = png_.write_image(image, frames_written_ == 0 ? nullptr : &sequence_); !written) {
        return written;
    }
    ++frames_written_;
    return {};
}

common::Result<void> ApngWriter::write_frame(std::span<const std::uint8_t> rgb) {
    if (rgb.size() != frame_size_) {
        return common::Error(fmt::format("frame of {} bytes, expected {}", rgb.size(), frame_size_));
    }
    if (params_.line_repeat == 1) return write_video_frame(rgb);
    const std::size_t row_bytes = std::size_t{params_.width} * 3;
    auto out = composed_.begin();
    // With line_repeat 2, rows A B become A A B B. The size check above makes `rgb` a whole number
    // of rows, so `row` lands exactly on the end.
    for (auto row = rgb.begin(); row != rgb.end(); row += static_cast<std::ptrdiff_t>(row_bytes)) {
        for (std::uint32_t copy = 0; copy < params_.line_repeat; ++copy) {
            out = std::copy(row, row + static_cast<std::ptrdiff_t>(row_bytes), out);
        }
    }
    return write_video_frame(composed_);
}

common::Result<void> ApngWriter::write_padding_frame() { return write_video_frame(composed_); }

common::Result<void> ApngWriter::finish() { return png_.finish(); }

common::Result<void> encode_apng(FrameChannel& frames, const std::filesystem::path& path, const ApngParams& params,
                                 const SinkOpener& open_sink) {
    // Without this close on an early return, a sender waiting on a full channel would never wake.
    struct ReceiverRelease {
        FrameChannel& frames;
        ~ReceiverRelease() { frames.close_receiver(); }
    } release{frames};

    auto sink = open_sink(path);
    if (!sink) return sink.take_error().context("creating video file " + path.string());
    auto writer = ApngWriter::start(**sink, params);
    if (!writer) return writer.take_error().context("writing APNG header");

    const std::uint32_t declared = params.declared_frames();
    while (auto frame = frames.receive()) {
        if (writer->frames_written() == declared) break;  // a frame too many ends the video
        auto written = writer->write_frame(*frame);
        frames.recycle(std::move(*frame));
        if (!written) return std::move(written).context("writing APNG frame");
    }
    const FrameChannel::Ending ending = frames.ending();
    // Returning success without a commit is what discards the video: a file sink released this way
    // removes its temporary file.
    if (ending == FrameChannel::Ending::abandoned) return {};
    // A video cut short declares the frames it received (a black one when none came).
    const std::uint32_t length =
        ending == FrameChannel::Ending::cut_short ? std::max<std::uint32_t>(writer->frames_written(), 1) : declared;
    // With 100 frames declared and 40 received, a complete stream gets 60 padding frames, while
    // one cut short has length 40 and gets none.
    while (writer->frames_written() < length) {
        if (auto padded = writer->write_padding_frame(); !padded) {
            return std::move(padded).context("padding APNG frames");
        }
    }
    // Each step runs only if the one before succeeded, and commit comes last, so a failed rewrite
    // never replaces an existing file.
    auto finished = writer->finish();
    if (finished && length != declared) finished = redeclare_frames(**sink, length);
    if (finished) finished = (*sink)->commit();
    return std::move(finished).context("finalising APNG");
}

}  // namespace capture
