/*
 * Renders the beeper's level changes as float samples, one frame at a time.
 */
#include "spectrum/beeper.hpp"

namespace spectrum {

Beeper::Beeper(std::uint32_t clock_hz, std::uint32_t sample_rate) : buffer_(make_frame_buffer(clock_hz, sample_rate)) {
    samples_.reserve(buffer_.capacity());
    scratch_.reserve(buffer_.capacity());
}

void Beeper::set_sample_rate(std::uint32_t clock_hz, std::uint32_t sample_rate) {
    buffer_ = make_frame_buffer(clock_hz, sample_rate);
    samples_.clear();
    scratch_.clear();
    samples_.reserve(buffer_.capacity());
    scratch_.reserve(buffer_.capacity());
    level_ = level_of(ear_, mic_, tape_level_);
    // The new buffer starts from 0, so a level already held goes in as one step; otherwise a later
    // EAR drop would swing the output to -20000.
    if (level_ != 0) buffer_.add_delta(0, level_);
}

std::span<const float> Beeper::end_frame(std::uint32_t frame_tstates) {
    close_frame(buffer_, frame_tstates, scratch_, samples_);
    return samples_;
}

}  // namespace spectrum
