/*
 * Brings up the DZRP and ZQP debug listeners and gives the emulation side its ends of the
 * channels. start_debug_servers makes the channels first, then copies ends into a task for each
 * enabled server; a server joins the started list only once its listener is bound and its task
 * spawned. From that list it works out the address a client should use, publishes the result under
 * the shared state's mutex and moves its own channel ends into the returned DebugServers. The
 * copies for the tasks must be taken before those moves.
 */
#include "cli/debug_servers.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <fmt/format.h>

#include "common/log.hpp"
#include "debugger/dzrp/server.hpp"
#include "debugger/remote/channels.hpp"
#include "debugger/remote/socket.hpp"
#include "debugger/zqp/server.hpp"

namespace cli {
namespace {

namespace remote = debugger::remote;
using frontend::session::DebugEndpoint;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("quorlan");
    return instance;
}

bool all_zero(std::string_view address) {
    std::error_code error;
    const asio::ip::address parsed = asio::ip::make_address(std::string(address), error);
    return !error && parsed.is_unspecified();
}

struct Started {
    std::string server;
    std::string address;  // as bound
    std::uint16_t port;
};

// The failure is logged here, so a caller only has to leave the server out when this gives false.
template <typename Task>
bool spawn(NetworkRuntime& runtime, std::string_view protocol, std::uint16_t port, Task task) {
    if (auto spawned = runtime.spawn(std::move(task)); !spawned) {
        logger()->error("{}: cannot listen on port {}: {} — this instance has no {} server", protocol, port,
                        spawned.error().to_string(), protocol);
        return false;
    }
    return true;
}

}  // namespace

// Each step runs only while error is clear, so the first failure skips the rest and ends in the
// loopback fallback.
std::string discovered_address() {
    asio::io_context context;
    asio::ip::udp::socket socket(context);
    std::error_code error;
    socket.open(asio::ip::udp::v4(), error);
    if (!error) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), error);
    // Connecting makes the kernel choose a route and with it the socket's local address; until
    // then the socket is bound to the any address.
    if (!error) socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 1), error);
    asio::ip::udp::endpoint local;
    if (!error) local = socket.local_endpoint(error);
    if (error) return "127.0.0.1";
    return local.address().to_string();
}

std::string endpoint_text(std::string_view address, std::uint16_t port) {
    if (address.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", address, port);
    return fmt::format("{}:{}", address, port);
}

DebugServers start_debug_servers(NetworkRuntime& runtime, const frontend::run::Args& args,
                                 frontend::session::SharedState& shared) {
    auto made = remote::make_debug_channels();
    if (!made) {
        logger()->error("{}", made.error().to_string());
        std::abort();
    }
    remote::DebugChannels channels = std::move(made).value();
    std::vector<Started> started;

    if (args.dzrp_enabled) {
        if (auto listener = remote::bind_debug_listener("dzrp", kDzrpAddress, kDzrpPort)) {
            // The listener sits behind a shared_ptr because a non-mutable lambda has const
            // captures: the pointer is const, yet the listener it points to can still be moved
            // out. That move makes the task good for one run.
            auto task = [listener = std::make_shared<remote::Listener>(std::move(*listener)),
                         requests = channels.dzrp_requests, stops = channels.stop_events](const remote::Waker& stop) {
                debugger::dzrp::serve(std::move(*listener), requests, stops, stop);
            };
            if (spawn(runtime, "dzrp", kDzrpPort, std::move(task))) {
                logger()->info("dzrp: listening on port {}", kDzrpPort);
                started.push_back({"DZRP", std::string(kDzrpAddress), kDzrpPort});
            }
        }
    }

    // Kept unless the ZQP task starts, so that a sender still exists when no server holds one.
    std::optional<remote::RequestSender<remote::ZqpRequest>> zqp_sender = std::move(channels.zqp_requests);
    if (args.zqp_enabled) {
        const std::string address = args.zqp_bind ? args.zqp_bind->text : std::string(kZqpDefaultAddress);
        if (auto listener = remote::bind_debug_listener("zqp", address, args.zqp_port)) {
            // Read before the listener moves into the task; the log and the published endpoint use
            // this value.
            const std::uint16_t port = listener->port();
            auto task = [listener = std::make_shared<remote::Listener>(std::move(*listener)),
                         requests = *zqp_sender, events = channels.zqp_events,
                         script = channels.script_log](const remote::Waker& stop) {
                debugger::zqp::serve(std::move(*listener), requests, events, script, stop);
            };
            if (spawn(runtime, "zqp", port, std::move(task))) {
                // The task holds its own copy, so the returned struct no longer keeps the request
                // channel open by itself.
                zqp_sender.reset();
                logger()->info("zqp: listening on port {}", port);
                started.push_back({"ZQP", address, port});
            }
        }
    }

    std::vector<DebugEndpoint> endpoints;
    std::optional<std::string> discovered;
    for (const Started& server : started) {
        std::string address = server.address;
        if (all_zero(address)) {
            // Looked up at most once, and only when a started server is bound to all interfaces.
            if (!discovered) discovered = discovered_address();
            address = *discovered;
        }
        endpoints.push_back({server.server, endpoint_text(address, server.port)});
        logger()->info("debug: a client connects to {} {}", server.server, endpoints.back().address);
    }
    {
        // The list is complete by now, so neither the address lookup nor the logging runs under
        // the mutex.
        std::lock_guard lock(shared.mutex);
        shared.debug_endpoints = std::move(endpoints);
    }
    return DebugServers{
        .request_waker = std::move(channels.request_waker),
        .dzrp_requests = std::move(channels.dzrp_receiver),
        .stop_events = std::move(channels.stop_events),
        .zqp_requests = std::move(channels.zqp_receiver),
        .zqp_events = std::move(channels.zqp_events),
        .script_events = std::move(channels.script_log),
        .dzrp_sender = std::move(channels.dzrp_requests),
        .zqp_sender = std::move(zqp_sender),
        .started = started.size(),
    };
}

}  // namespace cli
