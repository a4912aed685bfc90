/*
 * Runs a DZRP client session as a state machine that run_server drives. Connection::advance moves
 * bytes from the socket into a short frame queue, dispatches one frame at a time, and writes
 * replies and pause notifications through one output buffer. A command whose reply isn't ready
 * parks in waiting_ and is polled on later passes; the waker DzrpServer shares with its sessions
 * goes to both the dispatcher and the stop event subscription.
 */
#include "debugger/dzrp/server.hpp"

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

#include "common/log.hpp"
#include "debugger/dzrp/commands.hpp"
#include "debugger/dzrp/framing.hpp"
#include "debugger/remote/server_loop.hpp"

namespace debugger::dzrp {

namespace {

using remote::DzrpRequest;

constexpr std::size_t read_chunk = 64 * 1024;

class Connection final : public remote::Session {
public:
    // stop_events_ is declared before waker_, so it subscribes with a copy of `waker` before
    // waker_ moves from it; with those members swapped it would subscribe with a null pointer.
    Connection(remote::Accepted client, remote::RequestSender<DzrpRequest>& requests,
               remote::BroadcastSender<remote::StopEvent>& stop_events,
               std::shared_ptr<const remote::Waker> waker, common::log::Logger log)
        : client_(std::move(client)),
          requests_(requests),
          stop_events_(stop_events.subscribe(waker)),
          waker_(std::move(waker)),
          log_(std::move(log)) {}

    bool advance() override;
    short wanted_events() const override {
        // POLLIN is left out once the queue is full or reading has ended, as bytes nobody takes
        // would make poll return at once on each pass.
        short events = reading() ? POLLIN : 0;
        if (!out_.empty()) events |= POLLOUT;
        return events;
    }
    int socket() const override { return client_.socket.get(); }
    void finish() override {
        ::shutdown(client_.socket.get(), SHUT_WR);
        stop_events_.reset();
        log_->info("dzrp: client disconnected");
        // Sent through the sender the dispatcher also gets, so in a FIFO queue it comes after this
        // client's earlier requests.
        requests_.send(DzrpRequest{DzrpRequest::ClientGone{}});
    }

private:
    bool reading() const { return !reader_ended_ && received_.size() < queued_frames; }
    void read_frames();
    void write(std::span<const std::uint8_t> message) { out_.append(message); }

    remote::Accepted client_;
    // Refers to the sender DzrpServer owns, so the server must outlive the session.
    remote::RequestSender<DzrpRequest>& requests_;
    std::unique_ptr<remote::BroadcastReceiver<remote::StopEvent>> stop_events_;
    std::shared_ptr<const remote::Waker> waker_;
    common::log::Logger log_;

