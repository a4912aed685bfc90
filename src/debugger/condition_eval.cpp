/*
 * Computes the value of a condition tree against the current state of a DebugView. evaluate visits
 * a node, evaluates its operands by calling itself, and hands the numbers to the unary, binary,
 * symbol or accessor helper. The first error ends the walk and travels up unchanged, carrying the
 * byte offset of the part that caused it. The physical flag travels down through operators to the
 * symbols, and each accessor sets it afresh for its own index.
 */
#include <algorithm>
#include <cstdio>

#include "debugger/condition.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"

namespace debugger::condition::eval {
namespace {

using Value = common::Result<std::uint32_t>;

common::Error error_at(std::string message, std::uint32_t offset) {
    return common::Error(message + " at byte " + std::to_string(offset));
}

// The digits argument is a minimum, padded with zeros: 0x1F with 4 digits prints as 0x001f. The
// buffer fits the prefix, the 16 digits of a full 64-bit value and the terminator.
std::string hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// The SLD index wins over the symbol table. A name found in the SLD is settled there, so an error
// for it does not fall through to the table.
Value resolve_symbol(const std::string& name, std::uint32_t offset, const DebugView& view, bool physical) {
    if (const SldIndex* sld = view.sld()) {
        if (const SldLabel* label = sld->lookup_name(name)) {
            if (const auto* equ = label->value.equ()) {
                if (physical) return error_at("'" + name + "' is a constant and has no physical address", offset);
                return static_cast<std::uint32_t>(equ->value);
            }
            const auto* address = label->value.address();
            if (!physical) return address->address;
            // The page is needed here because the 16-bit address alone does not say which RAM is
            // mapped there.
            const auto physical_address = sld->memory_model().physical_address(address->page, address->address);
            if (!physical_address) return error_at("'" + name + "' has no address", offset);
            return *physical_address;
        }
    }
    if (const SymbolTable* symbols = view.symbols()) {
        if (auto found = symbols->by_name.find(name); found != symbols->by_name.end()) {
            if (physical) {
                return error_at("'" + name + "' came from a symbol export, which records no page; load an SLD",
                                offset);
            }
            return found->second;
        }
    }
    return error_at("unknown symbol '" + name + "'", offset);
}

Value read_accessor(const AccessorNode& accessor, const DebugView& view) {
    const Expr& index_expr = *accessor.index;
    // The mode depends on this accessor alone, not on an enclosing one: in phys[mem[label]] the
    // label is an ordinary CPU address, in phys[label] a physical one.
    auto index = evaluate(index_expr, view, accessor.kind == AccessorKind::Phys);
    if (!index) return index;
    const std::uint32_t at = index.value();

    switch (accessor.kind) {
        case AccessorKind::Mem: {
            std::uint32_t value = 0;
            for (std::uint32_t i = 0; i < accessor.width; ++i) {
                // Little-endian, lowest address first. The cast wraps each address at 16 bits, so
                // mem[0xFFFF:2] takes its high byte from address 0.
                value |= std::uint32_t{view.peek(static_cast<std::uint16_t>(at + i))} << (8 * i);
            }
            return value;
        }
        case AccessorKind::Phys: {
            const std::uint32_t size = view.ram_size();
            if (size == 0) return error_at("this machine has no physical memory to address", index_expr.offset);
            // The last byte to be read. It is summed in 64 bits because at + width - 1 could wrap
            // past 0xFFFFFFFF to a small, valid-looking address; the clamped value still fails the
            // test below, since size is itself a 32-bit number.
            const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{at} + accessor.width - 1, 0xFFFFFFFFu);
            if (end >= size) {
                return error_at("physical address " + hex(at, 1) + " is past the end of memory (" + hex(size, 1) + ")",
                                index_expr.offset);
            }
            std::uint32_t value = 0;
            for (std::uint32_t i = 0; i < accessor.width; ++i) {
                const std::uint32_t address = at + i;
                // Splits the address into an 8K page and an offset: 0x6001 is page 3, offset 1. A
                // byte the view cannot supply counts as 0xFF.
                const auto byte = view.read_ram_page(static_cast<std::uint16_t>(address >> 13),
                                                     static_cast<std::uint16_t>(address & 0x1FFF));
                value |= std::uint32_t{byte.value_or(0xFF)} << (8 * i);
            }
            return value;
        }
        case AccessorKind::Nr:
        case AccessorKind::NrRaw: {
            // Refused rather than cut to 8 bits, which would turn index 256 into register 0.
            if (at > 255) return error_at("a nextreg index is 0 to 255, not " + std::to_string(at), index_expr.offset);
            const auto reg = static_cast<std::uint8_t>(at);
            return accessor.kind == AccessorKind::Nr ? view.nextreg(reg) : view.nextreg_raw(reg);
        }
        case AccessorKind::Port: {
            // Unlike a mem index, a port address beyond 16 bits is an error and does not wrap.
            if (at > 0xFFFF) return error_at("a port address is 0 to 65535, not " + std::to_string(at), index_expr.offset);
            const auto value = view.port_peek(static_cast<std::uint16_t>(at));
            if (!value) return error_at("port " + hex(at, 4) + " is not exposed on this machine", index_expr.offset);
            return *value;
        }
    }
    return error_at("unknown accessor", index_expr.offset);
}

Value apply_unary(UnaryOp op, std::uint32_t value) {
    switch (op) {
        case UnaryOp::Not: return value == 0 ? 1u : 0u;
        // Wraps modulo 2^32, so -1 is 0xFFFFFFFF and "-1 < 0" does not hold.
        case UnaryOp::Negate: return 0u - value;
        case UnaryOp::Complement: return ~value;
    }
    return value;
}

// Both operands are already evaluated. The right offset is passed along so that a zero divisor is
// reported at its own position. Add, subtract and multiply keep the low 32 bits.
Value apply_binary(BinaryOp op, std::uint32_t left, std::uint32_t right, std::uint32_t right_offset) {
    switch (op) {
        case BinaryOp::Equal: return left == right ? 1u : 0u;
        case BinaryOp::NotEqual: return left != right ? 1u : 0u;
        case BinaryOp::Less: return left < right ? 1u : 0u;
        case BinaryOp::LessEqual: return left <= right ? 1u : 0u;
        case BinaryOp::Greater: return left > right ? 1u : 0u;
        case BinaryOp::GreaterEqual: return left >= right ? 1u : 0u;
        case BinaryOp::BitAnd: return left & right;
        case BinaryOp::BitOr: return left | right;
        case BinaryOp::BitXor: return left ^ right;
        // C++ leaves a shift by 32 or more undefined; here it gives 0, as if all bits had moved
        // out.
        case BinaryOp::ShiftLeft: return right >= 32 ? 0u : left << right;
        case BinaryOp::ShiftRight: return right >= 32 ? 0u : left >> right;
        case BinaryOp::Add: return left + right;
        case BinaryOp::Subtract: return left - right;
        case BinaryOp::Multiply: return left * right;
        case BinaryOp::Divide:
            if (right == 0) return error_at("division by zero", right_offset);
            return left / right;
        case BinaryOp::Remainder:
            if (right == 0) return error_at("remainder by zero", right_offset);
            return left % right;
        case BinaryOp::Or:
        case BinaryOp::And: break;  // short-circuited by the caller
    }
    return 0u;
}

}  // namespace

