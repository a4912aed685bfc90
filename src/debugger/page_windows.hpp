#pragma once
// Declared windows of the CPU address space, each backed by an 8 KB page
// that a program's own allocator chose at run time.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"

namespace debugger {

class PageWindows {
public:
    struct Window {
        std::uint16_t start = 0;
        std::uint16_t end = 0;  // inclusive
        std::uint8_t page = 0;
        bool operator==(const Window&) const = default;
    };

    // Adds a window; it replaces the parts of older windows that it covers.
    common::Result<void> declare(std::uint16_t start, std::uint16_t end, std::uint8_t page);
    // Removes the windows that start exactly at `start`; false when none did.
    bool withdraw(std::uint16_t start);
    void clear() { windows_.clear(); }

    // The page of the first window holding the address.
    std::optional<std::uint8_t> page_at(std::uint16_t address) const;

    // Sorted by start; never overlapping.
    const std::vector<Window>& windows() const { return windows_; }

private:
    std::vector<Window> windows_;
};

}  // namespace debugger
