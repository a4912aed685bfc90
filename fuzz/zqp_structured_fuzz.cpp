// ZQP JSON request lines from a client: the strict request reader, then the
// whole structured layer on a 48K. Every reply must be one JSON object.
// Commands that read or write files, and long runs of steps, are left out.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/structured/execute.hpp"
#include "frontend/zqp/structured/request.hpp"
#include "machines/spectrum48k.hpp"

namespace {

constexpr std::array<std::string_view, 14> kFileCommands{
    "screenshot", "shot", "bankshot", "sprram", "savestate", "loadstate", "loadsnapshot", "loadsnap", "pctrace",
    "symbols", "sld", "sd", "audio", "script"};
constexpr std::uint32_t kMaxSteps = 4;  // each step takes a savestate snapshot

bool left_out(std::string_view command) {
    const frontend::zqp::Words words = frontend::zqp::split_words(command);
    if (words.empty()) return false;
    const std::string first = frontend::zqp::lower_ascii(words[0]);
    if (std::find(kFileCommands.begin(), kFileCommands.end(), first) != kFileCommands.end()) return true;
    if (first == "step" || first == "s" || first == "stepback" || first == "sb") {
        return words.size() > 1 && frontend::zqp::parse_count(words[1]).value_or(1) > kMaxSteps;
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
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        const auto request = structured::read_request(line);
        if (request && left_out(request->command)) continue;
        const std::string reply = structured::execute(line, context);
        const auto parsed = nlohmann::json::parse(reply, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("id")) std::abort();
    }
    return 0;
}
