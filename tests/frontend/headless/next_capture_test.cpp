// Capture runs on the Next with stand-in loader ROMs: the frame sizes of the
// outputs, the boot before --load (idle, ENTER, idle) and its cache, the boot
// bound, and the mouse script.

#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/headless/capture_run.hpp"
#include "frontend/run/build_machine.hpp"
#include "support/log_capture.hpp"
#include "support/nex_file.hpp"
#include "support/paths.hpp"

namespace frontend::headless {
namespace {

using frontend::run::Args;
using machines::MachineKind;
using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;
using spdlog::level::level_enum;

// Marks 0x9000 and stays there.
constexpr const char* kProgram = R"(
        org 0x8000
        ld a, 0x5A
        ld (0x9000), a
        di
spin:   jr spin
)";

Bytes source_file(const char* name) {
    return test_support::read_file(test_support::source_dir() / "tests/frontend/headless" / name);
}

// A ROM folder whose loader ROM is the stand-in `name`, 8 KB.
Path loader_roms(const char* name) {
    const Path roms = test_support::scratch_dir(std::string("next_capture_roms_") + name);
    const Bytes source = source_file(name);
    Bytes rom = std::string_view(name).ends_with("busy_loader.s")
                    ? test_support::assemble_z80n(std::string(source.begin(), source.end()))
                    : test_support::assemble(std::string(source.begin(), source.end()));
    rom.resize(8192, 0);
    test_support::write_file(roms / "tbblue_loader.rom", rom);
    return roms;
}

class NextCapture : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = test_support::scratch_dir("next_capture_home");
        ::setenv("HOME", home_.c_str(), 1);
        out_ = test_support::scratch_dir("next_capture_out");
        program_ = out_ / "GAME.NEX";
        test_support::write_file(program_, test_support::bank2_nex_file(test_support::assemble(kProgram)));
    }

    Args next_args(const Path& roms, std::uint32_t frames) const {
        Args args;
        args.machine = MachineKind::SpectrumNext;
        args.roms_dir = roms;
        args.screenshot_frames = frames;
        args.screenshot = out_ / "shot.png";
        return args;
    }

    std::unique_ptr<machines::Machine> restored(const Path& roms, const Path& savestate) const {
        auto built = run::build_machine(MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, roms,
                                        std::nullopt, std::nullopt, 0);
        EXPECT_TRUE(built);
        if (!built) return nullptr;
        EXPECT_TRUE(built->machine->load_state(test_support::read_file(savestate)));
        return std::move(built->machine);
    }

    Path home_;
    Path out_;
    Path program_;
};

std::string tool_output(const std::string& command) {
    std::string output;
    EXPECT_EQ(test_support::run_command(command + " 2>&1", &output), 0) << command << "\n" << output;
    return output;
}

// The screenshot is the frame as the Next holds it; the video doubles its lines.
TEST_F(NextCapture, ScreenshotAndVideoSizes) {
    Args args = next_args(loader_roms("stand_in_loader.s"), 4);
    args.video = out_ / "video.png";
    auto run = run_headless(args);
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_NE(tool_output("pngcheck -v " + args.screenshot->string()).find("640 x 256 image, 24-bit RGB"),
              std::string::npos);
    EXPECT_EQ(tool_output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " + args.video->string()),
              "640,512,50/1,4\n");
}

// Each --wav-sources file is an output of its own. With dac.wav a folder the
// run fails naming it, and the other two hold this run's samples; a run
// stopped before its first frame leaves the earlier recordings as they were.
TEST_F(NextCapture, AWaveSourceThatCannotBeWrittenLeavesTheOthers) {
    const Path waves = out_ / "waves";
    std::filesystem::create_directories(waves / "dac.wav" / "inside");
    test_support::write_text(waves / "beeper.wav", "an earlier recording");
    test_support::write_text(waves / "ay.wav", "an earlier recording");
    Args args = next_args(loader_roms("stand_in_loader.s"), 3);
    args.wav_sources = waves;
    args.no_boot_cache = true;
    auto run = run_headless(args);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().to_string(), "--wav-sources: cannot create " + (waves / "dac.wav").string() +
                                           ": Is a directory");
    EXPECT_TRUE(std::filesystem::exists(*args.screenshot)) << "the other outputs are written";
    for (const char* name : {"beeper.wav", "ay.wav"}) {
        EXPECT_EQ(std::filesystem::file_size(waves / name), 56u + 4 * 2644) << name << ": 3 frames at 44.1 kHz";
    }

    const Bytes recorded = test_support::read_file(waves / "ay.wav");
    const std::atomic<bool> stop{true};
    ASSERT_FALSE(run_headless(args, &stop));
    EXPECT_EQ(test_support::read_file(waves / "ay.wav"), recorded);
    EXPECT_EQ(test_support::read_file(waves / "beeper.wav").size(), recorded.size());
}

