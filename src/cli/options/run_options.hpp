#pragma once
// The run arguments that setup_esp_and_traces applies to a built machine.

#include <cstdint>

#include "cli/options/args.hpp"
#include "frontend/run/run_options.hpp"

namespace cli::options {

frontend::run::RunOptions run_options(const Args& args);

// The SD read-only flags as build_machine takes them: bit 0 slot 0, bit 8 slot 1.
std::uint16_t sd_read_only_bits(const Args& args);

}  // namespace cli::options
