/*
 * Carries out three run modes, each ending in a process status: 0 for success, 1 for a failure.
 * inspect_snapshot checks and loads a file, has snapshot_text describe it and writes the result in
 * one piece. run_tests prepares an optional script, runs a test file and may then store the ROM
 * folder. run_capture hands its arguments to the headless runner. The last two pass the stop flag
 * on to the code they start.
 */
#include "cli/run_modes.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/run_files.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "debugger/script/script.hpp"
#include "frontend/headless/capture_run.hpp"
#include "frontend/headless/test_file_run.hpp"
#include "frontend/run/rom_files.hpp"

namespace cli {
namespace {

// The logger is fetched on the first call, not during static initialisation, and kept for later
// calls.
const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("quorlan");
    return instance;
}

std::string shown(const frontend::run::Path& path) { return common::shown_path(path); }

std::string register_lines(const spectrum::SnapshotRegisters& r) {
    return fmt::format(
        "pc={:04X} sp={:04X} af={:04X} bc={:04X} de={:04X} hl={:04X} ix={:04X} iy={:04X}\n"
        "af'={:04X} bc'={:04X} de'={:04X} hl'={:04X} i={:02X} r={:02X} im={} iff1={:d} iff2={:d} border={}",
        r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.ix, r.iy, r.af_alt, r.bc_alt, r.de_alt, r.hl_alt, r.reg_i, r.reg_r, r.im,
        r.iff1, r.iff2, r.border);
}

// Scans eight banks of 16384 bytes, so ram must hold 131072 bytes; bank 3, for example, starts at
// offset 49152. The numbers come out in ascending order, and the list is empty when all of the
// memory is zero.
std::vector<int> nonzero_banks(const spectrum::Snapshot128& snapshot) {
    constexpr std::size_t kBank = 16384;
    std::vector<int> banks;
    for (std::size_t bank = 0; bank < 8; ++bank) {
        const auto first = snapshot.ram.begin() + static_cast<std::ptrdiff_t>(bank * kBank);
        if (std::any_of(first, first + kBank, [](std::uint8_t byte) { return byte != 0; })) {
            banks.push_back(static_cast<int>(bank));
        }
    }
    return banks;
}

}  // namespace

std::string snapshot_text(const spectrum::LoadedSnapshot& snapshot) {
    if (const auto* s48 = std::get_if<spectrum::Snapshot48>(&snapshot)) {
        return fmt::format("format: 48K SNA/Z80\n{}\nram: 48K image $4000-$FFFF (banks 5,2,0)", register_lines(*s48));
    }
    // std::get throws if the variant holds another type, so a further snapshot format would need
    // its own branch before this line.
    const auto& s128 = std::get<spectrum::Snapshot128>(snapshot);
    const std::uint8_t port = s128.port_7ffd;
    // Bits 0 to 2 of the port give the bank, bit 3 the shadow flag and bit 4 the ROM. A port of
    // $1B therefore prints as bank3, ROM1 and shadow=1.
    return fmt::format("format: 128K SNA/Z80\n{}\n$7FFD={:02X} (bank{} at $C000, ROM{}, shadow={}) banks-nonzero=[{}]",
                       register_lines(s128), port, port & 7, (port >> 4) & 1, (port >> 3) & 1,
                       fmt::join(nonzero_banks(s128), ", "));
}

int inspect_snapshot(const frontend::run::Path& path, std::FILE* out) {
    // Checking first gives a missing file or a folder a plain reason before the loader is tried.
    if (const auto problem = unreadable_file(path)) {
        logger()->error("--inspect-snapshot {}: {}", shown(path), *problem);
        return 1;
    }
    auto snapshot = spectrum::load_snapshot_file(path);
    if (!snapshot) {
        logger()->error("--inspect-snapshot {}: {}", shown(path), snapshot.error().to_string());
        return 1;
    }
    const std::string text = fmt::format("{}: {}\n", shown(path), snapshot_text(*snapshot));
    // fwrite may only fill the stream's buffer, so the flush is needed for a full disk or closed
    // pipe to show before 0 is returned.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        logger()->error("--inspect-snapshot {}: writing the output: {}", shown(path), common::errno_text());
        return 1;
    }
    return 0;
}

int run_tests(const frontend::run::Args& args, std::FILE* out, const std::atomic<bool>* stop) {
    // This function owns the script and lends the test run a raw pointer, so it must live until
    // run_test_file returns. It stays null without a script argument.
    std::unique_ptr<debugger::script::Script> script;
    if (args.script) {
        script = debugger::script::build_script_engine({.stop = stop});
        auto text = common::read_file(*args.script);
        // A failed read and a failed load end up in the same Result, so one branch below reports
        // either.
        common::Result<void> loaded =
            text ? debugger::script::load_script(
                       *script, std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                       args.script->filename().string())
                 : common::Result<void>(text.take_error());
        if (!loaded) {
            logger()->error("script {}: {}", shown(*args.script), loaded.error().to_string());
            return 1;
        }
    }
    // A card is handed on only when its override flag is set; otherwise its slot is empty even if
    // args holds a path for it.
    const frontend::headless::TestFileInputs inputs{
        .tests = *args.run_tests,
        .image_org = args.image_org,
        .cards = {args.sd0_override ? args.sd0 : std::nullopt, args.sd1_override ? args.sd1 : std::nullopt},
        .roms_dir = args.roms_dir,
        .boot_cache = !args.no_boot_cache,
        .script = script.get(),
        .stop = stop,
    };
    // The result has two levels: an error means the run itself failed and is logged here, while a
    // false value means it finished without passing. Both give status 1, but only a finished run
    // goes on to the ROM folder step.
    auto passed = frontend::headless::run_test_file(inputs, out);
    if (!passed) {
        // The run escaped the names, paths and fields it quotes; what is left
        // to escape here are controls other than the messages' own line breaks.
        logger()->error("{}", common::escape_controls(passed.error().to_string(), true));
        return 1;
    }
    // The tests ran: a --roms-dir that holds the Next's ROM is stored, as
    // after any run that could have read it.
    if (frontend::run::missing_roms(machines::MachineKind::SpectrumNext, args.roms_dir).empty()) {
        frontend::run::persist_roms_dir(args);
    }
    return *passed ? 0 : 1;
}

int run_capture(const frontend::run::Args& args, const std::atomic<bool>* stop) {
    if (auto run = frontend::headless::run_headless(args, stop); !run) {
        logger()->error("headless capture failed: {}", run.error().to_string());
        return 1;
    }
    // Reached only after a successful run; with both options given, both lines are logged.
    if (args.video) logger()->info("saved video to {}", shown(*args.video));
    if (args.screenshot) logger()->info("saved screenshot to {}", shown(*args.screenshot));
    return 0;
}

}  // namespace cli
