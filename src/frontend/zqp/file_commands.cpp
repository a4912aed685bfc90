/*
 * Carries out the commands that move data between the machine and files named by the user:
 * pictures, savestates, snapshots, PC traces and symbol sources. Each handler checks its words
 * first and answers with a usage text if some are missing, then does the work and reports success
 * or the error as its reply. Pictures share save_png, and symbol loads share loaded_reply. Loading
 * a state or symbols may take several passes of the frame loop; when the context can answer later,
 * those handlers queue a function and return an empty text.
 */
#include "frontend/zqp/file_commands.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "capture/byte_sink.hpp"
#include "capture/png_screenshot.hpp"
#include "common/file.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/symbols.hpp"
#include "frontend/zqp/files.hpp"
#include "frontend/zqp/map_command.hpp"
#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/symbol_sources.hpp"
#include "machines/machine_kind.hpp"
#include "machines/state/savestate.hpp"

namespace frontend::zqp {
namespace {

// The PNG's bytes, collected before they replace the file.
class MemorySink final : public capture::ByteSink {
public:
    // The encoder may deliver the picture in several pieces, so bytes are appended in the order
    // they come. Nothing here reports an error; the file is written later from bytes().
    common::Result<void> write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    common::Result<void> flush() override { return {}; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Writes the picture as a PNG in place of `path`; the error's text on failure.
std::optional<std::string> save_png(const std::string& path, const machines::RgbImage& image) {
    constexpr std::size_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
    // The encoder takes 32-bit sides, so larger ones are refused before the casts below. A width
    // of 4294967296 would otherwise be cut to 0.
    if (image.width > kMaxSide || image.height > kMaxSide) return fmt::format("picture too large: {}x{}", image.width, image.height);
    MemorySink sink;
    // The whole picture is encoded in memory first, so an encoding error returns before the file
    // at `path` is touched.
    auto encoded = capture::write_png_screenshot(sink, path, static_cast<std::uint32_t>(image.width),
                                                 static_cast<std::uint32_t>(image.height), image.pixels);
    if (!encoded) return encoded.error().to_string();
    if (auto written = write_file(path, sink.bytes()); !written) return written.error().to_string();
    return std::nullopt;
}

// The reply to loading `path` as a symbol source, once its annotations are armed.
std::string loaded_reply(const std::string& path, const common::Result<LoadedSources>& loaded,
                         CommandContext& context) {
    machines::Machine& machine = context.machine;
    // A failed load returns before anything is armed, so breakpoints from earlier annotations are
    // left as they were.
    if (!loaded) return "sld error: " + loaded.error().to_string();
    std::string warnings;
    for (const std::string& warning : loaded->warnings) warnings += "\nwarning: " + warning;
    // Read from the machine rather than from `loaded`, so the sources must already be installed
    // there when this function is called.
    if (const debugger::SldIndex* sld = machine.sld()) warnings += annotation_report(*sld);
    std::string reply = fmt::format("loaded {} ({})", path, loaded->kinds);
    if (context.arm_annotations != nullptr) {
        const std::string armed = armed_text(context.arm_annotations(machine, context.session), "armed");
        if (!armed.empty()) reply += ", " + armed;
    }
    // Warnings go last because each begins a line of its own, while the armed text continues the
    // first line.
    return reply + warnings;
}

std::string trace_unavailable(const machines::Machine& machine) {
    return "pctrace is only available on the Next, not " + machine.name();
}

}  // namespace

std::string screenshot_command(const Words& words, CommandContext& context) {
    if (words.size() < 2) return "usage: screenshot <path.png> [ula,sprites,…]";
    machines::LayerList layers;
    // Without a third word the list stays empty and the machine is asked for a picture with no
    // layers named.
    if (words.size() > 2) layers = split_commas(words[2]);
    const machines::RgbImage image = context.machine.screenshot(layers);
    if (auto error = save_png(words[1], image)) return "error: " + *error;
    return fmt::format("saved screenshot ({}x{}) to {}", image.width, image.height, words[1]);
}

std::string bankshot_command(const Words& words, CommandContext& context) {
    // The page is parsed only when a path follows it, so a missing path and an unreadable page
    // both end in the same usage reply.
    const auto page = words.size() > 2 ? parse_count(words[1]) : std::nullopt;
    if (!page) return "usage: bankshot <page> <path.png>";
    const std::optional<machines::RgbImage> image = context.machine.bank_screenshot(*page);
    if (!image) return fmt::format("error: no page {} on this machine", *page);
    if (auto error = save_png(words[2], *image)) return "error: " + *error;
    return fmt::format("saved bank {} as screen ({}x{}) to {}", *page, image->width, image->height, words[2]);
}

std::string sprram_command(const Words& words, CommandContext& context) {
    if (words.size() < 2) return "usage: sprram <path.png>";
    const auto image = context.machine.sprite_ram_image();
    if (!image) return "error: sprite SRAM only on the Next";
    if (auto error = save_png(words[1], *image)) return "error: " + *error;
    return fmt::format("saved sprite SRAM ({}x{}) to {}", image->width, image->height, words[1]);
}

std::string sprslots_command(const Words& words, CommandContext& context) {
    const auto first = words.size() > 1 ? parse_decimal(words[1]) : std::nullopt;
    if (!first) return "usage: sprslots <start> [end]";
    // A missing or unreadable end falls back to the start: "sprslots 10" and "sprslots 10 x" both
    // ask for slot 10 alone.
    const auto last = words.size() > 2 ? parse_decimal(words[2]).value_or(*first) : *first;
    // Slots beyond 255 do not exist; the machine is asked for what is left of the range.
    const auto clamp = [](std::uint32_t slot) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(slot, 255)); };
    // Both ends are limited before they are narrowed to 8 bits. "sprslots 250 300" asks for 250 to
    // 255; a plain cast would turn 300 into 44.
    return context.machine.sprite_slots_json(clamp(*first), clamp(last));
}

std::string savestate_command(const Words& words, CommandContext& context) {
    if (words.size() < 2) return "usage: savestate <file>";
    // The state is complete in memory before the file is written, so a machine that cannot save
    // leaves an existing file alone.
    auto state = context.machine.save_state(true);
    if (!state) return "error: " + state.error().to_string();
    if (auto written = write_file(words[1], *state); !written) return "error: " + written.error().to_string();
    return "saved " + words[1];
}

std::string loadstate_command(const Words& words, CommandContext& context) {
    if (words.size() < 2) return "usage: loadstate <file>";
    // The size limit bounds what is read into memory, and the path is attached so that the error
    // names the file.
    auto bytes = common::read_file(words[1], kMaxStateFileBytes).context(words[1]);
    if (!bytes) return "error: " + bytes.error().to_string();
    // A file that cannot load fails before the question about the disk.
    const std::uint8_t marker = machines::savestate_marker(context.machine.kind());
    if (auto checked = machines::state::check_savestate(*bytes, marker); !checked) {
        return "error: " + checked.error().message();
    }
    const std::vector<spectrum::DriveEntry> drives = context.machine.drive_status();
    // The load is put off when the first drive's disk has changes and the caller can both wait and
    // settle the disk. Otherwise the state is loaded at once. The emptiness test must come before
    // front(), as a machine may have no drives.
    if (context.state_loads != nullptr && context.later != nullptr && !drives.empty() && drives.front().modified) {
        auto load = std::make_shared<StateLoad>(StateLoad{words[1], std::move(*bytes), std::nullopt, std::nullopt});
        context.state_loads->push_back(load);
        // The frame loop's list and this function share one StateLoad. The loop fills in `reply`
        // when it is done; until then the function returns an empty optional and is asked again on
        // the next pass.
        context.later->push_back([load](CommandContext&) { return load->reply; });
        return {};
    }
    if (auto error = load_state_bytes(context.machine, *bytes)) return "error: " + *error;
    // The recorded history belongs to the state just replaced, so it is dropped, and only after
    // the load has succeeded.
    context.session.forget_history();
    return "loaded " + words[1] + restore_warnings(context.machine);
}

std::string loadsnapshot_command(const Words& words, CommandContext& context) {
    if (words.size() < 2) return "usage: loadsnapshot <file.sna|snx|z80|nex>";
    if (auto loaded = context.machine.load_snapshot_file(words[1]); !loaded) {
        return "load error: " + loaded.error().to_string();
    }
    context.session.forget_history();
    // The machine is held at the snapshot's first instruction with breakpoints active, so the user
    // can look around before anything runs. The reply gives the PC the snapshot brought with it.
    context.session.pause();
    context.machine.set_breakpoints_active(true);
    return fmt::format("loaded {}; paused pc={:04X}", words[1], context.machine.pc());
}

std::string pctrace_command(const Words& words, CommandContext& context) {
    if (words.size() < 2) return "usage: pctrace <file>";
    machines::Machine& machine = context.machine;
    // Compared exactly, so "OFF" starts a trace into a file of that name, and a file called "off"
    // has to be given as "./off".
    if (words[1] == "off") {
        auto stopped = machine.close_pc_trace();
        if (!stopped) return "pctrace error: " + stopped.error().to_string();
        if (*stopped == machines::PcTraceStop::Stopped) return "pc-trace stopped";
        if (*stopped == machines::PcTraceStop::NotRunning) return "pc-trace was not running";
        return trace_unavailable(machine);
    }
    auto started = machine.open_pc_trace(words[1]);
    if (!started) return "pctrace error: " + started.error().to_string();
    // Opening has three outcomes: an error, true for a trace that started, and false for a machine
    // that has no trace, answered with the same text as "off" gives there.
    return *started ? "pc-trace -> " + words[1] : trace_unavailable(machine);
}

std::string symbols_command(const Words& words, CommandContext& context) {
    machines::Machine& machine = context.machine;
    if (words.size() < 2) {
        const debugger::SldIndex* sld = machine.sld();
        const debugger::SymbolTable* table = machine.symbols();
        const std::string plain = table == nullptr ? "" : fmt::format("{} plain symbols", table->by_name.size());
        // SLD data and plain symbols are independent of each other. With no SLD the reply is the
        // plain count or "no symbols loaded"; with both, the plain count is added at the end.
        if (sld == nullptr) return table == nullptr ? "no symbols loaded" : plain;
        const auto annotations = std::count_if(sld->annotations().begin(), sld->annotations().end(), [](const auto& k) {
            return debugger::annotation::is_annotation(k.comment);
        });
        return fmt::format("{} symbols, {} annotations, {} byte pages{}", sld->labels().size(), annotations,
                           sld->memory_model().page_size, plain.empty() ? "" : ", " + plain);
    }
    if (context.later != nullptr) {
        // Held by a shared pointer because the queued function must be copyable. The path is
        // captured by value, since `words` is gone by the time the load ends.
        auto load = std::make_shared<BackgroundSymbolLoad>(std::vector<Path>{words[1]}, machine);
        context.later->push_back([load, path = words[1]](CommandContext& now) -> std::optional<std::string> {
            // Asked once a pass with that pass's machine. None means the load is still running; an
            // ended load, failed or not, gives the reply.
            const auto ended = load->poll(now.machine);
            if (!ended) return std::nullopt;
            return loaded_reply(path, *ended, now);
        });
        return {};
    }
    // A caller that cannot wait gets the load done within the call, and the reply is built in the
    // same way.
    return loaded_reply(words[1], load_symbol_source(machine, words[1]), context);
}

}  // namespace frontend::zqp
