/*
 * Connects the frame loop to the script's event hooks. The functions taking the loop build a fresh
 * command context from it and pass it on with a callback that reports a pause; the hooks
 * themselves run in the events code. A missing script object and one with nothing loaded look the
 * same to the hooks: a null script.
 */
#include "frontend/frame_loop/command_context.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/zqp/events/events.hpp"

namespace frontend::frame_loop {
namespace {

namespace events = zqp::events;

debugger::script::Script* loaded_script(FrameLoop& loop) {
    return loop.script && loop.script->loaded() ? loop.script.get() : nullptr;
}

// Hooks and their settle steps see no script until one is loaded.
zqp::CommandContext hook_context(FrameLoop& loop) {
    zqp::CommandContext context = command_context(loop);
    context.script = loaded_script(loop);
    return context;
}

events::PauseReport pause_report(FrameLoop& loop) {
    // The callback keeps a reference to the loop, so it must not outlive it.
    return [&loop] { report_pause(loop); };
}

}  // namespace

void arm_event_hooks(FrameLoop& loop) {
    if (loop.script) {
        events::arm_event_hooks(*loop.script, *loop.machine);
    } else {
        loop.machine->set_event_hooks(0, std::nullopt, {});
    }
}

void dispatch_frame_hooks(FrameLoop& loop, bool frame_completed) {
    // With no script loaded, queued events and the idle check are skipped too. Otherwise the frame
    // hook comes first, for completed frames only, and the idle check last.
    if (!loaded_script(loop)) return;
    zqp::CommandContext context = hook_context(loop);
    const events::PauseReport report = pause_report(loop);
    if (frame_completed) events::call_frame_hook(context, report);
    events::dispatch_events(context, report);
    events::check_idle(loop.idle, context, report);
}

void call_action_function(FrameLoop& loop, const std::string& function) {
    zqp::CommandContext context = hook_context(loop);
    events::call_action_function(function, context, pause_report(loop));
}

void call_breakpoint_hook(FrameLoop& loop, std::uint16_t id, std::uint16_t pc,
                          const std::optional<session::AssertionRecord>& assertion) {
    std::optional<debugger::script::Annotation> annotation;
    // Only a failed assertion brings an annotation; plain breakpoints pass none.
    if (assertion) annotation = debugger::script::Annotation{assertion->location, assertion->condition_text, assertion->message};
    zqp::CommandContext context = hook_context(loop);
    events::call_breakpoint_hook(id, pc, std::move(annotation), context, pause_report(loop));
}

void end_folded_runs(FrameLoop& loop) {
    if (loop.script) events::end_folded_runs(*loop.script);
}

}  // namespace frontend::frame_loop
