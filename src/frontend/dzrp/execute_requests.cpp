/*
 * Drains the debug clients' two request queues and answers them, either against a running frame
 * loop or while no machine exists yet. With a machine, `execute_requests` first settles replies
 * put off earlier, then empties the DZRP queue, then the ZQP one. DZRP requests are checked
 * against the current holder of control before they are carried out; ZQP lines are split into
 * structured and plain text ones. Both paths share the loop's session, so a request can change the
 * pause state or the holder that the next one meets.
 */
#include "frontend/dzrp/requests.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <variant>

#include "frontend/frame_loop/command_context.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/zqp/control.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "frontend/zqp/script_command.hpp"
#include "frontend/zqp/structured/checks.hpp"
#include "frontend/zqp/structured/execute.hpp"

namespace frontend::dzrp {
namespace {

using debugger::remote::DzrpRequest;
using debugger::remote::ZqpRequest;
using ReplySender = debugger::remote::ReplySender<std::string>;

constexpr std::uint8_t kOtherReason = 255;

// Reads, and the client's departure, pass whoever holds control.
bool passes_any_control(const DzrpRequest& request) {
    // The test is on the operation's type alone, so an operation missing from this list counts as
    // a change and is refused while another controller holds control.
    return std::visit(
        [](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            return std::is_same_v<T, DzrpRequest::ClientGone> || std::is_same_v<T, DzrpRequest::GetRegisters> ||
                   std::is_same_v<T, DzrpRequest::ReadMemory> || std::is_same_v<T, DzrpRequest::GetSprites> ||
                   std::is_same_v<T, DzrpRequest::GetSpritePatterns> ||
                   std::is_same_v<T, DzrpRequest::GetSpritePalette> ||
                   std::is_same_v<T, DzrpRequest::GetSpriteClip> || std::is_same_v<T, DzrpRequest::GetNextReg>;
        },
        request.operation);
}

// Dropping the request closes its reply channel; the server answers with the
// command's fallback, and the notification tells the client why.
void refuse(frame_loop::FrameLoop& loop, DzrpRequest request, const std::string& holder) {
    // Sent while the request is still alive; its reply channel closes only when `dropped` is
    // destroyed at the end of this function.
    if (loop.stop_events) loop.stop_events->send(stop_event(*loop.machine, "control held by " + holder, kOtherReason));
    DzrpRequest dropped = std::move(request);
}

bool serve_dzrp(frame_loop::FrameLoop& loop, std::uint64_t exec_asm_limit) {
    if (!loop.dzrp_requests) return false;
    bool served = false;
    for (;;) {
        // The result holds either a request or a reason why there is none; anything but a request
        // ends the drain.
        auto received = loop.dzrp_requests->try_receive();
        auto* request = std::get_if<DzrpRequest>(&received);
        if (request == nullptr) return served;
        served = true;
        // Looked up again for each request, since the one before may have taken or released
        // control.
        const auto& holder = loop.session.control.holder;
        // With no holder every request passes; with a holder other than DZRP only those accepted
        // by `passes_any_control` do.
        if (holder && *holder != zqp::control::kDzrp && !passes_any_control(*request)) {
            refuse(loop, std::move(*request), *holder);
            continue;
        }
        // A session ending with control hands the paused machine back: the
        // text clients learn that it waits for them.
        const bool hands_back = holder == zqp::control::kDzrp &&
                                std::holds_alternative<DzrpRequest::ClientGone>(request->operation);
        const auto stop_events = loop.stop_events ? &*loop.stop_events : nullptr;
        const std::atomic<bool>* stopping = loop.shared ? &loop.shared->stopping : nullptr;
        // The request is moved away here, which is why `hands_back` had to be worked out from its
        // operation and the holder beforehand.
        execute(std::move(*request), RequestTarget{*loop.machine, loop.session, stop_events, exec_asm_limit, stopping});
        frame_loop::end_run_to_when_paused(loop);
        if (hands_back) frame_loop::report_zqp_pause(loop);
    }
}

bool is_structured(std::string_view line) {
    // Leading blanks are skipped, so "  {" counts as structured. An empty or all-blank line gives
    // npos and is treated as text.
    const auto first = line.find_first_not_of(" \t\r\n\f\v");
    return first != std::string_view::npos && line[first] == '{';
}

// The reply to one line; none when the command put it off into the loop's
// waiting replies.
std::string run_line(std::string_view line, zqp::CommandContext& context) {
    if (is_structured(line)) return zqp::structured::execute(line, context);
    // Commands this machine does not support are answered here and never reach the control layer.
    if (auto refused = zqp::structured::unsupported_text_command(zqp::split_words(line), context.machine)) {
        return zqp::text_client_reply(line, "error: " + *refused);
    }
    // The closure owns a copy of the line, because a reply that is put off is finished after the
    // request behind the string_view is gone.
    return zqp::finish_reply(
        context, [&] { return zqp::control::execute("zqp", line, context); },
        [line = std::string(line)](std::string reply, zqp::CommandContext&) {
            return zqp::text_client_reply(line, std::move(reply));
        });
}

bool serve_zqp(frame_loop::FrameLoop& loop) {
    if (!loop.zqp_requests) return false;
    bool served = false;
    for (;;) {
        auto received = loop.zqp_requests->try_receive();
        auto* request = std::get_if<ZqpRequest>(&received);
        if (request == nullptr) return served;
        served = true;
        zqp::CommandContext context = frame_loop::command_context(loop);
        // The shared pointer lets the closure below keep the one reply sender until the reply is
        // ready, even if that is in a later pass.
        auto client = std::make_shared<ReplySender>(std::move(request->reply));
        zqp::finish_reply(
            context,
            [&] {
                // Sampled before the command runs, so that a pause is reported only when this line
                // caused the change from running to paused.
                const bool was_paused = loop.session.paused;
                std::string reply = run_line(request->line, context);
                if (!was_paused && loop.session.paused) frame_loop::report_pause(loop);
                return reply;
            },
            [client](std::string reply, zqp::CommandContext&) {
                // The reply leaves through the client's channel, so the empty string returned next
                // carries nothing more to send.
                std::move(*client).send(std::move(reply));
                return std::string();
            });
        frame_loop::end_run_to_when_paused(loop);
    }
}

}  // namespace

void answer_without_machine(frame_loop::WaitingClients& clients) {
    // For example, a `waiting_for` of "ROM" gives "no machine is running yet (ROM)"; an empty one
    // gives the text without brackets.
    const std::string why = clients.waiting_for.empty()
                                ? std::string("no machine is running yet")
                                : "no machine is running yet (" + clients.waiting_for + ")";
    for (;;) {
        auto received = clients.dzrp_requests.try_receive();
        auto* request = std::get_if<DzrpRequest>(&received);
        if (request == nullptr) break;
        // Other operations get no explicit answer: they are destroyed at the end of this pass of
        // the loop, which closes their reply channels.
        if (auto* init = std::get_if<DzrpRequest::Init>(&request->operation)) {
            std::move(init->reply).send(init_reply(clients.machine, why));
        }
    }
    for (;;) {
        auto received = clients.zqp_requests.try_receive();
        auto* request = std::get_if<ZqpRequest>(&received);
        if (request == nullptr) break;
        std::string reply = is_structured(request->line) ? zqp::structured::reply_without_machine(request->line, why)
                                                          : zqp::reply_without_machine(request->line, why);
        std::move(request->reply).send(std::move(reply));
    }
}

bool execute_requests(frame_loop::FrameLoop& loop, std::uint64_t exec_asm_limit) {
    // Each of the three results is stored before they are combined. Calling the functions inside
    // the `||` expression would skip the later queues once an earlier one returned true.
    const bool waiting = frame_loop::answer_waiting_replies(loop);
    const bool dzrp = serve_dzrp(loop, exec_asm_limit);
    const bool zqp = serve_zqp(loop);
    return waiting || dzrp || zqp;
}

}  // namespace frontend::dzrp
