#pragma once
// The ZQP server: one client at a time on a bound listener. It greets the
// client, queues each non-empty trimmed line for the emulation thread and
// writes the reply followed by an empty line, and between replies pushes
// stop events and, once the client has sent a JSON line, script log lines.

#include <string_view>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/requests.hpp"
#include "debugger/remote/socket.hpp"
#include "debugger/remote/waker.hpp"

namespace debugger::zqp {

inline constexpr std::string_view greeting = "Quorlan debug protocol (ZQP) -- type 'help'\n\n";
inline constexpr std::string_view busy_text = "*busy -- ZQP serves one client at a time\n\n";
// The reply that asks the server to say "bye" and close.
inline constexpr std::string_view close_marker = "\x04" "close";
// The line queued when the client has gone.
inline constexpr std::string_view departure_line = "\x04" "zqp_disconnected";

// Serves until `stop` is woken.
void serve(remote::Listener listener, remote::RequestSender<remote::ZqpRequest> requests,
           remote::BroadcastSender<remote::ZqpEvent> zqp_events, remote::BroadcastSender<remote::ZqpEvent> script_log,
           const remote::Waker& stop);

}  // namespace debugger::zqp
