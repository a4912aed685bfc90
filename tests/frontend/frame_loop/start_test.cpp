/*
 * Runs start-up with its sleep, machine build, gamepad library, frame loop and waiting-client
 * answers replaced by callbacks, so that its waits, refusals and loads can be checked without
 * delays or a desktop. A test fills the arguments and the shared state, sets the callbacks and
 * calls the fixture's start(). Start-up then either polls through the sleep callback until the
 * shared state lets it go on or give up, or builds a machine and hands a filled frame loop to the
 * run callback. The shared state is guarded by its mutex, which start-up must not hold while it
 * sleeps, builds or answers clients. Counters, logs and arguments carry over from one start() to
 * the next within a test.
 */
#include "frontend/frame_loop/start.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "debugger/remote/channels.hpp"
#include "frontend/audio/fake_backend.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/config/config.hpp"
#include "frontend/frame_loop/desktop_requests.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/gamepad/fake_gamepads.hpp"
#include "frontend/headless/tape_fixture.hpp"
#include "frontend/run/rom_files.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::frame_loop {
namespace {

using machines::MachineKind;
using Bytes = std::vector<std::uint8_t>;
using Path = std::filesystem::path;
using spdlog::level::level_enum;

// A 48K standing in for any model, recording what start-up does to it.
class StartMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;

    // The ROM is a static member because the base class is constructed before any ordinary member
    // of this class, and it needs the image at that point.
    StartMachine()
        : Base({MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}}, std::array<machines::RomImage, 1>{rom_}) {}

    // Holds the overridden calls in the order they came, so a test can compare the whole sequence.
    // Calls that are not overridden here leave no entry.
    std::vector<std::string> calls;

    // Accepts any four bytes or more without changing the machine, so a test can store a made-up
    // boot state of 100 bytes. A shorter one is recorded too, then refused.
    machines::Status load_state(std::span<const std::uint8_t> bytes) override {
        calls.push_back(fmt::format("load_state {}", bytes.size()));
        if (bytes.size() < 4) return common::Error("too short");
        return {};
    }
    // Writes each of the eight rows as two hex digits, so a keyboard with no key down (every row
    // 0xFF) reads "ffffffffffffffff".
    void set_keyboard(const std::array<std::uint8_t, 8>& rows) override {
        calls.push_back(fmt::format("set_keyboard {:02x}", fmt::join(rows, "")));
    }
    // Keeps the file name alone, so the expected text does not depend on the scratch folder.
    // Nothing is loaded, and the call succeeds even for a file that is not a snapshot.
    machines::Status load_snapshot_file(const Path& path) override {
        calls.push_back("load " + path.filename().string());
        return {};
    }
    void set_pc_history(bool enabled) override { calls.push_back(fmt::format("set_pc_history {}", enabled)); }
    void set_tape_mode(std::uint8_t mode) override { calls.push_back(fmt::format("set_tape_mode {}", mode)); }

private:
    static inline const std::array<std::uint8_t, 16384> rom_{};
};

// A ROM folder holding `names`, each of the size its model reads.
Path rom_folder(std::string_view name, std::initializer_list<const char*> names) {
    const Path dir = test_support::scratch_dir(name);
    for (const char* file : names) {
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address. The contents are zeros, enough for checks that look at which files
        // exist and how long they are.
        const std::size_t size = std::string_view(file) == "tbblue_loader.rom" ? 8192 : run::kRomSize;
        test_support::write_file(dir / file, Bytes(size, 0));
    }
    return dir;
}

// At namespace scope the array behind an initializer_list lives as long as the list itself, so the
// fixture can pass it on for every test.
const std::initializer_list<const char*> kAllRoms = {"48.rom",      "128-0.rom",   "128-1.rom",  "plus3-0.rom",
                                                     "plus3-1.rom", "plus3-2.rom", "plus3-3.rom", "tbblue_loader.rom"};

// Never waits for the lock, and gives it back at once, so that a callback can take it itself right
// after the check.
bool mutex_free(session::SharedState& shared) {
    if (!shared.mutex.try_lock()) return false;
    shared.mutex.unlock();
    return true;
}

// Runs start-up with a fake sleep, build, gamepad library and frame loop.
class Start : public ::testing::Test {
protected:
    // HOME is pointed at a scratch folder before start-up runs, so that files kept under the home
    // folder, such as the configuration the tests update, do not touch the user's own. It stays
    // set afterwards, and the next test's SetUp sets it anew.
    void SetUp() override {
        home = test_support::scratch_dir("start_home");
        ::setenv("HOME", home.c_str(), 1);
        roms = rom_folder("start_roms", kAllRoms);
        args.roms_dir = roms;
    }

