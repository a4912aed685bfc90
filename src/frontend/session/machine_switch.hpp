#pragma once
// A request to replace the running machine by another model. The frame loop
// carries it out at the start of its next pass; the record outlives the
// switch so that the client that asked can read how it ended.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace frontend::session {

enum class SwitchState : std::uint8_t {
    Pending = 0,
    Done = 1,
    Failed = 2,
    Cancelled = 3,
};

struct MachineSwitch {
    // Machine word of the requested model ("16k" … "next"); none until the
    // first request, and the other fields mean nothing until then.
    std::optional<std::string> target;
    // Why the request did not complete (failed and cancelled only).
    std::optional<std::string> message;
    // What a switch that is done cost the old machine ("…" for a client's
    // reply); none when it cost nothing.
    std::optional<std::string> note;
    std::uint64_t sequence = 0;  // number of this request, from 1
    SwitchState state = SwitchState::Pending;
    std::uint64_t next_sequence = 0;  // the last number handed out

    bool pending() const { return target.has_value() && state == SwitchState::Pending; }

    // Starts a new request; refused while one is pending and once every
    // sequence number was handed out.
    common::Result<void> request(std::string_view machine_word);
    // The desktop's choice of model: the pending request stands when it names
    // the same model, else it is cancelled as superseded before the new one.
    common::Result<void> request_from_desktop(std::string_view machine_word);

    // Each ends a pending request and does nothing when none is pending.
    void fail(std::string_view text);               // cancelled with this reason
    void mark_done();                               // the new machine runs
    void mark_failed(std::string_view error_text);  // the build failed: its full chained text

private:
    void finish(SwitchState end, std::optional<std::string> reason);
};

}  // namespace frontend::session
