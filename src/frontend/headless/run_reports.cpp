/*
 * Works out what a finished run has to say about its claims and annotations, as lines with a level
 * that the caller can log. Places are compared by their offset within an 8K page, with the page
 * number kept apart where it matters, so the address at which a page was mapped plays no part. The
 * session and the hit lists are only read.
 */
#include "frontend/headless/run_reports.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "debugger/condition_check.hpp"
#include "debugger/text.hpp"

namespace frontend::headless {
namespace {

// Keeps the low 13 bits: 0xA123 and 0x8123 both become 0x0123.
constexpr std::uint16_t kPageMask = 0x1FFF;

// Assertions and debug actions: the annotations armed at an instruction.
bool is_instruction_annotation(std::string_view comment) {
    const std::string_view word = debugger::condition::check::scan(comment);
    return word == "!assert" || word == "!debug";
}

// The offsets of the window's annotations that a run can reach.
std::set<std::uint16_t> window_annotations(const debugger::PageWindows::Window& window,
                                           std::span<const debugger::SldAnnotation> entries) {
    // A set, so several annotations at one address count as one place, and the totals reported
    // count places.
    std::set<std::uint16_t> offsets;
    for (const debugger::SldAnnotation& entry : entries) {
        // The window's end is inclusive.
        if (entry.address < window.start || entry.address > window.end) continue;
        // An entry without a page counts in every window that covers its address.
        if (entry.page && *entry.page != window.page) continue;
        if (!is_instruction_annotation(entry.comment)) continue;
        offsets.insert(static_cast<std::uint16_t>(entry.address & kPageMask));
    }
    return offsets;
}

}  // namespace

// Null for a watchpoint, for an id that no annotation armed and for one with no breakpoint any
// more. The text belongs to the session's breakpoint, so the pointer must not be used once that is
// removed.
const std::string* claim_text(const session::DebugSession& session, std::uint16_t id) {
    if (session.is_watchpoint(id)) return nullptr;
    if (std::find(session.annotation_ids.begin(), session.annotation_ids.end(), id) == session.annotation_ids.end()) {
        return nullptr;
    }
    const auto entry = session.breakpoints.find(id);
    return entry == session.breakpoints.end() ? nullptr : &entry->second.text;
}

Claims collect_armed_claims(const session::DebugSession& session) {
    Claims claims;
    for (const std::uint16_t id : session.annotation_ids) {
        if (const std::string* text = claim_text(session, id)) {
            // at() cannot throw here, since claim_text() returns a text only after finding the id
            // in the same map.
            claims.emplace(*text, static_cast<std::uint16_t>(session.breakpoints.at(id).address & kPageMask));
        }
    }
    return claims;
}

std::vector<ReportLine> report_claims(std::uint64_t armed, std::uint64_t checked, std::uint64_t failed) {
    std::vector<ReportLine> lines;
    if (armed == 0) return lines;
    // Info needs every armed claim accounted for: 3 armed, 2 checked and 0 failed is still a
    // warning. With nothing armed there is no report at all.
    const ReportLevel level = failed == 0 && checked >= armed ? ReportLevel::Info : ReportLevel::Warn;
    lines.push_back({level, fmt::format("{} claim(s) armed, {} checked, {} failed", armed, checked, failed)});
    if (checked == 0) {
        lines.push_back({ReportLevel::Warn, "no claim was reached: the run did not execute the code they were written in"});
    }
    return lines;
}

// Compares, for each window, how many annotated places ran in its own page with how many ran at
// the same offsets in some other page. A higher count elsewhere suggests that the window names the
// wrong page. Windows without instruction annotations give no line.
std::vector<ReportLine> report_annotation_reach(std::span<const debugger::PageWindows::Window> windows,
                                                std::span<const debugger::SldAnnotation> entries,
                                                const PagedHits& reached,
                                                std::span<const machines::ReachedAnnotation> machine_reached) {
    std::vector<ReportLine> lines;
    for (const debugger::PageWindows::Window& window : windows) {
        const std::set<std::uint16_t> offsets = window_annotations(window, entries);
        if (offsets.empty()) continue;
        const std::size_t n = offsets.size();
        const auto in_page = static_cast<std::size_t>(std::count_if(
            offsets.begin(), offsets.end(), [&](std::uint16_t o) { return reached.contains({window.page, o}); }));

        std::map<std::uint8_t, std::size_t> elsewhere;  // by page, so the lower page wins a tie
        for (const machines::ReachedAnnotation& point : machine_reached) {
            // Each point adds one, so the counts hold only if `machine_reached` lists a page and
            // offset once.
            if (point.page != window.page && offsets.contains(point.offset)) ++elsewhere[point.page];
        }
        std::optional<std::pair<std::uint8_t, std::size_t>> best;
        for (const auto& [page, count] : elsewhere) {
            if (!best || count > best->second) best = {page, count};
        }

        const std::string prefix = fmt::format("map: {:04X}-{:04X} page {:02X}", window.start, window.end, window.page);
        const std::string text = in_page > 0 ? fmt::format("{} of {} annotation(s) reached", in_page, n)
                                             : fmt::format("none of its {} annotation(s) was reached", n);
        // Another page is named only when it did strictly better: with 4 places, 1 reached here
        // and 3 in page 0A gives the warning, while 1 in each gives the plain info line.
        if (best && best->second > in_page) {
            lines.push_back({ReportLevel::Warn,
                             fmt::format("{}: {}; page {:02X} ran {} of them", prefix, text, best->first, best->second)});
        } else if (in_page > 0) {
            lines.push_back({ReportLevel::Info, fmt::format("{}: {}", prefix, text)});
        } else {
            // Here `best` is empty: any page in it has a count of at least 1, which would have
            // beaten the zero of this window above.
            lines.push_back({ReportLevel::Warn, fmt::format("{}: {}; nothing ran at their addresses in any page", prefix, text)});
        }
    }
    return lines;
}

}  // namespace frontend::headless
