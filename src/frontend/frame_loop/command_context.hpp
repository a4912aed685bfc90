#pragma once
// What a ZQP line from any source (a client, the desktop's console, a script
// hook) works on in the frame loop.

#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/zqp/dispatch.hpp"

namespace frontend::frame_loop {

// The loop's machine, session and script engine (loaded or not), its pending
// machine request, the runner's annotation arming, and its waiting replies
// for commands that put their reply off.
zqp::CommandContext command_context(FrameLoop& loop);

// Asks each waiting reply once, dropping those that gave theirs; true when
// any was waiting.
bool answer_waiting_replies(FrameLoop& loop);

}  // namespace frontend::frame_loop
