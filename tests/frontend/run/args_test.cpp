/*
 * Checks that argument values turn into the right run options and that these reach a machine as a
 * fixed sequence of calls. run_options converts the arguments, setup_esp_and_traces applies the
 * result to a recording machine, and the recorded lines are compared as a whole, so a missing,
 * extra or reordered call fails.
 */
#include "frontend/run/args.hpp"

#include <gtest/gtest.h>

#include "frontend/run/recording_machine.hpp"

namespace frontend::run {
namespace {

using Calls = std::vector<std::string>;

TEST(RunOptions, ArgsReachTheMachineInTheirOrder) {
    // Even untouched arguments produce calls: the UART, mix levels and input switches are set each
    // time, while tape mode, speed, wait and clock calls appear only when asked for.
    Args plain;  // configuration defaults, nothing on the command line

    Args next_run;
    next_run.machine = machines::MachineKind::SpectrumNext;
    next_run.tape_mode = spectrum::TapeMode::Real;
    next_run.max_speed = 3;
    next_run.no_mem_wait = true;
    next_run.no_rtc = true;
    next_run.esp_endpoint = esp::EspEndpointKind::Esp;
    next_run.esp_port = 12000;
    next_run.wav_sources = Path("/tmp/sources");
    next_run.audio = {0.5f, 1.0f, 0.75f, 0.25f};
    next_run.mouse_enabled = false;
    next_run.next_joy_left = 1;
    next_run.next_joy_right = 2;
    next_run.classic_kempston_enabled = false;
    next_run.classic_interface = 1;
    next_run.load = Path("/tmp/game.nex");
    next_run.load_rest = {Path("/tmp/other.nex")};
    next_run.pc_trace_from = 5;
    next_run.headless = true;  // no Play control: the tape is cued

    struct Case {
        const char* what;
        const Args& args;
        Calls calls;
    };
    const Case cases[] = {
        {"defaults: no cap, no tape mode, the switches left on", plain,
         {"attach_uart none", "set_mix_levels 1 1 1 1", "set_mouse_enabled true", "set_next_joysticks 0 0",
          "set_kempston_enabled true", "set_joystick_interface 0"}},
        {"a Next run", next_run,
         {"set_tape_mode 1", "cue_tape", "set_cpu_speed 3", "set_mem_wait false", "set_rtc_fitted false",
          "attach_uart endpoint",
          "start_wav_sources /tmp/sources", "set_mix_levels 0.5 1 0.75 0.25", "set_mouse_enabled false",
          "set_next_joysticks 1 2", "set_kempston_enabled false", "set_joystick_interface 1"}},
    };
    for (const Case& c : cases) {
        RecordingMachine machine(true);
        ASSERT_TRUE(setup_esp_and_traces(machine, run_options(c.args), 44100)) << c.what;
        EXPECT_EQ(machine.calls, c.calls) << c.what;
    }

    // These values do not show up in the recorded calls, so they are read from the converted
    // options.
    const RunOptions options = run_options(next_run);
    EXPECT_EQ(options.program, Path("/tmp/game.nex"));
    EXPECT_EQ(options.esp_port, 12000);
    EXPECT_EQ(options.pc_trace_from, 5u);
    // Only the start of the trace was given; the end then becomes the largest 32-bit value.
    EXPECT_EQ(options.pc_trace_to, 4294967295u);
}

}  // namespace
}  // namespace frontend::run
