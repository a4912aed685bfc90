/*
 * Loads SLD records, arms the annotations in their comments with arm_sld_annotations, and checks
 * where the outcome shows: the machine's breakpoint entries, the DebugSession and the log. An
 * annotation with a page is kept by page and offset unless a classic machine has that page fixed
 * at that address; then it becomes a plain address. Some tests compare after arming, others go on
 * to run code. Arming reads the SLD index held by the machine, so load_sld has to come first, and
 * annotation_ids lets a later arming remove an earlier one.
 */
#include "frontend/run/sld_annotations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/machine_interface.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::session {

// GoogleTest finds PrintTo through the argument's namespace, so it stands in frontend::session
// beside the type. In failure output it gives text such as "0 armed, inert: a.asm:2".
void PrintTo(const ArmedAnnotations& armed, std::ostream* out) {
    *out << armed.armed << " armed, inert:";
    for (const std::string& location : armed.inert) *out << ' ' << location;
}

}  // namespace frontend::session

namespace frontend::run {
namespace {

using debugger::BreakKind;
using debugger::BreakpointSpec;
using machines::MachineKind;
using session::AddressKind;
using session::ArmedAnnotations;
using session::DebugAction;
using session::DebugSession;

// A classic machine on blank ROMs: it checks breakpoints by CPU address alone.
class SldMachine {
public:
    explicit SldMachine(MachineKind kind = MachineKind::Spectrum128K) {
        static const std::vector<std::uint8_t> rom(16384, 0);
        // Takes the address of the breakpoints through the concrete type, before the move leaves
        // made empty. The move hands over the pointer and not the object, so breakpoints_ stays
        // valid as long as machine_ owns it.
        const auto keep = [this](auto made) {
            breakpoints_ = &made->bus().breakpoints;
            machine_ = std::move(made);
        };
        // A kind without a case of its own takes the default branch, which gives a +3 if that was
        // asked for and a +2A otherwise.
        switch (kind) {
            case MachineKind::Spectrum16K: keep(std::make_unique<machines::Spectrum16K>(rom)); break;
            case MachineKind::Spectrum48K: keep(std::make_unique<machines::Spectrum48K>(rom)); break;
            case MachineKind::Spectrum128K: keep(std::make_unique<machines::Spectrum128K>(rom, rom)); break;
            default:
                keep(std::make_unique<machines::SpectrumPlus2A>(std::array<machines::RomImage, 4>{rom, rom, rom, rom},
                                                                kind == MachineKind::SpectrumPlus3));
        }
    }

    machines::Machine& get() { return *machine_; }

    // Loads the SLD records after the version line.
    void load(const std::string& records) {
        const auto path = test_support::scratch_dir("sld_annotations") / "program.sld";
        test_support::write_text(path, "|SLD.data.version|1\n" + records);
        const auto loaded = machine_->load_sld(std::vector<std::filesystem::path>{path});
        ASSERT_TRUE(loaded) << loaded.error().to_string();
    }

