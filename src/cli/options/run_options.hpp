#pragma once
// The run arguments that setup_esp_and_traces applies to a built machine.

#include "cli/options/args.hpp"
#include "frontend/run/run_options.hpp"

namespace cli::options {

frontend::run::RunOptions run_options(const Args& args);

}  // namespace cli::options
