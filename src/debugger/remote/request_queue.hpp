#pragma once
// An unbounded queue with many senders and one receiver. Each send wakes the
// queue's waker, so a sleeping receiver starts its next pass at once. When
// the receiver is gone, sends fail and their elements are dropped.

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "debugger/remote/received.hpp"
#include "debugger/remote/waker.hpp"

namespace debugger::remote {

namespace detail {
template <typename T>
struct QueueState {
    std::mutex mutex;
    std::deque<T> items;
    int senders = 0;
    bool receiver_gone = false;
    std::shared_ptr<const Waker> waker;
};
}  // namespace detail

template <typename T>
class RequestSender {
public:
    explicit RequestSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) { attach(); }
    RequestSender(const RequestSender& other) : state_(other.state_) { attach(); }
    RequestSender(RequestSender&& other) noexcept = default;
    RequestSender& operator=(RequestSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~RequestSender() { detach(); }

    // Queues the element; false when the receiver is gone (the element is
    // dropped, which closes any reply channel it carries).
    bool send(T element) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_gone) {
                state_->items.push_back(std::move(element));
                if (state_->waker) state_->waker->wake();
                return true;
            }
        }
        return false;
    }

private:
    void attach() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
class RequestReceiver {
public:
    explicit RequestReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    RequestReceiver(RequestReceiver&&) noexcept = default;
    RequestReceiver& operator=(RequestReceiver&&) noexcept = default;
    ~RequestReceiver() {
        if (!state_) return;
        std::deque<T> dropped;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        dropped.swap(state_->items);
    }

    // The oldest element; Empty, or Closed once every sender is gone.
    Received<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->items.empty()) {
            if (state_->senders == 0) return Closed{};
            return Empty{};
        }
        T element = std::move(state_->items.front());
        state_->items.pop_front();
        return element;
    }

private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
std::pair<RequestSender<T>, RequestReceiver<T>> make_request_queue(std::shared_ptr<const Waker> waker = {}) {
    auto state = std::make_shared<detail::QueueState<T>>();
    state->waker = std::move(waker);
    return {RequestSender<T>(state), RequestReceiver<T>(state)};
}

}  // namespace debugger::remote
