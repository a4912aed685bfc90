/*
 * Reads annotations out of assembler comments and judges condition trees without evaluating them.
 * On the text side the comment marker is stripped, a keyword is matched, and what follows comes
 * back as a condition, a message or a register-compare entry. On the tree side, lint works out
 * which values the two sides of a comparison can take and reports the ones whose outcome is fixed,
 * with hints for labels that have a bank. The tree walks append to a vector passed down the
 * recursion, so results keep the order of the walk.
 */
#include "debugger/condition_check.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "debugger/condition_lexer.hpp"
#include "debugger/debug_view.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"
#include "debugger/text.hpp"

namespace debugger {

// Nullopt means the comment is not a watch; an Error inside the optional means it is one but is
// malformed. The operand must lex to exactly three tokens, so "!watch a == -1" is refused: the
// minus is a token of its own.
std::optional<common::Result<BreakpointSpec>> parse_register_compare(std::string_view comment) {
    comment = annotation::body(comment);
    constexpr std::string_view keyword = "!watch";
    if (!comment.starts_with(keyword)) return std::nullopt;
    const std::string_view operand = text::trim(comment.substr(keyword.size()));
    if (operand.empty()) return common::Error("has no operand; expected <register> <comparison> <value>");

    auto tokens = condition::lexer::tokenize(operand);
    if (!tokens) return common::Error("does not parse: " + tokens.error().to_string());

    using condition::lexer::TokenKind;
    const auto& list = tokens.value();
    if (list.size() != 3 || list[0].kind != TokenKind::Identifier || list[2].kind != TokenKind::Number) {
        return common::Error("expected <register> <comparison> <value>, found '" + std::string(operand) + "'");
    }
    // Lowered in a copy, so that the error below can still show the name as written.
    std::string name(list[0].name);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto id = parse_register_name(name);
    if (!id) return common::Error("unknown register '" + std::string(list[0].name) + "'");
    // The middle token may be of any kind up to here. Its text goes to parse_comparison, and
    // whatever that does not recognise is refused.
    const std::string op_text = list[1].text();
    const auto op = parse_comparison(op_text);
    if (!op) return common::Error("'" + op_text + "' does not compare");
    // Must come before the cast below, which would cut 0x10000 to 0.
    if (list[2].value > 0xFFFF) return common::Error("value " + std::to_string(list[2].value) + " does not fit 16 bits");
    return BreakpointSpec{BreakKind::RegisterCompare, static_cast<std::uint8_t>(*id), static_cast<std::uint16_t>(*op),
                          static_cast<std::uint16_t>(list[2].value)};
}

namespace annotation {

// One marker is removed and no more, so ";;!assert" keeps its second ";" and matches no keyword. A
// comment without the marker comes back unchanged, leading white space included.
std::string_view body(std::string_view comment) {
    if (!comment.starts_with(';')) return comment;
    comment.remove_prefix(1);
    while (const std::size_t length = text::leading_space_length(comment)) comment.remove_prefix(length);
    return comment;
}

// Trims first, because body leaves white space in front of the marker in place.
bool is_annotation(std::string_view comment) { return body(text::trim(comment)).starts_with('!'); }

// The condition is cut out but not parsed, so a returned text may still fail to parse.
std::optional<std::string> assert_text(std::string_view comment) {
    comment = body(comment);
    constexpr std::string_view keyword = "!assert";
    if (!comment.starts_with(keyword)) return std::nullopt;
    std::string_view rest = text::trim(comment.substr(keyword.size()));
    // The tokenizer has no comma token, so the first comma cannot belong to the condition and ends
    // it. Without a comma, find returns npos and substr keeps the whole text.
    rest = text::trim(rest.substr(0, rest.find(',')));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

// After a comma the message may be quoted or bare. Without one it must begin with a quote, since
// other text there may be the condition: "!assert a==1" has no message.
std::optional<std::string> parse(std::string_view comment) {
    comment = body(comment);
    std::string_view rest;
    // The 7 here and the 6 below are the lengths of the keywords and must change with them.
    if (comment.starts_with("!assert")) rest = comment.substr(7);
    else if (comment.starts_with("!debug")) rest = comment.substr(6);
    else return std::nullopt;
    rest = text::trim(rest);

    std::string_view candidate;
    if (const auto comma = rest.find(','); comma != std::string_view::npos) {
        candidate = text::trim(rest.substr(comma + 1));
        if (candidate.empty()) return std::nullopt;
        if (!candidate.starts_with('"')) return std::string(candidate);
    } else {
        if (!rest.starts_with('"')) return std::nullopt;
        candidate = rest;
    }
    // The size test stops a lone quote from counting as both the opening and the closing one. A
    // message that lacks its closing quote is returned with the opening quote still on.
    if (candidate.size() > 1 && candidate.ends_with('"')) {
        candidate = candidate.substr(1, candidate.size() - 2);
        if (candidate.empty()) return std::nullopt;
    }
    return std::string(candidate);
}

}  // namespace annotation

namespace condition::check {
namespace {

constexpr std::uint32_t all_ones = 0xFFFFFFFFu;

// A closed range of values; 0 to 0xFFFFFFFF stands for "unknown".
struct Range {
    std::uint32_t lo = 0;
    std::uint32_t hi = all_ones;

