/*
 * Checks how the hooks of a debugger script are called and what becomes of their results, on a
 * ScriptMachine that records the calls made to it. A test loads script text into an engine, then
 * drives a step such as call_frame_hook or dispatch_events through a CommandContext that ties
 * machine, session and script together. Lines returned by a hook run as commands, queued requests
 * are applied and the watches go to the machine. The outcome is read back from the machine's
 * records, the session, the captured log and the script's own globals.
 */
#include "frontend/zqp/events/events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/zqp/script_machine.hpp"
#include "support/log_capture.hpp"

namespace frontend::zqp::events {
namespace {

using debugger::script::build_script_engine;
using testing::ScriptMachine;

// Lives outside the fixture because count_arms is a free function with no access to its members.
// The fixture's constructor sets it back to zero, or a count from an earlier test in the same
// process would leak into the next.
int annotation_arms = 0;
// Takes the place of the real arming step in the context: it arms nothing and returns an empty
// result, so a test sees only how often arming was asked for.
session::ArmedAnnotations count_arms(machines::Machine&, session::DebugSession&) {
    ++annotation_arms;
    return {};
}

// GoogleTest builds a new fixture for each test, so machine, session and script start fresh.
// Member order matters: context is built from machine, session, script and requested and must stay
// declared after them. It also holds the raw pointer from script.get(), so a test may load new
// text into this engine but must not replace the script object.
class EventsTest : public ::testing::Test {
protected:
    EventsTest() { annotation_arms = 0; }

    // A failed ASSERT returns from this helper only, not from the calling test, which goes on with
    // whatever the engine holds then.
    void load(std::string_view text) {
        const auto loaded = debugger::script::load_script(*script, text);
        ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    }
    // Results come back as text, whatever their type in the script: the number 1 reads "1" and a
    // global that was never set reads "nil".
    std::string eval(std::string_view expression) { return script->evaluate(expression).value(); }
    std::vector<std::string> log_texts(const test_support::LogCapture& capture) const { return capture.texts(); }

