/*
 * Checks a command's words before it runs and gives a message when they cannot be accepted, or
 * nothing when they can. check_command lowers the command word, refuses Next-only commands on
 * other machines, and hands over to check_arguments, which picks the check for that command. The
 * checks share small readers for counts, addresses and signed numbers, and take machine and
 * session as const, so they leave both unchanged. unsupported_text_command applies just the
 * machine test, with a longer list of commands.
 */
#include "frontend/zqp/structured/checks.hpp"

#include <algorithm>
#include <array>

#include "common/ascii.hpp"
#include "debugger/breakpoints.hpp"
#include "frontend/zqp/state_commands.hpp"
#include "frontend/zqp/inspect_commands.hpp"
#include "frontend/zqp/key_chord.hpp"
#include "frontend/zqp/media_commands.hpp"
#include "frontend/zqp/readers.hpp"

namespace frontend::zqp::structured {
namespace {

using Failure = std::optional<std::string>;

constexpr std::string_view kBadAddress = "invalid 16-bit address or symbol";
constexpr std::uint32_t kMaxSteps = 256;
constexpr std::uint32_t kMaxMemoryBytes = 4096;
constexpr std::uint32_t kPageBytes = 8192;
// Highest page that a physical breakpoint may name, even on a machine with more pages of RAM.
constexpr std::uint32_t kMaxPhysicalPage = 223;
constexpr std::uint32_t kMaxSpriteSlot = 63;

// Entries are in lower case because they are compared with the lowered command word.
constexpr auto kNextOnly = std::to_array<std::string_view>({"nr", "ly", "spr", "dma", "cop", "layer", "mouse",
                                                           "sprram", "copper", "serial", "sprites", "pctrace",
                                                           "sprslots", "bankshot"});
// Views whose text form only the Next has; the structured layer reads them from every machine.
constexpr auto kNextTextViews = std::to_array<std::string_view>({"overlays", "ov"});
constexpr auto kCaptureLayers = std::to_array<std::string_view>({"ula", "lores", "layer2", "tilemap", "sprites"});

// Gives null past the end, which read_count takes as "use the fallback" and read_address as "no
// address".
const std::string* word_at(const Words& words, std::size_t index) {
    return index < words.size() ? &words[index] : nullptr;
}

std::string_view machine_name(const machines::Machine& machine) { return machines::label(machine.kind()); }

bool is_next(const machines::Machine& machine) { return machine.kind() == machines::MachineKind::SpectrumNext; }

// Gives 0 for a machine without page RAM, so a test of the form page >= ram_pages then refuses
// every page.
std::uint32_t ram_pages(const machines::Machine& machine) { return machine.debug_view().ram_size() / kPageBytes; }

// An optional sign and decimal digits, within [minimum, maximum].
bool is_signed_in(std::string_view word, std::int64_t minimum, std::int64_t maximum) {
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    // Refuses an empty word and a sign standing alone.
    if (word.empty()) return false;
    std::int64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Leaving early keeps `value` from overflowing on long digit strings. The extra 1 is for
        // the negative side: for -128 with a maximum of 127 the digits reach 128, which must
        // survive until the sign is applied. A plain 128 is refused by the final range test.
        if (value > maximum + 1) return false;
    }
    if (negative) value = -value;
    return value >= minimum && value <= maximum;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts hexadecimal digits whose value fits one byte, after prefixes and one optional '+'.
// Leading zeros do not count towards the width: 0x001F is reduced to "1F" and passes, while 0x100
// keeps three digits and fails.
bool is_memory_byte(std::string_view word) {
    while (word.starts_with("0x")) word.remove_prefix(2);
    while (word.starts_with('$')) word.remove_prefix(1);
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty() || !std::all_of(word.begin(), word.end(), is_hex_digit)) return false;
    // For a word of zeros alone the search finds nothing, and the min removes every digit instead;
    // the empty rest passes as 0.
    word.remove_prefix(std::min(word.find_first_not_of('0'), word.size()));
    return word.size() <= 2;
}

// Largest value a watchpoint on this register may compare with. Registers not listed take 16 bits,
// so a new narrow register needs a case of its own here.
std::uint32_t register_maximum(debugger::RegisterId id) {
    using debugger::RegisterId;
    switch (id) {
        case RegisterId::IM: return 2;
        case RegisterId::IFF1:
        case RegisterId::IFF2:
        case RegisterId::HALT: return 1;
        case RegisterId::A:
        case RegisterId::F:
        case RegisterId::B:
        case RegisterId::C:
        case RegisterId::D:
        case RegisterId::E:
        case RegisterId::H:
        case RegisterId::L:
        case RegisterId::I:
        case RegisterId::R: return 0xFF;
        default: return 0xFFFF;
    }
}

// Reads a count into `value`, or gives read_count's message.
Failure count(const std::string* word, std::uint32_t fallback, std::uint32_t maximum, std::uint32_t& value) {
    auto read = read_count(word, fallback, maximum);
    if (auto* message = std::get_if<std::string>(&read)) return std::move(*message);
    value = std::get<std::uint32_t>(read);
    return std::nullopt;
}

// Callers that only need to know whether the word is an address leave `value` null.
Failure address(const std::string* word, const machines::Machine& machine, std::uint16_t* value = nullptr) {
    const auto read = read_address(word, machine);
    if (!read) return std::string(kBadAddress);
    if (value != nullptr) *value = *read;
    return std::nullopt;
}

Failure within_cpu_space(std::uint32_t start, std::uint32_t length) {
    // The sum is taken in 32 bits, so it cannot wrap: 0xFFF0 with 16 bytes gives 0x10000 and
    // passes, with 17 it is refused.
    if (start + length > 0x10000) return std::string("memory range crosses the CPU address boundary");
    return std::nullopt;
}

Failure check_steps(const Words& words) {
    std::uint32_t steps = 0;
    // Only the validity of the count matters here; the number itself is dropped. Without a count
    // there is nothing to refuse.
    if (words.size() >= 2) return count(&words[1], 1, kMaxSteps, steps);
    return std::nullopt;
}

Failure check_disassembly(const Words& words, const machines::Machine& machine) {
    // The address is required: a missing word reaches read_address as null and fails like an
    // unreadable one. The line count after it is optional.
    if (auto failed = address(word_at(words, 1), machine)) return failed;
    std::uint32_t lines = 0;
    if (words.size() >= 3) return count(&words[2], 8, kMaxSteps, lines);
    return std::nullopt;
}

// Checks both forms of `mem`. A write has its address at index 2 and its bytes from index 3; a
// read has its address at index 1 and an optional length, 16 by default. Both end in the same
// boundary test.
Failure check_memory(const Words& words, const machines::Machine& machine) {
    std::uint16_t start = 0;
    if (words.size() >= 2 && is_write_word(words[1])) {
        if (auto failed = address(word_at(words, 2), machine, &start)) return failed;
        // Three words come before the data, and the test keeps the unsigned subtraction from
        // wrapping on a shorter line.
        const std::size_t bytes = words.size() > 3 ? words.size() - 3 : 0;
        if (bytes < 1 || bytes > kMaxMemoryBytes) return std::string("1..4096 memory bytes required");
        for (std::size_t i = 3; i < words.size(); ++i) {
            if (!is_memory_byte(words[i])) return std::string("invalid memory byte");
        }
        return within_cpu_space(start, static_cast<std::uint32_t>(bytes));
    }
    if (auto failed = address(word_at(words, 1), machine, &start)) return failed;
    std::uint32_t length = 0;
    if (auto failed = count(word_at(words, 2), 16, kMaxMemoryBytes, length)) return failed;
    return within_cpu_space(start, length);
}

Failure check_register_write(const Words& words) {
    if (words.size() < 2) return std::nullopt;
    const std::string_view assignment = words[1];
    const auto equals = assignment.find('=');
    // Without '=' the command only reads, so there is no value to check.
    if (equals == std::string_view::npos) return std::nullopt;
    const auto value = parse_number(assignment.substr(equals + 1));
    if (!value) return std::string("invalid register value");
    const std::string name = common::lower_ascii(assignment.substr(0, equals));
    // Only `i` and `r` are held to 8 bits at this point. For halves such as `a` the limit here is
    // 16 bits, and reg_command itself refuses a value that does not fit.
    const std::uint32_t maximum = name == "i" || name == "r" ? 0xFF : 0xFFFF;
    if (*value > maximum) return std::string("register value exceeds its width");
    return std::nullopt;
}

Failure check_nextreg(const Words& words) {
    if (words.size() < 2) return std::string("nextreg required");
    const auto value = parse_number(words[1]);
    if (!value || *value > 0xFF) return std::string("nextreg exceeds 8 bits");
    return std::nullopt;
}

Failure check_key(const Words& words) {
    if (words.size() < 2) return std::string("key required");
    if (!parse_key_chord(words[1], ArrowKeys::Digits)) return std::string("unknown key");
    std::uint32_t frames = 0;
    if (auto failed = count(word_at(words, 2), 8, kMaxKeyFrames, frames)) return failed;
    // read_count sets only an upper limit, so zero frames must be refused separately. Without a
    // count the key gets 8 frames.
    if (frames == 0) return std::string("key duration must be positive");
    return std::nullopt;
}

Failure check_map(const Words& words, const machines::Machine& machine) {
    if (words.size() < 2 || words[1] != "add") return std::nullopt;
    // A missing range word is treated like one without a dash, so both give the same message.
    const auto dash = words.size() >= 3 ? words[2].find('-') : std::string::npos;
    if (dash == std::string::npos) return std::string("map range required");
    // The two ends are copied into strings of their own because `address` takes a pointer to a
    // whole word.
    const std::string start = words[2].substr(0, dash);
    const std::string end = words[2].substr(dash + 1);
    if (auto failed = address(&start, machine)) return failed;
    if (auto failed = address(&end, machine)) return failed;
    if (words.size() < 4) return std::string("map page required");
    const auto page = parse_number(words[3]);
    if (!page) return std::string("invalid map page");
    if (*page > 0xFF) return std::string("map page exceeds 8 bits");
    return std::nullopt;
}

Failure check_breakpoint_target(const Words& words, const machines::Machine& machine) {
    if (words.size() < 4) return std::string("breakpoint target required");
    const std::string_view target = words[3];
    const auto colon = target.find(':');
    // Without a colon the target is a CPU address or symbol; with one it is page:offset in
    // physical RAM.
    if (colon == std::string_view::npos) return address(&words[3], machine);
    const auto page = parse_number(target.substr(0, colon));
    if (!page) return std::string("invalid physical page");
    const auto offset = parse_number(target.substr(colon + 1));
    if (!offset) return std::string("invalid physical offset");
    // Tested before the bounds so that a machine without page RAM is told that the feature is
    // missing, not that the page is out of range.
    if (machine.debug_view().ram_size() == 0) return std::string("physical breakpoint not supported by this machine");
    // Both page limits are needed. With 256 pages of RAM, page 230 exists but exceeds 223; with 16
    // pages, page 16 is below 223 but does not exist. The offset may reach 8191.
    if (*page > kMaxPhysicalPage || *offset > kPageBytes - 1 || *page >= ram_pages(machine)) {
        return std::string("physical breakpoint is outside machine RAM");
    }
    return std::nullopt;
}

Failure check_delete(const Words& words, const session::DebugSession& session) {
    std::uint32_t id = 0;
    // A missing identifier counts as 0 and is then looked up in the session's list like any other.
    if (auto failed = count(word_at(words, 2), 0, 0xFFFF, id)) return failed;
    const auto entries = session.list_breakpoints();
    const bool known = std::any_of(entries.begin(), entries.end(),
                                   [id](const session::ListedBreakpoint& entry) { return entry.id == id; });
    if (!known) return std::string("unknown breakpoint identifier");
    return std::nullopt;
}

// The register is at index 3 and the value at index 5; the word between them is not examined here,
// but it must be present for the value to be found.
Failure check_register_watch(const Words& words) {
    if (words.size() < 4) return std::string("register required");
    const auto id = debugger::parse_register_name(words[3]);
    if (!id) return std::string("unknown register");
    if (words.size() < 6) return std::string("watchpoint value required");
    const auto value = parse_number(words[5]);
    if (!value) return std::string("invalid watchpoint value");
    // The limit follows the register: 2 is accepted for IM, but not for IFF1.
    if (*value > register_maximum(*id)) return std::string("watchpoint value exceeds register width");
    return std::nullopt;
}

// Only forms with something to verify are picked out; other subcommands pass. The command word
// arrives lowered, but the subcommands are compared as typed.
Failure check_breakpoints(const std::string& w0, const Words& words, const machines::Machine& machine,
                          const session::DebugSession& session) {
    const std::string_view w1 = words.size() >= 2 ? std::string_view(words[1]) : std::string_view();
    const std::string_view w2 = words.size() >= 3 ? std::string_view(words[2]) : std::string_view();
    if (w0 == "bp" && words.size() >= 3 && w1 == "add" && w2 == "pc") return check_breakpoint_target(words, machine);
    // Serves `bp del` and `wp del` alike, since both look up the identifier in the same session
    // list.
    if (words.size() >= 2 && w1 == "del") return check_delete(words, session);
    if (w0 == "wp" && words.size() >= 3 && w1 == "add") {
        if (w2 == "mem") return address(word_at(words, 3), machine);
        if (w2 == "reg") return check_register_watch(words);
    }
    return std::nullopt;
}

Failure check_mouse(const Words& words) {
    // Both movements are required, so a missing one gives the same message as one out of range.
    // Buttons and wheel are optional.
    const bool motion = words.size() >= 3 && is_signed_in(words[1], -32768, 32767) && is_signed_in(words[2], -32768, 32767);
    if (!motion) return std::string("mouse motion exceeds signed 16 bits");
    std::uint32_t buttons = 0;
    if (auto failed = count(word_at(words, 3), 0, 7, buttons)) return failed;
    if (words.size() >= 5 && !is_signed_byte(words[4])) return std::string("mouse wheel exceeds signed 8 bits");
    return std::nullopt;
}

Failure check_sprite_slots(const Words& words) {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (auto failed = count(word_at(words, 1), 0, kMaxSpriteSlot, start)) return failed;
    // The end defaults to the start, so `sprslots 5` covers slot 5 alone and a bare `sprslots`
    // covers slot 0.
    if (auto failed = count(word_at(words, 2), start, kMaxSpriteSlot, end)) return failed;
    if (end < start) return std::string("sprite slot end precedes start");
    return std::nullopt;
}

Failure check_bank_capture(const Words& words, const machines::Machine& machine) {
    std::uint32_t page = 0;
    // A missing page counts as 0. The limit of 0xFFFF only bounds the number; the real limit is
    // the machine's page count below.
    if (auto failed = count(word_at(words, 1), 0, 0xFFFF, page)) return failed;
    if (page >= ram_pages(machine)) return std::string("capture page is outside machine RAM");
    return std::nullopt;
}

Failure check_screenshot(const Words& words, const machines::Machine& machine) {
    // The layer list is the third word; without it the capture is not limited to the Next.
    if (words.size() < 3) return std::nullopt;
    if (!is_next(machine)) return std::string("layer capture not supported by this machine");
    if (!check_capture_layers(words[2])) return std::string("unknown capture layer");
    return std::nullopt;
}

Failure check_physical(const Words& words, const machines::Machine& machine) {
    // Using the same parser as pmem_command keeps the two in step on what is valid. The parsed
    // request is dropped, and whether the machine is paused is not tested here.
    auto parsed = physical::parse_request(words, machine);
    if (auto* message = std::get_if<std::string>(&parsed)) return std::move(*message);
    return std::nullopt;
}

// Picks the check by the lowered command word, treating short and long names alike. A command
// without a line here passes with its arguments unchecked, so a new command that needs checking
// must be added.
Failure check_arguments(const std::string& w0, const Words& words, const machines::Machine& machine,
                        const session::DebugSession& session) {
    if (w0 == "s" || w0 == "step" || w0 == "sb" || w0 == "stepback") return check_steps(words);
    if (w0 == "d" || w0 == "disasm") return check_disassembly(words, machine);
    if (w0 == "run" || w0 == "runto") return address(word_at(words, 1), machine);
    if (w0 == "mem") return check_memory(words, machine);
    if (w0 == "reg") return check_register_write(words);
    if (w0 == "nr") return check_nextreg(words);
    if (w0 == "key") return check_key(words);
    if (w0 == "map") return check_map(words, machine);
    if (w0 == "bp" || w0 == "wp") return check_breakpoints(w0, words, machine, session);
    if (w0 == "mouse") return check_mouse(words);
    if (w0 == "sprslots") return check_sprite_slots(words);
    if (w0 == "bankshot") return check_bank_capture(words, machine);
    if (w0 == "shot" || w0 == "screenshot") return check_screenshot(words, machine);
    if (w0 == "sd") return sd::check_arguments(words, machine, session.paused);
    if (w0 == "audio") return audio::check_arguments(words, machine, session.paused);
    if (w0 == "pmem") return check_physical(words, machine);
    return std::nullopt;
}

}  // namespace

