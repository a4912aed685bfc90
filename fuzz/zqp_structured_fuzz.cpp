// ZQP JSON request lines from a client: the strict request reader, then the
// whole structured layer on a 48K. Every reply must be one JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frontend/zqp/structured/execute.hpp"
#include "frontend/zqp/structured/request.hpp"
#include "machines/spectrum48k.hpp"
#include "zqp_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace frontend::zqp;
    zqp_fuzz::for_each_line(data, size, [](std::string_view line, CommandContext& context) {
        const auto request = structured::read_request(line);
        if (request && zqp_fuzz::left_out(request->command)) return;
        const std::string reply = structured::execute(line, context);
        const auto parsed = nlohmann::json::parse(reply, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("id")) std::abort();
    });
    return 0;
}
