#include "frontend/frame_loop/command_context.hpp"

#include "frontend/run/sld_annotations.hpp"

namespace frontend::frame_loop {

zqp::CommandContext command_context(FrameLoop& loop) {
    return zqp::CommandContext{*loop.machine,       loop.session,           loop.script.get(),
                               loop.client_machine_request, run::arm_sld_annotations, &loop.waiting_replies};
}

}  // namespace frontend::frame_loop
