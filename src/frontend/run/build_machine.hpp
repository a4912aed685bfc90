#pragma once
// A machine ready to run, built from a model choice and the run arguments:
// ROMs read and checked, the model constructed, the Next's SD cards in their
// slots, the tape inserted, the sample rate set and the host audio opened on
// the machine's sample ring.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "frontend/audio/alsa_backend.hpp"
#include "frontend/audio/audio_output.hpp"
#include "machines/machine.hpp"

namespace frontend::run {

inline constexpr std::uint32_t kDefaultSampleRate = 44100;

struct BuiltMachine {
    std::optional<audio::AudioOutput> audio_output;  // none without audio or when it could not open
    std::unique_ptr<machines::Machine> machine;
    std::uint32_t sample_rate = kDefaultSampleRate;
    std::optional<common::Error> tape_failure;  // the tape that would not go in, logged
};

// The host's default output device's default rate, else 44100.
std::uint32_t probe_sample_rate(audio::AudioBackend& audio);

// Configures the machine's sound at `sample_rate` and opens the host output
// on its new ring, with the --wav dump; none when it cannot open.
std::optional<audio::AudioOutput> open_machine_audio(machines::Machine& machine, std::uint32_t sample_rate,
                                                     const std::optional<std::filesystem::path>& wav_dump,
                                                     audio::AudioBackend& audio);

// `sd_read_only`: bit 0 opens slot 0 read-only, bit 8 slot 1. The SD images
// are for the Next; the tape and a failing audio output never fail the build.
common::Result<BuiltMachine> build_machine(machines::MachineKind kind, const std::optional<std::filesystem::path>& tape,
                                           bool open_audio, const std::optional<std::filesystem::path>& wav_dump,
                                           const std::filesystem::path& rom_dir,
                                           const std::optional<std::filesystem::path>& sd0,
                                           const std::optional<std::filesystem::path>& sd1, std::uint16_t sd_read_only,
                                           audio::AudioBackend& audio = audio::alsa_backend());

// Restores the --loadstate file `path` into the machine; the error names the
// option and the path.
common::Result<void> restore_savestate(machines::Machine& machine, const std::filesystem::path& path);

}  // namespace frontend::run
