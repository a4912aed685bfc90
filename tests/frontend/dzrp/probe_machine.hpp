#pragma once
// A 48K for the request tests that can pose as another model, show a page at
// every address, carry a call stack and a Next-like debug view, and keeps
// its interrupt flip-flops and halted flag settable as the Next does.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "debugger/fake_view.hpp"
#include "frontend/paged_view.hpp"
#include "machines/spectrum48k.hpp"

namespace frontend::dzrp {

class ProbeMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;

    ProbeMachine()
        : Base({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}},
               std::array<machines::RomImage, 1>{rom_}) {}

    machines::MachineKind posing_as = machines::MachineKind::Spectrum48K;
    std::optional<std::uint8_t> page;           // the 8 KB page, and the bank, at every address
    std::vector<machines::CallStackEntry> stack;  // innermost first
    const debugger::DebugView* view = nullptr;  // the machine's own when none
    std::uint64_t sprite_clip = 0;

    machines::MachineKind kind() const override { return posing_as; }
    std::optional<std::uint8_t> mmu_page_at(std::uint16_t) const override { return page; }
    std::optional<std::uint8_t> bank_at(std::uint16_t address) const override {
        return page ? page : Base::bank_at(address);
    }
    std::vector<machines::CallStackEntry> call_stack() const override { return stack; }
    const debugger::DebugView& debug_view() const override { return view ? *view : paged_view_; }
    std::uint64_t sprite_clip_and_control() const override { return sprite_clip; }
    bool halted() const override { return z80::halted(cpu()); }
    void set_halted(bool halted) override { z80::set_halted(cpu(), halted); }
    void set_iff(bool iff1, bool iff2) override {
        cpu().registers.iff1 = iff1;
        cpu().registers.iff2 = iff2;
    }

    const std::vector<debugger::Breakpoints::Entry>& breakpoints(debugger::BreakKind kind) const {
        return bus().breakpoints.list(kind);
    }
    bool breakpoints_active() const { return bus().breakpoints.is_active(); }

private:
    static inline const std::array<std::uint8_t, 16384> rom_{};  // NOPs
    test_support::PagedView paged_view_{Base::debug_view(), page};
};

}  // namespace frontend::dzrp