    // The machine's entries, by id.
    std::vector<BreakpointSpec> entries() const {
        // Breakpoints are kept in one list per kind, so they are gathered from all lists and
        // sorted by id to give one order across kinds. The ids are then dropped, so that a test
        // can state the expected entries without knowing them.
        std::vector<debugger::Breakpoints::Entry> all;
        for (int kind = 0; kind < debugger::break_kind_count; ++kind) {
            const auto& list = breakpoints_->list(static_cast<BreakKind>(kind));
            all.insert(all.end(), list.begin(), list.end());
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::vector<BreakpointSpec> specs;
        for (const auto& entry : all) specs.push_back({entry.kind, entry.a, entry.b, entry.c});
        return specs;
    }
    bool active() const { return breakpoints_->is_active(); }

private:
    std::unique_ptr<machines::Machine> machine_;
    const debugger::Breakpoints* breakpoints_ = nullptr;
};

// Everything the session holds for one id, on one line.
std::string describe(const DebugSession& session, std::uint16_t id) {
    // Joins what the session keeps in separate maps under the same id, and leaves out the parts
    // that have no entry. An assert at 0x8000 reads "cpu 32768 [assert a.asm:1 (a == 1)] if !(a ==
    // 1) assert a.asm:1 a == 1".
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

// Every breakpoint the session describes, in id order.
std::vector<std::string> described(const DebugSession& session) {
    std::vector<std::string> texts;
    for (const auto& listed : session.list_breakpoints()) texts.push_back(describe(session, listed.id));
    return texts;
}

// Builds one K record, the SLD line that carries a comment. k(2, 5, 0xC123, "!assert a == 1")
// gives "a.asm|2||0|5|49443|K|!assert a == 1", with page and address in decimal.
std::string k(std::uint32_t line, int page, std::uint16_t address, const std::string& comment) {
    return "a.asm|" + std::to_string(line) + "||0|" + std::to_string(page) + "|" + std::to_string(address) + "|K|" +
           comment + "\n";
}
// Page -1 stands for an address without a page; a page window declared in the session may still
// give it one.
std::string k(std::uint32_t line, std::uint16_t address, const std::string& comment) {
    return k(line, -1, address, comment);
}
// Makes page numbers count in units of 16 KB, so page n covers 8 KB pages 2n and 2n + 1. Rows
// without this record have their page numbers taken as 8 KB pages.
const std::string page_size_16k = "a.asm|1||0|-1|-1|Z|pages.size:16384\n";

// On a 128K, whose bank 0 at 0xC000 (8 KB page 0) and the other pages below
// lie outside its fixed banks.
TEST(SldAnnotations, Fixtures) {
    // A group becomes one breakpoint. With an assert, its condition is the negation, !(a == 1), so
    // the run stops when the assert fails; with debugs alone the condition is 0, which never
    // holds, so the debugs act and the run goes on. In "an assert that would close the negation
    // early", the wrapped text would read !(a == 1) || (1), which parses but always holds; hence
    // the assert has to parse by itself.
    struct Row {
        const char* what;
        std::string records;
        // Holds the count of those able to fire on this machine and the locations of the
        // page-qualified ones, whereas the "armed" log line counts both. Annotations on one
        // instruction form a group that counts once.
        ArmedAnnotations armed;
        std::vector<BreakpointSpec> machine;
        std::vector<std::string> session;  // by id
        std::vector<std::string> log;      // every line, in order
    };
    // Comes last in a row's log when an annotation was refused; the other annotations are armed
    // all the same.
    const std::string no_more = "sld: 1 annotation(s) could not be armed";
    // In an Execute entry the address sits in b. The ExecutePaged entries below hold an 8 KB page
    // in a and the offset within it in b, and the RegisterCompare entry has the register in a and
    // the value in c.
    const BreakpointSpec at_8000{BreakKind::Execute, 0, 0x8000, 0};
    // Page arithmetic in the paged rows: 16 KB page 5 at 0xC123 lies 0x0123 into its page, so it
    // is 8 KB page 10, offset 0x0123. Page 127 at 0xE001 lies 0x2001 into its page, in the upper
    // half: 2 * 127 + 1 = 255, offset 1. Page 128 would start at 256 and is refused. A 64 KB page
    // holds eight, so page 1 starts at 8. A watch gets its id after the groups even if its line
    // comes first.
    const Row rows[] = {
        {"comments without '!' are no annotations, whatever words they hold",
         "a.asm|1||0|-1|32768|T|\n" + k(2, 0x8001, "; Turns debug border on") + k(3, 0x8002, ";; !assert a == 1") +
             k(4, 0x8003, "assert nothing"),
         {}, {}, {}, {"sld: 3 comment(s) without a leading '!' are not annotations"}},
        {"no annotations: nothing logged", "a.asm|1||0|-1|32768|T|\n", {}, {}, {}, {}},
        {"two asserts on one address", k(1, 0x8000, "!assert a == 1") + k(2, 0x8000, "!assert b == 2"), {1, {}},
         {at_8000},
         {"cpu 32768 [assert a.asm:1 (a == 1)] if !(a == 1) assert a.asm:1 a == 1"},
         {"sld: a.asm:2: a second assert on the same instruction as a.asm:1; only the first is checked",
          "sld: armed 1 annotation(s), 0 page-qualified", no_more}},
        {"an assert and two debugs", k(1, 0x8000, "!debug first") + k(2, 0x8000, "!assert a == 1") +
                                          k(3, 0x8000, "!debug \"second\""),
         {1, {}}, {at_8000},
         {"cpu 32768 [assert a.asm:2 (+2 debug)] if !(a == 1) assert a.asm:2 a == 1 call a.asm:1 first "
          "text a.asm:3 second"},
         {"sld: armed 1 annotation(s), 0 page-qualified"}},
        {"a quoted text and a bare function", k(1, 0x8000, "!debug \"hello\"") + k(2, 0x9000, "!debug   on_hit  "), {2, {}},
         {at_8000, {BreakKind::Execute, 0, 0x9000, 0}},
         {"cpu 32768 [debug a.asm:1 — \"hello\"] if 0 text a.asm:1 hello",
          "cpu 36864 [debug a.asm:2 — on_hit()] if 0 call a.asm:2 on_hit"},
         {"sld: armed 2 annotation(s), 0 page-qualified"}},
        {"two debugs only", k(1, 0x8000, "!debug one") + k(2, 0x8000, "!debug , two") + k(3, 0x8000, "!debug three"),
         {1, {}}, {at_8000},
         {"cpu 32768 [debug a.asm:1 (+2)] if 0 call a.asm:1 one text a.asm:2 two call a.asm:3 three"},
         {"sld: armed 1 annotation(s), 0 page-qualified"}},
        {"a bare !debug", k(1, 0x8000, "!debug"), {}, {}, {}, {"sld: a.asm:1: debug has no operand", no_more}},
        {"an assert with a quoted message", k(1, 0x8000, "!assert a == 1, \"done\""), {1, {}}, {at_8000},
         {"cpu 32768 [assert a.asm:1 — done] if !(a == 1) assert a.asm:1 a == 1 / done"},
         {"sld: armed 1 annotation(s), 0 page-qualified"}},
        {"an assert without a condition", k(1, 0x8000, "!assert , why"), {}, {}, {},
         {"sld: a.asm:1: assert has no condition", no_more}},
        {"an assert that does not parse", k(1, 0x8000, "!assert a ==") + k(2, 0x8000, "!assert a == 2"), {1, {}}, {at_8000},
         {"cpu 32768 [assert a.asm:2 (a == 2)] if !(a == 2) assert a.asm:2 a == 2"},
         {"sld: a.asm:1: assert does not parse: expected a value, found end of input at byte 4",
          "sld: armed 1 annotation(s), 0 page-qualified", no_more}},
        {"an assert that would close the negation early", k(1, 0x8000, "!assert a == 1) || (1"), {}, {}, {},
         {"sld: a.asm:1: assert does not parse: unexpected trailing ')' at byte 6", no_more}},
        {"an unknown word", k(1, 0x8000, "!trace x"), {}, {}, {},
         {"sld: a.asm:1: unknown annotation '!trace'; this build acts on !assert, !debug, !watch", no_more}},
        {"!watchdog reaches the watch parser", k(1, 0x8000, "!watchdog"), {}, {}, {},
         {"sld: a.asm:1: watch expected <register> <comparison> <value>, found 'dog'", no_more}},
        {"a watch is armed after the groups", k(1, 0x8000, "!watch sp < $7F00") + k(2, 0x8000, "!debug f"), {2, {}},
         {at_8000, {BreakKind::RegisterCompare, 14, 0, 0x7F00}},
         {"cpu 32768 [debug a.asm:2 — f()] if 0 call a.asm:2 f", "none 0 [watch a.asm:1 (sp < $7F00)] watch"},
         {"sld: armed 2 annotation(s), 0 page-qualified"}},
        {"16 KB page 5 at 0xC123", page_size_16k + k(2, 5, 0xC123, "!assert a == 1"), {0, {"a.asm:2"}},
         {{BreakKind::ExecutePaged, 10, 0x0123, 0}},
         {"cpu 49443 [assert a.asm:2 (a == 1)] if !(a == 1) assert a.asm:2 a == 1"},
         {"sld: armed 1 annotation(s), 1 page-qualified",
          "sld: 1 assertion(s) are page-qualified and will not fire on this machine"}},
        {"the last 16 KB page and one beyond",
         page_size_16k + k(2, 127, 0xE001, "!debug f") + k(3, 128, 0xC000, "!debug g"), {0, {"a.asm:2"}},
         {{BreakKind::ExecutePaged, 255, 0x0001, 0}},
         {"cpu 57345 [debug a.asm:2 — f()] if 0 call a.asm:2 f"},
         {"sld: a.asm:3: page 128 lies beyond the Next's 256 8K pages",
          "sld: armed 1 annotation(s), 1 page-qualified",
          "sld: 1 assertion(s) are page-qualified and will not fire on this machine", no_more}},
        {"64 KB pages, and the last one",
         "a.asm|1||0|-1|-1|Z|pages.size:65536\n" + k(2, 1, 0x0005, "!debug f") + k(3, 65535, 0x0005, "!debug g"), {0, {"a.asm:2"}},
         {{BreakKind::ExecutePaged, 8, 0x0005, 0}},
         {"cpu 5 [debug a.asm:2 — f()] if 0 call a.asm:2 f"},
         {"sld: a.asm:3: page 65535 lies beyond the Next's 256 8K pages",
          "sld: armed 1 annotation(s), 1 page-qualified",
          "sld: 1 assertion(s) are page-qualified and will not fire on this machine", no_more}},
        {"8 KB pages: the same address in two pages is two groups",
         k(1, 40, 0xC000, "!debug f") + k(2, 41, 0xC000, "!debug g") + k(3, 40, 0xC000, "!debug h"), {0, {"a.asm:1", "a.asm:2"}},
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
        EXPECT_EQ(machine.active(), !row.machine.empty()) << row.what;
        EXPECT_EQ(described(session), row.session) << row.what;
        EXPECT_EQ(session.annotation_ids.size(), row.machine.size()) << row.what;
        EXPECT_EQ(log.texts(), row.log) << row.what;
    }
}

// Arming twice must replace, not add. The second call removes what annotation_ids names and arms
// again with the page window declared in between; a breakpoint set by a client is not in that list
// and survives.
TEST(SldAnnotations, DeclaredWindowRearmsAsPageQualified) {
    SldMachine machine;
    machine.load(k(1, 0xC010, "!assert a == 1") + k(2, 0x8000, "!debug f"));
    DebugSession session;
    const std::uint16_t client = machine.get().add_breakpoint({BreakKind::Execute, 0, 0x1234, 0});
    session.set_breakpoint(client, AddressKind::Cpu, 0x1234, "client");

    ASSERT_EQ(arm_sld_annotations(machine.get(), session), (ArmedAnnotations{2, {}}));
    const std::vector<std::uint16_t> first = session.annotation_ids;
    EXPECT_EQ(machine.entries(), (std::vector<BreakpointSpec>{{BreakKind::Execute, 0, 0x1234, 0},
                                                              {BreakKind::Execute, 0, 0xC010, 0},
                                                              {BreakKind::Execute, 0, 0x8000, 0}}));

    // Addresses 0xC000 to 0xDFFF now mean 8 KB page 9. 0xC010 thus turns into page 9, offset
    // 0x0010, and becomes inert, since that page is not fixed there on a 128K; 0x8000 is outside
    // the window and stays plain.
    ASSERT_TRUE(session.page_windows.declare(0xC000, 0xDFFF, 9));
    test_support::LogCapture log({"frontend::run"});
    ASSERT_EQ(arm_sld_annotations(machine.get(), session), (ArmedAnnotations{1, {"a.asm:1"}}));

    // The old entries are gone from machine and session; the client's stays.
    EXPECT_EQ(machine.entries(), (std::vector<BreakpointSpec>{{BreakKind::Execute, 0, 0x1234, 0},
                                                              {BreakKind::ExecutePaged, 9, 0x0010, 0},
                                                              {BreakKind::Execute, 0, 0x8000, 0}}));
    // The copy in first is needed because the second arming replaces annotation_ids. The new
    // breakpoints have new ids, so no old id may remain in the session's maps.
    for (const std::uint16_t old : first) {
        EXPECT_FALSE(session.breakpoints.contains(old));
        EXPECT_FALSE(session.conditions.contains(old));
        EXPECT_FALSE(session.assertions.contains(old));
        EXPECT_FALSE(session.debug_actions.contains(old));
    }
    // The session keeps the CPU address 49168 (0xC010) for the first annotation, though the
    // machine's entry now holds page and offset.
    EXPECT_EQ(described(session), (std::vector<std::string>{
                                      "cpu 4660 [client]",
                                      "cpu 49168 [assert a.asm:1 (a == 1)] if !(a == 1) assert a.asm:1 a == 1",
                                      "cpu 32768 [debug a.asm:2 — f()] if 0 call a.asm:2 f",
                                  }));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "sld: armed 2 annotation(s), 1 page-qualified",
                               "sld: 1 assertion(s) are page-qualified and will not fire on this machine",
                           }));
}

// The classic machines check breakpoints by CPU address: a page that always
// sits at its address arms as that address, any other stays page-qualified
// and never fires there.
TEST(SldAnnotations, APageAlwaysAtItsAddressArmsAsThatAddress) {
    struct Row {
        const char* what;
        MachineKind kind;
        std::string records;
        BreakpointSpec armed;
    };
    const auto plain = [](std::uint16_t address) { return BreakpointSpec{BreakKind::Execute, 0, address, 0}; };
    const auto paged = [](std::uint8_t page, std::uint16_t offset) {
        return BreakpointSpec{BreakKind::ExecutePaged, page, offset, 0};
    };
    // A page arms plain if it is the 8 KB page fixed at the address. On a 128K, bank 5 is pages 10
    // and 11 at 0x4000 and 0x6000, and bank 2 is pages 4 and 5 at 0x8000 and 0xA000. Page 11 at
    // 0x6000 therefore arms plain, while page 10 there does not. Bank 7 at 0x0010 becomes page 14,
    // offset 0x0010. On the 48K even page 40 at 0xC000 arms plain, as that machine has no paging
    // that could put another page there.
    const Row rows[] = {
        {"16K: any page", MachineKind::Spectrum16K, page_size_16k + k(2, 1, 0x4000, "!debug f"), plain(0x4000)},
        {"48K: the page of the address", MachineKind::Spectrum48K, page_size_16k + k(2, 2, 0x8000, "!debug f"),
         plain(0x8000)},
        {"48K: a page that is not the address's", MachineKind::Spectrum48K, k(2, 40, 0xC000, "!debug f"),
         plain(0xC000)},
        {"48K: a declared window's page", MachineKind::Spectrum48K, k(2, 0xA000, "!debug f"), plain(0xA000)},
        {"128K: bank 5 at 0x4000", MachineKind::Spectrum128K, page_size_16k + k(2, 5, 0x4000, "!debug f"),
         plain(0x4000)},
        {"128K: bank 5 at 0x7FFF", MachineKind::Spectrum128K, page_size_16k + k(2, 5, 0x7FFF, "!debug f"),
         plain(0x7FFF)},
        {"128K: bank 2 at 0x8000", MachineKind::Spectrum128K, page_size_16k + k(2, 2, 0x8000, "!debug f"),
         plain(0x8000)},
        {"128K: bank 2 at 0xBFFF", MachineKind::Spectrum128K, page_size_16k + k(2, 2, 0xBFFF, "!debug f"),
         plain(0xBFFF)},
        {"128K: 8 KB page 11 at 0x6000", MachineKind::Spectrum128K, k(2, 11, 0x6000, "!debug f"), plain(0x6000)},
        {"128K: 8 KB page 10 at 0x6000 is not there", MachineKind::Spectrum128K, k(2, 10, 0x6000, "!debug f"),
         paged(10, 0)},
        {"128K: a declared window of bank 2", MachineKind::Spectrum128K, k(2, 0xA000, "!debug f"), plain(0xA000)},
        {"128K: bank 0 at 0xC000", MachineKind::Spectrum128K, page_size_16k + k(2, 0, 0xC000, "!debug f"),
         paged(0, 0)},
        {"128K: bank 7 where the ROM is", MachineKind::Spectrum128K, page_size_16k + k(2, 7, 0x0010, "!debug f"),
         paged(14, 0x0010)},
        {"128K: bank 5 at 0xC000", MachineKind::Spectrum128K, page_size_16k + k(2, 5, 0xC000, "!debug f"),
         paged(10, 0)},
        {"+2A: bank 2 at 0x8000", MachineKind::SpectrumPlus2A, page_size_16k + k(2, 2, 0x8000, "!debug f"),
         plain(0x8000)},
        {"+3: bank 5 at 0x4000", MachineKind::SpectrumPlus3, page_size_16k + k(2, 5, 0x4000, "!debug f"),
         plain(0x4000)},
        {"+3: bank 3 at 0xC000", MachineKind::SpectrumPlus3, page_size_16k + k(2, 3, 0xC000, "!debug f"),
         paged(6, 0)},
    };
    for (const Row& row : rows) {
        SldMachine machine(row.kind);
        machine.load(row.records);
        DebugSession session;
        // For the window rows: bank 2's upper half where it always sits.
        ASSERT_TRUE(session.page_windows.declare(0xA000, 0xBFFF, 5));
        const bool inert = row.armed.kind == BreakKind::ExecutePaged;

        const ArmedAnnotations expected = inert ? ArmedAnnotations{0, {"a.asm:2"}} : ArmedAnnotations{1, {}};
        EXPECT_EQ(arm_sld_annotations(machine.get(), session), expected) << row.what;
        EXPECT_EQ(machine.entries(), std::vector<BreakpointSpec>{row.armed}) << row.what;
    }
}

std::filesystem::path fixture(const char* name) {
    return test_support::source_dir() / "tests/frontend/run/fixtures" / name;
}

struct Stop {
    std::uint16_t pc = 0;
    std::optional<session::AssertionRecord> assertion;
};

// Runs frames as the frame loop does until a hit counts: a debug-only
// breakpoint, or an assertion that holds, runs its actions and steps on.
std::optional<Stop> run_to_stop(machines::Machine& machine, DebugSession& session,
                                std::vector<DebugAction>& actions) {
    // Each hit uses up one of the ten rounds, so the limit bounds frames and hits together, and a
    // run without a stop ends in nullopt instead of going on for good.
    for (int frame = 0; frame < 10; ++frame) {
        machine.run_frame();
        const auto hit = machine.take_break_hit();
        if (!hit) continue;
        session::HitOutcome outcome = session.lookup_hit(hit->id, machine);
        actions.insert(actions.end(), outcome.actions.begin(), outcome.actions.end());
        if (outcome.counts) return Stop{machine.pc(), std::move(outcome.stop_report)};
        // Steps past the instruction the breakpoint sits on; otherwise the next frame would begin
        // on it and could hit it again without progress. The second take_break_hit discards
        // whatever the step raised, so it is not read as the next frame's hit.
        machine.step_instruction();
        machine.take_break_hit();
    }
    return std::nullopt;
}

// sjasmplus writes SLD records only for a DEVICE and then pages every one,
// its ";" kept in each comment (fixtures/annotated.asm, a ZXSPECTRUM48
// program): on the 48K they arm as plain addresses, and a failing assert
// stops the run. The comment that mentions "debug" in prose is no annotation.
TEST(SldAnnotations, A48KProgramFromSjasmplusStopsAtItsFailingAssert) {
    SldMachine machine(MachineKind::Spectrum48K);
    ASSERT_TRUE(machine.get().load_sld(std::vector<std::filesystem::path>{fixture("annotated.sld")}));
    machine.get().write_memory(0x8000, test_support::read_file(fixture("annotated.bin")));
    machine.get().set_register(0, 0x8000);  // PC
    DebugSession session;
    test_support::LogCapture log({"frontend::run"});

    EXPECT_EQ(arm_sld_annotations(machine.get(), session), (ArmedAnnotations{4, {}}));
    EXPECT_EQ(described(session),
              (std::vector<std::string>{
                  "cpu 32774 [assert annotated.asm:12 — a is five] if !(A == 5) assert annotated.asm:12 A == 5 / a is five",
                  "cpu 32775 [debug annotated.asm:13 — \"showing\"] if 0 text annotated.asm:13 showing",
                  "cpu 32779 [assert annotated.asm:15 — still five] if !(A == 5) assert annotated.asm:15 A == 5 / "
                  "still five",
                  "none 0 [watch annotated.asm:14 (sp < $7F00)] watch",
              }));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "sld: armed 4 annotation(s), 0 page-qualified",
                               "sld: 1 comment(s) without a leading '!' are not annotations",
                           }));

    std::vector<DebugAction> actions;
    const std::optional<Stop> stop = run_to_stop(machine.get(), session, actions);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->pc, 0x800B);
    ASSERT_TRUE(stop->assertion);
    EXPECT_EQ(stop->assertion->display_text(), "assert failed at annotated.asm:15 — still five (A == 5)");
    EXPECT_EQ(actions, (std::vector<DebugAction>{{"annotated.asm:13", DebugAction::Text{"showing"}}}));
}

