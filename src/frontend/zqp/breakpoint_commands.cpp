/*
 * Turns the words after "bp" and "wp" into breakpoints and returns the reply text, errors and
 * usage included. An add runs in two stages: the words are parsed first, each failure returning
 * its text before anything is armed, and only then is the entry put into the machine and described
 * in the session under the same id. Watchpoints share the ids and the session's list with plain
 * breakpoints and are told apart by `watchpoint_ids`, so "bp" commands see both kinds while "wp"
 * commands filter. Conditions are compiled here, and what the lint finds is added to the reply as
 * warnings without stopping the add.
 */
#include "frontend/zqp/breakpoint_commands.hpp"

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/text.hpp"
#include "frontend/session/client_breakpoints.hpp"
#include "frontend/session/run_to.hpp"
#include "frontend/zqp/readers.hpp"

namespace frontend::zqp {
namespace {

using debugger::BreakKind;
using debugger::BreakpointSpec;
using session::AddressKind;
using session::DebugSession;

constexpr std::string_view kBpUsage = "usage: bp add|list|del|clear";
constexpr std::string_view kBpAddUsage = "usage: bp add pc <addr> [if <cond>]  |  bp add pc <page>:<off>";
constexpr std::string_view kBpAddPcUsage = "usage: bp add pc <addr>|<page>:<off> [if <cond>]";
constexpr std::string_view kWpUsage = "usage: wp add|list|del|clear";
// Shown only when a word is refused. What is accepted is decided by `parse_register_name` and
// `parse_comparison`, so this list and the next have to be kept in step with them by hand.
constexpr std::string_view kRegisterNames =
    "a f b c d e h l af bc de hl ix iy sp pc i r af' af2 bc' bc2 de' de2 hl' hl2 im iff1 iff2 halt";
constexpr std::string_view kComparisonWords = "< <= > >= == != <>";
// Indexed by the numeric value of the parsed comparison, so the order and count must match that
// enum. "<>" is offered to the user but has no text of its own here.
constexpr std::array<std::string_view, 6> kComparisonTexts{"<", "<=", ">", ">=", "==", "!="};

// A hexadecimal part of "<page>:<offset>", less a leading "0x" and then "$".
std::optional<std::uint16_t> page_offset_part(std::string_view part, std::int64_t max) {
    // The two prefixes are tried in turn, not as alternatives, so "0x1F", "$1F" and "1F" all leave
    // "1F" to parse.
    if (part.starts_with("0x")) part.remove_prefix(2);
    if (part.starts_with('$')) part.remove_prefix(1);
    auto value = debugger::text::parse_integer(part, 16, 0, max);
    if (!value) return std::nullopt;
    // The callers pass 0xFF and 0xFFFF as the upper bound, so the value fits 16 bits; a larger
    // bound would be cut off here.
    return static_cast<std::uint16_t>(*value);
}

// Puts a condition back together from the split line with one space between words: {"a", "==",
// "5"} gives "a == 5", and no words give an empty text.
std::string joined(std::span<const std::string> words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) text += ' ';
        text += words[i];
    }
    return text;
}

// One line per entry, "#<id> <text>", without a newline at the end. `none` is returned when
// nothing was listed, which with `watchpoints_only` also happens while plain breakpoints exist.
std::string listing(const DebugSession& session, bool watchpoints_only, std::string_view none) {
    std::string text;
    for (const auto& entry : session.list_breakpoints()) {
        if (watchpoints_only && !session.is_watchpoint(entry.id)) continue;
        if (!text.empty()) text += '\n';
        text += fmt::format("#{} {}", entry.id, entry.text);
    }
    return text.empty() ? std::string(none) : text;
}

// The machine holds the armed entry and the session its description under the same id. Both must
// go together, or the list would name a breakpoint that no longer stops the machine, or the
// machine would keep one that the list does not show.
void remove(std::uint16_t id, machines::Machine& machine, DebugSession& session) {
    machine.remove_breakpoint(id);
    session.remove_breakpoint(id);
}

// The banks of a classic machine, as `bp add pc <bank>:<address>` numbers them.
std::string_view bank_names(machines::MachineKind kind) {
    const bool unpaged = kind == machines::MachineKind::Spectrum16K || kind == machines::MachineKind::Spectrum48K;
    return unpaged ? "00 ROM, 01 RAM" : "00-07 RAM, 08 and 09 ROM";
}

// What `bp add pc` arms: the entry, the address the session keeps and the description.
struct PcTarget {
    BreakpointSpec breakpoint;
    // Cpu when `address` is an address the processor sees; None when it is only an offset inside a
    // page, which has no fixed CPU address.
    AddressKind address_kind = AddressKind::Cpu;
    std::uint16_t address = 0;
    std::string description;
};

