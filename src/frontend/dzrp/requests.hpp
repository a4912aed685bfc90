#pragma once
// Where the debug clients' requests meet the machine, on the emulation
// thread between frames: each DZRP request carried out and answered, and the
// pass that drains both request queues at the top of every frame-loop pass.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/requests.hpp"
#include "frontend/dzrp/exec_asm.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/frame_loop/start.hpp"
#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::dzrp {

// A snippet that has not returned after this many instructions is abandoned.
inline constexpr std::uint64_t kExecAsmInstructionLimit = 200'000'000;

// What a DZRP request works on.
struct RequestTarget {
    machines::Machine& machine;
    session::DebugSession& session;
    // Where pause notifications go; none: they are dropped.
    debugger::remote::BroadcastSender<debugger::remote::StopEvent>* stop_events = nullptr;
    std::uint64_t exec_asm_limit = kExecAsmInstructionLimit;
    // Set when the program is stopping; a running snippet is then abandoned.
    const std::atomic<bool>* stopping = nullptr;
    std::chrono::milliseconds exec_asm_time_limit = kExecAsmTimeLimit;
};

// The pause notification for the machine as it stands: its PC and the page
// mapped there.
debugger::remote::StopEvent stop_event(const machines::Machine& machine, std::string reason,
                                       std::uint8_t break_reason);

// The Init reply: no error and the program's name, or error 1 with the
// error's text in the name's place.
debugger::remote::Bytes init_reply(machines::MachineKind kind, std::optional<std::string_view> error);

// Carries out one request and answers through its reply channel.
void execute(debugger::remote::DzrpRequest request, const RequestTarget& target);

// Serves every waiting DZRP request, refusing changes while a controller
// other than "dzrp" holds control, then every waiting ZQP line; true when
// anything was taken from a queue.
bool execute_requests(frame_loop::FrameLoop& loop, std::uint64_t exec_asm_limit = kExecAsmInstructionLimit);

// While start-up waits with no machine: Init is answered with an error
// saying none runs yet, and so is every ZQP command but `help` and `quit`;
// the other DZRP requests are dropped, which sends their fallback replies.
void answer_without_machine(frame_loop::WaitingClients& clients);

}  // namespace frontend::dzrp
