/*
 * Decides how a --load program gets into a booted machine and reports how the run went.
 * nexload_load reads the header of a .nex and picks one of two paths from it: the file is placed
 * on the SD card and a dot command is started, or the machine's own loader takes it, followed by
 * the further files. check_programs tries the same files beforehand on a throwaway machine.
 * report_status has to be called later and repeatedly, since the dot command has only been started
 * when nexload_load returns.
 */
#include "frontend/nexload/nexload.hpp"

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "spectrum/fxi.hpp"
#include "spectrum/nex.hpp"
#include "spectrum/snapshot.hpp"

namespace frontend::nexload {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::nexload");
    return instance;
}

// A program's path may come from a test file: outside text, escaped.
std::string shown(const Path& path) { return common::shown_path(path); }

// An explicit route wins over the header and the card: Nexload gives true even with no card, which
// load_from_card then turns into an error. With Auto, a program whose two header fields are both 0
// is written into RAM even when a card is present.
bool takes_nexload_route(const spectrum::NexHeader& header, bool card_in_slot0, Route route) {
    switch (route) {
        case Route::Inject:
            return false;
        case Route::Nexload:
            return true;
        case Route::Auto:
            break;
    }
    return card_in_slot0 && (header.extra_files != 0 || header.file_handle_address != 0);
}

// Both refusals come before the first file is placed, so a call that cannot work leaves the card
// alone. The program and its companions are all placed before the command starts, as the program
// may open them once it runs.
common::Result<void> load_from_card(machines::Machine& machine, const Path& path, const spectrum::NexHeader& header,
                                    std::span<const Path> load_with, std::span<const Path> then_load) {
    if (!then_load.empty()) {
        return common::Error(fmt::format(
            "{} loads through .nexload, which has not loaded it when {} would go in: pass --nex-route inject to load "
            "it first",
            shown(path), shown(then_load.front())));
    }
    if (!machine.sd_slot_info().first) return common::Error("--nex-route nexload needs a card in SD slot 0");
    auto card_path = machine.place_files_on_sd(path);
    if (!card_path) return card_path.take_error();
    for (const Path& extra : load_with) {
        if (auto placed = machine.place_files_on_sd(extra); !placed) return placed.take_error();
    }
    const std::string& on_card = *card_path;
    // The command is started in /tmp and takes the bare name: a card path of "/tmp/game.nex" gives
    // "nexload game.nex". A path without a slash is used whole.
    const std::size_t slash = on_card.rfind('/');
    const std::string name = slash == std::string::npos ? on_card : on_card.substr(slash + 1);
    if (auto started = machine.start_dot_command("/tmp", "nexload " + name); !started) return started;
    logger()->info("--load: {} loads through .nexload from {}", shown(path), common::escape_controls(on_card));
    // This only warns: the command has already been started, and the load still counts as a
    // success because a newer .nexload may take the file.
    if (spectrum::nex::is_v13_or_later(header)) {
        // The distribution's .nexload (v16) checks the version against V1.2.
        logger()->warn(
            "--load: {} is a .nex of format V1.3 or later, which NextZXOS's .nexload (v16) refuses with \"Update "
            ".nexload\" unless the card holds a newer one; --nex-route inject writes the file into RAM",
            shown(path));
    }
    return {};
}

}  // namespace

common::Error program_unreadable_error(const Path& path, std::string_view system_error) {
    return common::Error(fmt::format("{}: {}", shown(path), system_error));
}

std::string legacy_snapshot_note(const machines::Machine& machine, const Path& path) {
    if (machine.kind() != machines::MachineKind::SpectrumNext) return {};
    const std::optional<std::string> extension = spectrum::snapshot::path_extension(path);
    const std::string kind = extension ? spectrum::snapshot::normalise_extension(*extension) : std::string();
    // A .snx is not in this test, so it gets the empty note, as does a path without an extension.
    if (kind != "sna" && kind != "z80") return {};
    return "; as NextZXOS's snapshot loader leaves them, the ports of Layer 2, the sprites, the zxnDMA, the DACs, "
           "the Timex and the +3 are off, DivMMC does not page itself in and the CPU runs at 3.5 MHz (a .snx keeps "
           "the Next's hardware)";
}

bool is_nex_file(const Path& path) {
    const Path last = path.filename();
    const std::string name = last.string();
    if (name.empty() || name == "." || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 is a file called just ".nex", which has no name before the extension.
    // Three characters must follow the last dot: "a.b.nex" passes, "a.nexx" does not.
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3) return false;
    // Folding only A to Z by hand keeps the answer independent of the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(name[dot + 1]) == 'n' && lower(name[dot + 2]) == 'e' && lower(name[dot + 3]) == 'x';
}

