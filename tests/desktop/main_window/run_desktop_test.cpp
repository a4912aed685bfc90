// run_desktop in a child process per case, each against display servers the
// test starts itself: Xvfb with and without GLX, and a headless weston; and
// the program itself on the test display with a window manager.
#include "desktop/main_window/run_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/main_window/display_route.hpp"
#include "desktop/main_window/offline_home.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::main_window {
namespace {

using frontend::session::SharedState;
using namespace std::chrono_literals;

bool installed(const char* program) {
    return test_support::run_command(fmt::format("command -v {} >/dev/null 2>&1", program)) == 0;
}

// A display server this test started; stopped by its process id.
class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    // Xvfb on a free display; none when it does not start. It never resets
    // when its last client goes, so that the next run finds it there.
    static std::unique_ptr<Server> xvfb(bool glx) {
        int fds[2];
        if (::pipe(fds) != 0) return nullptr;
        auto server = std::make_unique<Server>();
        server->pid_ = ::fork();
        if (server->pid_ == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            if (glx) {
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                         "-noreset", nullptr);
            } else {
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                         "-noreset", "-extension", "GLX", nullptr);
            }
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return nullptr;
        server->name_ = ":" + number;
        return server;
    }

    // weston with its headless back end, its socket in `runtime_dir`, and a
    // screen as large as Xvfb's: a window that does not fit is cut to it.
    static std::unique_ptr<Server> weston(const std::filesystem::path& runtime_dir) {
        auto server = std::make_unique<Server>();
        server->name_ = fmt::format("quorlan-test-{}", ::getpid());
        server->pid_ = ::fork();
        if (server->pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
            const std::string socket = "--socket=" + server->name_;
            ::execlp("weston", "weston", "--backend=headless-backend.so", socket.c_str(), "--idle-time=0",
                     "--width=1280", "--height=1024", nullptr);
            ::_exit(127);
        }
        if (test_support::eventually([&] { return std::filesystem::exists(runtime_dir / server->name_); })) {
            return server;
        }
        return nullptr;
    }

    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

struct Environment {
    std::string display;
    std::optional<std::string> wayland_display;
    std::optional<std::string> runtime_dir;
    std::optional<std::string> gdk_backend;
    std::optional<std::string> no_gl;
};

void apply(const Environment& environment) {
    const auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    };
    setenv("DISPLAY", environment.display.c_str(), 1);
    set("WAYLAND_DISPLAY", environment.wayland_display);
    set("XDG_RUNTIME_DIR", environment.runtime_dir);
    set("GDK_BACKEND", environment.gdk_backend);
    set("QUORLAN_NO_GL", environment.no_gl);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv(test_support::kNoSessionBusName, test_support::kNoSessionBusValue, 1);
}

// What one run of the desktop left: its log lines and the fields the entry
// writes back.
struct RunOutcome {
    bool finished = false;
    std::string report;
};

RunOutcome run_once(const Environment& environment, const std::function<void(SharedState&)>& prepare,
                    const std::string& while_open = {}) {
    const test_support::ChildOutcome outcome = test_support::run_in_child(
        [&] {
            apply(environment);
            test_support::LogCapture capture({"desktop::canvas", "desktop::main_window"}, spdlog::level::info);
            auto shared = std::make_shared<SharedState>();
            {
                std::lock_guard lock(shared->mutex);
                shared->current_machine = machines::MachineKind::Spectrum48K;
                if (prepare) prepare(*shared);
            }
            // Started before the toolkit: a process started while the toolkit
            // sets its environment variables can get a torn environment.
            FILE* driver = while_open.empty() ? nullptr : ::popen(while_open.c_str(), "r");
            const bool ran = desktop::main_window::run_desktop(shared);
            std::string driver_output;
            if (driver != nullptr) test_support::finish_command(driver, &driver_output);
            std::string report;
            for (const std::string& line : capture.texts()) report += line + "\n";
            std::lock_guard lock(shared->mutex);
            report += fmt::format("driver: {}\nquit={} fullscreen_at_close={} final_window={} raw_mouse={} ran={}\n",
                                  driver_output, shared->quit, shared->fullscreen_at_close,
                                  shared->final_window ? fmt::format("{}x{}", shared->final_window->width,
                                                                     shared->final_window->height)
                                                       : "none",
                                  shared->raw_mouse_active, ran);
            return report;
        },
        // AddressSanitizer's toolkit start-up alone can take most of a minute under load.
        0, test_support::under_address_sanitizer() ? 240s : 60s);
    return {outcome.finished, outcome.output};
}

