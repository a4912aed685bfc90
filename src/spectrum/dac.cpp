/*
 * Turns writes to four sample channels into level steps in two frame buffers, one per side, from
 * which end_frame makes each side's output samples.
 */
#include "spectrum/dac.hpp"

namespace spectrum {

Dac::Dac(std::uint32_t clock_hz, std::uint32_t sample_rate, const Channels& channels)
    : left_buffer_(make_frame_buffer(clock_hz, sample_rate)),
      right_buffer_(make_frame_buffer(clock_hz, sample_rate)),
      clock_hz_(clock_hz),
      sample_rate_(sample_rate),
      channels_(channels),
      left_level_(side_level(channels[0], channels[1])),
      right_level_(side_level(channels[2], channels[3])) {
    left_samples_.reserve(left_buffer_.capacity());
    right_samples_.reserve(right_buffer_.capacity());
    scratch_.reserve(left_buffer_.capacity());
}

void Dac::write_channel(std::uint32_t t, unsigned channel, std::uint8_t value) {
    channels_[channel & 3] = value;
    const std::int32_t left = side_level(channels_[0], channels_[1]);
    const std::int32_t right = side_level(channels_[2], channels_[3]);
    // The buffer takes steps, not levels: channel 0 going from 0x80 to 0x81 moves the left level
    // from 0 to 60 and adds 60. A write that leaves the sum as it was adds nothing.
    if (left != left_level_) left_buffer_.add_delta(t, left - left_level_);
    if (right != right_level_) right_buffer_.add_delta(t, right - right_level_);
    left_level_ = left;
    right_level_ = right;
}

void Dac::end_frame(std::uint32_t frame_tstates) {
    close_frame(left_buffer_, frame_tstates, scratch_, left_samples_);
    close_frame(right_buffer_, frame_tstates, scratch_, right_samples_);
}

}  // namespace spectrum
