// Test files built with jq against a flat image, their hashes from b3sum:
// the byte-exact report, the result flag and the errors that end a run.

#include "frontend/headless/test_file_run.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "test_file_fixture.hpp"

namespace frontend::headless {
namespace {

// `test(name; body; commands)` is a test at 0x9000 on the default slots,
// `file(tests)` the file around a list; $hash is b3sum's hash of prog.bin.
constexpr const char* kDefinitions = R"(
def test(name; body; commands): {name: name, file: "prog.asm", line: 10, address: 36864, body: body,
    state: {sp: 49152, slots: [255, 255, 10, 11, 4, 5, 0, 1], interrupts: false},
    commands: commands, cycle_limit: 1000};
def file(tests): {image: {file: "prog.bin", blake3: $hash}, tests: tests};
)";

// The image: a routine at 0x8000 that a body calls.
constexpr const char* kImage = "ld a, 0x42\nret";

class TestFileRun : public TestFileFixture {
protected:
    // The definitions go to the base fixture, so a filter passed to write_tests can call `test`
    // and `file` without repeating them.
    TestFileRun() : TestFileFixture(kDefinitions) {}

    // The image has to be on disk before b3sum reads it, and `hash` has to be set before a test
    // builds its file, since `file` puts `$hash` into the image entry. A BLAKE3 hash is 32 bytes,
    // so 64 hex digits; the length check stops a test here when b3sum gives something else,
    // instead of letting it fail later with a confusing hash mismatch.
    void SetUp() override {
        dir = test_support::scratch_dir("test-file-run");
        test_support::write_file(dir / "prog.bin", test_support::assemble_z80n(kImage));
        hash = shell("b3sum --no-names " + (dir / "prog.bin").string());
        ASSERT_EQ(hash.size(), 64u);
    }

    // Runs the file that write_tests made. Passing std::nullopt stands for a run without
    // --image-org; the default 0x8000 is the address the bodies call.
    Run run(std::optional<std::uint16_t> image_org = 0x8000) { return run_at(dir / "tests.json", image_org); }

    // Takes the path separately, so that a test can run a file that has another name, has moved or
    // does not exist.
    Run run_at(const Path& tests, std::optional<std::uint16_t> image_org) {
        TestFileInputs inputs;
        inputs.tests = tests;
        inputs.image_org = image_org;
        inputs.roms_dir = dir;
        return run_with(inputs);
    }
};

TEST_F(TestFileRun, ReportsEachTestAndTheSummary) {
    // Upper-casing the hash shows that it is compared without regard to case. The register is
    // given once as `a` and once as `A`, and the report prints it in upper case.
    write_tests(R"(file([
        test("calls the image"; $call; [{assert_reg: {register: "a", value: 66}}]),
        test("loops"; $loop; []),
        (test("two wrong"; $halt; [{assert_reg: {register: "A", value: 1}},
                                   {assert_mem: {address: 36864, value: 0}}]) | .line = 20)
    ]) | .image.blake3 |= ascii_upcase)",
                {{"call", body("call 0x8000\nhalt")}, {"loop", body("1: jr 1b")}, {"halt", body("halt")}});
    // Two levels of outcome: the outer result says whether the run could be carried out, the inner
    // flag whether all tests passed. Failed tests are therefore a false flag and not an error.
    const Run result = run();
    ASSERT_TRUE(result.result) << result.result.error().to_string();
    EXPECT_FALSE(*result.result);
    EXPECT_EQ(result.output,
              "test calls the image ... ok\n"
              "test loops ... FAILED\n"
              "Error [E1104]: test `loops` did not halt within 1000 T-states\n"
              "prog.asm:10\n"
              "test two wrong ... FAILED\n"
              "Error [E1091]: assert_reg A: expected 1, got 255\n"
              "prog.asm:20\n"
              "Error [E1091]: assert_mem at $9000: expected 0, got 118\n"
              "prog.asm:20\n"
              "test result: 1 passed, 2 failed\n"
              "Error [E1138]: 2 tests failed\n");
}

// The flag and the closing lines for a failed, a passed and an empty list. HALT takes 4 T-states,
// so a limit of 3 fails by one. One failure gives the singular `1 test failed`, and a run without
// failures ends at the summary with no E1138 line. An empty list counts as passed.
TEST_F(TestFileRun, SummaryAndFlag) {
    const std::string halt = body("halt");
    struct Case {
        const char* filter;
        std::optional<std::uint16_t> image_org;
        bool all_passed;
        const char* output;
    } cases[] = {
        {"file([test(\"a\"; $halt; []), test(\"b\"; $halt; [{assert_cycles: {value: 3}}])])", 0x8000, false,
         "test a ... ok\ntest b ... FAILED\nError [E1091]: assert_cycles: expected at most 3, took 4\nprog.asm:10\n"
         "test result: 1 passed, 1 failed\nError [E1138]: 1 test failed\n"},
        {"file([test(\"a\"; $halt; []), test(\"b\"; $halt; [])])", 0x8000, true,
         "test a ... ok\ntest b ... ok\ntest result: 2 passed, 0 failed\n"},
        // No test: no machine, so a flat image without --image-org goes unnoticed.
        {"file([])", std::nullopt, true, "test result: 0 passed, 0 failed\n"},
    };
    for (const Case& c : cases) {
        write_tests(c.filter, {{"halt", halt}});
        const Run result = run(c.image_org);
        ASSERT_TRUE(result.result) << result.result.error().to_string();
        EXPECT_EQ(*result.result, c.all_passed) << c.filter;
        EXPECT_EQ(result.output, c.output) << c.filter;
    }
}

