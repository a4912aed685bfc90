#pragma once
// The two reports at the end of a capture run: did the run reach and check
// the code the SLD annotations make claims about, and did the annotated code
// inside each declared page window run in the page it was written for.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "debugger/page_windows.hpp"
#include "debugger/sld.hpp"
#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::headless {

enum class ReportLevel : std::uint8_t { Warn, Info };

struct ReportLine {
    ReportLevel level = ReportLevel::Info;
    std::string text;

    bool operator==(const ReportLine&) const = default;
};

// A claim: its text and the offset of its address within the 8 KB page.
using Claim = std::pair<std::string, std::uint16_t>;
using Claims = std::set<Claim>;
// Where an annotated address ran: 8 KB page and offset.
using PagedHit = std::pair<std::uint8_t, std::uint16_t>;
using PagedHits = std::set<PagedHit>;

// The claim of a breakpoint: the description of an armed !assert or !debug
// annotation; none for anything else.
const std::string* claim_text(const session::DebugSession& session, std::uint16_t id);

// The distinct claims armed in the session.
Claims collect_armed_claims(const session::DebugSession& session);

std::vector<ReportLine> report_claims(std::uint64_t armed, std::uint64_t checked, std::uint64_t failed);

std::vector<ReportLine> report_annotation_reach(std::span<const debugger::PageWindows::Window> windows,
                                                std::span<const debugger::SldAnnotation> entries,
                                                const PagedHits& reached,
                                                std::span<const machines::ReachedAnnotation> machine_reached);

}  // namespace frontend::headless
