/*
 * Serves a line-based debugger client from a polling loop, using non-blocking steps. serve hands a
 * ZqpServer to run_server; the server makes a ZqpConnection for an accepted client and sends a
 * short busy text to a refused one. In advance, a connection flushes its output, then either
 * checks for the one outstanding reply or takes an item from its two event streams or its input
 * lines. Lines become queued requests, answered over a reply channel. One waker is shared by the
 * event subscriptions, those reply channels and the loop.
 */
#include "debugger/zqp/server.hpp"

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

#include "common/log.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/zqp/events.hpp"
#include "debugger/zqp/line_reader.hpp"

namespace debugger::zqp {

namespace {

using remote::ZqpEvent;
using remote::ZqpRequest;
using EventReceiver = std::unique_ptr<remote::BroadcastReceiver<ZqpEvent>>;

constexpr std::size_t read_buffer_size = 8192;

class ZqpConnection final : public remote::Session {
public:
    ZqpConnection(remote::Accepted client, remote::RequestSender<ZqpRequest>& requests,
                  remote::BroadcastSender<ZqpEvent>& zqp_events, remote::BroadcastSender<ZqpEvent>& script_log,
                  std::shared_ptr<const remote::Waker> waker, common::log::Logger log)
        : client_(std::move(client)),
          requests_(requests),
          waker_(std::move(waker)),
          log_(std::move(log)),
          stop_events_(zqp_events.subscribe(waker_)),
          script_events_(script_log.subscribe(waker_)),
          random_(std::random_device{}()) {
        out_.append(greeting);
    }

    bool advance() override;
    short wanted_events() const override {
        // While a reply is awaited, input is still read up to the next whole
        // line, so that a client who leaves is seen to leave.
        short events = lines_.needs_input() ? POLLIN : 0;
        // Asked for only while output is left over; a writable socket would otherwise make poll
        // return at once, again and again.
        if (!out_.empty()) events |= POLLOUT;
        return events;
    }
    int socket() const override { return client_.socket.get(); }
    bool serving() const override { return !departed_; }
    void finish() override;

private:
    enum class Step { Nothing, Progress, End };
    void read_input();
    Step take_line();
    void depart();
    Step take_event(EventReceiver& receiver);
    void handle_reply(std::string reply);

    remote::Accepted client_;
    // Refers to the ZqpServer's member, so a connection must not outlive its server.
    remote::RequestSender<ZqpRequest>& requests_;
    std::shared_ptr<const remote::Waker> waker_;
    common::log::Logger log_;

