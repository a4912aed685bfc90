#pragma once
// The desktop/emulation block, made once per run before the threads that
// share it.

#include <memory>

#include "frontend/run/args.hpp"
#include "frontend/session/shared_state.hpp"

namespace cli {

// A block with its initial values and the run arguments' view, input and
// SD settings.
std::shared_ptr<frontend::session::SharedState> create_shared_state(const frontend::run::Args& args);

}  // namespace cli