    static Range single(std::uint32_t value) { return {value, value}; }
    static Range upto(std::uint32_t high) { return {0, high}; }
    static Range unbounded() { return {}; }
    bool is_unbounded() const { return lo == 0 && hi == all_ones; }
    bool is_single() const { return lo == hi; }

    // Worded to follow "the left side is", as in "always 5" or "0 to 255".
    std::string to_string() const {
        if (is_single()) return "always " + std::to_string(lo);
        return std::to_string(lo) + " to " + std::to_string(hi);
    }
};

// A range from 64-bit bounds; unbounded when the high end leaves 32 bits.
Range checked(std::uint64_t lo, std::uint64_t hi) {
    // The evaluator keeps the low 32 bits, so past this point results may wrap round and no longer
    // lie between the two bounds.
    if (hi > all_ones) return Range::unbounded();
    return {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
}

// A limit that is too low would make lint call a possible comparison impossible. The default
// assumes 8 bits, so a wider register needs a case of its own.
std::uint32_t register_max(RegisterId id) {
    switch (id) {
        case RegisterId::AF: case RegisterId::BC: case RegisterId::DE: case RegisterId::HL:
        case RegisterId::IX: case RegisterId::IY: case RegisterId::SP: case RegisterId::PC:
        case RegisterId::AF2: case RegisterId::BC2: case RegisterId::DE2: case RegisterId::HL2:
            return 0xFFFF;
        case RegisterId::IM: return 2;
        case RegisterId::IFF1: case RegisterId::IFF2: case RegisterId::HALT: return 1;
        default: return 0xFF;
    }
}

// Null both without an index and for a name it lacks. The symbol table is not consulted, so its
// names stay unknown to lint although the evaluator can resolve them.
const SldLabel* sld_label(const SymbolNode& symbol, const SldIndex* sld) {
    return sld != nullptr ? sld->lookup_name(symbol.name) : nullptr;
}

Range range_of(const Expr& expr, const SldIndex* sld);

// Bounds an operator's result from the bounds of its operands. The range may be wider than the
// real one but must not miss a value the evaluator can yield, or lint would report a comparison
// wrongly.
Range binary_range(BinaryOp op, Range l, Range r) {
    switch (op) {
        case BinaryOp::Or: case BinaryOp::And: case BinaryOp::Equal: case BinaryOp::NotEqual:
        case BinaryOp::Less: case BinaryOp::LessEqual: case BinaryOp::Greater: case BinaryOp::GreaterEqual:
            return Range::upto(1);
        // An AND exceeds neither operand: "a & 7" is 0 to 7.
        case BinaryOp::BitAnd: return Range::upto(std::min(l.hi, r.hi));
        case BinaryOp::BitOr:
        case BinaryOp::BitXor: {
            // The result has no bit above the highest one set in either top. For tops 0x12 and
            // 0x05, highs is 0x17, five bits wide, so the range ends at 0x1F.
            const std::uint32_t highs = l.hi | r.hi;
            if (highs == 0) return Range::single(0);
            const int width = 32 - std::countl_zero(highs);
            // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case.
            return Range::upto(width == 32 ? all_ones : (1u << width) - 1);
        }
        case BinaryOp::ShiftLeft:
            // Shifted in 64 bits so that checked can see an overflow: 0 to 255 shifted by 4 gives
            // 0 to 4080.
            if (r.is_single() && r.lo < 32) return checked(std::uint64_t{l.lo} << r.lo, std::uint64_t{l.hi} << r.lo);
            return Range::unbounded();
        case BinaryOp::ShiftRight:
            if (r.is_single() && r.lo < 32) return {l.lo >> r.lo, l.hi >> r.lo};
            return Range::unbounded();
        case BinaryOp::Add: return checked(std::uint64_t{l.lo} + r.lo, std::uint64_t{l.hi} + r.hi);
        case BinaryOp::Subtract:
            // The low end subtracts the largest right value: 10 minus 0 to 3 is 7 to 10. If l.lo
            // is below r.hi, some pair could drop below zero and wrap.
            if (l.lo >= r.hi) return {l.lo - r.hi, l.hi - r.lo};
            return Range::unbounded();
        case BinaryOp::Multiply: return checked(std::uint64_t{l.lo} * r.lo, std::uint64_t{l.hi} * r.hi);
        case BinaryOp::Divide:
            // The bounds cross over: 100 divided by 2 to 5 is 20 to 50. The test also keeps both
            // divisors here from being 0.
            if (r.lo != 0) return {l.lo / r.hi, l.hi / r.lo};
            return Range::unbounded();
        // "a % 8" is 0 to 7. For a divisor known to be 0 the subtraction wraps to 0xFFFFFFFF,
        // which is the unbounded range.
        case BinaryOp::Remainder: return Range::upto(r.hi - 1);
    }
    return Range::unbounded();
}

// Walks the tree without a DebugView, so registers, flags and memory count with their widest range
// instead of a current value.
Range range_of(const Expr& expr, const SldIndex* sld) {
    struct Visitor {
        const SldIndex* sld;
        Range operator()(const NumberNode& node) const { return Range::single(node.value); }
        Range operator()(const RegisterNode& node) const { return Range::upto(register_max(node.id)); }
        Range operator()(const FlagNode&) const { return Range::upto(1); }
        Range operator()(const SymbolNode& node) const {
            const SldLabel* label = sld_label(node, sld);
            if (label == nullptr) return Range::unbounded();
            // The same cast as in resolve_symbol, so that lint and the evaluator work with the
            // same number.
            if (const auto* equ = label->value.equ()) return Range::single(static_cast<std::uint32_t>(equ->value));
            return Range::single(label->value.address()->address);
        }
        Range operator()(const AccessorNode& node) const {
            if (node.kind == AccessorKind::Nr || node.kind == AccessorKind::NrRaw || node.kind == AccessorKind::Port) {
                return Range::upto(0xFF);
            }
            // Width 2 gives 65535 below; width 4 would need a shift by 32, which is undefined.
            if (node.width >= 4) return Range::unbounded();
            return Range::upto((1u << (8 * node.width)) - 1);
        }
        Range operator()(const UnaryNode& node) const {
            const Range operand = range_of(*node.operand, sld);
            switch (node.op) {
                case UnaryOp::Not: return Range::upto(1);
                // Complement reverses the order, so the bounds swap: 0 to 255 becomes 0xFFFFFF00
                // to 0xFFFFFFFF.
                case UnaryOp::Complement: return {~operand.hi, ~operand.lo};
                case UnaryOp::Negate:
                    // Negating 0 and 1 gives 0 and 0xFFFFFFFF, the two ends of the whole range, so
                    // only a single value is tracked.
                    if (operand.is_single()) return Range::single(0u - operand.lo);
                    return Range::unbounded();
            }
            return Range::unbounded();
        }
        Range operator()(const BinaryNode& node) const {
            return binary_range(node.op, range_of(*node.left, sld), range_of(*node.right, sld));
        }
    };
    return std::visit(Visitor{sld}, expr.node);
}

// 1 always true, 0 never true, -1 undecided.
int verdict(BinaryOp op, Range l, Range r) {
    // Closed ranges share a value exactly when each starts no later than the other ends.
    const bool overlap = l.lo <= r.hi && r.lo <= l.hi;
    switch (op) {
        case BinaryOp::Less: return l.lo >= r.hi ? 0 : l.hi < r.lo ? 1 : -1;
        case BinaryOp::LessEqual: return r.hi < l.lo ? 0 : l.hi <= r.lo ? 1 : -1;
        // For "a > 255" the left is 0 to 255 and the right is 255, so l.hi <= r.lo holds and the
        // answer is 0.
        case BinaryOp::Greater: return l.hi <= r.lo ? 0 : r.hi < l.lo ? 1 : -1;
        case BinaryOp::GreaterEqual: return l.hi < r.lo ? 0 : l.lo >= r.hi ? 1 : -1;
        // Equality is decided only by ranges without a common value, as in "a == 300".
        case BinaryOp::Equal: return overlap ? -1 : 0;
        case BinaryOp::NotEqual: return overlap ? -1 : 1;
        default: return -1;
    }
}

// Applies to a bare symbol only; "label + 1" gets no hint. Neither does an equ or a label without
// a page, as there is no bank to name.
void bank_hint(const Expr& side, const SldIndex* sld, std::vector<Finding>& findings) {
    const auto* symbol = std::get_if<SymbolNode>(&side.node);
    if (symbol == nullptr) return;
    const SldLabel* label = sld_label(*symbol, sld);
    const auto* address = label != nullptr ? label->value.address() : nullptr;
    if (address == nullptr || !address->page) return;
    char slot_register[3];
    // The top three bits of a 16-bit address select its 8K slot: 0xC000 >> 13 is 6, so the hint
    // names nr[$56]. The buffer holds two digits and the terminator.
    std::snprintf(slot_register, sizeof slot_register, "%02X", 0x50 + (address->address >> 13));
    const std::string page = std::to_string(*address->page);
    findings.push_back({"'" + symbol->name + "' is in bank " + page + "; add '&& nr[$" + slot_register +
                            "] == " + page + "' to mean that one",
                        side.offset, FindingSort::BankHint});
}

}  // namespace

// The result points into the caller's text and must not outlive it. It is empty when the comment
// holds nothing but white space.
std::string_view scan(std::string_view comment) {
    comment = annotation::body(comment);
    while (const std::size_t length = text::leading_space_length(comment)) comment.remove_prefix(length);
    std::size_t end = 0;
    while (end < comment.size() && text::leading_space_length(comment.substr(end)) == 0) ++end;
    return comment.substr(0, end);
}

// Goes from the top down, so a comparison's own finding precedes those inside its operands.
// Accessor indexes are searched too.
void lint(const Expr& expr, const SldIndex* sld, std::vector<Finding>& findings) {
    if (const auto* accessor = std::get_if<AccessorNode>(&expr.node)) {
        lint(*accessor->index, sld, findings);
    } else if (const auto* unary = std::get_if<UnaryNode>(&expr.node)) {
        lint(*unary->operand, sld, findings);
    } else if (const auto* binary = std::get_if<BinaryNode>(&expr.node)) {
        if (is_comparison(binary->op)) {
            const Range left = range_of(*binary->left, sld);
            const Range right = range_of(*binary->right, sld);
            // An unknown side yields no finding at all. Otherwise "x >= 0" with an unresolved x
            // would be reported as always true, since verdict sees 0 >= 0.
            if (!left.is_unbounded() && !right.is_unbounded()) {
                if (const int always = verdict(binary->op, left, right); always >= 0) {
                    findings.push_back({std::string("this comparison ") +
                                            (always ? "is always true" : "can never be true") +
                                            ": the left side is " + left.to_string() + ", the right side is " +
                                            right.to_string(),
                                        expr.offset, always ? FindingSort::AlwaysTrue : FindingSort::NeverTrue});
                }
                // Asked for whatever the verdict was, so one comparison can add up to three
                // findings.
                bank_hint(*binary->left, sld, findings);
                bank_hint(*binary->right, sld, findings);
            }
        }
        lint(*binary->left, sld, findings);
        lint(*binary->right, sld, findings);
    }
}

namespace {

void collect_unknown(const Expr& expr, const DebugView& view, std::vector<std::string>& names) {
    if (const auto* symbol = std::get_if<SymbolNode>(&expr.node)) {
        const SldIndex* sld = view.sld();
        const SymbolTable* symbols = view.symbols();
        // The same two lookups as in resolve_symbol, so a name collected here is one the evaluator
        // would call unknown.
        const bool known = (sld != nullptr && sld->lookup_name(symbol->name) != nullptr) ||
                           (symbols != nullptr && symbols->by_name.contains(symbol->name));
        // A linear search keeps the names in the order first met.
        if (!known && std::find(names.begin(), names.end(), symbol->name) == names.end()) {
            names.push_back(symbol->name);
        }
    } else if (const auto* accessor = std::get_if<AccessorNode>(&expr.node)) {
        collect_unknown(*accessor->index, view, names);
    } else if (const auto* unary = std::get_if<UnaryNode>(&expr.node)) {
        collect_unknown(*unary->operand, view, names);
    } else if (const auto* binary = std::get_if<BinaryNode>(&expr.node)) {
        collect_unknown(*binary->left, view, names);
        collect_unknown(*binary->right, view, names);
    }
}

}  // namespace

std::vector<std::string> unknown_symbols(const Expr& expr, const DebugView& view) {
    std::vector<std::string> names;
    collect_unknown(expr, view, names);
    return names;
}

}  // namespace condition::check

}  // namespace debugger
