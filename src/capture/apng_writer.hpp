#pragma once
// Animated PNG videos: every frame 1/fps long, the first one also the
// default image (fcTL then IDAT), later ones fcTL then fdAT, repeating for
// ever. Received rows can be repeated (line doubling for the Next), and a
// stream that ends early is padded up to the declared frame count.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "capture/byte_sink.hpp"
#include "capture/frame_channel.hpp"
#include "capture/png_writer.hpp"
#include "common/result.hpp"

namespace capture {

struct ApngParams {
    std::uint32_t width = 0;
    std::uint32_t height = 0;       // of the received images
    std::uint32_t line_repeat = 1;  // each received row is written this often
    std::uint32_t frame_count = 0;  // frames the run asked for
    std::uint16_t frames_per_second = 50;

    // The header declares at least one frame.
    std::uint32_t declared_frames() const { return frame_count == 0 ? 1 : frame_count; }
};

class ApngWriter {
public:
    // Writes the signature, IHDR and acTL to `sink`, which must outlive the
    // writer, and sets up a black composition buffer.
    static common::Result<ApngWriter> start(ByteSink& sink, const ApngParams& params);

    // One received image of width × height × 3 bytes, rows repeated
    // line_repeat times.
    common::Result<void> write_frame(std::span<const std::uint8_t> rgb);
    // The composition buffer once more: the last frame when rows are
    // repeated, black otherwise or before any frame.
    common::Result<void> write_padding_frame();
    // Writes IEND and flushes.
    common::Result<void> finish();

    std::uint32_t frames_written() const { return frames_written_; }

private:
    ApngWriter(PngWriter png, const ApngParams& params, std::size_t frame_size);
    common::Result<void> write_video_frame(std::span<const std::uint8_t> image);

    PngWriter png_;
    ApngParams params_;
    std::size_t frame_size_;             // bytes of a received image
    std::vector<std::uint8_t> composed_;  // one video frame
    std::uint32_t sequence_ = 0;          // of the next fcTL or fdAT
    std::uint32_t frames_written_ = 0;
};

// Writes the frames received from `frames` as an APNG at `path`, opened with
// `open_sink`: stops after the declared frames (a further frame ends the
// video), pads when the stream closes early, finalises and commits the sink,
// so that a file at `path` is replaced only by a complete video. A stream cut
// short instead ends the video at the frames received, declared in acTL; an
// abandoned one leaves the path as it was. The receiver is closed on every
// way out. Errors carry their step's context.
common::Result<void> encode_apng(FrameChannel& frames, const std::filesystem::path& path, const ApngParams& params,
                                 const SinkOpener& open_sink = open_file_sink);

}  // namespace capture
