// The memory a large SLD index takes, as the system counts it (the peak and
// the resident size of a child process): a reload needs no more than the
// first load, and a small index that replaces a large one gives the memory
// back. Measured in an optimised build; the sanitizers' allocator keeps freed
// memory aside, so they skip it.

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/zqp/symbol_sources.hpp"
#include "machines/spectrum48k.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace frontend::zqp {
namespace {

Path write_sld(const Path& dir, const char* name, std::uint32_t labels) {
    std::string text = "|SLD.data.version|1\n";
    for (std::uint32_t i = 0; i < labels; ++i) {
        text += fmt::format("a.asm|{}||0|-1|{}|L|,label_{:x},,\n", i + 1, i % 65536, i);
    }
    const Path path = dir / name;
    test_support::write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
}

void load(const Path& path, machines::Machine& machine) {
    BackgroundSymbolLoad load({path}, machine);
    for (;;) {
        if (auto ended = load.poll(machine)) {
            EXPECT_TRUE(*ended) << ended->error().to_string();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(SymbolMemory, AReloadStaysWithinTheFirstPeakAndASmallIndexGivesTheMemoryBack) {
    if (test_support::under_address_sanitizer()) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    const Path dir = test_support::scratch_dir("symbol_memory");
    const Path big = write_sld(dir, "big.sld", 300000);
    const Path small = write_sld(dir, "small.sld", 3);
    const auto outcome = test_support::run_in_child(
        [&] {
            std::array<std::uint8_t, 16384> rom{};
            machines::Spectrum48K machine{rom};
            const std::uint64_t before = test_support::status_kib("VmHWM");
            load(big, machine);
            const std::uint64_t first = test_support::status_kib("VmHWM");
            load(big, machine);
            const std::uint64_t second = test_support::status_kib("VmHWM");
            load(small, machine);
            return fmt::format("{} {} {} {} {}", before, first, second, test_support::status_kib("VmRSS"),
                               machine.sld() != nullptr ? machine.sld()->labels().size() : 0);
        },
        0, std::chrono::minutes(5));
    ASSERT_TRUE(outcome.finished) << outcome.output;
    std::istringstream figures(outcome.output);
    std::uint64_t before = 0, first = 0, second = 0, resident = 0, labels = 0;
    figures >> before >> first >> second >> resident >> labels;
    const std::uint64_t index = first - before;
    ASSERT_GT(index, 20u * 1024) << "the first load takes tens of MiB";
    EXPECT_LE(second, first + index / 4) << "KiB peaks: " << outcome.output;
    EXPECT_LE(resident, before + index / 4) << "KiB resident after the small index: " << outcome.output;
    EXPECT_EQ(labels, 3u);
}

}  // namespace
}  // namespace frontend::zqp
