#pragma once
// Band-limited step synthesis: level changes stamped in clock ticks become
// output samples without aliasing. Each step is spread over a few samples by
// a windowed-sinc kernel; reading integrates the spread steps back into
// levels and passes them through a gentle high-pass, so a held level decays
// towards 0.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace spectrum {

class BandLimitedBuffer {
public:
    static constexpr int kTaps = 16;          // kernel width in output samples
    static constexpr int kPhaseBits = 5;      // sub-sample positions of a step
    static constexpr int kPhases = 1 << kPhaseBits;
    static constexpr int kKernelBits = 15;    // each kernel phase sums to 1 << kKernelBits
    static constexpr int kHighPassShift = 9;  // decay of a held level: 1/512 per sample
    static constexpr int kTimeBits = 32;      // fraction bits of sample positions

    using Kernel = std::array<std::array<std::int32_t, kTaps>, kPhases>;

    // A buffer that holds up to `capacity` unread output samples.
    explicit BandLimitedBuffer(std::uint32_t capacity);

    // Both rates in Hz; must be set before the first step.
    void set_rates(std::uint32_t clock_hz, std::uint32_t sample_rate);

    // Adds a level step of `delta` at `clock_time` ticks into the current frame.
    void add_delta(std::uint32_t clock_time, std::int32_t delta) {
        const std::uint64_t position =
            offset_ + std::uint64_t{clock_time} * factor_ + (std::uint64_t{1} << (kTimeBits - kPhaseBits - 1));
        const std::uint64_t index = position >> kTimeBits;
        if (index + kTaps > cells_.size()) [[unlikely]] std::abort();  // a step beyond the capacity
        const auto& taps = kernel()[(position >> (kTimeBits - kPhaseBits)) & (kPhases - 1)];
        std::int64_t* cell = cells_.data() + index;
        for (int i = 0; i < kTaps; ++i) cell[i] += std::int64_t{delta} * taps[i];
    }

    // Closes the frame at `clock_duration` ticks: the samples before it become
    // readable and the next frame's times start again at 0.
    void end_frame(std::uint32_t clock_duration);

    std::uint32_t samples_available() const { return static_cast<std::uint32_t>(offset_ >> kTimeBits); }

    // Reads up to out.size() samples; returns how many were read.
    std::size_t read_samples(std::span<std::int16_t> out);

    std::uint32_t capacity() const { return capacity_; }

    static const Kernel& kernel();

private:
    std::uint32_t capacity_;
    std::vector<std::int64_t> cells_;  // spread steps, one cell per output sample
    std::uint64_t factor_ = 0;         // output samples per clock tick, kTimeBits fraction
    std::uint64_t offset_ = 0;         // start of the current frame in samples, kTimeBits fraction
    std::int64_t integrator_ = 0;      // the high-passed level, kKernelBits fraction
};

// A buffer holding 200 ms of output at the given rates.
BandLimitedBuffer make_frame_buffer(std::uint32_t clock_hz, std::uint32_t sample_rate);

// Closes a buffer's frame and reads it out as floats (sample / 32767) through
// an i16 scratch list; both lists are refilled in place.
void close_frame(BandLimitedBuffer& buffer, std::uint32_t frame_tstates, std::vector<std::int16_t>& scratch,
                 std::vector<float>& samples);

}  // namespace spectrum
