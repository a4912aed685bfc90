/*
 * Carries out one DZRP request at a time on the machine and its debug session, answering through
 * the reply object the request brought, where it has one. The request's type picks the work;
 * announced stops go out separately, as events on the target's stop_events. Breakpoints set for
 * the client are recorded in session.dzrp_breakpoints, and a pause that is the client's own is
 * noted after the request has run. Once the client has gone, end_session uses both records to undo
 * its work and leave a pause made by others alone.
 */
#include "frontend/dzrp/requests.hpp"

#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/version.hpp"
#include "debugger/condition.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/dzrp/commands.hpp"
#include "frontend/dzrp/exec_asm.hpp"
#include "frontend/dzrp/registers.hpp"
#include "frontend/session/client_breakpoints.hpp"
#include "frontend/session/run_to.hpp"
#include "frontend/session/step_over.hpp"
#include "frontend/zqp/breakpoint_commands.hpp"
#include "frontend/zqp/control.hpp"

namespace frontend::dzrp {
namespace {

using debugger::remote::Bytes;
using debugger::remote::Done;
using debugger::remote::DzrpRequest;
using debugger::remote::StopEvent;
using machines::MachineKind;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::dzrp");
    return instance;
}

// DZRP break reasons of the pause notification.
constexpr std::uint8_t kNoReason = 0;
constexpr std::uint8_t kManualBreak = 1;
constexpr std::uint8_t kOtherReason = 255;

// Step modes of CONTINUE. A value outside these three is logged and run as kContinue.
constexpr std::uint8_t kContinue = 0;
constexpr std::uint8_t kStepOver = 1;
constexpr std::uint8_t kStepOut = 2;

constexpr std::uint16_t kUlaPort = 0x00FE;

// Without a stop_events receiver the event is dropped. The event takes its address from the
// machine at the time of the call, so a step must be made before it is announced.
void notify(const RequestTarget& target, std::string reason, std::uint8_t break_reason) {
    if (target.stop_events == nullptr) return;
    target.stop_events->send(stop_event(target.machine, std::move(reason), break_reason));
}

// The 128K, +2A and +3 share type 3. The switch has no default, so compilers that check enum
// switches can point out a new kind; 0 is left for values outside the enumeration.
std::uint8_t machine_type(MachineKind kind) {
    switch (kind) {
        case MachineKind::Spectrum16K: return 1;
        case MachineKind::Spectrum48K: return 2;
        case MachineKind::Spectrum128K:
        case MachineKind::SpectrumPlus2A:
        case MachineKind::SpectrumPlus3: return 3;
        case MachineKind::SpectrumNext: return 4;
    }
    return 0;
}


// Drops the reason of the last stop together with the pause, so that a running session does not
// carry a stale one.
void resume(session::DebugSession& session) {
    session.stop_reason.clear();
    session.paused = false;
}

// Sets the temporary breakpoints, then acts on the step mode, and answers last: a step completed
// here, or one that cannot start, is announced before the reply is sent.
void continue_running(DzrpRequest::Continue& request, const RequestTarget& target) {
    machines::Machine& machine = target.machine;
    session::DebugSession& session = target.session;
    machine.set_breakpoints_active(true);
    // Temporary breakpoints are listed as ZQP's own are, named after the ZQP
    // command that does the same ("dzrp runto 8003"): the id a stop names is listed.
    const auto label = [](std::string_view verb, std::uint16_t address) {
        return fmt::format("dzrp {} {:04X}", verb, address);
    };
    // Either address may be absent. They are set before the mode is looked at, so a step over or
    // step out has them in place too, and their ids are recorded for end_session to remove.
    for (const auto address : {request.breakpoint1, request.breakpoint2}) {
        if (!address) continue;
        const std::uint16_t id = session::add_temporary_breakpoint(machine, session, *address, label("runto", *address));
        session.dzrp_breakpoints.emplace(id, session::ClientBreakpoint{*address});
    }
    if (request.mode == kStepOver) {
        // With a target address the step is handed to run_to and its id recorded as the client's.
        // Without one, a single instruction is executed here and the session is not resumed.
        if (const auto after = session::step_over_target(machine, machine.pc())) {
            session.dzrp_breakpoints.emplace(session::run_to(machine, session, *after, label("next", *after)),
                                             session::ClientBreakpoint{*after});
        } else {
            machine.step_instruction();
            notify(target, "step", kNoReason);
        }
    } else if (request.mode == kStepOut) {
        const auto frames = machine.call_stack();
        // The front frame's address is the target. Without frames there is nowhere to run to, so
        // the session is not resumed and the client is told so with kOtherReason.
        if (frames.empty()) {
            notify(target, "call stack empty", kOtherReason);
        } else {
            const std::uint16_t address = frames.front().address;
            session.dzrp_breakpoints.emplace(session::run_to(machine, session, address, label("finish", address)),
                                             session::ClientBreakpoint{address});
        }
    } else {
        if (request.mode != kContinue) {
            logger()->warn("dzrp: CONTINUE step mode {} unknown — continuing", request.mode);
        }
        resume(session);
    }
    std::move(request.reply).send(Done{});
}

// A condition that does not parse refuses the breakpoint: id 0.
void add_breakpoint(DzrpRequest::AddBreakpoint& request, const RequestTarget& target) {
    machines::Machine& machine = target.machine;
    std::optional<debugger::Condition> condition;
    if (!request.condition.empty()) {
        // Parsed before the breakpoint is added, so a refusal leaves nothing to take back.
        auto parsed = debugger::Condition::parse(request.condition);
        if (!parsed) {
            logger()->warn("dzrp: breakpoint at ${:04X} — condition \"{}\" not understood ({}); refused",
                           request.address, debugger::dzrp::escape_text(request.condition),
                           parsed.error().to_string());
            std::move(request.reply).send(std::nullopt);
            return;
        }
        // From here on the breakpoint is set: unknown symbols, unlike a parse error, are only
        // logged.
        condition = std::move(parsed).value();
        // The reply has no room for a warning: the log has it.
        for (const std::string& name :
             debugger::condition::check::unknown_symbols(condition->root(), target.machine.debug_view())) {
            logger()->warn("dzrp: breakpoint at ${:04X} — {}", request.address, zqp::unknown_symbol_text(name));
        }
    }
    const session::ClientBreakpoint wanted{request.address, request.page};
    const std::uint16_t id =
        session::add_breakpoint(machine, target.session, session::client_breakpoint_spec(machine.kind(), wanted));
    machine.set_breakpoints_active(true);
    // The condition is filed under the id, so it has to wait until add_breakpoint has returned
    // one.
    if (condition) target.session.set_breakpoint_condition(id, {request.condition, std::move(*condition)});
    // Page 5 and address 0x8003 give "dzrp pc 05:8003"; without a page the label is "dzrp pc
    // 8003".
    target.session.set_breakpoint(id, session::AddressKind::Cpu, request.address,
                                  request.page ? fmt::format("dzrp pc {:02X}:{:04X}", *request.page, request.address)
                                               : fmt::format("dzrp pc {:04X}", request.address));
    target.session.dzrp_breakpoints.emplace(id, wanted);
    std::move(request.reply).send(id);
}

// The client has gone: the breakpoints its session set go with it, and a
// pause it made is lifted; another's stays. Control handed to "dzrp" returns,
// paused, to whoever takes it next.
void end_session(const RequestTarget& target) {
    session::DebugSession& session = target.session;
    // The ids are copied out first so that the removals do not run while dzrp_breakpoints is being
    // walked.
    std::vector<std::uint16_t> ids;
    for (const auto& [id, breakpoint] : session.dzrp_breakpoints) ids.push_back(id);
    for (const std::uint16_t id : ids) {
        target.machine.remove_breakpoint(id);
        session.remove_breakpoint(id);
    }
    session.dzrp_held_ids.clear();
    // Asked before dzrp_pause is reset, while the note of the client's pause is still there.
    const bool its_pause = session.dzrp_made_pause();
    session.dzrp_pause.reset();
    // Control held by "dzrp" is released and the session left paused. Otherwise the client's own
    // pause is lifted if nobody holds control; in the remaining cases the pause state stays as it
    // was found.
    if (session.control.holder == zqp::control::kDzrp) {
        (void)zqp::control::release(session.control, zqp::control::kDzrp);
        session.pause();
    } else if (its_pause && !session.control.holder) {
        resume(session);
    }
}

// Clip x1, x2, y1, y2 and the sprite control byte, from the low byte up.
std::array<std::uint8_t, 5> clip_bytes(std::uint64_t packed) {
    std::array<std::uint8_t, 5> bytes{};
    // Byte i comes from bits 8i to 8i+7, so 0x03BF00FF00 gives 00, FF, 00, BF, 03.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(packed >> (8 * i));
    return bytes;
}

}  // namespace