    // Called with the number of the sleep (from 1), the lock not held.
    std::function<void(int)> on_sleep = [this](int) { answer(true); };
    // The machine the fake build hands over; the real build when unset.
    std::function<std::unique_ptr<machines::Machine>()> machine_to_build;
    // Looked at before machine_to_build, so it wins when both are set. It stays in force for every
    // later start() until a test resets it.
    std::optional<common::Error> build_error;
    // The default returns no source at all, which start-up reports as an unavailable controller
    // subsystem. That differs from a source without any pads, which it reports as no controllers
    // detected.
    std::function<std::unique_ptr<gamepad::GamepadSource>()> gamepads = [] { return nullptr; };
    // Called in place of the frame loop. Tests check the loop inside it or copy out what they
    // need, rather than keep a reference to the loop after start() returns.
    std::function<void(FrameLoop&)> on_run = [](FrameLoop&) {};

    // true gives up and false tries again. It takes the lock itself, so a callback that already
    // holds the lock must write the field directly instead.
    void answer(bool give_up) {
        std::lock_guard lock(shared->mutex);
        shared->start_failure_answer = give_up;
    }

    // Makes new services and debug channels on every call, so callbacks changed between two calls
    // take effect. The failed ASSERT on the channels leaves this function only, not the test,
    // which is one reason the tests check the number of runs themselves.
    void start() {
        StartServices services;
        services.sleep = [this](std::chrono::milliseconds duration) {
            EXPECT_EQ(duration, std::chrono::milliseconds(100));
            EXPECT_TRUE(mutex_free(*shared)) << "sleeping with the lock held";
            // The number goes up before the callback runs, so the first sleep is 1. No time passes
            // here: a wait ends only when on_sleep changes the shared state, and a callback that
            // never does so keeps start-up polling for ever.
            on_sleep(++sleeps);
        };
        services.build = [this](MachineKind kind, const std::optional<Path>& tape, bool open_audio,
                                const std::optional<Path>& wav, const Path& rom_dir, const std::optional<Path>& sd0,
                                const std::optional<Path>& sd1,
                                std::uint16_t read_only) -> common::Result<run::BuiltMachine> {
            EXPECT_TRUE(mutex_free(*shared)) << "building with the lock held";
            EXPECT_TRUE(open_audio);
            // Recorded ahead of every outcome, so a build that fails counts as well. A Next
            // without cards reads "next <folder> sd0=- sd1=- ro=0000", with the read-only word in
            // four hex digits.
            builds.push_back(fmt::format("{} {} sd0={} sd1={} ro={:04x}", machines::label(kind), rom_dir.string(),
                                         sd0 ? sd0->string() : "-", sd1 ? sd1->string() : "-", read_only));
            if (build_error) return *build_error;
            if (machine_to_build) return run::BuiltMachine{std::nullopt, machine_to_build(), 44100};
            // The real build gets the fake audio backend, so a machine can be built with audio
            // open on a computer that has no sound device.
            return run::build_machine(kind, tape, open_audio, wav, rom_dir, sd0, sd1, read_only, backend);
        };
        services.open_gamepads = gamepads;
        services.run = [this](FrameLoop& loop) {
            ++runs;
            on_run(loop);
        };
        services.answer_without_machine = [this](WaitingClients& clients) {
            // Start-up calls this from inside its waits, so the entries show both how often the
            // clients were answered and the reason they were given at that moment.
            EXPECT_TRUE(mutex_free(*shared)) << "answering with the lock held";
            answered.push_back(fmt::format("{} {}", machines::label(clients.machine), clients.waiting_for));
        };
        auto channels = debugger::remote::make_debug_channels();
        ASSERT_TRUE(channels);
        frame_loop::start(shared, args, std::move(channels->dzrp_receiver), channels->stop_events,
                          std::move(channels->zqp_receiver), channels->zqp_events, channels->script_log, services);
    }

    Path home;
    Path roms;
    frontend::run::Args args;
    std::shared_ptr<session::SharedState> shared = std::make_shared<session::SharedState>();
    audio::FakeBackend backend;
    // Collects over the whole test. A count of 1 checked after a second start() therefore also
    // says that the second start added no such line.
    test_support::LogCapture log{{"frontend::frame_loop", "frontend::boot_state", "frontend::nexload"}};
    int sleeps = 0;
    int runs = 0;
    std::vector<std::string> answered;  // the debug clients' answers while waiting, by why
    std::vector<std::string> builds;
};

