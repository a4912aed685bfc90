/*
 * Checks two file helpers: write_file must put the new contents in place whole or leave the old
 * file as it was, and load_state_bytes must give nothing on success and only the outermost message
 * on failure. Writes that are meant to fail run in a child process, which sends back the error
 * text, and the parent then looks at what is left on disk. Besides the file's bytes, the tests
 * list the folder, so a leftover temporary file would also fail them.
 */
#include "frontend/zqp/files.hpp"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace frontend::zqp {
namespace {

using namespace std::chrono_literals;

// The zero byte and 0xFF make sure the file is kept as raw bytes, not as text that ends at a NUL.
const std::vector<std::uint8_t> kOld{'o', 'l', 'd', '\n', 0, 0xFF};

// 256 KiB is well above the 4096-byte limit set further down, so that write fails after it has
// begun.
std::vector<std::uint8_t> new_bytes() { return std::vector<std::uint8_t>(256 * 1024, 0xA5); }

// Runs a write in a child (so that its limits and identity stay there) and
// gives back the error text, or "ok".
std::string write_in_child(const std::filesystem::path& path, const std::function<void()>& set_up) {
    const auto outcome = test_support::run_in_child(
        [&] {
            set_up();
            auto written = write_file(path, new_bytes());
            return written ? std::string("ok") : written.error().to_string();
        },
        0, 10s);
    EXPECT_TRUE(outcome.finished);
    return outcome.output;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

TEST(WriteFile, ReplacesTheFileWhole) {
    const auto dir = test_support::scratch_dir("zqp_write_file");
    const auto path = dir / "shot.png";
    test_support::write_file(path, kOld);
    ASSERT_TRUE(write_file(path, new_bytes()));
    EXPECT_EQ(test_support::read_file(path), new_bytes());
    const std::vector<std::uint8_t> shorter{1, 2, 3};
    ASSERT_TRUE(write_file(path, shorter));
    EXPECT_EQ(test_support::read_file(path), shorter);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"shot.png"});
}

TEST(WriteFile, AFailedWriteLeavesTheOldFile) {
    const auto dir = test_support::scratch_dir("zqp_write_file_fail");
    const auto path = dir / "state.qlsv";
    test_support::write_file(path, kOld);

    // A folder the writer may not change (root is made an ordinary user first).
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    EXPECT_EQ(write_in_child(path,
                             [] {
                                 // Root passes over the folder's mode bits, so the write would
                                 // succeed. The group is changed first because a process that has
                                 // given up its root user may no longer change its group.
                                 if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
                             }),
              path.string() + ": Permission denied");
    // Without write permission back on the folder, the next case could fail for the wrong reason
    // and never reach the size limit.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(test_support::read_file(path), kOld);

    // A file size limit cuts the write short part way through.
    EXPECT_EQ(write_in_child(path,
                             [] {
                                 // By default SIGXFSZ ends the process. Once it is ignored, the
                                 // write call itself fails with "File too large", and the child
                                 // lives to report it.
                                 std::signal(SIGXFSZ, SIG_IGN);
                                 const rlimit limit{4096, 4096};
                                 ::setrlimit(RLIMIT_FSIZE, &limit);
                             }),
              path.string() + ": File too large");
    EXPECT_EQ(test_support::read_file(path), kOld);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.qlsv"});
}

// A 48K whose state loads fail with a chained error.
class FailingLoads final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    FailingLoads()
        : ClassicMachine({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}},
                         std::array<machines::RomImage, 1>{rom_}) {}
    machines::Status load_state(std::span<const std::uint8_t>) override {
        return common::Error("savestate payload", common::Error("unexpected end of input"));
    }

private:
    // It is static because the base class constructor reads it, and a non-static member would not
    // be initialised until after that constructor had run.
    static inline const std::array<std::uint8_t, 16384> rom_{};
};

TEST(LoadStateBytes, GivesTheErrorWithoutItsCauses) {
    machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));
    auto saved = machine.save_state(false);
    ASSERT_TRUE(saved);
    EXPECT_EQ(load_state_bytes(machine, *saved), std::nullopt);
    // A state cut to 3 bytes gets the magic message, so input that is too short to identify has no
    // separate error.
    EXPECT_EQ(load_state_bytes(machine, std::span(saved->data(), 3)), "not a Quorlan savestate (bad magic)");

    FailingLoads failing;
    // The cause, "unexpected end of input", must not appear in the text.
    EXPECT_EQ(load_state_bytes(failing, *saved), "savestate payload");
}

}  // namespace
}  // namespace frontend::zqp
