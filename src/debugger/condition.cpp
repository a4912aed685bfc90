/*
 * Turns the text of a breakpoint condition into an expression tree and evaluates that tree against
 * a machine view. `Condition::parse` runs the lexer, then a recursive descent parser with one
 * method per precedence level, and keeps the resulting root together with the source text. Nodes
 * are immutable and shared by pointer, which lets a negated condition reuse the original tree.
 * Errors travel up as results and carry a byte offset into the text. Two limits bound the
 * recursion: a depth counter while parsing and a stored height on each node.
 */
#include "debugger/condition.hpp"

#include <algorithm>
#include <span>

#include "common/log.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition_lexer.hpp"

namespace debugger {
namespace condition {
namespace {

using lexer::Token;
using lexer::TokenKind;

common::Error error_at(std::string message, std::size_t offset) {
    return common::Error(message + " at byte " + std::to_string(offset));
}

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string lower_case(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::optional<AccessorKind> parse_accessor_name(std::string_view lower) {
    if (lower == "mem") return AccessorKind::Mem;
    if (lower == "phys") return AccessorKind::Phys;
    if (lower == "nr") return AccessorKind::Nr;
    if (lower == "nrraw") return AccessorKind::NrRaw;
    if (lower == "port") return AccessorKind::Port;
    return std::nullopt;
}

// This and the four functions after it each define the operators of one precedence level. An empty
// result is not an error; it tells the parser that the level ends at this token.
std::optional<BinaryOp> comparison_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::EqualEqual: return BinaryOp::Equal;
        case TokenKind::BangEqual: return BinaryOp::NotEqual;
        case TokenKind::Less: return BinaryOp::Less;
        case TokenKind::LessEqual: return BinaryOp::LessEqual;
        case TokenKind::Greater: return BinaryOp::Greater;
        case TokenKind::GreaterEqual: return BinaryOp::GreaterEqual;
        default: return std::nullopt;
    }
}

std::optional<BinaryOp> bitwise_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::Ampersand: return BinaryOp::BitAnd;
        case TokenKind::Pipe: return BinaryOp::BitOr;
        case TokenKind::Caret: return BinaryOp::BitXor;
        default: return std::nullopt;
    }
}

std::optional<BinaryOp> shift_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::ShiftLeft: return BinaryOp::ShiftLeft;
        case TokenKind::ShiftRight: return BinaryOp::ShiftRight;
        default: return std::nullopt;
    }
}

std::optional<BinaryOp> additive_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::Plus: return BinaryOp::Add;
        case TokenKind::Minus: return BinaryOp::Subtract;
        default: return std::nullopt;
    }
}

std::optional<BinaryOp> multiplicative_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::Star: return BinaryOp::Multiply;
        case TokenKind::Slash: return BinaryOp::Divide;
        case TokenKind::Percent: return BinaryOp::Remainder;
        default: return std::nullopt;
    }
}

std::uint32_t height_of(const NumberNode&) { return 1; }
std::uint32_t height_of(const RegisterNode&) { return 1; }
std::uint32_t height_of(const FlagNode&) { return 1; }
std::uint32_t height_of(const SymbolNode&) { return 1; }
// Children are built before their parent and store their own height, so one step up is enough and
// no subtree is walked again. In `a + b * 2` the leaves have 1, the product 2 and the sum 3.
std::uint32_t height_of(const AccessorNode& node) { return node.index->height + 1; }
std::uint32_t height_of(const UnaryNode& node) { return node.operand->height + 1; }
std::uint32_t height_of(const BinaryNode& node) { return std::max(node.left->height, node.right->height) + 1; }

// The parser creates its nodes here so that none escapes the height limit. The limit matters even
// without nesting: a long chain such as 1+1+1 grows one level per operator, while the parser's
// depth counter stays the same.
common::Result<ExprPtr> make(std::uint32_t offset, auto node) {
    // Has to be read before the node is moved into the new expression, since the move empties its
    // child pointers.
    const std::uint32_t height = height_of(node);
    if (height > max_expr_height) return error_at("the expression nests too deeply", offset);
    return std::make_shared<const Expr>(Expr{offset, height, std::move(node)});
}

