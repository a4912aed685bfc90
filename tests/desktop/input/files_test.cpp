/*
 * Checks how a chosen or dropped file becomes requests in SharedState, and which machine it calls
 * for. machine_for_file goes by the extension, and for .sna and .z80 by the size or header of the
 * file too. apply_file_choice stores a path, queue entry or debugger request according to the
 * dialog's purpose, and returns an action only when the user has to be told something. Fields are
 * reset between steps where a leftover value could hide a failure.
 */
#include "desktop/input/files.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace desktop::input {
namespace {

namespace fs = std::filesystem;
using frontend::session::FileDialogPurpose;
using frontend::session::SharedState;
using machines::MachineKind;

// A .z80 header: PC at 6, the extra header's length at 30, hardware at 34.
std::vector<std::uint8_t> z80(std::uint16_t pc, std::uint16_t extra, std::uint8_t hardware, std::size_t size = 36) {
    std::vector<std::uint8_t> bytes(size);
    // Stores the low byte first and skips a value that does not fit whole, so a short size cannot
    // write past the end. For 0x8000 at 6 it puts 0x00 at 6 and 0x80 at 7.
    const auto put = [&](std::size_t at, std::uint16_t value) {
        if (at + 1 < size) {
            bytes[at] = static_cast<std::uint8_t>(value);
            bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    };
    put(6, pc);
    put(30, extra);
    // A size of 35 still holds this byte, so short.z80 has the bytes of v2_128.z80 less the last
    // one. Its expected 48K shows that 35 bytes are too few for the hardware value to count.
    if (size > 34) bytes[34] = hardware;
    return bytes;
}

TEST(Files, MachineForFile) {
    const fs::path dir = test_support::scratch_dir("desktop_input_machine_for_file");
    constexpr auto k16 = MachineKind::Spectrum16K;
    constexpr auto k48 = MachineKind::Spectrum48K;
    constexpr auto k128 = MachineKind::Spectrum128K;
    constexpr auto plus3 = MachineKind::SpectrumPlus3;
    constexpr auto next = MachineKind::SpectrumNext;
    struct Row {
        const char* name;
        // Empty means that no file is written: the row then tests the name alone or, for
        // missing.sna, a file that cannot be read.
        std::vector<std::uint8_t> bytes;
        MachineKind current;
        // No value means that no change of machine is called for. A .tzx gives the 128K on a Next
        // but nothing on a 48K, while plain.sna names the 48K even when that is the current
        // machine.
        std::optional<MachineKind> expected;
    } const rows[] = {
        {"game.NEX", {}, k48, next},
        {"a.Fxi", {}, k48, next},
        {"b.snx", {}, k48, next},
        {"disk.dsk", {}, k48, plus3},
        {"disk.EDSK", {}, next, plus3},
        {"tape.tzx", {}, next, k128},
        {"tape.tzx", {}, k48, std::nullopt},
        {"tape.TAP", {}, next, k128},
        {"big.sna", std::vector<std::uint8_t>(131103), next, k128},
        {"small.sna", std::vector<std::uint8_t>(16411), k48, k16},
        {"plain.sna", std::vector<std::uint8_t>(49179), k48, k48},
        {"missing.sna", {}, next, k48},
        {"v1.z80", z80(0x8000, 0, 0), k128, k48},
        {"v2_128.z80", z80(0, 23, 3), k48, k128},
        {"v2_128b.z80", z80(0, 23, 4), k48, k128},
        {"v2_other.z80", z80(0, 23, 5), k48, k48},
        {"v3_128.z80", z80(0, 54, 4), k48, k128},
        {"v3_128b.z80", z80(0, 55, 5), k48, k128},
        {"v3_other.z80", z80(0, 54, 3), k48, k48},
        {"v3_odd.z80", z80(0, 30, 4), k48, k48},
        {"short.z80", z80(0, 23, 3, 35), k128, k48},
        {".z80", z80(0, 23, 3), k48, std::nullopt},
        {"README", {}, k48, std::nullopt},
        {"notes.txt", {}, next, std::nullopt},
        {"odd.ta", {}, next, std::nullopt},
        {"archive.tzxx", {}, next, std::nullopt},
        {"..", {}, next, std::nullopt},
        {"bad\xff.nex", {}, k48, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir / row.name;
        if (!row.bytes.empty()) test_support::write_file(path, row.bytes);
        // A .sna is told by its size: 16411 bytes is 16 KiB + 27, 49179 is 48 KiB + 27. In a .z80
        // the hardware value depends on the extra length: 3 means a 128K at 23 but not at 54, and
        // 5 means one at 55 but not at 23.
        EXPECT_EQ(machine_for_file(path, row.current), row.expected);
    }
    // An unreadable .z80 falls back to the 48K even when another machine is current.
    EXPECT_EQ(machine_for_file(dir / "missing.z80", k128), k48);
    EXPECT_EQ(machine_for_file("/", k48), std::nullopt);
}

TEST(Files, ApplyFileChoiceStoresEachPurposesRequest) {
    const fs::path dir = test_support::scratch_dir("desktop_input_apply_file_choice");
    SharedState shared;
    shared.current_machine = MachineKind::Spectrum48K;

    // False means that no action follows. The file does not exist in dir, so its extension alone
    // picks the Next.
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::Open, 0, dir / "game.NEX"));
    EXPECT_EQ(shared.machine_request, MachineKind::SpectrumNext);
    EXPECT_EQ(shared.open_path, dir / "game.NEX");
    // Cleared so that the next check can tell that README makes no machine request, although its
    // path is stored all the same.
    shared.machine_request.reset();
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::Open, 0, dir / "README"));
    EXPECT_FALSE(shared.machine_request);
    EXPECT_EQ(shared.open_path, dir / "README");

    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::InsertTape, 0, "t.tzx"));
    EXPECT_EQ(shared.tape_path, fs::path("t.tzx"));
    EXPECT_TRUE(shared.tape_play);

    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::AttachSdCard, 1, "one.img"));
    // Both requests must stay, in the order chosen and each with its own number; a single field
    // would keep just the second.
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::AttachSdCard, 0, "two.img"));
    EXPECT_EQ(shared.sd_attach_queue,
              (std::vector<frontend::session::SdAttachRequest>{{1, "one.img"}, {0, "two.img"}}));

    using frontend::session::DebuggerCode;
    using frontend::session::DebuggerRequest;
    // A pending request of another kind, to show that loading symbols replaces it.
    shared.debugger_request = DebuggerRequest{DebuggerCode::ConsoleCommand, 0, 0, "help"};
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::LoadSymbols, 0, "game.map"));
    EXPECT_EQ(shared.debugger_request, (DebuggerRequest{DebuggerCode::LoadSymbols, 0, 0, "game.map"}));

    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::SaveState, 0, "s.qlsv"));
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::LoadState, 0, "l.qlsv"));
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::InsertDiskA, 0, "a.dsk"));
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::SaveDiskA, 0, "b.dsk"));
    EXPECT_EQ(shared.save_state_path, fs::path("s.qlsv"));
    EXPECT_EQ(shared.load_state_path, fs::path("l.qlsv"));
    EXPECT_EQ(shared.disk_path, fs::path("a.dsk"));
    EXPECT_EQ(shared.disk_save_path, fs::path("b.dsk"));
}

