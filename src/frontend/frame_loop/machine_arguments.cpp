/*
 * Gathers the run arguments into the form a machine switch takes, with read-only choices packed
 * into bits and options derived anew.
 */
#include "frontend/frame_loop/machine_arguments.hpp"

#include "frontend/run/args.hpp"

namespace frontend::frame_loop {

run::SwitchArguments switch_arguments(const run::Args& args) {
    return {.tape = args.tape,
            .wav_dump = args.wav,
            .rom_dir = args.roms_dir,
            .sd0 = args.sd0,
            .sd1 = args.sd1,
            .sd_read_only = run::sd_read_only_bits(args),
            .options = run::run_options(args)};
}

}  // namespace frontend::frame_loop
