/*
 * Turns one command's words into a text reply about the machine, or into a small change to it or
 * to the session. The handlers share a pattern: read the arguments, answer bad ones with a usage
 * text, then ask the machine and format what it returns. Memory writes and layer visibility act on
 * the machine at once. Keys and pointer movement are only left in the session, as a key hold and
 * pending mouse sums, and the frame times are also session state.
 */
#include "frontend/zqp/inspect_commands.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/ascii.hpp"
#include "frontend/zqp/key_chord.hpp"
#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp {
namespace {

// These stand in when the word is left out. `disasm` and `key` also fall back to them when the
// word can't be read, while `mem` answers such a length with its usage text.
constexpr std::uint32_t kDefaultDumpBytes = 16;
constexpr std::uint32_t kDefaultDisassemblyCount = 8;
constexpr std::uint32_t kDefaultKeyFrames = 8;
constexpr std::string_view kMemUsage = "usage: mem <addr|symbol> [len] | mem write <addr|symbol> <byte...>";
constexpr std::string_view kDisasmUsage = "usage: disasm <addr|symbol> [n]";

// Whole seconds and the remainder are converted separately and then added. The remainder's count
// is divided by 1e9, so the duration has to tick in nanoseconds: 20 ms gives 0 seconds and
// 20,000,000, which is 0.02 s and returns 20.0.
float milliseconds(debugger::FrameDuration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds = duration - seconds;
    return static_cast<float>((static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) *
                              1000.0);
}

std::string mem_write(const Words& words, machines::Machine& machine) {
    const auto address = words.size() > 2 ? parse_address_or_symbol(words[2], machine) : std::nullopt;
    if (!address) return "usage: mem write <addr|symbol> <byte...>";
    // The address check above guarantees at least three words, which makes this subspan valid;
    // with exactly three it is empty.
    const auto bytes = parse_hex_bytes(std::span(words).subspan(3));
    if (bytes.empty()) return "usage: mem write <addr> <byte...>";
    machine.write_memory(*address, bytes);
    return fmt::format("wrote {} byte(s) @ {:04X}", bytes.size(), *address);
}

}  // namespace

std::vector<std::string> disassembly_lines(std::span<const debugger::DisasmLine> records) {
    std::vector<std::string> lines;
    lines.reserve(records.size());
    // Eleven columns hold four two-digit bytes with single spaces between them (4 * 2 + 3), so the
    // instruction texts line up.
    for (const auto& record : records) lines.push_back(fmt::format("{:04X}  {:<11} {}", record.address, record.bytes, record.text));
    return lines;
}

std::string state_command(const Words&, CommandContext& context) {
    const auto r = context.machine.registers();
    // iff packs both interrupt flip-flops into one number, IFF2 as bit 1 and IFF1 as bit 0: 03
    // when both are set, 02 when only IFF2 is.
    return fmt::format("pc={:04X} sp={:04X} af={:04X} bc={:04X} de={:04X} hl={:04X} ix={:04X} iy={:04X} i={:02X} "
                       "im={} iff={:02X}{}",
                       r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.ix, r.iy, r.i, r.im, (r.iff2 & 1) * 2 + (r.iff1 & 1),
                       r.halted != 0 ? " halt" : "");
}

std::string frame_command(const Words&, CommandContext& context) {
    return fmt::format("frame {}", context.machine.frame_count());
}

std::string frametimes_command(const Words& words, CommandContext& context) {
    if (words.size() > 1 && words[1] == "clear") {
        context.session.frame_times.clear();
        return "frame times cleared";
    }
    // The same budget is given to the summary and printed in the reply, so the "over" count and
    // the limit shown beside it agree.
    const debugger::FrameDuration budget = context.machine.frame_duration();
    const auto summary = debugger::frame_times::summarize(context.session.frame_times, budget);
    if (!summary) return "no frames recorded yet";
    return fmt::format("frames {} of {} seen — mean {:.2f}ms p99 {:.2f}ms worst {:.2f}ms; {} over the {:.2f}ms budget",
                       summary->frames, summary->seen, milliseconds(summary->mean), milliseconds(summary->p99),
                       milliseconds(summary->worst), summary->over, milliseconds(budget));
}