void close_on_first_tick(SharedState& shared) { shared.overlay_quit_request = true; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(DisplayRoute, ChosenFromTheEnvironment) {
    struct Row {
        const char* what;
        DisplayEnvironment environment;
        DisplayRoute route;
    } const rows[] = {
        {"plain X11", {false, std::nullopt, false, true}, DisplayRoute::Default},
        {"Wayland with an X server", {false, std::nullopt, true, true}, DisplayRoute::X11UnderWayland},
        {"Wayland alone", {false, std::nullopt, true, false}, DisplayRoute::NativeWayland},
        {"Wayland chosen by the user", {false, "wayland", true, true}, DisplayRoute::NativeWayland},
        {"X11 chosen by the user", {false, "x11", true, true}, DisplayRoute::Default},
        {"QUORLAN_NO_GL first", {true, std::nullopt, true, true}, DisplayRoute::Default},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(choose_display_route(row.environment), row.route) << row.what;
    }
}

class RunDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        test::use_offline_home("run_desktop_home");
        xvfb = Server::xvfb(true);
        if (!xvfb) GTEST_SKIP() << "Xvfb did not start";
    }

    std::unique_ptr<Server> xvfb;
};

TEST_F(RunDesktopTest, CanvasChoiceLogsOneLineEachWay) {
    RunOutcome run = run_once({xvfb->name(), {}, {}, {}, ""}, close_on_first_tick);
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report, "display: OpenGL disabled by QUORLAN_NO_GL — using the DC path"), 1u) << run.report;
    EXPECT_EQ(count(run.report, "display:"), 1u) << run.report;

    run = run_once({xvfb->name(), {}, {}, {}, {}}, close_on_first_tick);
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report, "display: presenting through wxGLCanvas"), 1u) << run.report;
    EXPECT_EQ(count(run.report, "display:"), 1u) << run.report;

    const std::unique_ptr<Server> no_glx = Server::xvfb(false);
    ASSERT_NE(no_glx, nullptr);
    run = run_once({no_glx->name(), {}, {}, {}, {}}, close_on_first_tick);
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report, "display: no GL visual for a 3.3 core profile — using the DC path"), 1u)
        << run.report;
    EXPECT_EQ(count(run.report, "display:"), 1u) << run.report;
}

TEST_F(RunDesktopTest, WaylandSessionsChooseTheirCanvas) {
    if (!installed("weston")) GTEST_SKIP() << "weston is not installed";
    const std::filesystem::path runtime = test_support::scratch_dir("wayland");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::unique_ptr<Server> weston = Server::weston(runtime);
    if (!weston) GTEST_SKIP() << "weston did not start";

    RunOutcome run = run_once({xvfb->name(), weston->name(), runtime.string(), "wayland", {}}, close_on_first_tick);
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report, "display: OpenGL needs an X11 display — using the DC path"), 1u) << run.report;
    EXPECT_EQ(count(run.report, "quit=true"), 1u) << run.report;

    run = run_once({xvfb->name(), weston->name(), runtime.string(), {}, {}}, close_on_first_tick);
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report,
                    "display: running on X11 under Wayland so OpenGL is available (set GDK_BACKEND=wayland to stay "
                    "native)"),
              1u)
        << run.report;
    EXPECT_EQ(count(run.report, "display: presenting through wxGLCanvas"), 1u) << run.report;
}

// A display number no X server serves now: no socket and no lock file. High
// numbers, so that a server started with -displayfd meanwhile, which takes the
// lowest free one, does not take it.
std::string unserved_display() {
    for (int number = 1000;; ++number) {
        if (!std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", number)) &&
            !std::filesystem::exists(fmt::format("/tmp/.X{}-lock", number))) {
            return fmt::format(":{}", number);
        }
    }
}