TEST_F(Start, WaitsOutTheFirstRunSetup) {
    shared->roms_missing = true;
    args.machine = MachineKind::Spectrum48K;
    // The setup wait is shown through the same fields as a failed start, with its own status text.
    // The third sleep clears the flag, so the poll after it goes on to the build: three sleeps,
    // one build, one run.
    on_sleep = [this](int n) {
        std::lock_guard lock(shared->mutex);
        EXPECT_TRUE(shared->start_failed);
        EXPECT_EQ(shared->start_error, "Setting up Quorlan…");
        EXPECT_TRUE(builds.empty());
        if (n == 3) shared->roms_missing = false;
    };
    start();
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(builds.size(), 1u);
    EXPECT_EQ(runs, 1);

    // Quitting ends the wait at the next poll, with nothing built.
    shared = std::make_shared<session::SharedState>();
    // A fresh shared state drops the quit flag and messages of the first half, while the sleep and
    // build records are cleared by hand because they belong to the fixture.
    shared->roms_missing = true;
    sleeps = 0;
    builds.clear();
    on_sleep = [this](int) {
        std::lock_guard lock(shared->mutex);
        shared->quit = true;
    };
    start();
    EXPECT_EQ(sleeps, 1);
    EXPECT_TRUE(builds.empty());
    // runs was not cleared, so 1 is still the count of the first start: the one that quit ran
    // nothing.
    EXPECT_EQ(runs, 1);
}

// The debug clients are answered before every sleep of the waits, with what
// start-up waits for, and not once a machine runs.
TEST_F(Start, DebugClientsAreAnsweredWhileStartUpWaits) {
    shared->roms_missing = true;
    args.machine = MachineKind::SpectrumNext;
    // The clients are answered before the sleep, so clearing the flag in sleep 2 first shows in
    // the third answer. By then the setup wait is over and start-up stands at the missing SD card,
    // where sleep 3 gives up.
    on_sleep = [this](int n) {
        std::lock_guard lock(shared->mutex);
        if (n == 2) shared->roms_missing = false;
        // Written directly because the lock is already held here, and answer() would take it a
        // second time.
        if (n == 3) shared->start_failure_answer = true;
    };
    start();
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(answered, (std::vector<std::string>{"next Setting up Quorlan…", "next Setting up Quorlan…",
                                                  "next No bootable SD card"}));
    EXPECT_EQ(runs, 0);
}

// Each failed start shows its title and body, logs it on one line and, given
// up, returns with nothing run.
TEST_F(Start, FailuresShowWhyAndWait) {
    // The first folder lacks one of the 128K's two ROMs and the second lacks two of the four of
    // the +3, so the messages show both a single name and a list joined by a comma.
    const Path partial128 = rom_folder("start_roms_no_128_1", {"48.rom", "128-0.rom"});
    const Path partial_plus3 = rom_folder("start_roms_plus3", {"plus3-0.rom", "plus3-1.rom"});
    const Path card = roms / "card.img";
    // A blank file is enough, since start-up refuses these cases before any build reads the card.
    test_support::write_file(card, Bytes(512 * 64, 0));
    // Never created, so it stands for a card path that names no file.
    const Path gone = roms / "gone.img";
    // The placeholder takes the extra hint for a card in slot 1 alone. It is filled through
    // fmt::runtime because this string is not a compile-time constant.
    const std::string no_card =
        "The ZX Spectrum Next boots from an SD card in slot 0 (drive C:), but none is set.{}\n\nUse Download to fetch "
        "a starter card, or set one in Preferences.";
    struct Case {
        const char* name;
        MachineKind kind;
        Path rom_dir;
        std::optional<Path> sd0;
        std::optional<Path> sd1;
        std::string title;
        std::string body;
        // How many builds the case expects. A count other than 0 also makes the build fail with an
        // error.
        std::size_t builds = 0;
    };
    // A missing file in slot 1 is ignored with a warning, so that case gets the plain message
    // without the slot 1 hint. A missing file in slot 0 has a title of its own, as the user did
    // choose a card.
    const Case cases[] = {
        {"128K without 128-1.rom", MachineKind::Spectrum128K, partial128, {}, {}, "Missing ROMs",
         fmt::format("Quorlan can't find the ROM files the ZX Spectrum 128K needs:\n  128-1.rom\n\nLooked in:\n  {}\n\nUse "
                     "Download to fetch a starter set, or set the ROM folder in Preferences.",
                     partial128.string())},
        {"+3 without two", MachineKind::SpectrumPlus3, partial_plus3, {}, {}, "Missing ROMs",
         fmt::format("Quorlan can't find the ROM files the ZX Spectrum +3 needs:\n  plus3-2.rom, plus3-3.rom\n\nLooked in:\n  "
                     "{}\n\nUse Download to fetch a starter set, or set the ROM folder in Preferences.",
                     partial_plus3.string())},
        {"Next, no card", MachineKind::SpectrumNext, roms, {}, {}, "No bootable SD card",
         fmt::format(fmt::runtime(no_card), "")},
        {"Next, slot 1 only", MachineKind::SpectrumNext, roms, {}, card, "No bootable SD card",
         fmt::format(fmt::runtime(no_card),
                     "\n\n(A card in slot 1 alone won't boot — the bootable card must go in slot 0.)")},
        {"Next, slot 1 missing", MachineKind::SpectrumNext, roms, {}, gone, "No bootable SD card",
         fmt::format(fmt::runtime(no_card), "")},
        {"Next, slot 0 missing", MachineKind::SpectrumNext, roms, gone, {}, "SD card not found",
         fmt::format("The Next's SD boot card (slot 0) wasn't found:\n  {}\n\nUse Download to fetch one, or fix the "
                     "path in Preferences.",
                     gone.string())},
        {"build error", MachineKind::Spectrum48K, roms, {}, {}, "Couldn't start the machine",
         "Quorlan couldn't start the 48K machine:\n\nouter text: the cause", 1},
    };
    for (const Case& c : cases) {
        args.machine = c.kind;
        args.roms_dir = c.rom_dir;
        args.sd0 = c.sd0;
        args.sd1 = c.sd1;
        builds.clear();
        sleeps = 0;
        // Nothing resets build_error inside the loop, so the case that sets it has to stay last.
        // The inner error is joined to the outer one with a colon, giving "outer text: the cause"
        // in the body.
        if (c.builds != 0) build_error = common::Error("outer text", common::Error("the cause"));
        std::optional<std::pair<std::string, std::string>> shown;
        std::string status;
        // The message has to be copied during the sleep, because it is gone once the answer is
        // taken. The inner scope lets go of the lock before answer() takes it again.
        on_sleep = [&](int) {
            {
                std::lock_guard lock(shared->mutex);
                shown = shared->start_failure_paths;
                status = shared->start_error;
            }
            answer(true);
        };
        // The capture grows over all cases, so the count before the start marks where this case's
        // lines begin.
        const std::size_t logged = log.lines().size();
        start();
        EXPECT_EQ(runs, 0) << c.name;
        EXPECT_EQ(builds.size(), c.builds) << c.name;
        EXPECT_EQ(sleeps, 1) << c.name;
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(shown->first, c.title) << c.name;
        EXPECT_EQ(shown->second, c.body) << c.name;
        EXPECT_EQ(status, c.title) << c.name;
        // Lines joined by single spaces, however they were indented or spaced.
        const std::string one_line = std::regex_replace(c.body, std::regex(" *\n[ \n]*"), " ");
        const std::vector<test_support::LogLine> all = log.lines();
        const std::vector<test_support::LogLine> lines(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end());
        // The body "needs:\n  128-1.rom\n\nLooked in:" is logged as "needs: 128-1.rom Looked in:".
        // Exactly one error line may carry the whole text, so neither a repeated nor a split
        // message passes.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const test_support::LogLine& line) {
                                    return line.level == level_enum::err &&
                                           line.text == "cannot start — " + c.title + ": " + one_line;
                                }),
                  1)
            << c.name;
        const bool warned = std::any_of(lines.begin(), lines.end(), [&](const test_support::LogLine& line) {
            return line.text == "SD slot 1 image not found, ignoring: " + gone.string();
        });
        // An unset slot never equals a path, so the warning is expected in the one case whose slot
        // 1 names the missing file, and it must be absent in all others.
        EXPECT_EQ(warned, c.sd1 == gone) << c.name;
        std::lock_guard lock(shared->mutex);
        EXPECT_FALSE(shared->start_failure_paths) << "the answer clears the message";
    }
}

