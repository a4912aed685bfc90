/*
 * Joins the emulated serial line to a TCP client on the loopback interface through two bounded
 * byte queues, one for each direction. `BridgeEndpoint` is the guest's side; a listener thread
 * accepts clients and serves them one at a time. For each client that thread sends the guest's
 * bytes while a second thread reads from the socket into the other queue. The shared flags tell
 * the guest's side whether a client is connected and tell the listener when the endpoint is going
 * away. Destruction clears the alive flag, drops the queue ends and then joins the listener.
 */
#include "frontend/esp/bridge.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/listening_ports.hpp"
#include "common/log.hpp"
#include "debugger/remote/socket.hpp"

namespace frontend::esp {

namespace {

using debugger::remote::Fd;
using namespace std::chrono_literals;

// The pause between two tries on the non-blocking listening socket, and so about the longest an
// idle listener takes to notice that the endpoint has gone.
constexpr auto accept_poll = 20ms;
// Upper bound on one wait in the writer, after which it looks again at whether the reader has
// finished or the endpoint has gone.
constexpr auto writer_wake = 50ms;
constexpr std::size_t reader_chunk = 512;


// Accept failures that concern only the connection being accepted (accept(2)).
bool transient_accept_error(int error) {
    switch (error) {
    case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// Shared between the reader and the listener thread. Both hold it by shared_ptr, so it outlives
// `serve` if the reader has to be detached.
struct ReaderOutcome {
    std::atomic<bool> finished{false};
    std::string reason;  // written before `finished` is set
};

// Owns its descriptor and a sender of its own. It blocks in `recv` and ends when the peer closes,
// when a read fails or when `serve` shuts the socket down.
void bridge_reader_thread(Fd socket, ByteChannel::Sender host_to_guest, const std::shared_ptr<ReaderOutcome>& shared) {
    ReaderOutcome& outcome = *shared;
    try {
        std::array<std::uint8_t, reader_chunk> buffer{};
        for (;;) {
            const ssize_t count = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
            if (count < 0) {
                outcome.reason = "read failed: " + common::errno_text(errno);
                break;
            }
            if (count == 0) {
                outcome.reason = "peer closed";
                break;
            }
            for (ssize_t i = 0; i < count; ++i) {
                // When a byte cannot be queued, the rest of this chunk is dropped and reading goes
                // on with the next `recv`.
                if (host_to_guest.try_send(buffer[static_cast<std::size_t>(i)]) != SendResult::Sent) break;
            }
        }
    } catch (...) {
        // An exception leaving a thread function would terminate the program, so it becomes a
        // disconnect reason instead.
        outcome.reason = "reader panicked";
    }
    // Set last: whoever sees `finished` as true may then read `reason` without a lock.
    outcome.finished.store(true);
}

// Writes every byte; a disconnect reason when that fails or the endpoint
// goes away while the client does not read.
std::optional<std::string> write_to_client(int socket, const std::vector<std::uint8_t>& bytes,
                                           const BridgeFlags& flags) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into an error code. MSG_DONTWAIT makes a
        // full send buffer return at once although the socket is blocking, so the alive flag can
        // be checked below.
        const ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!flags.endpoint_alive.load()) return "the guest endpoint went away";
            // Waits up to 50 ms for room in the send buffer. The result is not needed, because the
            // loop tries `send` again either way.
            pollfd waiting{socket, POLLOUT, 0};
            ::poll(&waiting, 1, static_cast<int>(writer_wake.count()));
            continue;
        }
        // A count of 0 leaves errno unset, so EPIPE stands in for it.
        return "write failed: " + common::errno_text(count == 0 ? EPIPE : errno);
    }
    return std::nullopt;
}

// Lives on the listener thread and owns the listening socket and the far ends of both queues.
// `run` accepts, and `serve` handles one client to its end before the next is accepted.
class Listener {
public:
    Listener(Fd socket, ByteChannel::Receiver guest_to_host, ByteChannel::Sender host_to_guest,
             std::shared_ptr<BridgeFlags> flags)
        : socket_(std::move(socket)),
          guest_to_host_(std::move(guest_to_host)),
          host_to_guest_(std::move(host_to_guest)),
          flags_(std::move(flags)),
          log_(common::log::get("frontend::esp_bridge")) {}

    void run() {
        while (flags_->endpoint_alive.load()) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            Fd client(::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
            if (!client) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    std::this_thread::sleep_for(accept_poll);
                } else if (!transient_accept_error(errno)) {
                    // Errors outside the transient list would keep coming back, so the listener
                    // thread ends here.
                    log_->error("esp bridge: accept failed: {}", common::errno_text(errno));
                    return;
                }
                continue;
            }
            char address[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
            serve(std::move(client), fmt::format("{}:{}", address, ntohs(peer.sin_port)));
        }
    }

