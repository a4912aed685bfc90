#pragma once
// The executed-PC history: the (PC, SP) pairs of the last 16384 steps,
// recorded while switched on.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "debugger/debug_view.hpp"

namespace machines {

class PcHistory {
public:
    static constexpr std::size_t kCapacity = 16384;

    bool recording() const { return recording_; }
    // Switching off empties the ring; the storage stays.
    void set_recording(bool on) {
        recording_ = on;
        if (!on) {
            entries_.clear();
            start_ = 0;
        }
    }

    // Drops the oldest entry once the ring is full.
    void push(std::uint16_t pc, std::uint16_t sp) {
        if (entries_.size() < kCapacity) {
            entries_.push_back({pc, sp});
            return;
        }
        entries_[start_] = {pc, sp};
        start_ = (start_ + 1) % kCapacity;
    }

    // Oldest first.
    std::vector<debugger::PcHistoryEntry> entries() const {
        std::vector<debugger::PcHistoryEntry> list;
        list.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) list.push_back(entries_[(start_ + i) % entries_.size()]);
        return list;
    }

private:
    std::vector<debugger::PcHistoryEntry> entries_;
    std::size_t start_ = 0;
    bool recording_ = false;
};

}  // namespace machines
