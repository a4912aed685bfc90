#pragma once
// The test description file: its records as read from the JSON text, and
// their conversion into TestCase values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "frontend/test_runner/test_case.hpp"

namespace frontend::test_runner {

struct RawImage {
    std::string file;
    std::string blake3;
};

struct Ready {
    std::uint16_t address = 0;
    std::uint64_t cycle_limit = 0;
};

struct RawState {
    std::uint16_t sp = 0;
    std::array<std::uint8_t, 8> slots{};
    bool interrupts = false;
};

struct RawAnnotation {
    std::string file;
    std::uint32_t line = 0;
    std::uint16_t offset = 0;
    std::string text;
};

struct RawReg {
    std::string name;
    std::uint16_t value = 0;
};

struct RawValue {
    std::uint64_t value = 0;
};

// Every key optional; the valid combinations are checked on conversion.
struct RawSpan {
    std::optional<std::uint16_t> address;
    std::optional<std::uint32_t> phys;
    std::optional<std::uint32_t> length;
    std::optional<std::uint8_t> fill;
    std::optional<std::string> bytes;
    std::optional<std::uint32_t> value;
};

enum class CommandKind : std::uint8_t {
    InitReg,
    AssertReg,
    InitMem,
    AssertMem,
    AssertChecksum,
    AssertCycles,
    InitCycleLimit,
};

std::string_view command_kind_name(CommandKind kind);

struct RawCommand {
    CommandKind kind = CommandKind::InitReg;
    RawReg reg;    // init_reg, assert_reg
    RawSpan span;  // init_mem, assert_mem, assert_checksum
    RawValue value;  // assert_cycles, init_cycle_limit
};

struct RawTest {
    std::string name;
    std::string file;
    std::uint32_t line = 0;
    std::optional<std::uint16_t> address;
    std::string body;
    RawState state;
    std::vector<RawCommand> commands;
    std::uint64_t cycle_limit = 0;
    std::vector<RawAnnotation> annotations;
};

// Where one test's JSON lies in the file's text.
struct TestText {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct RawFile {
    RawImage image;
    std::optional<Ready> ready;
    std::vector<TestText> tests;  // each read and converted once; kept as text, not as values
};

// Strict JSON; a record may also be an array of its fields in order. Errors
// end with " at line L column C", except those inside `ready`. Each test is
// read and converted as soon as its text ends and only its place is kept, so
// that a file of many tests is held about once (its text) rather than as
// parsed values. Reading errors come before conversion errors, whatever
// their order in the file.
common::Result<RawFile> parse_test_file(std::string_view text);

// The test at `place` in the text parse_test_file read, read again.
common::Result<RawTest> read_test(std::string_view text, const TestText& place);

// Read again and converted.
common::Result<TestCase> load_test(std::string_view text, const TestText& place);

common::Result<MemSpan> parse_memory_span(const RawSpan& span);
common::Result<AssertChecksum> parse_checksum_span(const RawSpan& span);

// Errors carry the contexts "test `<name>`" and, for a span, the command kind.
common::Result<TestCase> convert_test(const RawTest& test);


}  // namespace frontend::test_runner
