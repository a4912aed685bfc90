#pragma once
// Test files for test-file mode, written with jq in a scratch folder: the
// image's hash from b3sum, bodies assembled and passed as base64, and the
// report of a run captured as text.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/headless/test_file_run.hpp"
#include "support/paths.hpp"

namespace frontend::headless {

class TestFileFixture : public ::testing::Test {
protected:
    // `definitions` are the jq functions that a filter given to write_tests builds on.
    explicit TestFileFixture(const char* definitions) : definitions_(definitions) {}

    // Runs `command`, expecting success; its output without the final newlines.
    std::string shell(const std::string& command) {
        std::string output;
        EXPECT_EQ(test_support::run_command(command, &output), 0) << command;
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }

    // The base64 text of an assembled body.
    std::string body(const std::string& source) {
        test_support::write_file(dir / "body.bin", test_support::assemble_z80n(source));
        return shell("base64 -w0 " + (dir / "body.bin").string());
    }

    // Writes tests.json from a jq filter over the definitions, with
    // $hash and the named texts bound.
    void write_tests(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& texts = {}) {
        test_support::write_text(dir / "filter.jq", std::string(definitions_) + filter);
        std::string command = "jq -n --arg hash " + hash;
        for (const auto& [name, value] : texts) command += " --arg " + name + " '" + value + "'";
        shell(command + " -f " + (dir / "filter.jq").string() + " > " + (dir / "tests.json").string());
    }

    struct Run {
        common::Result<bool> result;
        std::string output;
    };

    // Runs the test file with the report written to a string.
    static Run run_with(const TestFileInputs& inputs) {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        Run result{run_test_file(inputs, out), ""};
        std::fclose(out);
        result.output.assign(buffer, size);
        std::free(buffer);
        return result;
    }

    Path dir;
    std::string hash;  // b3sum's hash of the image

private:
    const char* definitions_;
};

}  // namespace frontend::headless
