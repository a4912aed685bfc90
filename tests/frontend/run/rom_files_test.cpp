/*
 * Runs load_rom_file on real files in scratch directories and compares either the returned bytes
 * or the exact error text. Size decides acceptance: 16384 bytes pass, while empty, shorter, longer
 * and huge files are refused with the size they have. A missing path is reported as a read error
 * instead. The tests share no state, and each builds its own path.
 */
#include "frontend/run/rom_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/thread_clock.hpp"

namespace frontend::run {
namespace {

using Path = std::filesystem::path;

TEST(LoadRomFile, OnlyAFileOfExactlyOneBankIsAnImage) {
    const Path dir = test_support::scratch_dir("rom_files");
    struct Case {
        std::size_t size;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {0, "ROM must be exactly 16384 bytes, got 0"},
        {16383, "ROM must be exactly 16384 bytes, got 16383"},
        {16385, "ROM must be exactly 16384 bytes, got 16385"},
        {32768, "ROM must be exactly 16384 bytes, got 32768"},
        {16384, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Path path = dir / ("rom_" + std::to_string(c.size));
        std::vector<std::uint8_t> bytes(c.size);
        // The pattern repeats only after 256 bytes because 7 is odd, so a read shifted by a few
        // bytes fails the comparison below.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        test_support::write_file(path, bytes);
        auto image = load_rom_file(path);
        if (c.message.empty()) {
            ASSERT_TRUE(image) << image.error().to_string();
            EXPECT_EQ(*image, bytes);
        } else {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error().to_string(), c.message) << "the size error names no file";
        }
    }
}

TEST(LoadRomFile, AMissingFileIsAReadErrorWithTheSystemCause) {
    const Path missing = test_support::scratch_dir("rom_missing") / "48.rom";
    auto image = load_rom_file(missing);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().to_string(), "failed to read ROM: " + missing.string() + ": No such file or directory");
}

// The size decides before any byte is read: 4 GiB of holes are refused at once.
TEST(LoadRomFile, AHugeSparseFileIsRefusedBySizeAlone) {
    const Path path = test_support::scratch_dir("rom_sparse") / "huge.rom";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data. The 64-bit operand matters: 4 << 30 is 4294967296,
    // which does not fit in a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{4} << 30), 0);
    ::close(fd);
    // Processor time of the thread is measured, so waiting on a busy host does not count against
    // the limit.
    const auto start = test_support::ThreadCpuClock::now();
    auto image = load_rom_file(path);
    const auto used = test_support::ThreadCpuClock::now() - start;
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().to_string(), "ROM must be exactly 16384 bytes, got 4294967296");
    // Reading the 4 GiB of holes would take seconds of processor time.
    EXPECT_LT(used, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace frontend::run
