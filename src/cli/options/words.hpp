#pragma once
// The command line's own value words and the two checked values (an existing
// path, a 16-bit address).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "frontend/run/args.hpp"
#include "machines/machine_kind.hpp"
#include "spectrum/tape_player.hpp"

namespace cli::options {

using frontend::esp::EspEndpointKind;
using frontend::run::NexRoute;
using machines::MachineKind;
using spectrum::TapeMode;

// Which debug servers start.
enum class DebugProtocol : std::uint8_t { Both = 0, Dzrp = 1, Zqp = 2, None = 3 };

// One word of a list; the entry's index is the value it yields.
struct WordEntry {
    std::string_view word;         // shown in help and rejections
    std::string_view hidden;       // also accepted, never shown; empty when none
    std::string_view description;  // long help only; empty when none
};

using WordList = std::span<const WordEntry>;

extern const WordList machine_words;
extern const WordList tape_mode_words;
extern const WordList nex_route_words;
extern const WordList debug_protocol_words;
extern const WordList esp_endpoint_words;

// The index of the entry whose word or hidden spelling equals `value`
// exactly; none for any other value (bytes that are not UTF-8 included).
std::optional<std::size_t> match_word(WordList list, std::string_view value);

// `0x8000`, `0X8000`, `$8000` or `32768`, with an optional "+" before the
// digits; the reason names the value. The text must be UTF-8.
common::Result<std::uint16_t> parse_address(std::string_view text);

// The path unchanged when the file system has it (links followed), else
// "… does not exist". The text must be UTF-8.
common::Result<std::filesystem::path> parse_existing_path(std::string_view text);

}  // namespace cli::options
