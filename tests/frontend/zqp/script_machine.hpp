/*
 * Lets a test set what the machine reports to the debugger and read back the calls made on it. The
 * overrides answer from plain public fields and leave the emulated CPU alone, so pc and the frame
 * count change only when a test assigns them. Calls that would alter hooks, breakpoints or serial
 * faults are just appended to lists in the order they arrive.
 */
#pragma once
// A 48K whose debugger side is scripted: recorded Next events, a serial
// fault receiver that may be absent, a settable view (RAM size, registers,
// SLD index, symbols), and the event-hook and breakpoint calls recorded.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "debugger/fake_view.hpp"
#include "machines/spectrum48k.hpp"

namespace frontend::zqp::testing {

// The arguments of one set_event_hooks call, with the I/O watch split into its mode and ports.
struct EventHooksCall {
    std::uint16_t mask = 0;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> range;
    machines::IoWatch::Mode io_mode = machines::IoWatch::Mode::NotSet;
    std::vector<std::uint16_t> ports;
};

class ScriptMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;

    ScriptMachine()
        : Base({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}},
               std::array<machines::RomImage, 1>{rom_}) {}

    debugger::testing::FakeView view;
    std::vector<machines::HookEvent> events;
    std::vector<EventHooksCall> hook_calls;
    std::optional<machines::SerialFaultStatus> serial_status;  // none: no UART
    std::vector<std::uint64_t> serial_faults;
    std::vector<debugger::BreakpointSpec> added;
    std::vector<std::uint16_t> removed;
    bool breakpoints_on = false;
    // Empty until set_pc_history is called, which tells a call with false from no call at all.
    std::optional<bool> pc_history;
    std::uint32_t frames = 0;
    std::uint16_t program_counter = 0x8000;
    // Not owned: the test must keep the index and the symbol table alive while the machine uses
    // them.
    const debugger::SldIndex* sld_index = nullptr;
    const debugger::SymbolTable* symbol_table = nullptr;

    const debugger::DebugView& debug_view() const override { return view; }
    std::uint32_t frame_count() const override { return frames; }
    std::uint16_t pc() const override { return program_counter; }
    // Hands over the queued events and leaves the list empty, so each event is delivered once.
    std::vector<machines::HookEvent> take_events() override { return std::exchange(events, {}); }
    void set_event_hooks(std::uint16_t mask, std::optional<std::pair<std::uint16_t, std::uint16_t>> range,
                         machines::IoWatch io_watch) override {
        hook_calls.push_back({mask, range, io_watch.mode, io_watch.ports});
    }
    std::optional<machines::SerialFaultStatus> serial_fault_status() const override { return serial_status; }
    std::uint32_t inject_serial_fault(std::uint64_t fault) override {
        serial_faults.push_back(fault);
        return 0;
    }
    std::uint16_t add_breakpoint(const debugger::BreakpointSpec& entry) override {
        added.push_back(entry);
        // Ids are the count of specs added so far, starting at 1; a removal only records the id
        // and never shrinks the list, so ids are not reused.
        return static_cast<std::uint16_t>(added.size());
    }
    void remove_breakpoint(std::uint16_t id) override { removed.push_back(id); }
    void set_breakpoints_active(bool active) override { breakpoints_on = active; }
    void set_pc_history(bool enabled) override { pc_history = enabled; }
    const debugger::SldIndex* sld() const override { return sld_index; }
    const debugger::SymbolTable* symbols() const override { return symbol_table; }

private:
    // Static because the base class is constructed before any ordinary member, and the constructor
    // passes this image to it.
    static inline const std::array<std::uint8_t, 16384> rom_{};
};

}  // namespace frontend::zqp::testing