// "Try again" takes the ROM folder from the configuration as it is now; the
// SD read-only choice of the command line survives.
TEST_F(Start, TryAgainRereadsTheConfiguration) {
    // The folder of the command line is empty, so the ROM check fails and start-up waits. Only the
    // folder saved below can let the second attempt through.
    args.machine = MachineKind::Spectrum48K;
    args.roms_dir = test_support::scratch_dir("start_roms_empty");
    args.sd_read_only = true;
    on_sleep = [this](int) {
        auto saved = config::update([this](config::Config& config) { config.roms_dir = roms; });
        ASSERT_TRUE(saved) << saved.error().to_string();
        // Given after the configuration is saved, because start-up reads it again once it has this
        // answer.
        answer(false);
    };
    start();
    EXPECT_EQ(sleeps, 1);
    // A single entry shows that the first attempt stopped before the build. ro=0101 is the
    // read-only word that sd_read_only leads to; the Next tests that leave it unset get 0000.
    EXPECT_EQ(builds, std::vector<std::string>{fmt::format("48k {} sd0=- sd1=- ro=0101", roms.string())});
    EXPECT_EQ(runs, 1);
}

TEST_F(Start, OnboardingResultIsTaken) {
    const Path card = roms / "fetched.img";
    test_support::write_file(card, Bytes(512 * 64, 0));
    args.machine = MachineKind::SpectrumNext;
    // This folder holds no ROMs, so start-up can only succeed by taking the folder of the
    // onboarding result.
    args.roms_dir = test_support::scratch_dir("start_roms_none");
    machine_to_build = [] { return std::make_unique<StartMachine>(); };
    shared->onboarding_result = session::OnboardingResult{roms, card};
    start();
    EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop",
                        fmt::format("onboarding: applying roms_dir={} sd0={}", roms.string(), card.string())));
    EXPECT_EQ(builds, std::vector<std::string>{fmt::format("next {} sd0={} sd1=- ro=0000", roms.string(),
                                                           card.string())});
    {
        // Start-up takes the result out of the shared state, so a later start does not apply it
        // again, and records the card as the one in slot 0.
        std::lock_guard lock(shared->mutex);
        EXPECT_EQ(shared->sd_card_paths[0], card);
        EXPECT_FALSE(shared->onboarding_result);
    }

    // A slot 0 path that is not a regular file gives no slot 0.
    builds.clear();
    // Here the card path is the ROM folder itself. It exists but is a directory, so slot 0 stays
    // empty, and the default on_sleep gives up at the message that follows.
    shared->onboarding_result = session::OnboardingResult{roms, roms};
    start();
    EXPECT_TRUE(builds.empty());
    EXPECT_EQ(log.matching("cannot start — No bootable SD card").size(), 1u);
    std::lock_guard lock(shared->mutex);
    // The first start had put the card here, so an empty slot shows that the rejected path also
    // cleared the old entry.
    EXPECT_EQ(shared->sd_card_paths[0], std::nullopt);
}

