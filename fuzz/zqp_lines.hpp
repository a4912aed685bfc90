// What the ZQP fuzz targets share: a 48K with its debug session, the commands
// left out (those that read or write files, and long runs of steps or
// disassembly), and the input taken a line at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "frontend/zqp/readers.hpp"
#include "machines/spectrum48k.hpp"

namespace zqp_fuzz {

inline bool left_out(std::string_view command) {
    constexpr std::array<std::string_view, 16> kFileCommands{
        "screenshot", "shot", "bankshot", "sprram", "savestate", "loadstate", "loadsnapshot", "loadsnap",
        "pctrace",    "symbols", "sld", "sd", "audio", "script", "sym", "serial"};
    constexpr std::uint32_t kMaxSteps = 4;  // each step takes a savestate snapshot
    constexpr std::uint32_t kMaxLines = 64;
    const frontend::zqp::Words words = frontend::zqp::split_words(command);
    if (words.empty()) return false;
    const std::string first = common::lower_ascii(words[0]);
    if (std::find(kFileCommands.begin(), kFileCommands.end(), first) != kFileCommands.end()) return true;
    if (first == "step" || first == "s" || first == "stepback" || first == "sb") {
        return words.size() > 1 && frontend::zqp::parse_count(words[1]).value_or(1) > kMaxSteps;
    }
    if (first == "disasm" || first == "d") {
        return words.size() > 2 && frontend::zqp::parse_count(words[2]).value_or(8) > kMaxLines;
    }
    return false;
}

// Runs `run(line, context)` for each line of the input on one fresh 48K.
template <typename RunLine>
void for_each_line(const std::uint8_t* data, std::size_t size, RunLine run) {
    machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));
    frontend::session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    frontend::zqp::CommandContext context{machine, session, nullptr, requested};
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        run(line, context);
    }
}

}  // namespace zqp_fuzz