// A word with a colon is read as page and offset, any other as an address or symbol. The string
// alternative is a refusal that the caller returns as the whole reply; nothing is armed here in
// either case.
std::variant<PcTarget, std::string> read_pc_target(const std::string& word, const machines::Machine& machine) {
    if (const std::size_t colon = word.find(':'); colon != std::string::npos) {
        const auto page = page_offset_part(std::string_view(word).substr(0, colon), 0xFF);
        const auto offset = page_offset_part(std::string_view(word).substr(colon + 1), 0xFFFF);
        if (!page || !offset) return std::string("bp add pc: bad page:off (hex, e.g. 05:0F62)");
        const auto bank = static_cast<std::uint8_t>(*page);
        const machines::MachineKind kind = machine.kind();
        if (kind != machines::MachineKind::SpectrumNext) {
            // The classic machines' banks of 16 KB, DeZog's numbering, at a CPU address.
            if (!machines::bank_can_be_at(kind, bank, *offset)) {
                return fmt::format("bp add pc: bank {:02X} is never at {:04X} on this machine (<bank>:<address>; "
                                   "banks: {})",
                                   bank, *offset, bank_names(kind));
            }
            return PcTarget{machines::bank_breakpoint(kind, bank, *offset), AddressKind::Cpu, *offset,
                            fmt::format("pc {:02X}:{:04X}", bank, *offset)};
        }
        // The Next's pages are 8 KB, so only the low 13 bits count. A full CPU address may be
        // typed as well: "05:E123" becomes offset 0123, and the description shows the reduced
        // value.
        const auto in_page = static_cast<std::uint16_t>(*offset & 0x1FFF);
        return PcTarget{machines::bank_breakpoint(kind, bank, in_page), AddressKind::None, in_page,
                        fmt::format("pc {:02X}:{:04X}", bank, in_page)};
    }
    const auto address = parse_address_or_symbol(word, machine);
    if (!address) return "bp add pc: not an address or a known symbol: " + word;
    std::string description = fmt::format("pc {:04X}", *address);
    // A word that resolved to an address but is no number was a symbol, so its name is kept beside
    // the address, as in "pc 8000 (main)".
    if (!parse_number(word)) description += " (" + word + ")";
    return PcTarget{{BreakKind::Execute, 0, *address, 0}, AddressKind::Cpu, *address, std::move(description)};
}

// Takes the words after "pc". The target and condition are both read before the machine is
// touched, so a bad condition leaves no breakpoint behind. Keep new checks above the call to
// `add_breakpoint`.
std::string bp_add_pc(std::span<const std::string> words, machines::Machine& machine, DebugSession& session) {
    if (words.empty()) return std::string(kBpAddPcUsage);
    auto target = read_pc_target(words[0], machine);
    if (auto* refused = std::get_if<std::string>(&target)) return std::move(*refused);
    PcTarget& pc = std::get<PcTarget>(target);

    std::optional<session::CompiledCondition> condition;
    std::vector<std::string> warnings;
    if (words.size() > 1) {
        // Only a lower-case "if" may follow the target; with any other word the line is refused
        // rather than the rest being ignored.
        if (words[1] != "if") return std::string(kBpAddPcUsage);
        std::string text = joined(words.subspan(2));
        auto parsed = debugger::Condition::parse(text);
        if (!parsed) return "bad condition: " + parsed.error().to_string();
        // The warnings and the description need the parsed condition and its text, so both are
        // made before the two are moved into the compiled condition below.
        warnings = condition_warnings(machine, *parsed);
        pc.description += " if " + text;
        condition = session::CompiledCondition{std::move(text), std::move(*parsed)};
    }

    const std::uint16_t id = frontend::session::add_breakpoint(machine, session, pc.breakpoint);
    // Adding an entry also switches breakpoints on for the whole machine, so a new one is not left
    // without effect while they are off.
    machine.set_breakpoints_active(true);
    if (condition) session.set_breakpoint_condition(id, std::move(*condition));
    session.set_breakpoint(id, pc.address_kind, pc.address, std::move(pc.description));
    std::string reply = fmt::format("bp #{} added", id);
    // Each warning brings its own leading newline, so they are appended as they are and land on
    // lines of their own below "bp #<id> added".
    for (const std::string& warning : warnings) reply += warning;
    return reply;
}

