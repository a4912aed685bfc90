/*
 * Applies the run options to a machine that is already built: tape and speed first, then the
 * hardware switches, the ESP link, sound and input, and the traces and SLD files at the end.
 * Options without a value leave the machine's own setting alone. Only a trace file that cannot be
 * opened ends the setup with an error; an unsupported trace or a failed SLD check becomes a log
 * line and the run goes on.
 */
#include "frontend/run/run_options.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/run/sld_freshness.hpp"

namespace frontend::run {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::run");
    return instance;
}

}  // namespace

void warn_if_trace_behind(const machines::Machine& machine, const RunOptions& options, std::uint32_t start_frame) {
    if (!options.pc_trace || machine.kind() != machines::MachineKind::SpectrumNext) return;
    // The comparison is strict, as the last frame of the range is still traced: starting at frame
    // 100, an end of 99 warns and an end of 100 does not. The default end is the largest 32-bit
    // value, so it never warns.
    if (options.pc_trace_to < start_frame) {
        logger()->warn("--pc-trace-from/-to: every traced frame is before frame {}, where the machine starts",
                       start_frame);
    }
}

void attach_esp_endpoint(machines::Machine& machine, const RunOptions& options) {
    // Only the Next has the UART: a bridge for another machine would listen for nothing.
    if (machine.kind() != machines::MachineKind::SpectrumNext) {
        machine.attach_uart(nullptr);
        return;
    }
    // The endpoint is made only here, after the model check, so other models never create one.
    machine.attach_uart(esp::make_esp_endpoint(options.esp_endpoint, options.esp_port));
}

common::Result<void> setup_esp_and_traces(machines::Machine& machine, const RunOptions& options,
                                          std::uint32_t /*sample_rate*/) {
    if (options.tape_mode) machine.set_tape_mode(*options.tape_mode);
    if (options.cue_tape) machine.cue_tape();
    if (options.max_speed) machine.set_cpu_speed(*options.max_speed);
    // The machine starts with all three on.
    if (options.no_mem_wait) machine.set_mem_wait(false);
    if (options.no_im2_daisy) machine.set_im2_daisy(false);
    if (options.no_rtc) machine.set_rtc_fitted(false);

    attach_esp_endpoint(machine, options);

    // A source that cannot be created is a warning; the others record.
    if (options.wav_sources) (void)machine.start_wav_sources(*options.wav_sources);
    // Set on every run, as are the input settings below, so the values in the options replace
    // whatever the machine started with.
    machine.set_mix_levels(options.gains);

    machine.set_mouse_enabled(options.mouse_enabled);
    machine.set_next_joysticks(options.next_joy_left, options.next_joy_right);
    machine.set_kempston_enabled(options.classic_kempston_enabled);
    machine.set_joystick_interface(options.classic_interface);

    if (options.pc_trace) {
        const std::string path = common::utf8_lossy(options.pc_trace->native());
        auto opened = machine.open_pc_trace(*options.pc_trace);
        // Two outcomes are kept apart: an error means the file could not be opened and stops the
        // setup, while a false value means this machine has no such trace and only warns.
        if (!opened) return opened.take_error().context(fmt::format("cannot open the --pc-trace file {}", path));
        if (*opened) {
            machine.set_pc_trace_range(options.pc_trace_from, options.pc_trace_to);
            logger()->info("pc-trace: {}", path);
        } else {
            logger()->warn("--pc-trace is only available on the Next; {} will not be written", path);
        }
    }

    if (options.esxdos_trace) {
        if (machine.enable_esxdos_trace()) {
            logger()->info("esxdos-trace: on");
        } else {
            logger()->warn("--esxdos-trace is only available on the Next; nothing will be traced");
        }
    }

    if (!options.sld.empty()) {
        // The program path goes along with the SLD files for the check. A failure is logged and
        // not returned, so the setup still succeeds.
        if (auto loaded = check_sld_freshness(machine, options.sld, options.program); !loaded) {
            logger()->error("{}", loaded.error().to_string());
        }
    }
    return {};
}

}  // namespace frontend::run
