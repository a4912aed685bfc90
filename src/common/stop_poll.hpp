#pragma once
// A stop flag looked at once every so many calls, for loops of short steps
// (single instructions) that must still end soon after a stop is asked for.

#include <atomic>
#include <cstdint>

namespace common {

class StopPoll {
public:
    // Steps between two looks: a few thousand instructions take well under a
    // millisecond.
    static constexpr std::uint32_t kInterval = 4096;

    // No flag: never stopped.
    explicit StopPoll(const std::atomic<bool>* flag) : flag_(flag) {}

    // Called once per step; true when this call looked and found the flag set.
    bool stopped() {
        if (--until_look_ != 0) return false;
        until_look_ = kInterval;
        return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
    }

private:
    const std::atomic<bool>* flag_;
    std::uint32_t until_look_ = kInterval;
};

}  // namespace common