// A card chosen in Preferences while "No bootable SD card" waits is in the
// configuration and in the attach queue: the machine is built with it once,
// writable, and the frame loop finds nothing left to attach again.
TEST_F(Start, ACardChosenWhileStartWaitsIsAttachedOnceAndStaysWritable) {
    // This test uses the real build, so the card has to be an image that a Next can attach and not
    // a blank file.
    const Path card = spectrum_next_test::make_sd_image(test_support::scratch_dir("start_chosen_card"), 34);
    args.machine = MachineKind::SpectrumNext;
    on_sleep = [&](int) {
        auto saved = config::update([&](config::Config& config) {
            config.roms_dir = roms;
            config.paths.sd0 = card;
        });
        ASSERT_TRUE(saved) << saved.error().to_string();
        {
            std::lock_guard lock(shared->mutex);
            // The same card is put both in the configuration and in the queue. Start-up has to use
            // up the queue entry; left there, it would make the frame loop attach the card a
            // second time.
            shared->sd_attach_queue.push_back({0, card});
        }
        answer(false);
    };
    // The machine logs its attachments under its own target, which the fixture's capture does not
    // cover. The capture has to exist before start(), since the first attachment is made during
    // the build.
    test_support::LogCapture attaches({"machines::spectrum_next::lifecycle"}, level_enum::info);
    std::optional<machines::SdSlotInfo> slot;
    on_run = [&](FrameLoop& loop) {
        // Does the frame loop's part for the queue. A leftover entry would show as a second
        // "attached SD slot" line below. The slot's details are copied out for the checks after
        // start().
        apply_sd_requests(loop, false);
        slot = loop.machine->sd_slot_info().first;
    };
    start();
    EXPECT_EQ(builds, std::vector<std::string>{fmt::format("next {} sd0={} sd1=- ro=0000", roms.string(),
                                                           card.string())});
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->read_only);
    EXPECT_EQ(attaches.matching("attached SD slot").size(), 1u);
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->sd_card_paths[0], card);
    EXPECT_FALSE(shared->message);
}

// A card path chosen while start waits that names no file is not kept:
// quitting then leaves the cards as they were.
TEST_F(Start, AMistypedCardChosenWhileStartWaitsIsNotKept) {
    args.machine = MachineKind::SpectrumNext;
    const Path missing = test_support::scratch_dir("start_mistyped") / "typo.img";
    on_sleep = [&](int n) {
        if (n == 1) {
            std::lock_guard lock(shared->mutex);
            shared->sd_attach_queue.push_back({0, missing});
        }
        // Sleep 1 queues the bad path and answers false, which tries again. Sleep 2 answers true
        // and gives up. Two sleeps and no build show that the path did not count as a card on the
        // second attempt.
        answer(n > 1);
    };
    start();
    EXPECT_TRUE(builds.empty());
    EXPECT_EQ(sleeps, 2);
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->sd_card_paths[0], std::nullopt);
}

// A plain 48K .z80: 30-byte header (PC set, uncompressed) and the 48 KB of RAM.
Bytes z80_snapshot(std::uint16_t pc) {
    // The PC is stored low byte first, and it must not be 0: in this format a zero PC marks a
    // longer header, and the RAM would then not start at byte 30.
    Bytes bytes(30 + 49152, 0);
    bytes[6] = static_cast<std::uint8_t>(pc);
    bytes[7] = static_cast<std::uint8_t>(pc >> 8);
    bytes[8] = 0x00;
    bytes[9] = 0xFF;  // SP
    bytes[12] = 0x02;  // border 1, not compressed
    // RAM starts at 0x4000, so address 0x8000 lies 0x4000 bytes after the header, at offset 16414.
    // The marker there lets a test see that the memory was loaded and not just the registers.
    bytes[30 + 0x8000 - 0x4000] = 0x5A;
    return bytes;
}

