/*
 * Turns a path chosen in a dialog or dropped on the window into requests in the shared state,
 * which are only stored here and not carried out. Opening first works out from the extension, and
 * for some kinds from the size or header, which machine the file needs, then stores the machine
 * and the path together. File access stays outside the shared state's lock. Screenshots are the
 * exception: they are written straight away, and a failure comes back as a message.
 */
#include "desktop/input/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "capture/png_screenshot.hpp"
#include "common/ascii.hpp"
#include "common/fd.hpp"
#include "common/little_endian.hpp"
#include "common/utf8.hpp"

namespace desktop::input {

using frontend::session::FileDialogPurpose;
using frontend::session::SharedState;
using frontend::session::UiAction;
using machines::MachineKind;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t z80_header_size = 36;

// The lower-cased text after the last "." of the path's file name; none for
// a name without one, one whose only "." comes first, or a name that is no
// plain UTF-8 file name.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !common::is_utf8(name)) return std::nullopt;
    // Only the last dot counts: "game.tar.Z80" gives "z80", ".z80" gives none, and "game." gives
    // an empty text that matches no known extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return common::lower_ascii(std::string_view(name).substr(dot + 1));
}

// Up to the first 36 bytes of the file; fewer when it is shorter or cannot
// be read.
std::vector<std::uint8_t> read_z80_header(const fs::path& path) {
    std::vector<std::uint8_t> header(z80_header_size);
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    std::size_t filled = 0;
    while (filled < header.size()) {
        const ssize_t n = ::read(fd.get(), header.data() + filled, header.size() - filled);
        // A signal can interrupt a read before any byte arrives; that is no error, so the read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        // The end of the file and a real error both stop here, keeping the bytes read so far.
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    header.resize(filled);
    return header;
}

}  // namespace

// The hardware byte at 34 is read together with the length at 30, because the same value counts
// differently: 3 means a 128K only with length 23, 5 only with 54 or 55, and 4 with all three.
// Length 54 with hardware 3 therefore gives a 48K, as does every other combination.
MachineKind z80_machine(std::span<const std::uint8_t> header) {
    if (header.size() < z80_header_size) return MachineKind::Spectrum48K;
    if (common::read_u16le(header, 6) != 0) return MachineKind::Spectrum48K;
    const std::uint16_t extra = common::read_u16le(header, 30);
    const std::uint8_t hardware = header[34];
    if (extra == 23 && (hardware == 3 || hardware == 4)) return MachineKind::Spectrum128K;
    if ((extra == 54 || extra == 55) && (hardware == 4 || hardware == 5)) return MachineKind::Spectrum128K;
    return MachineKind::Spectrum48K;
}

std::optional<MachineKind> machine_for_file(const fs::path& path, MachineKind current) {
    const std::optional<std::string> extension = extension_of(path);
    if (!extension) return std::nullopt;
    if (*extension == "edsk" || *extension == "dsk") return MachineKind::SpectrumPlus3;
    if (*extension == "nex" || *extension == "snx" || *extension == "fxi") return MachineKind::SpectrumNext;
    if (*extension == "sna") {
        // The error_code overload does not throw; a file whose size cannot be read is treated as a
        // 48K snapshot, like one of any other size.
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        if (!error && size == 131103) return MachineKind::Spectrum128K;
        if (!error && size == 16411) return MachineKind::Spectrum16K;
        return MachineKind::Spectrum48K;
    }
    if (*extension == "z80") return z80_machine(read_z80_header(path));
    if (*extension == "tap" || *extension == "tzx") {
        // Tapes ask for a change only when the Next is running; on the other machines they fall
        // through to none and the current one stays.
        if (current == MachineKind::SpectrumNext) return MachineKind::Spectrum128K;
    }
    return std::nullopt;
}

