// The script's hooks through the frame loop: the event mask armed before each
// frame, on_frame and one hook per recorded event after it, on_menu_idle once
// the PC has stayed put, and the Next's own events reaching on_rst.

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "debugger/script/script.hpp"
#include "fake_loop.hpp"
#include "frontend/frame_loop/command_context.hpp"
#include "frontend/run/build_machine.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::frame_loop {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every hook logs its arguments, map entries sorted by key, and the raster
// line the call was given.
constexpr const char* kRecordingScript = R"(
local function entries(m)
  local keys = {}
  for k in pairs(m) do keys[#keys + 1] = k end
  table.sort(keys)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. m[k] end
  return table.concat(parts, " ")
end
local function map_hook(name)
  return function(m) log(name .. " " .. entries(m) .. " @" .. scanline()) end
end
function on_frame(f) log("on_frame " .. f) end
function on_nextreg(r, v) log(string.format("on_nextreg %d %d @%d", r, v, scanline())) end
function on_io_write(p, v) log(string.format("on_io_write %d %d @%d", p, v, scanline())) end
function on_io_read(p, v) log(string.format("on_io_read %d %d @%d", p, v, scanline())) end
function on_mem_write(a, v, pc) log(string.format("on_mem_write %d %d %d @%d", a, v, pc, scanline())) end
function on_sd_command(c) log("on_sd_command " .. c) end
on_dma_xfer_start = map_hook("on_dma_xfer_start")
on_dma_xfer_end = map_hook("on_dma_xfer_end")
on_interrupt = map_hook("on_interrupt")
on_reti = map_hook("on_reti")
on_paging = map_hook("on_paging")
on_divmmc = map_hook("on_divmmc")
function on_rst(v, m) log("on_rst " .. v .. " " .. entries(m) .. " @" .. scanline()) end
watch_mem(0xC000, 0xC0FF)
)";

// The check is an EXPECT because a function that returns a value cannot use ASSERT. After a failed
// load the test goes on with the engine alone, and the failure message carries the loader's own
// error text.
std::unique_ptr<debugger::script::Script> load(std::string_view text) {
    auto script = debugger::script::build_script_engine();
    auto loaded = debugger::script::load_script(*script, text);
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return script;
}

// Every test that calls this takes the capture before it loads its script and runs the loop, so
// lines logged on the way are caught too.
test_support::LogCapture script_log() { return test_support::LogCapture{"frontend::zqp::events"}; }

// The "[script] …" lines, without the prefix.
std::vector<std::string> script_lines(const test_support::LogCapture& log) {
    // Other lines of the same target, such as the "script> " replies to commands, are left out.
    // The prefix is nine characters long, so substr(9) keeps the hook's own text: "[script]
    // on_frame 1" gives "on_frame 1".
    std::vector<std::string> lines;
    for (const std::string& text : log.texts(spdlog::level::info)) {
        if (text.starts_with("[script] ")) lines.push_back(text.substr(9));
    }
    return lines;
}

