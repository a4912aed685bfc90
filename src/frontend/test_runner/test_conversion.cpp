// Conversion of read tests into TestCase values, with the span and checksum
// rules checked in a fixed order so that a span breaking several names the first.

#include <algorithm>
#include <string>

#include "frontend/test_runner/base64.hpp"
#include "frontend/test_runner/crc32c.hpp"
#include "frontend/test_runner/test_file.hpp"

namespace frontend::test_runner {
namespace {

using common::Error;
using common::Result;

// The case of both keys is tested first; otherwise `address` would win and `phys` be dropped
// without a word.
Result<SpanLocation> span_location(const RawSpan& span) {
    if (span.address && span.phys) return Error("a span names both `address` and `phys`");
    if (span.address) return SpanLocation(LogicalAddress{*span.address});
    if (span.phys) return SpanLocation(PhysicalAddress{*span.phys});
    return Error("a span names neither `address` nor `phys`");
}

// `Command` is InitMem or AssertMem, which both hold a single MemSpan, so one conversion serves
// the two.
template <typename Command>
Result<TestCommand> span_command(const RawSpan& span) {
    auto parsed = parse_memory_span(span);
    if (!parsed) return parsed.take_error();
    return TestCommand(Command{std::move(*parsed)});
}

// Reads only the record that belongs to the kind; read_command leaves the others of the RawCommand
// at their defaults.
Result<TestCommand> convert_command(const RawCommand& command) {
    switch (command.kind) {
        case CommandKind::InitReg: return TestCommand(InitReg{command.reg.name, command.reg.value});
        case CommandKind::AssertReg: return TestCommand(AssertReg{command.reg.name, command.reg.value});
        case CommandKind::InitMem: return span_command<InitMem>(command.span);
        case CommandKind::AssertMem: return span_command<AssertMem>(command.span);
        case CommandKind::AssertChecksum: {
            auto checksum = parse_checksum_span(command.span);
            if (!checksum) return checksum.take_error();
            return TestCommand(*checksum);
        }
        case CommandKind::AssertCycles: return TestCommand(AssertCycles{command.value.value});
        case CommandKind::InitCycleLimit: return TestCommand(InitCycleLimit{command.value.value});
    }
    return Error("unknown command kind");
}

}  // namespace

Result<MemSpan> parse_memory_span(const RawSpan& span) {
    constexpr const char* kCarriesValue = "a memory span cannot carry a `value`";
    // `address` with `value` and no `length` is the single-byte form, the one memory span in which
    // `value` is allowed. An address of 0x8000 with value 7 becomes a SingleByte; a value of 256
    // is out of range.
    if (span.address && !span.length && span.value) {
        if (span.phys || span.fill || span.bytes) return Error(kCarriesValue);
        if (*span.value > 0xFF) return Error("byte value " + std::to_string(*span.value) + " is out of range");
        return MemSpan(SingleByte{LogicalAddress{*span.address}, static_cast<std::uint8_t>(*span.value)});
    }
    // Catches `value` next to a `length` or without an `address`. Past this point the span has to
    // be a fill or a list of bytes.
    if (span.value) return Error(kCarriesValue);

    auto location = span_location(span);
    if (!location) return location.take_error();
    if (span.fill) {
        if (span.bytes) return Error("a span names both `fill` and `bytes`");
        if (!span.length) return Error("a `fill` span has no `length`");
        return MemSpan(FillSpan{*location, *span.fill, *span.length});
    }
    if (!span.bytes) return Error("a span names neither `fill` nor `bytes`");
    auto bytes = decode_test_bytes("bytes", *span.bytes);
    if (!bytes) return bytes.take_error();
    // `length` can shorten the bytes but does not pad them: 4 bytes with length 2 keep 2, with
    // length 8 they stay 4.
    if (span.length && *span.length < bytes->size()) bytes->resize(*span.length);
    return MemSpan(BytesSpan{*location, std::move(*bytes)});
}

Result<AssertChecksum> parse_checksum_span(const RawSpan& span) {
    constexpr const char* kNeedsOne = "`assert_checksum` needs one of `value` or `bytes`";
    auto location = span_location(span);
    if (!location) return location.take_error();
    // With `value` the expected sum is given directly, so `length` is needed to say how much
    // memory to read. With `bytes` the sum is computed here and `length` may be left out.
    if (span.value) {
        if (span.bytes) return Error(kNeedsOne);
        if (!span.length) return Error("`assert_checksum` has no `length`");
        return AssertChecksum{*location, *span.length, *span.value};
    }
    if (!span.bytes) return Error(kNeedsOne);
    auto bytes = decode_test_bytes("bytes", *span.bytes);
    if (!bytes) return bytes.take_error();
    // A longer `length` checks more memory than the bytes given cover.
    const std::uint64_t decoded = bytes->size();
    const std::uint32_t length = span.length ? *span.length : static_cast<std::uint32_t>(decoded);
    // Keeps the sum within the decoded bytes: 10 bytes with length 4 sum the first 4.
    const std::size_t summed = static_cast<std::size_t>(std::min<std::uint64_t>(decoded, length));
    return AssertChecksum{*location, length, crc32c({bytes->data(), summed})};
}

// Stops at the first error. parse_test_file calls this only to find such errors, and load_test
// calls it again for the value.
Result<TestCase> convert_test(const RawTest& test) {
    const std::string context = "test `" + test.name + "`";
    TestCase converted;
    converted.name = test.name;
    converted.file = test.file;
    converted.line = test.line;
    converted.cycle_limit = test.cycle_limit;
    converted.address = test.address;
    converted.sp = test.state.sp;
    converted.slots = test.state.slots;
    converted.interrupts = test.state.interrupts;

    converted.commands.reserve(test.commands.size());
    for (const RawCommand& command : test.commands) {
        auto result = convert_command(command);
        if (!result) {
            Error error = result.take_error();
            // Span errors do not say which command they belong to, so its name is added first and
            // the test's name around it.
            if (command.kind == CommandKind::InitMem || command.kind == CommandKind::AssertMem ||
                command.kind == CommandKind::AssertChecksum) {
                error = std::move(error).context(std::string(command_kind_name(command.kind)));
            }
            return std::move(error).context(context);
        }
        converted.commands.push_back(std::move(*result));
    }
    // Decoded after the commands, so a test with both a bad command and a bad body reports the
    // command.
    auto body = decode_test_bytes("body", test.body);
    if (!body) return body.take_error().context(context);
    converted.body = std::move(*body);

    for (const RawAnnotation& annotation : test.annotations) {
        // Filled by position: TestAnnotation puts `text` second, whereas RawAnnotation has it
        // last.
        converted.annotations.push_back({annotation.file, annotation.text, annotation.line, annotation.offset});
    }
    return converted;
}

}  // namespace frontend::test_runner
