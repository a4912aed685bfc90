#pragma once
// AY-3-8912 programmable sound generator: three square-wave tones, a noise
// generator and an envelope, clocked by CPU T-states (one generator tick is
// 16 T-states) and sampled by averaging each channel over a sample's span.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"

namespace spectrum {

struct Ay {
    static constexpr double kDefaultTstatesPerSample = 3546900.0 / 44100.0;
    static constexpr std::uint32_t kTstatesPerTick = 16;
    // At least one sample per second of the 128K clock.
    static constexpr double kMaxTstatesPerSample = 3546900.0;

    // Saved state, in savestate order.
    std::array<std::uint8_t, 16> register_values{};
    std::uint8_t selected = 0;
    std::array<std::uint16_t, 3> tone_counters{};
    std::array<bool, 3> tone_outputs{};
    std::uint16_t noise_counter = 0;
    std::uint32_t noise_lfsr = 1;
    bool noise_output = false;
    std::uint32_t envelope_counter = 0;
    std::uint8_t envelope_step = 0;
    std::uint8_t envelope_volume = 0;
    bool envelope_first_cycle = true;
    bool envelope_inverted = false;
    bool ay_mode = true;  // 16-level table; false: 32-level table
    double tstates_per_sample = kDefaultTstatesPerSample;
    double tstate_accumulator = 0.0;
    double tick_fraction = 0.0;
    double envelope_tick_fraction = 0.0;

    // Not saved: each channel's samples of the current frame, and their mix.
    std::array<std::vector<float>, 3> channel_samples;
    std::vector<float> mixed;

    Ay();

    // Power-on state of the registers and generators; the volume table, the
    // sample rate and the sample lists stay.
    void reset();

    void select_register(std::uint8_t value) { selected = value & 0x0F; }
    void write_register(std::uint8_t value);
    std::uint8_t read_register() const { return register_values[selected & 0x0F]; }

    // Sets the output rate as CPU T-states per sample; restarts the accumulator.
    void set_sample_rate(double tstates);

    // Runs the chip for the T-states of one processor step.
    void advance(std::uint32_t tstates) {
        tstate_accumulator += tstates;
        if (tstate_accumulator >= tstates_per_sample) produce_samples();
    }

    // Runs the chip for `steps` processor steps of `tstates` each; the sums
    // are rounded as by that many calls of `advance`.
    void advance_steps(std::uint32_t tstates, std::uint32_t steps) {
        for (std::uint32_t i = 0; i < steps; ++i) advance(tstates);
    }

    // The frame's mono mix, (A + B + C) / 3 × 0.5; empties the channel lists.
    // The returned samples stay valid until the next call.
    std::span<const float> mix_frame();

    // Empties the channel lists without mixing (no audio path).
    void discard_frame();

    // True when the record is one the chip can run: a restored record that
    // fails this must not be used.
    bool holds_invariants() const { return !broken_invariant(); }
    // The first field outside the chip's invariants, described; none when all hold.
    std::optional<std::string> broken_invariant() const;

    // Savestate record: the saved fields above in order (74 bytes). Decoding
    // refuses a record that breaks the invariants; the sample lists start empty.
    void serialize(common::StateWriter& out) const;
    static common::Result<Ay> deserialize(common::StateReader& in);

    static float volume(bool ay_mode, unsigned level_index);

private:
    // A chip whose sample lists have no room yet.
    struct Unbuffered {};
    explicit Ay(Unbuffered) {}

    void produce_samples();
};

}  // namespace spectrum