    ScriptMachine machine;
    session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    std::unique_ptr<Script> script = build_script_engine();
    CommandContext context{machine, session, script.get(), requested, &count_arms};
    int pauses = 0;
    // Counts the reported pauses instead of acting on them. A test that runs several cases in one
    // body has to reset the counter itself.
    PauseReport report = [this] { ++pauses; };
};

// Each hook function adds its bit to the mask, and some share one: on_interrupt and on_reti both
// give 0x0040, on_dma_xfer_start and on_dma_xfer_end both 0x0020. The ten functions of the last
// case cover bits 0 to 9, hence 0x03FF. Hooks for frames, breakpoints and menu idling have no bit,
// as other calls fire them. A global of a hook's name that holds a number or a table counts as
// undefined.
TEST_F(EventsTest, HookMaskFollowsTheDefinedFunctions) {
    struct Case {
        const char* script;
        std::uint16_t mask;
    };
    const Case cases[] = {
        {"function on_frame(f) end function on_breakpoint(i, p) end function on_menu_idle(p) end", 0},
        {"function on_reti(m) end", 0x0040},
        {"function on_interrupt(m) end function on_reti(m) end", 0x0040},
        {"function on_nextreg(r, v) end", 0x0001},
        {"function on_io_write(p, v) end", 0x0002},
        {"function on_mem_write(a, v, p) end", 0x0004},
        {"function on_sd_command(c) end", 0x0008},
        {"function on_io_read(p, v) end", 0x0010},
        {"function on_dma_xfer_end(m) end", 0x0020},
        {"function on_paging(m) end", 0x0080},
        {"function on_rst(v, m) end", 0x0100},
        {"function on_divmmc(m) end", 0x0200},
        {"on_nextreg = 5  on_rst = {}", 0},
        {"function on_nextreg() end function on_io_write() end function on_mem_write() end "
         "function on_sd_command() end function on_io_read() end function on_dma_xfer_start() end "
         "function on_interrupt() end function on_paging() end function on_rst() end function on_divmmc() end",
         0x03FF},
    };
    EXPECT_EQ(defined_hooks(*script), 0) << "no script loaded";
    for (const Case& c : cases) {
        // A fresh engine for each case, so that functions defined by an earlier script cannot add
        // their bits to this one's mask.
        auto fresh = build_script_engine();
        ASSERT_TRUE(debugger::script::load_script(*fresh, c.script).ok()) << c.script;
        EXPECT_EQ(defined_hooks(*fresh), c.mask) << c.script;
    }
}

TEST_F(EventsTest, ArmingHandsTheMaskAndWatchesToTheMachine) {
    load("watch_mem(0x4000, 0x5AFF) watch_io(0xFE) watch_io(0x123B) function on_io_write(p, v) end");
    arm_event_hooks(*script, machine);
    ASSERT_EQ(machine.hook_calls.size(), 1u);
    const auto& call = machine.hook_calls[0];
    EXPECT_EQ(call.mask, kIoWriteHooks);
    EXPECT_EQ(call.range, (std::pair<std::uint16_t, std::uint16_t>{0x4000, 0x5AFF}));
    EXPECT_EQ(call.io_mode, machines::IoWatch::Mode::List);
    EXPECT_EQ(call.ports, (std::vector<std::uint16_t>{0xFE, 0x123B}));

    // Without arguments watch_io asks for every port rather than a list. The new load also drops
    // the memory range of the first script, so the range arrives empty.
    load("watch_io()");
    arm_event_hooks(*script, machine);
    EXPECT_EQ(machine.hook_calls.back().io_mode, machines::IoWatch::Mode::Every);
    EXPECT_EQ(machine.hook_calls.back().range, std::nullopt);
}

TEST_F(EventsTest, EachRecordedEventCallsItsHookWithItsArguments) {
    // Each hook returns one line made of its arguments, so a single string comparison covers them
    // all. The keys of a table argument are sorted first because pairs gives no fixed order. The
    // suffix from at() shows what scanline() reads while the hook runs: the event's own line, not
    // where the raster is now.
    load(R"(
        local function fields(m)
            local keys = {}
            for k in pairs(m) do keys[#keys + 1] = k end
            table.sort(keys)
            local parts = {}
            for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. m[k] end
            return table.concat(parts, " ")
        end
        local function at() return " @" .. scanline() end
        function on_nextreg(r, v) return "nextreg " .. r .. " " .. v .. at() end
        function on_io_write(p, v) return "io_write " .. p .. " " .. v .. at() end
        function on_io_read(p, v) return "io_read " .. p .. " " .. v .. at() end
        function on_mem_write(a, v, pc) return "mem_write " .. a .. " " .. v .. " " .. pc .. at() end
        function on_sd_command(c) return "sd " .. c .. at() end
        function on_dma_xfer_start(m) return "dma_start " .. fields(m) .. at() end
        function on_dma_xfer_end(m) return "dma_end " .. fields(m) .. at() end
        function on_interrupt(m) return "interrupt " .. fields(m) .. at() end
        function on_reti(m) return "reti " .. fields(m) .. at() end
        function on_paging(m) return "paging " .. fields(m) .. at() end
        function on_rst(v, m) return "rst " .. v .. " " .. fields(m) .. at() end
        function on_divmmc(m) return "divmmc " .. fields(m) .. at() end
    )");
    machine.view.raster = 299;  // what scanline reads without an event line
    struct Case {
        machines::HookEvent event;
        const char* line;
    };
    // Nearly all values differ, so two swapped fields would show in the expected text. The count
    // of 70000 does not fit in 16 bits: cut short, it would read 4464.
    machines::DmaTransferEvent dma{1, 2, 3, 4, 1, 5, 6, 0x1111, 0x2222, 7, 0x3333, 8, 70000};
    machines::DmaTransferEvent dma_end = dma;
    // The start field alone picks the hook: 1 calls on_dma_xfer_start, 0 calls on_dma_xfer_end. It
    // is not passed on in the table.
    dma_end.start = 0;
    const Case cases[] = {
        {machines::NextregWriteEvent{0x15, 0x03, 12}, "nextreg 21 3 @12"},
        {machines::PortWriteEvent{0x42, 0x00FE, 13}, "io_write 254 66 @13"},
        {machines::PortReadEvent{0x1F, 0xFFFD, 14}, "io_read 65533 31 @14"},
        {machines::MemoryWriteEvent{0x99, 0x4000, 0x8003, 15}, "mem_write 16384 153 32771 @15"},
        {machines::SdCommandEvent{17}, "sd 17 @299"},
        {dma, "dma_start count=70000 dest=8738 dest_io=6 dest_mode=2 line=8 pattern_index=7 pc=13107 "
              "prescaler=3 sprite=4 src=4369 src_io=5 src_mode=1 @8"},
        {dma_end, "dma_end count=70000 dest=8738 dest_io=6 dest_mode=2 line=8 pattern_index=7 pc=13107 "
                  "prescaler=3 sprite=4 src=4369 src_io=5 src_mode=1 @8"},
        {machines::InterruptEvent{3, 0xFF, 1, 0x8000, 0xFF00, 190, 12345},
         "interrupt im2=1 line=190 pc=32768 source=3 sp=65280 ts=12345 vector=255 @190"},
        {machines::RetiEvent{0x8010, 20}, "reti line=20 pc=32784 @20"},
        {machines::PagingEvent{7, 0x20, 1, 0x8020, 21}, "paging bank=32 line=21 pc=32800 slot=7 source=1 @21"},
        {machines::RstEvent{0x38, 1, 0x1234, 0x1235, 22}, "rst 56 dm_active=1 line=22 pc=4660 ret=4661 @22"},
        {machines::DivmmcEvent{3, 1, 0, 1, 0x0066, 23},
         "divmmc automap=1 bank=3 conmem=0 line=23 mapram=1 pc=102 @23"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call_recorded_hook(*script, c.event, machine.view, 9), std::vector<std::string>{c.line})
            << c.line;
    }
}

TEST_F(EventsTest, UndefinedHooksCallNothingAndLeaveTheEventAlone) {
    load("function on_frame(f) return 'x' end");
    // Marks the shared event state beforehand. A call for a hook that the script does not define
    // must return before it records its own event, or this marker would be overwritten.
    script->shared().set_event("earlier", 3);
    EXPECT_TRUE(call_recorded_hook(*script, machines::RetiEvent{1, 2}, machine.view, 9).empty());
    EXPECT_TRUE(call_pair_hook(*script, "on_breakpoint", 1, 2, machine.view, 9, std::nullopt).empty());
    EXPECT_EQ(script->shared().log_state.event, "earlier");
}

TEST_F(EventsTest, ReturnedLinesRunAsZqpCommandsOfTheScript) {
    struct Case {
        const char* name;
        // Who holds control before the hook runs. Empty means nobody, so a script line may take
        // it; with "ide" there, acquiring control and changing the machine are both refused.
        std::optional<std::string> holder;
        bool bounded_run;
        const char* line;
        std::string logged;  // empty: nothing logged
        bool pauses;
    };
    const Case cases[] = {
        {"read-only reply", std::nullopt, false, "sym nothing", "script> sym nothing -> sym: unknown symbol: nothing",
         false},
        {"close marker", std::nullopt, false, "quit", "", false},
        {"a pausing line", std::nullopt, false, "control acquire",
         R"(script> control acquire -> {\"controller\":\"zqp\",\"owner\":\"zqp\"})", true},
        {"held by another", "ide", false, "control acquire",
         "script> control acquire -> control error: control held by ide", false},
        {"mutation while held", "ide", false, "serial drop 1",
         "script> serial drop 1 -> control error: control held by ide", false},
        {"bounded run", std::nullopt, true, "serial drop 1",
         "script> serial drop 1 -> error: bounded frame execution active; pause before changing the machine", false},
        {"control characters", std::nullopt, false, "sym a\x1b[2Jb",
         R"(script> sym a\u{1b}[2Jb -> sym: unknown symbol: a\u{1b}[2Jb)", false},
    };
    load("function on_frame(f) return LINE end");
    for (const Case& c : cases) {
        // Assigned in place, since the context was built with this very object. A case that
        // acquired control leaves the session paused, which would spoil the next one.
        session = session::DebugSession{};
        session.control.holder = c.holder;
        if (c.bounded_run) session.bounded_run = session::BoundedRun{std::nullopt, 10, 0, 0, 0, true};
        pauses = 0;
        // An assignment is a statement, so it is wrapped in a function called on the spot to make
        // an expression of it. The line is pasted between single quotes and therefore must hold no
        // single quote or backslash.
        ASSERT_TRUE(script->evaluate(std::string("(function() LINE = '") + c.line + "' end)()").ok());
        test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::info);
        call_frame_hook(context, report);
        const auto texts = capture.texts();
        if (c.logged.empty()) {
            EXPECT_TRUE(texts.empty()) << c.name;
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{c.logged}) << c.name;
        }
        EXPECT_EQ(pauses, c.pauses ? 1 : 0) << c.name;
        EXPECT_EQ(session.paused, c.pauses) << c.name;
    }

