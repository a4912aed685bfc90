/*
 * Answers what is known of a symbol by asking the SLD index first and the plain symbol table
 * second. run_sym_command picks the name out of the command words, sym_command does the two
 * lookups, and describe_label writes an SLD hit as fields after the name.
 */
#include "frontend/zqp/sym_command.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace frontend::zqp {
namespace {

std::string describe_label(std::string_view name, const debugger::SldLabel& label,
                           const debugger::SldMemoryModel& model) {
    std::string reply(name);
    if (const auto* equ = label.value.equ()) {
        reply += fmt::format(" value={} constant", equ->value);
    } else if (const auto* address = label.value.address()) {
        reply += fmt::format(" addr={:04X}", address->address);
        // bank needs a label with a page, and phys also needs the memory model to place that page;
        // without a page both are left out.
        if (address->page) {
            reply += fmt::format(" bank={}", *address->page);
            if (const auto physical = model.physical_address(address->page, address->address)) {
                reply += fmt::format(" phys={:06X}", *physical);
            }
        }
    }
    if (!label.flags.empty()) reply += fmt::format(" traits={}", fmt::join(label.flags, ","));
    if (!label.position.file.empty()) reply += fmt::format(" at={}:{}", label.position.file, label.position.line);
    return reply;
}

}  // namespace

std::string sym_command(std::string_view name, const machines::Machine& machine) {
    const debugger::SldIndex* sld = machine.sld();
    if (sld != nullptr && !sld->labels().empty()) {
        if (const debugger::SldLabel* label = sld->lookup_name(name)) {
            return describe_label(name, *label, sld->memory_model());
        }
    }
    // Also tried when an SLD index is loaded but does not know the name.
    if (const debugger::SymbolTable* symbols = machine.symbols()) {
        if (const auto found = symbols->by_name.find(std::string(name)); found != symbols->by_name.end()) {
            return fmt::format("{} addr={:04X}", name, found->second);
        }
    }
    return fmt::format("sym: unknown symbol: {}", name);
}

std::string run_sym_command(const Words& words, CommandContext& context) {
    // words[0] is the command itself; words after the name are ignored.
    if (words.size() < 2) return "usage: sym <name>";
    return sym_command(words[1], context.machine);
}

}  // namespace frontend::zqp
