#pragma once
// Memory access of the test runner. Writes go through the current MMU
// mapping into RAM only, without the CPU (no T-states, watchpoints or
// contention); reads see what the CPU would read. A physical address reaches
// its page through slot 7, which gets the set-up mapping back afterwards.

#include <cstdint>
#include <optional>
#include <variant>

#include "frontend/test_runner/test_case.hpp"
#include "machines/spectrum_next/machine_interface.hpp"

namespace frontend::test_runner {

using machines::spectrum_next::SpectrumNextMachine;

inline constexpr std::uint16_t kWindowBase = 0xE000;
inline constexpr std::uint32_t kPageSize = 0x2000;

// Slot 7 moved to the page of each physical address asked for, and put back
// to `restore_page` when the window closes.
class PhysicalWindow {
public:
    PhysicalWindow(SpectrumNextMachine& machine, std::uint8_t restore_page)
        : machine_(machine), restore_page_(restore_page) {}
    PhysicalWindow(const PhysicalWindow&) = delete;
    PhysicalWindow& operator=(const PhysicalWindow&) = delete;
    ~PhysicalWindow() { (void)machine_.set_mmu_slot(7, restore_page_); }

    // The CPU address of physical byte `p` with its page (p / 8K, modulo 256)
    // in slot 7; none when the machine cannot map that page.
    std::optional<std::uint16_t> map(std::uint64_t p) {
        const auto page = static_cast<std::uint8_t>(p / kPageSize);
        if (mapped_ != page) {
            if (!machine_.set_mmu_slot(7, page)) {
                mapped_ = kNone;
                return std::nullopt;
            }
            mapped_ = page;
        }
        return static_cast<std::uint16_t>(kWindowBase + p % kPageSize);
    }

private:
    SpectrumNextMachine& machine_;
    std::uint8_t restore_page_;
    static constexpr int kNone = -1;
    int mapped_ = kNone;  // the page slot 7 holds for the window
};

inline void write_byte(SpectrumNextMachine& machine, std::uint16_t address, std::uint8_t byte) {
    machine.write_memory(address, {&byte, 1});
}

// `count` bytes, byte i being `byte_at(i)`, from a logical address (wrapping
// at 0x10000) or a physical one.
template <typename ByteAt>
void write_span(SpectrumNextMachine& machine, const SpanLocation& location, std::uint64_t count, ByteAt byte_at,
                std::uint8_t slot7_page) {
    if (count == 0) return;
    if (const auto* logical = std::get_if<LogicalAddress>(&location)) {
        for (std::uint64_t i = 0; i < count; ++i) {
            write_byte(machine, static_cast<std::uint16_t>(logical->address + i), byte_at(i));
        }
        return;
    }
    const std::uint64_t base = std::get<PhysicalAddress>(location).address;
    PhysicalWindow window(machine, slot7_page);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (const auto at = window.map(base + i)) write_byte(machine, *at, byte_at(i));
    }
}

// Calls `visit(i, byte)` for `count` bytes read from the location. A page
// the machine cannot map reads as 0xFF.
template <typename Visit>
void read_span(SpectrumNextMachine& machine, const SpanLocation& location, std::uint64_t count, Visit visit,
               std::uint8_t slot7_page) {
    if (count == 0) return;
    if (const auto* logical = std::get_if<LogicalAddress>(&location)) {
        for (std::uint64_t i = 0; i < count; ++i) {
            visit(i, machine.next().peek_mapped_byte(static_cast<std::uint16_t>(logical->address + i)));
        }
        return;
    }
    const std::uint64_t base = std::get<PhysicalAddress>(location).address;
    PhysicalWindow window(machine, slot7_page);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto at = window.map(base + i);
        visit(i, at ? machine.next().peek_mapped_byte(*at) : std::uint8_t{0xFF});
    }
}

}  // namespace frontend::test_runner