TEST_F(Start, ClassicLoadsAndStates) {
    const Path dir = test_support::scratch_dir("start_classic");
    const Path program = dir / "game.z80";
    test_support::write_file(program, z80_snapshot(0x8123));
    args.machine = MachineKind::Spectrum48K;
    args.load = program;
    // The program is already in the machine when the loop starts: the PC and the marker byte are
    // in place, and no load is pending. The boot cache key is empty on a 48K.
    on_run = [&](FrameLoop& loop) {
        EXPECT_EQ(loop.machine->pc(), 0x8123);
        EXPECT_EQ(loop.machine->read_memory(0x8000, 1), Bytes{0x5A});
        EXPECT_EQ(loop.machine_kind, MachineKind::Spectrum48K);
        EXPECT_FALSE(loop.pending_load);
        EXPECT_FALSE(loop.boot_cache_key);
        std::lock_guard lock(loop.shared->mutex);
        EXPECT_EQ(loop.shared->cursor_mode, session::CursorMode::SinclairJoystick);
        EXPECT_EQ(loop.shared->current_machine, MachineKind::Spectrum48K);
    };
    start();
    ASSERT_EQ(runs, 1);
    EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop", "--load: loaded " + program.string()));

    // --loadstate wins over --load, even when the state fails to load.
    const Path state = dir / "broken.qlsv";
    // args.load is still set from the first start, so both options are given from here on.
    test_support::write_text(state, "nonsense");
    args.loadstate = state;
    // 0x8123 is the snapshot's PC, so any other value shows that the program was not loaded as a
    // fallback for the broken state. The callback stays in place for the good state as well.
    on_run = [](FrameLoop& loop) { EXPECT_NE(loop.machine->pc(), 0x8123); };
    start();
    EXPECT_EQ(log.matching(fmt::format("--loadstate {}: not a Quorlan savestate", state.string())).size(), 1u);
    EXPECT_EQ(log.matching("--load:").size(), 1u) << "the program loads only without --loadstate";

    // The good state is saved from a real 48K machine with a blank ROM, so that it has the format
    // and the model the load expects.
    const std::array<std::uint8_t, 16384> rom{};
    machines::Spectrum48K saved_machine(rom);
    auto saved = saved_machine.save_state(true);
    ASSERT_TRUE(saved);
    const Path good = dir / "good.qlsv";
    test_support::write_file(good, *saved);
    args.loadstate = good;
    start();
    EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop", "loaded savestate " + good.string()));
    EXPECT_EQ(log.matching("--load:").size(), 1u);
}

