#pragma once
// Test-file mode: every test of a test description file run against the
// program image it names, each on a Next of its own, reported on an output
// stream like a test harness: a line per test, failure messages with their
// source lines, and a summary.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "frontend/headless/ready_point.hpp"

namespace debugger::script {
class Script;
}

namespace frontend::headless {

struct TestFileInputs {
    Path tests;                               // --run-tests
    std::optional<std::uint16_t> image_org;   // load address of a flat image
    SdCards cards;                            // --sd and --sd1; always attached copy-on-write
    Path roms_dir;                            // where tbblue_loader.rom is read, for a ready point
    bool boot_cache = true;
    debugger::script::Script* script = nullptr;  // --script, shared by every test
    const std::atomic<bool>* stop = nullptr;     // when set, the run ends with an error naming the test it stopped
};

// True when every test passed. An error ends the run (lines already written
// stay) and carries its chain of contexts.
common::Result<bool> run_test_file(const TestFileInputs& inputs, std::FILE* out);

// The program image the test file names, beside it; none when the file
// cannot be read as a test file.
std::optional<Path> test_image_path(const Path& tests);

}  // namespace frontend::headless
