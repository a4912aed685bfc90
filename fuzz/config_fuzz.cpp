// The JSON layer and the configuration reader; whatever either accepts must
// survive its writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "frontend/config/config.hpp"

// Feeds the same text to both readers independently; a refusal is a normal outcome, while an
// accepted value that fails its round trip aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto value = common::json::parse(text)) {
        auto again = common::json::parse(common::json::write_pretty(*value));
        if (!again || !(*again == *value)) std::abort();
    }

    if (auto config = frontend::config::read_config(text)) {
        auto written = frontend::config::write_config(*config);
        if (!written) std::abort();
        auto back = frontend::config::read_config(*written);
        if (!back || !(*back == *config)) std::abort();
        // Comparing the second text with the first also catches output that changes between writes
        // although the two configurations compare equal.
        auto rewritten = frontend::config::write_config(*back);
        if (!rewritten || *rewritten != *written) std::abort();
    }
    return 0;
}
