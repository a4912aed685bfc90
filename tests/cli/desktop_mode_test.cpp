// Desktop mode with a stand-in desktop: the shared state the desktop finds,
// the emulation thread that ends on quit before the write-back, and what the
// configuration file holds afterwards (read back with jq).

#include "cli/main.hpp"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/emulation.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace cli {
namespace {

using frontend::session::SharedState;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the stand-in desktop leaves in the shared state when it closes.
using Closing = std::function<void(SharedState&)>;

// Runs the program in a child with `args` (after a scratch --config, a log
// file and no debug server); the stand-in desktop waits for the emulation
// thread, reports what it found, applies `closing` and returns `desktop_starts`.
std::string run_desktop_child(const fs::path& work, const fs::path& config, std::vector<std::string> args,
                              const Closing& closing, bool desktop_starts = true) {
    // Runs in the child process, so the changed HOME and whatever state the program sets up stay
    // out of the test process. Only the returned string comes back.
    const auto body = [&]() -> std::string {
        ::setenv("HOME", (work / "home").c_str(), 1);
        std::vector<std::string> words{"quorlan", "--config", config.string(), "--log-file", (work / "log.txt").string(),
                                       "--debug-protocol", "none", "--roms-dir", (work / "no-roms").string()};
        // The extra arguments go in before argv is filled, because growing the vector may move the
        // strings that argv points into.
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());

        // Both are filled by the desktop callback while main runs and read after it returns, so
        // they are declared outside the callback.
        std::string report;
        std::shared_ptr<SharedState> kept;
        const DesktopRunner desktop = [&](std::shared_ptr<SharedState> shared) {
            bool started = false;
            // At most 500 turns of 10 ms, about 5 s. The sleep comes before the lock, so the mutex
            // is free while waiting and the emulation thread can set its flag.
            for (int i = 0; i < 500 && !started; ++i) {
                std::this_thread::sleep_for(10ms);
                std::lock_guard lock(shared->mutex);
                started = shared->start_failed;  // the first thing the emulation thread sets
            }
            // Held until the callback returns, so the emulation thread sees the closing changes
            // all at once. A closing function must not lock this mutex itself.
            std::lock_guard lock(shared->mutex);
            // Formatted before closing runs, so the report shows what the desktop found and not
            // what it leaves behind.
            report = fmt::format("started={:d} scale={} scanlines={} fullscreen={:d} statusbar={:d} toolbar={:d} "
                                 "player={:d} sd_ro={:d}{:d}",
                                 started, shared->scale, shared->scanlines, shared->fullscreen, shared->show_statusbar,
                                 shared->show_toolbar, shared->player_mode, shared->sd_read_only[0],
                                 shared->sd_read_only[1]);
            closing(*shared);
            // Keeps the state alive after main, so quit can still be read. A use count of 1 then
            // means that this is the last owner.
            kept = shared;
            return desktop_starts;
        };
        // This is cli::main, which takes the desktop as its third argument, not the entry point of
        // the process.
        const int status = main(static_cast<int>(argv.size()), argv.data(), desktop);
        // The emulation thread has seen quit and let go of the state.
        return report + fmt::format(" quit={:d} released={:d} status={}", kept->quit, kept.use_count() == 1, status);
    };
    const auto outcome = test_support::run_in_child(body, 0, 60s);
    // An ASSERT cannot be used in a function that returns a value, so a child that ran out of time
    // is recorded as a failure and its output is still returned.
    EXPECT_TRUE(outcome.finished);
    return outcome.output;
}

// Gives each test its own home and configuration path. SetUp does not create config.json, so a
// test that writes none starts from the defaults.
class DesktopMode : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = test_support::scratch_dir("cli-desktop-mode");
        fs::create_directories(work_ / "home");
        config_ = work_ / "config.json";
    }

    // jq's compact output for `filter` over the configuration file.
    std::string config_value(const std::string& filter) const {
        // The filter and the path stand in single quotes for the shell, so neither may contain
        // one. The newline jq adds is stripped below, so results compare directly with literals.
        std::string out;
        EXPECT_EQ(test_support::run_command("jq -c '" + filter + "' '" + config_.string() + "'", &out), 0);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::string log_text() const {
        const auto bytes = test_support::read_file(work_ / "log.txt");
        return {bytes.begin(), bytes.end()};
    }

    fs::path work_;
    fs::path config_;
};

