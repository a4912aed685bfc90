#pragma once
// The release feed versions.json: which release of each of the maker's
// programs is the newest.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace frontend::update_check {

// The name under which the feed lists this program.
inline constexpr std::string_view kProgramKey = "quorlan";

struct ToolEntry {
    std::string latest;
    std::string channel;
    std::string released;  // "YYYY-MM-DD", compared as text
    std::string notes_url;
    std::string downloads_url;

    bool operator==(const ToolEntry&) const = default;
};

struct Feed {
    std::map<std::string, ToolEntry> tools;

    std::optional<ToolEntry> entry_for_this_program() const;
};

// Invalid UTF-8 is read as U+FFFD. Unknown keys are ignored anywhere; a key
// given twice in one object (a tool name excepted: the later entry wins) or a
// field that is not a string is an error naming its line and column.
common::Result<Feed> read_feed(std::span<const std::uint8_t> bytes);

}  // namespace frontend::update_check