// The files of the command line that do not open are told as File → Open
// tells one, in one message.
TEST_F(Start, FilesThatDoNotOpenAreShownAsOpenFailed) {
    const Path dir = test_support::scratch_dir("start_unopened");
    const Path tape = dir / "broken.tap";
    // The first two bytes are the block length, low byte first: 0x13 is 19. One byte follows,
    // which gives the "need 19 bytes, have 1" of the message.
    test_support::write_file(tape, Bytes{0x13, 0x00, 0x00});  // a header block cut short
    const Path script = dir / "missing.lua";
    args.machine = MachineKind::Spectrum48K;
    args.tape = tape;
    args.script = script;
    std::optional<session::MessageBox> shown;
    on_run = [&](FrameLoop& loop) {
        std::lock_guard lock(loop.shared->mutex);
        shown = loop.shared->message;
    };
    start();
    // Files that do not open do not stop start-up: the machine still runs, and the message waits
    // in the shared state for the loop. The tape's failure comes first, then the script's, with a
    // blank line between them.
    ASSERT_EQ(runs, 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Open Failed");
    EXPECT_EQ(shown->body, fmt::format("Could not open {}:\nTAP block at offset 0 truncated (need 19 bytes, have 1)\n\n"
                                       "Could not open {}:\nNo such file or directory",
                                       tape.string(), script.string()));
}

TEST_F(Start, FillsTheFrameLoopState) {
    const Path dir = test_support::scratch_dir("start_fill");
    const Path script = dir / "hooks.lua";
    // C++ turns the doubled backslash into one, and Lua reads \27 as the decimal code of the
    // escape character. The global's name thus holds a control character, which the log has to
    // print in escaped form.
    test_support::write_text(script,
                             "function on_frame() end\nfunction on_reset() end\n_ENV['odd\\27name'] = function() end\n");
    args.machine = MachineKind::Spectrum128K;
    args.tape_mode = spectrum::TapeMode::Real;
    args.keys = "10:enter";
    args.mouse = "5:1,2,0";
    args.script = script;
    args.max_boot_frames = 77;
    machine_to_build = [] { return std::make_unique<StartMachine>(); };
    // Three pads are one more than the two Kempston ports, so the third shows what happens once
    // both are taken.
    gamepads = [] {
        auto pads = std::make_unique<gamepad::FakeGamepadSource>();
        pads->add("Pad A");
        pads->add("Pad B");
        pads->add("Pad C");
        return pads;
    };
    on_run = [&](FrameLoop& loop) {
        // The cast is valid because machine_to_build made this very type. The tape mode must be
        // the first call, while the place of set_pc_history in the list is left open.
        auto& machine = static_cast<StartMachine&>(*loop.machine);
        EXPECT_EQ(machine.calls.front(), "set_tape_mode 1");
        EXPECT_NE(std::find(machine.calls.begin(), machine.calls.end(), "set_pc_history true"), machine.calls.end());
        EXPECT_EQ(loop.chosen_tape_mode, true);
        ASSERT_TRUE(loop.key_script);
        EXPECT_EQ(loop.key_script->size(), 1u);
        ASSERT_TRUE(loop.mouse_script);
        EXPECT_EQ(loop.mouse_script->size(), 1u);
        ASSERT_TRUE(loop.script);
        EXPECT_TRUE(loop.script->loaded());
        EXPECT_TRUE(loop.script->shared().log_state.sink);
        EXPECT_TRUE(loop.gamepads.library);
        EXPECT_FALSE(loop.gamepads.default_bindings.empty());
        EXPECT_TRUE(loop.dzrp_requests && loop.stop_events && loop.zqp_requests && loop.zqp_events);
        // The last activity has to lie at least a second in the past, so a loop that has just
        // started does not look as if a debugger had been busy a moment ago.
        EXPECT_LE(loop.last_debug_activity, std::chrono::steady_clock::now() - std::chrono::seconds(1));
        EXPECT_EQ(loop.args.script, script);
        // A third owner would mean that something other than the loop kept the shared state during
        // the run.
        EXPECT_EQ(loop.shared.use_count(), 2);  // the test's and the loop's
    };
    start();
    ASSERT_EQ(runs, 1);
    EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop",
                        fmt::format(R"(script: loaded {} [on_frame, on_reset, odd\u{{1b}}name])", script.string())));
    for (const char* line :
         {"gamepad: detected 'Pad A' → Kempston 1 ($1F)", "gamepad: detected 'Pad B' → Kempston 2 ($37)",
          "gamepad: detected 'Pad C' → unmapped"}) {
        EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop", line)) << line;
    }

    args = frontend::run::Args{};
    args.roms_dir = roms;
    args.machine = MachineKind::Spectrum48K;
    args.script = dir / "absent.lua";
    gamepads = [] { return std::make_unique<gamepad::FakeGamepadSource>(); };
    on_run = [](FrameLoop&) {};
    start();
    // Checked before the last start, which is given the same absent script again.
    EXPECT_EQ(log.matching(fmt::format("script: load {} failed: ", (dir / "absent.lua").string())).size(), 1u);
    EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop", "gamepad: no controllers detected"));
    gamepads = [] { return nullptr; };
    start();
    EXPECT_TRUE(
        log.has(level_enum::info, "frontend::frame_loop", "gamepad: controller subsystem unavailable (none mapped)"));
}

// The headless server: with no Play control the tape waits for the ROM's
// loader, which asks for it only after the first header's leader would have
// passed, and no pass of the loop stops it.
TEST_F(Start, WithoutADesktopTheTapeLoadsWhenTheRomAsks) {
    using tape_fixture::Bytes;
    const Path dir = test_support::scratch_dir("start_tape");
    constexpr std::uint32_t delay = 300;
    args.headless = true;
    args.machine = MachineKind::Spectrum48K;
    // The fixture's ROM is made for this delay: it asks for the tape only after 300 frames, so a
    // tape that had started by itself would have run past the first header by then.
    args.roms_dir = tape_fixture::rom_folder(delay);
    args.tape = dir / "code.tzx";
    test_support::write_file(*args.tape, tape_fixture::tzx_of(tape_fixture::tap_file()));
    on_run = [&](FrameLoop& loop) {
        // Each turn does what a pass does with the desktop's requests, and then runs a frame. The
        // request steps matter here, since they are where a stop of the tape could come from. The
        // length covers the delay and then the real-time load.
        for (std::uint32_t frame = 0; frame < delay + tape_fixture::kRealTimeFrames; ++frame) {
            DesktopIntake intake = take_desktop_requests(loop);
            apply_desktop_requests(loop, intake);
            loop.machine->run_frame();
        }
        EXPECT_EQ(loop.machine->read_memory(tape_fixture::kCarries, 2), (Bytes{0xFF, 0xFF}));
        // The loaded bytes are compared in full, so a load that began late or broke off part way
        // fails here.
        EXPECT_EQ(loop.machine->read_memory(tape_fixture::kCode, tape_fixture::kCodeLength),
                  tape_fixture::code_bytes());
    };
    start();
    ASSERT_EQ(runs, 1);
}

