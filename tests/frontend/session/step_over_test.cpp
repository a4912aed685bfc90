/*
 * Checks which instructions a step-over runs through to the address behind them, and which have no
 * such target.
 */
#include "frontend/session/step_over.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "machines/spectrum48k.hpp"

namespace frontend::session {
namespace {

struct Case {
    const char* name;
    std::uint16_t address;
    std::vector<std::uint8_t> bytes;
    // Empty for instructions that get no target, among them JP and RET, which do not come back,
    // and LDI, which unlike LDIR does not repeat.
    std::optional<std::uint16_t> target;
};

TEST(StepOverTarget, StopsAfterCallsRestartsLoopsAndBlockInstructions) {
    // The target is the address plus the instruction's length, kept to 16 bits: a three-byte CALL
    // at 0xFFFE gives 0x10001, which wraps to 0x0001.
    const Case cases[] = {
        {"CALL nn", 0x8000, {0xCD, 0x00, 0x90}, 0x8003},
        {"CALL NZ,nn", 0x8000, {0xC4, 0x00, 0x90}, 0x8003},
        {"RST 38h", 0x8000, {0xFF}, 0x8001},
        {"DJNZ", 0x8000, {0x10, 0xFE}, 0x8002},
        {"LDIR", 0x8000, {0xED, 0xB0}, 0x8002},
        {"OTDR", 0x8000, {0xED, 0xBB}, 0x8002},
        {"CALL across the top", 0xFFFE, {0xCD, 0x00, 0x90}, 0x0001},
        {"JP nn", 0x8000, {0xC3, 0x00, 0x90}, std::nullopt},
        {"LD A,n", 0x8000, {0x3E, 0x01}, std::nullopt},
        {"RET", 0x8000, {0xC9}, std::nullopt},
        {"LDI", 0x8000, {0xED, 0xA0}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new machine for each case, so no bytes remain from the one before.
        machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));
        machine.write_memory(c.address, c.bytes);
        EXPECT_EQ(step_over_target(machine, c.address), c.target) << c.name;
    }
}

}  // namespace
}  // namespace frontend::session
