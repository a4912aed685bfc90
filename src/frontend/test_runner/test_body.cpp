/*
 * Takes one TestCase through a machine in a fixed order: annotations are parsed into
 * ArmedAnnotation values before the machine is touched, then mapping, body, initial memory and
 * registers are written, BodyRun steps the code, and run_checks compares the result. An Error says
 * the test could not be carried out, while a Failure is gathered in the outcome. BodyRun and
 * run_checks append to the same failure list, so failures of annotations come ahead of failures of
 * checks. The slot 7 page worked out by set_up is handed on to the span reads and writes.
 */
#include "frontend/test_runner/test_body.hpp"

#include <bitset>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/stop_poll.hpp"
#include "common/utf8.hpp"
#include "debugger/condition.hpp"
#include "debugger/condition_check.hpp"
#include "debugger/script/script.hpp"
#include "debugger/text.hpp"
#include "frontend/test_runner/crc32c.hpp"
#include "frontend/test_runner/test_memory.hpp"
#include "frontend/zqp/events/events.hpp"

namespace frontend::test_runner {
namespace {

using common::Error;
using common::Result;

const common::log::Logger& logger() {
    // Fetched on the first call and kept, so annotations that log inside a loop reuse one logger.
    static const common::log::Logger instance = common::log::get("frontend::test_runner");
    return instance;
}

// `text` and `message` are already escaped for output by arm; `condition` was parsed from the
// unescaped text.
struct AssertAction {
    std::string text;
    debugger::Condition condition;
    std::optional<std::string> message;
};
struct LogAction {
    std::string message;
};
struct CallAction {
    std::string function;
};

struct ArmedAnnotation {
    std::uint16_t address = 0;
    std::string location;  // "file:line"
    std::variant<AssertAction, LogAction, CallAction> action;
    // An index stays good when the failure list reallocates as it grows; a pointer to the element
    // would not.
    std::optional<std::size_t> failure;  // its first failure in the outcome; later ones only count
};

constexpr std::string_view kAssert = "!assert";
constexpr std::string_view kDebug = "!debug";

// Turns the text of an annotation into the action BodyRun performs. `!assert` needs a condition
// that parses; `!debug` becomes a log line when a message is found and a script call otherwise.
// Errors start with the escaped "file:line", so the caller can return them as they are.
Result<ArmedAnnotation> arm(const TestAnnotation& annotation, std::uint16_t test_address) {
    const std::string location = fmt::format("{}:{}", common::escape_controls(annotation.file), annotation.line);
    // `offset` counts from the start of the body: a test at 0x8000 with offset 0x12 arms 0x8012.
    // The sum is reduced to 16 bits, the same range as the program counter it is compared with.
    const auto address = static_cast<std::uint16_t>(test_address + annotation.offset);
    const std::string_view text = annotation.text;
    // The message reaches the log and the report: escaped like the rest of the file's text.
    std::optional<std::string> message = debugger::annotation::parse(text);
    if (message) message = common::escape_controls(*message);
    const std::string_view keyword = debugger::condition::check::scan(text);
    if (keyword == kAssert) {
        // The parser gets the raw condition. Only the copy kept for failure messages is escaped,
        // as escaping first could change what is parsed.
        const std::optional<std::string> condition_text = debugger::annotation::assert_text(text);
        if (!condition_text) return Error(location + ": assert has no condition");
        auto condition = debugger::Condition::parse(*condition_text);
        if (!condition) return Error(location + ": assert does not parse: " + condition.error().to_string());
        return ArmedAnnotation{address, location,
                               AssertAction{common::escape_controls(*condition_text), std::move(condition).value(),
                                            std::move(message)},
                               {}};
    }
    if (keyword == kDebug) {
        if (message) return ArmedAnnotation{address, location, LogAction{std::move(*message)}, {}};
        const std::string_view body = debugger::annotation::body(debugger::text::trim(text));
        // Without a message, what follows the keyword is the function to call: a body of `!debug
        // hook` leaves `hook`. A body that does not start with the keyword gives an empty operand
        // and so the error below.
        const std::string_view operand =
            body.starts_with(kDebug) ? debugger::text::trim(body.substr(kDebug.size())) : std::string_view{};
        if (operand.empty()) return Error(location + ": debug has no operand");
        return ArmedAnnotation{address, location, CallAction{std::string(operand)}, {}};
    }
    return Error(fmt::format("{}: `{}` is not an annotation a test body can carry", location, keyword));
}

// The registers a test may name: the set_register index of the pair and
// which part of it the name means.
enum class Part : std::uint8_t { High, Low, Whole };
struct RegisterName {
    std::string_view name;
    std::uint8_t pair;
    Part part;
};
// Names are in lower case because find_register lowers its argument before comparing. Index 0 is
// the program counter, which run_test_body sets itself; it is left out here, so a test cannot name
// it.
constexpr RegisterName kRegisters[] = {
    {"a", 2, Part::High},   {"f", 2, Part::Low},    {"b", 3, Part::High},   {"c", 3, Part::Low},
    {"d", 4, Part::High},   {"e", 4, Part::Low},    {"h", 5, Part::High},   {"l", 5, Part::Low},
    {"af", 2, Part::Whole}, {"bc", 3, Part::Whole}, {"de", 4, Part::Whole}, {"hl", 5, Part::Whole},
    {"ix", 6, Part::Whole}, {"iy", 7, Part::Whole}, {"sp", 1, Part::Whole},
};

// Changes A to Z only and leaves other bytes alone, so the result does not depend on the locale
// and multi-byte characters stay whole.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The lookup ignores case, so `HL` and `hl` find the same entry. check_test uses it to refuse a
// bad name before a run, and the run looks the name up again.
Result<RegisterName> find_register(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (const RegisterName& entry : kRegisters) {
        if (entry.name == lower) return entry;
    }
    return Error("register `" + lower + "` is not one a test can name");
}

// `pair` has to come from kRegisters: the numbers are those set_register takes, and whatever is
// not listed falls to IY.
std::uint16_t pair_value(const SpectrumNextMachine& machine, std::uint8_t pair) {
    const z80::Registers& r = machine.next().cpu.registers;
    switch (pair) {
        case 1: return r.sp;
        case 2: return r.af;
        case 3: return r.bc;
        case 4: return r.de;
        case 5: return r.hl;
        case 6: return r.ix;
        default: return r.iy;
    }
}

// With HL at 0x1234, `h` reads 0x12, `l` reads 0x34 and `hl` reads the whole value.
std::uint16_t read_register(const SpectrumNextMachine& machine, const RegisterName& reg) {
    const std::uint16_t pair = pair_value(machine, reg.pair);
    switch (reg.part) {
        case Part::High: return pair >> 8;
        case Part::Low: return pair & 0xFF;
        case Part::Whole: break;
    }
    return pair;
}

// Writing one half keeps the other, so the pair is read first. Only the low byte of `value` counts
// for a half: with AF at 0x1234, writing 0x56 to `a` gives 0x5634, and writing it to `f` gives
// 0x1256.
void write_register(SpectrumNextMachine& machine, const RegisterName& reg, std::uint16_t value) {
    const std::uint16_t pair = pair_value(machine, reg.pair);
    const auto low = static_cast<std::uint16_t>(value & 0xFF);
    switch (reg.part) {
        case Part::High: value = static_cast<std::uint16_t>((pair & 0x00FF) | (low << 8)); break;
        case Part::Low: value = static_cast<std::uint16_t>((pair & 0xFF00) | low); break;
        case Part::Whole: break;
    }
    machine.set_register(reg.pair, value);
}

// Byte i of a span's contents.
struct SpanBytes {
    // Held by reference, so the span must outlive this object. For a BytesSpan the index is not
    // checked and must stay below span_length.
    const MemSpan& span;
    std::uint8_t operator()(std::uint64_t i) const {
        if (const auto* fill = std::get_if<FillSpan>(&span)) return fill->byte;
        if (const auto* bytes = std::get_if<BytesSpan>(&span)) return bytes->bytes[i];
        return std::get<SingleByte>(span).byte;
    }
};

std::uint64_t span_length(const MemSpan& span) {
    if (const auto* fill = std::get_if<FillSpan>(&span)) return fill->count;
    if (const auto* bytes = std::get_if<BytesSpan>(&span)) return bytes->bytes.size();
    return 1;
}

// SingleByte holds a LogicalAddress and the other two a SpanLocation; converting in the lambda
// gives std::visit the one return type it needs.
SpanLocation span_location(const MemSpan& span) {
    return std::visit([](const auto& s) { return SpanLocation(s.location); }, span);
}

void init_memory(SpectrumNextMachine& machine, const MemSpan& span, std::uint8_t slot7) {
    write_span(machine, span_location(span), span_length(span), SpanBytes{span}, slot7);
}

// Names a byte inside a span for a message. A logical address wraps at 16 bits, so 0xFFFF with
// offset 2 prints 0x0001; a physical one is added up without wrapping.
std::string place(const SpanLocation& location, std::uint64_t offset) {
    if (const auto* logical = std::get_if<LogicalAddress>(&location)) {
        return fmt::format("0x{:04X}", static_cast<std::uint16_t>(logical->address + offset));
    }
    return fmt::format("phys 0x{:06X}", std::get<PhysicalAddress>(location).address + offset);
}

// Returns nothing when memory matches. A differing span yields one message with the number of
// differing bytes and the first run of them. Expected 01 02 03 04 05 against 01 FF FF 04 FF gives
// 3 of 5 bytes, first at offset 1, for 2 bytes.
std::optional<std::string> check_memory(SpectrumNextMachine& machine, const MemSpan& span, std::uint8_t slot7) {
    if (const auto* single = std::get_if<SingleByte>(&span)) {
        // A single byte is peeked through the machine's mapping as the body left it; `slot7` plays
        // no part here.
        const std::uint8_t got = machine.next().peek_mapped_byte(single->location.address);
        if (got == single->byte) return std::nullopt;
        return fmt::format("assert_mem at ${:04X}: expected {}, got {}", single->location.address, single->byte, got);
    }
    const std::uint64_t n = span_length(span);
    const SpanBytes expected{span};
    std::uint64_t differing = 0;
    std::uint64_t first = 0;
    std::uint64_t run = 0;
    bool run_open = false;
    std::uint8_t expected_first = 0;
    std::uint8_t got_first = 0;
    read_span(
        machine, span_location(span), n,
        [&](std::uint64_t i, std::uint8_t got) {
            const bool differs = got != expected(i);
            // True only for the first difference, because `differing` is raised at the end of the
            // callback. A run that has closed is therefore not opened again by later differences.
            if (differs && differing == 0) {
                first = i;
                expected_first = expected(i);
                got_first = got;
                run_open = true;
            }
            if (run_open) {
                if (differs) {
                    ++run;
                } else {
                    run_open = false;
                }
            }
            // Has to come last: the test for the first difference relies on the count still being
            // zero.
            if (differs) ++differing;
        },
        slot7);
    if (differing == 0) return std::nullopt;
    return fmt::format("assert_mem: {} of {} bytes differ\nfirst at offset {} ({}) for {} bytes\nexpected 0x{:02X}, got 0x{:02X}",
                       differing, n, first, place(span_location(span), first), run, expected_first, got_first);
}

std::optional<std::string> check_checksum(SpectrumNextMachine& machine, const AssertChecksum& check,
                                          std::uint8_t slot7) {
    // Bytes go into the sum as they are read, so no copy of the span is held. `expected` may
    // itself have been computed by parse_checksum_span, so Crc32c and crc32c must agree.
    Crc32c crc;
    read_span(machine, check.location, check.length, [&](std::uint64_t, std::uint8_t byte) { crc.add(byte); }, slot7);
    if (crc.value() == check.expected) return std::nullopt;
    return fmt::format("assert_checksum: expected ${:08X}, got ${:08X}", check.expected, crc.value());
}

// The machine's state before the body runs; returns the set-up mapping of slot 7.
std::uint8_t set_up(SpectrumNextMachine& machine, const TestCase& test, bool restored) {
    std::uint8_t slot7 = test.slots[7];
    if (restored) {
        // A restored machine keeps its mapping, so the page of slot 7 is read back from the
        // machine. Pages from 0xE0 up are all passed on as 0xFF: 0xE3 becomes 0xFF, while 0x0B
        // stays 0x0B.
        const std::uint8_t page = machine.next().nextregs[0x57];
        slot7 = page >= 0xE0 ? 0xFF : page;
    } else {
        for (std::uint8_t slot = 0; slot < 8; ++slot) (void)machine.set_mmu_slot(slot, test.slots[slot]);
    }
    machine.set_register(1, test.sp);
    machine.set_interrupts_enabled(test.interrupts);
    // BodyRun::run looks at the halted state before its first step; a machine left halted would
    // end the run without executing the body.
    machine.set_halted(false);
    return slot7;
}

// Steps the body and performs the annotations on its way. It holds references to the machine, the
// armed list and the failure list, which must outlive it; the script may be null.
class BodyRun {
public:
    BodyRun(SpectrumNextMachine& machine, std::vector<ArmedAnnotation>& armed, debugger::script::Script* script,
            std::vector<Failure>& failures)
        : machine_(machine), armed_(armed), script_(script), failures_(failures) {
        // Marks the addresses once, so that an instruction without annotations costs one bit test
        // instead of a walk through the list.
        for (const ArmedAnnotation& annotation : armed_) annotated_[annotation.address] = true;
    }

