// Temporary bodies until the frame loop lands; removed at merge.
#include "frontend/frame_loop/frame_loop.hpp"

namespace frontend::frame_loop {

FrameLoop::~FrameLoop() = default;

void run(FrameLoop& /*loop*/) {}

}  // namespace frontend::frame_loop
