#pragma once
// A broadcast channel over a ring of fixed capacity: every receiver sees
// every element sent while it is subscribed, in order, each with its own
// cursor. A receiver more than a ring behind loses the oldest elements and
// is told how many. With no receiver a send is discarded; once every sender
// is gone, receivers drain what is left and then read Closed.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "debugger/remote/received.hpp"
#include "debugger/remote/waker.hpp"

namespace debugger::remote {

namespace detail {
template <typename T>
struct BroadcastState {
    explicit BroadcastState(std::size_t capacity) : ring(capacity) {}

    std::mutex mutex;
    std::vector<std::optional<T>> ring;
    std::uint64_t sent = 0;  // elements written so far; the next one's number
    int senders = 0;
    std::vector<std::pair<const void*, std::shared_ptr<const Waker>>> receivers;
};
}  // namespace detail

template <typename T>
class BroadcastReceiver {
public:
    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
        : state_(std::move(state)), next_(next) {}
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() {
        std::lock_guard lock(state_->mutex);
        auto& receivers = state_->receivers;
        receivers.erase(std::find_if(receivers.begin(), receivers.end(),
                                     [this](const auto& entry) { return entry.first == this; }));
    }

    // The next element (a copy), the number lost when this receiver lagged,
    // Empty, or Closed once every sender is gone and nothing is left.
    BroadcastReceived<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        const std::uint64_t capacity = state_->ring.size();
        if (state_->sent - next_ > capacity) {
            const std::uint64_t oldest = state_->sent - capacity;
            const std::uint64_t lost = oldest - next_;
            next_ = oldest;
            return Lagged{lost};
        }
        if (next_ == state_->sent) {
            if (state_->senders == 0) return Closed{};
            return Empty{};
        }
        return *state_->ring[next_++ % capacity];
    }

private:
    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t next_;
};

template <typename T>
class BroadcastSender {
public:
    explicit BroadcastSender(std::size_t capacity)
        : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
        assert(capacity > 0);
        attach();
    }
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) { attach(); }
    BroadcastSender(BroadcastSender&& other) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) wake_receivers();
    }

    // Stores the element for every receiver and wakes them; false (element
    // discarded) when no receiver is subscribed.
    bool send(T element) {
        std::lock_guard lock(state_->mutex);
        if (state_->receivers.empty()) return false;
        state_->ring[state_->sent % state_->ring.size()] = std::move(element);
        ++state_->sent;
        wake_receivers();
        return true;
    }

    // A receiver that sees the elements sent from now on; `waker` is woken
    // by each of them and by the channel's close.
    std::unique_ptr<BroadcastReceiver<T>> subscribe(std::shared_ptr<const Waker> waker = {}) {
        std::lock_guard lock(state_->mutex);
        auto receiver = std::make_unique<BroadcastReceiver<T>>(state_, state_->sent);
        state_->receivers.emplace_back(receiver.get(), std::move(waker));
        return receiver;
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers.size();
    }

private:
    void attach() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void wake_receivers() {
        for (const auto& entry : state_->receivers) {
            if (entry.second) entry.second->wake();
        }
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace debugger::remote