    // A failed hook's line is reported as an error, never run as a command.
    load("function on_frame(f) error('boom', 0) end");
    // Level 0 in the script's error call leaves out the source position, so the logged text is
    // exactly "boom". The single captured line also shows that nothing was run: a command would
    // have added a line starting with "script>".
    test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::info);
    call_frame_hook(context, report);
    const auto logged = capture.lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, spdlog::level::err);
    EXPECT_EQ(logged[0].text, "[script on_frame error: boom]");
}

// A hook that fails every frame logs its error once, then its count at each
// power of ten and when a call succeeds; another error starts afresh.
TEST_F(EventsTest, ARepeatedHookErrorIsLoggedOnceWithItsCount) {
    // Frames 0 to 999 fail with "boom", frame 1000 succeeds and frame 1001 fails with "bang". The
    // first failure is logged as it is and not counted as a repeat, so the 1000 failures make 999
    // repeats. Frames 10 and 100 log the counts 10 and 100, and the success at frame 1000 logs the
    // remaining 999.
    load("function on_frame(f) if f < 1000 then error('boom', 0) elseif f > 1000 then error('bang', 0) end end");
    test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::info);
    for (int frame = 0; frame < 1002; ++frame) {
        call_frame_hook(context, report);
        // Advanced after the call, so the hook sees frame numbers that start at 0.
        machine.frames = static_cast<std::uint32_t>(frame + 1);
    }
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                   "[script on_frame error: boom]",
                                   "[script on_frame error: boom] (repeated 10 times)",
                                   "[script on_frame error: boom] (repeated 100 times)",
                                   "[script on_frame error: boom] (repeated 999 times)",
                                   "[script on_frame error: bang]",
                               }));
}

