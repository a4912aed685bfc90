#pragma once
// A real 48K for run-control tests: a small ROM whose RST 38h returns at
// once, a program assembled with pasmo in RAM, and hooks to watch frames,
// fail the state save and record the listings asked for.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/frame_loop/machine_loop.hpp"
#include "machines/spectrum48k.hpp"
#include "support/broadcast.hpp"
#include "support/paths.hpp"

namespace frontend::frame_loop {

// Index of the program counter for Machine::set_register.
inline constexpr std::uint8_t kRegisterPc = 0;

class Program48K final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;

    Program48K() : Base({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}}, roms()) {}

    // Called after each whole frame with the count of frames run so far.
    std::function<void(std::uint32_t)> after_frame;
    std::atomic<std::uint32_t> frames_run{0};
    bool fail_save = false;
    mutable std::vector<std::pair<std::uint16_t, std::size_t>> listings;  // address, lines asked for

    // Puts the assembled program (its ORG first) at `origin` and starts it there.
    void load(std::string_view source, std::uint16_t origin = 0x8000) {
        write_memory(origin, test_support::assemble(source));
        set_register(kRegisterPc, origin);
    }

    void run_frame() override {
        Base::run_frame();
        const std::uint32_t count = ++frames_run;
        if (after_frame) after_frame(count);
    }
    common::Result<machines::Bytes> save_state(bool compress) override {
        if (fail_save) return common::Error("no room for the state");
        return Base::save_state(compress);
    }
    std::vector<debugger::DisasmLine> disassemble(std::uint16_t address, std::size_t count) const override {
        listings.emplace_back(address, count);
        return Base::disassemble(address, count);
    }

private:
    // DI; HALT at 0000, RET at 0038.
    static std::span<const machines::RomImage> roms() {
        static const std::vector<std::uint8_t> rom = test_support::assemble("org 0\n di\n halt\n ds 38h - $\n ret\n");
        static const std::array<machines::RomImage, 1> images{rom};
        return images;
    }
};

// A frame-loop record around a Program48K, with the event channels live.
struct ProgramLoop : MachineLoop<Program48K> {
    void post(session::DebuggerRequest request) {
        std::lock_guard lock(loop.shared->mutex);
        loop.shared->debugger_request = std::move(request);
    }

    std::vector<debugger::remote::StopEvent> stop_events() { return test_support::received_so_far(*stops); }
};

}  // namespace frontend::frame_loop