namespace {

// Open: the machine switch the file needs, then the file. The file is looked
// at before the lock is taken.
void request_open(SharedState& shared, const fs::path& path) {
    MachineKind current{};
    {
        // The lock is released again before machine_for_file, which may read from a slow disk.
        std::lock_guard lock(shared.mutex);
        current = shared.current_machine;
    }
    const std::optional<MachineKind> needed = machine_for_file(path, current);
    std::lock_guard lock(shared.mutex);
    // Compared with the machine running now, not with the copy taken earlier, as it may have
    // changed while the file was examined. Request and path are stored under one lock, so a reader
    // holding it sees both.
    if (needed && *needed != shared.current_machine) shared.machine_request = *needed;
    shared.open_path = path;
}

std::optional<UiAction> save_screenshot(SharedState& shared, const fs::path& path,
                                        const ScreenshotWriter& write_screenshot) {
    frontend::session::FrameImage frame;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    {
        // Image and size are taken under one lock so that they belong to the same frame; the
        // writing happens after it is released.
        std::lock_guard lock(shared.mutex);
        frame = shared.frame_image;
        width = shared.frame_width;
        height = shared.frame_height;
    }
    // Before there is a frame the writer receives an empty span, and its result decides whether a
    // message follows.
    const std::span<const std::uint8_t> rgb = frame ? std::span<const std::uint8_t>(*frame) : std::span<const std::uint8_t>{};
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // An empty std::function tests false, so the default argument selects the PNG writer.
    const common::Result<void> written =
        write_screenshot ? write_screenshot(path, w, h, rgb) : capture::write_png_screenshot(path, w, h, rgb);
    if (written) return std::nullopt;
    return frontend::session::ui_action::Message{written.error().to_string(), "Screenshot",
                                                 "Couldn't save the screenshot",
                                                 frontend::session::MessageKind::Error};
}

}  // namespace

std::optional<UiAction> apply_file_choice(SharedState& shared, FileDialogPurpose purpose, std::uint8_t slot,
                                          const fs::path& path, const ScreenshotWriter& write_screenshot) {
    using frontend::session::DebuggerCode;
    using frontend::session::DebuggerRequest;
    frontend::session::remember_file_dialog_folder(shared, path);
    switch (purpose) {
        // These two purposes take the lock themselves and touch files, so they are finished before
        // the lock below is taken.
        case FileDialogPurpose::Open: request_open(shared, path); return std::nullopt;
        case FileDialogPurpose::SaveScreenshot: return save_screenshot(shared, path, write_screenshot);
        default: break;
    }
    std::lock_guard lock(shared.mutex);
    switch (purpose) {
        case FileDialogPurpose::SaveState: shared.save_state_path = path; break;
        case FileDialogPurpose::LoadState: shared.load_state_path = path; break;
        case FileDialogPurpose::LoadSymbols:
            shared.debugger_request = DebuggerRequest{DebuggerCode::LoadSymbols, 0, 0, path.string()};
            break;
        case FileDialogPurpose::InsertTape:
            shared.tape_path = path;
            // Choosing a tape also asks for it to start playing.
            shared.tape_play = true;
            break;
        case FileDialogPurpose::InsertDiskA: shared.disk_path = path; break;
        case FileDialogPurpose::SaveDiskA: shared.disk_save_path = path; break;
        case FileDialogPurpose::AttachSdCard:
            // Queued, unlike the single paths above, where a later choice replaces an earlier one:
            // two cards chosen in quick succession both stay.
            shared.sd_attach_queue.push_back({slot, path});
            // The comparison gives index 0 for slot 0 and index 1 for any other slot.
            shared.sd_choice_to_config[slot != 0] = true;
            break;
        case FileDialogPurpose::Open:
        case FileDialogPurpose::SaveScreenshot: break;
    }
    return std::nullopt;
}

void open_dropped_files(SharedState& shared, std::span<const fs::path> paths) {
    // The same nine extensions that machine_for_file knows; one added only there would still be
    // refused when dropped.
    static constexpr std::array<std::string_view, 9> openable = {"nex", "fxi", "snx", "sna", "z80",
                                                                 "tap", "tzx", "dsk", "edsk"};
    for (const fs::path& path : paths) {
        const std::optional<std::string> extension = extension_of(path);
        if (extension && std::find(openable.begin(), openable.end(), *extension) != openable.end()) {
            request_open(shared, path);
            return;
        }
    }
    // Nothing was dropped, and the message below needs a first path to name.
    if (paths.empty()) return;
    std::string kinds;
    // Builds ".nex .fxi .snx" and so on, with the space left out before the first one.
    for (const std::string_view extension : openable) kinds += fmt::format("{}.{}", kinds.empty() ? "" : " ", extension);
    std::lock_guard lock(shared.mutex);
    shared.message = frontend::session::MessageBox{
        "Open Failed", fmt::format("Could not open {}:\nnot a snapshot, tape or disk ({})",
                                   common::utf8_lossy(paths.front().native()), kinds)};
}

}  // namespace desktop::input
