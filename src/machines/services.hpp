#pragma once
// Records of the Next's services that pass through the machine interface.
// Machines without the hardware hand out none of them and read no field.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace machines {

// Script events recorded by the Next, one record per kind; the kind is the
// index in `HookEvent`. `line` is the image line of the beam, `pc` the address
// of the last opcode fetch.
struct NextregWriteEvent {
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    std::uint16_t line = 0;
    bool operator==(const NextregWriteEvent&) const = default;
};
struct PortWriteEvent {
    std::uint8_t value = 0;
    std::uint16_t port = 0;
    std::uint16_t line = 0;
    bool operator==(const PortWriteEvent&) const = default;
};
struct PortReadEvent {
    std::uint8_t value = 0;
    std::uint16_t port = 0;
    std::uint16_t line = 0;
    bool operator==(const PortReadEvent&) const = default;
};
struct MemoryWriteEvent {
    std::uint8_t value = 0;
    std::uint16_t addr = 0;
    std::uint16_t pc = 0;
    std::uint16_t line = 0;
    bool operator==(const MemoryWriteEvent&) const = default;
};
struct SdCommandEvent {
    std::uint8_t cmd = 0;
    bool operator==(const SdCommandEvent&) const = default;
};
struct DmaTransferEvent {
    std::uint8_t src_mode = 0;
    std::uint8_t dest_mode = 0;
    std::uint8_t prescaler = 0;
    std::uint8_t sprite = 0;
    std::uint8_t start = 0;
    std::uint8_t src_io = 0;
    std::uint8_t dest_io = 0;
    std::uint16_t src = 0;
    std::uint16_t dest = 0;
    std::uint16_t pattern_index = 0;
    std::uint16_t pc = 0;
    std::uint16_t line = 0;
    std::uint32_t count = 0;
    bool operator==(const DmaTransferEvent&) const = default;
};
struct InterruptEvent {
    std::uint8_t source = 0;
    std::uint8_t vector = 0;
    std::uint8_t im2 = 0;
    std::uint16_t pc = 0;
    std::uint16_t sp = 0;
    std::uint16_t line = 0;
    std::uint32_t ts = 0;
    bool operator==(const InterruptEvent&) const = default;
};
struct RetiEvent {
    std::uint16_t pc = 0;
    std::uint16_t line = 0;
    bool operator==(const RetiEvent&) const = default;
};
struct PagingEvent {
    std::uint8_t slot = 0;
    std::uint8_t bank = 0;
    std::uint8_t source = 0;  // 0 MMU NextREG, 1 legacy paging, 2 +3 special paging
    std::uint16_t pc = 0;
    std::uint16_t line = 0;
    bool operator==(const PagingEvent&) const = default;
};
struct RstEvent {
    std::uint8_t target = 0;
    std::uint8_t dm_active = 0;
    std::uint16_t pc = 0;
    std::uint16_t ret = 0;
    std::uint16_t line = 0;
    bool operator==(const RstEvent&) const = default;
};
struct DivmmcEvent {
    std::uint8_t bank = 0;
    std::uint8_t automap = 0;
    std::uint8_t conmem = 0;
    std::uint8_t mapram = 0;
    std::uint16_t pc = 0;
    std::uint16_t line = 0;
    bool operator==(const DivmmcEvent&) const = default;
};

using HookEvent = std::variant<NextregWriteEvent, PortWriteEvent, PortReadEvent, MemoryWriteEvent,
                               SdCommandEvent, DmaTransferEvent, InterruptEvent, RetiEvent, PagingEvent,
                               RstEvent, DivmmcEvent>;

inline std::uint8_t event_kind(const HookEvent& event) { return static_cast<std::uint8_t>(event.index()); }

// The ports whose reads and writes are recorded: none, every port, or a list
// compared on all 16 bits.
struct IoWatch {
    enum class Mode : std::uint8_t { NotSet, Every, List };
    Mode mode = Mode::NotSet;
    std::vector<std::uint16_t> ports;

    bool selects(std::uint16_t port) const {
        if (mode == Mode::Every) return true;
        if (mode == Mode::NotSet) return false;
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    }
};

// What the desktop shows for an attached SD slot; a poller that keeps the
// previous counters sees reading and writing activity.
struct SdSlotInfo {
    std::string file_name;  // empty when the card has no image path
    std::uint32_t reads = 0;
    std::uint32_t writes = 0;
    bool read_only = false;
    bool dirty = false;  // the copy-on-write overlay holds sectors
    bool valid = false;  // the image has a usable FAT partition entry
    bool operator==(const SdSlotInfo&) const = default;
};

}  // namespace machines
