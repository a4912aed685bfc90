#pragma once
// One test run on a Next prepared for it: the annotations in its code armed,
// registers, interrupts and memory set up, the body stepped from its address
// until HALT or past its T-state budget, then its checks.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "frontend/test_runner/test_case.hpp"
#include "machines/spectrum_next/machine_interface.hpp"

namespace debugger::script {
class Script;
}

namespace frontend::test_runner {

using machines::spectrum_next::SpectrumNextMachine;

// What a failure says about the test, which decides its report code.
enum class FailureKind : std::uint8_t {
    Check,      // an assertion, a check or a call that did not hold
    NotHalted,  // the body ran past its T-state budget
};

struct Failure {
    std::string message;
    FailureKind kind = FailureKind::Check;
    std::uint64_t repeats = 0;  // further failures of the same annotation in this test

    bool operator==(const Failure&) const = default;
};

struct TestOutcome {
    std::vector<Failure> failures;  // empty: the test passed; an annotation's first failure only
    std::uint64_t tstates = 0;          // the cycle_limit when the body did not halt
};

// Why the test cannot be carried out, found without running it: its code
// does not fit below $10000, or it names a register no test can name.
common::Result<void> check_test(const TestCase& test);

// `restored`: the machine comes from the test file's ready state, whose
// mapping stays; otherwise the test's slots are applied. An error means the
// test could not be carried out; the failures gathered before it are dropped.
// A body still running when `stop` is set ends with the error "interrupted".
common::Result<TestOutcome> run_test_body(SpectrumNextMachine& machine, const TestCase& test, bool restored,
                                          debugger::script::Script* script, const std::atomic<bool>* stop = nullptr);

}  // namespace frontend::test_runner