std::variant<std::uint32_t, std::string> read_count(const std::string* word, std::uint32_t fallback,
                                                    std::uint32_t maximum) {
    // The fallback is returned without being compared with `maximum`, so callers must pass one
    // within range.
    if (word == nullptr) return fallback;
    const auto value = parse_count(*word);
    if (!value) return std::string("invalid count");
    if (*value > maximum) return "count exceeds " + std::to_string(maximum);
    return *value;
}

std::optional<std::uint16_t> read_address(const std::string* word, const machines::Machine& machine) {
    if (word == nullptr) return std::nullopt;
    // Numbers take precedence over symbols. A word that reads as a number above 0xFFFF is refused
    // at once and never tried as a symbol.
    if (const auto number = parse_number(*word)) {
        if (*number > 0xFFFF) return std::nullopt;
        return static_cast<std::uint16_t>(*number);
    }
    // Blanks around the word are cut before the symbol lookup, and a word of blanks alone is no
    // address.
    const auto first = word->find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const auto last = word->find_last_not_of(" \t\r\n\f\v");
    return machine.resolve_symbol(std::string_view(*word).substr(first, last - first + 1));
}

bool is_signed_byte(std::string_view word) { return is_signed_in(word, -128, 127); }

// One unknown name fails the whole list: "ula,sprites" passes and "ula,border" does not. Names are
// compared as typed, in lower case.
bool check_capture_layers(std::string_view word) {
    for (const std::string& piece : split_commas(word)) {
        if (std::find(kCaptureLayers.begin(), kCaptureLayers.end(), piece) == kCaptureLayers.end()) return false;
    }
    return true;
}