TEST_F(EventsTest, SettleRunsWithoutOnFrameAndAppliesQueuedRequests) {
    // Loading only queues these requests; they take effect when the frame call settles, although
    // the script defines no on_frame. Setting 0x8000 twice adds one breakpoint, and clearing
    // 0xA000, which was never set, removes nothing.
    load("breakpoint(0x8000) breakpoint(0x8000) breakpoint(0x9000) clear_breakpoint(0x9000) "
         "clear_breakpoint(0xA000) mouse(3, -2, 5, 1) mouse(3, -2, 6, 1) esp_drop(3) esp_break(true) "
         "esp_stall_ms(100)");
    call_frame_hook(context, report);
    ASSERT_EQ(machine.added.size(), 2u);
    EXPECT_EQ(machine.added[0], (debugger::BreakpointSpec{debugger::BreakKind::Execute, 0, 0x8000, 0}));
    // The breakpoint at 0x9000 was added as number 2 and then removed by that number, which leaves
    // 0x8000 with number 1 in the script's own map.
    EXPECT_EQ(machine.removed, std::vector<std::uint16_t>{2});
    EXPECT_EQ(script->script_breakpoints, (std::unordered_map<std::uint16_t, std::uint16_t>{{0x8000, 1}}));
    EXPECT_TRUE(machine.breakpoints_on);
    // Both mouse requests merge into one: movement and wheel add up (3 + 3, -2 - 2, 1 + 1), while
    // the buttons take the last value, 6.
    EXPECT_EQ(session.mouse_pending.dx, 6);
    EXPECT_EQ(session.mouse_pending.dy, -4);
    EXPECT_EQ(session.mouse_pending.wheel, 2);
    EXPECT_EQ(session.mouse_pending.buttons, 6);
    // Each fault is packed into one number: the low bits tell the kind (0 drop, 4 break, 1 stall),
    // bit 8 carries the flag of esp_break, and the upper 32 bits carry the count or the
    // milliseconds.
    EXPECT_EQ(machine.serial_faults,
              (std::vector<std::uint64_t>{0 | (std::uint64_t{3} << 32), 4 | 0x100, 1 | (std::uint64_t{100} << 32)}));
    EXPECT_EQ(annotation_arms, 0) << "no page request was taken";
    ASSERT_FALSE(machine.hook_calls.empty()) << "the watches are handed over after every settle";

    // After a machine switch the script's breakpoints are placed again.
    ScriptMachine next;
    CommandContext switched{next, session, script.get(), requested};
    // The load's requests were used up by the first machine, so without this call nothing would be
    // queued for the new one. The context above also shows that requests can be applied when no
    // arming function is given.
    script->requeue_breakpoints();
    apply_script_requests({}, switched);
    ASSERT_EQ(next.added.size(), 1u);
    EXPECT_EQ(next.added[0].b, 0x8000);
    EXPECT_EQ(script->script_breakpoints.at(0x8000), 1);
}