// The first run boots (the stand-in settles at once: idle after 51 frames,
// ENTER to 59, idle again at 109), caches the booted state and loads; the
// second starts from the cache with no boot frames. A speed cap changes the
// boot, so it boots and caches under a key of its own.
TEST_F(NextCapture, BootBeforeLoadThenFromTheCache) {
    const Path roms = loader_roms("stand_in_loader.s");
    struct Pass {
        std::optional<std::uint8_t> max_speed;
        bool cached;
    };
    for (const auto& [max_speed, cached] : {Pass{std::nullopt, false}, Pass{std::nullopt, true},
                                            Pass{0, false}, Pass{0, true}}) {
        SCOPED_TRACE(fmt::format("{}, cap {}", cached ? "cached" : "booting", max_speed.value_or(3)));
        test_support::LogCapture log({"frontend::headless"});
        Args args = next_args(roms, 2);
        args.max_speed = max_speed;
        args.load = program_;
        args.savestate = out_ / "state.qlsv";
        auto run = run_headless(args);
        ASSERT_TRUE(run) << run.error().to_string();
        EXPECT_EQ(log.has(level_enum::info, "frontend::headless", "--load: loaded after 109 boot frames"), !cached);
        EXPECT_EQ(log.has(level_enum::info, "frontend::headless",
                          fmt::format("--load: {} started from the cached boot state", program_.string())),
                  cached);
        const auto machine = restored(roms, *args.savestate);
        ASSERT_TRUE(machine);
        EXPECT_EQ(machine->read_memory(0x9000, 1), Bytes{0x5A}) << "the program ran";
        EXPECT_EQ(machine->frame_count(), 111u) << "the cached state carries the boot's frames";
    }
}

TEST_F(NextCapture, ABootThatNeverSettlesEndsAtTheBound) {
    test_support::LogCapture log({"frontend::headless"});
    Args args = next_args(loader_roms("stand_in_busy_loader.s"), 1);
    args.load = program_;
    args.max_boot_frames = 30;
    args.no_boot_cache = true;
    auto run = run_headless(args);
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_TRUE(log.has(level_enum::warn, "frontend::headless",
                        "--nex: NextZXOS never went idle in 30 frames; injecting anyway — if the program renders with "
                        "the browser behind it, that is why"));
    EXPECT_TRUE(log.has(level_enum::info, "frontend::headless", "--load: loaded after 30 boot frames"));
}

// A stop asked for during the boot before --load ends the run before its next
// boot frame, as between frames: nothing is loaded, nothing written, and the
// error names the output it leaves unwritten.
TEST_F(NextCapture, AStopDuringTheBootEndsTheRun) {
    test_support::LogCapture log({"frontend::headless"});
    Args args = next_args(loader_roms("stand_in_busy_loader.s"), 1);
    args.load = program_;
    args.max_boot_frames = 30;
    args.no_boot_cache = true;
    const std::atomic<bool> stop{true};
    auto run = run_headless(args, &stop);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().to_string(), "interrupted; not written: --screenshot " + args.screenshot->string());
    EXPECT_TRUE(log.matching("NextZXOS never went idle").empty()) << "the boot ran to its bound";
    EXPECT_TRUE(log.matching("--load:").empty());
    EXPECT_FALSE(std::filesystem::exists(*args.screenshot));
}

// The picture stand-in as the loader: its frame interrupt records the
// Kempston mouse; a script prints the records after every frame.
std::map<std::uint32_t, std::tuple<int, int>> mouse_records(const Args& base, std::string script) {
    const Path dir = test_support::scratch_dir("next_capture_mouse");
    test_support::write_text(dir / "mouse.lua",
                             "function on_frame(f)\n"
                             "  print('in ' .. (f - 1) .. ' ' .. mem(0x7E01) .. ' ' .. mem(0x7E03))\n"
                             "end\n");
    Args args = base;
    args.script = dir / "mouse.lua";
    args.mouse = std::move(script);
    test_support::LogCapture log({"frontend::zqp::events"});
    auto run = run_headless(args);
    EXPECT_TRUE(run) << run.error().to_string();
    std::map<std::uint32_t, std::tuple<int, int>> records;
    for (const auto& line : log.matching("[script] in ")) {
        std::istringstream fields(line.text.substr(std::string("[script] in ").size()));
        std::uint32_t frame = 0;
        int x = 0, buttons = 0;
        fields >> frame >> x >> buttons;
        records[frame] = {x, buttons};
    }
    return records;
}

TEST_F(NextCapture, MouseEntriesOfOneFrameAddAndButtonsHold) {
    const Args args = next_args(loader_roms("stand_in_picture.s"), 16);
    const auto two = mouse_records(args, "10:5,0,1 10:7,0,2 13:0,0,0");
    const auto one = mouse_records(args, "10:12,0,2 13:0,0,0");
    const auto none = mouse_records(args, "");
    for (std::uint32_t frame = 8; frame < 16; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(two.contains(frame) && one.contains(frame) && none.contains(frame));
        EXPECT_EQ(two.at(frame), one.at(frame)) << "two entries act as one of their sum with the later buttons";
        // The Next's frame interrupt sees the input of the frame before.
        const std::uint32_t input_frame = frame - 1;
        const bool held = input_frame >= 10 && input_frame < 13;
        EXPECT_EQ(std::get<1>(two.at(frame)) != std::get<1>(none.at(frame)), held) << "buttons hold to the next entry";
        EXPECT_EQ(std::get<0>(two.at(frame)) != std::get<0>(none.at(frame)), input_frame >= 10) << "X moved on frame 10";
    }
}

}  // namespace
}  // namespace frontend::headless
