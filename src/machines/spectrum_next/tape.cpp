// Tapes on the Next: real-time playback only, as EAR edges on the tape clock
// (frame_start_tstate + frame T-state - tape_start).

#include <utility>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

constexpr std::uint64_t kTapeClock = 3546900;
constexpr std::uint64_t kMaxTapeFile = 16u << 20;

// The lower-cased text after the last dot of the file name (a leading dot
// does not count); empty when there is none or it is not UTF-8.
std::string extension_of(const std::filesystem::path& name) {
    const std::string& text = name.native();
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = text.substr(dot + 1);
    if (!common::is_utf8(extension)) return {};
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}  // namespace

common::Result<void> SpectrumNext::insert_tape_file(const std::filesystem::path& path) {
    auto bytes = common::read_file(path, kMaxTapeFile);
    if (!bytes) return bytes.take_error().context(fmt::format("failed to read tape: {}", path.string()));
    const std::filesystem::path name = path.filename();
    const std::string extension = extension_of(name);
    if (name.empty() || name == "." || name == "..") {
        tape_name.reset();
    } else {
        tape_name = common::utf8_lossy(name.native());
    }
    tape_path = path;
    tape_path_warned.reset();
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
    if (mode != 0 || std::exchange(told_no_trap, true)) return;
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
    return TapeStatus{*tape_name, tape_player.progress(), tape_player.seconds_left(), tape_playing};
}

}  // namespace machines::spectrum_next
