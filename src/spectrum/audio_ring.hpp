#pragma once
// Lock-free single-producer single-consumer ring of f32 samples between a
// machine (producer, emulation thread) and the audio output (consumer, its own
// thread). The producer never waits: what does not fit is dropped. Each side
// caches the other's position and re-reads it only when the ring looks full
// (producer) or empty (consumer).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace spectrum {

class AudioRing {
public:
    class Producer;
    class Consumer;

    // About 185 ms of output at `sample_rate` with `channels` samples per frame.
    static std::size_t capacity_for(std::uint32_t sample_rate, unsigned channels) {
        return std::max<std::size_t>(2048, std::uint64_t{sample_rate} * 185 * channels / 1000);
    }

    // A new ring of `capacity` samples (at least 1); the storage lives until
    // both ends are gone.
    static std::pair<Producer, Consumer> make(std::size_t capacity);

    std::size_t capacity() const { return capacity_; }

private:
    explicit AudioRing(std::size_t capacity)
        : capacity_(std::max<std::size_t>(capacity, 1)), slots_(std::make_unique<float[]>(capacity_)) {}

    const std::size_t capacity_;
    const std::unique_ptr<float[]> slots_;
    // Positions count every sample ever written or read; slot = position % capacity.
    alignas(64) std::atomic<std::uint64_t> write_position_{0};
    alignas(64) std::atomic<std::uint64_t> read_position_{0};
};

class AudioRing::Producer {
public:
    // Stores one sample; false (and nothing stored) when the ring is full.
    bool push(float sample) { return push_frames(std::span<const float>(&sample, 1), 1) == 1; }

    // Stores the whole frames of `channels` interleaved samples each that
    // `samples` holds, from the first, until the ring is full; returns how many
    // it stored. A frame is stored whole or not at all, so channels never slip
    // against each other.
    std::size_t push_frames(std::span<const float> samples, std::size_t channels) {
        AudioRing& ring = *ring_;
        if (channels == 0) return 0;
        std::size_t frames = samples.size() / channels;
        if (free_slots() < frames * channels) {
            cached_read_ = ring.read_position_.load(std::memory_order_acquire);
            frames = std::min(frames, free_slots() / channels);
        }
        if (frames == 0) return 0;
        for (const float sample : samples.first(frames * channels)) {
            ring.slots_[slot_] = sample;
            if (++slot_ == ring.capacity_) slot_ = 0;
        }
        write_ += frames * channels;
        ring.write_position_.store(write_, std::memory_order_release);
        return frames;
    }

    std::size_t capacity() const { return ring_->capacity_; }

private:
    friend class AudioRing;
    explicit Producer(std::shared_ptr<AudioRing> ring) : ring_(std::move(ring)) {}

    std::size_t free_slots() const { return ring_->capacity_ - static_cast<std::size_t>(write_ - cached_read_); }

    std::shared_ptr<AudioRing> ring_;
    std::uint64_t write_ = 0;
    std::uint64_t cached_read_ = 0;
    std::size_t slot_ = 0;  // write_ % capacity
};

class AudioRing::Consumer {
public:
    // The oldest sample, or nothing when the ring is empty.
    std::optional<float> pop() {
        AudioRing& ring = *ring_;
        if (read_ == cached_write_) {
            cached_write_ = ring.write_position_.load(std::memory_order_acquire);
            if (read_ == cached_write_) return std::nullopt;
        }
        const float sample = ring.slots_[slot_];
        if (++slot_ == ring.capacity_) slot_ = 0;
        ring.read_position_.store(++read_, std::memory_order_release);
        return sample;
    }

    std::size_t capacity() const { return ring_->capacity_; }

private:
    friend class AudioRing;
    explicit Consumer(std::shared_ptr<AudioRing> ring) : ring_(std::move(ring)) {}

    std::shared_ptr<AudioRing> ring_;
    std::uint64_t read_ = 0;
    std::uint64_t cached_write_ = 0;
    std::size_t slot_ = 0;  // read_ % capacity
};

inline std::pair<AudioRing::Producer, AudioRing::Consumer> AudioRing::make(std::size_t capacity) {
    std::shared_ptr<AudioRing> ring(new AudioRing(capacity));
    return {Producer(ring), Consumer(ring)};
}

}  // namespace spectrum