TEST(ScriptEvents, EveryEventKindReachesItsHook) {
    const std::vector<machines::HookEvent> events = {
        machines::NextregWriteEvent{.reg = 0x11, .value = 0x22, .line = 100},
        machines::PortWriteEvent{.value = 0x33, .port = 0x243B, .line = 101},
        machines::PortReadEvent{.value = 0x44, .port = 0x253B, .line = 102},
        machines::MemoryWriteEvent{.value = 0x55, .addr = 0xC000, .pc = 0x8123, .line = 103},
        machines::SdCommandEvent{.cmd = 0x51},
        machines::DmaTransferEvent{.src_mode = 1, .dest_mode = 2, .prescaler = 3, .sprite = 4, .start = 1,
                                   .src_io = 6, .dest_io = 7, .src = 0x8000, .dest = 0x4000, .pattern_index = 5,
                                   .pc = 0x8200, .line = 104, .count = 6144},
        machines::DmaTransferEvent{.start = 2, .line = 110},  // bit 0 clear: an end
        machines::DmaTransferEvent{.start = 3, .line = 111},
        machines::InterruptEvent{.source = 1, .vector = 10, .im2 = 1, .pc = 0x8300, .sp = 0xBFF0, .line = 105,
                                 .ts = 70000},
        machines::RetiEvent{.pc = 0x8400, .line = 106},
        machines::PagingEvent{.slot = 3, .bank = 12, .source = 2, .pc = 0x8500, .line = 107},
        machines::RstEvent{.target = 0x38, .dm_active = 1, .pc = 0x8600, .ret = 0x8601, .line = 108},
        machines::DivmmcEvent{.bank = 3, .automap = 1, .conmem = 0, .mapram = 1, .pc = 0x8700, .line = 109},
    };
    const auto log = script_log();
    FakeLoop fake;
    fake.loop.script = load(kRecordingScript);
    // All the events belong to the first frame. The second pass has none, so its lone "on_frame 2"
    // shows that events are handed over once and not repeated.
    fake.machine->steps.push_back(FrameStep{.events = events});
    fake.full_passes = 2;
    fake.run();

    // Without this check the loop below would pass on an empty list. 0x3FF has the low ten bits
    // set, and each frame must be given the same mask.
    ASSERT_FALSE(fake.machine->event_masks.empty());
    for (const std::uint16_t mask : fake.machine->event_masks) EXPECT_EQ(mask, 0x3FF);
    // The script prints decimal: port 0x243B is 9275, address 0xC000 is 49152 and pc 0x8123 is
    // 33059. The DMA event's start field picks the hook by its bit 0 (1 and 3 start, 2 ends) and
    // is not in the map. The restart's target 0x38 comes as the plain argument 56, with the rest
    // in the map. The SD hook logs no raster line, as its event carries none.
    EXPECT_EQ(script_lines(log),
              (std::vector<std::string>{
                  "on_frame 1",
                  "on_nextreg 17 34 @100",
                  "on_io_write 9275 51 @101",
                  "on_io_read 9531 68 @102",
                  "on_mem_write 49152 85 33059 @103",
                  "on_sd_command 81",
                  "on_dma_xfer_start count=6144 dest=16384 dest_io=7 dest_mode=2 line=104 pattern_index=5 "
                  "pc=33280 prescaler=3 sprite=4 src=32768 src_io=6 src_mode=1 @104",
                  "on_dma_xfer_end count=0 dest=0 dest_io=0 dest_mode=0 line=110 pattern_index=0 pc=0 prescaler=0 "
                  "sprite=0 src=0 src_io=0 src_mode=0 @110",
                  "on_dma_xfer_start count=0 dest=0 dest_io=0 dest_mode=0 line=111 pattern_index=0 pc=0 prescaler=0 "
                  "sprite=0 src=0 src_io=0 src_mode=0 @111",
                  "on_interrupt im2=1 line=105 pc=33536 source=1 sp=49136 ts=70000 vector=10 @105",
                  "on_reti line=106 pc=33792 @106",
                  "on_paging bank=12 line=107 pc=34048 slot=3 source=2 @107",
                  "on_rst 56 dm_active=1 line=108 pc=34304 ret=34305 @108",
                  "on_divmmc automap=1 bank=3 conmem=0 line=109 mapram=1 pc=34560 @109",
                  "on_frame 2",
              }));
}

// Without a loaded script the machine is told mask 0 (dropping what it
// queued) and nothing is called.
TEST(ScriptEvents, NoScriptArmsNothing) {
    // The two cases differ in what the loop holds: a null script pointer, or an engine that never
    // loaded any text. Both must act alike.
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "an engine with no script" : "no engine");
        const auto log = script_log();
        FakeLoop fake;
        if (engine) fake.loop.script = debugger::script::build_script_engine();
        fake.machine->steps.push_back(FrameStep{.events = {machines::SdCommandEvent{.cmd = 1}}});
        fake.full_passes = 2;
        fake.run();
        // Two passes give two masks, both 0. The queued SD event must be gone although no hook
        // took it, or it would wait in the queue for a script loaded later.
        EXPECT_EQ(fake.machine->event_masks, (std::vector<std::uint16_t>{0, 0}));
        EXPECT_TRUE(fake.machine->queued_events.empty());
        EXPECT_TRUE(script_lines(log).empty());
    }
}