    FrameReader reader_;
    std::deque<Frame> received_;
    bool reader_ended_ = false;
    std::optional<std::pair<std::uint8_t, PendingReply>> waiting_;  // sequence, reply
    remote::OutputBuffer out_;
    bool closing_ = false;
};

// Reads while the frame queue has room, never past the frame in progress.
void Connection::read_frames() {
    std::array<std::uint8_t, read_chunk> buffer;
    while (reading()) {
        // `buffer` is local, so bytes left in it would be lost when the loop stops at a full
        // queue. Capped at the current frame, one read completes at most one: with three queued,
        // the fourth fills the queue and later bytes stay in the socket.
        const std::size_t wanted = reader_.wanted(buffer.size());
        const remote::ReadOutcome outcome = remote::read_some(client_.socket.get(), std::span(buffer).first(wanted));
        if (outcome.kind == remote::ReadOutcome::Kind::WouldBlock) return;
        if (outcome.kind != remote::ReadOutcome::Kind::Data) {
            if (outcome.kind == remote::ReadOutcome::Kind::Failed) log_->debug("dzrp: read error: {}", outcome.error);
            reader_ended_ = true;
            return;
        }
        std::span<const std::uint8_t> input(buffer.data(), outcome.count);
        while (!input.empty()) {
            auto frame = reader_.feed(input);
            if (!frame) {
                log_->warn("{}", frame.error().message());
                // Frames queued before the bad length are still answered; advance ends the session
                // once they run out.
                reader_ended_ = true;
                return;
            }
            if (*frame) received_.push_back(std::move(**frame));
        }
    }
}

// Returns false when the session is over, true when it must wait for the socket or the waker. Each
// write loops back to the flush, so out_ holds at most one message and a closing reply is flushed
// before closing_ is tested.
bool Connection::advance() {
    for (;;) {
        read_frames();
        if (!out_.flush(client_.socket.get())) return false;
        if (!out_.empty()) return true;
        if (closing_) return false;
        // Comes before the stop events: if a stop arrives while a command is pending, the client
        // gets that command's reply first, then the notification.
        if (waiting_) {
            std::optional<Reply> reply = waiting_->second();
            if (!reply) return true;
            write(encode_reply(waiting_->first, reply->payload));
            closing_ = reply->then_close;
            waiting_.reset();
            continue;
        }
        if (stop_events_) {
            auto event = stop_events_->try_receive();
            if (auto* stopped = std::get_if<remote::StopEvent>(&event)) {
                write(encode_notification(*stopped));
                continue;
            }
            // The receiver's cursor now stands at the oldest event still kept, so the next pass
            // reads that one; the client isn't told of the lost ones.
            if (std::holds_alternative<remote::Lagged>(event)) continue;
            if (std::holds_alternative<remote::Closed>(event)) stop_events_.reset();
        }
        if (!received_.empty()) {
            const Frame frame = std::move(received_.front());
            received_.pop_front();
            Dispatched dispatched = dispatch(frame, requests_, waker_, log_);
            if (auto* reply = std::get_if<Reply>(&dispatched)) {
                write(encode_reply(frame.sequence, reply->payload));
                closing_ = reply->then_close;
            } else {
                waiting_.emplace(frame.sequence, std::move(std::get<PendingReply>(dispatched)));
            }
            continue;
        }
        // An ended stream closes the session only here, with no reply pending and the queue empty,
        // so a client that shuts its sending side still gets its answers.
        return !reader_ended_;
    }
}

class DzrpServer final : public remote::Server {
public:
    DzrpServer(remote::RequestSender<DzrpRequest> requests, remote::BroadcastSender<remote::StopEvent> stop_events,
               std::shared_ptr<const remote::Waker> waker, common::log::Logger log)
        : requests_(std::move(requests)),
          stop_events_(std::move(stop_events)),
          waker_(std::move(waker)),
          log_(std::move(log)) {}

    std::unique_ptr<remote::Session> open(remote::Accepted client) override {
        remote::disable_nagle(client.socket.get(), log_, "dzrp: could not disable Nagle (stepping will be slow)");
        remote::enable_keepalive(client.socket.get(), log_, "dzrp");
        log_->info("dzrp: client connected from {}", client.peer);
        return std::make_unique<Connection>(std::move(client), requests_, stop_events_, waker_, log_);
    }
    void refuse(remote::Accepted client) override {
        log_->info("dzrp: refused {} — a client is already connected", client.peer);
    }

private:
    remote::RequestSender<DzrpRequest> requests_;
    remote::BroadcastSender<remote::StopEvent> stop_events_;
    std::shared_ptr<const remote::Waker> waker_;
    common::log::Logger log_;
};

}  // namespace

// If the waker can't be made, the error is logged and the listener is never served.
void serve(remote::Listener listener, remote::RequestSender<DzrpRequest> requests,
           remote::BroadcastSender<remote::StopEvent> stop_events, const remote::Waker& stop) {
    const auto log = common::log::get("debugger::dzrp");
    auto waker = remote::Waker::create();
    if (!waker) {
        log->error("dzrp: {}", waker.error().to_string());
        return;
    }
    auto events = std::make_shared<const remote::Waker>(std::move(waker).value());
    DzrpServer server(std::move(requests), std::move(stop_events), events, log);
    remote::run_server(listener, *events, stop, log, "dzrp", server);
}

}  // namespace debugger::dzrp
