#pragma once
// The DZRP server: one client at a time on a bound listener; each request
// frame goes to the emulation thread, its reply goes back with the frame's
// sequence number, and every stop event becomes a pause notification
// written before the next command is taken.

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/requests.hpp"
#include "debugger/remote/socket.hpp"
#include "debugger/remote/waker.hpp"

namespace debugger::dzrp {

// Received frames a connection holds while its command waits; when full,
// the socket is not read and TCP holds the client back.
inline constexpr std::size_t queued_frames = 4;

// Serves until `stop` is woken.
void serve(remote::Listener listener, remote::RequestSender<remote::DzrpRequest> requests,
           remote::BroadcastSender<remote::StopEvent> stop_events, const remote::Waker& stop);

}  // namespace debugger::dzrp
