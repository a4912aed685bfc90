// Each classic model boots a small assembled ROM (IM 1 handler, border
// stripes, attribute writes during the display, flash) and runs whole
// frames; the picture is checked against the frame's own logs.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "common/log.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "spectrum/video.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

// Boot: pixels in cells (0,0) and (0,1), a flashing cell at (0,1), red
// border. Each frame: attribute 0x47 and a blue border right after the
// interrupt, then during the second display line attribute 0x17 and a green
// border. The LD-BYTES signature sits at 0x0556 for the 128K-class trap.
constexpr const char* kRomSource = R"(
        org 0
        di
        ld sp,0x7ff0
        ld hl,0x4000
        ld (hl),0xf0
        inc hl
        ld (hl),0xff
        ld a,0xb8
        ld (0x5801),a
        ld a,2
        out (0xfe),a
        im 1
        ei
main:   halt
        ld a,0x47
        ld (0x5800),a
        ld a,1
        out (0xfe),a
        ld bc,560
wait:   dec bc
        ld a,b
        or c
        jr nz,wait
        ld a,0x17
        ld (0x5800),a
        ld a,4
        out (0xfe),a
        jr main
        org 0x38
        ei
        ret
        org 0x0556
        db 0x14,0x08,0x15,0xf3
        org 0x3fff
        db 0
)";

// The boot code before `main` takes 24 bytes. An instruction added or removed above either label
// in kRomSource moves these addresses; the tests compare the ROM bytes found there with the
// expected opcodes.
constexpr std::uint16_t kMain = 0x0018;       // address of `main`, checked below
constexpr std::uint16_t kLateWrite = 0x002A;  // `ld a,0x17` after the wait loop

// Assembled on first use and then shared by all tests. The final `db 0` at 0x3FFF stretches the
// image to a full 16384 bytes.
const std::vector<std::uint8_t>& rom() {
    static const auto image = test_support::assemble(kRomSource);
    return image;
}

// Declared without a body: each model needs its own specialization, because the constructors take
// one, two or four ROM images.
template <class M>
std::unique_ptr<M> make_machine();
template <>
std::unique_ptr<Spectrum16K> make_machine() { return std::make_unique<Spectrum16K>(rom()); }
template <>
std::unique_ptr<Spectrum48K> make_machine() { return std::make_unique<Spectrum48K>(rom()); }
template <>
std::unique_ptr<Spectrum128K> make_machine() { return std::make_unique<Spectrum128K>(rom(), rom()); }
template <>
std::unique_ptr<SpectrumPlus2A> make_machine() {
    // The flag makes this a +3, so the typed tests run the class under that identity.
    return std::make_unique<SpectrumPlus2A>(std::array<RomImage, 4>{rom(), rom(), rom(), rom()}, true);
}

// The framebuffer is 352 pixels wide with three bytes to a pixel. The display's top left pixel is
// at (48, 56), which gives byte (56 * 352 + 48) * 3 = 59280.
spectrum::Rgb pixel(const Machine& machine, std::size_t x, std::size_t y) {
    const auto image = machine.framebuffer();
    const std::size_t at = (y * 352 + x) * 3;
    return {image[at], image[at + 1], image[at + 2]};
}

spectrum::Rgb colour(std::uint8_t index) { return spectrum::kUlaColours[index]; }

// The logs of a frame, taken just before its last instruction.
struct FrameLogs {
    // These are copies, because the bus starts its logs anew with each frame.
    std::vector<BorderChange> borders;
    std::vector<AttributeWrite> attributes;
};

// Steps until the frame counter moves and copies the logs before every step. The copy that
// survives predates the instruction that ended the frame, so anything that instruction logged is
// absent; the ROM is waiting in HALT by then.
template <class M>
FrameLogs step_through_frame(M& machine) {
    FrameLogs logs;
    const std::uint32_t frame = machine.frame_count();
    while (machine.frame_count() == frame) {
        logs = {machine.bus().ula.border_log, machine.bus().ula.attribute_log};
        machine.step_instruction();
    }
    return logs;
}

// Runs frames until one stops at a hit; the hit, if any.
std::optional<BreakHit> run_until_hit(Machine& machine) {
    // run_frame returns at a hit or at the end of a frame, so a hit may need more than one call.
    // The limit turns a breakpoint that never fires into a failed test instead of an endless loop.
    for (int frame = 0; frame < 4; ++frame) {
        machine.run_frame();
        if (auto hit = machine.take_break_hit()) return hit;
    }
    return std::nullopt;
}

