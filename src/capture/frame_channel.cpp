/*
 * Passes frames between two threads through a ring of slots guarded by one mutex and one condition
 * variable. send copies into a recycled buffer, or a new one, and queues it at the tail; receive
 * takes the head, and recycle puts the buffer back. Closing either end wakes the other, so neither
 * waits for a partner that has gone.
 */
#include "capture/frame_channel.hpp"

namespace capture {

FrameChannel::FrameChannel() { free_.reserve(kBuffers); }

bool FrameChannel::send(std::span<const std::uint8_t> image) {
    Frame frame;
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_) return false;
        if (!free_.empty()) {
            frame = std::move(free_.back());
            free_.pop_back();
        }
    }
    // Copied outside the lock, so that a large image does not hold up the receiver.
    frame.assign(image.begin(), image.end());

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiver_closed_ || queued_ < kCapacity; });
    if (receiver_closed_) return false;
    // With head_ 6 and 3 queued, the frame goes to slot (6 + 3) % 8 = 1.
    queue_[(head_ + queued_) % kCapacity] = std::move(frame);
    ++queued_;
    changed_.notify_all();
    return true;
}

void FrameChannel::close_sender(Ending ending) {
    std::lock_guard lock(mutex_);
    ending_ = ending;
    changed_.notify_all();
}

FrameChannel::Ending FrameChannel::ending() {
    std::lock_guard lock(mutex_);
    return ending_.value_or(Ending::complete);
}

std::optional<FrameChannel::Frame> FrameChannel::receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ending_.has_value() || queued_ > 0; });
    if (queued_ == 0) return std::nullopt;
    Frame frame = std::move(queue_[head_]);
    head_ = (head_ + 1) % kCapacity;
    --queued_;
    changed_.notify_all();
    return frame;
}

void FrameChannel::recycle(Frame frame) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kBuffers) free_.push_back(std::move(frame));
}

void FrameChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    for (Frame& frame : queue_) frame = Frame();
    queued_ = 0;
    changed_.notify_all();
}

}  // namespace capture
