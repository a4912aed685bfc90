#pragma once
// Pushed ZQP events: the text line of a stop, the JSON objects of stops,
// script log lines and lost events, the JSON reply to a line that could not
// be read, and the step that turns one receive into output and advances the connection's event counter.

#include <cstdint>
#include <string>
#include <string_view>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/socket.hpp"

namespace debugger::zqp {

// "*stopped pc=8000 reason=bp id=3 at=main.asm:12", the source with its
// controls escaped so that the event stays one line
std::string render_text(const remote::ZqpEvent::Stopped& stopped);
// "*script error <message>", the message's controls escaped so that the
// event stays one line
std::string render_script_error(const remote::ZqpEvent::ScriptLog& log);
// One compact object with its keys in ascending byte order.
std::string render_json(const remote::ZqpEvent& event, std::uint64_t sequence);
std::string render_lost(std::uint64_t count, std::uint64_t sequence);
// The reply to a line that could not be read, for a JSON client.
std::string render_invalid_request(std::string_view message);

enum class EventOutcome { Continue, ReceiverClosed };

// Renders one receive (not Empty) into `out`, each rendering followed by an
// empty line; `sequence` counts delivered and lost events, saturating.
EventOutcome write_reply(remote::OutputBuffer& out, const remote::BroadcastReceived<remote::ZqpEvent>& received,
                         bool json_mode, std::uint64_t& sequence);

}  // namespace debugger::zqp