// A hook whose command pauses the emulation makes one pause report; the
// pass's later events still reach their hooks, and no further pass runs.
TEST(ScriptEvents, AHookThatPausesReportsOnce) {
    const auto log = script_log();
    FakeLoop fake;
    // A hook gives the emulator a command by returning it as a string. Both register writes return
    // the same pause command here, so the second one asks for a pause that is already in force.
    fake.loop.script = load(R"(
function on_nextreg(r, v) log("nextreg " .. r) return "control acquire" end
function on_io_write(p, v) log("io " .. p) end
function on_frame(f) log("frame " .. f) end
)");
    fake.machine->steps.push_back(FrameStep{.events = {machines::NextregWriteEvent{.reg = 1},
                                                       machines::NextregWriteEvent{.reg = 2},
                                                       machines::PortWriteEvent{.port = 0xFE}}});
    // Three passes are allowed, so the single run_frame call checked at the end comes from the
    // pause and not from the pass limit.
    fake.full_passes = 3;
    fake.run();
    // on_frame comes ahead of the frame's events. "nextreg 2" and "io 254" (port 0xFE) follow the
    // hook that paused, so the pause does not cut the event list short.
    EXPECT_EQ(script_lines(log), (std::vector<std::string>{"frame 1", "nextreg 1", "nextreg 2", "io 254"}));
    EXPECT_TRUE(fake.loop.session.paused);
    // The pause goes out on both debug channels, and each must carry it exactly once even though
    // two hooks asked for it.
    const auto stops = fake.stop_events();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].reason, "pause");
    EXPECT_EQ(stops[0].break_reason, 1);
    const auto zqp = fake.zqp_stops();
    ASSERT_EQ(zqp.size(), 1u);
    EXPECT_EQ(zqp[0].reason, debugger::remote::StopReason::Pause);
    EXPECT_EQ(fake.machine->run_frame_calls, 1u);
}

// A hook's symbol load is read and parsed off the pass that ran the hook;
// its reply is logged when a later pass has put the symbols in.
TEST(ScriptEvents, AHooksSymbolLoadEndsOnALaterPass) {
    const auto path = test_support::scratch_dir("hook_symbols") / "a.sym";
    test_support::write_text(path, "loop\t$9000\n");
    test_support::LogCapture log({"frontend::zqp::events"}, spdlog::level::info);
    FakeLoop fake;
    // The text goes through fmt::format, so its only braces are the placeholder for the path; a
    // Lua table here would need doubled braces. The command is returned for frame 1 alone, so one
    // load is asked for.
    fake.loop.script = load(fmt::format(R"(
function on_frame(f) if f == 1 then return "symbols {}" end end
)", path.string()));
    fake.machine->steps.push_back(FrameStep{});
    fake.full_passes = 1;
    fake.run();
    EXPECT_FALSE(fake.machine->resolve_symbol("loop")) << "not loaded by the pass that ran the hook";
    EXPECT_TRUE(log.matching("script> ").empty());
    // answer_waiting_replies is true while a reply is still outstanding. Each round sleeps 1 ms,
    // so the limit of 10000 rounds gives the load at least ten seconds, and a load that never ends
    // fails the checks below instead of hanging the test.
    for (int pass = 0; pass < 10000 && answer_waiting_replies(fake.loop); ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(fake.machine->resolve_symbol("loop"), 0x9000);
    // The first count allows one reply of any kind and the second asks for this exact text, so
    // together they rule out a further reply such as an error.
    EXPECT_EQ(log.matching("script> ").size(), 1u);
    EXPECT_EQ(log.matching(fmt::format("script> symbols {} -> loaded {} (symbols)", path.string(), path.string())).size(),
              1u);
}

// A breakpoint's action calling a script function and the on_breakpoint
// hook: both reach the script, and the action's pause is reported before
// the stop.
TEST(ScriptEvents, BreakpointActionAndHookReachTheScript) {
    const auto log = script_log();
    FakeLoop fake;
    fake.loop.script = load(R"(
function act() log("act") return "control acquire" end
function on_breakpoint(id, pc) log(string.format("bp %d %04X", id, pc)) end
)");
    fake.machine->steps.push_back(FrameStep{.completes = false, .hit = debugger::BreakHit{.id = 7}});
    fake.full_passes = 2;
    // This callback stands in for the evaluation of the hit: it hands the loop one action, a call
    // of the script's act, whose returned command then pauses the session.
    fake.run([](std::uint16_t, session::DebugSession&, machines::Machine&) {
        return HitVerdict{{{"main.asm:3", session::DebugAction::Call{"act"}}}, true, std::nullopt};
    });
    // The action runs ahead of the on_breakpoint hook. The stop events keep that order, with the
    // pause from act first and the breakpoint itself second, so one hit gives two reports.
    EXPECT_EQ(script_lines(log), (std::vector<std::string>{"act", "bp 7 8000"}));
    const auto stops = fake.stop_events();
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].reason, "pause");
    EXPECT_EQ(stops[1].reason, "breakpoint 7");
}