// A ZXSPECTRUM48 SLD numbers the 48K's four 16 KB slots as its pages (its Z
// record says so); on the Next, which pages its RAM as banks 5, 2 and 0 as
// a 48K snapshot does, debugs at 0x6000 (page 1) and 0xC000 (page 3) fire.
// The ROM's page 0 cannot be placed and is warned about.
TEST(SldAnnotations, A48KSldOnTheNextFiresInBanks5And0) {
    machines::spectrum_next::SpectrumNextMachine machine(
        machines::spectrum_next::SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    const auto path = test_support::scratch_dir("sld_annotations_next") / "program.sld";
    // The Z record lists four slots of 16 KB, so pages 0 to 3 are the four quarters of the address
    // space and not banks. Page 1 at 0x6000 means the upper half of bank 5, and page 3 at 0xC000
    // the lower half of bank 0. The leading "; " is accepted before the exclamation mark.
    test_support::write_text(path, "|SLD.data.version|1\n"
                                   "a.asm|1||0|-1|-1|Z|pages.size:16384,pages.count:4,slots.count:4,"
                                   "slots.adr:0,16384,32768,49152\n" +
                                       k(2, 1, 0x6000, "; !debug \"low\"") + k(3, 3, 0xC000, "; !debug \"high\"") +
                                       k(4, 0, 0x0038, "; !debug \"rom\""));
    ASSERT_TRUE(machine.load_sld(std::vector<std::filesystem::path>{path}));
    machine.write_memory(0x6000, std::vector<std::uint8_t>{0xC3, 0x00, 0xC0});  // JP 0xC000
    machine.write_memory(0xC000, std::vector<std::uint8_t>{0x18, 0xFE});        // JR $
    machine.set_register(0, 0x6000);
    DebugSession session;
    test_support::LogCapture log({"frontend::run"});
    EXPECT_EQ(arm_sld_annotations(machine, session).armed, 2u);
    EXPECT_EQ(log.matching("a.asm:4: page 0 at 0038 is no RAM in the SLD's memory model").size(), 1u);

    std::vector<DebugAction> actions;
    // A debug does not count as a stop, so all ten rounds pass and the result is empty. The
    // program ends in a jump to itself at 0xC000, where the second debug can be hit again, hence a
    // lower bound on the actions and not an exact number.
    EXPECT_FALSE(run_to_stop(machine, session, actions));
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions[0], (DebugAction{"a.asm:2", DebugAction::Text{"low"}}));
    EXPECT_EQ(actions[1], (DebugAction{"a.asm:3", DebugAction::Text{"high"}}));
}

