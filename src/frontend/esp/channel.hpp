#pragma once
// Queues between the emulation thread and the ESP threads. A channel has one
// receiver and any number of senders; each side sees the channel as
// disconnected once the other side's ends are all gone. Polling an empty
// channel takes no lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace frontend::esp {

// How much of a channel's capacity one item takes.
struct OneUnit {
    template <typename T>
    std::size_t operator()(const T&) const { return 1; }
};

enum class SendResult { Sent, Full, Disconnected };

template <typename T, typename Units = OneUnit>
class Channel {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> make(std::size_t capacity = unbounded);

private:
    struct State {
        explicit State(std::size_t capacity) : capacity(capacity) {}
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> items;
        const std::size_t capacity;
        std::atomic<std::size_t> units{0};
        std::atomic<std::size_t> count{0};
        std::atomic<int> senders{1};
        std::atomic<bool> receiver_alive{true};
    };
};

template <typename T, typename Units>
class Channel<T, Units>::Sender {
public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // A further sending end of the same channel.
    Sender clone() const {
        state_->senders.fetch_add(1);
        return Sender(state_);
    }

    SendResult try_send(T item) {
        if (!state_->receiver_alive.load()) return SendResult::Disconnected;
        const std::size_t units = Units{}(item);
        {
            std::lock_guard lock(state_->mutex);
            const std::size_t queued = state_->units.load();
            if (units > state_->capacity - queued) return SendResult::Full;
            state_->items.push_back(std::move(item));
            state_->units.store(queued + units);
            state_->count.fetch_add(1);
        }
        state_->changed.notify_one();
        return SendResult::Sent;
    }

    bool disconnected() const { return !state_->receiver_alive.load(); }
    // Capacity units sent and not yet received.
    std::size_t pending_units() const { return state_->units.load(); }

private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->senders.fetch_sub(1);
        }
        state_->changed.notify_all();
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

template <typename T, typename Units>
class Channel<T, Units>::Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The oldest item, or none when the channel is empty.
    std::optional<T> try_receive() {
        if (state_->count.load() == 0) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return take();
    }

    // The oldest item, waiting for one until `deadline`; none on time-out or
    // when the channel is empty and every sender is gone.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_until(lock, deadline,
                                   [&] { return !state_->items.empty() || state_->senders.load() == 0; });
        return take();
    }

    // Every sender is gone; items already sent may still wait.
    bool senders_gone() const { return state_->senders.load() == 0; }

private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<T> take() {
        if (state_->items.empty()) return std::nullopt;
        std::optional<T> item(std::in_place, std::move(state_->items.front()));
        state_->items.pop_front();
        state_->units.fetch_sub(Units{}(*item));
        state_->count.fetch_sub(1);
        return item;
    }
    void release() {
        if (!state_) return;
        state_->receiver_alive.store(false);
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

template <typename T, typename Units>
std::pair<typename Channel<T, Units>::Sender, typename Channel<T, Units>::Receiver> Channel<T, Units>::make(
    std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
}

}  // namespace frontend::esp