// Each case must leave the output empty. Where the fault is in the second test, the valid test `a`
// comes before it and still gets no line, so a bad test anywhere in the list keeps the whole
// report back.
TEST_F(TestFileRun, ErrorsEndTheRunBeforeAnyLine) {
    const std::string halt = body("halt");
    const std::string image = (dir / "prog.bin").string();
    const std::string tests = (dir / "tests.json").string();
    // The hash the second case expects in the message: its filter writes `AB` 32 times in upper
    // case, and the error shows the same 64 digits in lower case.
    std::string lower_ab;
    for (int i = 0; i < 32; ++i) lower_ab += "ab";
    struct Case {
        const char* filter;
        std::optional<std::uint16_t> image_org;
        std::string error;
    } cases[] = {
        {"file([test(\"a\"; $halt; [])])", std::nullopt,
         image + " is a flat image with no load address: give it with --image-org"},
        {"file([test(\"a\"; $halt; [])]) | .image.blake3 = (\"AB\" * 32)", 0x8000,
         image + " is not the image these tests were linked against: blake3 " + hash + ", expected " + lower_ab},
        {"file([test(\"a\"; $halt; []), test(\"bad name\"; $halt; [{init_reg: {register: \"PC\", value: 0}}])])",
         0x8000, tests + ": test `bad name`: register `pc` is not one a test can name"},
        {"file([test(\"a\"; $halt; []), test(\"r\\u001b\"; $halt; [{assert_reg: {register: \"a\\u001b\", value: 1}}])])",
         0x8000, tests + ": test `r\\x1B`: register `a\\x1B` is not one a test can name"},
        {"file([test(\"a\"; $halt; []), (test(\"high\"; $halt; []) | .address = 65535 | .body = \"dnY=\")])", 0x8000,
         tests + ": test `high` does not fit below $10000"},
        {"file([]) | .image.file = \"missing.bin\"", 0x8000,
         "the tests' image " + (dir / "missing.bin").string() + ": No such file or directory"},
        {"file([]) | .ready = {address: 32768, cycle_limit: 10}", 0x8000,
         "a test file with a `ready` point needs a card: pass --sd"},
        {"file([test(\"a\"; $halt; [])]) | del(.tests[0].line)", 0x8000, tests + ": missing field `line` at line 7 column 5"},
    };
    for (const Case& c : cases) {
        write_tests(c.filter, {{"halt", halt}});
        const Run result = run(c.image_org);
        ASSERT_FALSE(result.result) << c.filter;
        EXPECT_EQ(result.result.error().to_string(), c.error) << c.filter;
        EXPECT_EQ(result.output, "") << c.filter;
    }

    // 0xE9 opens a three-byte sequence in UTF-8 and `}` cannot continue it, so the file fails
    // while being read, before its JSON is looked at.
    test_support::write_file(dir / "latin1.json", {'{', 0xE9, '}'});
    EXPECT_EQ(run_at(dir / "latin1.json", 0x8000).result.error().to_string(),
              "reading " + (dir / "latin1.json").string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(run_at(dir / "none.json", 0x8000).result.error().to_string(),
              "reading " + (dir / "none.json").string() + ": No such file or directory");
}

// Names, files and messages are the test file's text: a line feed in a name
// cannot forge a result line, an escape sequence cannot reach the terminal.
TEST_F(TestFileRun, ReportLinesEscapeTheTestFilesControlBytes) {
    write_tests(R"(file([
        test("evil ... ok\ntest result: 9 passed, 0 failed\ntest x"; $halt; []),
        (test("red\u001b[31m"; $halt; [{assert_reg: {register: "a", value: 1}}]) | .file = "\u001b]0;t\u0007.asm"),
        (test("assert"; $halt; []) | .annotations = [{file: "a.asm", line: 2, offset: 0, text: "!assert a == 1, one\ntwo"}])
    ]))",
                {{"halt", body("halt")}});
    const Run result = run();
    ASSERT_TRUE(result.result) << result.result.error().to_string();
    EXPECT_EQ(result.output,
              "test evil ... ok\\x0Atest result: 9 passed, 0 failed\\x0Atest x ... ok\n"
              "test red\\x1B[31m ... FAILED\n"
              "Error [E1091]: assert_reg A: expected 1, got 255\n"
              "\\x1B]0;t\\x07.asm:10\n"
              "test assert ... FAILED\n"
              "Error [E1091]: assert failed at a.asm:2 — one\\x0Atwo (a == 1)\n"
              "prog.asm:10\n"
              "test result: 1 passed, 2 failed\n"
              "Error [E1138]: 2 tests failed\n");
}