std::string bp_add(std::span<const std::string> words, machines::Machine& machine, DebugSession& session) {
    // Answered before the usage check, so that the moved form gets a pointer to its new place
    // instead of the general usage text.
    if (!words.empty() && words[0] == "mem") return "bp add mem moved: use 'wp add mem <addr> [r|w|rw]'";
    if (words.empty() || words[0] != "pc") return std::string(kBpAddUsage);
    return bp_add_pc(words.subspan(1), machine, session);
}

// The shared last step of both "wp add" forms. The session is given no address for a watchpoint,
// only the description, and the id is recorded in `watchpoint_ids`, which keeps it apart from
// plain breakpoints. The id is also appended to `ids` for the caller's reply.
void add_watchpoint(BreakpointSpec watchpoint, std::string description, machines::Machine& machine, DebugSession& session,
                    std::vector<std::uint16_t>& ids) {
    const std::uint16_t id = frontend::session::add_breakpoint(machine, session, watchpoint);
    session.set_breakpoint(id, AddressKind::None, 0, std::move(description));
    session.watchpoint_ids.insert(id);
    ids.push_back(id);
}

std::string wp_add_mem(std::span<const std::string> words, machines::Machine& machine, DebugSession& session) {
    if (words.empty()) return "usage: wp add mem <addr|symbol> [r|w|rw]";
    const auto address = parse_address_or_symbol(words[0], machine);
    if (!address) return "wp add mem: not an address or a known symbol: " + words[0];
    // Without a mode both directions are watched.
    const std::string mode = words.size() > 1 ? words[1] : "rw";
    if (mode != "r" && mode != "w" && mode != "rw") return "wp add mem: bad mode '" + mode + "' (use r|w|rw)";

    machine.set_breakpoints_active(true);
    std::vector<std::uint16_t> ids;
    // Reads and writes are separate entries with separate ids. "rw" passes both tests and arms
    // two, "r" only the first and "w" only the second, so one half of a pair can later be deleted
    // alone.
    if (mode != "w") {
        add_watchpoint({BreakKind::MemoryRead, 0, *address, 0}, fmt::format("mem r {:04X}", *address), machine,
                       session, ids);
    }
    if (mode != "r") {
        add_watchpoint({BreakKind::MemoryWrite, 0, *address, 0}, fmt::format("mem w {:04X}", *address), machine,
                       session, ids);
    }
    // For "rw" this gives for example "wp #2 #3 added". The desktop console recognises the reply
    // by its "wp #" start and " added" end and looks for each id with a space on both sides, so a
    // change of format here must be made there too.
    std::string reply = "wp";
    for (const std::uint16_t id : ids) reply += fmt::format(" #{}", id);
    return reply + " added";
}

// Takes the words after "reg": register, comparison and value, all three required. The register
// name is lower-cased first, so "HL" is accepted and described as "hl".
std::string wp_add_reg(std::span<const std::string> words, machines::Machine& machine, DebugSession& session) {
    if (words.size() < 3) return "usage: wp add reg <register> <comparison> <value>";
    const std::string name = common::lower_ascii(words[0]);
    const auto reg = debugger::parse_register_name(name);
    if (!reg) return fmt::format("wp add reg: unknown register '{}' (one of: {})", name, kRegisterNames);
    const auto comparison = debugger::parse_comparison(words[1]);
    if (!comparison) return fmt::format("wp add reg: bad comparison '{}' (one of: {})", words[1], kComparisonWords);
    const auto number = parse_number(words[2]);
    if (!number) return "wp add reg: not a value: " + words[2];

    const auto value = static_cast<std::uint16_t>(*number);
    std::vector<std::uint16_t> ids;
    // The register and comparison are stored as their enum numbers, while the description spells
    // them out: "reg hl == 8000" for the words "HL == $8000", if the reader takes "$" as
    // hexadecimal.
    add_watchpoint({BreakKind::RegisterCompare, static_cast<std::uint8_t>(*reg), static_cast<std::uint8_t>(*comparison),
                    value},
                   fmt::format("reg {} {} {:04X}", name, kComparisonTexts[static_cast<std::size_t>(*comparison)], value),
                   machine, session, ids);
    machine.set_breakpoints_active(true);
    // `add_watchpoint` appends exactly one id, so `front` has an element to return.
    return fmt::format("wp #{} added", ids.front());
}

}  // namespace

