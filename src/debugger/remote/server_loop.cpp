/*
 * Serves debug clients from a single poll loop. Each pass rebuilds the poll array, sleeps, records
 * hang-ups, advances the leaving clients and then the current one, and only then looks at the
 * listener. A client that stops serving moves from the slot to a short list, where it is advanced
 * until it ends. Accept errors set a time before which the listener is left out of the poll.
 */
#include "debugger/remote/server_loop.hpp"

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include <poll.h>

namespace debugger::remote {

namespace {

struct Client {
    std::unique_ptr<Session> session;
    bool hung_up = false;  // its socket reports hang-up or error: poll it no more
    // Index in this pass's poll array; empty when the client was not polled, so no other entry is
    // read for it.
    std::optional<std::size_t> watched;
};

// Advances a client; false (after its closing steps) once it has ended.
bool advance(Client& client) {
    if (client.session->advance()) return true;
    client.session->finish();
    return false;
}

}  // namespace

void run_server(const Listener& listener, const Waker& events, const Waker& stop, const common::log::Logger& log,
                std::string_view protocol, Server& server) {
    using Clock = std::chrono::steady_clock;
    std::optional<Client> current;
    std::vector<Client> leaving;
    leaving.reserve(max_leaving_clients);
    std::optional<Clock::time_point> accept_resumes;
    for (;;) {
        // Four fixed places (stop, events, listener, current client) plus one for each leaving
        // client.
        std::array<pollfd, 4 + max_leaving_clients> watched{};
        std::size_t count = 0;
        watched[count++] = {stop.fd(), POLLIN, 0};
        watched[count++] = {events.fd(), POLLIN, 0};
        const Clock::time_point now = Clock::now();
        if (accept_resumes && now >= *accept_resumes) accept_resumes.reset();
        std::optional<std::size_t> listener_slot;
        // During a back-off the listener is left out: a pending connection would keep it readable
        // and end every poll at once.
        if (!accept_resumes) {
            listener_slot = count;
            watched[count++] = {listener.fd(), POLLIN, 0};
        }
        const auto watch = [&](Client& client) {
            client.watched.reset();
            const short wanted = client.session->wanted_events();
            // poll reports a hang-up even when no events are asked for, so a socket that has hung
            // up would make the loop spin.
            if (client.hung_up || wanted == 0) return;
            client.watched = count;
            watched[count++] = {client.session->socket(), wanted, 0};
        };
        if (current) watch(*current);
        for (Client& client : leaving) watch(client);
        int timeout = -1;
        if (accept_resumes) {
            // Rounded up: with 0.4 ms left, truncation would give a timeout of 0 and a busy loop,
            // while this gives 1 ms.
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*accept_resumes - now).count());
        }
        if (::poll(watched.data(), count, timeout) < 0 && errno != EINTR) {
            log->error("{}: poll failed: {}", protocol, common::errno_text());
            accept_resumes = Clock::now() + accept_back_off;
            continue;
        }
        if (watched[0].revents != 0) break;
        // Cleared before any session advances, so a wake that arrives meanwhile stays set and ends
        // the next poll.
        events.clear();
        const auto note_hang_up = [&](Client& client) {
            if (client.watched && (watched[*client.watched].revents & (POLLHUP | POLLERR)) != 0) client.hung_up = true;
        };
        if (current) note_hang_up(*current);
        for (Client& client : leaving) note_hang_up(client);
        // Every leaving client is advanced, whatever its socket reported, as its reply may be
        // announced by the events waker alone.
        std::erase_if(leaving, [](Client& client) { return !advance(client); });
        // The current client goes first: one that has just left frees the
        // slot for one whose connection is pending.
        const auto advance_current = [&] {
            if (!current) return;
            if (!advance(*current)) {
                current.reset();
            } else if (!current->session->serving() && leaving.size() < max_leaving_clients) {
                leaving.push_back(std::move(*current));
                current.reset();
            }
        };
        advance_current();
        if (listener_slot && (watched[*listener_slot].revents & POLLIN) != 0) {
            auto client = listener.accept();
            if (!client) {
                // While a client is served the error is not logged, but the
                // back-off still keeps the loop from spinning.
                if (!current) log->warn("{}: accept error: {}", protocol, client.error().to_string());
                accept_resumes = Clock::now() + accept_back_off;
            } else if (client->from_guest_link) {
                log->warn("{}: turned away {}: the emulated machine's own network link", protocol, client->peer);
            } else if (current) {
                server.refuse(std::move(client).value());
            } else {
                current.emplace(Client{server.open(std::move(client).value())});
                // Advanced in the same pass, so a client that ends at once frees the slot before
                // the next poll.
                advance_current();
            }
        }
    }
    // Clients that ended earlier were finished in advance() and removed, so none is finished
    // twice.
    if (current) current->session->finish();
    for (Client& client : leaving) client.session->finish();
}

// The wake must precede the join, which would otherwise wait for a loop that nothing stops. The
// thread is not joinable if start() failed to create it. The members are destroyed after this
// body, so the stop waker outlives the thread that refers to it.
ServerThread::~ServerThread() {
    stop_.wake();
    if (thread_.joinable()) thread_.join();
}

}  // namespace debugger::remote