void close_with_new_view(SharedState& s) {
    // The fields are x, y, width and height, as the expected .window value shows.
    s.final_window = frontend::config::Window{5, 6, 700, 500};
    s.scale = 3;
    s.scanlines = 2;
    s.maintain_aspect = false;
    s.show_statusbar = true;
    s.saved_status_bar = false;  // wins over the status-bar setting
    s.show_toolbar = false;
    s.autohide_statusbar = true;
    // The stored fullscreen flag comes from this field: the first view case opens with
    // fullscreen=0, nothing here changes fullscreen itself, and the file still ends with true.
    s.fullscreen_at_close = true;
}

// Compared as text with jq's compact output, which keeps the order of the file, so a key added to
// or moved in the written view has to change here too.
constexpr const char* kNewView =
    R"({"scale":3,"maintain_aspect":false,"show_statusbar":false,"show_toolbar":false,"autohide_statusbar":true,)"
    R"("fullscreen":true,"scanlines":2})";

TEST_F(DesktopMode, ViewRulesAndTheWriteBack) {
    // The found text shows the stored view after clamping: scale 0 becomes 1 and 7 becomes 4,
    // scanlines 5 becomes 3 and 1 stays. Bars the file does not mention are shown.
    struct Case {
        const char* view;
        const char* found;
    } cases[] = {
        {R"({"scale": 0, "scanlines": 5})", "started=1 scale=1 scanlines=3 fullscreen=0 statusbar=1 toolbar=1 player=0"},
        {R"({"scale": 7, "scanlines": 1, "fullscreen": true})",
         "started=1 scale=4 scanlines=1 fullscreen=1 statusbar=1 toolbar=1 player=0"},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, since the run before has replaced both the view and the
        // window.
        test_support::write_text(config_, std::string(R"({"view": )") + c.view + R"(, "window": {"x": 1, "y": 2, "width": 3, "height": 4}})");
        const std::string report = run_desktop_child(work_, config_, {"--machine", "48k"}, close_with_new_view);
        EXPECT_EQ(report, std::string(c.found) + " sd_ro=00 quit=1 released=1 status=0") << c.view;
        EXPECT_EQ(config_value(".view"), kNewView);
        EXPECT_EQ(config_value(".window"), R"({"x":5,"y":6,"width":700,"height":500})");
    }
    // No geometry recorded at close: the stored one stays.
    test_support::write_text(config_, R"({"window": {"x": 1, "y": 2, "width": 3, "height": 4}})");
    run_desktop_child(work_, config_, {"--machine", "48k"}, [](SharedState&) {});
    EXPECT_EQ(config_value(".window"), R"({"x":1,"y":2,"width":3,"height":4})");
}

TEST_F(DesktopMode, PlayerModeKeepsGeometryAndViewOutOfTheFile) {
    test_support::write_text(config_, R"({"view": {"scale": 2, "show_statusbar": true, "show_toolbar": true},
        "window": {"x": 1, "y": 2, "width": 3, "height": 4}})");
    const fs::path card = work_ / "b.img";
    const std::string report = run_desktop_child(work_, config_, {"--machine", "48k", "--player"}, [&](SharedState& s) {
        close_with_new_view(s);
        s.sd_card_paths[1] = card;
        s.sd_read_only[1] = true;
    });
    // Player mode overrides the stored view for the session: both bars are on in the file but off
    // here, and fullscreen is on although the file does not ask for it. The scale of 2 still comes
    // from the file.
    EXPECT_EQ(report, "started=1 scale=2 scanlines=0 fullscreen=1 statusbar=0 toolbar=0 player=1 sd_ro=00 quit=1 "
                      "released=1 status=0");
    // None of the values from close_with_new_view arrive. The keys the file lacked are written
    // with their defaults, so the view is complete afterwards.
    EXPECT_EQ(config_value(".view"),
              R"({"scale":2,"maintain_aspect":true,"show_statusbar":true,"show_toolbar":true,)"
              R"("autohide_statusbar":false,"fullscreen":false,"scanlines":0})");
    EXPECT_EQ(config_value(".window"), R"({"x":1,"y":2,"width":3,"height":4})");
    // The SD paths and flags are written in player mode too.
    EXPECT_EQ(config_value(".paths.sd1"), "\"" + card.string() + "\"");
    EXPECT_EQ(config_value(".paths.sd1_read_only"), "true");
}

// A desktop that could not start still gets the usual shutdown and
// write-back, and the run ends with status 1.
TEST_F(DesktopMode, ADesktopThatCannotStartEndsWithStatusOne) {
    const std::string report =
        run_desktop_child(work_, config_, {"--machine", "48k"}, [](SharedState&) {}, false);
    EXPECT_TRUE(report.ends_with(" quit=1 released=1 status=1")) << report;
    EXPECT_NE(log_text().find("error quorlan: the desktop could not start"), std::string::npos) << log_text();
    // No configuration file existed before this run, so finding the default scale in it shows that
    // the write-back took place.
    EXPECT_EQ(config_value(".view.scale"), "2");
}

