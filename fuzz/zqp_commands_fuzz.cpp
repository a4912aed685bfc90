// ZQP command lines from a client, carried out on a 48K: every command's
// argument checks and replies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frontend/zqp/dispatch.hpp"
#include "machines/spectrum48k.hpp"
#include "zqp_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zqp_fuzz::for_each_line(data, size, [](std::string_view line, frontend::zqp::CommandContext& context) {
        if (!zqp_fuzz::left_out(line)) (void)frontend::zqp::execute_text_command(line, context);
    });
    return 0;
}