// Recursive descent over the token list, loosest level first.
class Parser {
public:
    // Holds views only, so the text and the tokens must outlive the parser.
    Parser(std::string_view text, std::span<const Token> tokens) : text_(text), tokens_(tokens) {}

    common::Result<ExprPtr> parse_root() {
        auto root = parse_or();
        if (!root) return root;
        // The levels stop quietly at a token they do not know, so leftovers show up only here: in
        // `(1))` the second closing bracket is reported.
        if (const Token* left = peek()) return error_at("unexpected trailing '" + left->text() + "'", left->offset);
        return root;
    }

private:
    using Level = common::Result<ExprPtr> (Parser::*)();

    const Token* peek() const { return next_ < tokens_.size() ? &tokens_[next_] : nullptr; }
    bool next_is(TokenKind kind) const { return peek() != nullptr && peek()->kind == kind; }
    // Errors at the end of input point just past the last byte: `a +` fails at byte 3.
    std::size_t end_offset() const { return text_.size(); }

    // One left-associative level: operand (op operand)*.
    common::Result<ExprPtr> parse_left_assoc(Level operand, std::optional<BinaryOp> (*op_of)(TokenKind)) {
        auto left = (this->*operand)();
        if (!left) return left;
        ExprPtr tree = std::move(left.value());
        while (const Token* token = peek()) {
            const auto op = op_of(token->kind);
            if (!op) break;
            ++next_;
            auto right = (this->*operand)();
            if (!right) return right;
            // `tree` is copied here, not moved: the order in which arguments are evaluated is
            // unspecified, and a moved-from pointer could be read for its offset.
            auto joined = make(tree->offset, BinaryNode{*op, tree, std::move(right.value())});
            if (!joined) return joined;
            tree = std::move(joined.value());
        }
        return tree;
    }

    // Counts the open recursions of a full expression or a prefix operator.
    struct Nesting {
        explicit Nesting(std::uint32_t& depth) : depth_(++depth) {}
        ~Nesting() { --depth_; }
        bool too_deep() const { return depth_ > max_expr_height; }
        std::uint32_t& depth_;
    };

    common::Error too_deep() const {
        return error_at("the expression nests too deeply", peek() != nullptr ? peek()->offset : end_offset());
    }

    // The entry point for the root, for a bracketed group and for an accessor index, so each of
    // these counts as one depth level. `-(a)` reaches 3: the root, the minus and the group.
    common::Result<ExprPtr> parse_or() {
        const Nesting nesting(depth_);
        if (nesting.too_deep()) return too_deep();
        return parse_left_assoc(&Parser::parse_and, [](TokenKind kind) -> std::optional<BinaryOp> {
            if (kind == TokenKind::OrOr) return BinaryOp::Or;
            return std::nullopt;
        });
    }
    common::Result<ExprPtr> parse_and() {
        return parse_left_assoc(&Parser::parse_comparison, [](TokenKind kind) -> std::optional<BinaryOp> {
            if (kind == TokenKind::AndAnd) return BinaryOp::And;
            return std::nullopt;
        });
    }

    // Its operands are whole bitwise expressions, so `a & 1 == 0` means `(a & 1) == 0`, unlike in
    // C.
    common::Result<ExprPtr> parse_comparison() {
        auto left = parse_bitwise();
        if (!left || peek() == nullptr) return left;
        const auto op = comparison_op(peek()->kind);
        if (!op) return left;
        ++next_;
        auto right = parse_bitwise();
        if (!right) return right;
        // This level takes at most one operator. Without the check, `1 < a < 5` would be reported
        // as trailing input, which says nothing about the remedy.
        if (const Token* again = peek(); again != nullptr && comparison_op(again->kind)) {
            return error_at("a comparison does not chain; use && between two of them", again->offset);
        }
        return make(left.value()->offset, BinaryNode{*op, left.value(), right.value()});
    }

