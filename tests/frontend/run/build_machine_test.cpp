/*
 * Checks how a machine is put together from ROM files, a tape, SD images and an audio device, and
 * what is reported when one of them fails. The tests write their inputs to scratch folders, build
 * with a fake audio backend, and inspect the machine, the error or the captured log. A bad ROM or
 * a Next card that cannot open fails the build, while a bad tape or a missing audio device is only
 * logged and the machine still runs. The order of the steps is tested too, by weaving the
 * backend's calls into the log lines.
 */
#include "frontend/run/build_machine.hpp"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "frontend/audio/fake_backend.hpp"
#include "frontend/run/rom_files.hpp"
#include "machines/spectrum48k.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::run {
namespace {

using machines::MachineKind;
using Path = std::filesystem::path;
using Names = std::vector<std::string_view>;

// A ROM folder holding `names`, each `size` bytes.
Path rom_folder(std::string_view name, std::initializer_list<const char*> names, std::size_t size = kRomSize) {
    // Zero bytes are enough: these builds depend on file names and sizes, and zero is a NOP to the
    // Z80, so frames still run.
    const Path dir = test_support::scratch_dir(name);
    for (const char* file : names) test_support::write_file(dir / file, std::vector<std::uint8_t>(size, 0));
    return dir;
}

// The ROMs of the 16K, 48K, 128K, +2A and +3 together. The Next's loader is not among them, so a
// folder with all of these still lacks a file for the Next.
const std::initializer_list<const char*> kAllClassic = {"48.rom",      "128-0.rom",   "128-1.rom",  "plus3-0.rom",
                                                        "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"};

// Fills in no dump file, no second card and no read-only bits. The order of the arguments differs
// from build_machine: here the ROM folder comes second, and the audio switch stands before the
// tape.
common::Result<BuiltMachine> build(MachineKind kind, const Path& rom_dir, audio::AudioBackend& backend,
                                   bool open_audio = false, std::optional<Path> tape = std::nullopt,
                                   std::optional<Path> sd0 = std::nullopt) {
    return build_machine(kind, tape, open_audio, std::nullopt, rom_dir, sd0, std::nullopt, 0, backend);
}

TEST(RomFiles, MissingRomsFollowsTheRomTable) {
    const Path empty = rom_folder("roms_empty", {});
    // Lacks 128-1.rom and plus3-2.rom as well as 48.rom, yet each model below must report only the
    // gap in its own set.
    const Path partial = rom_folder("roms_partial", {"128-0.rom", "plus3-0.rom", "plus3-1.rom", "plus3-3.rom"});
    const Path full = rom_folder("roms_full", kAllClassic);
    struct Case {
        MachineKind kind;
        // A reference to one of the folders above, which outlive the table.
        const Path& dir;
        Names missing;
    };
    const Case cases[] = {
        {MachineKind::Spectrum16K, empty, {"48.rom"}},
        {MachineKind::Spectrum48K, empty, {"48.rom"}},
        {MachineKind::SpectrumPlus3, empty, {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}},
        {MachineKind::Spectrum128K, partial, {"128-1.rom"}},
        {MachineKind::SpectrumPlus2A, partial, {"plus3-2.rom"}},
        {MachineKind::SpectrumPlus3, partial, {"plus3-2.rom"}},
        {MachineKind::Spectrum16K, full, {}},
        {MachineKind::SpectrumPlus3, full, {}},
        {MachineKind::SpectrumNext, full, {"tbblue_loader.rom"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(missing_roms(c.kind, c.dir), c.missing) << machines::label(c.kind) << " in " << c.dir;
    }
}

TEST(BuildMachine, EachClassicModelBuildsFromItsRoms) {
    audio::FakeBackend backend;
    const Path only48 = rom_folder("roms_48", {"48.rom"});
    const Path full = rom_folder("roms_all", kAllClassic);
    // The first folder holds nothing but 48.rom, so these two builds also show that the 16K and
    // 48K need no other file.
    for (const auto& [kind, dir] : {std::pair{MachineKind::Spectrum16K, only48}, {MachineKind::Spectrum48K, only48},
                                    {MachineKind::Spectrum128K, full}, {MachineKind::SpectrumPlus2A, full},
                                    {MachineKind::SpectrumPlus3, full}}) {
        auto built = build(kind, dir, backend);
        ASSERT_TRUE(built) << built.error().to_string();
        EXPECT_EQ(built->machine->kind(), kind);
        // The rate used when no output device is consulted.
        EXPECT_EQ(built->sample_rate, 44'100u);
        EXPECT_FALSE(built->audio_output);
        // Running a frame shows that the machine works, not merely that it was constructed.
        built->machine->run_frame();
        EXPECT_EQ(built->machine->frame_count(), 1u);
    }
    EXPECT_TRUE(backend.calls.empty());  // no audio asked for, no device probed
}

TEST(BuildMachine, RomErrorsNameTheFileAndTheCause) {
    audio::FakeBackend backend;
    // One byte too few here and one too many below: only the exact size passes.
    const Path short_rom = rom_folder("roms_short", {"48.rom"}, kRomSize - 1);
    const Path long_rom = rom_folder("roms_long", {"48.rom"}, kRomSize + 1);
    const Path empty = rom_folder("roms_none", {});
    const Path no_plus3_2 = rom_folder("roms_no_plus3_2", {"128-0.rom", "plus3-0.rom", "plus3-1.rom", "plus3-3.rom"});
    // The system's text for ENOENT, which to_string() appends as the cause while message() leaves
    // it out.
    const std::string enoent = ": No such file or directory";
    struct Case {
        MachineKind kind;
        const Path& dir;
        std::string message;
        // Empty when the error has no separate cause, so that both texts must be the same.
        std::string full_text;
    };
    // Of the four +3 ROMs only this one is absent, so the error has to name it beneath the general
    // line about all four.
    const std::string plus3_2 = "failed to read ROM: " + (no_plus3_2 / "plus3-2.rom").string();
    const std::string four = " requires four ROM files: plus3-0.rom through plus3-3.rom\n";
    const Case cases[] = {
        {MachineKind::Spectrum48K, short_rom, "ROM must be exactly 16384 bytes, got 16383", ""},
        {MachineKind::Spectrum16K, long_rom, "ROM must be exactly 16384 bytes, got 16385", ""},
        {MachineKind::Spectrum48K, empty, "failed to read ROM: " + (empty / "48.rom").string(),
         "failed to read ROM: " + (empty / "48.rom").string() + enoent},
        {MachineKind::Spectrum128K, no_plus3_2, "failed to read ROM: " + (no_plus3_2 / "128-1.rom").string(),
         "failed to read ROM: " + (no_plus3_2 / "128-1.rom").string() + enoent},
        {MachineKind::SpectrumPlus3, no_plus3_2, "Spectrum +3" + four + plus3_2, ""},
        {MachineKind::SpectrumPlus2A, no_plus3_2, "Spectrum +2A" + four + plus3_2, ""},
    };
    for (const Case& c : cases) {
        // Audio is asked for although the backend has no device; the ROM error must still be the
        // one returned.
        auto built = build(c.kind, c.dir, backend, true);
        ASSERT_FALSE(built) << c.message;
        EXPECT_EQ(built.error().message(), c.message);
        EXPECT_EQ(built.error().to_string(), c.full_text.empty() ? c.message : c.full_text);
    }
    auto next = build(MachineKind::SpectrumNext, empty, backend);
    ASSERT_FALSE(next);
    // rfind from position 0 can match only at the start, which makes this a prefix test; the text
    // after the line break is left open.
    EXPECT_EQ(next.error().message().rfind("could not load the ZX Spectrum Next boot ROM from\n", 0), 0u);
}

TEST(BuildMachine, SdImagesAndABadTapeAreLoggedAndTheBuildGoesOn) {
    test_support::LogCapture log({"frontend::run"});
    audio::FakeBackend backend;
    const Path dir = rom_folder("roms_tape", {"48.rom"});
    const Path tape = dir / "notes.txt";
    test_support::write_text(tape, "not a tape");
    // card.img does not exist. That does no harm here, since a 48K has no slots: the card is
    // mentioned at debug level and the build goes on.
    auto built = build(MachineKind::Spectrum48K, dir, backend, false, tape, dir / "card.img");
    ASSERT_TRUE(built);
    // A second machine is given the same bad tape to obtain the loader's own error text, so the
    // expected log line follows any change of its wording.
    machines::Spectrum48K reference(std::vector<std::uint8_t>(kRomSize, 0));
    const auto expected_error = reference.insert_tape(tape);
    ASSERT_FALSE(expected_error);
    EXPECT_TRUE(log.has(spdlog::level::debug, "sd: no card attached — the ZX Spectrum 48K has no SD slots"));
    EXPECT_TRUE(log.has(spdlog::level::err, "failed to load tape " + tape.string() + ": " +
                                                expected_error.error().message()));
    // The failed load must leave no tape in the machine.
    EXPECT_FALSE(built->machine->tape_status());
}

TEST(BuildMachine, AudioFollowsTheDefaultDeviceAfterEverythingElse) {
    test_support::LogCapture log({"frontend::run", "frontend::audio"});
    audio::FakeBackend backend;
    // A rate other than the fallback of 44100, so the test can tell whether the device's own rate
    // was taken.
    backend.device = audio::OutputDevice{"fake", audio::DeviceConfig{"F32", 48'000, 2}};
    // The backend's calls among the log lines written before each.
    std::vector<std::string> events;
    std::size_t lines_seen = 0;
    // On each backend call this first copies the log lines added since the previous call, then the
    // call itself, giving one list in true order. Lines logged after the last call are not
    // collected.
    backend.on_call = [&](const std::string& call) {
        const auto lines = log.texts();
        events.insert(events.end(), lines.begin() + static_cast<std::ptrdiff_t>(lines_seen), lines.end());
        lines_seen = lines.size();
        events.push_back("call " + call);
    };
    const Path dir = rom_folder("roms_audio", {"48.rom"});
    const Path tape = dir / "bad.tap";
    // A single byte cannot hold even the two-byte length that starts a TAP block, so loading
    // fails.
    test_support::write_text(tape, "x");
    auto built = build_machine(MachineKind::Spectrum48K, tape, true, std::nullopt, dir, dir / "card.img",
                               std::nullopt, 0, backend);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->sample_rate, 48'000u);
    EXPECT_TRUE(built->audio_output);
    // Three log lines and three backend calls. Checking the count first keeps the indexing below
    // within range.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], "sd: no card attached — the ZX Spectrum 48K has no SD slots");
    EXPECT_EQ(events[1], "call default_output_device");  // the sample-rate probe, before the ROMs
    EXPECT_EQ(events[2].rfind("failed to load tape ", 0), 0u) << events[2];
    EXPECT_EQ(events[3], "call default_output_device");  // the output, after the tape
    EXPECT_EQ(events[4],
              "audio: output device \"fake\" — building f32 @ 48000 Hz, 2ch | device native default: F32 48000 Hz 2ch");
    EXPECT_EQ(events[5], "call build_output_stream 2ch 48000");
}

TEST(BuildMachine, NoDeviceKeeps44100AndTheMachineRunsSilent) {
    test_support::LogCapture log({"frontend::audio"});
    audio::FakeBackend backend;
    const Path dir = rom_folder("roms_silent", {"48.rom"});
    auto built = build_machine(MachineKind::Spectrum48K, std::nullopt, true, dir / "dump.wav", dir, std::nullopt,
                               std::nullopt, 0, backend);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->sample_rate, 44'100u);
    EXPECT_FALSE(built->audio_output);
    // The whole log is compared: the missing device gives one line, which also says that the dump
    // is dropped.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"audio unavailable: no audio output device found — --wav " +
                                                    (dir / "dump.wav").string() + " will not be written"});
    EXPECT_FALSE(std::filesystem::exists(dir / "dump.wav"));
    for (int i = 0; i < 3; ++i) built->machine->run_frame();
    EXPECT_EQ(built->machine->frame_count(), 3u);
}

// The Next's cards go into their slots with the read-only bits 0x0001 and
// 0x0100; a card that cannot open fails the build, and slot 1 waits for slot 0.
TEST(BuildMachine, NextSdSlots) {
    audio::FakeBackend backend;
    // The loader is written with 8192 bytes instead of the helper's default of 16384.
    const Path dir = rom_folder("roms_next", {"tbblue_loader.rom"}, 8192);
    const Path card0 = dir / "card0.img";
    const Path card1 = dir / "card1.img";
    // 64 blocks of 512 bytes, 32768 in all.
    test_support::write_file(card0, std::vector<std::uint8_t>(512 * 64, 0));
    test_support::write_file(card1, std::vector<std::uint8_t>(512 * 64, 0));
    const Path missing = dir / "missing.img";
    struct Case {
        std::optional<Path> sd0;
        std::optional<Path> sd1;
        std::uint16_t read_only;
        const char* outcome;  // "ro/rw" per slot, "-" for an empty one, or the path the error names
    };
    const Case cases[] = {
        {card0, card1, 0x0101, "ro,ro"},
        {card0, card1, 0x0001, "ro,rw"},
        {card0, card1, 0x0100, "rw,ro"},
        {std::nullopt, card1, 0x0000, "-,rw"},
        {card0, missing, 0x0000, "missing.img"},
        {missing, card1, 0x0000, "missing.img"},
    };
    for (const Case& c : cases) {
        auto built = build_machine(MachineKind::SpectrumNext, std::nullopt, false, std::nullopt, dir, c.sd0, c.sd1,
                                   c.read_only, backend);
        // The table does not say which builds should succeed, but a wrong result fails in either
        // branch: an error text does not contain "ro,ro", and a slot string cannot equal
        // "missing.img".
        if (!built) {
            const std::string text = built.error().to_string();
            EXPECT_NE(text.find(c.outcome), std::string::npos) << text;
            EXPECT_EQ(text.find("card1.img"), std::string::npos) << "slot 1 is not tried after slot 0 failed";
            continue;
        }
        const auto [slot0, slot1] = built->machine->sd_slot_info();
        // For example, an empty slot 0 beside a writable card gives "-,rw".
        const auto mode = [](const std::optional<machines::SdSlotInfo>& info) -> std::string {
            return !info ? "-" : info->read_only ? "ro" : "rw";
        };
        EXPECT_EQ(mode(slot0) + "," + mode(slot1), c.outcome);
    }
}

TEST(BuildMachine, NextTapeAndStereoAudio) {
    test_support::LogCapture log({"frontend::run", "frontend::audio"});
    audio::FakeBackend backend;
    backend.device = audio::OutputDevice{"fake", audio::DeviceConfig{"F32", 48'000, 2}};
    std::vector<std::string> calls;
    backend.on_call = [&](const std::string& call) { calls.push_back(call); };
    const Path dir = rom_folder("roms_next_audio", {"tbblue_loader.rom"}, 8192);
    const Path tape = dir / "bad.tap";
    test_support::write_text(tape, "x");
    auto built = build_machine(MachineKind::SpectrumNext, tape, true, std::nullopt, dir, std::nullopt, std::nullopt, 0,
                               backend);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(built->machine->kind(), MachineKind::SpectrumNext);
    const auto lines = log.texts();
    const std::string tape_line = "failed to load tape " + tape.string() + ": ";
    // The log is searched for this line rather than compared as a whole, so other lines may stand
    // around it.
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) { return line.rfind(tape_line, 0) == 0; }));
    ASSERT_FALSE(calls.empty());
    // The stream must be opened last, after the device has been looked up.
    EXPECT_EQ(calls.back(), "build_output_stream 2ch 48000");
    EXPECT_TRUE(built->audio_output);
}

TEST(BuildMachine, RealRomsBootWhenGiven) {
    const char* roms = std::getenv("QUORLAN_TEST_ROMS");
    // The test is reported as skipped, not passed, and the rest of its body does not run.
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_TEST_ROMS not set";
    audio::FakeBackend backend;
    for (const MachineKind kind : {MachineKind::Spectrum16K, MachineKind::Spectrum48K, MachineKind::Spectrum128K,
                                   MachineKind::SpectrumPlus2A, MachineKind::SpectrumPlus3}) {
        // A folder with only some of the ROMs still tests the models it can serve.
        if (!missing_roms(kind, roms).empty()) continue;
        SCOPED_TRACE(machines::label(kind));
        auto built = build(kind, roms, backend);
        ASSERT_TRUE(built) << built.error().to_string();
        // At about 50 frames a second this is some 4 seconds of machine time.
        for (int i = 0; i < 200; ++i) built->machine->run_frame();  // past the start-up screen
        const auto pixels = built->machine->framebuffer();
        // Two different pixel values are enough: the check rules out a blank screen but does not
        // recognise the picture.
        EXPECT_GT(std::set<std::uint8_t>(pixels.begin(), pixels.end()).size(), 1u);  // something drawn
    }
}

}  // namespace
}  // namespace frontend::run
