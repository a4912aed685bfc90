#pragma once
// The machine's sound on the host: the fill callback takes samples from the
// machine's ring, maps its one or two channels onto the device's, plays
// silence for what is missing and, with --wav, appends exactly what it hands
// to the device to a WAVE dump.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/wav_writer.hpp"
#include "frontend/audio/backend.hpp"
#include "spectrum/audio_ring.hpp"

namespace frontend::audio {

// Owned by the fill callback; touched on the worker thread only.
struct FillState {
    std::optional<capture::WavWriter> dump;
    spectrum::AudioRing::Consumer consumer;
    unsigned device_channels = 1;     // at least 1
    std::uint16_t source_channels = 1;  // 1 mono machines, 2 the Next
    // Set by the fill callback to the error of the write that stopped the dump.
    std::shared_ptr<std::atomic<int>> dump_error;
};

// Fills `buffer` (interleaved, `device_channels` per frame) from `ring`, one
// or two source samples a frame, missing samples as 0.0 and the samples after
// the last whole frame as 0.0; returns the samples of the whole frames.
template <class Ring>
std::size_t map_channels(Ring& ring, std::span<float> buffer, std::size_t device_channels,
                         unsigned source_channels) {
    const std::size_t frames = buffer.size() / device_channels;
    for (std::size_t f = 0; f < frames; ++f) {
        float* frame = buffer.data() + f * device_channels;
        if (source_channels == 1) {
            std::fill_n(frame, device_channels, ring.pop().value_or(0.0f));
            continue;
        }
        // The right sample is asked for even when the left one was missing.
        const float left = ring.pop().value_or(0.0f);
        const float right = ring.pop().value_or(0.0f);
        if (device_channels == 1) {
            frame[0] = (left + right) * 0.5f;
            continue;
        }
        frame[0] = left;
        frame[1] = right;
        std::fill(frame + 2, frame + device_channels, 0.0f);
    }
    const std::size_t whole = frames * device_channels;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(whole), buffer.end(), 0.0f);
    return whole;
}

// The fill callback: maps the ring's samples onto `buffer` and appends its
// whole frames to the dump. Takes no lock and allocates nothing.
void fill_output_buffer(FillState& state, std::span<float> buffer);

// The running output stream; dropping it stops playback, then finalises the
// dump, and says so when a write to it failed.
class AudioOutput {
public:
    explicit AudioOutput(std::unique_ptr<OutputStream> stream, std::optional<std::filesystem::path> dump_path = {},
                         std::shared_ptr<const std::atomic<int>> dump_error = {})
        : stream_(std::move(stream)), dump_path_(std::move(dump_path)), dump_error_(std::move(dump_error)) {}
    AudioOutput(AudioOutput&&) noexcept = default;
    AudioOutput& operator=(AudioOutput&& other) noexcept;
    ~AudioOutput();

    // "--wav <file>: <error>" once, the first time it is asked after a write
    // to the dump failed; then the close says nothing more. One atomic load.
    std::optional<std::string> take_dump_failure();

private:
    void stop();

    std::unique_ptr<OutputStream> stream_;
    std::optional<std::filesystem::path> dump_path_;
    std::shared_ptr<const std::atomic<int>> dump_error_;
    bool dump_failure_told_ = false;
};

// Opens the default output device for `consumer` at `sample_rate`; nothing
// (after one warning) when there is no device or the stream cannot start.
std::optional<AudioOutput> open_audio_output(AudioBackend& backend, spectrum::AudioRing::Consumer consumer,
                                             std::uint32_t sample_rate, std::uint16_t source_channels,
                                             const std::optional<std::filesystem::path>& dump_path);

}  // namespace frontend::audio