    // The three bitwise operators share one level and group from the left: `1 | 2 & 4` is `(1 | 2)
    // & 4`, which is 0, where C would give 1.
    common::Result<ExprPtr> parse_bitwise() { return parse_left_assoc(&Parser::parse_shift, bitwise_op); }
    common::Result<ExprPtr> parse_shift() { return parse_left_assoc(&Parser::parse_additive, shift_op); }
    common::Result<ExprPtr> parse_additive() { return parse_left_assoc(&Parser::parse_multiplicative, additive_op); }
    common::Result<ExprPtr> parse_multiplicative() {
        return parse_left_assoc(&Parser::parse_unary, multiplicative_op);
    }

    // Prefix operators bind tighter than any binary one, so `-a * b` negates `a` alone. The method
    // calls itself for the operand, which allows stacks such as `!!a`.
    common::Result<ExprPtr> parse_unary() {
        const Token* token = peek();
        std::optional<UnaryOp> op;
        if (token != nullptr && token->kind == TokenKind::Bang) op = UnaryOp::Not;
        if (token != nullptr && token->kind == TokenKind::Minus) op = UnaryOp::Negate;
        if (token != nullptr && token->kind == TokenKind::Tilde) op = UnaryOp::Complement;
        if (!op) return parse_primary();
        const Nesting nesting(depth_);
        // Tested before the operator is consumed, so that the error offset points at the operator.
        if (nesting.too_deep()) return too_deep();
        ++next_;
        auto operand = parse_unary();
        if (!operand) return operand;
        return make(token->offset, UnaryNode{*op, std::move(operand.value())});
    }

    // "<prefix>'<token>'" at the next token, or "<prefix>end of input".
    common::Error found_instead(const std::string& prefix) const {
        if (const Token* token = peek()) return error_at(prefix + "'" + token->text() + "'", token->offset);
        return error_at(prefix + "end of input", end_offset());
    }

    // The result is the error, so an empty one means success and the token has been consumed. On
    // failure the position stays where it is.
    std::optional<common::Error> expect(TokenKind kind, const char* bracket) {
        if (next_is(kind)) {
            ++next_;
            return std::nullopt;
        }
        return found_instead(std::string("expected '") + bracket + "', found ");
    }

    common::Result<ExprPtr> parse_primary() {
        const Token* token = peek();
        if (token == nullptr) return error_at("expected a value, found end of input", end_offset());
        // Consumed before the kind is known; the error in the default branch therefore uses the
        // saved `token`, not `peek`.
        ++next_;
        switch (token->kind) {
            case TokenKind::Number: return make(token->offset, NumberNode{token->value});
            case TokenKind::LeftParen: {
                auto inner = parse_or();
                if (!inner) return inner;
                if (auto error = expect(TokenKind::RightParen, ")")) return *error;
                // A group returns its inner expression as it is. Brackets leave no trace in the
                // tree, and the offset is that of the content.
                return inner;
            }
            case TokenKind::Identifier: return parse_identifier(*token);
            default: return error_at("expected a value, found '" + token->text() + "'", token->offset);
        }
    }

