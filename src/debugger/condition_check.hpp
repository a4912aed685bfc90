#pragma once
// Around the condition language: register-compare watches, a lint for
// comparisons that are always or never true, and the readers of the
// annotations that assemblers leave in SLD comments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"

namespace debugger {

class DebugView;
class SldIndex;

// "!watch <register> <comparison> <value>" as a register-compare entry; none
// when the comment is not a watch.
std::optional<common::Result<BreakpointSpec>> parse_register_compare(std::string_view comment);

namespace annotation {
// The annotation in a comment: without one leading ";" (the assembler's
// comment marker, which sjasmplus keeps in the SLD) and the white space after
// it. The readers below apply it themselves.
std::string_view body(std::string_view comment);
// Whether the comment is an annotation at all: its body begins with "!".
// Assemblers copy ordinary comments that merely mention a keyword too.
bool is_annotation(std::string_view comment);
// The condition of an "!assert" comment, or none.
std::optional<std::string> assert_text(std::string_view comment);
// The message of an "!assert" or "!debug" comment, or none.
std::optional<std::string> parse(std::string_view comment);
}  // namespace annotation

namespace condition::check {

enum class FindingSort : std::uint8_t { NeverTrue, AlwaysTrue, BankHint };

struct Finding {
    std::string message;
    std::uint32_t offset = 0;
    FindingSort sort = FindingSort::NeverTrue;
};

// The first white-space separated word of a comment.
std::string_view scan(std::string_view comment);

// Appends findings about the comparisons in `expr`; `sld` may be null.
void lint(const Expr& expr, const SldIndex* sld, std::vector<Finding>& findings);

// The symbols `expr` names that neither the view's SLD index nor its symbol
// table defines, each once, in the order written.
std::vector<std::string> unknown_symbols(const Expr& expr, const DebugView& view);

}  // namespace condition::check

}  // namespace debugger
