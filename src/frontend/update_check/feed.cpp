/*
 * Turns the bytes of the feed into a map from tool name to entry and looks up one program in it.
 * The bytes become text, then a JSON tree, and each member of the "tools" object is filled in
 * through a table that pairs keys with struct fields. The first error ends the whole read, so a
 * caller gets a complete feed or none.
 */
#include "frontend/update_check/feed.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace frontend::update_check {
namespace {

namespace json = common::json;

// A field missing from this table would be skipped like an unknown key, so a new ToolEntry member
// needs a row here and a larger array size.
constexpr std::array<std::pair<std::string_view, std::string ToolEntry::*>, 5> kFields{{
    {"latest", &ToolEntry::latest},
    {"channel", &ToolEntry::channel},
    {"released", &ToolEntry::released},
    {"notes_url", &ToolEntry::notes_url},
    {"downloads_url", &ToolEntry::downloads_url},
}};

common::Result<ToolEntry> read_entry(const std::string& name, const json::Value& value) {
    if (value.kind != json::Kind::Object) {
        return json::error_at(value.position, fmt::format("tool entry '{}' is not an object", name));
    }
    ToolEntry entry;
    // Indexed like kFields, so repeats are noticed for the listed keys only.
    std::array<bool, kFields.size()> seen{};
    for (const json::Member& member : value.members) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (member.key != kFields[i].first) continue;
            if (seen[i]) return json::error_at(member.position, fmt::format("'{}' given twice", member.key));
            seen[i] = true;
            if (member.value.kind != json::Kind::String) {
                return json::error_at(member.value.position, fmt::format("'{}' is not a string", member.key));
            }
            entry.*kFields[i].second = member.value.text;
        }
    }
    // Absent keys are no error; their fields stay empty strings.
    return entry;
}

}  // namespace

std::optional<ToolEntry> Feed::entry_for_this_program() const {
    const auto found = tools.find(std::string(kProgramKey));
    if (found == tools.end()) return std::nullopt;
    return found->second;
}

common::Result<Feed> read_feed(std::span<const std::uint8_t> bytes) {
    auto document = json::parse(common::utf8_lossy(bytes));
    if (!document) return document.take_error();
    const json::Value& top = document.value();
    if (top.kind != json::Kind::Object) return json::error_at(top.position, "the feed is not an object");

    Feed feed;
    // Stays false when the feed has no "tools" key, which yields an empty map, not an error.
    bool seen_tools = false;
    for (const json::Member& member : top.members) {
        if (member.key != "tools") continue;
        if (seen_tools) return json::error_at(member.position, "'tools' given twice");
        seen_tools = true;
        if (member.value.kind != json::Kind::Object) return json::error_at(member.value.position, "'tools' is not an object");
        for (const json::Member& tool : member.value.members) {
            auto entry = read_entry(tool.key, tool.value);
            // A malformed entry of another tool fails the read too.
            if (!entry) return entry.take_error();
            feed.tools.insert_or_assign(tool.key, std::move(entry).value());
        }
    }
    return feed;
}

}  // namespace frontend::update_check
