/*
 * Copies the machine's registers, disassembly and memory into the shared state for display, then
 * flags the view as updated.
 */
#include "frontend/zqp/pause_view.hpp"

#include <algorithm>

namespace frontend::zqp {

void refresh_pause_view(session::SharedState& shared, machines::Machine& machine) {
    shared.registers = machine.registers();
    // The registers are refreshed first because their PC is the fallback anchor.
    shared.disassembly = machine.disassemble(shared.disassembly_anchor.value_or(shared.registers.pc), kPauseViewLines);
    const machines::Bytes bytes = machine.read_memory(shared.memory_view_address, shared.memory_view.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), shared.memory_view.size()), shared.memory_view.begin());
    shared.debugger_view_updated = true;
}

}  // namespace frontend::zqp
