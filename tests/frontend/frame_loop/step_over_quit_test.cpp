// Quitting while a step over runs frames: the loop ends within a frame.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "frontend/frame_loop/debugger_requests.hpp"
#include "frontend/frame_loop/program_machine.hpp"
#include "frontend/frame_loop/run.hpp"

namespace frontend::frame_loop {
namespace {

using namespace std::chrono_literals;

TEST(StepOverQuit, QuitFromAnotherThreadEndsTheStepOverAndTheLoop) {
    ProgramLoop p;
    p.machine->load("org 8000h\n call routine\n halt\nroutine: jr routine\n");
    p.post({session::DebuggerCode::StepOver});
    // Each frame of the step over waits for the desktop's quit, which so
    // comes while the step over runs, however the threads are run.
    std::atomic<bool> stepping{false};
    std::atomic<bool> quit_sent{false};
    p.machine->after_frame = [&](std::uint32_t) {
        stepping = true;
        while (!quit_sent) std::this_thread::sleep_for(1ms);
    };

    std::uint32_t frames_at_quit = 0;
    std::thread desktop([&] {
        while (!stepping) std::this_thread::sleep_for(1ms);
        {
            std::lock_guard lock(p.loop.shared->mutex);
            frames_at_quit = p.machine->frames_run;
            p.loop.shared->quit = true;
        }
        quit_sent = true;
    });
    MonotonicClock clock;
    run(p.loop, LoopServices{&clock, [](FrameLoop&) { return false; }, lookup_hit});
    desktop.join();

    EXPECT_GT(frames_at_quit, 0u);
    EXPECT_LE(p.machine->frames_run, frames_at_quit + 1);
    EXPECT_LT(p.machine->frames_run, kStepOverFrameLimit);
    EXPECT_TRUE(p.loop.session.paused);
    // The temporary breakpoint went with the step over.
    p.machine->set_register(kRegisterPc, 0x8000);
    p.machine->write_memory(0x8004, std::vector<std::uint8_t>{0xC9});  // RET
    p.machine->run_frame();
    EXPECT_FALSE(p.machine->take_break_hit());
}

}  // namespace
}  // namespace frontend::frame_loop