template <class M>
class ClassicFrameTest : public ::testing::Test {};

using Models = ::testing::Types<Spectrum16K, Spectrum48K, Spectrum128K, SpectrumPlus2A>;
TYPED_TEST_SUITE(ClassicFrameTest, Models);

TYPED_TEST(ClassicFrameTest, PictureFollowsTheBorderAndAttributeLogs) {
    auto machine = make_machine<TypeParam>();
    // Gets past the boot, whose border is red, so that the frame examined starts with the green
    // its predecessor left.
    for (int i = 0; i < 3; ++i) machine->run_frame();
    const FrameLogs logs = step_through_frame(*machine);
    const std::uint32_t line = machine->bus().counters.timing.tstates_per_line();
    const std::uint32_t start = machine->bus().counters.timing.active_start_in_line;

    // Green from the frame before, then blue after the interrupt, then green.
    ASSERT_EQ(logs.borders.size(), 3u);
    // The log opens with the colour carried over, stamped 0; a frame without any OUT would still
    // have this entry.
    EXPECT_EQ(logs.borders[0], (BorderChange{0, 4}));
    EXPECT_EQ(logs.borders[1].colour, 1);
    EXPECT_EQ(logs.borders[2].colour, 4);
    ASSERT_EQ(logs.attributes.size(), 2u);
    // The wait loop sets this time: 560 rounds of 26 T-states, less 5 for the last untaken jump,
    // make 14555. The display starts after 64 lines, which is 14336 T-states on the 48K and 14592
    // on the 128K.
    const std::uint32_t late_write = logs.attributes[1].t_state;
    EXPECT_EQ(logs.attributes[1].value, 0x17);
    // The late write lands inside the first character row of the display.
    EXPECT_GT(late_write, 64 * line + start);
    EXPECT_LT(late_write, 70 * line);

    for (std::uint32_t row = 0; row < 296; ++row) {
        // The log is in time order, so the last change that is not later than the row's moment
        // decides its colour.
        std::uint8_t border = 4;
        for (const auto& change : logs.borders) {
            if (change.tstate <= (row + 4) * line) border = change.colour;
        }
        ASSERT_EQ(pixel(*machine, 0, row), colour(border)) << "row " << row;
        ASSERT_EQ(pixel(*machine, 351, row), colour(border)) << "row " << row;
    }
    for (std::uint32_t y = 0; y < 8; ++y) {
        // A write counts for a display line if it comes no later than the start of that line's
        // active part. Lines already drawn keep 0x47, so the cell shows two attributes.
        const std::uint8_t attribute = late_write <= (y + 64) * line + start ? 0x17 : 0x47;
        const std::uint8_t bright = attribute & 0x40 ? 8 : 0;
        // Only the cell's top line has pixels set (0xF0), so its left pixel shows ink there and
        // paper on the seven lines below. Attribute 0x47 gives ink 15 and paper 8, both bright;
        // 0x17 gives ink 7 and paper 2.
        EXPECT_EQ(pixel(*machine, 48, 56 + y), y == 0 ? colour(bright + (attribute & 7)) : colour(bright + (attribute >> 3 & 7)))
            << "display row " << y;
    }
}

// The T-states a frame's last instruction runs past the frame's end belong
// to the next frame: the frame clock, which times contention, the floating
// bus and the interrupt, stays in step with the beam, which ends the frames.
TYPED_TEST(ClassicFrameTest, FrameClockStaysInStepWithTheBeam) {
    auto machine = make_machine<TypeParam>();
    for (int frame = 0; frame < 8; ++frame) {
        machine->run_frame();
        // Checked after every frame, since a lost overrun would add up from one frame to the next.
        ASSERT_EQ(machine->bus().clock, machine->bus().counters.frame_tstate()) << "frame " << frame;
    }
}

TYPED_TEST(ClassicFrameTest, FlashSwapsInkAndPaperEverySixteenFrames) {
    auto machine = make_machine<TypeParam>();
    ASSERT_EQ(rom()[kMain], 0x76) << "HALT at main";
    while (machine->frame_count() < 15) machine->run_frame();
    // Cell (0,1) starts 8 pixels right of the display's edge, at x = 56. Its attribute 0xB8 is
    // flash with paper 7 and ink 0, and its top line is all set pixels.
    EXPECT_EQ(pixel(*machine, 56, 56), colour(0)) << "ink while the phase bit is clear";
    machine->run_frame();
    EXPECT_EQ(machine->frame_count(), 16u);
    // Bit 4 of the frame count is the phase, so the swap shows when the count goes from 15 to 16.
    EXPECT_EQ(pixel(*machine, 56, 56), colour(7)) << "paper drawn by set pixels";
    machine->reset();
    EXPECT_EQ(machine->frame_count(), 0u);
    EXPECT_EQ(pixel(*machine, 0, 0), colour(0));
}

