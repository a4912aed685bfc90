/*
 * Checks the summary lines built from a run's results, both their wording and whether each is a
 * warning or plain information. report_claims works from three counts, while
 * report_annotation_reach compares the annotations inside each mapped window with the hits in that
 * window's page and in other pages. Both return their lines as values, so the tables compare whole
 * lists without capturing a log.
 */
#include "frontend/headless/run_reports.hpp"

#include <gtest/gtest.h>

namespace frontend::headless {
namespace {

using Window = debugger::PageWindows::Window;
constexpr ReportLevel kWarn = ReportLevel::Warn;
constexpr ReportLevel kInfo = ReportLevel::Info;

TEST(ReportClaims, LinesAndLevels) {
    struct Case {
        const char* what;
        std::uint64_t armed, checked, failed;
        std::vector<ReportLine> lines;
    };
    const std::string unreached = "no claim was reached: the run did not execute the code they were written in";
    // Information needs every armed claim checked and none failed; anything less is a warning.
    // With nothing armed there is no line, even if hits were counted, and the extra line about
    // unreached claims comes only when none was checked.
    const Case cases[] = {
        {"nothing armed", 0, 0, 0, {}},
        {"nothing armed, hits anyway", 0, 2, 1, {}},
        {"none checked", 3, 0, 0, {{kWarn, "3 claim(s) armed, 0 checked, 0 failed"}, {kWarn, unreached}}},
        {"all checked", 3, 3, 0, {{kInfo, "3 claim(s) armed, 3 checked, 0 failed"}}},
        {"some checked", 3, 2, 0, {{kWarn, "3 claim(s) armed, 2 checked, 0 failed"}}},
        {"all checked, one failed", 2, 2, 1, {{kWarn, "2 claim(s) armed, 2 checked, 1 failed"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_claims(c.armed, c.checked, c.failed), c.lines) << c.what;
    }
}

// Without a page the annotation belongs to whichever page the window shows; with one, it counts
// only for that page.
debugger::SldAnnotation entry(std::uint16_t address, std::string comment, std::optional<std::uint16_t> page = {}) {
    return {std::move(comment), {}, page, address};
}

TEST(ReportAnnotationReach, LinesAndLevels) {
    const Window window{0x8000, 0x9FFF, 0x0A};
    // Three of these count for the window: 0x8000, 0x8010, where leading spaces are allowed, and
    // 0x8020, whose page matches.
    const std::vector<debugger::SldAnnotation> entries = {
        entry(0x8000, "!assert a == 1"),
        entry(0x8010, "  !debug here"),
        entry(0x8020, "!assert b == 2", 0x0A),
        entry(0x8030, "!watch a == 3"),       // not counted
        entry(0x8040, "!assert c == 1", 0x0B),  // another page's
        entry(0x8050, "plain comment"),
        entry(0xA000, "!assert d == 1"),      // outside the window
    };
    struct Case {
        const char* what;
        std::vector<Window> windows;
        // Hits are a page and an offset into it, so 0x8010 in this window is offset 0x0010. This
        // list decides how many annotations were reached; the machine-wide one below only serves
        // to name another page.
        PagedHits reached;
        std::vector<machines::ReachedAnnotation> machine;
        std::vector<ReportLine> lines;
    };
    // Another page is named only if it ran more annotations than the window's own: 2 against 1
    // warns, 2 against 2 does not. In the tie, the machine-wide hit in 0A is passed over, and 0C
    // wins over 0D with one each. Offset 0x0030 holds only the uncounted `!watch`, so running it
    // elsewhere adds nothing.
    const Case cases[] = {
        {"no window", {}, {{0x0A, 0x0000}}, {}, {}},
        {"a window without annotations", {{0xC000, 0xDFFF, 0x0A}}, {}, {}, {}},
        {"all reached in its page", {window}, {{0x0A, 0x0000}, {0x0A, 0x0010}, {0x0A, 0x0020}}, {},
         {{kInfo, "map: 8000-9FFF page 0A: 3 of 3 annotation(s) reached"}}},
        {"nothing anywhere", {window}, {}, {},
         {{kWarn, "map: 8000-9FFF page 0A: none of its 3 annotation(s) was reached; nothing ran at their addresses in "
                  "any page"}}},
        {"only another page ran them", {window}, {}, {{0x0C, 0x0000}, {0x0C, 0x0010}},
         {{kWarn, "map: 8000-9FFF page 0A: none of its 3 annotation(s) was reached; page 0C ran 2 of them"}}},
        {"a tie names the lower page", {window}, {}, {{0x0D, 0x0000}, {0x0C, 0x0010}, {0x0A, 0x0020}},
         {{kWarn, "map: 8000-9FFF page 0A: none of its 3 annotation(s) was reached; page 0C ran 1 of them"}}},
        {"another page ran more", {window}, {{0x0A, 0x0000}}, {{0x0C, 0x0000}, {0x0C, 0x0010}},
         {{kWarn, "map: 8000-9FFF page 0A: 1 of 3 annotation(s) reached; page 0C ran 2 of them"}}},
        {"another page ran no more", {window}, {{0x0A, 0x0000}, {0x0A, 0x0010}}, {{0x0C, 0x0000}, {0x0C, 0x0010}},
         {{kInfo, "map: 8000-9FFF page 0A: 2 of 3 annotation(s) reached"}}},
        {"offsets outside the set do not count", {window}, {}, {{0x0C, 0x0030}, {0x0C, 0x1000}},
         {{kWarn, "map: 8000-9FFF page 0A: none of its 3 annotation(s) was reached; nothing ran at their addresses in "
                  "any page"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_annotation_reach(c.windows, entries, c.reached, c.machine), c.lines) << c.what;
    }
}

}  // namespace
}  // namespace frontend::headless
