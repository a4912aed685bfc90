/*
 * Builds the JSON value that goes with a command's text reply. command_data picks a builder by the
 * command's first word; the builders take their values from the live machine and session or from
 * the command's own words, while replies that are already JSON are parsed back. The command has to
 * have run first, because what is read is the state it left behind. Null stands for no data, as
 * for an unknown command, an operand that can't be read or a view the machine doesn't give.
 */
#include "frontend/zqp/structured/data.hpp"

#include <chrono>
#include <cmath>

#include "common/ascii.hpp"
#include "debugger/script/script.hpp"
#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/replies.hpp"
#include "frontend/zqp/status.hpp"
#include "frontend/zqp/structured/checks.hpp"

namespace frontend::zqp::structured {
namespace {

using json = nlohmann::json;

constexpr std::uint32_t kDefaultLines = 8;
constexpr std::uint32_t kDefaultBytes = 16;
constexpr std::uint32_t kMaxBytes = 4096;
constexpr std::uint32_t kDefaultKeyFrames = 8;

const std::string* word_at(const Words& words, std::size_t index) {
    return index < words.size() ? &words[index] : nullptr;
}

// A missing word and one that doesn't parse both give the fallback, so no error surfaces from
// here. No upper limit is applied; a caller that needs one has to clamp the result itself.
std::uint32_t count_or(const Words& words, std::size_t index, std::uint32_t fallback) {
    const std::string* word = word_at(words, index);
    if (word == nullptr) return fallback;
    return parse_count(*word).value_or(fallback);
}

template <typename T>
json or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// JSON has no spelling for NaN or infinity, so such a value becomes null before it gets into the
// tree.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

double milliseconds(std::chrono::nanoseconds duration) {
    // The duration is converted to a floating-point count, which keeps the fraction: 20,500,000 ns
    // gives 20.5, where an integer millisecond cast would give 20.
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Every text of these commands is JSON.
bool has_json_text(std::string_view w0) {
    // The comparison is exact, so w0 has to be lower-cased already, as command_data does. A
    // command belongs in this list only if its reply parses as one whole JSON document.
    for (std::string_view word : {"sd", "get", "pmem", "reset", "audio", "status", "control", "sprslots", "runframes"}) {
        if (w0 == word) return true;
    }
    return false;
}

json parsed_or_null(std::string_view text) {
    // The false argument turns parse exceptions off; bad text then gives a discarded value, which
    // is not valid JSON to send on, so it is swapped for null.
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json(nullptr) : value;
}

json disassembly_data(const Words& words, const machines::Machine& machine) {
    const auto address = read_address(word_at(words, 1), machine);
    if (!address) return nullptr;
    // The listing is decoded again from the machine rather than taken from the text reply, so the
    // default line count here decides how many instructions the data holds.
    const auto lines = machine.disassemble(*address, count_or(words, 2, kDefaultLines));
    return {{"instructions", instructions_array(machine, lines)}, {"view", "cpu"}};
}

json memory_data(const Words& words, machines::Machine& machine) {
    // A write has no bytes to report. The subcommand is compared as typed, since only the first
    // word of a command is lower-cased.
    if (words.size() < 2 || words[1] == "write") return nullptr;
    const auto address = read_address(&words[1], machine);
    if (!address) return nullptr;
    // The clamp also keeps the cast to 16 bits below from losing anything: a count of 5000 becomes
    // 4096, which fits.
    const std::uint32_t length = std::min(count_or(words, 2, kDefaultBytes), kMaxBytes);
    return {{"address", *address},
            {"bytes", machine.read_memory(*address, static_cast<std::uint16_t>(length))},
            {"view", "cpu"}};
}

json nextreg_data(const Words& words, const machines::Machine& machine) {
    // The register has to be given as a number; unlike the address operands above, symbol names
    // are not looked up.
    const auto number = words.size() >= 2 ? parse_number(words[1]) : std::nullopt;
    if (!number) return nullptr;
    const auto reg = static_cast<std::uint8_t>(*number);
    const debugger::DebugView& view = machine.debug_view();
    return {{"raw", view.nextreg_raw(reg)}, {"readback", view.nextreg(reg)}, {"register", reg}};
}

// Restates the command's words without asking the machine. Missing or unreadable movement is null,
// so it can be told from a real 0, while buttons and wheel fall back to 0. The words run dx, dy,
// buttons, wheel.
json mouse_data(const Words& words) {
    const auto signed_at = [&words](std::size_t index) -> std::optional<std::int32_t> {
        const std::string* word = word_at(words, index);
        return word == nullptr ? std::nullopt : parse_signed(*word);
    };
    return {{"buttons", count_or(words, 3, 0)},
            {"dx", or_null(signed_at(1))},
            {"dy", or_null(signed_at(2))},
            {"wheel", signed_at(4).value_or(0)}};
}

json serial_data(const machines::Machine& machine) {
    const auto status = machine.serial_fault_status();
    if (!status) return nullptr;
    return {{"delay_cycles", status->delay_cycles}, {"drop", status->drop_count}, {"stall_cycles", status->stall_cycles}};
}

json script_data(const Words& words, std::string_view reply, const debugger::script::Script* script) {
    if (words.size() < 2) return nullptr;
    if (words[1] == "list") {
        // Starts as an empty array so that, with no script loaded, "handlers" is still an array
        // and clients can iterate it; "loaded" tells that case from a script without functions.
        json handlers = json::array();
        if (script != nullptr) handlers = script->function_names();
        return {{"handlers", std::move(handlers)}, {"loaded", script != nullptr}};
    }
    if (words[1] == "eval") return {{"value", reply}};
    return nullptr;
}

json machine_data(const CommandContext& context) {
    const json record = machine_switch_json(context.session);
    json requested = nullptr;
    if (context.requested_machine) requested = machines::label(*context.requested_machine);
    // The is_object test must come first: the record may not be an object, and indexing such a
    // value by key throws.
    return {{"completed", record.is_object() && record["state"] == "completed"},
            {"current", machines::label(context.machine.kind())},
            {"machine_switch", record},
            {"requested", std::move(requested)}};
}

json frame_times_data(const CommandContext& context) {
    const auto budget = context.machine.frame_duration();
    return {{"budget_ms", finite_or_null(milliseconds(budget))},
            {"stats", frame_stats_object(context.session.frame_times, budget)}};
}

// The SLD labels are tried first and win over the plain symbol table. The table is used when there
// is no SLD or it lacks the name; it knows just an address, so page, physical address and source
// are null and "page_size" and "traits" are left out.
json symbol_data(const std::string& name, const machines::Machine& machine) {
    if (const debugger::SldIndex* sld = machine.sld()) {
        if (const debugger::SldLabel* label = sld->lookup_name(name)) {
            const std::uint32_t page_size = sld->memory_model().page_size;
            // Stays null when the label is neither a constant nor an address.
            json value;
            if (const auto* equ = label->value.equ()) {
                value = {{"kind", "constant"}, {"value", equ->value}};
            } else if (const auto* address = label->value.address()) {
                value = {{"address", address->address},
                         {"kind", "location"},
                         {"page", or_null(address->page)},
                         {"physical_address", or_null(label_physical_address(*label, sld->memory_model()))}};
            }
            return {{"name", label->name},
                    {"page_size", page_size},
                    {"source", source_json(label->position)},
                    {"traits", label->flags},
                    {"value", std::move(value)}};
        }
    }
    if (const debugger::SymbolTable* symbols = machine.symbols()) {
        if (const auto found = symbols->by_name.find(name); found != symbols->by_name.end()) {
            return {{"name", name},
                    {"source", nullptr},
                    {"value",
                     {{"address", found->second}, {"kind", "location"}, {"page", nullptr}, {"physical_address", nullptr}}}};
        }
    }
    return nullptr;
}

json dev_view_or_null(const machines::Machine& machine, std::string_view name) {
    auto view = machine.dev_view(name);
    return view ? std::move(*view) : json(nullptr);
}

}  // namespace

json instructions_array(const machines::Machine& machine, std::span<const debugger::DisasmLine> lines) {
    json list = json::array();
    for (const debugger::DisasmLine& line : lines) {
        list.push_back({{"address", line.address},
                        {"bytes", line.bytes},
                        {"mnemonic", line.text},
                        {"page", or_null(machine.mmu_page_at(line.address))},
                        {"source", address_source_json(machine, line.address)}});
    }
    return list;
}

json frames_array(const machines::Machine& machine, std::span<const machines::CallStackEntry> frames) {
    const debugger::SldIndex* sld = machine.sld();
    json list = json::array();
    for (const machines::CallStackEntry& frame : frames) {
        // Without an SLD there is nothing to map the return address with, so the source is null
        // while the frame itself is still listed.
        list.push_back({{"interrupt", frame.interrupt},
                        {"return_address", frame.address},
                        {"source", sld != nullptr ? source_json(sld->lookup_address(frame.address)) : json(nullptr)}});
    }
    return list;
}

json breakpoints_array(const session::DebugSession& session) {
    json list = json::array();
    for (const session::ListedBreakpoint& entry : session.list_breakpoints()) {
        // Only a breakpoint on a CPU address has a "pc"; for other address kinds it stays null, so
        // that their address isn't taken for a program counter value.
        json pc = nullptr;
        if (entry.address_kind == session::AddressKind::Cpu) pc = entry.address;
        list.push_back(
            {{"id", entry.id}, {"label", entry.text}, {"pc", std::move(pc)}, {"watchpoint", session.is_watchpoint(entry.id)}});
    }
    return list;
}

json windows_array(const machines::Machine& machine, const debugger::PageWindows& windows) {
    json list = json::array();
    for (const debugger::PageWindows::Window& window : windows.windows()) {
        // "page" is the one recorded for the window, "mapped_page" the one the MMU has at its
        // start address now. Comparing the two shows whether the window's page is currently paged
        // in there.
        list.push_back({{"end", window.end},
                        {"mapped_page", or_null(machine.mmu_page_at(window.start))},
                        {"page", window.page},
                        {"start", window.start}});
    }
    return list;
}

json frame_stats_object(const debugger::FrameTimes& times, debugger::FrameDuration budget) {
    // The summary is empty until a frame has been recorded, and the whole object is then null
    // rather than filled with zeros. The budget decides which frames count as over, so it should
    // be the same one reported beside the statistics.
    const auto summary = debugger::frame_times::summarize(times, budget);
    if (!summary) return nullptr;
    return {{"frames", summary->frames},
            {"max_ms", finite_or_null(milliseconds(summary->worst))},
            {"mean_ms", finite_or_null(milliseconds(summary->mean))},
            {"over_budget", summary->over},
            {"p99_ms", finite_or_null(milliseconds(summary->p99))},
            {"seen", summary->seen}};
}

std::optional<std::uint32_t> label_physical_address(const debugger::SldLabel& label,
                                                    const debugger::SldMemoryModel& model) {
    const auto* address = label.value.address();
    // A constant has no place in memory, so it has no physical address.
    if (address == nullptr) return std::nullopt;
    return model.physical_address(address->page, address->address);
}

json command_data(const Words& words, std::string_view reply, const CommandContext& context) {
    if (words.empty()) return nullptr;
    machines::Machine& machine = context.machine;
    // Lower-casing the first word makes command names case-insensitive; the remaining words are
    // passed on as typed, which matters for symbol names and subcommands.
    const std::string w0 = common::lower_ascii(words[0]);
    if (w0 == "d" || w0 == "disasm") return disassembly_data(words, machine);
    if (w0 == "mem") return memory_data(words, machine);
    if (w0 == "nr") return nextreg_data(words, machine);
    if (w0 == "reg") return registers_json(machine.registers());
    if (w0 == "isr") return {{"in_isr", machine.in_isr()}, {"pc", machine.pc()}};
    if (w0 == "key") {
        const std::string* key = word_at(words, 1);
        return {{"frames", count_or(words, 2, kDefaultKeyFrames)}, {"key", key != nullptr ? json(*key) : json(nullptr)}};
    }
    if (w0 == "frame") return {{"frame", machine.frame_count()}};
    if (w0 == "mouse") return mouse_data(words);
    if (w0 == "serial") return serial_data(machine);
    if (w0 == "script") return script_data(words, reply, context.script);
    if (w0 == "machine") return machine_data(context);
    if (w0 == "state") return machine.debug_state();
    if (w0 == "frametimes" || w0 == "ft") return frame_times_data(context);
    if (w0 == "backtrace" || w0 == "bt") return {{"frames", frames_array(machine, machine.call_stack())}};
    // Both commands report the whole list as it stands after the change, watchpoints included; the
    // "watchpoint" flag in each entry tells them apart.
    if (w0 == "bp" || w0 == "wp") return {{"breakpoints", breakpoints_array(context.session)}};
    if (w0 == "map") return {{"windows", windows_array(machine, context.session.page_windows)}};
    if (w0 == "sym") return words.size() >= 2 ? symbol_data(words[1], machine) : json(nullptr);
    if (w0 == "overlays" || w0 == "ov") return dev_view_or_null(machine, "overlays");
    if (w0 == "layer" || w0 == "ly") return dev_view_or_null(machine, "layers");
    if (w0 == "sprites" || w0 == "spr") return dev_view_or_null(machine, "sprites");
    if (w0 == "copper" || w0 == "cop") return dev_view_or_null(machine, "copper");
    if (w0 == "dma") return dev_view_or_null(machine, "dma");
    // Reached by commands with no builder above. Their reply is the data, so it is parsed instead
    // of being read from the machine a second time.
    if (has_json_text(w0)) return parsed_or_null(reply);
    return nullptr;
}

}  // namespace frontend::zqp::structured
