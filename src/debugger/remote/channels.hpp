#pragma once
// Every queue and channel between the debug servers and the emulation
// thread, made once at start-up before either side runs.

#include <memory>

#include "common/result.hpp"
#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/requests.hpp"
#include "debugger/remote/waker.hpp"

namespace debugger::remote {

inline constexpr std::size_t stop_event_capacity = 64;
inline constexpr std::size_t zqp_event_capacity = 64;
inline constexpr std::size_t script_log_capacity = 256;

struct DebugChannels {
    // Woken by every queued request, so the frame loop's sleep ends at once.
    std::shared_ptr<const Waker> request_waker;
    RequestSender<DzrpRequest> dzrp_requests;
    RequestReceiver<DzrpRequest> dzrp_receiver;
    RequestSender<ZqpRequest> zqp_requests;
    RequestReceiver<ZqpRequest> zqp_receiver;
    BroadcastSender<StopEvent> stop_events{stop_event_capacity};
    BroadcastSender<ZqpEvent> zqp_events{zqp_event_capacity};
    BroadcastSender<ZqpEvent> script_log{script_log_capacity};
};

common::Result<DebugChannels> make_debug_channels();

}  // namespace debugger::remote
