// An assembled I2C routine reads the clock chip through ports 0x103B and
// 0x113B; under faketime it sees the faked host time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

// Runs rtc_read.s and returns the eight register bytes and three acknowledge bits.
std::vector<std::uint8_t> run_rtc_read(SpectrumNext& m) {
    const auto source = test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/rtc_read.s");
    const auto program = test_support::assemble_z80n(std::string(source.begin(), source.end()));
    start_program(m, program);
    for (int i = 0; i < 20000; ++i) m.step_instruction();
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t a = 0x9000; a < 0x900B; ++a) bytes.push_back(m.read_mapped_byte(a));
    return bytes;
}

TEST(NextRtcProgram, ReadsTheHostClockInOneTransfer) {
    if (std::getenv("QUORLAN_RTC_FAKETIME") == nullptr) {
        // -f: the faked clock stands still, so the seconds cannot roll over
        // mid-test.
        const std::string command =
            std::string("TZ=UTC QUORLAN_RTC_FAKETIME=1 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}") +
            test_support::kFaketimeAsanOptions + " faketime -f '2026-12-31 23:59:58' /proc/" +
            std::to_string(::getpid()) + "/exe --gtest_filter=NextRtcProgram.ReadsTheHostClockInOneTransfer";
        std::string output;
        EXPECT_EQ(test_support::run_command(command, &output), 0) << output;
        return;
    }
    auto m = blank_next();
    // Thursday: weekday 5 with Sunday = 1.
    EXPECT_EQ(run_rtc_read(*m), (std::vector<std::uint8_t>{0x58, 0x59, 0x23, 0x05, 0x31, 0x12, 0x26, 0x00, 0, 0, 0}));
}

TEST(NextRtcProgram, RemovedChipAcknowledgesNothing) {
    auto m = blank_next();
    m->set_rtc_fitted(false);
    const auto bytes = run_rtc_read(*m);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end()), (std::vector<std::uint8_t>{1, 1, 1}));
    EXPECT_EQ(bytes[0], 0xFF) << "nobody drives the line low";
}

}  // namespace
}  // namespace spectrum_next_test
