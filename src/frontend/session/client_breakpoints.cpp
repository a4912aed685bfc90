/*
 * Carries a DZRP client's breakpoints over to another machine and keeps new ids clear of those the
 * client still holds. Each breakpoint is tried under its old id, and its text and condition are
 * copied to the new session only once the machine has accepted it. Ids dropped because of their
 * bank join the held ones, which add_breakpoint then steps over.
 */
#include "frontend/session/client_breakpoints.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.hpp"

namespace frontend::session {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

}  // namespace

debugger::BreakpointSpec client_breakpoint_spec(machines::MachineKind kind, const ClientBreakpoint& breakpoint) {
    if (breakpoint.bank) return machines::bank_breakpoint(kind, *breakpoint.bank, breakpoint.address);
    return {debugger::BreakKind::Execute, 0, breakpoint.address, 0};
}

void place_client_breakpoints(const DebugSession& before, DebugSession& after, machines::Machine& machine) {
    // Ids held since an earlier switch stay held through this one too.
    after.dzrp_held_ids = before.dzrp_held_ids;
    std::vector<std::string> dropped;
    std::vector<std::uint16_t> ids;
    for (const auto& [id, breakpoint] : before.dzrp_breakpoints) {
        if (!before.temporary_breakpoints.contains(id)) ids.push_back(id);
    }
    // Sorting makes placement, warnings and the note run by ascending id, whatever order the
    // container yields.
    std::sort(ids.begin(), ids.end());
    const machines::MachineKind kind = machine.kind();
    for (const std::uint16_t id : ids) {
        const ClientBreakpoint& wanted = before.dzrp_breakpoints.at(id);
        if (wanted.bank && !machines::bank_can_be_at(kind, *wanted.bank, wanted.address)) {
            logger()->warn("dzrp: breakpoint {} (${:04X} in bank {}) dropped: the {} never has bank {} there", id,
                           wanted.address, *wanted.bank, machines::display_name(kind), *wanted.bank);
            dropped.push_back(fmt::format("{} (${:04X} in bank {})", id, wanted.address, *wanted.bank));
            after.dzrp_held_ids.insert(id);
            continue;
        }
        // Here the id already belongs to another entry on the new machine, so unlike in the bank
        // case it is not added to the held ones.
        if (!machine.add_breakpoint_with_id(client_breakpoint_spec(kind, wanted), id)) {
            logger()->warn("dzrp: breakpoint {} (${:04X}) dropped: the {} has given its id to another", id,
                           wanted.address, machines::display_name(kind));
            dropped.push_back(fmt::format("{} (${:04X})", id, wanted.address));
            continue;
        }
        machine.set_breakpoints_active(true);
        after.dzrp_breakpoints.emplace(id, wanted);
        if (const auto entry = before.breakpoints.find(id); entry != before.breakpoints.end()) {
            after.breakpoints.emplace(id, entry->second);
        }
        if (const auto condition = before.conditions.find(id); condition != before.conditions.end()) {
            after.conditions.emplace(id, condition->second);
        }
    }
    if (dropped.empty()) return;
    std::optional<std::string>& note = after.machine_switch.note;
    // Text already in the note is kept in front: "x" becomes "x; DZRP breakpoints dropped: 3
    // ($8000)".
    note = fmt::format("{}DZRP breakpoints dropped: {}", note ? *note + "; " : std::string(), fmt::join(dropped, ", "));
}

std::uint16_t add_breakpoint(machines::Machine& machine, const DebugSession& session,
                             const debugger::BreakpointSpec& breakpoint) {
    std::uint16_t id = machine.add_breakpoint(breakpoint);
    // A held id given out is taken back and numbering goes on past it; the
    // bound matters only when every id is taken.
    for (std::size_t met = 0; id != 0 && session.dzrp_held_ids.contains(id) && met < session.dzrp_held_ids.size();
         ++met) {
        // With 5 and 6 held and 5 given out, numbering restarts at 6, then at 7, and 7 is
        // returned. An id of 0 ends the loop and goes to the caller as it is.
        machine.remove_breakpoint(id);
        machine.number_breakpoints_from(static_cast<std::uint16_t>(id + 1));
        id = machine.add_breakpoint(breakpoint);
    }
    return id;
}

}  // namespace frontend::session