// The layout is an error flag, three fixed bytes, the machine type, then text closed by a zero
// byte. The text is the error when there is one, otherwise the program's name and release; the
// machine type is filled in either way.
Bytes init_reply(MachineKind kind, std::optional<std::string_view> error) {
    Bytes reply{static_cast<std::uint8_t>(error ? 1 : 0), 2, 1, 0, machine_type(kind)};
    const std::string name =
        error ? std::string(*error) : fmt::format("Quorlan v{}", common::release);
    reply.insert(reply.end(), name.begin(), name.end());
    reply.push_back(0);
    return reply;
}

// The bank goes out one higher, so bank 5 is sent as 6 and 0 is left to mean no bank.
StopEvent stop_event(const machines::Machine& machine, std::string reason, std::uint8_t break_reason) {
    const std::uint16_t pc = machine.pc();
    const auto bank = machine.bank_at(pc);
    // The Next's page 255 wraps to 0, "no bank", like its ROM slots.
    return StopEvent{std::move(reason), pc, break_reason,
                     bank ? static_cast<std::uint8_t>(*bank + 1) : std::uint8_t{0}};
}

void execute(DzrpRequest request, const RequestTarget& target) {
    machines::Machine& machine = target.machine;
    session::DebugSession& session = target.session;
    // Served before the visit, with an early return: a pause made by end_session must not reach
    // the note_dzrp_pause call at the end, which would credit it to a client that has gone.
    if (std::holds_alternative<DzrpRequest::ClientGone>(request.operation)) {
        end_session(target);
        return;
    }
    // A pause the request makes, or one the session made and keeps, is the
    // session's; one it finds stays whoever's it was.
    const bool was_paused = session.paused;
    const bool its_pause = session.dzrp_made_pause();
    // The operation is visited by reference because its reply is moved from when sent; each branch
    // that answers does so once.
    std::visit(
        [&](auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, DzrpRequest::Init>) {
                std::move(op.reply).send(init_reply(machine.kind(), std::nullopt));
                machine.set_breakpoints_active(true);
                // Unlike Pause, Init sends no stop event: the client gets only the reply.
                session.pause();
            } else if constexpr (std::is_same_v<T, DzrpRequest::ClientGone>) {
                // served above
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetRegisters>) {
                std::move(op.reply).send(register_reply(machine));
            } else if constexpr (std::is_same_v<T, DzrpRequest::SetRegister>) {
                set_register(machine, op.register_number, op.value);
                std::move(op.reply).send(Done{});
            } else if constexpr (std::is_same_v<T, DzrpRequest::ReadMemory>) {
                std::move(op.reply).send(machine.read_memory(op.address, op.length));
            } else if constexpr (std::is_same_v<T, DzrpRequest::WriteMemory>) {
                machine.write_memory(op.address, op.data);
                std::move(op.reply).send(Done{});
            } else if constexpr (std::is_same_v<T, DzrpRequest::Continue>) {
                continue_running(op, target);
            } else if constexpr (std::is_same_v<T, DzrpRequest::Pause>) {
                session.pause();
                std::move(op.reply).send(Done{});
                notify(target, "pause", kManualBreak);
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSprites>) {
                std::move(op.reply).send(machine.sprite_attributes(op.first, op.count));
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSpritePatterns>) {
                std::move(op.reply).send(machine.sprite_patterns(op.first, op.count));
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSpritePalette>) {
                std::move(op.reply).send(machine.sprite_palette());
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSpriteClip>) {
                std::move(op.reply).send(clip_bytes(machine.sprite_clip_and_control()));
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetNextReg>) {
                std::move(op.reply).send(machine.debug_view().nextreg(op.number));
            } else if constexpr (std::is_same_v<T, DzrpRequest::SetBorder>) {
                // The border colour is the low three bits of the ULA port, so colour 9 is written
                // as 1 and the upper bits go out as 0.
                machine.write_port(kUlaPort, op.colour & 7);
                std::move(op.reply).send(Done{});
            } else if constexpr (std::is_same_v<T, DzrpRequest::PortRead>) {
                std::move(op.reply).send(machine.read_port(op.port));
            } else if constexpr (std::is_same_v<T, DzrpRequest::PortWrite>) {
                machine.write_port(op.port, op.value);
                std::move(op.reply).send(Done{});
            } else if constexpr (std::is_same_v<T, DzrpRequest::SetInterrupts>) {
                machine.set_interrupts_enabled(op.enabled);
                std::move(op.reply).send(Done{});
            } else if constexpr (std::is_same_v<T, DzrpRequest::SetSlot>) {
                auto set = machine.set_mmu_slot(op.slot, op.bank);
                // Logged before the result is moved into the reply, after which its error should
                // not be read. The client gets the result whether or not it succeeded.
                if (!set) {
                    logger()->warn("dzrp: SET_SLOT {} := 0x{:02X} rejected: {}", op.slot, op.bank,
                                   set.error().to_string());
                }
                std::move(op.reply).send(std::move(set));
            } else if constexpr (std::is_same_v<T, DzrpRequest::WriteBank>) {
                auto loaded = machine.load_page(op.bank, op.data);
                if (!loaded) {
                    logger()->warn("dzrp: WRITE_BANK {} rejected ({} bytes): {}", op.bank, op.data.size(),
                                   loaded.error().to_string());
                }
                std::move(op.reply).send(std::move(loaded));
            } else if constexpr (std::is_same_v<T, DzrpRequest::AddBreakpoint>) {
                add_breakpoint(op, target);
            } else if constexpr (std::is_same_v<T, DzrpRequest::RemoveBreakpoint>) {
                machine.remove_breakpoint(op.id);
                session.remove_breakpoint(op.id);
                std::move(op.reply).send(Done{});
            } else {
                // A request type added to the variant without a branch above stops the build here
                // instead of being run as ExecAsm.
                static_assert(std::is_same_v<T, DzrpRequest::ExecAsm>);
                std::move(op.reply).send(exec_asm(machine, session.paused, op.code, target.exec_asm_limit,
                                                  target.stopping, target.exec_asm_time_limit));
            }
        },
        request.operation);
    // Init on a running session makes the pause the client's, while Pause on a session that
    // someone else paused leaves it theirs.
    if (session.paused && (!was_paused || its_pause)) session.note_dzrp_pause();
}

}  // namespace frontend::dzrp
