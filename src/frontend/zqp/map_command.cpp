/*
 * Manages the session's declared page windows, each saying which 8 KB page an address range stands
 * for, and reports on annotations in the symbol data. Declaring a window changes the session, not
 * the machine's own mapping. After a successful add, del or clear the annotations are armed again
 * through the context's callback, and the outcome is appended to the reply. A separate pass checks
 * annotation comments and returns its warnings as text.
 */
#include "frontend/zqp/map_command.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "debugger/condition_check.hpp"
#include "frontend/zqp/readers.hpp"

namespace frontend::zqp {
namespace {

constexpr std::uint32_t kPageBytes = 8192;
constexpr std::uint8_t kFirstMmuRegister = 0x50;

// The machine's RAM: its debug view's, else (the classic machines) its model's.
std::uint32_t ram_bytes(const machines::Machine& machine) {
    if (const std::uint32_t ram = machine.debug_view().ram_size(); ram != 0) return ram;
    switch (machine.kind()) {
        case machines::MachineKind::Spectrum16K: return 16 * 1024;
        case machines::MachineKind::Spectrum48K: return 48 * 1024;
        default: return 128 * 1024;
    }
}

std::string map_add(std::span<const std::string> words, CommandContext& context) {
    if (words.size() < 2) return "usage: map add <start>-<end> <page>";
    const std::string& window = words[0];
    const std::size_t dash = window.find('-');
    if (dash == std::string::npos) return "map add: a window is <start>-<end>, e.g. 6000-9FFF";
    const auto start = parse_number(std::string_view(window).substr(0, dash));
    const auto end = parse_number(std::string_view(window).substr(dash + 1));
    const auto page = parse_number(words[1]);
    if (!start || !end || !page) return fmt::format("map add: not a window and a page: {} {}", window, words[1]);
    // Checked apart from the RAM size because the page is narrowed to one byte when it is
    // declared.
    if (*page > 0xFF) return fmt::format("map add: page {:X} is not an 8 KB page number", *page);
    // Pages count from zero, so a 48K machine has 49152 / 8192 = 6 of them and accepts 00 to 05.
    if (*page >= ram_bytes(context.machine) / kPageBytes) {
        return fmt::format("map add: page {:02X} is past the end of this machine's RAM", *page);
    }
    const auto first = static_cast<std::uint16_t>(*start);
    const auto last = static_cast<std::uint16_t>(*end);
    if (auto declared = context.session.page_windows.declare(first, last, static_cast<std::uint8_t>(*page)); !declared) {
        return "map add: " + declared.error().to_string();
    }
    // The note must come after the declaration, since building it re-arms the annotations against
    // the windows as they now stand.
    return fmt::format("{:04X}-{:04X} is page {:02X}{}", first, last, *page, rearm_note(context));
}

std::string map_del(std::span<const std::string> words, CommandContext& context) {
    const auto start = words.empty() ? std::nullopt : parse_number(words[0]);
    if (!start) return "usage: map del <start>";
    const auto first = static_cast<std::uint16_t>(*start);
    // A window is identified by its start address alone. When none matches, the reply returns
    // early and nothing is re-armed.
    if (!context.session.page_windows.withdraw(first)) {
        return fmt::format("map del: nothing is declared starting at {:04X}", first);
    }
    return fmt::format("{:04X} withdrawn{}", first, rearm_note(context));
}

std::string map_list(const CommandContext& context) {
    const auto& windows = context.session.page_windows.windows();
    if (windows.empty()) return "nothing declared";
    const debugger::DebugView& view = context.machine.debug_view();
    std::string text;
    for (const auto& window : windows) {
        if (!text.empty()) text += '\n';
        text += fmt::format("{:04X}-{:04X} page {:02X}", window.start, window.end, window.page);
        // With no RAM size in the debug view, the mapping registers are not consulted and the line
        // shows the declaration alone.
        if (view.ram_size() == 0) continue;
        // The top three address bits select the 8 KB slot: a window starting at 6000 is in slot 3,
        // so register 0x53 is read. The slot compared is the one holding the window's start.
        const std::uint8_t current = view.nextreg(static_cast<std::uint8_t>(kFirstMmuRegister + (window.start >> 13)));
        if (current != window.page) text += fmt::format("  (page {:02X} is mapped there now)", current);
    }
    return text;
}

std::string map_clear(CommandContext& context) {
    // Counted before the clear, which would leave nothing to count.
    const std::size_t count = context.session.page_windows.windows().size();
    context.session.page_windows.clear();
    return fmt::format("{} window(s) withdrawn{}", count, rearm_note(context));
}

// The warnings about one annotation's comment.
std::vector<std::string> annotation_problems(std::string_view comment, const debugger::SldIndex& sld) {
    using namespace debugger::condition;
    // The outer test tells whether the comment has the register-compare form at all; the inner one
    // tells whether it parsed. A comment of another form goes on to the checks below.
    if (auto watch = debugger::parse_register_compare(comment)) {
        if (*watch) return {};
        return {"watch " + watch->error().to_string()};
    }
    const std::string_view word = check::scan(comment);
    if (word != "!assert" && word != "!debug" && word != "!watch") {
        return {fmt::format("unknown annotation '{}' (this build acts on !assert, !debug, !watch)", word)};
    }
    const auto condition = debugger::annotation::assert_text(comment);
    if (!condition) return {};
    auto parsed = parse_expression(*condition);
    if (!parsed) return {"does not parse: " + parsed.error().to_string()};
    std::vector<check::Finding> findings;
    check::lint(**parsed, &sld, findings);
    std::vector<std::string> problems;
    for (const auto& finding : findings) {
        // Bank hints are left out, so they never appear as warnings in the report.
        if (finding.sort != check::FindingSort::BankHint) problems.push_back(finding.message);
    }
    return problems;
}

}  // namespace

std::string map_command(std::span<const std::string> words, CommandContext& context) {
    if (!words.empty()) {
        const std::string& sub = words[0];
        if (sub == "add") return map_add(words.subspan(1), context);
        if (sub == "del") return map_del(words.subspan(1), context);
        if (sub == "list") return map_list(context);
        if (sub == "clear") return map_clear(context);
    }
    return "usage: map add|del|list|clear";
}

// Building this note is what re-arms the annotations, so calling it has an effect beyond the text.
// Without a callback nothing is armed and the note is empty.
std::string rearm_note(CommandContext& context) {
    if (context.arm_annotations == nullptr) return {};
    const std::string text = armed_text(context.arm_annotations(context.machine, context.session), "re-armed");
    return text.empty() ? text : " (" + text + ")";
}

std::string armed_text(const session::ArmedAnnotations& armed, std::string_view verb) {
    // Empty when there is nothing to tell, which lets the caller leave out its brackets. Inert
    // annotations alone still produce a text, starting with "0 annotation(s)".
    if (armed.armed == 0 && armed.inert.empty()) return {};
    std::string text = fmt::format("{} annotation(s) {}", armed.armed, verb);
    if (!armed.inert.empty()) {
        text += fmt::format(", {} page-qualified and inert on this machine: {}", armed.inert.size(),
                            fmt::join(armed.inert, ", "));
    }
    return text;
}

std::string annotation_report(const debugger::SldIndex& sld) {
    std::string report;
    for (const auto& annotation : sld.annotations()) {
        if (!debugger::annotation::is_annotation(annotation.comment)) continue;
        for (const std::string& problem : annotation_problems(annotation.comment, sld)) {
            // Each warning starts with a line break, so the report can be appended directly to
            // another reply and adds nothing when it is empty.
            report += fmt::format("\nwarning: {}: {}", annotation.position.to_string(), problem);
        }
    }
    return report;
}

std::string map_words(const Words& words, CommandContext& context) {
    // Drops the command's own word, so at least one word must be present; the subcommand is then
    // at index 0.
    return map_command(std::span(words).subspan(1), context);
}

}  // namespace frontend::zqp