// A Next with a cached boot state takes --load before its first frame;
// without one (or with --no-boot-cache) the load waits for NextZXOS.
TEST_F(Start, NextLoadFromTheBootCache) {
    const Path card = roms / "card.img";
    test_support::write_file(card, Bytes(512 * 64, 0));
    const Path program = roms / "game.sna";
    // The size is a 27-byte header and 49152 bytes of RAM. SP sits in bytes 23 and 24, low byte
    // first, so 0x80 in byte 24 makes it 0x8000.
    Bytes snapshot(49'179, 0);  // a 48K snapshot the Next takes: SP 0x8000
    snapshot[24] = 0x80;
    test_support::write_file(program, snapshot);
    args.machine = MachineKind::SpectrumNext;
    args.sd0 = card;
    args.load = program;
    machine_to_build = [] { return std::make_unique<StartMachine>(); };
    std::vector<std::string> calls;
    std::optional<PendingLoad> pending;
    std::optional<std::uint64_t> key;
    // Each start overwrites all three copies, so an empty call list below speaks of the latest
    // start alone and not of the ones before it.
    on_run = [&](FrameLoop& loop) {
        calls = static_cast<StartMachine&>(*loop.machine).calls;
        pending = loop.pending_load;
        key = loop.boot_cache_key;
        std::lock_guard lock(loop.shared->mutex);
        EXPECT_EQ(loop.shared->cursor_mode, session::CursorMode::NextNavigation);
    };
    // Worked out apart from start-up, from the model, ROM folder, cards and default options. It
    // serves both to check the loop's key and to store a state under it below.
    const std::uint64_t expected_key =
        *boot_state::cache_key(MachineKind::SpectrumNext, roms, {card, std::nullopt}, {});

    start();  // no cached state yet
    EXPECT_EQ(key, expected_key);
    // With no state to start from, the machine is left alone and the load is handed to the loop,
    // which has the key for this boot and a limit of 1300.
    EXPECT_EQ(pending, (PendingLoad{.path = program, .boot = {.bound = 1300}}));
    EXPECT_TRUE(calls.empty()) << fmt::format("{}", fmt::join(calls, "; "));
    EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop",
                        fmt::format("--load: booting NextZXOS, then loading {} once it settles", program.string())));

    boot_state::store(expected_key, Bytes(100, 1));
    start();
    // The order matters: the state is put in first, because it would replace a program loaded
    // before it. Then every key is released, and the program goes in last, with nothing left
    // pending.
    EXPECT_EQ(calls, (std::vector<std::string>{"load_state 100", "set_keyboard ffffffffffffffff", "load game.sna"}));
    EXPECT_FALSE(pending);
    EXPECT_TRUE(log.has(level_enum::info, "frontend::frame_loop",
                        fmt::format("--load: {} started from the cached boot state", program.string())));

    // Another card in slot 1 boots anew: the cached state knows only the cards it was saved with.
    const Path second = roms / "second.img";
    test_support::write_file(second, Bytes(512 * 64, 0));
    args.sd1 = second;
    start();
    // The state stored above is under the key for slot 0 alone, so this key finds none and the
    // load waits for a boot again.
    EXPECT_EQ(key, boot_state::cache_key(MachineKind::SpectrumNext, roms, {card, second}, {}));
    EXPECT_TRUE(calls.empty()) << fmt::format("{}", fmt::join(calls, "; "));
    EXPECT_EQ(pending, (PendingLoad{.path = program, .boot = {.bound = 1300}}));
    // Slot 1 is emptied so that the next key differs from the first one by the speed cap alone.
    args.sd1.reset();

    // A 3.5 MHz cap boots anew, under its own key, with eight times the bound.
    args.max_speed = 0;
    start();
    EXPECT_EQ(key, boot_state::cache_key(MachineKind::SpectrumNext, roms, {card, std::nullopt}, {.max_speed = 0}));
    EXPECT_NE(key, expected_key);
    EXPECT_TRUE(calls.empty()) << fmt::format("{}", fmt::join(calls, "; "));
    // Eight times 1300 is 10400.
    EXPECT_EQ(pending, (PendingLoad{.path = program, .boot = {.bound = 10400}}));

    // --no-boot-cache neither reads nor writes.
    const std::size_t cache_lines = log.matching("boot state:").size();
    // The number of "boot state:" lines was taken just above, so any read or write of the cache in
    // the next start would show as a difference.
    args.no_boot_cache = true;
    args.max_boot_frames = 400;
    start();
    EXPECT_FALSE(key);
    EXPECT_TRUE(calls.empty());
    // The speed cap is still set, yet the bound is 400 and not 3200: a limit given on the command
    // line is used as it stands, without the factor of eight.
    EXPECT_EQ(pending, (PendingLoad{.path = program, .boot = {.bound = 400}}));
    EXPECT_EQ(log.matching("boot state:").size(), cache_lines);
}

}  // namespace
}  // namespace frontend::frame_loop
