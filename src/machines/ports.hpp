#pragma once
// Partial I/O port decoding of the classic models: which device answers a
// port read (first matching rule) and which devices a port write reaches
// (several may), the floating bus, ULAplus and the paging-port latches.

#include <array>
#include <cstdint>
#include <optional>

#include "machines/machine_kind.hpp"
#include "machines/ula_counters.hpp"

namespace machines {

enum class PortReadTarget : std::uint8_t {
    UlaPlusData,       // 0xFF3B (48K, 128K)
    AyRegister,        // selected AY register (128K, +2A/+3)
    Kempston,          // when enabled
    FdcStatus,         // +3
    FdcData,           // +3
    FloatingBus,       // odd ports of the 16K, 48K, 128K
    Plus2AFloatingBus, // +2A/+3, unlocked
    Unattached,        // 0xFF
    Ula,               // even ports: keyboard and EAR
};

PortReadTarget decode_port_read(MachineKind model, std::uint16_t port, bool kempston_enabled,
                                bool paging_locked);

// Devices a port write reaches, as bits.
namespace port_write {
inline constexpr std::uint16_t ulaplus_data = 1u << 0;
inline constexpr std::uint16_t ulaplus_index = 1u << 1;
inline constexpr std::uint16_t paging_1ffd = 1u << 2;
inline constexpr std::uint16_t paging_7ffd = 1u << 3;
inline constexpr std::uint16_t ay_select = 1u << 4;
inline constexpr std::uint16_t ay_data = 1u << 5;
inline constexpr std::uint16_t ula = 1u << 6;
inline constexpr std::uint16_t fdc_data = 1u << 7;
}  // namespace port_write

std::uint16_t decode_port_write(MachineKind model, std::uint16_t port);

// The screen-memory offset the ULA is fetching at frame T-state `tstate`,
// or none while it is idle. In each group of 8 T-states it fetches bitmap,
// attribute, bitmap, attribute of two columns, then rests 4; a line's first
// fetch comes 3 T-states after its first contended T-state.
std::optional<std::uint16_t> floating_bus_offset(const UlaTiming& timing, std::uint32_t tstate);

// The last value written to the 128K's 0x7FFD when `port` decodes to it.
std::optional<std::uint8_t> port_latch_128k(std::uint16_t port, std::uint8_t port_7ffd);
// The +2A/+3's 0x1FFD, then 0x7FFD, in the write decode's order.
std::optional<std::uint8_t> port_latch_plus2a(std::uint16_t port, std::uint8_t port_7ffd,
                                              std::uint8_t port_1ffd);

// ULAplus of the 48K and 128K: register select on 0xBF3B, data on 0xFF3B.
struct UlaPlus {
    std::array<std::uint8_t, 64> palette{};  // GGGRRRBB
    std::uint8_t index = 0;
    bool mode = false;

    std::uint8_t read_data() const;
    void write_data(std::uint8_t value);
    // Register select and mode cleared; the palette stays.
    void reset() {
        index = 0;
        mode = false;
    }
};

}  // namespace machines
