#pragma once
// The run arguments a machine is built from, at start and at a switch.

#include <cstdint>

#include "cli/options/args.hpp"
#include "frontend/run/switch_machine.hpp"

namespace frontend::frame_loop {

// The SD read-only flags as build_machine takes them: bit 0 slot 0, bit 8 slot 1.
std::uint16_t sd_read_only_bits(const cli::options::Args& args);

run::SwitchArguments switch_arguments(const cli::options::Args& args);

}  // namespace frontend::frame_loop
