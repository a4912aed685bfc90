#include "frontend/frame_loop/machine_arguments.hpp"

#include "cli/options/run_options.hpp"

namespace frontend::frame_loop {

run::SwitchArguments switch_arguments(const cli::options::Args& args) {
    return {.tape = args.tape,
            .wav_dump = args.wav,
            .rom_dir = args.roms_dir,
            .sd0 = args.sd0,
            .sd1 = args.sd1,
            .sd_read_only = cli::options::sd_read_only_bits(args),
            .options = cli::options::run_options(args)};
}

}  // namespace frontend::frame_loop
