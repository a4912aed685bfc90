#include "frontend/frame_loop/stops.hpp"

namespace frontend::frame_loop {

// Conditions, actions and assertions by breakpoint id are looked up here
// once script dispatch exists; until then every hit stops.
HitVerdict lookup_hit(std::uint16_t, session::DebugSession&, machines::Machine&) { return {}; }

}  // namespace frontend::frame_loop