TEST_F(EventsTest, PageRequestsWarnAndRearmTheAnnotations) {
    machine.view.ram.assign(4 * 8192, 0);  // 4 pages
    // With four pages of RAM the valid numbers are 0 to 3, so page 4 is refused and page 3
    // accepted. The unmap finds no window and the last range runs backwards. Each refusal gives a
    // warning and the requests after it are still handled.
    load("map_page(0xC000, 0xDFFF, 4) map_page(0xC000, 0xDFFF, 3) unmap_page(0x8000) "
         "map_page(0xE000, 0xC000, 1)");
    test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::info);
    apply_script_requests({}, context);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "script: map_page: page 04 is past the end of this machine's RAM");
    EXPECT_EQ(texts[1], "script: unmap_page: nothing is declared starting at 8000");
    EXPECT_EQ(texts[2].rfind("script: map_page: ", 0), 0u) << texts[2];
    EXPECT_EQ(session.page_windows.windows(),
              (std::vector<debugger::PageWindows::Window>{{0xC000, 0xDFFF, 3}}));
    // One arming for the whole batch of four requests, of which a single one changed the windows.
    EXPECT_EQ(annotation_arms, 1);

    // A view without a RAM size refuses no page for its size.
    machine.view.ram.clear();
    load("map_page(0x8000, 0x9FFF, 200)");
    apply_script_requests({}, context);
    EXPECT_EQ(session.page_windows.page_at(0x8000), 200);
}

TEST_F(EventsTest, WatchesChangedByAHookCountAtOnce) {
    // Nothing is watched at load time; the hook itself adds the port while it runs. The test never
    // arms anything, so the ports can reach the machine only through the settling at the end of
    // the frame call.
    load("function on_frame(f) watch_io(0xFE) end function on_io_write(p, v) end");
    call_frame_hook(context, report);
    ASSERT_FALSE(machine.hook_calls.empty());
    EXPECT_EQ(machine.hook_calls.back().mask, kIoWriteHooks);
    EXPECT_EQ(machine.hook_calls.back().ports, std::vector<std::uint16_t>{0xFE});
}

