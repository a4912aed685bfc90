/*
 * Turns timed level steps into output samples. A table with one kernel for each sub-sample phase
 * is built once and spreads the steps over cells; closing a frame moves the start position on, and
 * reading sums the cells into levels and shifts the rest down. A frame has to be closed before its
 * samples can be read.
 */
#include "spectrum/band_limited_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace spectrum {

namespace {

// Band-limited impulse at fractional position `phase` / kPhases: a sinc cut
// off at 0.45 of the sample rate under a Blackman window, centred between the
// middle taps. Every phase is scaled to sum exactly to one, so steps integrate
// to exact levels.
BandLimitedBuffer::Kernel make_kernel() {
    using B = BandLimitedBuffer;
    constexpr double cutoff = 0.9;  // of the Nyquist frequency
    constexpr double half_width = B::kTaps / 2.0;
    constexpr double centre = half_width - 0.5;
    constexpr double pi = std::numbers::pi;
    B::Kernel kernel{};
    for (int phase = 0; phase < B::kPhases; ++phase) {
        std::array<double, B::kTaps> taps{};
        double sum = 0.0;
        for (int i = 0; i < B::kTaps; ++i) {
            // With 16 taps the centre is 7.5, so at phase 16 tap 8 lands exactly on x = 0, where
            // the sinc needs its limit of 1 instead of 0 / 0. At phase 31 tap 0 lies at -8.47,
            // outside the window, and stays 0.
            const double x = i - centre - static_cast<double>(phase) / B::kPhases;
            double value = 0.0;
            if (std::abs(x) < half_width) {
                const double sinc = x == 0.0 ? 1.0 : std::sin(pi * cutoff * x) / (pi * cutoff * x);
                const double window =
                    0.42 + 0.5 * std::cos(pi * x / half_width) + 0.08 * std::cos(2.0 * pi * x / half_width);
                value = sinc * window;
            }
            taps[i] = value;
            sum += value;
        }
        constexpr std::int32_t unity = std::int32_t{1} << B::kKernelBits;
        std::int32_t total = 0;
        int largest = 0;
        for (int i = 0; i < B::kTaps; ++i) {
            kernel[phase][i] = static_cast<std::int32_t>(std::lround(taps[i] / sum * unity));
            total += kernel[phase][i];
            if (kernel[phase][i] > kernel[phase][largest]) largest = i;
        }
        // Rounding can leave the total a little off 32768; the largest tap takes the difference,
        // where it alters the shape least.
        kernel[phase][largest] += unity - total;
    }
    return kernel;
}

}  // namespace

const BandLimitedBuffer::Kernel& BandLimitedBuffer::kernel() {
    static const Kernel table = make_kernel();
    return table;
}

// The extra cell serves a step late in a full buffer: position capacity + 0.99 rounds up to index
// capacity + 1, and its 16 taps then end exactly at the last cell.
BandLimitedBuffer::BandLimitedBuffer(std::uint32_t capacity)
    : capacity_(capacity), cells_(std::size_t{capacity} + kTaps + 1, 0) {
    kernel();  // built here, never on the sound path
}

void BandLimitedBuffer::set_rates(std::uint32_t clock_hz, std::uint32_t sample_rate) {
    if (clock_hz == 0) std::abort();
    factor_ = ((std::uint64_t{sample_rate} << kTimeBits) + clock_hz / 2) / clock_hz;
}

void BandLimitedBuffer::end_frame(std::uint32_t clock_duration) {
    // At 3.5 MHz and 44,100 Hz a frame of 69,888 ticks is 880.59 samples: 880 become readable and
    // 0.59 carries into the next frame.
    offset_ += std::uint64_t{clock_duration} * factor_;
    if ((offset_ >> kTimeBits) > capacity_) std::abort();  // a frame longer than the capacity
}

std::size_t BandLimitedBuffer::read_samples(std::span<std::int16_t> out) {
    const std::size_t available = samples_available();
    const std::size_t count = std::min(out.size(), available);
    std::int64_t integrator = integrator_;
    for (std::size_t i = 0; i < count; ++i) {
        integrator += cells_[i];
        const std::int64_t level = integrator >> kKernelBits;
        // Takes off 1/512 of the level in the integrator's scale: a level of 20000 removes 20000 ×
        // 64, and the next is 19960 if no step follows. The clamp below touches only the output,
        // so clipping leaves the integrator intact.
        integrator -= level << (kKernelBits - kHighPassShift);
        out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(level, INT16_MIN, INT16_MAX));
    }
    integrator_ = integrator;

    // Keep the unread samples and every step that reaches past them.
    std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(count), cells_.end(), cells_.begin());
    // The vacated tail must be zero, or old step parts would be added again to later samples.
    std::fill(cells_.end() - static_cast<std::ptrdiff_t>(count), cells_.end(), 0);
    offset_ -= std::uint64_t{count} << kTimeBits;
    return count;
}

BandLimitedBuffer make_frame_buffer(std::uint32_t clock_hz, std::uint32_t sample_rate) {
    BandLimitedBuffer buffer(sample_rate / 5);
    buffer.set_rates(clock_hz, sample_rate);
    return buffer;
}

void close_frame(BandLimitedBuffer& buffer, std::uint32_t frame_tstates, std::vector<std::int16_t>& scratch,
                 std::vector<float>& samples) {
    buffer.end_frame(frame_tstates);
    scratch.resize(buffer.samples_available());
    buffer.read_samples(scratch);
    samples.clear();
    for (const std::int16_t sample : scratch) samples.push_back(static_cast<float>(sample) / 32767.0f);
}

}  // namespace spectrum
