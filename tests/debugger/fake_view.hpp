/*
 * Answers DebugView's questions from public fields that a test fills in by plain assignment, so no
 * emulator has to run. CPU memory and RAM are separate stores: peek reads one and the page readers
 * the other, and a byte put in one does not show up in the other. mapped_pages only turns an
 * address into a RAM offset; it does not redirect peek. Flags, interrupt state and the halted
 * state have no fields of their own and are worked out from the register array.
 */
#pragma once
// A small machine for the debugger's tests and fuzz targets: 64 KB of CPU
// memory, optional page-addressable RAM, NextREGs, exposed ports and fixed
// answers for the rest, read through DebugView.

#include <map>
#include <optional>
#include <vector>

#include "debugger/debug_view.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"

namespace debugger::testing {

class FakeView : public DebugView {
public:
    // Indexed by the numeric RegisterId. The slots up to RegisterId::L are never read back,
    // because register_value takes those from the pair: a test sets AF, not A.
    std::array<std::uint16_t, register_id_count> registers{};
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536, 0);
    std::vector<std::uint8_t> ram;  // empty: a classic machine
    // The 8 KB page in each slot, counted from RAM bank 0; none: ROM.
    std::array<std::optional<std::uint8_t>, 8> mapped_pages{};
    std::array<std::uint8_t, 256> nextregs{};
    std::array<std::uint8_t, 256> nextregs_raw{};
    bool has_nextregs = false;
    std::map<std::uint16_t, std::uint8_t> ports;
    std::map<std::uint16_t, std::uint8_t> port_latches;
    std::uint16_t raster = 0;
    std::uint64_t tstates = 0;
    std::vector<PcHistoryEntry> history;
    std::uint64_t divmmc = 0;
    std::uint64_t paging = 0;
    std::uint64_t copper = 0;
    std::array<std::uint64_t, 2> im2_1{};
    std::array<std::uint64_t, 2> im2_2{};
    std::array<std::uint64_t, 3> im2_3{};
    Im2OpenSource open_source{};
    // Not owned: the test keeps the index and the symbol table alive for as long as the view is
    // read.
    const SldIndex* sld_index = nullptr;
    const SymbolTable* symbol_table = nullptr;

    void set(RegisterId id, std::uint16_t value) { registers[static_cast<int>(id)] = value; }

    // A to L read a byte of their pair.
    std::uint16_t register_value(RegisterId id) const override {
        const int index = static_cast<int>(id);
        // This relies on the enumeration's order: the byte registers come first, and the pairs
        // follow one another from AF. Index 3 gives pair AF + 1 and, being odd, its low byte;
        // index 2 gives the high byte of the same pair.
        if (index > static_cast<int>(RegisterId::L)) return registers[index];
        const std::uint16_t pair = registers[static_cast<int>(RegisterId::AF) + index / 2];
        return index % 2 == 0 ? pair >> 8 : pair & 0xFF;
    }
    std::uint8_t peek(std::uint16_t address) const override { return memory[address]; }
    std::optional<std::uint8_t> read_ram_page(std::uint16_t page, std::uint16_t offset) const override {
        // Page 2, offset 5 is byte 0x4005. The offset is not held to 0x1FFF, so a larger one runs
        // on into the next page; only the end of ram yields no value.
        const std::size_t at = std::size_t{page} * 0x2000 + offset;
        if (at >= ram.size()) return std::nullopt;
        return ram[at];
    }
    std::uint8_t read_physical(std::uint16_t page, std::uint16_t offset) const override {
        return read_ram_page(page, offset).value_or(0xFF);
    }
    std::uint32_t ram_size() const override { return static_cast<std::uint32_t>(ram.size()); }
    std::optional<std::uint32_t> ram_offset_at(std::uint16_t address) const override {
        // The top three address bits choose one of the eight slots. With page 10 in slot 6,
        // address 0xC123 gives 10 * 0x2000 + 0x0123 = 0x14123. The result is not checked against
        // the size of ram.
        const std::optional<std::uint8_t> page = mapped_pages[address >> 13];
        if (!page) return std::nullopt;
        return static_cast<std::uint32_t>(*page * 0x2000u + (address & 0x1FFFu));
    }
    std::uint8_t nextreg(std::uint8_t reg) const override { return has_nextregs ? nextregs[reg] : 0xFF; }
    std::uint8_t nextreg_raw(std::uint8_t reg) const override { return has_nextregs ? nextregs_raw[reg] : 0xFF; }
    bool flag(FlagIndex flag) const override {
        return ((register_value(RegisterId::F) >> flag_bit(flag)) & 1) != 0;
    }
    std::uint16_t raster_position() const override { return raster; }
    std::uint64_t total_tstates() const override { return tstates; }
    std::vector<PcHistoryEntry> pc_history() const override { return history; }
    bool has_pc_history() const override { return true; }
    std::uint64_t divmmc_state() const override { return divmmc; }
    std::uint64_t paging_state() const override { return paging; }
    const SldIndex* sld() const override { return sld_index; }
    const SymbolTable* symbols() const override {
        // A table that is present but not loaded is reported as no table at all.
        return symbol_table != nullptr && symbol_table->loaded() ? symbol_table : nullptr;
    }
    bool iff1() const override { return register_value(RegisterId::IFF1) != 0; }
    bool iff2() const override { return register_value(RegisterId::IFF2) != 0; }
    std::uint8_t interrupt_mode() const override { return static_cast<std::uint8_t>(register_value(RegisterId::IM)); }
    bool halted() const override { return register_value(RegisterId::HALT) != 0; }
    std::optional<std::uint8_t> port_peek(std::uint16_t port) const override {
        const auto found = ports.find(port);
        if (found == ports.end()) return std::nullopt;
        return found->second;
    }
    // Gives the same answer as a peek, widened to 16 bits; a port absent from the map still gives
    // no value.
    std::optional<std::uint16_t> port_read(std::uint16_t port) const override { return port_peek(port); }
    std::optional<std::uint8_t> port_latch(std::uint16_t port) const override {
        const auto found = port_latches.find(port);
        if (found == port_latches.end()) return std::nullopt;
        return found->second;
    }
    std::uint64_t copper_state() const override { return copper; }
    std::array<std::uint64_t, 2> im2_counters_1() const override { return im2_1; }
    std::array<std::uint64_t, 2> im2_counters_2() const override { return im2_2; }
    std::array<std::uint64_t, 3> im2_counters_3() const override { return im2_3; }
    Im2OpenSource im2_open_source() const override { return open_source; }
};

}  // namespace debugger::testing
