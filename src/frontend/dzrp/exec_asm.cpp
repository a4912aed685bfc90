/*
 * Runs a caller's Z80 bytes inside the paused machine and reports what they left in AF, BC, DE and
 * HL. `exec_asm` copies the registers, the halted flag and the borrowed memory, then `area_is_ram`
 * probes that memory before a stub is written over it. The stub is stepped one instruction at a
 * time until PC reaches its landing address or a bound is hit. Both ways out read the result
 * registers first and then go through `restore`.
 */
#include "frontend/dzrp/exec_asm.hpp"

#include <algorithm>
#include <chrono>

#include "common/log.hpp"
#include "common/stop_poll.hpp"
#include "debugger/dzrp/commands.hpp"

namespace frontend::dzrp {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::dzrp");
    return instance;
}

constexpr std::uint16_t kArea = 0x8000;
// The largest stub takes 3 + 1 + 1024 + 1 = 1029 bytes, which leaves 100 bytes at the top for the
// snippet's stack, its return address included.
constexpr std::uint16_t kAreaBytes = 1129;  // 0x8000 to 0x8468
constexpr std::uint16_t kStackTop = kArea + kAreaBytes;
constexpr std::uint16_t kReturnsTo = 0x8003;  // the NOP after the stub's CALL
constexpr std::uint64_t kTracedSteps = 32;
// Instructions between two looks at the clock (a power of two).
constexpr std::uint64_t kClockInterval = 4096;

using Clock = std::chrono::steady_clock;

enum Error : std::uint8_t { kReturned = 0, kTooLong = 1, kNotPaused = 2, kNoReturn = 3, kNoRam = 4 };

std::vector<std::uint8_t> refuse(std::uint8_t error, std::size_t length, std::string_view why = {}) {
    logger()->warn("dzrp: EXEC_ASM refused (err {}, {} bytes of code){}", error, length, why);
    return debugger::dzrp::exec_asm_reply(error, 0, 0, 0, 0);
}

// Whether every byte of the area takes a write: each is written inverted,
// read back and restored at once.
bool area_is_ram(machines::Machine& machine, const std::vector<std::uint8_t>& saved) {
    std::vector<std::uint8_t> inverted(saved.size());
    std::transform(saved.begin(), saved.end(), inverted.begin(), [](std::uint8_t b) { return ~b & 0xFF; });
    machine.write_memory(kArea, inverted);
    const bool ram = machine.read_memory(kArea, kAreaBytes) == inverted;
    machine.write_memory(kArea, saved);
    return ram;
}

void restore(machines::Machine& machine, const debugger::RegisterSnapshot& r, bool halted,
             const std::vector<std::uint8_t>& memory) {
    machine.write_memory(kArea, memory);
    // The position in this array is the machine's register index: 0 is PC, 1 is SP, 14 is IM.
    // Moving an entry would load its value into another register.
    const std::uint16_t values[] = {r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.ix, r.iy,
                                    r.af2, r.bc2, r.de2, r.hl2, r.i, r.r, r.im};
    for (std::uint8_t index = 0; index < std::size(values); ++index) machine.set_register(index, values[index]);
    machine.set_iff(r.iff1 != 0, r.iff2 != 0);
    machine.set_halted(halted);
}

}  // namespace

std::vector<std::uint8_t> exec_asm(machines::Machine& machine, bool paused, std::span<const std::uint8_t> code,
                                   std::uint64_t limit, const std::atomic<bool>* stop,
                                   std::chrono::milliseconds time_limit) {
    if (!paused) return refuse(kNotPaused, code.size());
    if (code.size() > kExecAsmMaxCode) return refuse(kTooLong, code.size());

    // These copies must come before the probe and the stub, because both overwrite the area.
    const debugger::RegisterSnapshot saved = machine.registers();
    const bool halted = machine.halted();
    const std::vector<std::uint8_t> memory = machine.read_memory(kArea, kAreaBytes);
    if (!area_is_ram(machine, memory)) {
        return refuse(kNoRam, code.size(), " — no RAM at $8000-$8468 on this machine");
    }

    // The CALL target 0x8004 is the first byte after these four, where the snippet is appended.
    // The CALL pushes 0x8003, so the final RET lands on the NOP.
    std::vector<std::uint8_t> stub{0xCD, 0x04, 0x80, 0x00};  // CALL 0x8004, NOP
    stub.insert(stub.end(), code.begin(), code.end());
    stub.push_back(0xC9);  // RET
    machine.write_memory(kArea, stub);
    // Maskable interrupts start disabled, so no handler of the interrupted program runs in the
    // middle of the snippet unless the snippet enables them.
    machine.set_iff(false, false);
    machine.set_halted(false);
    machine.set_register(0, kArea);
    machine.set_register(1, kStackTop);

    std::uint8_t error = kReturned;
    std::uint64_t count = 0;
    const bool tracing = logger()->should_log(spdlog::level::trace);
    common::StopPoll poll(stop);
    const auto deadline = Clock::now() + time_limit;
    // PC is compared before each step, so the loop ends on reaching the NOP without executing it.
    while (machine.pc() != kReturnsTo) {
        if (tracing && count < kTracedSteps) {
            const debugger::RegisterSnapshot now = machine.registers();
            logger()->trace("dzrp: EXEC_ASM step {} pc=${:04X} sp=${:04X}", count, now.pc, now.sp);
        }
        machine.step_instruction();
        ++count;
        if (poll.stopped()) {
            logger()->warn("dzrp: EXEC_ASM snippet abandoned after {} instructions: the program is stopping", count);
            error = kNoReturn;
            break;
        }
        // The mask is 4095, so the clock is read at counts 4096, 8192 and so on; this works only
        // while the interval is a power of two.
        if ((count & (kClockInterval - 1)) == 0 && Clock::now() >= deadline) {
            const debugger::RegisterSnapshot now = machine.registers();
            logger()->warn("dzrp: EXEC_ASM snippet did not return within {} ms ({} instructions) — abandoned at "
                           "pc=${:04X} sp=${:04X} iff={}",
                           time_limit.count(), count, now.pc, now.sp, now.iff1 + 2 * now.iff2);
            error = kNoReturn;
            break;
        }
        // Tested after the step, so one instruction runs even with a limit of 0.
        if (count >= limit) {
            const debugger::RegisterSnapshot now = machine.registers();
            logger()->warn("dzrp: EXEC_ASM snippet did not return after {} instructions — abandoned at pc=${:04X} "
                           "sp=${:04X} iff={}",
                           count, now.pc, now.sp, now.iff1 + 2 * now.iff2);
            error = kNoReturn;
            break;
        }
    }

    // Read before `restore` puts the saved values back. After an abandoned run these are the
    // registers at the point where it stopped, sent along with error 3.
    const debugger::RegisterSnapshot left = machine.registers();
    restore(machine, saved, halted, memory);
    logger()->debug("dzrp: EXEC_ASM {} bytes, {} instructions -> AF=${:04X} BC=${:04X} DE=${:04X} HL=${:04X}",
                    code.size(), count, left.af, left.bc, left.de, left.hl);
    return debugger::dzrp::exec_asm_reply(error, left.af, left.bc, left.de, left.hl);
}

}  // namespace frontend::dzrp