    // The token after the name decides: with `[` it must be an accessor, without it must not be
    // one. Plain names are tried as register, then flag, and whatever remains becomes a symbol, so
    // a symbol called `hl` in any letter case is read as the register.
    common::Result<ExprPtr> parse_identifier(const Token& token) {
        const std::string lower = lower_case(token.name);
        const auto accessor = parse_accessor_name(lower);
        if (!next_is(TokenKind::LeftBracket)) {
            if (accessor) return error_at("'" + lower + "' needs an index: " + lower + "[…]", token.offset);
            if (auto id = parse_register_name(lower)) return make(token.offset, RegisterNode{*id});
            if (auto flag = parse_flag_name(lower)) return make(token.offset, FlagNode{*flag});
            // Keeps the spelling from the text rather than the lowered copy. An unknown name is no
            // parse error at this point.
            return make(token.offset, SymbolNode{std::string(token.name)});
        }
        if (!accessor) {
            return error_at("'" + std::string(token.name) + "' is not an accessor, so it takes no [index]",
                            token.offset);
        }
        ++next_;
        auto index = parse_or();
        if (!index) return index;
        const Expr& index_expr = *index.value();
        const bool nextreg = *accessor == AccessorKind::Nr || *accessor == AccessorKind::NrRaw;
        // Only a literal can be judged while parsing. `nr[256]` is refused here, whereas an index
        // such as `nr[a + 1]` gets its value at evaluation.
        if (const auto* number = std::get_if<NumberNode>(&index_expr.node); nextreg && number && number->value > 255) {
            return error_at("a nextreg index is 0 to 255, not " + std::to_string(number->value), index_expr.offset);
        }

        // The width stands inside the brackets, as in `mem[hl:2]`. No operator level accepts a
        // colon, so the index expression ends in front of it. Without a width, one is assumed.
        std::uint8_t width = 1;
        if (const Token* colon = peek(); colon != nullptr && colon->kind == TokenKind::Colon) {
            if (*accessor != AccessorKind::Mem && *accessor != AccessorKind::Phys) {
                return error_at(lower + " takes no width", colon->offset);
            }
            ++next_;
            const Token* size = peek();
            if (size == nullptr) return error_at("expected a width of 1 to 4, found end of input", end_offset());
            // The width has to be a single number token; a bracketed or computed one is refused.
            if (size->kind != TokenKind::Number) {
                return error_at("expected a width of 1 to 4, found '" + size->text() + "'", size->offset);
            }
            if (size->value < 1 || size->value > 4) {
                return error_at("a width is 1 to 4, not " + std::to_string(size->value), size->offset);
            }
            width = static_cast<std::uint8_t>(size->value);
            ++next_;
        }
        if (auto error = expect(TokenKind::RightBracket, "]")) return *error;
        return make(token.offset, AccessorNode{*accessor, width, std::move(index.value())});
    }

    std::string_view text_;
    std::span<const Token> tokens_;
    // Index of the first unread token. It only moves forward, as the grammar never needs to go
    // back.
    std::size_t next_ = 0;
    std::uint32_t depth_ = 0;
};

}  // namespace

// Relies on the declaration order of `BinaryOp`: the comparisons must stay contiguous from `Equal`
// to `GreaterEqual`, and anything inserted between them would count as one.
bool is_comparison(BinaryOp op) { return op >= BinaryOp::Equal && op <= BinaryOp::GreaterEqual; }

// Expects lower case. The leading f keeps flags apart from registers: `c` is the register and `fc`
// the flag.
std::optional<FlagId> parse_flag_name(std::string_view name) {
    if (name == "fs") return FlagId::S;
    if (name == "fz") return FlagId::Z;
    if (name == "fh") return FlagId::H;
    if (name == "fp" || name == "fpv") return FlagId::PV;
    if (name == "fn") return FlagId::N;
    if (name == "fc") return FlagId::C;
    return std::nullopt;
}

common::Result<ExprPtr> parse_expression(std::string_view text) {
    auto tokens = lexer::tokenize(text);
    if (!tokens) return tokens.take_error();
    // The parser's span points into `tokens`, which lives until the tree is finished; nodes take
    // numbers and names by value.
    return Parser(text, tokens.value()).parse_root();
}

}  // namespace condition

common::Result<Condition> Condition::parse(std::string_view text) {
    auto root = condition::parse_expression(text);
    if (!root) return root.take_error();
    return Condition(std::string(text), std::move(root.value()));
}

// Shares the existing tree beneath a new root, which is possible because nodes are const. The
// brackets in the text matter: for `a == 1 || b == 2`, a bare `!` would apply to `a` alone.
Condition Condition::negation() const {
    using namespace condition;
    auto root = std::make_shared<const Expr>(Expr{0, root_->height + 1, UnaryNode{UnaryOp::Not, root_}});
    return Condition("!(" + text_ + ")", std::move(root));
}

// Any nonzero value counts as true. A failed evaluation is logged and counts as false, so callers
// cannot tell it from a condition that does not hold.
bool Condition::evaluate(const DebugView& view) const {
    auto value = condition::eval::evaluate(*root_, view);
    if (value) return value.value() != 0;
    // Being static, the logger is looked up once, on the first failure, and successful evaluations
    // never pay for it.
    static const auto logger = common::log::get("debugger::condition");
    logger->warn("condition '{}' could not be evaluated: {}", text_, value.error().to_string());
    return false;
}

}  // namespace debugger