// Every file dialog opens where a file was last chosen, whatever it was for.
TEST(Files, FileDialogsOpenInTheFolderOfTheLastChoice) {
    SharedState shared;
    using frontend::session::file_dialog_folder;
    EXPECT_EQ(file_dialog_folder(shared), std::nullopt) << "the toolkit's choice at first";
    // The folder comes from the path's text, so neither folder nor file has to exist.
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::InsertTape, 0, "/home/user/tapes/Jetpac.tzx"));
    EXPECT_EQ(file_dialog_folder(shared), fs::path("/home/user/tapes"));
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::AttachSdCard, 0, "/mnt/cards/next.img"));
    EXPECT_EQ(file_dialog_folder(shared), fs::path("/mnt/cards"));
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::SaveState, 0, "bare.qlsv"));
    EXPECT_EQ(file_dialog_folder(shared), fs::path("/mnt/cards")) << "a name without a folder keeps the last one";
}

TEST(Files, ScreenshotIsWrittenWithTheLockFreeAndAFailureBecomesAMessage) {
    const fs::path dir = test_support::scratch_dir("desktop_input_screenshot");
    SharedState shared;
    bool lock_was_free = false;
    std::uint32_t seen_width = 0;
    // Saves nothing: it notes whether the mutex could be taken during the call and which width it
    // was given. The empty result means success, so no message follows.
    const ScreenshotWriter probe = [&](const fs::path&, std::uint32_t width, std::uint32_t,
                                       std::span<const std::uint8_t>) -> common::Result<void> {
        std::unique_lock lock(shared.mutex, std::try_to_lock);
        lock_was_free = lock.owns_lock();
        seen_width = width;
        return {};
    };
    EXPECT_FALSE(apply_file_choice(shared, FileDialogPurpose::SaveScreenshot, 0, dir / "a.png", probe));
    EXPECT_TRUE(lock_was_free);
    EXPECT_EQ(seen_width, frontend::session::kInitialFrameWidth);

    // The real writer into a folder that cannot be written, even by root:
    // the "folder" is a file.
    const fs::path closed = dir / "closed";
    test_support::write_file(closed, {1});
    // With no writer passed, the default one runs, and its error comes back as an action for the
    // caller to show.
    const std::optional<frontend::session::UiAction> follow_up =
        apply_file_choice(shared, FileDialogPurpose::SaveScreenshot, 0, closed / "shot.png");
    ASSERT_TRUE(follow_up);
    const auto& message = std::get<frontend::session::ui_action::Message>(*follow_up);
    EXPECT_EQ(message.title, "Screenshot");
    EXPECT_EQ(message.heading, "Couldn't save the screenshot");
    EXPECT_EQ(message.kind, frontend::session::MessageKind::Error);
    EXPECT_NE(message.message.find("shot.png"), std::string::npos) << message.message;
    EXPECT_FALSE(fs::exists(closed / "shot.png"));
    EXPECT_FALSE(shared.open_path || shared.save_state_path || shared.machine_request || shared.debugger_request);
}

TEST(Files, DroppedFilesOpenTheFirstThatTheProgramOpens) {
    SharedState shared;
    shared.current_machine = MachineKind::SpectrumNext;
    // The only dot in .tzx comes first, so that name has no extension. GAME.TZX is therefore the
    // first usable path, and other.sna after it is ignored.
    const std::vector<fs::path> paths = {"notes.txt", ".tzx", "GAME.TZX", "other.sna"};
    open_dropped_files(shared, paths);
    EXPECT_EQ(shared.open_path, fs::path("GAME.TZX"));
    EXPECT_EQ(shared.machine_request, MachineKind::Spectrum128K);
    shared.open_path.reset();
    // With no usable path the message names just the first one, and open_path stays empty.
    open_dropped_files(shared, std::vector<fs::path>{"/tmp/notes.png", "README"});
    EXPECT_FALSE(shared.open_path);
    EXPECT_EQ(shared.message,
              (frontend::session::MessageBox{
                  "Open Failed",
                  "Could not open /tmp/notes.png:\nnot a snapshot, tape or disk (.nex .fxi .snx .sna .z80 .tap .tzx .dsk .edsk)"}));
}

}  // namespace
}  // namespace desktop::input
