#pragma once
// A frame-loop record around a test machine, with the event channels live.

#include <memory>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "frontend/frame_loop/frame_loop.hpp"

namespace frontend::frame_loop {

template <class M>
struct MachineLoop {
    FrameLoop loop;
    M* machine = nullptr;  // owned by `loop`
    std::unique_ptr<debugger::remote::BroadcastReceiver<debugger::remote::StopEvent>> stops;

    MachineLoop() {
        loop.shared = std::make_shared<session::SharedState>();
        auto made = std::make_unique<M>();
        machine = made.get();
        loop.machine = std::move(made);
        loop.stop_events.emplace(64);
        loop.zqp_events.emplace(64);
        stops = loop.stop_events->subscribe();
    }
};

}  // namespace frontend::frame_loop
