// ZQP command lines from a client, carried out on a 48K: every command's
// argument checks and replies. Commands that read or write files, and long
// runs of single steps or disassembly, are left out.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/zqp/dispatch.hpp"
#include "frontend/zqp/readers.hpp"
#include "machines/spectrum48k.hpp"

namespace {

constexpr std::array<std::string_view, 17> kFileCommands{
    "screenshot", "shot", "bankshot", "sprram", "savestate", "loadstate", "loadsnapshot", "loadsnap", "pctrace",
    "symbols", "sld", "sd", "audio", "script", "sym", "serial", "status"};
constexpr std::uint32_t kMaxSteps = 4;  // each step takes a savestate snapshot
constexpr std::uint32_t kMaxLines = 64;

bool left_out(const frontend::zqp::Words& words) {
    if (words.empty()) return false;
    const std::string first = frontend::zqp::lower_ascii(words[0]);
    if (std::find(kFileCommands.begin(), kFileCommands.end(), first) != kFileCommands.end()) return true;
    if (first == "step" || first == "s" || first == "stepback" || first == "sb") {
        return words.size() > 1 && frontend::zqp::parse_count(words[1]).value_or(1) > kMaxSteps;
    }
    if (first == "disasm" || first == "d") {
        return words.size() > 2 && frontend::zqp::parse_count(words[2]).value_or(8) > kMaxLines;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace frontend::zqp;
    machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));
    frontend::session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    CommandContext context{machine, session, nullptr, requested};
    // One command per line.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (left_out(split_words(line))) continue;
        (void)execute_text_command(line, context);
    }
    return 0;
}
