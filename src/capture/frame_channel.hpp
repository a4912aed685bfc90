#pragma once
// A bounded channel of frame images from one sending thread to one
// receiving thread. A send waits while the channel is full; the receiver
// hands each frame's buffer back once written, so a steady stream reuses a
// few buffers and allocates nothing per frame.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace capture {

class FrameChannel {
public:
    using Frame = std::vector<std::uint8_t>;
    static constexpr std::size_t kCapacity = 8;
    // How the stream ended: at its length, cut short (the frames sent are
    // the whole stream), or abandoned (nothing is to be kept).
    enum class Ending { complete, cut_short, abandoned };

    FrameChannel();

    // Copies `image` into a buffer and queues it, waiting while kCapacity
    // frames are queued. Returns false, dropping the frame, once the receiver
    // is gone.
    bool send(std::span<const std::uint8_t> image);
    // No more frames will be sent; the receiver still takes the queued ones.
    void close_sender(Ending ending = Ending::complete);
    // How the sender ended the stream (complete while it is open).
    Ending ending();

    // The next frame, waiting for one; nothing once the sender is closed and
    // the queue is empty.
    std::optional<Frame> receive();
    // Returns a received frame's buffer for reuse.
    void recycle(Frame frame);
    // No more frames will be taken: queued frames are dropped and sends fail.
    void close_receiver();

private:
    // Queued frames, one being written and one being filled.
    static constexpr std::size_t kBuffers = kCapacity + 2;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Frame, kCapacity> queue_;
    std::size_t head_ = 0;
    std::size_t queued_ = 0;
    std::vector<Frame> free_;
    std::optional<Ending> ending_;  // set when the sender closes
    bool receiver_closed_ = false;
};

}  // namespace capture
