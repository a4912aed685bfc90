#pragma once
// Runs png_witness.py (beside this file) with Debian's Python, whose PIL is
// the one the tests rely on: "image" checks a PNG's chunks and pixels,
// "apng" an animation's chunks, sequence numbers, frames and timing, also
// as extracted by apngdis. Returns the script's report, "ok\n" when all
// holds.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/paths.hpp"

namespace capture::testing {

inline std::string png_witness(const char* mode, const std::filesystem::path& path,
                               const std::vector<std::uint8_t>& expected, std::initializer_list<std::uint32_t> numbers) {
    const auto expected_path = path.parent_path() / (path.stem().string() + ".rgb");
    test_support::write_file(expected_path, expected);
    std::string command = "/usr/bin/python3 " + (test_support::source_dir() / "tests/capture/png_witness.py").string() +
                          " " + mode + " " + path.string() + " " + expected_path.string();
    for (std::uint32_t number : numbers) command += " " + std::to_string(number);
    std::string output;
    test_support::run_command(command + " 2>&1", &output);
    return output;
}

}  // namespace capture::testing