// fixtures/banked128.asm, a ZXSPECTRUM128 program: banks 2 and 5 arm as
// plain addresses; banks 0 and 3 at 0xC000 stay page-qualified and inert.
TEST(SldAnnotations, A128KProgramFromSjasmplusNamesItsInertAnnotations) {
    SldMachine machine(MachineKind::Spectrum128K);
    ASSERT_TRUE(machine.get().load_sld(std::vector<std::filesystem::path>{fixture("banked128.sld")}));
    DebugSession session;
    // Captured from warnings up, which leaves out the "armed" summary, logged below that level.
    test_support::LogCapture log({"frontend::run"}, spdlog::level::warn);

    EXPECT_EQ(arm_sld_annotations(machine.get(), session),
              (ArmedAnnotations{2, {"banked128.asm:14", "banked128.asm:17"}}));
    // 0x8000 comes before 0x6000, so the entries are not sorted by address. Bank 0 at 0xC000 is 8
    // KB page 0 and bank 3 is page 6, both at offset 0; they are entered in the machine although
    // they will not fire on a 128K.
    EXPECT_EQ(machine.entries(), (std::vector<BreakpointSpec>{{BreakKind::Execute, 0, 0x8000, 0},
                                                              {BreakKind::Execute, 0, 0x6000, 0},
                                                              {BreakKind::ExecutePaged, 0, 0x0000, 0},
                                                              {BreakKind::ExecutePaged, 6, 0x0000, 0}}));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "sld: 2 assertion(s) are page-qualified and will not fire on this machine",
                           }));
}

// Without a loaded SLD the call still removes what an earlier arming left, then returns an empty
// result and logs nothing.
TEST(SldAnnotations, WithoutAnSldIndexOnlyDisarms) {
    SldMachine machine;
    DebugSession session;
    // Sets up by hand the state an earlier arming leaves: an entry in the machine, a breakpoint in
    // the session and its id in annotation_ids. Removal goes by that list, so without the last
    // assignment the breakpoint would stay, as the client's does in
    // DeclaredWindowRearmsAsPageQualified.
    const std::uint16_t id = machine.get().add_breakpoint({BreakKind::Execute, 0, 0x8000, 0});
    session.set_breakpoint(id, AddressKind::Cpu, 0x8000, "armed earlier");
    session.annotation_ids = {id};
    test_support::LogCapture log({"frontend::run"});

    EXPECT_EQ(arm_sld_annotations(machine.get(), session), ArmedAnnotations{});

    EXPECT_TRUE(machine.entries().empty());
    EXPECT_TRUE(session.breakpoints.empty());
    EXPECT_TRUE(session.annotation_ids.empty());
    EXPECT_TRUE(log.texts().empty());
}

}  // namespace
}  // namespace frontend::run