// Visitor carries the enclosing expr because the node alternatives do not hold their own offset,
// which symbol errors need.
Value evaluate(const Expr& expr, const DebugView& view, bool physical) {
    struct Visitor {
        const Expr& expr;
        const DebugView& view;
        bool physical;

        Value operator()(const NumberNode& node) const { return node.value; }
        Value operator()(const RegisterNode& node) const { return view.register_value(node.id); }
        Value operator()(const FlagNode& node) const { return view.flag(node.id) ? 1u : 0u; }
        Value operator()(const SymbolNode& node) const { return resolve_symbol(node.name, expr.offset, view, physical); }
        Value operator()(const AccessorNode& node) const { return read_accessor(node, view); }
        Value operator()(const UnaryNode& node) const {
            // The flag is handed on, so phys[label + 1] adds 1 to the physical address of the
            // label.
            auto operand = evaluate(*node.operand, view, physical);
            if (!operand) return operand;
            return apply_unary(node.op, operand.value());
        }
        Value operator()(const BinaryNode& node) const {
            auto left = evaluate(*node.left, view, physical);
            if (!left) return left;
            // The right side must stay unevaluated when the left decides, or guards such as "b !=
            // 0 && 10 / b > 2" would fail with a division error when b is 0.
            if (node.op == BinaryOp::Or && left.value() != 0) return 1u;
            if (node.op == BinaryOp::And && left.value() == 0) return 0u;
            auto right = evaluate(*node.right, view, physical);
            if (!right) return right;
            // Reduces the right value to 0 or 1, so "2 && 4" is 1, not 4.
            if (node.op == BinaryOp::Or || node.op == BinaryOp::And) return right.value() != 0 ? 1u : 0u;
            return apply_binary(node.op, left.value(), right.value(), node.right->offset);
        }
    };
    return std::visit(Visitor{expr, view, physical}, expr.node);
}

}  // namespace debugger::condition::eval
