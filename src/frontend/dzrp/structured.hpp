#pragma once
// ZQP lines that begin with "{" go to the structured request layer.

#include <string>
#include <string_view>

#include "frontend/frame_loop/frame_loop.hpp"

namespace frontend::dzrp {

// The reply line to one structured request.
std::string structured_reply(std::string_view line, frame_loop::FrameLoop& loop);

}  // namespace frontend::dzrp
