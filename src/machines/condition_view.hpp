/*
 * Wraps a machine's debug view so that conditions can be evaluated with a different flag test
 * while everything else reads as the machine reports it. A query goes through the stored reference
 * straight to the machine, and its result comes back unaltered. Nothing is cached here, so the
 * same question can get a new answer once the machine has run on.
 */
#pragma once
// The machine's debug view as handed to the condition evaluator: every
// operation forwards to the machine's own view, except `flag`, which tests
// the bit in the word that begins with AF.

#include "debugger/debug_view.hpp"

namespace machines {

// A new pure virtual in `DebugView` must be forwarded here or this class can't be instantiated. A
// new virtual with a default body compiles without a forwarder, but would then answer from the
// base class instead of the machine.
class ConditionView final : public debugger::DebugView {
public:
    // Keeps a reference and no copy, so the machine's view must outlive this object; a temporary
    // passed here would dangle.
    explicit ConditionView(const debugger::DebugView& machine) : machine_(machine) {}

    std::uint16_t register_value(debugger::RegisterId id) const override { return machine_.register_value(id); }
    std::uint8_t peek(std::uint16_t address) const override { return machine_.peek(address); }
    // An empty optional from the machine is passed on as empty, not turned into 0.
    std::optional<std::uint8_t> read_ram_page(std::uint16_t page, std::uint16_t offset) const override {
        return machine_.read_ram_page(page, offset);
    }
    std::uint8_t read_physical(std::uint16_t page, std::uint16_t offset) const override {
        return machine_.read_physical(page, offset);
    }
    std::uint32_t ram_size() const override { return machine_.ram_size(); }
    std::optional<std::uint32_t> ram_offset_at(std::uint16_t address) const override {
        return machine_.ram_offset_at(address);
    }
    std::uint8_t nextreg(std::uint8_t reg) const override { return machine_.nextreg(reg); }
    std::uint8_t nextreg_raw(std::uint8_t reg) const override { return machine_.nextreg_raw(reg); }
    bool flag(debugger::FlagIndex flag) const override {
        // Widening to 32 bits fills the upper half with zeros, so a bit position from 16 to 31
        // reads as clear. With AF at 0x0041, position 6 gives 0x0041 >> 6 = 1, hence true, while
        // position 1 gives 0x20, whose low bit is 0, hence false.
        const std::uint32_t word = machine_.register_value(debugger::RegisterId::AF);
        return ((word >> debugger::flag_bit(flag)) & 1) != 0;
    }
    std::uint16_t raster_position() const override { return machine_.raster_position(); }
    std::uint64_t total_tstates() const override { return machine_.total_tstates(); }
    std::vector<debugger::PcHistoryEntry> pc_history() const override { return machine_.pc_history(); }
    bool has_pc_history() const override { return machine_.has_pc_history(); }
    std::uint64_t divmmc_state() const override { return machine_.divmmc_state(); }
    std::uint64_t paging_state() const override { return machine_.paging_state(); }
    // The pointer is handed on as received, null included, and ownership doesn't change.
    const debugger::SldIndex* sld() const override { return machine_.sld(); }
    const debugger::SymbolTable* symbols() const override { return machine_.symbols(); }
    bool iff1() const override { return machine_.iff1(); }
    bool iff2() const override { return machine_.iff2(); }
    std::uint8_t interrupt_mode() const override { return machine_.interrupt_mode(); }
    bool halted() const override { return machine_.halted(); }
    std::optional<std::uint8_t> port_peek(std::uint16_t port) const override { return machine_.port_peek(port); }
    std::optional<std::uint16_t> port_read(std::uint16_t port) const override { return machine_.port_read(port); }
    std::optional<std::uint8_t> port_latch(std::uint16_t port) const override { return machine_.port_latch(port); }
    std::uint64_t copper_state() const override { return machine_.copper_state(); }
    std::array<std::uint64_t, 2> im2_counters_1() const override { return machine_.im2_counters_1(); }
    std::array<std::uint64_t, 2> im2_counters_2() const override { return machine_.im2_counters_2(); }
    std::array<std::uint64_t, 3> im2_counters_3() const override { return machine_.im2_counters_3(); }
    debugger::Im2OpenSource im2_open_source() const override { return machine_.im2_open_source(); }

private:
    const debugger::DebugView& machine_;
};

}  // namespace machines
