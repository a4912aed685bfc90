#pragma once
// The raw-mouse readers: one thread per input device that gives relative
// motion.

#include <cstddef>
#include <memory>

#include "frontend/session/shared_state.hpp"

namespace desktop::main_window {

// Starts a detached reader for each chosen device; how many were started.
// The device readers are not built yet: none is started.
std::size_t start_raw_mouse_readers(const std::shared_ptr<frontend::session::SharedState>& shared);

}  // namespace desktop::main_window
