// DZRP commands from a client carried out on a 48K: each frame decoded by the
// server's command table, each request it makes executed as the emulation
// thread does. A snippet leaves the registers and the memory it borrows as
// they were.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "common/log.hpp"
#include "debugger/dzrp/commands.hpp"
#include "debugger/remote/request_queue.hpp"
#include "frontend/dzrp/requests.hpp"
#include "frontend/session/debug_session.hpp"
#include "machines/spectrum48k.hpp"

namespace {

using debugger::remote::DzrpRequest;

constexpr std::uint16_t kArea = 0x8000;
constexpr std::uint16_t kAreaBytes = 1129;
constexpr std::uint64_t kSnippetLimit = 2'000;

bool same_registers(const debugger::RegisterSnapshot& a, const debugger::RegisterSnapshot& b) {
    return a.pc == b.pc && a.sp == b.sp && a.af == b.af && a.bc == b.bc && a.de == b.de && a.hl == b.hl &&
           a.ix == b.ix && a.iy == b.iy && a.af2 == b.af2 && a.bc2 == b.bc2 && a.de2 == b.de2 &&
           a.hl2 == b.hl2 && a.i == b.i && a.r == b.r && a.im == b.im;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint8_t, 16384> rom{};
    static const common::log::Logger log = common::log::get("debugger::dzrp");
    // Built once (building is slow) and brought back to power-on for each input.
    static machines::Spectrum48K machine(rom);
    machine.reset();
    machine.write_memory(0x4000, std::vector<std::uint8_t>(0xC000, 0));
    machine.bus().breakpoints = debugger::Breakpoints{};
    machine.take_break_hit();
    frontend::session::DebugSession session;
    auto [requests, receiver] = debugger::remote::make_request_queue<DzrpRequest>();
    const frontend::dzrp::RequestTarget target{machine, session, nullptr, kSnippetLimit};

    // Each frame: command byte, payload length byte, payload.
    std::span<const std::uint8_t> input(data, size);
    while (input.size() >= 2) {
        const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
        const auto payload = input.subspan(2, length);
        debugger::dzrp::Frame frame{1, input[0], {payload.begin(), payload.end()}};
        input = input.subspan(2 + length);
        debugger::dzrp::dispatch(frame, requests, nullptr, log);
        for (;;) {
            auto received = receiver.try_receive();
            auto* request = std::get_if<DzrpRequest>(&received);
            if (request == nullptr) break;
            const bool snippet = std::holds_alternative<DzrpRequest::ExecAsm>(request->operation);
            const auto registers = machine.registers();
            const auto memory = machine.read_memory(kArea, kAreaBytes);
            frontend::dzrp::execute(std::move(*request), target);
            if (snippet && (!same_registers(registers, machine.registers()) ||
                            machine.read_memory(kArea, kAreaBytes) != memory)) {
                std::abort();
            }
        }
    }
    return 0;
}
