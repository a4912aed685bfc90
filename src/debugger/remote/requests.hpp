#pragma once
// What the debug servers ask of the emulation thread. Each request carries
// the sending half of a one-shot reply channel; dropping a request without
// replying closes that channel, and the server sends its fallback reply.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "debugger/remote/oneshot.hpp"

namespace debugger::remote {

using Bytes = std::vector<std::uint8_t>;
struct Done {};  // a reply that only signals completion

struct DzrpRequest {
    struct Init { ReplySender<Bytes> reply; };
    struct ClientGone {};
    struct GetRegisters { ReplySender<Bytes> reply; };
    struct SetRegister { std::uint8_t register_number; std::uint16_t value; ReplySender<Done> reply; };
    struct ReadMemory { std::uint16_t address; std::uint16_t length; ReplySender<Bytes> reply; };
    struct WriteMemory { std::uint16_t address; Bytes data; ReplySender<Done> reply; };
    struct Continue {
        std::uint8_t mode;
        std::uint16_t range_start;
        std::uint16_t range_end;
        std::optional<std::uint16_t> breakpoint1;
        std::optional<std::uint16_t> breakpoint2;
        ReplySender<Done> reply;
    };
    struct Pause { ReplySender<Done> reply; };
    struct GetSprites { std::uint8_t first; std::uint8_t count; ReplySender<Bytes> reply; };
    struct GetSpritePatterns { std::uint8_t first; std::uint8_t count; ReplySender<Bytes> reply; };
    struct GetSpritePalette { ReplySender<Bytes> reply; };
    // clip x1, x2, y1, y2, sprite control
    struct GetSpriteClip { ReplySender<std::array<std::uint8_t, 5>> reply; };
    struct GetNextReg { std::uint8_t number; ReplySender<std::uint8_t> reply; };
    struct SetBorder { std::uint8_t colour; ReplySender<Done> reply; };
    struct PortRead { std::uint16_t port; ReplySender<std::uint8_t> reply; };
    struct PortWrite { std::uint16_t port; std::uint8_t value; ReplySender<Done> reply; };
    struct SetInterrupts { bool enabled; ReplySender<Done> reply; };
    // The reply: done, or why not.
    struct SetSlot { std::uint8_t slot; std::uint8_t bank; ReplySender<common::Result<void>> reply; };
    struct WriteBank { std::uint8_t bank; Bytes data; ReplySender<common::Result<void>> reply; };
    struct AddBreakpoint {
        std::uint16_t address;
        std::optional<std::uint8_t> page;
        std::string condition;  // may be empty
        ReplySender<std::optional<std::uint16_t>> reply;
    };
    struct RemoveBreakpoint { std::uint16_t id; ReplySender<Done> reply; };
    struct ExecAsm { Bytes code; ReplySender<Bytes> reply; };

    std::variant<Init, ClientGone, GetRegisters, SetRegister, ReadMemory, WriteMemory, Continue, Pause, GetSprites,
                 GetSpritePatterns, GetSpritePalette, GetSpriteClip, GetNextReg, SetBorder, PortRead, PortWrite,
                 SetInterrupts, SetSlot, WriteBank, AddBreakpoint, RemoveBreakpoint, ExecAsm>
        operation;
};

// One ZQP input line: trimmed, without its line end, never empty.
struct ZqpRequest {
    std::string line;
    ReplySender<std::string> reply;
};

}  // namespace debugger::remote
