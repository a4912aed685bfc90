/*
 * Runs small scripts and checks what their calls leave behind in the state shared with the host:
 * queued requests, watches, the stop flag and log lines. Calls at the top level take effect during
 * the load; those inside on_frame wait until the test calls that function. The calls only record
 * what is wanted, and the tests inspect the records without carrying them out.
 */
#include "script_fixture.hpp"

#include "debugger/sld.hpp"

namespace debugger::script::testing {
namespace {

using ActionsTest = ScriptTest;
using Op = BreakpointRequest::Operation;
using Kind = SerialFault::Kind;

TEST_F(ActionsTest, RequestsAreNarrowedAndQueued) {
    load("breakpoint(0x18000)\n"
         "clear_breakpoint(-1)\n"
         "mouse(1, -1, 9)\n"
         "mouse(0, 0, 0, 255)\n"
         "mouse(70000, -70000)\n"
         "esp_drop(-5)\n"
         "esp_drop_next()\n"
         "esp_stall_ms((1 << 32) + 5)\n"
         "esp_delay_ms(0)\n"
         "esp_framing_error()\n"
         "esp_break(true)\n"
         "esp_faults_clear()\n"
         "map_page(0x18000, 0x7FFF, 0x1FF)\n"
         "unmap_page(0x1C000)\n"
         "watch_mem(0x4000, 0x5AFF)\n"
         "watch_mem(0x16000, 0x6000)\n");
    const ScriptShared& shared = script->shared();
    // Addresses keep their low 16 bits: 0x18000 becomes 0x8000 and -1 becomes 0xFFFF.
    EXPECT_EQ(shared.breakpoint_requests,
              (std::vector<BreakpointRequest>{{Op::Set, 0x8000}, {Op::Clear, 0xFFFF}}));
    // Each argument is narrowed in its own way: the third keeps only low bits (9 becomes 1), the
    // fourth is read as a signed byte (255 becomes -1), and the movements wrap at 16 bits (70000 -
    // 65536 = 4464). Omitted arguments are 0.
    EXPECT_EQ(shared.mouse_requests,
              (std::vector<MouseRequest>{{1, -1, 1, 0}, {0, 0, 0, -1}, {4464, -4464, 0, 0}}));
    // A negative count becomes 0 instead of wrapping to a huge one, while (1 << 32) + 5 loses its
    // high bits and becomes 5. esp_drop_next is recorded just like a drop of 1.
    EXPECT_EQ(shared.esp_fault_requests,
              (std::vector<SerialFault>{{Kind::Drop, 0}, {Kind::Drop, 1}, {Kind::StallMs, 5}, {Kind::DelayMs, 0},
                                        {Kind::FramingError, 0}, {Kind::Break, 1}, {Kind::Clear, 0}}));
    // The narrowed window 8000-7FFF runs backwards and is queued all the same; the order of its
    // ends is not checked at this stage.
    EXPECT_EQ(shared.page_requests,
              (std::vector<PageRequest>{PageDeclaration{0x8000, 0x7FFF, 0xFF}, PageWithdrawal{0xC000}}));
    // There is a single memory watch, so the second call replaces the first.
    EXPECT_EQ(shared.mem_watch, (MemoryWatch{0x6000, 0x6000}));
    EXPECT_FALSE(shared.stop_requested);
}

TEST_F(ActionsTest, CallsMatchingNoFormFail) {
    // Wrong counts and wrong types both fail. Nothing is converted: 1 does not pass for true, nor
    // '5' for a number.
    const char* calls[] = {"mouse(1)", "mouse(1, 2, 3, 4, 5)", "esp_break(1)", "esp_drop('5')", "watch_io(1, 2)",
                           "breakpoint()", "log(5)", "stop(1)", "map_page(1, 2)"};
    for (const char* call : calls) {
        const auto loaded = load_script(*script, call);
        EXPECT_FALSE(loaded.ok()) << call;
    }
    EXPECT_TRUE(script->shared().mouse_requests.empty());
    EXPECT_TRUE(script->shared().esp_fault_requests.empty());
}

TEST_F(ActionsTest, PortWatchesKeepOrderAndRepeats) {
    struct Case {
        const char* calls;
        IoWatch watch;
    };
    // Ports are narrowed to 16 bits, so 0x1FFFD is kept as 0xFFFD, and repeats stay in the list. A
    // call without a port covers every port, whether it comes before or after the single ones.
    const Case cases[] = {
        {"", {IoWatch::Mode::NotSet, {}}},
        {"watch_io(0xFE) watch_io(0x1FFFD) watch_io(0xFE)", {IoWatch::Mode::Ports, {0xFE, 0xFFFD, 0xFE}}},
        {"watch_io() watch_io(0xFE)", {IoWatch::Mode::EveryPort, {}}},
        {"watch_io(0xFE) watch_io()", {IoWatch::Mode::EveryPort, {}}},
    };
    for (const Case& c : cases) {
        load(c.calls);
        EXPECT_EQ(script->shared().io_watch, c.watch) << c.calls;
    }
}

TEST_F(ActionsTest, StopIsSetByTheScriptAndClearedByTheNextLoad) {
    load("function on_frame() stop() end");
    on_frame();
    EXPECT_TRUE(script->shared().stop_requested);
    load("x = 1");
    EXPECT_FALSE(script->shared().stop_requested);
}

TEST_F(ActionsTest, BacktraceOfTheLastEntries) {
    // The addresses run from 0x7FFC to 0x8005, so entry 7 is at 0x8003, which is the 32771 given
    // in the source-line data below.
    for (std::uint16_t i = 0; i < 10; ++i) {
        view.history.push_back({static_cast<std::uint16_t>(0x7FFC + i), static_cast<std::uint16_t>(0xFF40)});
    }
    const SldSource source{"a.sld", "f.asm|12||0|-1|32771|T|\n"};
    auto sld = SldIndex::parse(std::span(&source, 1));
    ASSERT_TRUE(sld.ok());
    // The view only points at the index, so sld has to stay alive for the calls that follow.
    view.sld_index = &sld.value();
    load("function on_frame(n) bt(n) end");
    const std::int64_t three[] = {3};
    EXPECT_TRUE(script->call_function("on_frame", three, &view, 1, std::nullopt).empty());
    // Entries are numbered by their place in the whole history, oldest first, so the last three of
    // ten are 7 to 9. Only the address with a known source line gets a file and line.
    EXPECT_EQ(script->take_log_lines(),
              (std::vector<std::string>{"bt[7] pc=8003 sp=FF40  f.asm:12", "bt[8] pc=8004 sp=FF40",
                                        "bt[9] pc=8005 sp=FF40"}));
    // A count beyond the history is cut to the ten entries there are, and a negative one prints
    // nothing.
    const std::int64_t many[] = {1000};
    script->call_function("on_frame", many, &view, 1, std::nullopt);
    EXPECT_EQ(script->take_log_lines().size(), 10u);
    const std::int64_t none[] = {-3};
    script->call_function("on_frame", none, &view, 1, std::nullopt);
    EXPECT_TRUE(script->take_log_lines().empty());

    script->call_function("on_frame", three, nullptr, 1, std::nullopt);
    EXPECT_EQ(script->take_log_lines(), std::vector<std::string>{"bt: no machine"});
    view.history.clear();
    script->call_function("on_frame", three, &view, 1, std::nullopt);
    // The history is still empty here, so this also shows that the message about a machine without
    // history takes precedence over the one about an empty history.
    view.keeps_history = false;
    script->call_function("on_frame", three, &view, 1, std::nullopt);
    EXPECT_EQ(script->take_log_lines(), (std::vector<std::string>{"bt: no instructions recorded yet",
                                                                 "bt: this machine does not record execution history"}));
}

TEST_F(ActionsTest, RequeueMovesScriptBreakpointsBackToRequests) {
    script->requeue_breakpoints();
    EXPECT_TRUE(script->shared().breakpoint_requests.empty());
    load("breakpoint(0x1234)");
    // One request is already waiting when these are requeued: it must stay first, and the three
    // moved ones must follow it.
    script->script_breakpoints = {{0x8000, 1}, {0x9000, 2}, {0xA000, 3}};
    script->requeue_breakpoints();
    EXPECT_TRUE(script->script_breakpoints.empty());
    auto requests = script->shared().breakpoint_requests;
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], (BreakpointRequest{Op::Set, 0x1234}));
    std::vector<std::uint16_t> addresses;
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].operation, Op::Set);
        addresses.push_back(requests[i].address);
    }
    // The order among the moved breakpoints is left open, so they are sorted before the
    // comparison.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::uint16_t>{0x8000, 0x9000, 0xA000}));
}

}  // namespace
}  // namespace debugger::script::testing
