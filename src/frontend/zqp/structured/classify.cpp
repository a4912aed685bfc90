/*
 * Turns a command's text reply into an error code by matching the wording of its first line
 * against known prefixes and phrases. The tests run in sequence and the first match decides, so
 * their order is part of the result. A line that matches nothing, an empty reply included, counts
 * as success, so a new error wording needs a test here.
 */
#include "common/ascii.hpp"
#include "frontend/zqp/structured/classify.hpp"

#include <algorithm>
#include <initializer_list>

namespace frontend::zqp::structured {
namespace {

constexpr std::string_view kConflict = "controller_conflict";
constexpr std::string_view kFailed = "command_failed";
constexpr std::string_view kUnsupported = "unsupported";

std::string_view first_line(std::string_view reply) {
    std::string_view line = reply.substr(0, reply.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool begins_with_any(std::string_view line, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [line](std::string_view p) { return line.starts_with(p); });
}

bool is_script_eval(const Words& words) { return words.size() >= 2 && common::lower_ascii(words[0]) == "script" && words[1] == "eval"; }

// "<lower-case words> error: …", as in "sld error: " or "stepback load error: ".
bool is_named_error(std::string_view line) {
    const auto at = line.find(" error: ");
    if (at == std::string_view::npos) return false;
    // A capital or digit before the marker rules the line out: "sld error: x" matches, "Z80 error:
    // x" does not.
    const std::string_view name = line.substr(0, at);
    return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == ' '; });
}

bool is_bad_operand(std::string_view line) {
    const auto at = line.find(": ");
    if (at == std::string_view::npos) return false;
    return begins_with_any(line.substr(at + 2), {"not an address", "bad page"});
}

}  // namespace

std::optional<std::string_view> classify_reply(const Words& words, std::string_view reply) {
    const std::string_view line = first_line(reply);
    // An eval reply can be the script's own value, so just two prefixes count as failure here; a
    // value such as "unknown tile" would be caught by the general tests below.
    if (is_script_eval(words)) {
        if (begins_with_any(line, {"eval error:", "usage:"})) return kFailed;
        return std::nullopt;
    }
    if (line.starts_with("control error:")) return kConflict;
    if (line.starts_with("sym: unknown")) return kFailed;
    if (begins_with_any(line, {"map add:", "map del:", "wp del:"})) return kFailed;
    if (line.starts_with("call stack empty") || line == "no earlier state in history") return kFailed;
    // Has to precede the "error:" test, so that "error: dma not supported" comes out as
    // unsupported rather than failed.
    if (line.find("not supported") != std::string_view::npos || line.find("only available") != std::string_view::npos) {
        return kUnsupported;
    }
    if (line.starts_with("error:")) return kFailed;
    if (is_named_error(line)) return kFailed;
    if (is_bad_operand(line)) return kFailed;
    if (begins_with_any(line, {"usage:", "unknown ", "bad ", "no such field:"})) return kFailed;
    if (line.starts_with("index ") && line.find("out of range") != std::string_view::npos) return kFailed;
    return std::nullopt;
}

}  // namespace frontend::zqp::structured
