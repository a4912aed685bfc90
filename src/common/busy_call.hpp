#pragma once
// Names the long call the program is in, so that a watchdog that finds the
// program stuck can say where. One name for the process: the innermost call
// in progress, restored when it returns.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

class BusyCall {
public:
    // The name is `kind`, a blank and `name`, cut to a few dozen bytes.
    BusyCall(std::string_view kind, std::string_view name);
    ~BusyCall();
    BusyCall(const BusyCall&) = delete;
    BusyCall& operator=(const BusyCall&) = delete;

    // The name of the innermost call in progress; empty when none.
    static std::string current();

    static constexpr std::size_t capacity = 96;

private:
    std::array<char, capacity> previous_{};
    std::size_t previous_size_ = 0;
};

}  // namespace common