namespace {

// Gives the refusal only when the machine is not a Next and the command is in `only`; a Next is
// refused nothing here.
Failure unsupported(const std::string& w0, const machines::Machine& machine, std::span<const std::string_view> only) {
    if (is_next(machine) || std::find(only.begin(), only.end(), w0) == only.end()) return std::nullopt;
    return w0 + " not supported by " + std::string(machine_name(machine));
}

}  // namespace

std::optional<std::string> check_command(const Words& words, const machines::Machine& machine,
                                         const session::DebugSession& session) {
    if (words.empty()) return std::nullopt;
    const std::string w0 = common::lower_ascii(words[0]);
    // The machine test comes first, so a command that the machine lacks is reported as such and
    // not as having bad arguments.
    if (auto refused = unsupported(w0, machine, kNextOnly)) return refused;
    return check_arguments(w0, words, machine, session);
}

std::optional<std::string> unsupported_text_command(const Words& words, const machines::Machine& machine) {
    if (words.empty()) return std::nullopt;
    const std::string w0 = common::lower_ascii(words[0]);
    if (auto refused = unsupported(w0, machine, kNextOnly)) return refused;
    // Reached only when the first list did not refuse. `overlays` and `ov` are tested here and not
    // in check_command, so the text form is refused on other machines while the structured one
    // passes.
    return unsupported(w0, machine, kNextTextViews);
}

}  // namespace frontend::zqp::structured
