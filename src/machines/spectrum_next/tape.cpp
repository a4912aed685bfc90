// Tapes on the Next: real-time playback only, as EAR edges on the tape clock
// (frame_start_tstate + frame T-state - tape_start).

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

constexpr std::uint64_t kTapeClock = 3546900;
constexpr std::uint64_t kMaxTapeFile = 16u << 20;

}  // namespace

common::Result<void> SpectrumNext::insert_tape_file(const std::filesystem::path& path) {
    auto bytes = common::read_file(path, kMaxTapeFile);
    if (!bytes) return bytes.take_error().context(fmt::format("failed to read tape: {}", path.string()));
    const std::string extension = spectrum::tape_extension(path);
    tape_name = spectrum::tape_file_name(path);
    tape_path = path;
    tape_player = spectrum::TapePlayer{};
    auto loaded = spectrum::load_tape(extension, *bytes, kTapeClock, false);
    if (!loaded) return loaded.take_error();
    tape_player = std::move(loaded->player);
    tape_playing = true;
    tape_start = frame_start_tstate;
    return {};
}

common::Result<void> SpectrumNext::rewind_tape() {
    if (!tape_path) return {};
    const std::filesystem::path path = *tape_path;
    auto inserted = insert_tape_file(path);
    if (inserted) tape_playing = false;
    return inserted;
}

void SpectrumNext::set_tape_mode(std::uint8_t mode) {
    if (mode != 0) return;
    common::log::get("machines::spectrum_next::machine")
        ->warn("tape: the Next has no ROM-trap loader; staying in real-time (edge) mode");
}

void SpectrumNext::set_tape_playing(bool playing) {
    // The tape clock stands still while the tape is stopped.
    if (playing && !tape_playing) tape_start = tape_player.start_to_resume_at(frame_start_tstate + carried_frame_ts);
    tape_playing = playing;
}

std::optional<TapeStatus> SpectrumNext::tape_status() const {
    if (!tape_name || tape_player.total_edges == 0) return std::nullopt;
    return TapeStatus{*tape_name, tape_player.progress(), tape_player.seconds_left()};
}

}  // namespace machines::spectrum_next
