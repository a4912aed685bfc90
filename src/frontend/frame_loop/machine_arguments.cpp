#include "frontend/frame_loop/machine_arguments.hpp"

#include "cli/options/run_options.hpp"

namespace frontend::frame_loop {

std::uint16_t sd_read_only_bits(const cli::options::Args& args) {
    if (args.sd_read_only) return 0x0101;
    return static_cast<std::uint16_t>((args.sd0_read_only ? 0x0001 : 0) | (args.sd1_read_only ? 0x0100 : 0));
}

run::SwitchArguments switch_arguments(const cli::options::Args& args) {
    return {.tape = args.tape,
            .wav_dump = args.wav,
            .rom_dir = args.roms_dir,
            .sd0 = args.sd0,
            .sd1 = args.sd1,
            .sd_read_only = sd_read_only_bits(args),
            .options = cli::options::run_options(args)};
}

}  // namespace frontend::frame_loop
