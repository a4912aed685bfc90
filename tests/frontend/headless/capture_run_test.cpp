// Capture runs on classic machines with a stand-in ROM (stand_in_picture.s):
// the outputs and their formats, the per-frame inputs as the ROM's frame
// interrupt saw them, scripts, savestates and the failure paths.

#include "frontend/headless/capture_run.hpp"

#include <pthread.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/run/build_machine.hpp"
#include "spectrum/video.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::headless {
namespace {

using frontend::run::Args;
using machines::MachineKind;
using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;
using spdlog::level::level_enum;

std::string text_of(const Path& path) {
    const Bytes bytes = test_support::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// A ROM folder with the stand-in as every classic ROM file.
const Path& classic_roms() {
    // Built on first use and then shared by the later calls in the process, so the assembler runs
    // once.
    static const Path dir = [] {
        const Path roms = test_support::scratch_dir("capture_roms");
        const std::string source =
            text_of(test_support::source_dir() / "tests/frontend/headless/stand_in_picture.s");
        Bytes rom = test_support::assemble(source);
        // Pads the assembled code with zeros to 16384 bytes, the size of one Spectrum ROM bank.
        rom.resize(16384, 0);
        // The same image goes under each name, so a model runs the same code whichever of its ROM
        // banks is paged in.
        for (const char* name : {"48.rom", "128-0.rom", "128-1.rom", "plus3-0.rom", "plus3-1.rom", "plus3-2.rom",
                                 "plus3-3.rom"}) {
            test_support::write_file(roms / name, rom);
        }
        return roms;
    }();
    return dir;
}

// Sets only what the runs have in common. Output paths, scripts and key options are left for the
// caller to add.
Args capture_args(MachineKind kind, std::uint32_t frames) {
    Args args;
    args.machine = kind;
    args.roms_dir = classic_roms();
    args.screenshot_frames = frames;
    return args;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Folds stderr into the returned text, so a tool's complaint appears in the failure message. It
// also means that the exact comparisons on the output fail if the tool prints a warning.
std::string run_tool(const std::string& command) {
    std::string output;
    const int status = test_support::run_command(command + " 2>&1", &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// A fresh machine of the kind with the savestate file loaded.
std::unique_ptr<machines::Machine> restored(MachineKind kind, const Path& savestate) {
    auto built = run::build_machine(kind, std::nullopt, false, std::nullopt, classic_roms(), std::nullopt,
                                    std::nullopt, 0);
    EXPECT_TRUE(built);
    // A machine that cannot be built gives null, which callers assert on. A state that does not
    // load is recorded as a failure, but the machine is still returned.
    if (!built) return nullptr;
    auto loaded = built->machine->load_state(test_support::read_file(savestate));
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return std::move(built->machine);
}

TEST(CaptureRun, ClassicOutputsHaveTheirFormats) {
    for (const MachineKind kind : {MachineKind::Spectrum48K, MachineKind::Spectrum128K}) {
        SCOPED_TRACE(machines::label(kind));
        const Path out = test_support::scratch_dir("capture_outputs");
        Args args = capture_args(kind, 6);
        args.screenshot = out / "shot.png";
        args.video = out / "video.png";
        args.state_json = out / "state.json";
        args.savestate = out / "state.qlsv";
        auto run = run_headless(args);
        ASSERT_TRUE(run) << run.error().to_string();

        EXPECT_NE(run_tool("pngcheck -v " + args.screenshot->string()).find("352 x 296 image, 24-bit RGB"),
                  std::string::npos);
        // Border, then the first ink and paper pixels of the screen's top-left byte.
        const auto colour = [](int index) {
            const spectrum::Rgb rgb = spectrum::kUlaColours[index];
            return fmt::format("({}, {}, {})", rgb.r, rgb.g, rgb.b);
        };
        // The picture is 352 by 296 with the 256 by 192 screen at (48, 56). The last screen pixel
        // is therefore (48 + 255, 56 + 191) = (303, 247). Pixel (48, 56) is ink and (52, 56), in
        // the same byte, is paper.
        const std::string pixels = run_tool(fmt::format(
            "/usr/bin/python3 -c \"from PIL import Image; i = Image.open('{}'); print(i.mode, i.getpixel((0, 0)), "
            "i.getpixel((48, 56)), i.getpixel((52, 56)), i.getpixel((303, 247)))\"",
            args.screenshot->string()));
        EXPECT_EQ(pixels, fmt::format("RGB {} {} {} {}\n", colour(2), colour(7), colour(1), colour(1)));

        const std::string chunks = run_tool("pngcheck -v " + args.video->string());
        EXPECT_NE(chunks.find("chunk acTL"), std::string::npos);
        // An animated PNG has one fcTL chunk for each frame, so the count is the number of frames
        // stored.
        EXPECT_EQ(count_of(chunks, "chunk fcTL"), 6u);
        const Path frames = test_support::scratch_dir("capture_apng_frames");
        std::filesystem::copy_file(*args.video, frames / "video.png");
        run_tool(fmt::format("cd {} && apngdis video.png", frames.string()));
        // apngdis numbers the extracted frames from 1, so six frames end at apngframe6.png and a
        // seventh file would mean a frame too many.
        EXPECT_TRUE(std::filesystem::exists(frames / "apngframe6.png"));
        EXPECT_FALSE(std::filesystem::exists(frames / "apngframe7.png"));
        // ffprobe decodes the stream to count its frames, which checks more than the declared
        // number. 50/1 is the expected rate in frames per second.
        EXPECT_EQ(run_tool("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " + args.video->string()),
                  "352,296,50/1,6\n");

        EXPECT_EQ(text_of(*args.state_json), "null") << "no final newline";
        // With -e, jq's exit status follows the result: false or null exits non-zero, which
        // run_tool reports as a failure.
        run_tool("jq -e '. == null' " + args.state_json->string());

        const auto machine = restored(kind, *args.savestate);
        ASSERT_TRUE(machine);
        // The counter restored from the savestate shows that the state was taken after the last of
        // the six frames.
        EXPECT_EQ(machine->frame_count(), 6u);
    }
}

// A raw savestate is the machine's uncompressed state: saving the restored
// machine uncompressed gives the same bytes, and more of them than compressed.
// Both options together write both files.
TEST(CaptureRun, RawSavestateIsUncompressed) {
    const Path out = test_support::scratch_dir("capture_raw");
    Args args = capture_args(MachineKind::Spectrum48K, 3);
    args.screenshot = out / "shot.png";
    args.savestate_raw = out / "raw.qlsv";
    args.savestate = out / "packed.qlsv";
    ASSERT_TRUE(run_headless(args));

    const Bytes raw = test_support::read_file(out / "raw.qlsv");
    const auto machine = restored(MachineKind::Spectrum48K, out / "raw.qlsv");
    ASSERT_TRUE(machine);
    // Passing false asks for the uncompressed form. Equality to the last byte also shows that
    // loading and saving again loses nothing.
    EXPECT_EQ(*machine->save_state(false), raw);
    EXPECT_LT(test_support::read_file(out / "packed.qlsv").size(), raw.size());
}

// Zero frames: nothing runs, every output is still written.
TEST(CaptureRun, ZeroFramesStillWritesEveryOutput) {
    const Path out = test_support::scratch_dir("capture_zero");
    Args args = capture_args(MachineKind::Spectrum48K, 0);
    args.screenshot = out / "shot.png";
    args.video = out / "video.png";
    args.state_json = out / "state.json";
    args.savestate = out / "state.qlsv";
    ASSERT_TRUE(run_headless(args));
    for (const Path& path : {*args.screenshot, *args.video, *args.state_json, *args.savestate}) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    const auto machine = restored(MachineKind::Spectrum48K, *args.savestate);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->frame_count(), 0u);
}

// What the frame interrupt read on each frame: ENTER's row, mouse X, buttons.
using Inputs = std::tuple<int, int, int>;

// Runs with a script that prints the recorded inputs after every frame and
// then runs `then`, Lua in its on_frame(f); the values printed after frame F
// are those of frame F - 1.
std::map<std::uint32_t, Inputs> frame_inputs(Args args, std::string_view then = "") {
    // The values travel through the log: the script prints them, LogCapture collects the lines,
    // and the loop below parses them into a map keyed by frame.
    const Path dir = test_support::scratch_dir("capture_inputs");
    // The hook runs before frame f, so memory still holds what the interrupt stored during f - 1,
    // and the line is labelled with that number. The text in `then` comes after the print, so a
    // return in it cannot suppress the record.
    test_support::write_text(dir / "inputs.lua",
                             "function on_frame(f)\n"
                             "  print('in ' .. (f - 1) .. ' ' .. mem(0x7E00) .. ' ' .. mem(0x7E01) .. ' ' .. "
                             "mem(0x7E03))\n" +
                                 std::string(then) + "\nend\n");
    args.script = dir / "inputs.lua";
    // A screenshot path already chosen by the caller is kept; otherwise the picture goes to the
    // scratch folder.
    if (!args.screenshot) args.screenshot = dir / "shot.png";
    test_support::LogCapture log({"frontend::zqp::events"});
    auto run = run_headless(args);
    EXPECT_TRUE(run) << run.error().to_string();
    std::map<std::uint32_t, Inputs> inputs;
    for (const auto& line : log.matching("[script] in ")) {
        std::istringstream fields(line.text.substr(std::string("[script] in ").size()));
        std::uint32_t frame = 0;
        int keys = 0, x = 0, buttons = 0;
        fields >> frame >> keys >> x >> buttons;
        // A frame printed twice would overwrite its entry, so a map as large as the number of
        // frames run means that each of them was reported.
        inputs[frame] = {keys, x, buttons};
    }
    return inputs;
}

// Keyboard rows read active low, and ENTER is bit 0 of its row: 0xBE means held and 0xBF means
// released. `from` leaves out the first frames, before the ROM's interrupt has stored anything,
// when a zero in memory would look like a held key.
std::set<std::uint32_t> enter_frames(const std::map<std::uint32_t, Inputs>& inputs, std::uint32_t from) {
    std::set<std::uint32_t> frames;
    for (const auto& [frame, values] : inputs) {
        if (frame >= from && (std::get<0>(values) & 1) == 0) frames.insert(frame);
    }
    return frames;
}

TEST(CaptureRun, KeysFollowTheMachinesFrameCounter) {
    struct Case {
        const char* what;
        std::uint32_t frames;
        std::optional<std::uint32_t> auto_keys;
        bool select;
        std::optional<std::string> keys;
        std::set<std::uint32_t> enter;
    };
    // The expected presses start on multiples of 6 and last 3 frames: 160 rounds up to 162, and
    // the next is 168. With select, the pair repeats 600 frames later at 762. Runs of 175 and 775
    // frames end on frames 174 and 774, the next multiples, so an extra press would show.
    const Case cases[] = {
        {"auto keys", 175, 160, false, {}, {162, 163, 164, 168, 169, 170}},
        {"auto keys with select", 775, 160, true, {},
         {162, 163, 164, 168, 169, 170, 762, 763, 764, 768, 769, 770}},
        {"a key script wins over auto keys", 40, 5, false, "20:enter", {20, 21, 22, 23, 24, 25, 26, 27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Args args = capture_args(MachineKind::Spectrum48K, c.frames);
        args.auto_keys = c.auto_keys;
        args.select = c.select;
        args.keys = c.keys;
        const auto inputs = frame_inputs(args);
        ASSERT_EQ(inputs.size(), c.frames);
        // In the last case, auto keys from frame 5 would show as presses from frame 6, inside the
        // range checked here. The key script's single press lasts 8 frames, 20 to 27.
        EXPECT_EQ(enter_frames(inputs, 4), c.enter);
    }
}

TEST(CaptureRun, AKeyLineAHookReturnsPressesTheKey) {
    // The line is returned by the hook that runs just before frame 10, so frame 10 already sees
    // the key. A hold of 3 covers frames 10, 11 and 12.
    const auto inputs = frame_inputs(capture_args(MachineKind::Spectrum48K, 30),
                                     "  if f == 10 then return 'key enter 3' end");
    ASSERT_EQ(inputs.size(), 30u);
    EXPECT_EQ(enter_frames(inputs, 4), (std::set<std::uint32_t>{10, 11, 12}));
}

// cycles() counts the T-states since power-on and scanline() is the
// picture's line under the beam (the display's first line, frame line 64,
// is picture line 56). The stand-in ROM first passes `im 1` after filling
// the screen, a little way into its third frame.
TEST(CaptureRun, ClassicScriptsReadTheTStatesAndTheBeamsLine) {
    const Path dir = test_support::scratch_dir("capture_cycles");
    test_support::write_text(dir / "cycles.lua", R"(
breakpoint(0x0022)  -- im 1
function on_breakpoint(id, pc)
  print(string.format('at %d cycles=%d line=%d', frame(), cycles(), scanline()))
end
)");
    struct Case {
        MachineKind kind;
        std::uint64_t per_frame;
        std::uint64_t per_line;
    };
    // The two figures agree with whole lines: 312 lines of 224 T-states make 69888, and 311 lines
    // of 228 make 70908.
    for (const Case& c : {Case{MachineKind::Spectrum48K, 69888, 224}, Case{MachineKind::Spectrum128K, 70908, 228}}) {
        SCOPED_TRACE(machines::label(c.kind));
        test_support::LogCapture log({"frontend::zqp::events"});
        Args args = capture_args(c.kind, 5);
        args.script = dir / "cycles.lua";
        args.screenshot = dir / "shot.png";
        ASSERT_TRUE(run_headless(args));
        const auto lines = log.matching("[script] at ");
        // The ROM passes the breakpoint's address once in these five frames, so there is a single
        // line to parse.
        ASSERT_EQ(lines.size(), 1u);
        unsigned long long frame = 0, cycles = 0, line = 0;
        ASSERT_EQ(std::sscanf(lines[0].text.c_str(), "[script] at %llu cycles=%llu line=%llu", &frame, &cycles, &line),
                  3)
            << lines[0].text;
        // Frames count from 0, so the third frame is number 2 and two whole frames of T-states
        // have gone by. That gives the two bounds below.
        ASSERT_EQ(frame, 2u) << lines[0].text;
        EXPECT_GT(cycles, 2 * c.per_frame) << lines[0].text;
        EXPECT_LT(cycles, 3 * c.per_frame) << lines[0].text;
        EXPECT_EQ(line, (cycles - 2 * c.per_frame) / c.per_line + 56 - 64) << lines[0].text;
        EXPECT_GT(line, 0u) << lines[0].text;
    }
}

// Real ROMs, when a folder of them is given: the arrow words move the 48K
// editor's cursor as its cursor keys do, and type no digits.
TEST(CaptureRun, ArrowKeysMoveTheEditorsCursor) {
    const char* folder = std::getenv("QUORLAN_TEST_ROMS");
    if (folder == nullptr) GTEST_SKIP() << "QUORLAN_TEST_ROMS not set";
    const Path dir = test_support::scratch_dir("capture_arrows");
    // Enters 10 REM and 20 REM, moves the current line up and down, then types
    // 12 and steps back over the 2; before each key it prints the current
    // line (E_PPC) and the cursor's place in the edit line (K_CUR - E_LINE).
    test_support::write_text(dir / "arrows.lua", R"(
local keys = {'1', '0', 'e', 'enter', '2', '0', 'e', 'enter', 'up', 'down', '1', '2', 'left', 'enter'}
local function word(a) return mem(a) + 256 * mem(a + 1) end
function on_frame(f)
  if f < 200 or (f - 200) % 15 ~= 0 then return end
  local i = (f - 200) // 15 + 1
  if i > #keys then return end
  print(string.format('before %s ppc=%d cur=%d', keys[i], word(0x5C49), word(0x5C5B) - word(0x5C59)))
  return 'key ' .. keys[i] .. ' 3'
end
)");
    test_support::LogCapture log({"frontend::zqp::events"});
    // One key every 15 frames from frame 200: the fourteenth goes down at 200 + 13 * 15 = 395 and
    // the run lasts to 410. Each is held for 3 frames, which leaves 12 for the editor to act
    // before the next one.
    Args args = capture_args(MachineKind::Spectrum48K, 200 + 15 * 14);
    args.roms_dir = folder;
    args.script = dir / "arrows.lua";
    args.screenshot = dir / "shot.png";
    ASSERT_TRUE(run_headless(args));
    std::vector<std::string> lines;
    for (const auto& line : log.matching("[script] before ")) lines.push_back(line.text);
    ASSERT_EQ(lines.size(), 14u);
    // Entry n is printed before key n goes down, counting from 0, so the effect of a key is seen
    // in the entry after it: "up" is key 8 and its result is in lines[9].
    EXPECT_EQ(lines[8], "[script] before up ppc=20 cur=0");
    EXPECT_EQ(lines[9], "[script] before down ppc=10 cur=0") << "up made line 10 the current line";
    EXPECT_EQ(lines[10], "[script] before 1 ppc=20 cur=0") << "down made line 20 the current line";
    EXPECT_EQ(lines[12], "[script] before left ppc=20 cur=2");
    // The cursor offset was 2 after typing 1 and 2. One step left makes it 1, and a digit typed by
    // mistake would have made it 3.
    EXPECT_EQ(lines[13], "[script] before enter ppc=20 cur=1") << "left stepped back over the 2";
}

// Frame numbers are the machine's own: a restored savestate resumes them,
// a script wholly before that frame is warned about, and a --load beside
// --loadstate is ignored without a word.
TEST(CaptureRun, LoadstateResumesTheFrameCounterAndDisablesLoad) {
    const Path out = test_support::scratch_dir("capture_loadstate");
    Args first = capture_args(MachineKind::Spectrum48K, 10);
    first.screenshot = out / "first.png";
    first.savestate = out / "ten.qlsv";
    ASSERT_TRUE(run_headless(first));

    // Watches a different logger from the capture inside frame_inputs, so both can collect during
    // the same run.
    test_support::LogCapture log({"frontend::headless"});
    Args second = capture_args(MachineKind::Spectrum48K, 5);
    second.loadstate = out / "ten.qlsv";
    // This file does not exist, so any attempt to load it would fail the run.
    second.load = out / "missing.sna";
    second.keys = "12:enter";
    const auto inputs = frame_inputs(second);
    // Counting from frame 0 is possible here because the restored ROM is already past its
    // start-up. Five frames from 10 end at 14, which cuts the 8-frame press from 12 to 12, 13 and
    // 14.
    EXPECT_EQ(enter_frames(inputs, 0), (std::set<std::uint32_t>{12, 13, 14}));
    EXPECT_EQ(inputs.begin()->first, 10u);
    EXPECT_TRUE(log.has(level_enum::info, "frontend::headless",
                        fmt::format("loaded savestate {} (frame counter resumes at 10)", second.loadstate->string())));
    EXPECT_TRUE(log.matching("--load").empty());
    EXPECT_TRUE(log.matching("every entry is before").empty());

    // frame_inputs takes its arguments by value, so `second` was not changed and this run has
    // neither the recording script nor a screenshot.
    Args late = second;
    late.keys = "2:enter";
    ASSERT_TRUE(run_headless(late));
    EXPECT_TRUE(log.has(level_enum::warn, "frontend::headless",
                        "--keys: every entry is before frame 10, where the machine starts"));
}

// --auto-keys presses nothing when a --load is given, even one that
// --loadstate keeps from loading.
TEST(CaptureRun, AutoKeysDoNothingWithLoad) {
    const Path out = test_support::scratch_dir("capture_auto_load");
    // A savestate taken after zero frames starts both runs at frame 0, so using --loadstate does
    // not shift the expected frame numbers.
    Args start = capture_args(MachineKind::Spectrum48K, 0);
    start.screenshot = out / "start.png";
    start.savestate = out / "start.qlsv";
    ASSERT_TRUE(run_headless(start));
    for (const bool load : {false, true}) {
        SCOPED_TRACE(load ? "with --load" : "without --load");
        Args args = capture_args(MachineKind::Spectrum48K, 20);
        args.loadstate = *start.savestate;
        // The only difference between the two runs. The file is absent, yet the run still succeeds
        // because --loadstate keeps it from being opened.
        if (load) args.load = out / "missing.sna";
        args.auto_keys = 3;
        // Presses fall on multiples of 6 for 3 frames each, so a start at 3 gives 6 to 8 and 12 to
        // 14.
        const std::set<std::uint32_t> expected =
            load ? std::set<std::uint32_t>{} : std::set<std::uint32_t>{6, 7, 8, 12, 13, 14};
        EXPECT_EQ(enter_frames(frame_inputs(args), 4), expected);
    }
}

TEST(CaptureRun, ScriptStopEndsTheRunAndTheOutputsFollow) {
    const Path out = test_support::scratch_dir("capture_stop");
    // The hook for frame 7 runs before that frame does. Frames 0 to 6 have completed by then,
    // which is why the counter and the video both come to 7.
    test_support::write_text(out / "stop.lua", "function on_frame(f)\n  if f == 7 then stop() end\nend\n");
    test_support::LogCapture log({"frontend::headless"});
    Args args = capture_args(MachineKind::Spectrum48K, 100);
    args.script = out / "stop.lua";
    args.screenshot = out / "shot.png";
    args.savestate = out / "state.qlsv";
    args.video = out / "video.png";
    ASSERT_TRUE(run_headless(args));
    EXPECT_TRUE(log.has(level_enum::info, "frontend::headless", "script: stop() ended the run at frame 7"));
    // The video holds and declares the 7 frames that ran, none of the 100 asked for.
    const std::string chunks = run_tool("pngcheck -v " + args.video->string());
    EXPECT_EQ(count_of(chunks, "chunk fcTL"), 7u);
    EXPECT_EQ(run_tool("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                       "-of csv=p=0 " + args.video->string()),
              "7\n");
    EXPECT_TRUE(log.has(level_enum::info, "frontend::headless",
                        fmt::format("script: loaded {} [on_frame]", args.script->string())));
    const auto machine = restored(MachineKind::Spectrum48K, *args.savestate);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->frame_count(), 7u);
    EXPECT_TRUE(std::filesystem::exists(*args.screenshot));
}

// Outputs that fail leave the others written, and each failure is reported
// with its option; the encoder thread is joined on the way out.
TEST(CaptureRun, FailingOutputsLeaveTheOthersWritten) {
    const Path out = test_support::scratch_dir("capture_fail");
    // A plain file where a folder is expected makes each path below it fail with "Not a
    // directory". Unlike removed permissions, this also works when the tests run as root.
    test_support::write_text(out / "not_a_folder", "");
    Args args = capture_args(MachineKind::Spectrum48K, 3);
    args.savestate = out / "state.qlsv";
    args.state_json = out / "not_a_folder" / "state.json";
    args.video = out / "video.png";
    args.screenshot = out / "not_a_folder" / "shot.png";
    auto run = run_headless(args);
    ASSERT_FALSE(run);
    const std::string text = run.error().to_string();
    // The message opens with the number of failures and then names them. The check on its start
    // also fixes the order, with --state-json reported ahead of the screenshot.
    EXPECT_TRUE(text.starts_with("2 outputs not written; --state-json " + args.state_json->string() +
                                 ": Not a directory; "))
        << text;
    EXPECT_NE(text.find(args.screenshot->string() + ": Not a directory"), std::string::npos) << text;
    // These two outputs have writable paths and must exist although the run as a whole returned an
    // error.
    EXPECT_TRUE(std::filesystem::exists(*args.savestate));
    EXPECT_TRUE(std::filesystem::exists(*args.video));
}

// A thread that cannot start: every new thread asks for more stack than
// can be mapped, in a child so that the test program's threads are untouched.
TEST(CaptureRun, AnEncoderThreadThatCannotStart) {
    const Path out = test_support::scratch_dir("capture_no_thread");
    Args args = capture_args(MachineKind::Spectrum48K, 2);
    args.video = out / "video.png";
    args.screenshot = out / "shot.png";
    // The string returned by the lambda comes back as outcome.output, so the parent can check
    // either the error text or "ran".
    const auto outcome = test_support::run_in_child(
        [&] {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, std::size_t{1} << 46);
            // A glibc call that sets the default for the whole process. It reaches threads created
            // without attributes of their own, so the encoder's thread is affected without any
            // change to run_headless.
            pthread_setattr_default_np(&attr);
            auto run = run_headless(args);
            return run ? std::string("ran") : run.error().to_string();
        },
        0, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.output.starts_with("spawning the video-encoder thread: ")) << outcome.output;
    // Something must follow the prefix, so that the system's reason for the failure is part of the
    // message.
    EXPECT_GT(outcome.output.size(), std::string("spawning the video-encoder thread: ").size());
    // The run ended with the thread's error, before a picture was written.
    EXPECT_FALSE(std::filesystem::exists(*args.screenshot));
}

TEST(CaptureRun, PreparationFailures) {
    const Path dir = test_support::scratch_dir("capture_prepare");
    // Serves two cases: as a script it has a syntax error, and as a --loadstate file it is
    // readable but is not a savestate.
    test_support::write_text(dir / "broken.lua", "function on_frame(\n");
    const Path empty_roms = test_support::scratch_dir("capture_no_roms");
    struct Case {
        const char* what;
        // Applied to arguments that are otherwise complete, so that each case has one thing wrong
        // with it.
        std::function<void(Args&)> change;
        std::string error_start;
    };
    const Case cases[] = {
        {"missing ROM", [&](Args& a) { a.roms_dir = empty_roms; },
         "the ZX Spectrum 48K needs the ROM file 48.rom in its ROM folder, and 48.rom is not in " +
             empty_roms.string() + " — put it there, or name the folder that holds it with --roms-dir <folder>"},
        {"unreadable loadstate", [&](Args& a) { a.loadstate = dir / "none.qlsv"; },
         "--loadstate " + (dir / "none.qlsv").string() + ": No such file or directory"},
        {"loadstate not a savestate", [&](Args& a) { a.loadstate = dir / "broken.lua"; }, ""},
        {"unreadable script", [&](Args& a) { a.script = dir / "none.lua"; },
         "--script " + (dir / "none.lua").string() + ": No such file or directory"},
        {"script that does not load", [&](Args& a) { a.script = dir / "broken.lua"; }, "script load failed: "},
        {"classic --load that fails", [&](Args& a) { a.load = dir / "none.sna"; }, ""},
        {"tape that does not load", [&](Args& a) { a.tape = dir / "none.tap"; },
         "failed to load tape " + (dir / "none.tap").string() + ": "},
        {"SLD that does not load", [&](Args& a) { a.sld = {dir / "none.sld"}; }, "sld: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Args args = capture_args(MachineKind::Spectrum48K, 2);
        args.video = dir / "video.png";
        args.screenshot = dir / "shot.png";
        c.change(args);
        auto run = run_headless(args);
        ASSERT_FALSE(run);
        EXPECT_TRUE(run.error().to_string().starts_with(c.error_start)) << run.error().to_string();
        // The cases share one folder, so this also shows that no earlier case left a picture
        // behind.
        EXPECT_FALSE(std::filesystem::exists(*args.screenshot));
    }
}

// SLD assertions are breakpoints that never pause a capture: every classic
// model runs all its frames, each failure is logged and counted.
TEST(CaptureRun, FailedAssertionsAreCountedAndNeverPause) {
    const Path dir = test_support::scratch_dir("capture_assert");
    // The frame interrupt's first instruction, where A holds the border colour 2.
    test_support::write_text(dir / "picture.sld",
                             "|SLD.data.version|1\n"
                             "stand_in_picture.s|29||0|-1|56|K|!assert a == 9\n"
                             "stand_in_picture.s|30||0|-1|57|K|!assert a == 2\n");
    for (const MachineKind kind : {MachineKind::Spectrum16K, MachineKind::Spectrum48K, MachineKind::Spectrum128K,
                                   MachineKind::SpectrumPlus2A, MachineKind::SpectrumPlus3}) {
        SCOPED_TRACE(machines::label(kind));
        // Created anew for each model, so the failures counted below belong to this run alone.
        test_support::LogCapture log({"frontend::headless"});
        Args args = capture_args(kind, 20);
        // Both claims sit at the interrupt's entry: 56 is 0x38, where IM 1 interrupts land, and 57
        // follows it. With A at 2, `a == 9` fails on every hit and `a == 2` holds, so both are
        // checked but only the first is logged as failed.
        args.sld = {dir / "picture.sld"};
        args.savestate = dir / "state.qlsv";
        args.screenshot = dir / "shot.png";
        auto run = run_headless(args);
        ASSERT_TRUE(run) << run.error().to_string();
        const auto machine = restored(kind, *args.savestate);
        ASSERT_TRUE(machine);
        // A breakpoint that paused the machine would leave this counter short of 20.
        EXPECT_EQ(machine->frame_count(), 20u);

        const auto failures = log.matching("assert failed at stand_in_picture.s:29 (a == 9)");
        // The ROM selects its interrupt mode only after filling the screen, so the first frames
        // give no hits. A lower bound of 15 leaves room for that start-up without tying the test
        // to an exact number.
        EXPECT_GE(failures.size(), 15u);
        for (const auto& line : failures) EXPECT_EQ(line.level, level_enum::warn);
        // The failure total in the summary must equal the number of lines logged one by one. "2
        // checked" counts claims, not how often they were hit.
        EXPECT_TRUE(log.has(level_enum::warn, "frontend::headless",
                            fmt::format("2 claim(s) armed, 2 checked, {} failed", failures.size())));
    }
}

}  // namespace
}  // namespace frontend::headless
