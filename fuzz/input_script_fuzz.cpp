// The --keys and --mouse script parsers and the key-chord parser on arbitrary
// text, with the per-frame lookups over whatever they accepted. Accepted
// entries must be in range and every key entry must press its keys on its
// own frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/log.hpp"
#include "frontend/headless/input_script.hpp"
#include "frontend/zqp/key_chord.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (common::log::set_level(spdlog::level::off), true);
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto chord = frontend::zqp::parse_key_chord(text, frontend::zqp::ArrowKeys::Digits)) {
        if (text.empty()) std::abort();
        for (const std::uint8_t row : *chord) {
            if ((row & 0xE0) != 0xE0) std::abort();  // only the five key bits of a row
        }
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (frontend::zqp::parse_key_chord(lower, frontend::zqp::ArrowKeys::Digits) != chord) std::abort();
    }

    auto parsed_keys = frontend::headless::parse_keys_script(text);
    auto parsed_mouse = frontend::headless::parse_mouse_script(text);
    const auto keys = parsed_keys ? std::move(*parsed_keys) : frontend::headless::KeyScript{};
    const auto mouse = parsed_mouse ? std::move(*parsed_mouse) : frontend::headless::MouseScript{};
    for (const auto& entry : keys) {
        if (entry.row > 7 || entry.bits == 0 || entry.bits > 0x1F) std::abort();
    }
    for (const auto& entry : mouse) {
        if (entry.buttons > 7) std::abort();
    }
    const frontend::headless::ScriptedInput input(keys, mouse);
    for (const auto& entry : keys) {
        if ((input.keyboard(entry.frame)[entry.row] & entry.bits) != 0 && entry.frame != UINT32_MAX) std::abort();
        (void)input.keyboard(entry.frame + 8);
    }
    for (const auto& entry : mouse) {
        (void)input.mouse(entry.frame);
        (void)input.mouse(entry.frame - 1);
    }
    return 0;
}