    // Only Halted leads on to the checks; PastLimit becomes a failure of the test and Stopped an
    // error.
    enum class End { Halted, PastLimit, Stopped };

    // Steps until HALT, past the limit, or until `stop` is found set.
    End run(std::uint64_t limit, std::uint64_t& count, const std::atomic<bool>* stop) {
        common::StopPoll poll(stop);
        while (!machine_.halted()) {
            const std::uint16_t pc = machine_.pc();
            // Annotations act before the instruction at their address runs, so a condition sees
            // the state its predecessor left. One placed on the HALT itself still acts.
            if (annotated_[pc]) [[unlikely]] visit(pc);
            const std::uint32_t t = machine_.step_instruction();
            const std::uint32_t wait = machine_.last_wait_tstates();
            // Wait states are not charged to the test: 11 T-states with 3 of waiting count as 8.
            // The comparison keeps the unsigned subtraction from wrapping.
            count += t > wait ? t - wait : 0;
            // Spending exactly the limit is allowed; with a limit of 100, a count of 100 goes on
            // and 104 ends the run. The test follows the step, so a HALT that itself crosses the
            // limit still counts as past it.
            if (count > limit) return End::PastLimit;
            if (poll.stopped()) return End::Stopped;
        }
        return End::Halted;
    }

private:
    // Several annotations may share an address; they act in the order of the test's list.
    void visit(std::uint16_t pc) {
        for (ArmedAnnotation& annotation : armed_) {
            if (annotation.address != pc) continue;
            std::visit([&](const auto& action) { act(annotation, action); }, annotation.action);
        }
    }