private:
    void serve(Fd client, const std::string& address) {
        // The reader relies on a blocking `recv`; on a non-blocking socket an idle client would
        // look like a failed read.
        const int flags = ::fcntl(client.get(), F_GETFL);
        if (flags < 0 || ::fcntl(client.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            log_->error("esp bridge: {}: {}", address, common::errno_text(errno));
            return;
        }
        // Discards bytes still queued from an earlier client. This comes before the connected flag
        // is set, as from then on `write_byte` queues bytes meant for this client.
        while (guest_to_host_.try_receive()) {
        }
        flags_->client_connected.store(true);
        log_->info("esp bridge: {} connected", address);

        std::string reason;
        const auto outcome = std::make_shared<ReaderOutcome>();
        std::thread reader;
        // The reader gets a duplicate descriptor that it closes itself. Both refer to the same
        // socket, so a shutdown through one also wakes a `recv` on the other.
        Fd second(::fcntl(client.get(), F_DUPFD_CLOEXEC, 0));
        if (!second) {
            reason = "could not split the socket: " + common::errno_text(errno);
        } else {
            try {
                reader = std::thread(bridge_reader_thread, std::move(second), host_to_guest_.clone(), outcome);
            } catch (const std::system_error& error) {
                reason = fmt::format("could not start the reader: {}", error.what());
            }
        }
        // Runs until the connection ends. An empty reason means that the reader finished first and
        // its own reason is to be used.
        if (reader.joinable()) reason = pump_guest_bytes(client.get(), *outcome).value_or("");

        ::shutdown(client.get(), SHUT_RDWR);
        if (reader.joinable()) {
            try {
                // Does not wait on a silent client: the shutdown above makes a blocked `recv`
                // return.
                reader.join();
            } catch (const std::system_error&) {
                reader.detach();  // never abort the program for it; the reader ends through the shutdown
            }
            // The writer's reason takes precedence. `finished` is checked first, since only then
            // is the reader's reason complete.
            if (reason.empty() && outcome->finished.load()) reason = outcome->reason;
        }
        client = Fd();
        flags_->client_connected.store(false);
        log_->info("esp bridge: {} disconnected ({})", address, reason);
    }

    // Sends the guest's bytes to the client until the reader finishes (none
    // returned) or the writer has a reason to stop.
    std::optional<std::string> pump_guest_bytes(int client, const ReaderOutcome& outcome) {
        std::vector<std::uint8_t> batch;
        while (!outcome.finished.load()) {
            std::optional<std::uint8_t> byte =
                guest_to_host_.receive_until(std::chrono::steady_clock::now() + writer_wake);
            if (!byte) {
                // An empty result is either a timeout or a queue whose sender has gone; only the
                // second ends the connection.
                if (guest_to_host_.senders_gone()) return "the guest endpoint went away";
                continue;
            }
            // Bytes already waiting are added to the first one, so a burst from the guest goes out
            // together rather than in one `send` per byte.
            batch.assign(1, *byte);
            while (std::optional<std::uint8_t> more = guest_to_host_.try_receive()) batch.push_back(*more);
            if (std::optional<std::string> failure = write_to_client(client, batch, *flags_)) return failure;
        }
        return std::nullopt;
    }

    Fd socket_;
    ByteChannel::Receiver guest_to_host_;
    ByteChannel::Sender host_to_guest_;
    std::shared_ptr<BridgeFlags> flags_;
    common::log::Logger log_;
};

}  // namespace

// Returns null, after logging the error, when the socket cannot be set up or the listener thread
// cannot be started.
std::unique_ptr<BridgeEndpoint> BridgeEndpoint::open(std::uint16_t port) {
    const auto fail = [port](const std::string& error) {
        common::log::get("frontend::run")
            ->error("esp bridge: cannot listen on port {}: {}; nothing attached", port, error);
        return nullptr;
    };
    // Non-blocking, so that the accept loop can keep checking the alive flag.
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return fail(common::errno_text(errno));
    // Lets the port be bound again while connections from an earlier run are still in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only programs on this host can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
        return fail(common::errno_text(errno));
    }
    common::listening_ports::add(port);

    auto [guest_to_host_sender, guest_to_host_receiver] = ByteChannel::make(queue_capacity);
    auto [host_to_guest_sender, host_to_guest_receiver] = ByteChannel::make(queue_capacity);
    auto flags = std::make_shared<BridgeFlags>();
    common::log::get("frontend::esp_bridge")->info("esp bridge: listening on 127.0.0.1:{}", port);

    std::unique_ptr<BridgeEndpoint> endpoint(
        new BridgeEndpoint(std::move(guest_to_host_sender), std::move(host_to_guest_receiver), flags));
    try {
        // The closure owns the listener, so the socket and the queue ends are released when the
        // thread finishes.
        endpoint->listener_ = std::thread(
            [listener = Listener(std::move(socket), std::move(guest_to_host_receiver),
                                 std::move(host_to_guest_sender), flags)]() mutable {
                pthread_setname_np(pthread_self(), "esp-bridge");
                listener.run();
            });
    } catch (const std::system_error& error) {
        return fail(error.code().message());
    }
    return endpoint;
}

// The order matters. The flag ends the accept loop and a stalled write; dropping the sender ends
// `pump_guest_bytes`, which does not look at the flag. Joining before that would wait for as long
// as an idle client stayed connected.
BridgeEndpoint::~BridgeEndpoint() {
    flags_->endpoint_alive.store(false);
    guest_to_host_ = ByteChannel::Sender();
    host_to_guest_ = ByteChannel::Receiver();
    if (listener_.joinable()) {
        try {
            listener_.join();
        } catch (const std::system_error&) {
            // Destroying a thread object that is still joinable terminates the program, so it is
            // detached when the join fails.
            listener_.detach();
        }
    }
}

// Bytes written while no client is connected are discarded, not kept for the next one.
void BridgeEndpoint::write_byte(std::uint8_t byte) {
    if (flags_->client_connected.load()) guest_to_host_.try_send(byte);
}

// Does not wait: gives none when the client has sent nothing that is still queued.
std::optional<std::uint8_t> BridgeEndpoint::read_byte() { return host_to_guest_.try_receive(); }

}  // namespace frontend::esp
