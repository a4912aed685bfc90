/*
 * Maps CPU addresses to pages through a sorted list of disjoint ranges, which declare rebuilds by
 * trimming or splitting whatever the new range overlaps.
 */
#include "debugger/page_windows.hpp"

#include <algorithm>
#include <cstdio>

namespace debugger {

common::Result<void> PageWindows::declare(std::uint16_t start, std::uint16_t end, std::uint8_t page) {
    if (end < start) {
        char text[64];
        std::snprintf(text, sizeof text, "%04X-%04X ends before it starts", start, end);
        return common::Error(text);
    }
    std::vector<Window> kept;
    for (const Window& window : windows_) {
        if (window.end < start || window.start > end) {
            kept.push_back(window);
            continue;
        }
        // Declaring 5000-5FFF inside 4000-7FFF keeps 4000-4FFF and 6000-7FFF, both with the old
        // page. The comparisons also rule out wrapping: `start` is above 0 here, and `end` is
        // below FFFF on the next line.
        if (window.start < start) kept.push_back({window.start, static_cast<std::uint16_t>(start - 1), window.page});
        if (window.end > end) kept.push_back({static_cast<std::uint16_t>(end + 1), window.end, window.page});
    }
    kept.push_back({start, end, page});
    std::stable_sort(kept.begin(), kept.end(), [](const Window& a, const Window& b) { return a.start < b.start; });
    windows_ = std::move(kept);
    return {};
}

// A tail left by a split has its own start, so withdrawing 4000 in that example leaves 6000-7FFF
// in place.
bool PageWindows::withdraw(std::uint16_t start) {
    return std::erase_if(windows_, [start](const Window& window) { return window.start == start; }) > 0;
}

std::optional<std::uint8_t> PageWindows::page_at(std::uint16_t address) const {
    for (const Window& window : windows_) {
        if (window.start <= address && address <= window.end) return window.page;
    }
    return std::nullopt;
}

}  // namespace debugger
