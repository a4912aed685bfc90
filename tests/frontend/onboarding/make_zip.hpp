/*
 * Runs a Python script through the shell to write an archive with the given entries, creating the
 * target folder first and quoting paths and entries.
 */
#pragma once
// Test archives made by make_zip.py.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/https/local_https.hpp"
#include "support/paths.hpp"

namespace onboarding_test {

using https_test::quoted;

// make_zip.py's entry forms: NAME=TEXT, NAME@SIZE, NAME/.
inline void make_zip(const std::filesystem::path& out, const std::vector<std::string>& entries, bool stored = false) {
    std::filesystem::create_directories(out.parent_path());
    std::string command = "python3 " + quoted(test_support::source_dir() / "tests/frontend/onboarding/make_zip.py") + " " + quoted(out) + (stored ? " --stored" : "");
    for (const std::string& entry : entries) command += " " + quoted(entry);
    // A failure ends only this function; the calling test continues, possibly without an archive.
    ASSERT_EQ(test_support::run_command(command + " 2>&1"), 0) << command;
}

}  // namespace onboarding_test
