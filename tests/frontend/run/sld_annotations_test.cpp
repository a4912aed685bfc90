#include "frontend/run/sld_annotations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machines/spectrum48k.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::run {
namespace {

using debugger::BreakKind;
using debugger::BreakpointSpec;
using session::AddressKind;
using session::DebugAction;
using session::DebugSession;

// A 48K on a blank ROM: no page-addressable RAM.
class SldMachine {
public:
    SldMachine() : machine_(std::vector<std::uint8_t>(16384, 0)) {}

    machines::Spectrum48K& get() { return machine_; }

    // Loads the SLD records after the version line.
    void load(const std::string& records) {
        const auto path = test_support::scratch_dir("sld_annotations") / "program.sld";
        test_support::write_text(path, "|SLD.data.version|1\n" + records);
        const auto loaded = machine_.load_sld(std::vector<std::filesystem::path>{path});
        ASSERT_TRUE(loaded) << loaded.error().to_string();
    }

    // The machine's entries, by id.
    std::vector<BreakpointSpec> entries() const {
        std::vector<debugger::Breakpoints::Entry> all;
        for (int kind = 0; kind < debugger::break_kind_count; ++kind) {
            const auto& list = machine_.bus().breakpoints.list(static_cast<BreakKind>(kind));
            all.insert(all.end(), list.begin(), list.end());
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::vector<BreakpointSpec> specs;
        for (const auto& entry : all) specs.push_back({entry.kind, entry.a, entry.b, entry.c});
        return specs;
    }
    bool active() const { return machine_.bus().breakpoints.is_active(); }

private:
    machines::Spectrum48K machine_;
};

// Everything the session holds for one id, on one line.
std::string describe(const DebugSession& session, std::uint16_t id) {
    const auto& entry = session.breakpoints.at(id);
    std::string text = std::string(entry.address_kind == AddressKind::Cpu ? "cpu " : "none ") +
                       std::to_string(entry.address) + " [" + entry.text + "]";
    if (const auto found = session.conditions.find(id); found != session.conditions.end()) {
        text += " if " + found->second.text;
        EXPECT_EQ(found->second.condition.text(), found->second.text);
    }
    if (const auto found = session.assertions.find(id); found != session.assertions.end()) {
        text += " assert " + found->second.location + " " + found->second.condition_text;
        if (found->second.message) text += " / " + *found->second.message;
    }
    if (const auto found = session.debug_actions.find(id); found != session.debug_actions.end()) {
        for (const DebugAction& action : found->second) {
            if (const auto* call = std::get_if<DebugAction::Call>(&action.action)) {
                text += " call " + action.location + " " + call->function;
            } else {
                text += " text " + action.location + " " + std::get<DebugAction::Text>(action.action).message;
            }
        }
    }
    if (session.is_watchpoint(id)) text += " watch";
    return text;
}

std::string k(std::uint32_t line, int page, std::uint16_t address, const std::string& comment) {
    return "a.asm|" + std::to_string(line) + "||0|" + std::to_string(page) + "|" + std::to_string(address) + "|K|" +
           comment + "\n";
}
std::string k(std::uint32_t line, std::uint16_t address, const std::string& comment) {
    return k(line, -1, address, comment);
}
const std::string page_size_16k = "a.asm|1||0|-1|-1|Z|pages.size:16384\n";

TEST(SldAnnotations, Fixtures) {
    struct Row {
        const char* what;
        std::string records;
        std::uint64_t armed;
        std::vector<BreakpointSpec> machine;
        std::vector<std::string> session;  // by id
        std::vector<std::string> log;      // every line, in order
    };
    const std::string no_more = "sld: 1 annotation(s) could not be armed";
    const BreakpointSpec at_8000{BreakKind::Execute, 0, 0x8000, 0};
    const Row rows[] = {
        {"a plain comment is an unknown annotation", "a.asm|1||0|-1|32768|T|\na.asm|2||0|-1|32769|K|; a plain comment\n"
                           "a.asm|3||0|-1|32770|T|\n",
         0, {}, {}, {"sld: a.asm:2: unknown annotation 'a'; this build acts on !assert, !debug, !watch", no_more}},
        {"no annotations: nothing logged", "a.asm|1||0|-1|32768|T|\n", 0, {}, {}, {}},
        {"two asserts on one address", k(1, 0x8000, "!assert a == 1") + k(2, 0x8000, "!assert b == 2"), 1,
         {at_8000},
         {"cpu 32768 [assert a.asm:1 (a == 1)] if !(a == 1) assert a.asm:1 a == 1"},
         {"sld: a.asm:2: a second assert on the same instruction as a.asm:1; only the first is checked",
          "sld: armed 1 annotation(s), 0 page-qualified", no_more}},
        {"an assert and two debugs", k(1, 0x8000, "!debug first") + k(2, 0x8000, "!assert a == 1") +
                                          k(3, 0x8000, "!debug \"second\""),
         1, {at_8000},
         {"cpu 32768 [assert a.asm:2 (+2 debug)] if !(a == 1) assert a.asm:2 a == 1 call a.asm:1 first "
          "text a.asm:3 second"},
         {"sld: armed 1 annotation(s), 0 page-qualified"}},
        {"a quoted text and a bare function", k(1, 0x8000, "!debug \"hello\"") + k(2, 0x9000, "!debug   on_hit  "), 2,
         {at_8000, {BreakKind::Execute, 0, 0x9000, 0}},
         {"cpu 32768 [debug a.asm:1 — \"hello\"] if 0 text a.asm:1 hello",
          "cpu 36864 [debug a.asm:2 — on_hit()] if 0 call a.asm:2 on_hit"},
         {"sld: armed 2 annotation(s), 0 page-qualified"}},
        {"two debugs only", k(1, 0x8000, "!debug one") + k(2, 0x8000, "!debug , two") + k(3, 0x8000, "!debug three"),
         1, {at_8000},
         {"cpu 32768 [debug a.asm:1 (+2)] if 0 call a.asm:1 one text a.asm:2 two call a.asm:3 three"},
         {"sld: armed 1 annotation(s), 0 page-qualified"}},
        {"a bare !debug", k(1, 0x8000, "!debug"), 0, {}, {}, {"sld: a.asm:1: debug has no operand", no_more}},
        {"an assert with a quoted message", k(1, 0x8000, "!assert a == 1, \"done\""), 1, {at_8000},
         {"cpu 32768 [assert a.asm:1 — done] if !(a == 1) assert a.asm:1 a == 1 / done"},
         {"sld: armed 1 annotation(s), 0 page-qualified"}},
        {"an assert without a condition", k(1, 0x8000, "!assert , why"), 0, {}, {},
         {"sld: a.asm:1: assert has no condition", no_more}},
        {"an assert that does not parse", k(1, 0x8000, "!assert a ==") + k(2, 0x8000, "!assert a == 2"), 1, {at_8000},
         {"cpu 32768 [assert a.asm:2 (a == 2)] if !(a == 2) assert a.asm:2 a == 2"},
         {"sld: a.asm:1: assert does not parse: expected a value, found end of input at byte 4",
          "sld: armed 1 annotation(s), 0 page-qualified", no_more}},
        {"an assert that would close the negation early", k(1, 0x8000, "!assert a == 1) || (1"), 0, {}, {},
         {"sld: a.asm:1: assert does not parse: unexpected trailing ')' at byte 6", no_more}},
        {"an unknown word", k(1, 0x8000, "!trace x"), 0, {}, {},
         {"sld: a.asm:1: unknown annotation '!trace'; this build acts on !assert, !debug, !watch", no_more}},
        {"!watchdog reaches the watch parser", k(1, 0x8000, "!watchdog"), 0, {}, {},
         {"sld: a.asm:1: watch expected <register> <comparison> <value>, found 'dog'", no_more}},
        {"a watch is armed after the groups", k(1, 0x8000, "!watch sp < $7F00") + k(2, 0x8000, "!debug f"), 2,
         {at_8000, {BreakKind::RegisterCompare, 14, 0, 0x7F00}},
         {"cpu 32768 [debug a.asm:2 — f()] if 0 call a.asm:2 f", "none 0 [watch a.asm:1 (sp < $7F00)] watch"},
         {"sld: armed 2 annotation(s), 0 page-qualified"}},
        {"16 KB page 5 at 0xC123", page_size_16k + k(2, 5, 0xC123, "!assert a == 1"), 1,
         {{BreakKind::ExecutePaged, 10, 0x0123, 0}},
         {"cpu 49443 [assert a.asm:2 (a == 1)] if !(a == 1) assert a.asm:2 a == 1"},
         {"sld: armed 1 annotation(s), 1 page-qualified",
          "sld: 1 assertion(s) are page-qualified and will not fire on this machine"}},
        {"the last 16 KB page and one beyond",
         page_size_16k + k(2, 127, 0xE001, "!debug f") + k(3, 128, 0xC000, "!debug g"), 1,
         {{BreakKind::ExecutePaged, 255, 0x0001, 0}},
         {"cpu 57345 [debug a.asm:2 — f()] if 0 call a.asm:2 f"},
         {"sld: a.asm:3: page 128 lies beyond the Next's 256 8K pages",
          "sld: armed 1 annotation(s), 1 page-qualified",
          "sld: 1 assertion(s) are page-qualified and will not fire on this machine", no_more}},
        {"64 KB pages, and the last one",
         "a.asm|1||0|-1|-1|Z|pages.size:65536\n" + k(2, 1, 0x0005, "!debug f") + k(3, 65535, 0x0005, "!debug g"), 1,
         {{BreakKind::ExecutePaged, 8, 0x0005, 0}},
         {"cpu 5 [debug a.asm:2 — f()] if 0 call a.asm:2 f"},
         {"sld: a.asm:3: page 65535 lies beyond the Next's 256 8K pages",
          "sld: armed 1 annotation(s), 1 page-qualified",
          "sld: 1 assertion(s) are page-qualified and will not fire on this machine", no_more}},
        {"8 KB pages: the same address in two pages is two groups",
         k(1, 40, 0xC000, "!debug f") + k(2, 41, 0xC000, "!debug g") + k(3, 40, 0xC000, "!debug h"), 2,
         {{BreakKind::ExecutePaged, 40, 0, 0}, {BreakKind::ExecutePaged, 41, 0, 0}},
         {"cpu 49152 [debug a.asm:1 (+1)] if 0 call a.asm:1 f call a.asm:3 h",
          "cpu 49152 [debug a.asm:2 — g()] if 0 call a.asm:2 g"},
         {"sld: armed 2 annotation(s), 2 page-qualified",
          "sld: 2 assertion(s) are page-qualified and will not fire on this machine"}},
    };
    for (const Row& row : rows) {
        SldMachine machine;
        machine.load(row.records);
        DebugSession session;
        test_support::LogCapture log({"frontend::run"});

        EXPECT_EQ(arm_sld_annotations(machine.get(), session), row.armed) << row.what;

        EXPECT_EQ(machine.entries(), row.machine) << row.what;
        EXPECT_EQ(machine.active(), row.armed > 0) << row.what;
        std::vector<std::string> described;
        for (const auto& listed : session.list_breakpoints()) described.push_back(describe(session, listed.id));
        EXPECT_EQ(described, row.session) << row.what;
        EXPECT_EQ(session.annotation_ids.size(), row.armed) << row.what;
        EXPECT_EQ(log.texts(), row.log) << row.what;
    }
}

TEST(SldAnnotations, DeclaredWindowRearmsAsPageQualified) {
    SldMachine machine;
    machine.load(k(1, 0xC010, "!assert a == 1") + k(2, 0x8000, "!debug f"));
    DebugSession session;
    const std::uint16_t client = machine.get().add_breakpoint({BreakKind::Execute, 0, 0x1234, 0});
    session.set_breakpoint(client, AddressKind::Cpu, 0x1234, "client");

    ASSERT_EQ(arm_sld_annotations(machine.get(), session), 2u);
    const std::vector<std::uint16_t> first = session.annotation_ids;
    EXPECT_EQ(machine.entries(), (std::vector<BreakpointSpec>{{BreakKind::Execute, 0, 0x1234, 0},
                                                              {BreakKind::Execute, 0, 0xC010, 0},
                                                              {BreakKind::Execute, 0, 0x8000, 0}}));

    ASSERT_TRUE(session.page_windows.declare(0xC000, 0xDFFF, 9));
    test_support::LogCapture log({"frontend::run"});
    ASSERT_EQ(arm_sld_annotations(machine.get(), session), 2u);

    // The old entries are gone from machine and session; the client's stays.
    EXPECT_EQ(machine.entries(), (std::vector<BreakpointSpec>{{BreakKind::Execute, 0, 0x1234, 0},
                                                              {BreakKind::ExecutePaged, 9, 0x0010, 0},
                                                              {BreakKind::Execute, 0, 0x8000, 0}}));
    for (const std::uint16_t old : first) {
        EXPECT_FALSE(session.breakpoints.contains(old));
        EXPECT_FALSE(session.conditions.contains(old));
        EXPECT_FALSE(session.assertions.contains(old));
        EXPECT_FALSE(session.debug_actions.contains(old));
    }
    std::vector<std::string> described;
    for (const auto& listed : session.list_breakpoints()) described.push_back(describe(session, listed.id));
    EXPECT_EQ(described, (std::vector<std::string>{
                             "cpu 4660 [client]",
                             "cpu 49168 [assert a.asm:1 (a == 1)] if !(a == 1) assert a.asm:1 a == 1",
                             "cpu 32768 [debug a.asm:2 — f()] if 0 call a.asm:2 f",
                         }));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "sld: armed 2 annotation(s), 1 page-qualified",
                               "sld: 1 assertion(s) are page-qualified and will not fire on this machine",
                           }));
}

