/*
 * Builds a command context from the frame loop and passes one structured line to the ZQP layer
 * with it.
 */
#include "frontend/dzrp/structured.hpp"

#include "frontend/frame_loop/command_context.hpp"
#include "frontend/zqp/structured/execute.hpp"

namespace frontend::dzrp {

std::string structured_reply(std::string_view line, frame_loop::FrameLoop& loop) {
    zqp::CommandContext context = frame_loop::command_context(loop);
    return zqp::structured::execute(line, context);
}

}  // namespace frontend::dzrp