TEST_F(RunDesktopTest, ADisplayThatCannotBeOpenedEndsTheDesktopAtOnce) {
    const RunOutcome run = run_once({unserved_display(), {}, {}, "x11", ""}, close_on_first_tick);
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report, "quit=false fullscreen_at_close=false final_window=none raw_mouse=false ran=false"), 1u)
        << run.report;
}

TEST_F(RunDesktopTest, CtrlQEndsTheDesktopAndLeavesTheWindowState) {
    if (!installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // The child's window, its title, then Ctrl+Q on it.
    const std::string keys =
        "w=$(xdotool search --sync --onlyvisible --pid $PPID | head -n 1); "
        "xprop -id \"$w\" _NET_WM_NAME | sed 's/^[^\"]*\"//; s/\"$//'; "
        "xdotool windowfocus --sync \"$w\" key ctrl+q";
    const RunOutcome run = run_once({xvfb->name(), {}, {}, {}, ""}, {}, keys);
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report, "driver: Quorlan — 48K — 100%"), 1u) << run.report;
    EXPECT_EQ(count(run.report, "quit=true fullscreen_at_close=false final_window="), 1u) << run.report;
    EXPECT_EQ(count(run.report, "final_window=none"), 0u) << run.report;
    EXPECT_EQ(count(run.report, "mouse: no readable input devices, so motion comes from the window. Reading "
                                "/dev/input needs membership of the `input` group."),
              1u)
        << run.report;
    EXPECT_EQ(count(run.report, "raw_mouse=false ran=true"), 1u) << run.report;
}

TEST_F(RunDesktopTest, ClosingFullScreenRecordsNoGeometry) {
    const RunOutcome run = run_once({xvfb->name(), {}, {}, {}, ""}, [](SharedState& shared) {
        shared.fullscreen = true;
        shared.initial_window = frontend::config::Window{10, 10, 400, 300};
        close_on_first_tick(shared);
    });
    ASSERT_TRUE(run.finished) << run.report;
    EXPECT_EQ(count(run.report, "quit=true fullscreen_at_close=true final_window=none"), 1u) << run.report;
}

// Environment variables by name.
using Variables = std::vector<std::pair<std::string, std::string>>;

