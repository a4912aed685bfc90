/*
 * Saves and restores the sound chip's state and judges whether a restored record can be run.
 * Writing and reading walk the same fields in the same order, so a field added to one must be
 * added to the other at the same place. While decoding, the range check waits until the whole
 * record has been read, and its message describes the first field that fails.
 */
#include <fmt/format.h>

#include "common/state_values.hpp"
#include "spectrum/ay.hpp"

namespace spectrum {
namespace {

// NaN fails both comparisons and so is refused; 0.0 passes and 1.0 does not.
bool is_fraction(double value) { return value >= 0.0 && value < 1.0; }

}  // namespace

std::optional<std::string> Ay::broken_invariant() const {
    if (selected > 15) return fmt::format("AY register index {} is out of range (0 to 15)", selected);
    if (envelope_step > 31) return fmt::format("AY envelope step {} is out of range (0 to 31)", envelope_step);
    if (envelope_volume > 31) return fmt::format("AY envelope volume {} is out of range (0 to 31)", envelope_volume);
    // The comparisons refuse NaN too.
    if (!(tstates_per_sample >= 1.0 && tstates_per_sample <= kMaxTstatesPerSample)) {
        return fmt::format("AY T-states per sample {} is out of range (1 to {})", tstates_per_sample,
                           kMaxTstatesPerSample);
    }
    // Tested after the rate, which is its upper bound. `advance` makes samples once the sum
    // reaches that bound, so at the default rate of about 80.43 T-states a stored 80.5 is refused.
    if (!(tstate_accumulator >= 0.0 && tstate_accumulator < tstates_per_sample)) {
        return fmt::format("AY T-state accumulator {} is out of range (0 to below {})", tstate_accumulator,
                           tstates_per_sample);
    }
    if (!is_fraction(tick_fraction)) {
        return fmt::format("AY tick fraction {} is out of range (0 to below 1)", tick_fraction);
    }
    if (!is_fraction(envelope_tick_fraction)) {
        return fmt::format("AY envelope tick fraction {} is out of range (0 to below 1)", envelope_tick_fraction);
    }
    return std::nullopt;
}

void Ay::serialize(common::StateWriter& out) const {
    out.raw(register_values);
    out.u8(selected);
    for (const std::uint16_t counter : tone_counters) out.u16(counter);
    for (const bool output : tone_outputs) out.boolean(output);
    out.u16(noise_counter);
    out.u32(noise_lfsr);
    out.boolean(noise_output);
    out.u32(envelope_counter);
    out.u8(envelope_step);
    out.u8(envelope_volume);
    out.boolean(envelope_first_cycle);
    out.boolean(envelope_inverted);
    out.boolean(ay_mode);
    out.f64(tstates_per_sample);
    out.f64(tstate_accumulator);
    out.f64(tick_fraction);
    out.f64(envelope_tick_fraction);
}

common::Result<Ay> Ay::deserialize(common::StateReader& in) {
    Ay ay;
    in.raw(ay.register_values);
    ay.selected = in.u8();
    for (std::uint16_t& counter : ay.tone_counters) counter = in.u16();
    for (bool& output : ay.tone_outputs) output = in.boolean();
    ay.noise_counter = in.u16();
    ay.noise_lfsr = in.u32();
    ay.noise_output = in.boolean();
    ay.envelope_counter = in.u32();
    ay.envelope_step = in.u8();
    ay.envelope_volume = in.u8();
    ay.envelope_first_cycle = in.boolean();
    ay.envelope_inverted = in.boolean();
    ay.ay_mode = in.boolean();
    ay.tstates_per_sample = in.f64();
    ay.tstate_accumulator = in.f64();
    ay.tick_fraction = in.f64();
    ay.envelope_tick_fraction = in.f64();
    // A failed read is reported here with the reader's own error, before the range check could
    // describe values that were never properly read.
    if (!in.ok()) return in.error();
    if (auto broken = ay.broken_invariant()) in.fail(std::move(*broken));
    return common::decoded(in, std::move(ay));
}

}  // namespace spectrum
