#pragma once
// Locations and small fixtures shared by the tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

std::filesystem::path source_dir();
// ../shared/testdata beside the checkout.
std::filesystem::path shared_testdata_dir();
// A fresh empty folder for this test process, emptied at the next call with
// the same name and removed when the process exits.
std::filesystem::path scratch_dir(std::string_view name);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_text(const std::filesystem::path& path, std::string_view text);

// Runs a shell command; returns its exit status and fills `output` with stdout.
int run_command(const std::string& command, std::string* output = nullptr);
// The same for a command started with popen: reads to its end and waits.
int finish_command(FILE* pipe, std::string* output = nullptr);

// ASan options for this program run again under faketime: faketime's preload
// comes before the sanitizer's runtime, and the allocator must not read the
// clock (faketime's) before faketime is ready.
inline constexpr const char* kFaketimeAsanOptions = "verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1";

// Assembles Z80 source with pasmo and returns the raw binary (origin taken
// from the source's ORG). Fails the calling test on an assembler error.
std::vector<std::uint8_t> assemble(std::string_view source);

// Assembles Z80N source with binutils (z80-unknown-coff-as -march=z80n) into
// a raw binary from origin 0; `.include` names are found from tests/. Fails
// the calling test on an assembler error.
std::vector<std::uint8_t> assemble_z80n(std::string_view source);

}  // namespace test_support