// An assertion in a loop fails on every pass: its first failure is reported
// and then how many more times it failed. Its code follows the kind of
// failure, not its words.
TEST_F(TestFileRun, AnAnnotationFailingInALoopIsReportedOnceWithItsCount) {
    // `ld b, 5` takes two bytes, so offset 2 is `dec b`, reached five times: one report and 4
    // more. Offset 5 is the `halt`, reached once, so no count line follows. In `forever` a taken
    // `jr` costs 12 T-states; within 1000 it starts at 0, 12 and so on up to 996, which is 84
    // times: one report and 83 more.
    write_tests(R"(file([
        (test("five passes"; $loop; []) | .annotations = [
            {file: "prog.asm", line: 12, offset: 2, text: "!assert b == 9, loop did not halt early"}]),
        (test("once"; $loop; []) | .annotations = [
            {file: "prog.asm", line: 14, offset: 5, text: "!assert b == 9"}]),
        (test("forever"; $forever; []) | .annotations = [{file: "prog.asm", line: 13, offset: 0, text: "!debug tick"}])
    ]))",
                {{"loop", body("ld b, 5\n1: dec b\njr nz, 1b\nhalt")}, {"forever", body("1: jr 1b")}});
    const Run result = run();
    ASSERT_TRUE(result.result) << result.result.error().to_string();
    // Annotation failures come before the cycle-limit error of the same test, and each error is
    // followed by the test's own place, prog.asm:10, whatever line the annotation names.
    EXPECT_EQ(result.output,
              "test five passes ... FAILED\n"
              "Error [E1091]: assert failed at prog.asm:12 — loop did not halt early (b == 9)\n"
              "… and failed 4 more times\n"
              "prog.asm:10\n"
              "test once ... FAILED\n"
              "Error [E1091]: assert failed at prog.asm:14 (b == 9)\n"
              "prog.asm:10\n"
              "test forever ... FAILED\n"
              "Error [E1091]: prog.asm:13: debug calls `tick` and no --script is loaded\n"
              "… and failed 83 more times\n"
              "prog.asm:10\n"
              "Error [E1104]: test `forever` did not halt within 1000 T-states\n"
              "prog.asm:10\n"
              "test result: 0 passed, 3 failed\n"
              "Error [E1138]: 3 tests failed\n");
}

// A stop ends the run with the test it stopped.
TEST_F(TestFileRun, AStopNamesTheTestItEnded) {
    // The limit is 2^62 T-states, far too many to reach, so the stop flag is what ends the loop.
    write_tests(R"(file([test("spins"; $forever; []) | .cycle_limit = 4611686018427387904, test("next"; $forever; [])]))",
                {{"forever", body("1: jr 1b")}});
    // Set before the run starts, so the test needs no second thread and no timing. The run holds a
    // pointer to it, so it must outlive the call.
    const std::atomic<bool> stop{true};
    TestFileInputs inputs;
    inputs.tests = dir / "tests.json";
    inputs.image_org = 0x8000;
    inputs.stop = &stop;
    const Run result = run_with(inputs);
    ASSERT_FALSE(result.result);
    EXPECT_EQ(result.result.error().to_string(), "test `spins`: interrupted");
    EXPECT_EQ(result.output, "");
}

// Both files move to a subdirectory and nothing stays behind under the old names. The run can find
// `prog.bin` only by looking beside the test file.
TEST_F(TestFileRun, ImagePathIsRelativeToTheTestFile) {
    write_tests("file([test(\"a\"; $call; [{assert_reg: {register: \"a\", value: 66}}])])",
                {{"call", body("call 0x8000\nhalt")}});
    const Path nested = dir / "nested";
    std::filesystem::create_directories(nested);
    std::filesystem::rename(dir / "prog.bin", nested / "prog.bin");
    std::filesystem::rename(dir / "tests.json", nested / "tests.json");
    const Run result = run_at(nested / "tests.json", 0x8000);
    ASSERT_TRUE(result.result) << result.result.error().to_string();
    EXPECT_TRUE(*result.result);
}

// /dev/full can be opened but refuses written data with ENOSPC. The single summary line would fit
// in the stdio buffer, so the run has to push it out before it returns, or the error would first
// appear in fclose, where nobody looks at it. The empty list needs no load address.
TEST_F(TestFileRun, AFailedWriteIsTheRunsError) {
    write_tests("file([])");
    TestFileInputs inputs;
    inputs.tests = dir / "tests.json";
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    auto result = run_test_file(inputs, full);
    std::fclose(full);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "writing the test report: No space left on device");
}

}  // namespace
}  // namespace frontend::headless
