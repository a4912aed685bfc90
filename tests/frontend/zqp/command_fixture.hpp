#pragma once
// A machine with a debug session, driven through the text dispatcher as a
// client would drive it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/run/sld_annotations.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/machine_interface.hpp"
#include "support/paths.hpp"

namespace frontend::zqp {

class Commands {
    std::unique_ptr<machines::Machine> machine_;  // before the context that refers to it

public:
    explicit Commands(std::unique_ptr<machines::Machine> machine) : machine_(std::move(machine)) {}

    // A 48K on a blank ROM.
    static std::unique_ptr<machines::Machine> spectrum48k() {
        return std::make_unique<machines::Spectrum48K>(std::vector<std::uint8_t>(16384, 0));
    }
    // A 128K on blank ROMs.
    static std::unique_ptr<machines::Machine> spectrum128k() {
        static const std::vector<std::uint8_t> rom(16384, 0);
        return std::make_unique<machines::Spectrum128K>(rom, rom);
    }
    // A Next without its boot ROM.
    static std::unique_ptr<machines::spectrum_next::SpectrumNextMachine> next() {
        return std::make_unique<machines::spectrum_next::SpectrumNextMachine>(
            machines::spectrum_next::SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    }

    machines::Machine& machine() { return *machine_; }
    session::DebugSession session;
    std::optional<machines::MachineKind> requested_machine;
    CommandContext context{*machine_, session, nullptr, requested_machine, &run::arm_sld_annotations};

    std::string run(std::string_view line) { return execute_text_command(line, context); }

    // Places `program` at its origin and points PC there, with the stack at 0xFF00.
    void load(std::uint16_t origin, const std::vector<std::uint8_t>& program) {
        machine_->write_memory(origin, program);
        machine_->set_register(0, origin);
        machine_->set_register(1, 0xFF00);
    }
};

}  // namespace frontend::zqp