std::string mem_command(const Words& words, CommandContext& context) {
    machines::Machine& machine = context.machine;
    if (words.size() < 2) return std::string(kMemUsage);
    // Tested before the address is parsed, so a write word in this place is never looked up as a
    // symbol.
    if (is_write_word(words[1])) return mem_write(words, machine);
    const auto address = parse_address_or_symbol(words[1], machine);
    if (!address) return std::string(kMemUsage);
    std::uint32_t length = kDefaultDumpBytes;
    if (words.size() > 2) {
        const auto asked = parse_count(words[2]);
        if (!asked) return std::string(kMemUsage);
        length = *asked;
    }
    // The length is capped before it is narrowed to 16 bits. Narrowed first, a request for 65536
    // bytes would become 0.
    const auto bytes = machine.read_memory(*address, static_cast<std::uint16_t>(std::min(length, kMaxDumpBytes)));
    std::string text;
    if (length > kMaxDumpBytes) text = fmt::format("(cut to the first {} of {} bytes)\n", kMaxDumpBytes, length);
    for (std::size_t line = 0; line * 16 < bytes.size(); ++line) {
        const auto chunk = std::span(bytes).subspan(line * 16, std::min<std::size_t>(16, bytes.size() - line * 16));
        text += fmt::format("{:04X}  {}\n", static_cast<std::uint16_t>(*address + line * 16),
                            fmt::join(hex_byte_texts(chunk), " "));
    }
    return text;
}

std::string disasm_command(const Words& words, CommandContext& context) {
    const auto address = words.size() > 1 ? parse_address_or_symbol(words[1], context.machine) : std::nullopt;
    if (!address) return std::string(kDisasmUsage);
    std::uint32_t count = kDefaultDisassemblyCount;
    if (words.size() > 2) count = parse_count(words[2]).value_or(kDefaultDisassemblyCount);
    // Too large a count is refused rather than cut, unlike the length of `mem`, which is shortened
    // with a note.
    if (count > kMaxDisassemblyCount) return std::string(kDisasmUsage);
    return fmt::format("{}", fmt::join(disassembly_lines(context.machine.disassemble(*address, count)), "\n"));
}

std::string nr_command(const Words& words, CommandContext& context) {
    const auto number = words.size() > 1 ? parse_number(words[1]) : std::nullopt;
    if (!number) return "usage: nr <reg>  (hex, e.g. nr 7 / nr 22 / nr c0)";
    const auto reg = static_cast<std::uint8_t>(*number);
    const debugger::DebugView& view = context.machine.debug_view();
    return fmt::format("nr {:02X} = {:02X} (raw {:02X})", reg, view.nextreg(reg), view.nextreg_raw(reg));
}

std::string backtrace_command(const Words&, CommandContext& context) {
    const auto frames = context.machine.call_stack();
    if (frames.empty()) {
        // The machine kind matters only once there are no frames: it separates a machine that
        // keeps no call stack from one that has recorded no calls yet.
        if (context.machine.kind() != machines::MachineKind::SpectrumNext) {
            return "stack empty: the call stack is kept on the Next only";
        }
        return "stack empty (enable debugging early — shadow stack only tracks calls since then)";
    }
    return backtrace_text(frames, 0, context.machine.sld());
}

std::string isr_command(const Words&, CommandContext& context) {
    return fmt::format("in_isr={} (pc={:04X})", context.machine.in_isr(), context.machine.pc());
}

