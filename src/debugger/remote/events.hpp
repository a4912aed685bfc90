#pragma once
// What the emulation thread tells the debug clients unasked.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace debugger::remote {

// Becomes one DZRP pause notification.
struct StopEvent {
    std::string reason;           // may be empty
    std::uint16_t pc = 0;
    std::uint8_t break_reason = 0;  // 0 none, 1 manual, 2 breakpoint, 255 other (told by `reason`)
    std::uint8_t page_plus_one = 0; // 8 KB page at `pc` plus one, 0 for none
};

// FrameLimit: a bounded run (`runframes`, an audio capture) ran its frames.
enum class StopReason { Breakpoint, Pause, Step, Assertion, FrameLimit };

struct AssertionInfo {
    std::string site;
    std::string claim;
    std::optional<std::string> message;
};

// An audio capture a stop ended before its frames were done.
struct CaptureCut {
    std::uint32_t frames = 0;  // frames run
    std::uint32_t limit = 0;   // frames asked for
};

struct ZqpEvent {
    struct Stopped {
        std::uint16_t pc = 0;
        StopReason reason = StopReason::Pause;
        std::optional<std::uint16_t> breakpoint_id;
        std::optional<std::string> source;  // "<file>:<line>"
        std::uint32_t frame = 0;
        std::optional<AssertionInfo> assertion;
        std::optional<CaptureCut> audio_capture;
    };
    enum class Level { Info, Error };
    struct ScriptLog {
        std::optional<std::uint16_t> pc;
        std::optional<std::uint32_t> frame;
        std::string handler;
        std::string message;  // at most 32768 bytes, cut at a character boundary
        Level level = Level::Info;
        std::uint64_t original_bytes = 0;
    };

    std::variant<Stopped, ScriptLog> event;
};

}  // namespace debugger::remote