TYPED_TEST(ClassicFrameTest, BreakpointsWatchesAndCompareStopTheFrame) {
    auto machine = make_machine<TypeParam>();
    // Runs the boot, which leaves the CPU halted at `main`. The hit below therefore comes when the
    // loop jumps back there, after both border changes.
    machine->run_frame();
    machine->set_breakpoints_active(true);

    const std::uint16_t exec = machine->add_breakpoint({debugger::BreakKind::Execute, 0, kMain, 0});
    const std::uint32_t first_frame = machine->frame_count();
    machine->run_frame();
    auto hit = machine->take_break_hit();
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->kind, debugger::BreakKind::Execute);
    EXPECT_EQ(hit->id, exec);
    EXPECT_EQ(machine->pc(), kMain);
    EXPECT_EQ(machine->frame_count(), first_frame) << "the frame stays open";
    EXPECT_GT(machine->bus().clock, 0u) << "no end of frame";
    EXPECT_EQ(machine->bus().ula.border_log.size(), 3u) << "red from the boot, then blue and green";
    // Taking a hit also clears it, so a second call finds nothing.
    EXPECT_FALSE(machine->take_break_hit());

    // The next run executes the instruction at the breakpoint once and ends the frame.
    std::ostringstream log;
    const auto logger = common::log::get("machines::classic_machine");
    // The sink refers to the local stream, so it has to be removed again before the stream goes
    // out of scope.
    logger->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_st>(log));
    common::log::set_level(spdlog::level::debug);
    machine->run_frame();
    common::log::set_level(spdlog::level::info);
    logger->sinks().pop_back();
    EXPECT_NE(log.str().find("bp: skip-once consumed at $0018"), std::string::npos) << log.str();
    EXPECT_FALSE(machine->take_break_hit());
    EXPECT_EQ(machine->frame_count(), first_frame + 1);
    // The longest Z80 instructions take 23 T-states, so at most 22 can run over into the new
    // frame.
    EXPECT_LT(machine->bus().clock, 23u) << "a new frame, holding what the last instruction ran over";
    // One frame on, the same breakpoint stops the run again.
    machine->run_frame();
    EXPECT_TRUE(machine->take_break_hit());
    EXPECT_EQ(machine->pc(), kMain);
    // A step executes the instruction, so a run that comes back to it stops
    // there: the HALT stepped leaves the CPU halting at PC, and the
    // interrupt's return runs it again.
    machine->step_instruction();
    // Register index 0 is the PC.
    machine->set_register(0, kMain);
    EXPECT_TRUE(run_until_hit(*machine));
    EXPECT_EQ(machine->pc(), kMain);
    machine->remove_breakpoint(exec);
    const std::uint16_t late = machine->add_breakpoint({debugger::BreakKind::Execute, 0, kLateWrite, 0});
    EXPECT_TRUE(run_until_hit(*machine));
    EXPECT_EQ(machine->pc(), kLateWrite);
    // Removed while stopped, a breakpoint hands its skip to no other one.
    machine->remove_breakpoint(late);
    // The instruction right after the removed breakpoint: `ld a,0x17` is two bytes long. A skip
    // left over from the old breakpoint would let the run pass this one.
    const std::uint16_t store = machine->add_breakpoint({debugger::BreakKind::Execute, 0, kLateWrite + 2, 0});
    machine->run_frame();
    EXPECT_TRUE(machine->take_break_hit());
    EXPECT_EQ(machine->pc(), kLateWrite + 2);
    machine->remove_breakpoint(store);

    // The CPU is stopped just before the late store, so that store is the first write the watch
    // can see, ahead of the next frame's 0x47.
    const std::uint16_t watch = machine->add_breakpoint({debugger::BreakKind::MemoryWrite, 0, 0x5800, 0});
    hit = run_until_hit(*machine);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->kind, debugger::BreakKind::MemoryWrite);
    EXPECT_EQ(hit->id, watch);
    // Memory already holds the new value: a watch stops the run after the instruction that touched
    // the address, an execute breakpoint before its own.
    EXPECT_EQ(machine->read_memory(0x5800, 1)[0], 0x17) << "the late write, just after the breakpoint above";
    machine->remove_breakpoint(watch);

    const auto a_is_0x17 = static_cast<std::uint16_t>(debugger::ComparisonOp::Equal);
    // For a register comparison the fields after the kind are the register, the operator and the
    // value to compare with.
    const std::uint16_t compare = machine->add_breakpoint(
        {debugger::BreakKind::RegisterCompare, static_cast<std::uint8_t>(debugger::RegisterId::A), a_is_0x17, 0x17});
    hit = run_until_hit(*machine);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, compare);
    EXPECT_EQ(machine->registers().af >> 8, 0x17);

    // The comparison is still stored, so only the inactive state lets the frame run to its end.
    machine->set_breakpoints_active(false);
    const std::uint32_t frame = machine->frame_count();
    machine->run_frame();
    EXPECT_FALSE(machine->take_break_hit());
    EXPECT_EQ(machine->frame_count(), frame + 1);
}