std::string bp_command(std::span<const std::string> words, machines::Machine& machine, DebugSession& session) {
    if (words.empty()) return std::string(kBpUsage);
    const std::string& sub = words[0];
    if (sub == "list") return listing(session, false, "no breakpoints");
    if (sub == "clear") {
        // The session's list holds watchpoints too, so this clears them along with the
        // breakpoints.
        for (const auto& entry : session.list_breakpoints()) remove(entry.id, machine, session);
        return "all breakpoints cleared";
    }
    if (sub == "del") {
        const auto id = words.size() > 1 ? parse_count(words[1]) : std::nullopt;
        if (!id) return "usage: bp del <id>";
        const auto bp = static_cast<std::uint16_t>(*id);
        // Only the id's existence is checked, so "bp del" also removes a watchpoint. The reverse
        // is refused by "wp del".
        if (!session.breakpoints.contains(bp)) return fmt::format("error: no breakpoint #{}", bp);
        remove(bp, machine, session);
        return fmt::format("bp #{} removed", bp);
    }
    if (sub == "add") return bp_add(words.subspan(1), machine, session);
    return std::string(kBpUsage);
}

std::string wp_command(std::span<const std::string> words, machines::Machine& machine, DebugSession& session) {
    if (words.empty()) return std::string(kWpUsage);
    const std::string& sub = words[0];
    if (sub == "list") return listing(session, true, "no watchpoints");
    if (sub == "clear") {
        // The ids are gathered before the first removal, so the list is not changed while it is
        // being walked, and their number is still at hand for the reply.
        std::vector<std::uint16_t> ids;
        for (const auto& entry : session.list_breakpoints()) {
            if (session.is_watchpoint(entry.id)) ids.push_back(entry.id);
        }
        for (const std::uint16_t id : ids) remove(id, machine, session);
        return fmt::format("{} watchpoint(s) cleared", ids.size());
    }
    if (sub == "del") {
        const auto id = words.size() > 1 ? parse_count(words[1]) : std::nullopt;
        if (!id) return "usage: wp del <id>";
        const auto wp = static_cast<std::uint16_t>(*id);
        if (!session.breakpoints.contains(wp)) return fmt::format("error: no watchpoint #{}", wp);
        // An id that exists but belongs to a plain breakpoint gets its own answer, which points to
        // the command that can remove it.
        if (!session.is_watchpoint(wp)) {
            return fmt::format("wp del: #{} is not a watchpoint (bp del removes a breakpoint)", wp);
        }
        remove(wp, machine, session);
        return fmt::format("wp #{} removed", wp);
    }
    if (sub == "add") {
        if (words.size() > 1 && words[1] == "mem") return wp_add_mem(words.subspan(2), machine, session);
        if (words.size() > 1 && words[1] == "reg") return wp_add_reg(words.subspan(2), machine, session);
        return "usage: wp add mem <addr> [r|w|rw]  |  wp add reg <register> <comparison> <value>";
    }
    return std::string(kWpUsage);
}

// `run_to` does the arming and starts the machine; the id it returns serves only the reply here.
std::string set_temporary_breakpoint(std::uint16_t address, std::string_view label, machines::Machine& machine,
                                     DebugSession& session) {
    const std::uint16_t id = session::run_to(machine, session, address, std::string(label));
    return fmt::format("running to {:04X} (temp bp #{})", address, id);
}

// The bare sentence, without newline or "warning: ", so a caller can set it in its own form, as
// `condition_warnings` does.
std::string unknown_symbol_text(std::string_view name) {
    return fmt::format("unknown symbol '{}': no loaded file defines it, so the condition cannot be true until one does",
                       name);
}

std::vector<std::string> condition_warnings(const machines::Machine& machine, const debugger::Condition& condition) {
    std::vector<debugger::condition::check::Finding> findings;
    debugger::condition::check::lint(condition.root(), machine.debug_view().sld(), findings);
    std::vector<std::string> warnings;
    warnings.reserve(findings.size());
    // The hint qualifies by a slot's NextREG, which only the Next has.
    const bool nextregs = machine.kind() == machines::MachineKind::SpectrumNext;
    for (const auto& finding : findings) {
        // Findings of this sort are dropped on the classic machines, where the advice could not be
        // followed.
        if (finding.sort == debugger::condition::check::FindingSort::BankHint && !nextregs) continue;
        warnings.push_back("\nwarning: " + finding.message);
    }
    const auto unknown = debugger::condition::check::unknown_symbols(condition.root(), machine.debug_view());
    for (const std::string& name : unknown) {
        warnings.push_back("\nwarning: " + unknown_symbol_text(name));
    }
    return warnings;
}

// `words` still begins with the command's own name, which is dropped here. It must hold at least
// that one word, since `subspan(1)` of an empty span is undefined.
std::string bp_words(const Words& words, CommandContext& context) {
    return bp_command(std::span(words).subspan(1), context.machine, context.session);
}

std::string wp_words(const Words& words, CommandContext& context) {
    return wp_command(std::span(words).subspan(1), context.machine, context.session);
}

}  // namespace frontend::zqp
