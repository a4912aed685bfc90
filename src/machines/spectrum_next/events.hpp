#pragma once
// The script-event buffer: which kinds are recorded (`event_mask`), the
// memory-write and port filters, and the recorded events in order. Every
// recording site tests its mask bit first.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "machines/services.hpp"

namespace machines::spectrum_next {

// Bits of the event mask.
namespace event_bit {
inline constexpr std::uint16_t nextreg = 1u << 0;
inline constexpr std::uint16_t io_write = 1u << 1;
inline constexpr std::uint16_t mem_write = 1u << 2;
inline constexpr std::uint16_t sd_command = 1u << 3;
inline constexpr std::uint16_t io_read = 1u << 4;
inline constexpr std::uint16_t dma = 1u << 5;
inline constexpr std::uint16_t interrupt = 1u << 6;  // interrupts and RETI
inline constexpr std::uint16_t paging = 1u << 7;
inline constexpr std::uint16_t rst = 1u << 8;
inline constexpr std::uint16_t divmmc = 1u << 9;
}  // namespace event_bit

// The DivMMC state of the last DivMMC event.
struct DivmmcTuple {
    std::uint8_t bank = 0;
    bool automap = false;
    bool conmem = false;
    bool mapram = false;
    bool operator==(const DivmmcTuple&) const = default;
};

class ScriptEvents {
public:
    using WriteWatch = std::optional<std::pair<std::uint16_t, std::uint16_t>>;  // inclusive lo, hi

    bool wants(std::uint16_t bit) const { return (mask_ & bit) != 0; }
    bool wants_write_to(std::uint16_t address) const {
        return wants(event_bit::mem_write) && write_watch_ && write_watch_->first <= address &&
               address <= write_watch_->second;
    }
    bool wants_port(std::uint16_t bit, std::uint16_t port) const { return wants(bit) && io_watch_.selects(port); }

    void record(HookEvent event) { buffer_.push_back(std::move(event)); }

    // True when the tuple differs from the last DivMMC event's, which it becomes.
    bool divmmc_changed(const DivmmcTuple& tuple) {
        if (tuple == last_divmmc_) return false;
        last_divmmc_ = tuple;
        return true;
    }

    // A mask of 0 also empties the buffer.
    void set_hooks(std::uint16_t mask, WriteWatch write_watch, IoWatch io_watch) {
        mask_ = mask;
        write_watch_ = write_watch;
        io_watch_ = std::move(io_watch);
        if (mask == 0) buffer_.clear();
    }
    std::vector<HookEvent> take() { return std::exchange(buffer_, {}); }
    const std::vector<HookEvent>& pending() const { return buffer_; }
    std::uint16_t mask() const { return mask_; }

private:
    std::uint16_t mask_ = 0;
    WriteWatch write_watch_;
    IoWatch io_watch_;
    std::vector<HookEvent> buffer_;
    DivmmcTuple last_divmmc_;
};

}  // namespace machines::spectrum_next