TEST_F(DesktopMode, CommandLineCardsLeaveTheStoredPath) {
    const fs::path stored = work_ / "stored.img";
    const fs::path given = work_ / "given.img";
    // Only the card given on the command line exists. The stored path is just text that has to
    // survive the run.
    test_support::write_text(given, "");
    const std::string config_text = R"({"paths": {"sd0": ")" + stored.string() + R"("}})";
    const std::vector<std::string> args{"--machine", "next", "--sd", given.string()};

    test_support::write_text(config_, config_text);
    run_desktop_child(work_, config_, args, [](SharedState&) {});
    EXPECT_EQ(config_value(".paths.sd0"), "\"" + stored.string() + "\"");

    test_support::write_text(config_, config_text);
    // Emptying the slot is a change from the card given on the command line, so the slot's state
    // at exit replaces the stored path and null is written.
    run_desktop_child(work_, config_, args, [](SharedState& s) { s.sd_card_paths[0].reset(); });
    EXPECT_EQ(config_value(".paths.sd0"), "null");
}

TEST_F(DesktopMode, ReadOnlyFlags) {
    // With --sd-ro a flag is written as true only if it was stored as true and is still set at
    // exit: stored true,false with true,true at exit gives true,false.
    struct Case {
        bool sd_ro;
        const char* stored;  // sd0_read_only, sd1_read_only as read
        std::array<bool, 2> at_exit;
        const char* found;
        const char* written;
    } cases[] = {
        // --sd-ro keeps a stored flag only while the slot stays read-only, and never sets one.
        {true, "true, false", {true, true}, "sd_ro=11", "[true,false]"},
        {true, "true, true", {false, true}, "sd_ro=11", "[false,true]"},
        // Without it each flag is stored as it stands at exit.
        {false, "false, true", {true, false}, "sd_ro=01", "[true,false]"},
    };
    for (const Case& c : cases) {
        const std::string flags = c.stored;
        // Splits the pair at its comma: in "true, false" the comma is at 4, so the first flag is
        // the four characters before it and the second starts at 6, past the space.
        test_support::write_text(config_, R"({"paths": {"sd0_read_only": )" + flags.substr(0, flags.find(',')) +
                                              R"(, "sd1_read_only": )" + flags.substr(flags.find(',') + 2) + "}}");
        std::vector<std::string> args{"--machine", "next"};
        if (c.sd_ro) args.push_back("--sd-ro");
        const std::string report =
            run_desktop_child(work_, config_, args, [&](SharedState& s) { s.sd_read_only = c.at_exit; });
        EXPECT_NE(report.find(c.found), std::string::npos) << report;
        EXPECT_EQ(config_value("[.paths.sd0_read_only, .paths.sd1_read_only]"), c.written) << c.stored;
    }
}

TEST_F(DesktopMode, FailedSaveWarnsAndExitsZero) {
    // A plain file where the folder should be makes the save fail whatever the user's permissions
    // are, so the test also holds for root.
    test_support::write_text(work_ / "not-a-folder", "");
    config_ = work_ / "not-a-folder" / "config.json";
    const std::string report = run_desktop_child(work_, config_, {"--machine", "48k"}, close_with_new_view);
    EXPECT_NE(report.find("quit=1 released=1 status=0"), std::string::npos) << report;
    ASSERT_TRUE(fs::exists(work_ / "log.txt"));
    // The text stops at the opening parenthesis, so the check does not depend on how the reason
    // for the failure is worded.
    EXPECT_NE(log_text().find("warning quorlan: config: could not persist window/view state ("), std::string::npos)
        << log_text();
}

TEST(EmulationStack, SizeFromTheEnvironment) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: a minimum of 16384 stays as it is with pages of 4096 bytes and
    // becomes 65536 with pages of that size.
    const std::size_t minimum = (PTHREAD_STACK_MIN + page - 1) / page * page;
    // 1048577 is one byte more than 1 MiB, so rounding adds a full page: 1052672 with pages of
    // 4096 bytes. Unset, empty and negative values give the default of 2 MiB.
    struct Case {
        std::optional<std::string_view> variable;
        std::size_t size;
    } cases[] = {
        {std::nullopt, 2 * 1024 * 1024},
        {"8388608", 8 * 1024 * 1024},
        {"1048577", 1024 * 1024 + page},  // whole pages
        {"1", minimum},                   // never below the system's minimum
        {"", 2 * 1024 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"-5", 2 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(emulation_stack_size(c.variable), c.size) << c.variable.value_or("(unset)");
    }
}

}  // namespace
}  // namespace cli
