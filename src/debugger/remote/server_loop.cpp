#include "debugger/remote/server_loop.hpp"

#include <array>
#include <cerrno>
#include <optional>

#include <poll.h>

namespace debugger::remote {

void run_server(const Listener& listener, const Waker& events, const Waker& stop, const common::log::Logger& log,
                std::string_view protocol, Server& server) {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<Session> session;
    bool hung_up = false;  // the client's socket reports hang-up or error: poll it no more
    std::optional<Clock::time_point> accept_resumes;
    for (;;) {
        std::array<pollfd, 4> watched{};
        std::size_t count = 0;
        watched[count++] = {stop.fd(), POLLIN, 0};
        watched[count++] = {events.fd(), POLLIN, 0};
        const Clock::time_point now = Clock::now();
        if (accept_resumes && now >= *accept_resumes) accept_resumes.reset();
        std::optional<std::size_t> listener_slot;
        if (!accept_resumes) {
            listener_slot = count;
            watched[count++] = {listener.fd(), POLLIN, 0};
        }
        std::optional<std::size_t> session_slot;
        if (session && !hung_up && session->wanted_events() != 0) {
            session_slot = count;
            watched[count++] = {session->socket(), session->wanted_events(), 0};
        }
        int timeout = -1;
        if (accept_resumes) {
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*accept_resumes - now).count());
        }
        if (::poll(watched.data(), count, timeout) < 0 && errno != EINTR) {
            log->error("{}: poll failed: {}", protocol, common::errno_text());
            accept_resumes = Clock::now() + accept_back_off;
            continue;
        }
        if (watched[0].revents != 0) break;
        events.clear();
        if (session_slot && (watched[*session_slot].revents & (POLLHUP | POLLERR)) != 0) hung_up = true;
        // The session goes first: a client that has just left frees the
        // slot for one whose connection is pending.
        const auto advance = [&] {
            if (session && !session->advance()) {
                session->finish();
                session.reset();
            }
        };
        advance();
        if (listener_slot && (watched[*listener_slot].revents & POLLIN) != 0) {
            auto client = listener.accept();
            if (!client) {
                // While a client is served the error is not logged, but the
                // back-off still keeps the loop from spinning.
                if (!session) log->warn("{}: accept error: {}", protocol, client.error().to_string());
                accept_resumes = Clock::now() + accept_back_off;
            } else if (client->from_guest_link) {
                log->warn("{}: turned away {}: the emulated machine's own network link", protocol, client->peer);
            } else if (session) {
                server.refuse(std::move(client).value());
            } else {
                session = server.open(std::move(client).value());
                hung_up = false;
                advance();
            }
        }
    }
    if (session) session->finish();
}

ServerThread::~ServerThread() {
    stop_.wake();
    if (thread_.joinable()) thread_.join();
}

}  // namespace debugger::remote
