#pragma once
// The condition language of breakpoints, watches and SLD assertions, e.g.
// "a==0x3b && mem[hl:2] != $FFFF". All values are unsigned 32-bit; a
// condition holds when its value is not 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "debugger/debug_view.hpp"

namespace debugger {

namespace condition {

enum class AccessorKind : std::uint8_t { Mem, Phys, Nr, NrRaw, Port };
enum class UnaryOp : std::uint8_t { Not, Negate, Complement };
enum class BinaryOp : std::uint8_t {
    Or, And, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
    BitAnd, BitOr, BitXor, ShiftLeft, ShiftRight, Add, Subtract, Multiply, Divide, Remainder,
};

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct NumberNode {
    std::uint32_t value = 0;
};
struct RegisterNode {
    RegisterId id{};
};
struct FlagNode {
    FlagId id{};
};
struct SymbolNode {
    std::string name;  // as written
};
struct AccessorNode {
    AccessorKind kind{};
    std::uint8_t width = 1;
    ExprPtr index;
};
struct UnaryNode {
    UnaryOp op{};
    ExprPtr operand;
};
struct BinaryNode {
    BinaryOp op{};
    ExprPtr left;
    ExprPtr right;
};

// Deepest tree a condition may form; deeper texts are refused so that
// parsing, evaluation and release stay within the stack.
inline constexpr std::uint32_t max_expr_height = 200;

struct Expr {
    std::uint32_t offset = 0;  // byte offset in the condition text
    std::uint32_t height = 1;  // nodes on the longest path down from here
    std::variant<NumberNode, RegisterNode, FlagNode, SymbolNode, AccessorNode, UnaryNode, BinaryNode> node;
};

bool is_comparison(BinaryOp op);

// "fs", "fz", "fh", "fp"/"fpv", "fn", "fc" (lower case).
std::optional<FlagId> parse_flag_name(std::string_view name);

// The expression tree of a text, or the first error as
// "<message> at byte <offset>".
common::Result<ExprPtr> parse_expression(std::string_view text);

namespace eval {
// The value of an expression read through the view; `physical` makes
// symbols resolve to physical RAM addresses.
common::Result<std::uint32_t> evaluate(const Expr& expr, const DebugView& view, bool physical = false);
}  // namespace eval

}  // namespace condition

class Condition {
public:
    static common::Result<Condition> parse(std::string_view text);

    // Holds exactly when this one does not: this tree under a logical not,
    // with the text "!(<text>)".
    Condition negation() const;

    // True when the value is not 0; an evaluation error is logged and is false.
    bool evaluate(const DebugView& view) const;

    const std::string& text() const { return text_; }
    const condition::Expr& root() const { return *root_; }

private:
    Condition(std::string text, condition::ExprPtr root) : text_(std::move(text)), root_(std::move(root)) {}

    std::string text_;
    condition::ExprPtr root_;
};

}  // namespace debugger
