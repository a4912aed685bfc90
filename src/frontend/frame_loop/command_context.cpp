/*
 * Bundles the loop's current state into the context one ZQP command works on, and polls the
 * replies that commands have put off. Each context is built afresh, so it refers to the machine in
 * place at that moment.
 */
#include "frontend/frame_loop/command_context.hpp"

#include "frontend/run/sld_annotations.hpp"

namespace frontend::frame_loop {

zqp::CommandContext command_context(FrameLoop& loop) {
    return zqp::CommandContext{*loop.machine,
                               loop.session,
                               loop.script.get(),
                               loop.client_machine_request,
                               run::arm_sld_annotations,
                               &loop.waiting_replies,
                               &loop.client_state_loads};
}

bool answer_waiting_replies(FrameLoop& loop) {
    if (loop.waiting_replies.empty()) return false;
    std::erase_if(loop.waiting_replies, [&](zqp::LaterReply& later) {
        zqp::CommandContext context = command_context(loop);
        // With no list to queue on, a reply being asked cannot add to waiting_replies while
        // erase_if is walking it.
        context.later = nullptr;
        return later(context).has_value();
    });
    // Also true when the last reply has just been given and the list is now empty.
    return true;
}

}  // namespace frontend::frame_loop
