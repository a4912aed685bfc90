#pragma once
// Waits for something another thread or process does. The patience is far
// beyond what any build takes on a busy machine: it only ends a wait for
// something that never comes, and the wait ends as soon as it holds.

#include <chrono>
#include <thread>

namespace test_support {

inline constexpr std::chrono::seconds kPatience{60};

template <typename Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace test_support
