/*
 * Builds a machine in a fixed order: the sample rate is probed, the ROMs are read and the model
 * constructed, the tape goes in, and the audio output is opened last. The classic models and the
 * Next have separate builders that both return the machine through its base type. A ROM or SD card
 * failure ends the build with an error, while a tape failure is logged and carried in the result.
 * Savestates are restored by a separate call on a machine that already exists.
 */
#include "frontend/run/build_machine.hpp"

#include <array>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/run/rom_files.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/machine_interface.hpp"
#include "machines/spectrum_plus2a.hpp"

namespace frontend::run {
namespace {

using machines::MachineKind;
using Path = std::filesystem::path;
using MachineResult = common::Result<std::unique_ptr<machines::Machine>>;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::run");
    return instance;
}

MachineResult build_classic(MachineKind kind, const Path& rom_dir) {
    const auto names = rom_names(kind);
    std::array<std::vector<std::uint8_t>, 4> roms;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto rom = load_rom_file(rom_dir / names[i]);
        if (!rom) {
            // Models with one or two ROMs pass on the loader's error as it is. The four-ROM models
            // put the full list of needed files in front of it, since one missing file often means
            // the whole set is missing.
            if (names.size() < 4) return rom.take_error();
            return common::Error(fmt::format("Spectrum +{} requires four ROM files: plus3-0.rom through plus3-3.rom\n{}",
                                             kind == MachineKind::SpectrumPlus3 ? "3" : "2A", rom.error().message()));
        }
        // Entries past the model's own names stay empty: the 48K fills only roms[0], the 128K
        // roms[0] and roms[1]. The switch below must not use more than rom_names() gives for that
        // model.
        roms[i] = std::move(rom).value();
    }
    std::unique_ptr<machines::Machine> machine;
    switch (kind) {
    case MachineKind::Spectrum16K: machine = std::make_unique<machines::Spectrum16K>(roms[0]); break;
    case MachineKind::Spectrum48K: machine = std::make_unique<machines::Spectrum48K>(roms[0]); break;
    case MachineKind::Spectrum128K: machine = std::make_unique<machines::Spectrum128K>(roms[0], roms[1]); break;
    // Reached by the +2A and the +3, which share a class and a ROM set and differ in the flag. The
    // Next does not come here, because build_machine sends it to build_next.
    default:
        machine = std::make_unique<machines::SpectrumPlus2A>(
            std::array<machines::RomImage, 4>{roms[0], roms[1], roms[2], roms[3]}, kind == MachineKind::SpectrumPlus3);
    }
    return machine;
}

// The Next with its cards: slot 1 is tried only after slot 0 opened.
MachineResult build_next(const Path& rom_dir, const std::optional<Path>& sd0, const std::optional<Path>& sd1,
                         std::uint16_t sd_read_only) {
    auto next = machines::spectrum_next::SpectrumNext::from_rom_dir(rom_dir);
    if (!next) return next.take_error();
    auto machine = std::make_unique<machines::spectrum_next::SpectrumNextMachine>(std::move(next).value());
    const std::array<const std::optional<Path>*, 2> images{&sd0, &sd1};
    for (std::uint8_t slot = 0; slot < 2; ++slot) {
        if (!*images[slot]) continue;
        // Each slot has its flag in the low bit of its own byte: with 0x0100, slot 0 gives 0 and
        // is writable, while slot 1 is shifted by 8, gives 1 and is read-only.
        const bool read_only = ((sd_read_only >> (8 * slot)) & 1) != 0;
        // A card that cannot be attached fails the whole build, and the machine made so far is
        // dropped with the return.
        if (auto attached = machine->next().install_sd_card(slot, **images[slot], read_only, false); !attached) {
            return attached.take_error();
        }
    }
    return std::unique_ptr<machines::Machine>(std::move(machine));
}

}  // namespace

std::uint32_t probe_sample_rate(audio::AudioBackend& audio) {
    const auto device = audio.default_output_device();
    // A device that reports a rate of 0 is treated like one without a default configuration, so
    // the result is never 0.
    if (device && device->default_config && device->default_config->sample_rate != 0) {
        return device->default_config->sample_rate;
    }
    return kDefaultSampleRate;
}

std::optional<audio::AudioOutput> open_machine_audio(machines::Machine& machine, std::uint32_t sample_rate,
                                                     const std::optional<Path>& wav_dump, audio::AudioBackend& audio) {
    const std::uint16_t channels = machine.kind() == MachineKind::SpectrumNext ? 2 : 1;
    // configure_audio runs while the arguments are evaluated, so the machine is already set to
    // this rate when the host output is opened.
    return audio::open_audio_output(audio, machine.configure_audio(sample_rate), sample_rate, channels, wav_dump);
}

common::Result<BuiltMachine> build_machine(MachineKind kind, const std::optional<Path>& tape, bool open_audio,
                                           const std::optional<Path>& wav_dump, const Path& rom_dir,
                                           const std::optional<Path>& sd0, const std::optional<Path>& sd1,
                                           std::uint16_t sd_read_only, audio::AudioBackend& audio) {
    const bool next = kind == MachineKind::SpectrumNext;
    if (!next && (sd0 || sd1)) {
        logger()->debug("sd: no card attached — the {} has no SD slots", machines::display_name(kind));
    }

    BuiltMachine built;
    // Without audio the rate keeps its default of 44100 and the backend is not touched.
    if (open_audio) built.sample_rate = probe_sample_rate(audio);

    auto machine = next ? build_next(rom_dir, sd0, sd1, sd_read_only) : build_classic(kind, rom_dir);
    if (!machine) return machine.take_error();
    built.machine = std::move(machine).value();

    if (tape) {
        // The message is logged before take_error() moves the error into the result, where the
        // caller can still find it after a build that otherwise succeeded.
        if (auto inserted = built.machine->insert_tape(*tape); !inserted) {
            logger()->error("failed to load tape {}: {}", common::utf8_lossy(tape->native()),
                            inserted.error().message());
            built.tape_failure = inserted.take_error();
        }
    }

    // Opened after every step that can fail the build, so an early return leaves no host output
    // behind.
    if (open_audio) built.audio_output = open_machine_audio(*built.machine, built.sample_rate, wav_dump, audio);
    return built;
}

common::Result<void> restore_savestate(machines::Machine& machine, const Path& path) {
    auto bytes = common::read_file(path);
    // A read failure and a rejected state are brought into one result, so that both get the same
    // context on the next line.
    common::Result<void> loaded = bytes ? machine.load_state(*bytes) : common::Result<void>(bytes.take_error());
    return std::move(loaded).context("--loadstate " + common::utf8_lossy(path.native()));
}

}  // namespace frontend::run
