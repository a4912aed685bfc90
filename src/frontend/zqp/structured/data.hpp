#pragma once
// The data value of a structured reply: the command's outcome restated as
// JSON, chosen by its first word, read after the command ran.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "debugger/frame_times.hpp"
#include "debugger/page_windows.hpp"
#include "debugger/sld.hpp"
#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp::structured {

// One object per line: "address", "bytes", "mnemonic", "page", "source".
nlohmann::json instructions_array(const machines::Machine& machine, std::span<const debugger::DisasmLine> lines);
// One object per frame, innermost first: "interrupt", "return_address", "source".
nlohmann::json frames_array(const machines::Machine& machine, std::span<const machines::CallStackEntry> frames);
// In ascending id order: "id", "label", "pc", "watchpoint".
nlohmann::json breakpoints_array(const session::DebugSession& session);
// "end", "mapped_page", "page", "start" per window.
nlohmann::json windows_array(const machines::Machine& machine, const debugger::PageWindows& windows);
// The summary of the recorded frame times against the budget, or null before the first.
nlohmann::json frame_stats_object(const debugger::FrameTimes& times, debugger::FrameDuration budget);

// page × page size + address mod page size, when the label is a paged
// address and that fits in 32 bits.
std::optional<std::uint32_t> label_physical_address(const debugger::SldLabel& label,
                                                    const debugger::SldMemoryModel& model);

// The data for the command in `words` (its first word as typed) after it
// replied `reply`.
nlohmann::json command_data(const Words& words, std::string_view reply, const CommandContext& context);

}  // namespace frontend::zqp::structured
