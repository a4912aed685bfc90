// A --load program waiting for NextZXOS: the idle watch, ENTER, the second
// watch, the boot-state cache and the load, against a machine whose PC the
// test scripts pass by pass; and the .nexload result reports.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_loop.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::frame_loop {
namespace {

namespace fs = std::filesystem;
using Path = fs::path;
using spdlog::level::level_enum;

bool enter_held(const std::array<std::uint8_t, 8>& rows) { return (rows[6] & 0x01) == 0; }

// The frames (by count before the frame ran) on which ENTER was sent.
std::vector<std::uint32_t> enter_frames(const FakeMachine& machine) {
    std::vector<std::uint32_t> frames;
    for (const auto& [frame, rows] : machine.keyboards) {
        if (enter_held(rows)) frames.push_back(frame);
    }
    return frames;
}

std::vector<std::uint32_t> frames_from(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> frames(count);
    for (std::uint32_t i = 0; i < count; ++i) frames[i] = first + i;
    return frames;
}

std::size_t cached_states(const Path& home) {
    const Path folder = home / ".quorlan" / "boot-states";
    std::error_code error;
    if (!fs::is_directory(folder, error)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class PostBootLoad : public ::testing::Test {
protected:
    void SetUp() override {
        home = test_support::scratch_dir("post_boot_home");
        ::setenv("HOME", home.c_str(), 1);
        program = test_support::scratch_dir("post_boot_program") / "game.sna";
        test_support::write_file(program, {0});
    }

    Path home;
    Path program;
};

test_support::LogCapture capture() { return test_support::LogCapture{{"frontend::frame_loop", "frontend::headless", "frontend::nexload"}}; }

// The PC moves for 10 passes, then stays: idle on the 50th repeat (pass 61),
// ENTER on the eight frames after, idle again 50 passes later, then the load
// with every key released and the booted state cached.
TEST_F(PostBootLoad, SettlesPressesEnterSettlesAgainAndLoads) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> cache_key;
        std::size_t cached;
    };
    const Case cases[] = {
        {"with a cache key", 0x1234, 1},
        {"--no-boot-cache", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home = test_support::scratch_dir("post_boot_home");
        const auto log = capture();
        FakeLoop fake;
        fake.loop.pending_load = PendingLoad{.path = program};
        fake.loop.boot_cache_key = c.cache_key;
        std::optional<PendingLoad> before_load;
        fake.on_pass = [&](std::uint32_t pass) {
            fake.machine->program_counter = static_cast<std::uint16_t>(pass <= 10 ? pass : 0x4000);
            if (pass == 119) before_load = fake.loop.pending_load;
        };
        fake.full_passes = 130;
        fake.run();

        ASSERT_TRUE(before_load);
        EXPECT_EQ(before_load->boot.stage, nexload::BootWatch::Stage::SecondIdle);
        EXPECT_EQ(before_load->boot.repeats, 49u);
        EXPECT_EQ(enter_frames(*fake.machine), frames_from(61, 8));
        ASSERT_EQ(fake.machine->loads.size(), 1u);
        EXPECT_EQ(fake.machine->loads[0].first, program);
        EXPECT_EQ(fake.machine->loads[0].second, session::kAllKeysUp) << "keys released before the load";
        EXPECT_FALSE(fake.loop.pending_load);
        EXPECT_EQ(cached_states(home), c.cached);
        if (c.cache_key) {
            EXPECT_TRUE(boot_state::load(*c.cache_key));
        }
        EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop",
                            fmt::format("--load: loaded {} after 119 boot frames", program.string())));
        EXPECT_EQ(log.matching("never went idle").size(), 0u);
    }
}

// A PC that never repeats runs into the bound: the warning and the load come
// on the same pass. A load that fails is reported and still drops the
// pending load.
TEST_F(PostBootLoad, TheBoundInjectsAnyway) {
    const Path unreadable = program.parent_path() / "missing.nex";
    struct Case {
        const char* name;
        std::uint32_t bound;
        Path path;
        std::string outcome;
    };
    const Case cases[] = {
        {"default bound", nexload::kDefaultBootFrames, program,
         fmt::format("--load: loaded {} after 1300 boot frames", program.string())},
        {"unreadable program", 3, unreadable,
         fmt::format("--load: loading {0} failed: {0}: No such file or directory", unreadable.string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = capture();
        FakeLoop fake;
        fake.loop.pending_load = PendingLoad{.path = c.path, .boot = {.bound = c.bound}};
        fake.on_pass = [&](std::uint32_t pass) {
            fake.machine->program_counter = static_cast<std::uint16_t>(pass);
            EXPECT_EQ(fake.loop.pending_load.has_value(), pass <= c.bound) << pass;
        };
        fake.full_passes = c.bound + 2;
        fake.run();

        EXPECT_TRUE(enter_frames(*fake.machine).empty());
        EXPECT_EQ(fake.machine->loads.size(), c.path == program ? 1u : 0u);
        EXPECT_FALSE(fake.loop.pending_load);
        const std::string warning = fmt::format(
            "--nex: NextZXOS never went idle in {} frames; injecting anyway — if the program renders with the "
            "browser behind it, that is why",
            c.bound);
        EXPECT_TRUE(log.has(level_enum::warn, "frontend::headless", warning));
        EXPECT_TRUE(log.has(c.path == program ? level_enum::info : level_enum::err, "frontend::frame_loop", c.outcome));
    }
}

// A reset drops the pending load (no ENTER, no load afterwards).
TEST_F(PostBootLoad, ResetDropsThePendingLoad) {
    FakeLoop fake;
    fake.loop.pending_load = PendingLoad{.path = program};
    fake.on_pass = [&](std::uint32_t pass) {
        if (pass == 55) fake.loop.session.reset_seen = true;
    };
    fake.full_passes = 200;
    fake.run();
    EXPECT_EQ(enter_frames(*fake.machine), frames_from(51, 3)) << "ENTER held until the reset";
    EXPECT_TRUE(fake.machine->loads.empty());
    EXPECT_FALSE(fake.loop.pending_load);
}

// Each distinct (kind, code) is logged once, again only after none or a
// change; a reset forgets the last one.
TEST_F(PostBootLoad, NexloadResultsAreReportedOncePerChange) {
    const auto log = capture();
    using Result = machines::DotCommandResult;
    constexpr Result kNone{255, 0};
    const std::vector<Result> results = {kNone,    {0, 200}, {0, 200}, {0, 200}, kNone,  {0, 200},
                                         {1, 200}, {2, 9},   {2, 9},   {1, 7},   {1, 7}, {1, 7}};
    FakeLoop fake;
    fake.on_pass = [&](std::uint32_t pass) {
        fake.machine->dot_result = results[pass - 1];
        if (pass == 12) fake.loop.session.reset_seen = true;
    };
    fake.full_passes = static_cast<std::uint32_t>(results.size());
    fake.run();
    EXPECT_EQ(log.texts(level_enum::err), (std::vector<std::string>{
                                              "--load: changing into /tmp returned esxDOS error 200",
                                              "--load: changing into /tmp returned esxDOS error 200",
                                              "--load: nexload returned esxDOS error 200",
                                              "--load: nexload stopped with ERR_NR 9",
                                              "--load: nexload returned esxDOS error 7",
                                              "--load: nexload returned esxDOS error 7",
                                          }));
    for (const auto& entry : log.lines()) EXPECT_EQ(entry.target, "frontend::nexload");
}

}  // namespace
}  // namespace frontend::frame_loop
