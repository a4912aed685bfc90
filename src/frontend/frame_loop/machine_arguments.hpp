#pragma once
// The run arguments a machine is built from, at start and at a switch.

#include <cstdint>

#include "frontend/run/args.hpp"
#include "frontend/run/switch_machine.hpp"

namespace frontend::frame_loop {

run::SwitchArguments switch_arguments(const run::Args& args);

}  // namespace frontend::frame_loop