// The words go unused in these four handlers; they are taken because handlers share one signature.
// The machine builds the whole reply.
std::string overlays_command(const Words&, CommandContext& context) { return context.machine.memory_overlays_text(); }
std::string sprites_command(const Words&, CommandContext& context) { return context.machine.sprites_at_text(); }
std::string dma_command(const Words&, CommandContext& context) { return context.machine.dma_text(); }
std::string copper_command(const Words&, CommandContext& context) { return context.machine.copper_text(); }

std::string layer_command(const Words& words, CommandContext& context) {
    const std::string_view layer = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    // Stays "toggle" when the state word is missing or is none of the spellings below, which are
    // compared exactly, case included. A missing layer name reaches the machine as an empty text.
    std::string_view action = "toggle";
    if (words.size() > 2) {
        const std::string& state = words[2];
        if (state == "1" || state == "on" || state == "show") action = "on";
        if (state == "0" || state == "off" || state == "hide") action = "off";
    }
    return context.machine.set_layer_visibility(layer, action);
}

std::string key_command(const Words& words, CommandContext& context) {
    const bool named = common::lower_ascii(words[0]) == "key";
    if (named && words.size() < 2) return "usage: key <enter|down|up|left|right|space|y|n> [frames]";
    // `key enter 4` has its key at index 1 and its count at 2; the bare form `enter 4` has them at
    // 0 and 1. The word keeps its case here, since the chord parser lower-cases it.
    const std::string& key = named ? words[1] : words[0];
    const std::size_t count_index = named ? 2 : 1;
    std::uint32_t frames = kDefaultKeyFrames;
    if (words.size() > count_index) frames = parse_count(words[count_index]).value_or(kDefaultKeyFrames);
    // Zero can only come from an explicit count, because an unreadable one has already become the
    // default of 8.
    if (frames == 0 || frames > kMaxKeyFrames) {
        return "usage: key <enter|down|up|left|right|space|y|n> [frames]  (frames 1 to 100000)";
    }
    const auto matrix = parse_key_chord(key, arrow_keys_of(context.machine.kind()));
    if (!matrix) return "unknown key '" + key + "'";
    // Replaces the hold stored before, so a second `key` does not add to the first. Nothing is
    // pressed by this function itself; it only records the matrix and the number of frames.
    context.session.key_hold = session::KeyHold{*matrix, frames};
    return fmt::format("pressed {} for {} frames", key, frames);
}

std::string mouse_command(const Words& words, CommandContext& context) {
    const auto dx = words.size() > 1 ? parse_signed(words[1]) : std::nullopt;
    const auto dy = words.size() > 2 ? parse_signed(words[2]) : std::nullopt;
    if (!dx || !dy) return "usage: mouse <dx> <dy> [buttons] [wheel]";
    const auto buttons = static_cast<std::uint8_t>(words.size() > 3 ? parse_count(words[3]).value_or(0) : 0);
    const std::int32_t wheel = words.size() > 4 ? parse_signed(words[4]).value_or(0) : 0;
    // Movement and wheel add up over several commands until the pending values are consumed, but
    // the buttons are a state and are overwritten. Leaving the buttons out therefore sets them to
    // none.
    session::MousePending& pending = context.session.mouse_pending;
    // Wrapping sums, each step cut to the width the machine takes.
    const auto add = [](std::int32_t sum, std::int32_t step) {
        // The addition is done unsigned because signed overflow is undefined behaviour, while
        // unsigned sums wrap. Ordinary negative steps still work: 5 plus -3 comes back as 2.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(step));
    };
    pending.dx = add(pending.dx, static_cast<std::int16_t>(*dx));
    pending.dy = add(pending.dy, static_cast<std::int16_t>(*dy));
    pending.wheel = add(pending.wheel, static_cast<std::int8_t>(wheel));
    pending.buttons = buttons & 7;
    return fmt::format("mouse dx={} dy={} buttons={:03b} wheel={}", *dx, *dy, buttons, wheel);
}

}  // namespace frontend::zqp