// Stops between the two border stripes and at both attribute writes; the
// resumed frame draws what the uninterrupted one draws.
TYPED_TEST(ClassicFrameTest, StopInMidFrameRendersTheUninterruptedPicture) {
    // 0x3E is the opcode of `ld a,n`; a changed ROM source fails here rather than at the stops
    // below.
    ASSERT_EQ(rom()[kLateWrite], 0x3E);
    ASSERT_EQ(rom()[kLateWrite + 1], 0x17);
    auto reference = make_machine<TypeParam>();
    auto stopped = make_machine<TypeParam>();
    // Both machines go through the same three frames, so that only the stops can make them differ
    // later.
    for (int i = 0; i < 3; ++i) {
        reference->run_frame();
        stopped->run_frame();
    }
    stopped->set_breakpoints_active(true);
    stopped->add_breakpoint({debugger::BreakKind::Execute, 0, kLateWrite, 0});
    stopped->add_breakpoint({debugger::BreakKind::MemoryWrite, 0, 0x5800, 0});

    reference->run_frame();
    const std::uint32_t frame = stopped->frame_count();
    std::vector<std::uint32_t> stops;
    // The cap on stops ends the loop if a breakpoint hits again without progress; the count check
    // then fails.
    while (stopped->frame_count() == frame && stops.size() < 10) {
        stopped->run_frame();
        if (stopped->take_break_hit()) stops.push_back(stopped->bus().clock);
    }
    ASSERT_EQ(stops.size(), 3u) << "early attribute write, breakpoint, late attribute write";
    const std::uint32_t line = stopped->bus().counters.timing.tstates_per_line();
    EXPECT_LT(stops[0], 64 * line) << "above the display";
    EXPECT_GT(stops[2], 64 * line) << "in the display";
    EXPECT_EQ(stopped->frame_count(), reference->frame_count());
    EXPECT_TRUE(std::ranges::equal(stopped->framebuffer(), reference->framebuffer()));
    // The breakpoints exist on one machine only, so equal states also show that neither they nor
    // the stops leave a trace in a saved state.
    EXPECT_EQ(stopped->save_state(false).value(), reference->save_state(false).value());
}

TYPED_TEST(ClassicFrameTest, IdentityAndDebuggerViews) {
    auto machine = make_machine<TypeParam>();
    EXPECT_EQ(machine->frame_size(), (std::pair<std::size_t, std::size_t>{352, 296}));
    // 352 * 296 pixels of three bytes are 312576 bytes.
    EXPECT_EQ(machine->framebuffer().size(), 312576u);
    EXPECT_EQ(machine->screenshot(std::vector<std::string>{"layers", "ignored"}).pixels.size(), 312576u);
    // 312 lines of 224 T-states, or 311 of 228. The comparison relies on the 16K and 48K coming
    // first in the MachineKind enumeration.
    EXPECT_EQ(machine->tstates_per_frame(), machine->kind() <= MachineKind::Spectrum48K ? 69888u : 70908u);
    // The view's name has to match exactly, in spelling and in case.
    EXPECT_FALSE(machine->dev_view("overlay"));
    EXPECT_FALSE(machine->dev_view("OVERLAYS"));
    const auto overlays = machine->dev_view("overlays");
    ASSERT_TRUE(overlays);
    EXPECT_EQ((*overlays)["machine"], label(machine->kind()));
    EXPECT_EQ((*overlays)["banks"], nlohmann::json::parse("[null,null,null,null,null,null,null,null]"));
    EXPECT_TRUE((*overlays)["next"].is_null());

    const auto lines = machine->disassemble(0, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "DI");
    EXPECT_EQ(machine->debug_view().peek(0), 0xF3);
    // The 16K has no memory at 0x9000 and reads 0xFF there; the other models have cleared RAM.
    EXPECT_EQ(machine->debug_view().peek(0x9000), machine->kind() == MachineKind::Spectrum16K ? 0xFF : 0x00);
    EXPECT_TRUE(machine->debug_view().has_pc_history());
    EXPECT_FALSE(machine->symbols());
    EXPECT_TRUE(machine->debug_state().is_null());
}