// sjasmplus copies the whole comment into the SLD, its ";" included
// (fixtures/annotated.asm, built with SLDOPT COMMENT assert, debug, watch).
TEST(SldAnnotations, CommentsAsSjasmplusWritesThemArm) {
    SldMachine machine;
    const auto sld = test_support::source_dir() / "tests/frontend/run/fixtures/annotated.sld";
    ASSERT_TRUE(machine.get().load_sld(std::vector<std::filesystem::path>{sld}));
    DebugSession session;
    test_support::LogCapture log({"frontend::run"});
    EXPECT_EQ(arm_sld_annotations(machine.get(), session), 3u);
    std::vector<std::string> described;
    for (const auto& listed : session.list_breakpoints()) described.push_back(describe(session, listed.id));
    EXPECT_EQ(described,
              (std::vector<std::string>{
                  "cpu 32770 [assert annotated.asm:7 — a is five] if !(A == 5) assert annotated.asm:7 A == 5 / a is five",
                  "cpu 32771 [debug annotated.asm:8 — \"showing\"] if 0 text annotated.asm:8 showing",
                  "none 0 [watch annotated.asm:9 (sp < $7F00)] watch",
              }));
    // Paged by the SLD's 16K pages; a 48K has no page-addressable RAM.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "sld: armed 3 annotation(s), 2 page-qualified",
                               "sld: 2 assertion(s) are page-qualified and will not fire on this machine",
                           }));
}

TEST(SldAnnotations, WithoutAnSldIndexOnlyDisarms) {
    SldMachine machine;
    DebugSession session;
    const std::uint16_t id = machine.get().add_breakpoint({BreakKind::Execute, 0, 0x8000, 0});
    session.set_breakpoint(id, AddressKind::Cpu, 0x8000, "armed earlier");
    session.annotation_ids = {id};
    test_support::LogCapture log({"frontend::run"});

    EXPECT_EQ(arm_sld_annotations(machine.get(), session), 0u);

    EXPECT_TRUE(machine.entries().empty());
    EXPECT_TRUE(session.breakpoints.empty());
    EXPECT_TRUE(session.annotation_ids.empty());
    EXPECT_TRUE(log.texts().empty());
}

}  // namespace
}  // namespace frontend::run
