#pragma once
// The read-mostly window through which conditions, scripts, the test runner
// and the debug servers look into a machine. Every machine implements it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace debugger {

class SldIndex;
struct SymbolTable;

// Register numbering shared by conditions, register-compare watches, scripts
// and the debug servers. 8-bit registers are a byte of their pair.
enum class RegisterId : std::uint8_t {
    A, F, B, C, D, E, H, L,
    AF, BC, DE, HL, IX, IY, SP, PC,
    I, R,
    AF2, BC2, DE2, HL2,
    IM, IFF1, IFF2, HALT,
};
inline constexpr int register_id_count = 26;

// Flags by the bit of F they read: S 7, Z 6, H 4, P/V 2, N 1, C 0.
enum class FlagIndex : std::uint8_t { S, Z, H, PV, N, C };
using FlagId = FlagIndex;
inline constexpr int flag_index_count = 6;

inline constexpr int flag_bit(FlagIndex flag) {
    constexpr std::array<int, flag_index_count> bits{7, 6, 4, 2, 1, 0};
    return bits[static_cast<int>(flag)];
}

struct PcHistoryEntry {
    std::uint16_t pc = 0;
    std::uint16_t sp = 0;
    bool operator==(const PcHistoryEntry&) const = default;
};

// The first hardware-IM2 source out of idle, with its state, or (-1, -1)
// when none is (and on machines without the controller).
struct Im2OpenSource {
    std::int32_t source_index = -1;
    std::int32_t state = -1;
};

class DebugView {
public:
    virtual ~DebugView() = default;

    // Zero-extended value of a register.
    virtual std::uint16_t register_value(RegisterId id) const = 0;
    // The byte the CPU would read now, without contention, watches or side effects.
    virtual std::uint8_t peek(std::uint16_t address) const = 0;
    // A byte of an 8 KB RAM page; none where there is no page-addressable RAM.
    virtual std::optional<std::uint8_t> read_ram_page(std::uint16_t page, std::uint16_t offset) const = 0;
    virtual std::uint8_t read_physical(std::uint16_t page, std::uint16_t offset) const = 0;
    // Bytes of page-addressable RAM; 0 on the classic machines.
    virtual std::uint32_t ram_size() const = 0;
    // Where the byte the CPU reads at an address lies in RAM, counted from
    // the first byte of 16 KB bank 0 with the banks (and their 8 KB halves)
    // in order: the 48K's RAM is banks 5, 2 and 0, the 16K's bank 5. None
    // for ROM and where no RAM is.
    virtual std::optional<std::uint32_t> ram_offset_at(std::uint16_t address) const = 0;
    virtual std::uint8_t nextreg(std::uint8_t reg) const = 0;
    virtual std::uint8_t nextreg_raw(std::uint8_t reg) const = 0;
    virtual bool flag(FlagIndex flag) const = 0;
    virtual std::uint16_t raster_position() const = 0;
    virtual std::uint64_t total_tstates() const = 0;
    // Oldest first.
    virtual std::vector<PcHistoryEntry> pc_history() const = 0;
    virtual bool has_pc_history() const = 0;
    // Bit 0 automap, 8 conmem, 16 mapram, 24 automap hold-on, 32-39 RAM bank,
    // 40 automap hold-off.
    virtual std::uint64_t divmmc_state() const = 0;
    // Bit 0 ROM bit of 0x1FFD, 8 ROM bit of 0x7FFD, 16 configuration mode,
    // 24-31 ROM bank in effect, 32 alternate ROM enabled.
    virtual std::uint64_t paging_state() const = 0;
    // The loaded SLD index or symbol table, or null when none is loaded.
    virtual const SldIndex* sld() const = 0;
    virtual const SymbolTable* symbols() const = 0;
    virtual bool iff1() const = 0;
    virtual bool iff2() const = 0;
    virtual std::uint8_t interrupt_mode() const = 0;
    virtual bool halted() const = 0;
    // A port's value without side effects; none when the port is not exposed.
    virtual std::optional<std::uint8_t> port_peek(std::uint16_t port) const = 0;
    // A read through the machine's port decode, without its side effect: the
    // value, or the side effect's argument with the value in bits 15-8.
    virtual std::optional<std::uint16_t> port_read(std::uint16_t port) const = 0;
    // The last value written to a paging port.
    virtual std::optional<std::uint8_t> port_latch(std::uint16_t port) const = 0;
    // Bits 0-15 execute address, 16-23 mode, 32-47 write address.
    virtual std::uint64_t copper_state() const = 0;
    virtual std::array<std::uint64_t, 2> im2_counters_1() const = 0;
    virtual std::array<std::uint64_t, 2> im2_counters_2() const = 0;
    virtual std::array<std::uint64_t, 3> im2_counters_3() const = 0;
    virtual Im2OpenSource im2_open_source() const = 0;
};

}  // namespace debugger
