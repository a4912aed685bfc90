#pragma once
// Inspection: registers, frame counter and times, memory, disassembly,
// NextREGs, the call stack and the machine's own reports; and injected
// keys and pointer movement.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "debugger/disassembler.hpp"
#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp {

// Most bytes one `mem` dumps and instructions one `disasm` lists.
inline constexpr std::uint32_t kMaxDumpBytes = 4096;
inline constexpr std::uint32_t kMaxDisassemblyCount = 65536;
// Most frames one `key` holds its key.
inline constexpr std::uint32_t kMaxKeyFrames = 100000;

// "<addr>  <bytes padded to 11> <text>" per record.
std::vector<std::string> disassembly_lines(std::span<const debugger::DisasmLine> records);

std::string state_command(const Words& words, CommandContext& context);
std::string frame_command(const Words& words, CommandContext& context);
std::string frametimes_command(const Words& words, CommandContext& context);
std::string mem_command(const Words& words, CommandContext& context);
std::string disasm_command(const Words& words, CommandContext& context);
std::string nr_command(const Words& words, CommandContext& context);
std::string backtrace_command(const Words& words, CommandContext& context);
std::string isr_command(const Words& words, CommandContext& context);
std::string overlays_command(const Words& words, CommandContext& context);
std::string sprites_command(const Words& words, CommandContext& context);
std::string dma_command(const Words& words, CommandContext& context);
std::string copper_command(const Words& words, CommandContext& context);
std::string layer_command(const Words& words, CommandContext& context);

// `key <chord> [frames]`, and the bare key words with their own word as the key.
std::string key_command(const Words& words, CommandContext& context);
std::string mouse_command(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
