/*
 * Runs encode_apng on a thread of its own and feeds it frames through a channel. The encoder and
 * the thread share one heap object holding the channel and the result. `finish` closes the
 * channel, joins the thread and only then reads the result, so the result needs no lock.
 */
#include "capture/video_encoder.hpp"

#include <cstdlib>
#include <exception>
#include <limits>
#include <pthread.h>
#include <system_error>

#include "common/log.hpp"

namespace capture {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("capture::video_encoder");
    return log;
}

}  // namespace

common::Result<VideoEncoder> VideoEncoder::start(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t line_repeat,
                                                 std::uint32_t frame_count, SinkOpener open_sink) {
    // A size whose byte count does not fit accepts no frame; the writer
    // refuses it in its header anyway.
    std::size_t frame_length = 0;
    if (__builtin_mul_overflow(std::size_t{width} * 3, height, &frame_length)) {
        frame_length = std::numeric_limits<std::size_t>::max();
    }
    const ApngParams params{width, height, line_repeat, frame_count, kFramesPerSecond};
    VideoEncoder encoder(std::make_shared<Shared>(), frame_length);
    try {
        // The thread holds its own reference to the shared state and copies of the parameters,
        // never a pointer to `encoder`, which is moved while the thread runs.
        encoder.thread_ = std::thread([shared = encoder.shared_, path, params, open_sink = std::move(open_sink)] {
            pthread_setname_np(pthread_self(), "video-encoder");
            // An exception leaving a thread function would terminate the process. When one is
            // caught, the result stays unset, and `finish` turns that into an error.
            try {
                shared->result = encode_apng(shared->frames, path, params, open_sink);
            } catch (const std::exception& e) {
                logger()->error("video-encoder: writer failed: {}", e.what());
            } catch (...) {
                logger()->error("video-encoder: writer failed");
            }
        });
    } catch (const std::system_error& e) {
        // No thread exists to receive frames; the destructor's `finish` then finds nothing to
        // close or join.
        encoder.sender_open_ = false;
        return common::Error("spawning the video-encoder thread", common::Error(e.code().message()));
    }
    return encoder;
}

VideoEncoder::~VideoEncoder() {
    // A moved-from encoder has no shared state and nothing to end.
    if (shared_) (void)finish();
}

bool VideoEncoder::send_frame(std::span<const std::uint8_t> image) {
    if (!sender_open_) return false;
    // True here means that the writer may still take frames, not that this one was queued;
    // frames_sent_ does not count it.
    if (image.size() < frame_length_) return true;
    if (!shared_->frames.send(image.first(frame_length_))) return false;
    ++frames_sent_;
    return true;
}

common::Result<void> VideoEncoder::finish(FrameChannel::Ending ending) {
    if (sender_open_) {
        // Closing has to come before the join, so that a writer waiting for frames learns that
        // none will follow.
        shared_->frames.close_sender(ending);
        sender_open_ = false;
    }
    // A second call ends here, because the first one joined the thread.
    if (!thread_.joinable()) return {};
    try {
        thread_.join();
    } catch (const std::system_error& e) {
        logger()->critical("failed to join thread: {}", e.what());
        std::abort();
    }
    if (!shared_->result) return common::Error("video-encoder thread panicked");
    return std::move(*shared_->result);
}

}  // namespace capture
