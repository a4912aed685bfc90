#pragma once
// A one-shot reply channel: the sender delivers exactly one value or, when
// dropped unused, closes the channel. Either outcome wakes the receiver's
// waker, if it has one.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "debugger/remote/received.hpp"
#include "debugger/remote/waker.hpp"

namespace debugger::remote {

namespace detail {
template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool done = false;  // a value was sent or the sender is gone
    std::shared_ptr<const Waker> waker;
};
}  // namespace detail

template <typename T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            finish(std::nullopt);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ReplySender() { finish(std::nullopt); }

    // Delivers the value; it is discarded when the receiver has gone.
    void send(T value) && {
        finish(std::move(value));
        state_.reset();
    }

private:
    void finish(std::optional<T> value) {
        if (!state_) return;
        std::shared_ptr<const Waker> waker;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            state_->done = true;
            waker = state_->waker;
        }
        if (waker) waker->wake();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

    // The value once sent, Closed when the sender went without one, else Empty.
    Received<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (!state_->done) return Empty{};
        if (!state_->value) return Closed{};
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel(std::shared_ptr<const Waker> waker = {}) {
    auto state = std::make_shared<detail::OneShotState<T>>();
    state->waker = std::move(waker);
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace debugger::remote
