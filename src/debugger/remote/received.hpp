#pragma once
// The outcomes of a non-blocking receive on the queues and channels.

#include <cstdint>
#include <variant>

namespace debugger::remote {

struct Empty {};   // nothing yet
struct Closed {};  // nothing will come: the other side is gone
struct Lagged {    // the receiver fell behind and lost `count` elements
    std::uint64_t count;
};

template <typename T>
using Received = std::variant<T, Empty, Closed>;

template <typename T>
using BroadcastReceived = std::variant<T, Lagged, Empty, Closed>;

}  // namespace debugger::remote
