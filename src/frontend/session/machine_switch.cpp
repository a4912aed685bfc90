/*
 * Keeps the record of one machine switch at a time: a request makes it pending, and each way of
 * ending it goes through `finish`, which acts only on a pending record, so the first ending
 * stands.
 */
#include "frontend/session/machine_switch.hpp"

#include <limits>
#include <utility>

namespace frontend::session {

common::Result<void> MachineSwitch::request(std::string_view machine_word) {
    if (pending()) return common::Error("machine switch already pending");
    // Checked before any field changes, so a refusal leaves the previous record as it was and the
    // increment cannot wrap to 0.
    if (next_sequence == std::numeric_limits<std::uint64_t>::max()) {
        return common::Error("machine-switch sequence exhausted");
    }
    ++next_sequence;
    target = std::string(machine_word);
    message.reset();
    note.reset();
    sequence = next_sequence;
    state = SwitchState::Pending;
    return {};
}

common::Result<void> MachineSwitch::request_from_desktop(std::string_view machine_word) {
    if (pending()) {
        if (*target == machine_word) return {};
        // The old request must end first, as `request` refuses while one is pending.
        fail("machine switch superseded");
    }
    return request(machine_word);
}

void MachineSwitch::fail(std::string_view text) { finish(SwitchState::Cancelled, std::string(text)); }

void MachineSwitch::mark_done() { finish(SwitchState::Done, std::nullopt); }

void MachineSwitch::mark_failed(std::string_view error_text) { finish(SwitchState::Failed, std::string(error_text)); }

void MachineSwitch::finish(SwitchState end, std::optional<std::string> reason) {
    if (!pending()) return;
    state = end;
    message = std::move(reason);
}

}  // namespace frontend::session
