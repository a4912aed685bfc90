// The debugger console's parser on arbitrary lines: never crashes, and what it
// returns is a request the window can send or an error line, not both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/commands/console.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const frontend::commands::ConsoleLine parsed = frontend::commands::parse_console_line(line);
    if (parsed.request && (parsed.request->text.size() > line.size() || !parsed.error.empty())) std::abort();
    if (parsed.close_window && (parsed.request || !parsed.error.empty())) std::abort();
    return 0;
}