    LineReader lines_;
    bool json_mode_ = false;
    std::uint64_t sequence_ = 0;
    EventReceiver stop_events_;
    EventReceiver script_events_;  // a text client sees only the errors
    // Set while a request is unanswered; until it is reset no further line is queued and no event
    // is pushed.
    std::optional<remote::ReplyReceiver<std::string>> pending_;
    remote::OutputBuffer out_;
    // Ends the session once out_ has been flushed, so the last words are written first.
    bool closing_ = false;
    bool departed_ = false;  // the departure is queued; only the awaited reply is left to write
    std::minstd_rand random_;
};

// Works until nothing more can move: false ends the session, true means wait for the next wake-up.
// Output goes first and nothing new is taken while some is left, so a slow client does not make
// out_ grow.
bool ZqpConnection::advance() {
    for (;;) {
        if (!out_.flush(client_.socket.get())) return false;
        if (!out_.empty()) return true;
        if (closing_) return false;
        if (pending_) {
            read_input();
            // Waits until no buffered line remains, so lines sent before the client closed are
            // still queued ahead of the departure.
            if (!departed_ && lines_.finished()) depart();
            auto received = pending_->try_receive();
            if (std::holds_alternative<remote::Empty>(received)) return true;
            pending_.reset();
            if (std::holds_alternative<remote::Closed>(received)) return false;
            handle_reply(std::move(std::get<std::string>(received)));
            continue;
        }
        // The three sources in a random order, so none starves the others.
        const auto first = static_cast<int>(random_() % 3);
        Step step = Step::Nothing;
        // With first = 2 the order is input line, stop events, script log. The loop ends at the
        // first source that did something, so its output is flushed before another item is taken.
        for (int i = 0; i < 3 && step == Step::Nothing; ++i) {
            switch ((first + i) % 3) {
            case 0: step = take_event(stop_events_); break;
            case 1: step = take_event(script_events_); break;
            default: step = take_line(); break;
            }
        }
        if (step == Step::End) return false;
        if (step == Step::Nothing) return true;
    }
}

ZqpConnection::Step ZqpConnection::take_event(EventReceiver& receiver) {
    if (!receiver) return Step::Nothing;
    auto received = receiver->try_receive();
    if (std::holds_alternative<remote::Empty>(received)) return Step::Nothing;
    // A closed stream loses its receiver and from then on yields Nothing, while the connection
    // goes on with its other sources.
    if (write_reply(out_, received, json_mode_, sequence_) == EventOutcome::ReceiverClosed) receiver.reset();
    return Step::Progress;
}

void ZqpConnection::read_input() {
    std::array<std::uint8_t, read_buffer_size> buffer;
    // Stops once a line feed is buffered or the limit is passed, so an endless line overshoots the
    // limit by at most one read of 8192 bytes.
    while (lines_.needs_input()) {
        const remote::ReadOutcome outcome = remote::read_some(client_.socket.get(), buffer);
        if (outcome.kind == remote::ReadOutcome::Kind::WouldBlock) break;
        if (outcome.kind == remote::ReadOutcome::Kind::Data) {
            lines_.feed(std::span(buffer).first(outcome.count));
            continue;
        }
        if (outcome.kind == remote::ReadOutcome::Kind::Failed) log_->debug("zqp: read error: {}", outcome.error);
        // End of stream and a failed read end the input alike; what is already buffered can still
        // be taken as lines.
        lines_.end();
    }
}

ZqpConnection::Step ZqpConnection::take_line() {
    read_input();
    auto line = lines_.next_line();
    if (!line) {
        const std::string& why = line.error().message();
        log_->warn("zqp: {} — closing", why);
        // A line over the limit ends the session without an answer; the UTF-8 error is recognised
        // by its prefix and goes on to be answered.
        if (!why.starts_with(invalid_utf8)) return Step::End;
        // Answered, then closed: where the next line begins is unsure.
        out_.append(json_mode_ ? render_invalid_request(why) : "error: " + why);
        out_.append("\n\n");
        closing_ = true;
        return Step::Progress;
    }
    if (!*line) return lines_.finished() ? Step::End : Step::Nothing;
    const std::string_view text = trim_line(**line);
    // A blank line gets no request and no reply, but counts as progress so that the lines behind
    // it are looked at.
    if (text.empty()) return Step::Progress;
    // One-way: nothing sets it back, so later events are rendered as JSON until the connection
    // ends.
    if (text.front() == '{') json_mode_ = true;
    auto [reply, receiver] = remote::make_reply_channel<std::string>(waker_);
    if (!requests_.send(ZqpRequest{std::string(text), std::move(reply)})) return Step::End;
    pending_.emplace(std::move(receiver));
    return Step::Progress;
}

void ZqpConnection::handle_reply(std::string reply) {
    if (reply == close_marker) {
        out_.append("bye\n\n");
        closing_ = true;
        return;
    }
    // Brings the text to one final line feed, then adds another for the empty line: "ok" with or
    // without its own line feed goes out as "ok" and two line feeds.
    if (reply.empty() || reply.back() != '\n') reply += '\n';
    reply += '\n';
    out_.append(reply);
}

// Queued when the client can send nothing more, so that the emulation
// thread sees it after the client's last line and before the next client's.
void ZqpConnection::depart() {
    departed_ = true;
    stop_events_.reset();
    script_events_.reset();
    log_->info("zqp: client disconnected");
    // Nobody waits for this answer, so the channel gets no waker and its receiver is dropped on
    // return.
    auto [reply, ignored] = remote::make_reply_channel<std::string>();
    requests_.send(ZqpRequest{std::string(departure_line), std::move(reply)});
}

void ZqpConnection::finish() {
    ::shutdown(client_.socket.get(), SHUT_WR);
    // Skipped when advance has already queued the departure, so a connection queues it once.
    if (!departed_) depart();
}

class ZqpServer final : public remote::Server {
public:
    ZqpServer(remote::RequestSender<ZqpRequest> requests, remote::BroadcastSender<ZqpEvent> zqp_events,
              remote::BroadcastSender<ZqpEvent> script_log, std::shared_ptr<const remote::Waker> waker,
              common::log::Logger log)
        : requests_(std::move(requests)),
          zqp_events_(std::move(zqp_events)),
          script_log_(std::move(script_log)),
          waker_(std::move(waker)),
          log_(std::move(log)) {}

    std::unique_ptr<remote::Session> open(remote::Accepted client) override {
        remote::disable_nagle(client.socket.get(), log_, "zqp: could not disable Nagle");
        remote::enable_keepalive(client.socket.get(), log_, "zqp");
        log_->info("zqp: client connected from {}", client.peer);
        return std::make_unique<ZqpConnection>(std::move(client), requests_, zqp_events_, script_log_, waker_, log_);
    }
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE, and MSG_DONTWAIT keeps
    // the send from holding up the serving loop.
    void refuse(remote::Accepted client) override {
        log_->info("zqp: refused {} — a client is already connected", client.peer);
        // One try: the text fits any socket buffer, and a failure is ignored.
        [[maybe_unused]] const ssize_t sent =
            ::send(client.socket.get(), busy_text.data(), busy_text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(client.socket.get(), SHUT_WR);
    }

private:
    remote::RequestSender<ZqpRequest> requests_;
    remote::BroadcastSender<ZqpEvent> zqp_events_;
    remote::BroadcastSender<ZqpEvent> script_log_;
    std::shared_ptr<const remote::Waker> waker_;
    common::log::Logger log_;
};

}  // namespace

void serve(remote::Listener listener, remote::RequestSender<ZqpRequest> requests,
           remote::BroadcastSender<ZqpEvent> zqp_events, remote::BroadcastSender<ZqpEvent> script_log,
           const remote::Waker& stop) {
    const auto log = common::log::get("debugger::zqp");
    auto waker = remote::Waker::create();
    if (!waker) {
        log->error("zqp: {}", waker.error().to_string());
        return;
    }
    auto events = std::make_shared<const remote::Waker>(std::move(waker).value());
    ZqpServer server(std::move(requests), std::move(zqp_events), std::move(script_log), events, log);
    remote::run_server(listener, *events, stop, log, "zqp", server);
}

}  // namespace debugger::zqp