    // A loop would repeat the same failure on every pass: the first is kept, the rest counted.
    template <typename Message>
    void fail(ArmedAnnotation& annotation, const Message& message) {
        // `message` is a callable so that the text is formatted for the first failure only, which
        // matters in a tight loop.
        if (annotation.failure) {
            ++failures_[*annotation.failure].repeats;
            return;
        }
        // Taken before the push, when the size equals the index the new failure will get.
        annotation.failure = failures_.size();
        failures_.push_back({message(), FailureKind::Check, 0});
    }

    void act(ArmedAnnotation& annotation, const AssertAction& action) {
        // The condition is evaluated on the live machine. A failed one is recorded and the body
        // runs on, so later annotations and checks still report.
        if (action.condition.evaluate(machine_)) return;
        fail(annotation, [&] {
            return action.message
                       ? fmt::format("assert failed at {} — {} ({})", annotation.location, *action.message, action.text)
                       : fmt::format("assert failed at {} ({})", annotation.location, action.text);
        });
    }

    void act(ArmedAnnotation& annotation, const LogAction& action) {
        logger()->info("{} — {}", annotation.location, action.message);
    }

    // The result of the hook is discarded, so only a missing script makes this annotation fail.
    void act(ArmedAnnotation& annotation, const CallAction& action) {
        if (script_ == nullptr) {
            fail(annotation, [&] {
                return fmt::format("{}: debug calls `{}` and no --script is loaded", annotation.location,
                                   common::escape_controls(action.function));
            });
            return;
        }
        (void)zqp::events::call_event_hook(*script_, action.function, machine_, machine_.frame_count());
        zqp::events::flush_script_log(*script_);
    }