TEST_F(EventsTest, DispatchSettlesAfterEachEventInOrder) {
    load("watch_io() function on_io_write(p, v) seen = (seen or '') .. p .. ',' return 'control acquire' end");
    // The first event's hook already pauses the machine, yet the second event must still reach its
    // hook: the ports 0x10 and 0x20 leave "16,32," in order.
    machine.events = {machines::PortWriteEvent{1, 0x10, 0}, machines::PortWriteEvent{2, 0x20, 0}};
    EXPECT_TRUE(dispatch_events(context, report));
    EXPECT_EQ(eval("seen"), "16,32,");
    EXPECT_EQ(pauses, 1) << "the second acquire finds the machine paused already";
    // With no new event queued, a further call has nothing to dispatch and says so.
    EXPECT_FALSE(dispatch_events(context, report));
}

TEST_F(EventsTest, MenuIdleFiresAtExactlyFiftyRepeats) {
    load("function on_menu_idle(pc) idle = (idle or 0) + 1 last = pc end");
    // The count lives in this object, so the same one must be passed to every check. The first
    // check of a PC only starts the count: 49 more stay silent and the next, the fiftieth repeat,
    // fires.
    IdleState idle;
    machine.program_counter = 0x1234;
    check_idle(idle, context, report);  // a new PC: the count starts
    for (int i = 1; i < 50; ++i) check_idle(idle, context, report);
    EXPECT_EQ(eval("idle"), "nil");
    check_idle(idle, context, report);
    EXPECT_EQ(eval("idle"), "1");
    EXPECT_EQ(eval("last"), "4660");
    // The hook fires once for each stay at a PC, however long it lasts. Only another PC starts a
    // new count, and the 51 checks below then make one start and fifty repeats.
    for (int i = 0; i < 200; ++i) check_idle(idle, context, report);
    EXPECT_EQ(eval("idle"), "1");
    machine.program_counter = 0x1235;
    for (int i = 0; i <= 50; ++i) check_idle(idle, context, report);
    EXPECT_EQ(eval("idle"), "2");
}

TEST_F(EventsTest, ActionFunctionsSettleOnlyWhenLinesComeBack) {
    // Log lines are written out after either function. The breakpoint queued by quiet() stays in
    // the queue until loud() returns a line, whose settling applies it as well.
    load("function quiet() log('q') breakpoint(0x8000) end function loud() return 'control acquire' end");
    test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::info);
    call_action_function("quiet", context, report);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"[script] q"});
    EXPECT_TRUE(machine.added.empty()) << "nothing came back, so nothing queued is applied";
    call_action_function("loud", context, report);
    EXPECT_EQ(machine.added.size(), 1u);
    EXPECT_EQ(pauses, 1);
}

TEST_F(EventsTest, BreakpointHookStoresTheAnnotationFirst) {
    // The script gets the PC as a plain number, so 0x8000 becomes 32768 in the symbol name it
    // builds. The annotation is still in the shared state after the returned line has run.
    load("function on_breakpoint(id, pc) return 'sym n' .. id .. '_' .. pc end");
    test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::info);
    call_breakpoint_hook(3, 0x8000, debugger::script::Annotation{"a.asm:3", "a == 1", std::nullopt}, context,
                         report);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"script> sym n3_32768 -> sym: unknown symbol: n3_32768"});
    ASSERT_TRUE(script->shared().current_annotation.has_value());
    EXPECT_EQ(script->shared().current_annotation->site, "a.asm:3");
}

TEST_F(EventsTest, FlushEscapesAndEmptiesEvenWhenInfoIsOff) {
    // The script reads \27 as a decimal escape, the byte 0x1B, and \n as 0x0A. Both are written as
    // \x escapes, so one log call stays one line in the log.
    load("log('a\\27b\\nc') log('two')");
    {
        test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::info);
        flush_script_log(*script);
        EXPECT_EQ(capture.texts(), (std::vector<std::string>{R"([script] a\x1Bb\x0Ac)", "[script] two"}));
    }
    // Above info level the text is not written, but the queue must be emptied all the same, or the
    // lines would pile up and appear once the level is lowered.
    load("log('dropped')");
    {
        test_support::LogCapture capture({"frontend::zqp::events"}, spdlog::level::warn);
        flush_script_log(*script);
        EXPECT_TRUE(capture.texts().empty());
    }
    EXPECT_TRUE(script->take_log_lines().empty());
}

}  // namespace
}  // namespace frontend::zqp::events