// on_menu_idle fires on the 50th pass after the first that ended at a PC,
// once, and again only after the PC changed; a reset restarts the count but
// keeps the PC.
TEST(ScriptEvents, MenuIdleFiresOncePerSettledPc) {
    const auto log = script_log();
    FakeLoop fake;
    fake.loop.script = load("function on_menu_idle(pc) log(string.format('idle %04X at %d', pc, frame())) end");
    // The PC settles at 0x5000 on pass 1, so the hook fires at 51. The reset on pass 81 restarts
    // the count with that pass as the first, and the 50th is pass 130, the last one at 0x5000.
    // Pass 131 is the first at 0x6000, and 50 passes later is 181.
    fake.on_pass = [&](std::uint32_t pass) {
        fake.machine->program_counter = pass <= 130 ? 0x5000 : 0x6000;
        if (pass == 81) fake.loop.session.reset_seen = true;
    };
    // Running on to 250 goes past pass 231, where a second call for 0x6000 would come if the hook
    // fired every 50 passes.
    fake.full_passes = 250;
    fake.run();
    EXPECT_EQ(script_lines(log), (std::vector<std::string>{"idle 5000 at 51", "idle 5000 at 130", "idle 6000 at 181"}));
}

// A stand-in boot ROM that restarts through RST 38h for ever.
constexpr const char* kRstLoader = R"(
        org 0
        di
        ld sp,0xBFF0
again:  rst 0x38
        jr again
        defs 0x38 - $, 0
        ret
)";

TEST(ScriptEvents, TheNextsRestartReachesOnRst) {
    const std::filesystem::path roms = test_support::scratch_dir("script_events_roms");
    Bytes loader = test_support::assemble(kRstLoader);
    // The assembled code is only a few dozen bytes long, so it is padded to the 8192 bytes of a
    // loader ROM.
    loader.resize(8192, 0xFF);
    test_support::write_file(roms / "tbblue_loader.rom", loader);
    auto built = run::build_machine(machines::MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, roms,
                                    std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(built) << built.error().to_string();

    const auto log = script_log();
    FakeLoop fake;
    // From here the loop drives a real Next, built with no tape, audio or SD cards. The checks
    // therefore read the script's log and not the fake machine's records.
    fake.loop.machine = std::move(built->machine);
    fake.loop.script = load("function on_rst(v, m) log(string.format('rst %d pc=%04X ret=%04X', v, m.pc, m.ret)) end");
    fake.full_passes = 3;
    fake.run();
    // di takes address 0 and ld sp addresses 1 to 3, so the rst sits at 4 and returns to 5, where
    // the jr goes back to it. The ROM restarts many times within a frame, yet each of the three
    // passes logs one line.
    EXPECT_EQ(script_lines(log),
              (std::vector<std::string>{"rst 56 pc=0004 ret=0005", "rst 56 pc=0004 ret=0005", "rst 56 pc=0004 ret=0005"}));
}

}  // namespace
}  // namespace frontend::frame_loop