TEST(ClassicMachines, PlusThreeIdentityFollowsItsFlag) {
    const std::array<RomImage, 4> roms{rom(), rom(), rom(), rom()};
    const SpectrumPlus2A plus2a(roms, false);
    // One class serves both models; the flag alone decides kind and name.
    const SpectrumPlus2A plus3(roms, true);
    EXPECT_EQ(plus2a.kind(), MachineKind::SpectrumPlus2A);
    EXPECT_EQ(plus2a.name(), "ZX Spectrum +2A");
    EXPECT_EQ(plus3.kind(), MachineKind::SpectrumPlus3);
    EXPECT_EQ(plus3.name(), "ZX Spectrum +3");
    EXPECT_EQ(Spectrum16K(rom()).snapshot_extensions().size(), 1u);
}

TEST(ClassicMachines, SetRegisterByDzrpIndex) {
    Spectrum48K machine(rom());
    const auto& view = machine.debug_view();
    // Index 2 is the pair AF, with A in the high byte.
    machine.set_register(2, 0x1234);
    EXPECT_EQ(view.register_value(debugger::RegisterId::A), 0x12);
    EXPECT_EQ(view.register_value(debugger::RegisterId::F), 0x34);
    machine.set_register(12, 0x1234);
    EXPECT_EQ(machine.registers().i, 0x34);
    const auto before = machine.registers();
    // Interrupt mode 3 does not exist and index 15 names no register here; both requests are
    // ignored without an error.
    machine.set_register(14, 3);
    machine.set_register(15, 0x4444);
    EXPECT_EQ(machine.registers().im, before.im);
    EXPECT_EQ(machine.registers().af, before.af);
    machine.set_register(14, 2);
    EXPECT_EQ(view.interrupt_mode(), 2);
    machine.set_register(0, 0x8000);
    EXPECT_EQ(machine.pc(), 0x8000);
}

TEST(ClassicMachines, PcHistoryKeepsTheLast16384Steps) {
    Spectrum48K machine(rom());
    machine.set_pc_history(true);
    machine.step_instruction();  // DI at 0
    // Together with the step above this is 16385 steps, one more than the history holds, so the DI
    // at 0 drops out and the entry for address 1 becomes the oldest.
    for (int i = 0; i < 16384; ++i) machine.step_instruction();
    const auto history = machine.debug_view().pc_history();
    ASSERT_EQ(history.size(), 16384u);
    EXPECT_EQ(history.front().pc, 0x0001) << "starts with the second instruction";
    machine.set_pc_history(false);
    // Switching the history off also discards what it had recorded.
    EXPECT_TRUE(machine.debug_view().pc_history().empty());
}

TEST(ClassicMachines, ResetKeepsBreakpointsAndClearsTheMachine) {
    Spectrum128K machine(rom(), rom());
    machine.set_breakpoints_active(true);
    machine.add_breakpoint({debugger::BreakKind::Execute, 0, kMain, 0});
    machine.run_frame();
    ASSERT_TRUE(machine.take_break_hit());
    // Gives the reset something to clear, as the ROM program leaves this address alone.
    machine.write_memory(0xC000, std::array<std::uint8_t, 1>{0xAA});
    machine.reset();
    EXPECT_EQ(machine.read_memory(0xC000, 1)[0], 0);
    EXPECT_EQ(machine.pc(), 0);
    // The breakpoint is not added or activated again: this hit, during the boot's first arrival at
    // `main`, shows that both survived the reset.
    machine.run_frame();
    ASSERT_TRUE(machine.take_break_hit());
    EXPECT_EQ(machine.pc(), kMain);
}

}  // namespace
}  // namespace machines
