// Argument vectors (words separated by NUL bytes) through the option parser:
// every outcome is a Cli or an exit with its screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli/options/parser.hpp"
#include "common/log.hpp"

// Splits the input at NUL bytes into words and parses them, aborting when an exit is neither a
// status 0 with only `out` text nor a status 2 with only a framed `err`.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // `<=` keeps the empty word after a trailing NUL: "a\0" gives "a", then at = 2 equals the size
    // and gives "". Empty input gives no words at all.
    while (at <= input.size() && !input.empty()) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        words.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    const auto outcome = cli::options::parse_command_line(words);
    if (const auto* exit = std::get_if<cli::options::ParseExit>(&outcome)) {
        const bool screen = exit->status == 0 && !exit->out.empty() && exit->err.empty();
        const bool rejection = exit->status == 2 && exit->out.empty() && exit->err.starts_with("error: ") &&
                               exit->err.ends_with("\n\nFor more information, try '--help'.\n");
        if (!screen && !rejection) std::abort();
    }
    (void)common::log::log_file_argument(words);
    return 0;
}
