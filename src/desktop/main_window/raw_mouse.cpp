/*
 * Creates no thread and reports zero readers, whatever shared state it gets.
 */
#include "desktop/main_window/raw_mouse.hpp"

namespace desktop::main_window {

std::size_t start_raw_mouse_readers(const std::shared_ptr<frontend::session::SharedState>& /*shared*/) { return 0; }

}  // namespace desktop::main_window
