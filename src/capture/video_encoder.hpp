#pragma once
// Headless video capture: the APNG writer runs on its own thread,
// "video-encoder", fed frame by frame through a channel of 8 frames, which
// holds the emulation back when encoding falls behind.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "capture/apng_writer.hpp"
#include "capture/byte_sink.hpp"
#include "capture/frame_channel.hpp"
#include "common/result.hpp"

namespace capture {

class VideoEncoder {
public:
    static constexpr std::uint16_t kFramesPerSecond = 50;

    // Starts the thread writing `path`; frames are width × height RGB images
    // and each row goes into the video line_repeat times.
    static common::Result<VideoEncoder> start(const std::filesystem::path& path, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t line_repeat,
                                              std::uint32_t frame_count, SinkOpener open_sink = open_file_sink);

    VideoEncoder(VideoEncoder&&) noexcept = default;
    VideoEncoder& operator=(VideoEncoder&&) = delete;
    // Ends the video as `finish` does and drops the result.
    ~VideoEncoder();

    // Hands the first frame-length bytes of `image` to the thread, waiting
    // while 8 frames are queued. A shorter image, or any image once the
    // writer has ended or `finish` was called, is dropped. False once the
    // writer takes no more frames: it has ended (after an error, or after
    // its last frame), or `finish` was called.
    bool send_frame(std::span<const std::uint8_t> image);

    // Closes the stream, waits for the writer to pad and finalise the file
    // and returns its result. Later calls return success. A stream cut short
    // ends the video at the frames sent (see encode_apng); an abandoned one
    // leaves the path as it was.
    common::Result<void> finish(FrameChannel::Ending ending = FrameChannel::Ending::complete);

    // The frames handed to the thread so far.
    std::uint32_t frames_sent() const { return frames_sent_; }

private:
    // What the thread shares with the encoder; the result is unset when the
    // writer did not return.
    struct Shared {
        FrameChannel frames;
        std::optional<common::Result<void>> result;
    };

    VideoEncoder(std::shared_ptr<Shared> shared, std::size_t frame_length)
        : shared_(std::move(shared)), frame_length_(frame_length) {}

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::size_t frame_length_;
    bool sender_open_ = true;
    std::uint32_t frames_sent_ = 0;
};

}  // namespace capture
