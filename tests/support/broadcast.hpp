#pragma once
// Reading what a broadcast receiver holds, for tests.

#include <variant>
#include <vector>

#include "debugger/remote/broadcast.hpp"

namespace test_support {

// The values waiting on `receiver`, in order, up to the first thing that is
// not a value (nothing more yet, a lag, or the end).
template <typename T>
std::vector<T> received_so_far(debugger::remote::BroadcastReceiver<T>& receiver) {
    std::vector<T> out;
    for (;;) {
        auto received = receiver.try_receive();
        auto* value = std::get_if<T>(&received);
        if (value == nullptr) return out;
        out.push_back(std::move(*value));
    }
}

}  // namespace test_support
