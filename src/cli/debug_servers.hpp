#pragma once
// The debug servers of a run that keeps going (headless server, desktop):
// the channels to the emulation thread, the DZRP and ZQP listeners with their
// tasks on the network runtime, and where a debugger connects.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/network_runtime.hpp"
#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/requests.hpp"
#include "debugger/remote/waker.hpp"
#include "frontend/run/args.hpp"
#include "frontend/session/shared_state.hpp"

namespace cli {

inline constexpr std::uint16_t kDzrpPort = 11000;
inline constexpr std::string_view kDzrpAddress = "127.0.0.1";
inline constexpr std::string_view kZqpDefaultAddress = "127.0.0.1";

// The emulation side's ends of the channels and how many servers listen.
struct DebugServers {
    // Set by every queued request, so the frame loop's sleep ends at once.
    std::shared_ptr<const debugger::remote::Waker> request_waker;
    debugger::remote::RequestReceiver<debugger::remote::DzrpRequest> dzrp_requests;
    debugger::remote::BroadcastSender<debugger::remote::StopEvent> stop_events;
    debugger::remote::RequestReceiver<debugger::remote::ZqpRequest> zqp_requests;
    debugger::remote::BroadcastSender<debugger::remote::ZqpEvent> zqp_events;
    debugger::remote::BroadcastSender<debugger::remote::ZqpEvent> script_events;
    // Held so that neither request channel closes while the run lasts.
    debugger::remote::RequestSender<debugger::remote::DzrpRequest> dzrp_sender;
    std::optional<debugger::remote::RequestSender<debugger::remote::ZqpRequest>> zqp_sender;  // no ZQP server
    std::size_t started = 0;
};

// The address of this machine other hosts reach: the local address of a UDP
// socket connected (no datagram sent) to 192.0.2.1:1; 127.0.0.1 on failure.
std::string discovered_address();

// "<address>:<port>", an IPv6 address in brackets.
std::string endpoint_text(std::string_view address, std::uint16_t port);

// Binds the servers `args` chooses, spawns their tasks on `runtime`, logs and
// publishes the endpoints in `shared`. A server that cannot listen is logged
// and left out. Aborts only when the channels cannot be made.
DebugServers start_debug_servers(NetworkRuntime& runtime, const frontend::run::Args& args,
                                 frontend::session::SharedState& shared);

}  // namespace cli
