#include "cli/main.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/options/args.hpp"
#include "common/log.hpp"

namespace cli {
namespace {

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return value;
}

void write_out(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    common::log::install(environment("QUORLAN_LOG"), environment("QUORLAN_LOG_STYLE"),
                         common::log::log_file_argument(words));

    auto resolved = options::parse_args(words);
    if (auto* exit = std::get_if<options::ParseExit>(&resolved)) {
        write_out(stdout, exit->out);
        write_out(stderr, exit->err);
        return exit->status;
    }
    return 0;
}

}  // namespace cli