    SpectrumNextMachine& machine_;
    std::vector<ArmedAnnotation>& armed_;
    debugger::script::Script* script_;
    std::vector<Failure>& failures_;
    // One bit for each 16-bit address, so a program counter can index it without a range check.
    std::bitset<0x10000> annotated_;
};

// The checks after the body halted, in list order.
Result<void> run_checks(SpectrumNextMachine& machine, const TestCase& test, std::uint64_t count, std::uint8_t slot7,
                        std::vector<Failure>& failures) {
    // A failed check does not end the loop; the remaining ones still report. Init commands match
    // no branch and leave `failure` empty.
    for (const TestCommand& command : test.commands) {
        std::optional<std::string> failure;
        if (const auto* reg = std::get_if<AssertReg>(&command)) {
            auto found = find_register(reg->name);
            if (!found) return found.take_error();
            const std::uint16_t got = read_register(machine, *found);
            if (got != reg->value) {
                failure = fmt::format("assert_reg {}: expected {}, got {}", common::escape_controls(ascii_upper(reg->name)),
                                      reg->value, got);
            }
        } else if (const auto* mem = std::get_if<AssertMem>(&command)) {
            failure = check_memory(machine, mem->span, slot7);
        } else if (const auto* checksum = std::get_if<AssertChecksum>(&command)) {
            failure = check_checksum(machine, *checksum, slot7);
        } else if (const auto* cycles = std::get_if<AssertCycles>(&command)) {
            // The maximum itself passes: with a maximum of 50, a count of 50 holds and 51 fails.
            if (count > cycles->maximum) {
                failure = fmt::format("assert_cycles: expected at most {}, took {}", cycles->maximum, count);
            }
        }
        if (failure) failures.push_back({std::move(*failure), FailureKind::Check, 0});
    }
    return {};
}

Result<void> check_fits(const TestCase& test) {
    // The end is exclusive: 0x100 bytes at 0xFF00 reach 0x10000 and fit, one byte more does not.
    // The sum is wider than 16 bits, so it cannot wrap to a small value.
    if (!test.address || *test.address + test.body.size() > 0x10000) {
        return Error("test `" + test.name + "` does not fit below $10000");
    }
    return {};
}

}  // namespace

Result<void> check_test(const TestCase& test) {
    if (auto fits = check_fits(test); !fits) return fits;
    for (const TestCommand& command : test.commands) {
        // A command holds one alternative, so at most one of the two branches sets the pointer;
        // commands without a register are passed over.
        const std::string* name = nullptr;
        if (const auto* init = std::get_if<InitReg>(&command)) name = &init->name;
        if (const auto* check = std::get_if<AssertReg>(&command)) name = &check->name;
        if (name == nullptr) continue;
        if (auto found = find_register(*name); !found) return found.take_error().context("test `" + test.name + "`");
    }
    return {};
}

Result<TestOutcome> run_test_body(SpectrumNextMachine& machine, const TestCase& test, bool restored,
                                  debugger::script::Script* script, const std::atomic<bool>* stop) {
    // The dereference of the address below depends on this, whether or not check_test was called
    // before.
    if (auto fits = check_fits(test); !fits) return fits.take_error();
    const std::uint16_t address = *test.address;

    std::vector<ArmedAnnotation> armed;
    armed.reserve(test.annotations.size());
    // All annotations are armed before the machine is changed, so one that does not parse leaves
    // it as it was.
    for (const TestAnnotation& annotation : test.annotations) {
        auto one = arm(annotation, address);
        if (!one) return one.take_error();
        armed.push_back(std::move(one).value());
    }

    // The order matters: the slots are mapped before the body is written by its 16-bit address,
    // and the init commands follow, so they may overwrite bytes of the body or the stack pointer
    // set here.
    const std::uint8_t slot7 = set_up(machine, test, restored);
    machine.write_memory(address, test.body);
    // Applied in list order, so the later of two overlapping commands wins. Halves build on each
    // other: `b` and then `c` fill BC.
    for (const TestCommand& command : test.commands) {
        if (const auto* reg = std::get_if<InitReg>(&command)) {
            auto found = find_register(reg->name);
            if (!found) return found.take_error();
            write_register(machine, *found, reg->value);
        } else if (const auto* mem = std::get_if<InitMem>(&command)) {
            init_memory(machine, mem->span, slot7);
        }
    }
    machine.set_register(0, address);

    TestOutcome outcome;
    // Writes straight into the outcome's failure list, and the run below into its T-state count,
    // so `outcome` has to be declared first.
    BodyRun body(machine, armed, script, outcome.failures);
    const BodyRun::End end = body.run(test.cycle_limit, outcome.tstates, stop);
    if (end == BodyRun::End::Stopped) return Error("interrupted");
    if (end == BodyRun::End::PastLimit) {
        outcome.failures.push_back(
            {fmt::format("test `{}` did not halt within {} T-states", common::escape_controls(test.name), test.cycle_limit),
             FailureKind::NotHalted, 0});
        // The step that crossed the limit may have overshot it; the limit itself is reported.
        // Failures of annotations stay in the outcome, but the checks are skipped, as the body did
        // not reach its end.
        outcome.tstates = test.cycle_limit;
        return outcome;
    }
    if (auto checked = run_checks(machine, test, outcome.tstates, slot7, outcome.failures); !checked) {
        return checked.take_error();
    }
    return outcome;
}

}  // namespace frontend::test_runner
