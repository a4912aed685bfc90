// Test-file mode with a stand-in loader that never goes idle: the image is
// injected after 1,300 frames, and a stop ends the boot before that.
// Release tree only: the boot runs the code of test_file_cards_test.cpp, for
// 1,300 frames, which take minutes under the sanitizers.

#include "frontend/headless/test_file_run.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "test_file_cards_fixture.hpp"

namespace frontend::headless {
namespace {

class TestFileCardsIdleLimit : public TestFileCards {};

TEST_F(TestFileCardsIdleLimit, ASystemThatNeverGoesIdleGetsTheImageAfter1300Frames) {
    install_loader("stand_in_busy_loader.s");
    write_tests("file([test(\"sees the mark\"; 37120; $read; [{assert_reg: {register: \"a\", value: 90}}])])",
                {{"read", body("ld a, (0x9000)\nhalt")}});
    test_support::LogCapture log({"frontend::headless"}, spdlog::level::info);
    const Run result = run(false, card);
    ASSERT_TRUE(result.result) << result.result.error().to_string();
    EXPECT_EQ(result.output, "test sees the mark ... ok\ntest result: 1 passed, 0 failed\n");
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               "--nex: NextZXOS never went idle in 1300 frames; injecting anyway — if the program "
                               "renders with the browser behind it, that is why"});

    // A stop ends the boot itself, before its frames run out, and says so.
    const std::atomic<bool> stop{true};
    TestFileInputs inputs;
    inputs.tests = dir / "tests.json";
    inputs.cards = {card, std::nullopt};
    inputs.roms_dir = roms;
    inputs.boot_cache = false;
    inputs.stop = &stop;
    test_support::LogCapture stopped_log({"frontend::headless"}, spdlog::level::info);
    const Run interrupted = run_with(inputs);
    ASSERT_FALSE(interrupted.result);
    EXPECT_EQ(interrupted.result.error().to_string(),
              "booting NextZXOS to load the tests' image before its ready point: interrupted");
    EXPECT_TRUE(stopped_log.lines().empty());
}

}  // namespace
}  // namespace frontend::headless
