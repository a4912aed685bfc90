/*
 * Drives the record of a requested machine switch through its states: pending, done, failed and
 * cancelled. One test runs a table of steps on a single record and compares every field after each
 * step, so a step starts from what the one before it left. The other test covers a desktop request
 * that cancels a pending one and is then refused a number itself.
 */
#include "frontend/session/machine_switch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace frontend::session {
namespace {

// Turns success and error alike into text, so that one table column can hold either.
std::string error_of(const common::Result<void>& result) { return result ? "ok" : result.error().to_string(); }

// The whole record after a step. next_sequence is the number handed out last, not the one to come:
// after the first request both it and sequence are 1.
struct Expected {
    std::optional<std::string> target;
    std::optional<std::string> message;
    std::uint64_t sequence;
    // Pending alone does not mean a request is waiting. A fresh record is Pending with no target
    // and number 0, and still accepts its first request.
    SwitchState state;
    std::uint64_t next_sequence;
};

void expect_record(const MachineSwitch& record, const Expected& expected, const char* what) {
    EXPECT_EQ(record.target, expected.target) << what;
    EXPECT_EQ(record.message, expected.message) << what;
    EXPECT_EQ(record.sequence, expected.sequence) << what;
    EXPECT_EQ(record.state, expected.state) << what;
    EXPECT_EQ(record.next_sequence, expected.next_sequence) << what;
}

TEST(MachineSwitch, Transitions) {
    constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    using Action = std::function<common::Result<void>(MachineSwitch&)>;
    // The lambda copies the pointer, which stays valid because the words are string literals.
    const auto request = [](const char* word) { return Action([word](MachineSwitch& s) { return s.request(word); }); };
    const auto desktop = [](const char* word) {
        return Action([word](MachineSwitch& s) { return s.request_from_desktop(word); });
    };
    // fail, mark_done and mark_failed have no result to check here, so their wrappers report
    // success and the table expects "ok".
    const auto fail = [](const char* text) {
        return Action([text](MachineSwitch& s) { s.fail(text); return common::success(); });
    };
    const Action done = [](MachineSwitch& s) { s.mark_done(); return common::success(); };
    const Action failed = [](MachineSwitch& s) {
        s.mark_failed("failed to read ROM: /roms/48.rom: No such file or directory");
        return common::success();
    };
    // Sets the counter directly, as 2^64 - 1 requests could not be made in a test.
    const Action exhaust = [](MachineSwitch& s) { s.next_sequence = last; return common::success(); };

    struct Step {
        const char* what;
        Action action;
        const char* result;
        Expected after;
    };
    // The order of the rows matters. For example, the desktop request for "48k" takes number 4,
    // repeating it keeps 4, and asking for "16k" instead takes 5. A plain request while one is
    // pending is refused and changes nothing, and finishing or failing a record that is already
    // done leaves it as it was.
    const Step steps[] = {
        {"fail with nothing requested", fail("machine switch cancelled by reset"), "ok",
         {std::nullopt, std::nullopt, 0, SwitchState::Pending, 0}},
        {"done with nothing requested", done, "ok", {std::nullopt, std::nullopt, 0, SwitchState::Pending, 0}},
        {"first request", request("next"), "ok", {"next", std::nullopt, 1, SwitchState::Pending, 1}},
        {"second while pending", request("48k"), "machine switch already pending",
         {"next", std::nullopt, 1, SwitchState::Pending, 1}},
        {"the switch completes", done, "ok", {"next", std::nullopt, 1, SwitchState::Done, 1}},
        {"fail on a finished record", fail("machine switch cancelled by reset"), "ok",
         {"next", std::nullopt, 1, SwitchState::Done, 1}},
        {"failed on a finished record", failed, "ok", {"next", std::nullopt, 1, SwitchState::Done, 1}},
        {"next request after done", request("128k"), "ok", {"128k", std::nullopt, 2, SwitchState::Pending, 2}},
        {"reset cancels it", fail("machine switch cancelled by reset"), "ok",
         {"128k", "machine switch cancelled by reset", 2, SwitchState::Cancelled, 2}},
        {"a request clears the old message", request("plus3"), "ok", {"plus3", std::nullopt, 3, SwitchState::Pending, 3}},
        {"the build fails", failed, "ok",
         {"plus3", "failed to read ROM: /roms/48.rom: No such file or directory", 3, SwitchState::Failed, 3}},
        {"desktop with nothing pending", desktop("48k"), "ok", {"48k", std::nullopt, 4, SwitchState::Pending, 4}},
        {"desktop for the pending model: no new number", desktop("48k"), "ok",
         {"48k", std::nullopt, 4, SwitchState::Pending, 4}},
        {"desktop for another model supersedes", desktop("16k"), "ok",
         {"16k", std::nullopt, 5, SwitchState::Pending, 5}},
        {"the superseding request completes", done, "ok", {"16k", std::nullopt, 5, SwitchState::Done, 5}},
        {"every number handed out", exhaust, "ok", {"16k", std::nullopt, 5, SwitchState::Done, last}},
        {"exhausted", request("next"), "machine-switch sequence exhausted",
         {"16k", std::nullopt, 5, SwitchState::Done, last}},
        {"exhausted from the desktop", desktop("next"), "machine-switch sequence exhausted",
         {"16k", std::nullopt, 5, SwitchState::Done, last}},
    };
    MachineSwitch record;
    for (const Step& step : steps) {
        // The action has to run before the fields are compared, and a refused action is compared
        // too, to show that it left the record alone.
        EXPECT_EQ(error_of(step.action(record)), step.result) << step.what;
        expect_record(record, step.after, step.what);
    }
}

TEST(MachineSwitch, SupersededRequestIsCancelledBeforeTheNewOne) {
    MachineSwitch record;
    ASSERT_TRUE(record.request("next"));
    // A refused new request leaves the superseded one readable.
    record.next_sequence = std::numeric_limits<std::uint64_t>::max();
    // "48k" differs from the pending "next", so the old request is cancelled first and only then
    // does the numbering fail. The record therefore keeps its old target with the superseded
    // message. In the table the same refusal meets a finished record, which stays Done.
    EXPECT_EQ(error_of(record.request_from_desktop("48k")), "machine-switch sequence exhausted");
    EXPECT_EQ(record.target, "next");
    EXPECT_EQ(record.state, SwitchState::Cancelled);
    EXPECT_EQ(record.message, "machine switch superseded");
    EXPECT_FALSE(record.pending());
}

}  // namespace
}  // namespace frontend::session
