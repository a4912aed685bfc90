#pragma once
// One test of a test description file in the form the runner executes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace frontend::test_runner {

struct LogicalAddress {
    std::uint16_t address = 0;
    bool operator==(const LogicalAddress&) const = default;
};

// Byte offset from the first byte of RAM page 0.
struct PhysicalAddress {
    std::uint32_t address = 0;
    bool operator==(const PhysicalAddress&) const = default;
};

using SpanLocation = std::variant<LogicalAddress, PhysicalAddress>;

struct SingleByte {
    LogicalAddress location;
    std::uint8_t byte = 0;
    bool operator==(const SingleByte&) const = default;
};

struct FillSpan {
    SpanLocation location;
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    bool operator==(const FillSpan&) const = default;
};

struct BytesSpan {
    SpanLocation location;
    std::vector<std::uint8_t> bytes;
    bool operator==(const BytesSpan&) const = default;
};

using MemSpan = std::variant<SingleByte, FillSpan, BytesSpan>;

struct InitReg {
    std::string name;  // as written; looked up when the test runs
    std::uint16_t value = 0;
    bool operator==(const InitReg&) const = default;
};

struct AssertReg {
    std::string name;
    std::uint16_t value = 0;
    bool operator==(const AssertReg&) const = default;
};

struct InitMem {
    MemSpan span;
    bool operator==(const InitMem&) const = default;
};

struct AssertMem {
    MemSpan span;
    bool operator==(const AssertMem&) const = default;
};

struct AssertChecksum {
    SpanLocation location;
    std::uint32_t length = 0;
    std::uint32_t expected = 0;
    bool operator==(const AssertChecksum&) const = default;
};

struct AssertCycles {
    std::uint64_t maximum = 0;
    bool operator==(const AssertCycles&) const = default;
};

// Carried with the test; the budget is the test's cycle_limit.
struct InitCycleLimit {
    std::uint64_t value = 0;
    bool operator==(const InitCycleLimit&) const = default;
};

using TestCommand =
    std::variant<InitReg, AssertReg, InitMem, AssertMem, AssertChecksum, AssertCycles, InitCycleLimit>;

struct TestAnnotation {
    std::string file;
    std::string text;
    std::uint32_t line = 0;
    std::uint16_t offset = 0;
    bool operator==(const TestAnnotation&) const = default;
};

struct TestCase {
    std::string name;
    std::string file;
    std::uint32_t line = 0;
    std::vector<std::uint8_t> body;
    std::vector<TestCommand> commands;
    std::vector<TestAnnotation> annotations;
    std::uint64_t cycle_limit = 0;
    std::optional<std::uint16_t> address;  // none: the code does not fit below 0x10000
    std::uint16_t sp = 0;
    std::array<std::uint8_t, 8> slots{};   // MMU page of slots 0 to 7
    bool interrupts = false;
};

}  // namespace frontend::test_runner