common::Result<void> nexload_load(machines::Machine& machine, const Path& path, std::span<const Path> load_with,
                                  std::span<const Path> then_load, Route route) {
    const bool nex = is_nex_file(path);
    if (nex) {
        // The header alone is enough to choose the route. A .nex that cannot be read or has a bad
        // header fails here on every route, before the machine is changed.
        auto bytes = common::read_file_start(path, spectrum::nex::header_size);
        if (!bytes) return program_unreadable_error(path, bytes.error().to_string());
        auto header = spectrum::nex::check_header(*bytes);
        if (!header) return header.take_error();
        if (takes_nexload_route(*header, machine.sd_slot_info().first.has_value(), route)) {
            return load_from_card(machine, path, *header, load_with, then_load);
        }
        if (!load_with.empty()) {
            logger()->warn("--load-with ignored: {} is written into RAM, not loaded from the card", shown(path));
        }
    }
    // Reached by a .nex on the inject route and by every other file. The further files load over
    // this one, so they have to wait until it is in.
    if (auto loaded = machine.load_snapshot_file(path); !loaded) return loaded;
    return load_further_files(machine, then_load);
}

namespace {

// The bytes of a program the Next's loader reads: a .nex up to the end of its
// last bank, any other file whole, up to the largest of its kind.
common::Result<std::vector<std::uint8_t>> read_program(const Path& path, std::string_view extension) {
    if (extension == "nex") {
        auto head = common::read_file_start(path, spectrum::nex::header_size);
        if (!head) return head;
        auto header = spectrum::nex::check_header(*head);
        if (!header) return header.take_error();
        return common::read_file_start(path, spectrum::nex::loaded_size(*header));
    }
    if (extension == "fxi") return common::read_file(path, spectrum::fxi::largest_file_size);
    auto largest = spectrum::snapshot::largest_file_size(extension);
    if (!largest) return largest.take_error();
    return common::read_file(path, *largest);
}

// Machines other than the Next are judged by the extension alone and the file is not opened, so a
// damaged .sna passes here. On the Next the contents are read and loaded as well.
common::Result<void> check_program(machines::MachineKind kind, const Path& path) {
    const std::string context = "--load " + shown(path);
    const std::optional<std::string> found = spectrum::snapshot::path_extension(path);
    const std::string extension = found ? spectrum::snapshot::normalise_extension(*found) : std::string();
    if (kind != machines::MachineKind::SpectrumNext) {
        if (extension == "sna" || extension == "snx" || extension == "z80") return {};
        const std::string_view machine = machines::display_name(kind);
        if (extension == "nex" || extension == "fxi") {
            return common::Error(context, common::Error(fmt::format(
                                              "the {} cannot take a .{} file, a program for the Next (--machine next)",
                                              machine, extension)));
        }
        return common::Error(context,
                             common::Error(fmt::format("the {} loads .sna, .snx and .z80 snapshots", machine)));
    }
    auto bytes = read_program(path, extension);
    if (!bytes) return bytes.take_error().context(context);
    // The scratch machine is loaded but never runs a frame, so a boot ROM filled with 0xFF is
    // enough, and the real machine keeps its state.
    machines::spectrum_next::SpectrumNext scratch(
        std::vector<std::uint8_t>(machines::spectrum_next::kBootRomSize, 0xFF), false);
    if (auto loaded = scratch.load_snapshot(extension, *bytes); !loaded) return loaded.take_error().context(context);
    return {};
}

}  // namespace

// Stops at the first program that fails, so the error names the earliest one in load order.
common::Result<void> check_programs(machines::MachineKind kind, const Path& first, std::span<const Path> rest) {
    if (auto usable = check_program(kind, first); !usable) return usable;
    for (const Path& path : rest) {
        if (auto usable = check_program(kind, path); !usable) return usable;
    }
    return {};
}

// A failure ends the loop at once; the files before it have been loaded and nothing here undoes
// them.
common::Result<void> load_further_files(machines::Machine& machine, std::span<const Path> paths) {
    for (const Path& next : paths) {
        if (auto loaded = machine.load_snapshot_file(next); !loaded) {
            return std::move(loaded).context("--load " + shown(next));
        }
        logger()->info("--load: then loaded {}", shown(next));
    }
    return {};
}

// The caller keeps `last` between calls. If (1, 5) is seen on a hundred calls in a row, it is
// logged on the first of them only.
void report_status(const machines::Machine& machine, std::optional<DotStatus>& last) {
    constexpr std::uint8_t kNone = 255;
    const auto [kind, code] = machine.dot_command_result();
    if (kind == kNone) {
        // Forgetting the old result lets a later run that ends with the same kind and code be
        // logged again.
        last.reset();
        return;
    }
    const DotStatus status{kind, code};
    if (last == status) return;
    switch (kind) {
        case 0: logger()->error("--load: changing into /tmp returned esxDOS error {}", code); break;
        case 1: logger()->error("--load: nexload returned esxDOS error {}", code); break;
        default: logger()->error("--load: nexload stopped with ERR_NR {}", code); break;
    }
    last = status;
}

}  // namespace frontend::nexload
