#pragma once
// The run options that live in the machine, applied right after every build:
// tape mode, speed cap, the Next's switches, the ESP endpoint, per-source WAVE
// dumps, mixer gains, mouse and joysticks, the traces and the SLD files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "frontend/esp/endpoint_kind.hpp"
#include "machines/machine.hpp"

namespace frontend::run {

// The fields of the run arguments read here.
struct RunOptions {
    std::optional<std::uint8_t> tape_mode;  // 0 fast, 1 real
    bool cue_tape = false;  // no Play control: a tape loader starts the tape
    std::optional<std::uint8_t> max_speed;  // 0 3.5, 1 7, 2 14, 3 28 MHz
    bool no_mem_wait = false;
    bool no_im2_daisy = false;
    bool no_rtc = false;
    esp::EspEndpointKind esp_endpoint = esp::EspEndpointKind::Null;
    std::uint16_t esp_port = 11002;
    std::optional<std::filesystem::path> wav_sources;
    std::array<float, 4> gains{1.0f, 1.0f, 1.0f, 1.0f};  // master, DAC, AY, beeper
    bool mouse_enabled = true;
    std::uint8_t next_joy_left = 0;  // NextJoystickMode numbers
    std::uint8_t next_joy_right = 0;
    bool classic_kempston_enabled = true;
    std::uint8_t classic_interface = 0;
    std::optional<std::filesystem::path> pc_trace;
    std::uint32_t pc_trace_from = 0;  // inclusive frame numbers
    std::uint32_t pc_trace_to = 4294967295u;
    bool esxdos_trace = false;
    std::vector<std::filesystem::path> sld;
    std::optional<std::filesystem::path> program;  // the first --load file

    bool operator==(const RunOptions&) const = default;
};

// Warns "--pc-trace-from/-to: every traced frame is before frame N, where
// the machine starts" when the Next's trace range ends before `start_frame`,
// the machine's frame count when the run starts.
void warn_if_trace_behind(const machines::Machine& machine, const RunOptions& options, std::uint32_t start_frame);

// Wires the chosen ESP endpoint to the machine's UART, nothing for none or
// for a bridge that cannot listen (logged).
void attach_esp_endpoint(machines::Machine& machine, const RunOptions& options);

// Applies the options in their fixed order. Fails only when the --pc-trace
// file cannot be opened; the esxDOS trace and the SLD files are then left
// out, everything before is applied. The sample rate is the built machine's
// (the machine's per-source recorders take the rate it was configured with).
common::Result<void> setup_esp_and_traces(machines::Machine& machine, const RunOptions& options,
                                          std::uint32_t sample_rate);

}  // namespace frontend::run
