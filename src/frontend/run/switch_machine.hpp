#pragma once
// Replacing the running machine by another model. The old machine first lets
// go of what it holds of the host — its sound output (a --wav dump is
// finalised), its ESP endpoint (a bridge stops its thread and frees its
// port), its SD images' write-back and locks — so that the new machine can
// take them. When the new one cannot be built, the old machine takes them
// back and runs on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "frontend/audio/alsa_backend.hpp"
#include "frontend/audio/audio_output.hpp"
#include "frontend/run/run_options.hpp"
#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::run {

// The run arguments a new machine is built from, as start-up hands them to
// build_machine and setup_esp_and_traces.
struct SwitchArguments {
    std::optional<std::filesystem::path> tape;
    std::optional<std::filesystem::path> wav_dump;
    std::filesystem::path rom_dir;
    std::optional<std::filesystem::path> sd0;
    std::optional<std::filesystem::path> sd1;
    std::uint16_t sd_read_only = 0;  // as build_machine takes it
    RunOptions options;
};

enum class SwitchOutcome : std::uint8_t {
    Installed,  // the new machine runs with a fresh session
    Kept,       // the build failed; the old machine runs on
};

// Builds `kind` with its sound opened and, when that works, puts it in place
// of `machine` and `audio_output`, applies the run options and gives it a
// fresh session that keeps the controller, the switch record, which is
// marked done (or failed with a run-option error, the new machine running),
// and the live DZRP session's breakpoints, placed on the new machine.
// A failed build is logged "cannot switch to …" and recorded as failed.
SwitchOutcome switch_machine(machines::MachineKind kind, const SwitchArguments& arguments,
                             std::unique_ptr<machines::Machine>& machine,
                             std::optional<audio::AudioOutput>& audio_output, session::DebugSession& session,
                             audio::AudioBackend& audio = audio::alsa_backend());

}  // namespace frontend::run
