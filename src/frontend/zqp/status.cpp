/*
 * Builds the JSON status object from a machine and its debug session, and the smaller objects it
 * is made of. status_object gathers registers, memory banks, stop position and session state in
 * one pass and changes neither machine nor session. Parts that do not apply are null rather than
 * left out, except "halt", which appears among the registers only during a HALT.
 */
#include "frontend/zqp/status.hpp"

#include <unistd.h>

#include "frontend/zqp/state_commands.hpp"
#include "frontend/zqp/replies.hpp"
#include "machines/dev_views.hpp"

namespace frontend::zqp {
namespace {

nlohmann::json banks_json(const machines::Machine& machine) {
    machines::OverlaySlots slots{};
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        // Slots are 8 KB apart, so slot 3 is asked for at 0x6000. A slot for which the machine
        // reports no page keeps the zeros it was initialised with.
        if (const auto page = machine.mmu_page_at(static_cast<std::uint16_t>(slot * 0x2000))) slots[slot] = {1, *page};
    }
    return machines::overlay_slot_list(slots);
}

}  // namespace

nlohmann::json source_json(const std::optional<debugger::SourcePosition>& position) {
    if (!position) return nullptr;
    return {{"column", column_span_json(position->columns)}, {"file", position->file}, {"line", position->line}};
}

nlohmann::json address_source_json(const machines::Machine& machine, std::uint16_t address) {
    return source_json(debugger::source_at(machine.debug_view(), address));
}

nlohmann::json registers_json(const machines::RegisterSnapshot& r) {
    nlohmann::json registers = {{"af", r.af},   {"bc", r.bc},   {"de", r.de},   {"hl", r.hl},
                                {"ix", r.ix},   {"iy", r.iy},   {"sp", r.sp},   {"pc", r.pc},
                                {"af2", r.af2}, {"bc2", r.bc2}, {"de2", r.de2}, {"hl2", r.hl2},
                                {"i", r.i},     {"r", r.r},     {"im", r.im},
                                {"iff", (r.iff1 != 0 ? 1 : 0) | (r.iff2 != 0 ? 2 : 0)}};
    // Present while the CPU halts.
    if (r.halted != 0) registers["halt"] = 1;
    return registers;
}

nlohmann::json status_object(const machines::Machine& machine, const session::DebugSession& session) {
    // One snapshot serves both "registers" and the stop's "pc", so the two agree within a reply.
    const machines::RegisterSnapshot registers = machine.registers();
    // Stays null while the machine runs: a stop reason and source line are given only for a paused
    // session.
    nlohmann::json stop = nullptr;
    if (session.paused) {
        stop = {{"pc", registers.pc},
                {"reason", session.stop_reason},
                {"source", address_source_json(machine, registers.pc)}};
    }
    const auto physical = physical::memory_info(machine);
    nlohmann::json controller = nullptr;
    // Null when nobody holds control of the session.
    if (session.control.holder) controller = *session.control.holder;
    return {{"banks", banks_json(machine)},
            {"controller", std::move(controller)},
            {"frame", machine.frame_count()},
            {"frame_run", bounded_run_json(session)},
            {"machine", machines::label(machine.kind())},
            {"machine_switch", machine_switch_json(session)},
            {"paused", session.paused},
            {"physical_memory", physical ? *physical : nlohmann::json(nullptr)},
            {"process_id", static_cast<std::int64_t>(::getpid())},
            {"protocol", kStructuredProtocol},
            {"registers", registers_json(registers)},
            {"stop", std::move(stop)}};
}

std::string status_command(const Words&, CommandContext& context) {
    return json_text(status_object(context.machine, context.session));
}

}  // namespace frontend::zqp
