/*
 * Turns the resolved arguments into the forms the rest of the start-up takes: the run options, the
 * boot-state settings and the SD read-only mask. These conversions only read the arguments;
 * persist_roms_dir is the one function here that changes something outside, the stored
 * configuration.
 */
#include "frontend/run/args.hpp"

#include "common/log.hpp"

namespace frontend::run {

void persist_roms_dir(const Args& args) {
    // Nothing is stored without the option, or when the run ended up with another ROM folder than
    // the one the option named.
    if (!args.roms_dir_to_persist || *args.roms_dir_to_persist != args.roms_dir) return;
    // Only this one field is changed in the stored configuration, so the run's other overrides are
    // not saved with it.
    auto saved = config::update([&](config::Config& stored) { stored.roms_dir = args.roms_dir; });
    if (!saved) {
        common::log::get("frontend::run")->warn("config: could not persist --roms-dir ({})", saved.error().to_string());
    }
}

RunOptions run_options(const Args& args) {
    RunOptions options;
    if (args.tape_mode) options.tape_mode = static_cast<std::uint8_t>(*args.tape_mode);
    options.cue_tape = args.headless;
    options.max_speed = args.max_speed;
    options.no_mem_wait = args.no_mem_wait;
    options.no_im2_daisy = args.no_im2_daisy;
    options.no_rtc = args.no_rtc;
    options.esp_endpoint = args.esp_endpoint;
    options.esp_port = args.esp_port;
    options.wav_sources = args.wav_sources;
    options.gains = {args.audio.master, args.audio.dac, args.audio.ay, args.audio.beeper};
    options.mouse_enabled = args.mouse_enabled;
    options.next_joy_left = args.next_joy_left;
    options.next_joy_right = args.next_joy_right;
    options.classic_kempston_enabled = args.classic_kempston_enabled;
    options.classic_interface = args.classic_interface;
    options.pc_trace = args.pc_trace;
    options.pc_trace_from = args.pc_trace_from;
    options.pc_trace_to = args.pc_trace_to;
    options.esxdos_trace = args.esxdos_trace;
    options.sld = args.sld;
    options.program = args.load;
    return options;
}

boot_state::BootSettings boot_settings(const Args& args) {
    // The `no_` switches are negated here, so a run without them gives true for all three.
    return {.max_speed = args.max_speed,
            .mem_wait = !args.no_mem_wait,
            .im2_daisy = !args.no_im2_daisy,
            .rtc = !args.no_rtc};
}

std::uint16_t sd_read_only_bits(const Args& args) {
    // 0x0101 sets bits 0 and 8, which is both slots; with sd1_read_only alone the result below is
    // 0x0100.
    if (args.sd_read_only) return 0x0101;
    return static_cast<std::uint16_t>((args.sd0_read_only ? 0x0001 : 0) | (args.sd1_read_only ? 0x0100 : 0));
}

}  // namespace frontend::run