// The program itself, its standard error kept in a file; stopped by its
// process id. It leads a process group of its own: whatever it leaves running
// there when it ends fails the test and is killed.
class Program {
public:
    // `environment` adds to or replaces the X11 set-up below; a name that
    // begins with "-" removes the variable.
    Program(const std::string& display, const std::filesystem::path& work, const std::vector<std::string>& options,
            const Variables& environment = {}) {
        std::vector<std::string> words{QUORLAN_EXECUTABLE, "--config", (work / "config.json").string(),
                                       "--roms-dir", (work / "roms").string(), "--debug-protocol", "none"};
        words.insert(words.end(), options.begin(), options.end());
        stderr_path_ = work / "stderr.txt";
        // Not the text of a run before.
        std::filesystem::remove(stderr_path_);
        pid_ = test_support::fork_in_own_group();
        if (pid_ == 0) {
            const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(err, 2);
            setenv(test_support::kNoSessionBusName, test_support::kNoSessionBusValue, 1);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("HOME", (work / "home").c_str(), 1);
            setenv("GDK_BACKEND", "x11", 1);
            setenv("NO_AT_BRIDGE", "1", 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QUORLAN_NO_GL");
            for (const auto& [name, value] : environment) {
                if (name.starts_with('-')) {
                    unsetenv(name.c_str() + 1);
                } else {
                    setenv(name.c_str(), value.c_str(), 1);
                }
            }
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }
    // Empty until the program has opened it.
    std::string stderr_text() const {
        if (!std::filesystem::exists(stderr_path_)) return {};
        const std::vector<std::uint8_t> bytes = test_support::read_file(stderr_path_);
        return {bytes.begin(), bytes.end()};
    }

    // The exit status as a shell reports it (128 + signal), once the program
    // has ended within `limit`; none when it has not.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        if (!test_support::wait_for_end_unreaped(pid_, limit)) return std::nullopt;
        const std::vector<std::string> left = test_support::end_process_group(pid_);
        EXPECT_EQ(left, std::vector<std::string>{}) << "left running by the program";
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path stderr_path_;
};

// `command` run by the shell on the test display.
std::string shell(const std::string& command) {
    std::string output;
    test_support::run_command(fmt::format("export DISPLAY={}; {}", test_support::xvfb_display().value_or(""), command),
                              &output);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// The X id of the program's visible window whose title starts with `title`;
// empty when there is none.
std::string find_window(const Program& program, const std::string& title) {
    return shell(fmt::format("for w in $(xdotool search --onlyvisible --pid {} 2>/dev/null); do "
                             "xprop -id $w _NET_WM_NAME 2>/dev/null | grep -qF '= \"{}' && echo $w && break; done",
                             program.pid(), title));
}

// The window as above once there is one; empty after `limit`.
std::string wait_for_window(const Program& program, const std::string& title, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string id = find_window(program, title);
        if (!id.empty()) return id;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

std::vector<std::string> toolkit_complaints(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Gtk-CRITICAL") != std::string::npos || line.find("Gtk-WARNING") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A folder for the program: its home, a 48K ROM that spins, and the
// configuration `config`.
std::filesystem::path program_folder(const std::string& name, const std::string& config) {
    const std::filesystem::path work = test_support::scratch_dir(name);
    std::filesystem::create_directories(work / "home");
    std::filesystem::create_directories(work / "roms");
    std::vector<std::uint8_t> rom = test_support::assemble("org 0\ndi\nspin: jr spin\n");
    rom.resize(16384, 0);
    test_support::write_file(work / "roms" / "48.rom", rom);
    test_support::write_text(work / "config.json", config);
    return work;
}

// A normal start with a saved window, the debugger and the preferences
// shown, then File → Open by its accelerator: the toolkit complains of nothing, and a stop signal
// while the file dialog is open ends the program at once, as at any other
// time, with the window written back.
TEST(Program, StartsCleanAndAStopEndsAnOpenDialog) {
    const std::optional<std::string> display = test_support::xvfb_display();
    if (!display) GTEST_SKIP() << "no X display";
    if (!installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    const std::filesystem::path work = program_folder(
        "program_run", R"({"window": {"x": 60, "y": 40, "width": 720, "height": 640}, "update": {"check_enabled": false}})");

    Program program(*display, work, {"--machine", "48k"});
    const std::string main_window = wait_for_window(program, "Quorlan — 48K");
    ASSERT_FALSE(main_window.empty()) << program.stderr_text();
    // A key the window missed while it was not yet active is pressed again.
    const auto press_until = [&](const char* key, const std::string& title) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            shell(fmt::format("xdotool windowactivate --sync {} >/dev/null 2>&1; xdotool key {}", main_window, key));
            if (!wait_for_window(program, title, 10s).empty()) return true;
        }
        return false;
    };
    ASSERT_TRUE(press_until("F1", "Quorlan — Debugger")) << program.stderr_text();
    ASSERT_TRUE(press_until("ctrl+comma", "Preferences")) << program.stderr_text();
    shell("xdotool key Escape");
    const auto preferences_end = std::chrono::steady_clock::now() + 60s;
    while (!find_window(program, "Preferences").empty() && std::chrono::steady_clock::now() < preferences_end) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(find_window(program, "Preferences"), "") << program.stderr_text();
    ASSERT_TRUE(press_until("ctrl+o", "Open snapshot or tape")) << program.stderr_text();
    shell(fmt::format("import -window root {}", (test_support::test_output_dir() / "program_file_dialog.png").string()));

    ::kill(program.pid(), SIGTERM);
    // A dialog that held the stop back would keep the program running for
    // good; the wait leaves room for a loaded sanitized build.
    const std::optional<int> status = program.wait_for_exit(60s);
    EXPECT_EQ(status, 143) << program.stderr_text();
    EXPECT_EQ(shell(fmt::format("jq -c '[.window.width > 0, .view != null]' {}", (work / "config.json").string())),
              "[true,true]")
        << program.stderr_text();
    EXPECT_EQ(toolkit_complaints(program.stderr_text()), std::vector<std::string>{}) << program.stderr_text();
}

// The Next started with no card: the question's Preferences… opens on the
// Media page, and the card chosen there is in the configuration file as soon
// as the Next runs with it, not only when the program ends.
TEST(Program, ACardChosenAtTheNoCardQuestionIsSavedAtOnce) {
    const std::optional<std::string> display = test_support::xvfb_display();
    if (!display) GTEST_SKIP() << "no X display";
    if (!installed("xdotool") || !installed("jq")) GTEST_SKIP() << "xdotool or jq is not installed";
    const std::filesystem::path work = program_folder("program_no_card", R"({"update": {"check_enabled": false}})");
    std::vector<std::uint8_t> loader = test_support::assemble("org 0\ndi\nspin: jr spin\n");
    loader.resize(8192, 0);
    test_support::write_file(work / "roms" / "tbblue_loader.rom", loader);
    const std::filesystem::path card = work / "card.img";
    test_support::write_file(card, std::vector<std::uint8_t>(1 << 20, 0));
    const std::string config = (work / "config.json").string();

    Program program(*display, work, {"--machine", "next"});
    const std::string question = wait_for_window(program, "No bootable SD card");
    ASSERT_FALSE(question.empty()) << program.stderr_text();
    // Download… has the focus; Tab moves it to Preferences….
    shell(fmt::format("xdotool windowactivate --sync {} >/dev/null 2>&1; xdotool key Tab space", question));
    const std::string preferences = wait_for_window(program, "Preferences");
    ASSERT_FALSE(preferences.empty()) << program.stderr_text();
    // Slot 0's field has the focus on the Media page; seven Tabs reach OK.
    shell(fmt::format("xdotool windowactivate --sync {} >/dev/null 2>&1; xdotool type '{}'; "
                      "xdotool key Tab Tab Tab Tab Tab Tab Tab space",
                      preferences, card.string()));

    const std::string saved = fmt::format("jq -r '.paths.sd0' {}", config);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (shell(saved) != card.string() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(shell(saved), card.string()) << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("attached SD slot 0"), std::string::npos) << program.stderr_text();
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_for_exit(60s), 143) << program.stderr_text();
}

// The Next draws the scanlines of its own setting: starting and stopping it
// leaves the configuration's scanlines as the user set them.
TEST(Program, TheNextLeavesTheScanlinesSettingAlone) {
    const std::optional<std::string> display = test_support::xvfb_display();
    if (!display) GTEST_SKIP() << "no X display";
    if (!installed("xdotool") || !installed("jq")) GTEST_SKIP() << "xdotool or jq is not installed";
    const std::filesystem::path work = program_folder("program_next_scanlines", "{}");
    std::vector<std::uint8_t> loader = test_support::assemble("org 0\ndi\nspin: jr spin\n");
    loader.resize(8192, 0);
    test_support::write_file(work / "roms" / "tbblue_loader.rom", loader);
    const std::filesystem::path card = work / "card.img";
    test_support::write_file(card, std::vector<std::uint8_t>(1 << 20, 0));
    test_support::write_text(work / "config.json",
                             fmt::format(R"({{"view": {{"scanlines": 2}}, "paths": {{"sd0": "{}"}}, )"
                                         R"("update": {{"check_enabled": false}}}})",
                                         card.string()));

    // The blank card is reported once the frames the Next runs have shown it.
    Program program(*display, work, {"--machine", "next"});
    ASSERT_FALSE(wait_for_window(program, "SD Card").empty()) << program.stderr_text();
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_for_exit(60s), 143) << program.stderr_text();
    EXPECT_EQ(shell(fmt::format("jq -c '.view.scanlines' {}", (work / "config.json").string())), "2")
        << program.stderr_text();
}

// The environment changes the toolkit would make as it starts (the file-name
// encoding, the startup id it takes, the back end of the X11 route under
// Wayland) are made before any thread starts: a watch preloaded into the
// program notes each change made while more threads run. The startup id still
// reaches the display.
TEST(Program, TheEnvironmentIsSetBeforeAnyThreadStarts) {
    const std::optional<std::string> display = test_support::xvfb_display();
    if (!display) GTEST_SKIP() << "no X display";
    if (!installed("xdotool") || !installed("xprop")) GTEST_SKIP() << "xdotool or xprop is not installed";
    const std::filesystem::path work = program_folder("program_environment", R"({"update": {"check_enabled": false}})");
    const std::filesystem::path changes = work / "environment_changes.txt";
    std::filesystem::remove(changes);
    const char* asan = std::getenv("ASAN_OPTIONS");
    Program program(*display, work, {"--machine", "48k"},
                    {{"LD_PRELOAD", QUORLAN_ENVIRONMENT_WATCH},
                     {"QUORLAN_ENVIRONMENT_WATCH", changes.string()},
                     // The watch comes before the sanitizer's runtime.
                     {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
                     {"DESKTOP_STARTUP_ID", "quorlan-test_TIME0"},
                     {"-G_FILENAME_ENCODING", ""},
                     // A Wayland session with an X server: the X11 route.
                     {"WAYLAND_DISPLAY", "quorlan-test-no-compositor"},
                     {"-GDK_BACKEND", ""}});
    const std::string main_window = wait_for_window(program, "Quorlan — 48K");
    ASSERT_FALSE(main_window.empty()) << program.stderr_text();
    const std::string leader = shell(fmt::format("xprop -id {} WM_CLIENT_LEADER | sed 's/.* //'", main_window));
    EXPECT_EQ(shell(fmt::format("xprop -id {} _NET_STARTUP_ID", leader)),
              "_NET_STARTUP_ID(UTF8_STRING) = \"quorlan-test_TIME0\"");
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_for_exit(60s), 143) << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("display: running on X11 under Wayland"), std::string::npos)
        << program.stderr_text();
    const std::vector<std::uint8_t> noted =
        std::filesystem::exists(changes) ? test_support::read_file(changes) : std::vector<std::uint8_t>{};
    EXPECT_EQ(std::string(noted.begin(), noted.end()), "");
}

// The configuration's window size after each of three starts, each stopped
// after two seconds of the UI tick; the first start finds no window stored.
std::vector<std::string> saved_sizes_over_three_starts(const std::string& display, const std::string& name,
                                                       const Variables& environment) {
    const std::filesystem::path work = program_folder(name, R"({"update": {"check_enabled": false}})");
    Variables settings = environment;
    // The tick reports its rate once a second while the window is up.
    settings.emplace_back("QUORLAN_LOG", "info,desktop::handlers::tick=debug");

    std::vector<std::string> sizes;
    // A start the stop's watchdog ended (the program had not finished within
    // the grace, as a sanitized build on a loaded machine may not) saved no
    // window: it is made again.
    int rescued_starts = 0;
    for (int start = 0; start < 3; ++start) {
        Program program(display, work, {"--machine", "48k"}, settings);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (count(program.stderr_text(), "ticks/s") < 2 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        if (count(program.stderr_text(), "ticks/s") < 2) {
            ADD_FAILURE() << "the window did not come up: " << program.stderr_text();
            break;
        }
        ::kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.wait_for_exit(60s), 143) << program.stderr_text();
        if (program.stderr_text().find("did not return within") != std::string::npos && ++rescued_starts <= 5) {
            --start;
            continue;
        }
        const std::string config = (work / "config.json").string();
        sizes.push_back(shell(fmt::format("jq -c '[.window.width, .window.height]' {}", config)));
    }
    return sizes;
}

// The size saved is the window's client area, the picture at the scale's
// size on a first start, and each start shows the size the last one saved.
// Under Wayland the toolkit draws the title bar and shadows itself and learns
// their size only once the compositor has placed the window.
TEST(Program, TheWindowKeepsItsSizeFromStartToStart) {
    const std::optional<std::string> display = test_support::xvfb_display();
    if (!display) GTEST_SKIP() << "no X display";
    if (!installed("jq")) GTEST_SKIP() << "jq is not installed";
    const std::vector<std::string> picture_at_2x = {"[704,592]", "[704,592]", "[704,592]"};
    EXPECT_EQ(saved_sizes_over_three_starts(*display, "x11_size", {}), picture_at_2x);

    if (!installed("weston")) GTEST_SKIP() << "weston is not installed";
    const std::filesystem::path runtime = test_support::scratch_dir("wayland_size_runtime");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::unique_ptr<Server> weston = Server::weston(runtime);
    if (!weston) GTEST_SKIP() << "weston did not start";
    const Variables wayland = {
        {"WAYLAND_DISPLAY", weston->name()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"GDK_BACKEND", "wayland"}};
    EXPECT_EQ(saved_sizes_over_three_starts(*display, "wayland_size", wayland), picture_at_2x);
}

}  // namespace
}  // namespace desktop::main_window
