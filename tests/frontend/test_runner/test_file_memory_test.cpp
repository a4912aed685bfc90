// The memory a large test description file takes to read, from the peak
// resident size of a child that reads it.

#include <chrono>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/test_runner/test_file.hpp"
#include "support/child_process.hpp"

namespace frontend::test_runner {
namespace {

// 100,000 small tests: the reader keeps each test's place in the text, not
// its parsed values, so the text is about all that is held. Measured in a
// child, whose peak starts at what it holds when it starts.
TEST(TestFile, AFileOfManyTestsIsHeldAboutOnce) {
    if (test_support::under_address_sanitizer()) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    const auto outcome = test_support::run_in_child(
        [] {
            std::string text;
            text.reserve(std::size_t{64} << 20);  // untouched until written: no copy on growth inflates the peak
            text = R"({"image": {"file": "prog.bin", "blake3": "ab"}, "tests": [)";
            for (int i = 0; i < 100000; ++i) {
                if (i > 0) text += ",\n";
                text += fmt::format(
                    R"({{"name": "test {}", "file": "tests.asm", "line": {}, "address": 32768, "body": "PgF2", )"
                    R"("state": {{"sp": 65535, "slots": [255, 255, 10, 11, 4, 5, 0, 1], "interrupts": false}}, )"
                    R"("commands": [{{"assert_reg": {{"register": "a", "value": 1}}}}], "cycle_limit": 1000, )"
                    R"("annotations": [{{"file": "tests.asm", "line": {}, "offset": 2, "text": "!assert a == 1"}}]}})",
                    i, i, i + 1);
            }
            text += "]}";
            const std::uint64_t before = test_support::status_kib("VmHWM");
            auto file = parse_test_file(text);
            const std::uint64_t after = test_support::status_kib("VmHWM");
            return fmt::format("{} {} {} {}", text.size() / 1024, before, after, file ? file->tests.size() : 0);
        },
        0, std::chrono::minutes(5));
    ASSERT_TRUE(outcome.finished) << outcome.output;
    std::istringstream figures(outcome.output);
    std::uint64_t text = 0, before = 0, after = 0, tests = 0;
    figures >> text >> before >> after >> tests;
    EXPECT_EQ(tests, 100000u) << outcome.output;
    ASSERT_GT(text, 20u * 1024) << "tens of MiB of text";
    // With the text itself, under four times the file.
    EXPECT_LE(after - before, 3 * text) << "KiB: text, peak before and after: " << outcome.output;
}

}  // namespace
}  // namespace frontend::test_runner
