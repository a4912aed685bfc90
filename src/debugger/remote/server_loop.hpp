#pragma once
// The poll loop shared by the debug servers: one thread per server serves
// one client at a time and turns away the others, wakes on its socket, on
// its event waker (replies and broadcasts) and on its stop waker, and waits
// 100 ms after an accept error before accepting again. A client that has
// left while owed a reply frees the slot at once and gets the reply if its
// socket still takes it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "common/result.hpp"
#include "debugger/remote/socket.hpp"
#include "debugger/remote/waker.hpp"

namespace debugger::remote {

inline constexpr std::chrono::milliseconds accept_back_off{100};
// Clients gone but still owed a reply; past this many the slot stays taken.
inline constexpr std::size_t max_leaving_clients = 4;

// The one connected client.
class Session {
public:
    virtual ~Session() = default;
    // Does everything that can be done without waiting; false once the
    // session has ended.
    virtual bool advance() = 0;
    // What to wait for on the socket: POLLIN, POLLOUT, both or 0.
    virtual short wanted_events() const = 0;
    // False once the client can send nothing more and is owed only the
    // reply to its last request: the slot is then free for the next client.
    virtual bool serving() const { return true; }
    virtual int socket() const = 0;
    // The closing steps after the session has ended (or the server stops).
    virtual void finish() = 0;
};

class Server {
public:
    virtual ~Server() = default;
    virtual std::unique_ptr<Session> open(Accepted client) = 0;
    // A client that came while another is served.
    virtual void refuse(Accepted client) = 0;
};

// Runs until `stop` is woken. `events` is the waker given to the session's
// reply channels and broadcast receivers.
void run_server(const Listener& listener, const Waker& events, const Waker& stop, const common::log::Logger& log,
                std::string_view protocol, Server& server);

// A server loop on its own thread; destroying it stops and joins the loop.
class ServerThread {
public:
    // Runs `serve(stop)`, a callable that returns once `stop` is woken.
    template <typename Serve>
    static common::Result<std::unique_ptr<ServerThread>> start(Serve serve) {
        auto stop = Waker::create();
        if (!stop) return stop.take_error().context("cannot start a debug server");
        std::unique_ptr<ServerThread> server(new ServerThread(std::move(stop).value()));
        try {
            server->thread_ = std::thread([serve = std::move(serve), &stop = server->stop_]() mutable { serve(stop); });
        } catch (const std::system_error& error) {
            return common::Error(std::string("cannot start a debug server thread: ") + error.what());
        }
        return server;
    }
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

private:
    explicit ServerThread(Waker stop) : stop_(std::move(stop)) {}
    Waker stop_;
    std::thread thread_;
};

}  // namespace debugger::remote
