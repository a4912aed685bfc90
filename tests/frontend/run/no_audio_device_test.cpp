// With no ALSA configuration at all there is no default device: the machine
// runs silent after one warning.

#include <cstdlib>

#include <gtest/gtest.h>

#include "frontend/run/build_machine.hpp"
#include "frontend/run/rom_files.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::run {
namespace {

TEST(NoAudioDevice, TheMachineRunsSilentWithOneWarningAndNoDump) {
    const auto dir = test_support::scratch_dir("no_alsa");
    // An empty file as the whole ALSA configuration defines no default device. HOME is moved as
    // well, because a .asoundrc in the user's own folder could define one.
    test_support::write_text(dir / "empty.conf", "");
    ::setenv("ALSA_CONFIG_PATH", (dir / "empty.conf").c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    test_support::write_file(dir / "48.rom", std::vector<std::uint8_t>(kRomSize, 0));
    // Starting at info keeps debug lines out, so the exact comparison below sees only the warning.
    test_support::LogCapture log({"frontend::audio"}, spdlog::level::info);

    // No backend is passed, so this runs the default one instead of a fake.
    auto built = build_machine(machines::MachineKind::Spectrum48K, std::nullopt, true, dir / "dump.wav", dir,
                               std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->sample_rate, 44'100u);
    EXPECT_FALSE(built->audio_output);
    const std::string told =
        "audio unavailable: no audio output device found — --wav " + (dir / "dump.wav").string() + " will not be written";
    EXPECT_EQ(log.texts(), std::vector<std::string>{told});
    // texts() carries no level, so the warning level is checked separately.
    EXPECT_TRUE(log.has(spdlog::level::warn, told));
    EXPECT_FALSE(std::filesystem::exists(dir / "dump.wav"));
    for (int i = 0; i < 5; ++i) built->machine->run_frame();
    EXPECT_EQ(built->machine->frame_count(), 5u);
}

}  // namespace
}  // namespace frontend::run
