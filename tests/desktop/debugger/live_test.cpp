// The program's desktop on the test display with stand-in machines: a 48K
// stopped by a breakpoint typed into the debugger's console, and a Next whose
// sprite patterns show in the viewer. Screenshots of both windows are kept in
// the test output folder and compared with the references beside this file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>

#include "cli/main.hpp"
#include "desktop/main_window/run_desktop.hpp"
#include "frontend/commands/command.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::debugger {
namespace {

using frontend::session::SharedState;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stores 42h at 4000h over and over; a breakpoint at 0006 stops it.
constexpr const char* k48Program = R"(
        org 0
        di
        ld hl, 4000h
        ld a, 42h
loop:   ld (hl), a
        jr loop
)";

// Sets sprite palette entries 1 to 4 to red, green, blue and white, uploads
// four patterns in them and a fifth of the transparent index, and stays.
constexpr const char* kNextProgram = R"(
        org 0
        di
        ld hl, registers
        ld bc, 243Bh
        ld e, 6
nextreg: ld a, (hl)
        inc hl
        out (c), a
        inc b
        ld a, (hl)
        inc hl
        out (c), a
        dec b
        dec e
        jr nz, nextreg
        ld bc, 303Bh
        xor a
        out (c), a
        ld bc, 005Bh
        ld hl, colours
        ld e, 5
pattern: ld a, (hl)
        inc hl
        ld d, 0
fill:   out (c), a
        dec d
        jr nz, fill
        dec e
        jr nz, pattern
spin:   jr spin
registers: db 43h, 20h, 40h, 01h, 41h, 0E0h, 41h, 1Ch, 41h, 03h, 41h, 0FFh
colours: db 1, 2, 3, 4, 0E3h
)";

using test_support::utf8;

// Runs `work` on the GUI thread and waits for its answer.
template <typename T>
T on_gui(std::function<T()> work) {
    // The promise is shared because the caller may give up after the timeout while the queued work
    // still runs and sets it.
    auto done = std::make_shared<std::promise<T>>();
    std::future<T> answer = done->get_future();
    // The work waits in the event loop's queue, so on_gui must be called from another thread: on
    // the GUI thread it would block the very loop that has to run it.
    wxTheApp->CallAfter([done, work] { done->set_value(work()); });
    // A timeout gives an empty value (0, false or an empty string), which callers can't tell from
    // a real answer of that kind.
    if (answer.wait_for(60s) != std::future_status::ready) return T{};
    return answer.get();
}

// Polls every 20 ms and asks at least once before looking at the clock. The result is false only
// if the condition still fails after the limit.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs a shell line and drops trailing newlines, so that output can be tested for emptiness and
// put into a further command.
std::string command(const std::string& line) {
    std::string output;
    test_support::run_command(line, &output);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// A visible window whose title starts with `title`, as a
// decimal X id; empty when there is none. The toolkit names its windows in
// _NET_WM_NAME only.
std::string window_id(const std::string& title) {
    // The opening quote in the pattern ties the match to the start of the title. A caller that
    // ends its title with a quote asks for the whole title; without it, "Quorlan — 48K" also
    // matches a longer one.
    return command(fmt::format("for w in $(xdotool search --onlyvisible --class . 2>/dev/null); do "
                               "xprop -id $w _NET_WM_NAME | grep -qF '= \"{}' && echo $w && break; done",
                               title));
}

// Compares the whole title, unlike window_id, and gives null when no frame has it. It walks the
// toolkit's own window list, so it is called inside on_gui.
wxFrame* frame_titled(const std::string& title) {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* frame = dynamic_cast<wxFrame*>(window);
        if (frame != nullptr && utf8(frame->GetTitle()) == title) return frame;
    }
    return nullptr;
}

template <typename T>
void collect(wxWindow* root, std::vector<T*>& found) {
    // Walks the tree depth first and appends each match before its descendants; the root itself is
    // not tested.
    for (wxWindow* child : root->GetChildren()) {
        if (auto* match = dynamic_cast<T*>(child)) found.push_back(match);
        collect(child, found);
    }
}

// Keeps a screenshot of the window in the output folder and measures how far
// it is from the reference: the share of pixels more than 15% apart, or 1
// when either picture is missing.
double screenshot_distance(const std::string& id, const std::string& name) {
    const fs::path shot = test_support::test_output_dir() / (name + ".png");
    const fs::path reference = test_support::source_dir() / "tests/desktop/debugger" / (name + "_reference.png");
    // The shot is stored at half size, so a reference must be half the window's size too.
    command(fmt::format("import -window {} -resize 50% PNG8:{}", id, shot.string()));
    // A distance of 1 is above the callers' limit, so their polling simply tries again.
    if (!fs::exists(shot) || !fs::exists(reference)) return 1.0;
    const std::string size = command(fmt::format("identify -format '%w %h' {}", shot.string()));
    // compare prints its count on the error stream, hence the redirection; "null:" discards the
    // difference picture.
    const std::string differing =
        command(fmt::format("compare -fuzz 15% -metric AE {} {} null: 2>&1", shot.string(), reference.string()));
    int width = 0;
    int height = 0;
    // An unreadable or zero size ends here, before the division below.
    if (std::sscanf(size.c_str(), "%d %d", &width, &height) != 2 || width * height == 0) return 1.0;
    // For example, 600 differing pixels in a 400 by 300 picture are 600 / 120000 = 0.005, under
    // the 0.01 the tests allow.
    return std::atof(differing.c_str()) / (width * height);
}

bool has_app_icon(const std::string& id) {
    // The icon's pixels make a very long line, so only its start is read. The 25 characters
    // compared fit into the 40 kept, and they appear only when the property is set.
    return command(fmt::format("xprop -id {} _NET_WM_ICON | head -c 40", id)).starts_with("_NET_WM_ICON(CARDINAL) = ");
}

// The program in a child on the fixture's display, its desktop driven by
// `drive` from a second thread; returns what `drive` reports.
std::string run_program(std::vector<std::string> options, const std::string& rom_name,
                        const std::string& rom_source,
                        const std::function<std::string(SharedState&)>& drive) {
    // Without a display the report is the word "skip", which the tests turn into a skipped test.
    const std::optional<std::string> display = test_support::xvfb_display();
    if (!display) return "skip";
    const fs::path work = test_support::scratch_dir("debugger_live");
    fs::create_directories(work / "home");
    fs::create_directories(work / "roms");
    test_support::write_text(work / "config.json", R"({"update": {"check_enabled": false}})");
    std::vector<std::uint8_t> rom = test_support::assemble(rom_source);
    // The short program is padded with zeros to the size of the image: 16 KB for the 48K, 8 KB for
    // the Next's loader.
    rom.resize(rom_name == "48.rom" ? 16384 : 8192, 0);
    test_support::write_file(work / "roms" / rom_name, rom);
    if (rom_name == "tbblue_loader.rom") {
        // The Next starts only with a card in slot 0: an empty FAT32 one.
        const fs::path card = work / "card.img";
        // The partition starts at sector 2048, which is 1 MB into the 64 MB file. The remaining 63
        // MB are the 64512 blocks of 1 KB given to mkfs.fat, and its offset must match the
        // partition's start.
        test_support::run_command(fmt::format("truncate -s 64M {0} && echo 'start=2048, type=c' | sfdisk -q {0} && "
                                              "mkfs.fat -F 32 -s 1 --offset 2048 {0} 64512 >/dev/null",
                                              card.string()));
        options.insert(options.end(), {"--sd", card.string()});
    }
    // Runs in the child process, so the environment set here doesn't leak into the other tests.
    const auto body = [&]() -> std::string {
        ::setenv("DISPLAY", display->c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv(test_support::kNoSessionBusName, test_support::kNoSessionBusValue, 1);
        ::setenv("QUORLAN_NO_GL", "", 1);
        ::setenv("HOME", (work / "home").c_str(), 1);
        std::vector<std::string> words{"quorlan", "--config", (work / "config.json").string(), "--debug-protocol",
                                       "none", "--roms-dir", (work / "roms").string()};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so that vector must not change from here
        // on.
        for (std::string& word : words) argv.push_back(word.data());
        std::string report;
        // The desktop keeps the child's main thread for its event loop, while the driver thread
        // plays the user.
        const cli::DesktopRunner desktop = [&](std::shared_ptr<SharedState> shared) {
            std::thread driver([&] {
                report = drive(*shared);
                // Asks the desktop to quit once drive has returned, whether with a full report or
                // an early error. Without it run_desktop would go on running and the join would
                // not be reached.
                std::lock_guard lock(shared->mutex);
                shared->overlay_quit_request = true;
            });
            const bool ran = desktop::main_window::run_desktop(shared);
            // The report is written on the driver thread; joining first makes it complete before
            // it is read below.
            driver.join();
            return ran;
        };
        cli::main(static_cast<int>(argv.size()), argv.data(), desktop);
        return report;
    };
    // The address sanitizer slows the program down, hence the longer limit.
    const auto outcome =
        test_support::run_in_child(body, 0, test_support::under_address_sanitizer() ? 400s : 120s);
    EXPECT_TRUE(outcome.finished);
    return outcome.output;
}

// Runs read with the mutex held and returns its result by value, so callers keep a copy and no
// reference into the shared state.
template <typename F>
auto locked(SharedState& shared, F&& read) {
    std::lock_guard lock(shared.mutex);
    return read(shared);
}

TEST(DebuggerLive, ConsoleBreakpointStopsA48K) {
    const std::string report = run_program({"--machine", "48k"}, "48.rom", k48Program, [](SharedState& shared) {
        std::string out;
        // The early returns hand back a sentence instead of the report, so a failed comparison
        // names the step that got stuck.
        if (!wait_for([] { return !window_id("Quorlan — 48K").empty(); })) return std::string("no main window");
        // F1's command: the debugger opens and the machine pauses.
        locked(shared, [](SharedState& s) {
            frontend::commands::find_command(frontend::commands::CommandId::DebugOpen)->run(s);
            return 0;
        });
        // The window and the pause are awaited together, as they need not arrive in the same poll.
        if (!wait_for([&] { return !window_id("Quorlan — Debugger\"").empty() && locked(shared, [](SharedState& s) {
                                       return s.is_paused;
                                   }); })) {
            return std::string("debugger did not open paused");
        }
        const std::string id = window_id("Quorlan — Debugger\"");
        const auto type_line = [&](const std::string& line) {
            // Keys go to whichever control has the focus, so the frame's single-line text field,
            // the console's input, gets it first.
            on_gui<int>([] {
                std::vector<wxTextCtrl*> texts;
                collect(frame_titled("Quorlan — Debugger"), texts);
                for (wxTextCtrl* text : texts) {
                    if (!text->IsMultiLine()) text->SetFocus();
                }
                return 0;
            });
            // Real key presses go through the X server, 30 ms apart, after waiting for the window
            // to be active. The line stands in single quotes and so must not contain one.
            command(fmt::format("xdotool windowactivate --sync {} >/dev/null 2>&1; xdotool type --delay 30 '{}'; "
                                "xdotool key Return",
                                id, line));
        };
        // The loop starts at 0006h: di takes one byte, ld hl three and ld a two. Waiting for the
        // row makes sure the breakpoint is set before the machine continues.
        type_line("b 6");
        if (!wait_for([&] { return locked(shared, [](SharedState& s) { return s.breakpoint_rows.size() == 1; }); })) {
            return std::string("no breakpoint from the console");
        }
        type_line("c");
        if (!wait_for([&] {
                // is_paused may still be true from the opening, so the program counter is checked
                // along with it.
                return locked(shared, [](SharedState& s) { return s.is_paused && s.registers.pc == 6; });
            })) {
            return std::string("the breakpoint did not stop the machine");
        }
        type_line("help");
        // The text command is echoed by the emulation and appears later. The result isn't checked
        // here, since a missing echo shows up as a missing line in the report.
        wait_for([&] {
            return on_gui<bool>([] {
                std::vector<wxTextCtrl*> texts;
                collect(frame_titled("Quorlan — Debugger"), texts);
                for (wxTextCtrl* text : texts) {
                    if (utf8(text->GetValue()).find("> help\n") != std::string::npos) return true;
                }
                return false;
            });
        });
        // Reads all the controls in one visit to the GUI thread, in the order the tree holds them,
        // which is also the order of the expected lines.
        out += on_gui<std::string>([] {
            std::string seen;
            wxFrame* frame = frame_titled("Quorlan — Debugger");
            std::vector<wxTextCtrl*> texts;
            collect(frame, texts);
            for (wxTextCtrl* text : texts) {
                const std::string value = utf8(text->GetValue());
                // Seven characters from "PC:" cover the label and four hex digits, as in
                // "PC:0006".
                if (value.starts_with(" A:")) seen += "registers " + value.substr(value.find("PC:"), 7) + "\n";
                if (value.find("> help\n") != std::string::npos) seen += "console has help\n";
            }
            std::vector<wxStyledTextCtrl*> views;
            collect(frame, views);
            for (wxStyledTextCtrl* view : views) {
                for (int line = 0; line < view->GetLineCount(); ++line) {
                    // MarkerGet returns a bit mask, so the expected 3 means that markers 0 and 1
                    // are both on the line. Its first four characters are the address.
                    if (view->MarkerGet(line) != 0) {
                        seen += fmt::format("marker {} on \"{}\"\n", view->MarkerGet(line),
                                            utf8(view->GetLine(line)).substr(0, 4));
                    }
                }
            }
            return seen;
        });
        // The icon and the picture, once a busy machine has set and painted them.
        out += fmt::format("debugger icon {:d}\n", wait_for([&] { return has_app_icon(id); }));
        out += fmt::format("debugger screenshot close {:d}\n",
                           wait_for([&] { return screenshot_distance(id, "debugger_48k") < 0.01; }));
        return out;
    });
    if (report == "skip") GTEST_SKIP() << "no X display";
    EXPECT_EQ(report,
              "registers PC:0006\n"
              "console has help\n"
              "marker 3 on \"0006\"\n"
              "debugger icon 1\n"
              "debugger screenshot close 1\n");
}

TEST(DebuggerLive, NextSpritePatternsShowInTheViewer) {
    const std::string report =
        run_program({"--machine", "next"}, "tbblue_loader.rom", kNextProgram, [](SharedState& shared) {
            if (!wait_for([] { return !window_id("Quorlan — Next").empty(); })) return std::string("no main window");
            // The patterns are written in the first frame: once a frame is
            // published after the one seen now, they are there.
            const auto frame_of = [](SharedState& s) { return s.frame_image.get(); };
            // The pointer is only compared, not followed: a different one means that another frame
            // has been published.
            const auto* seen = locked(shared, frame_of);
            if (!wait_for([&] { return locked(shared, frame_of) != seen; })) return std::string("no frame");
            locked(shared, [](SharedState& s) {
                frontend::commands::find_command(frontend::commands::CommandId::ViewSpriteRam)->run(s);
                return 0;
            });
            if (!wait_for([&] {
                    // The closing quote asks for the exact title, and the snapshot must have
                    // arrived before its pixels can be read.
                    return !window_id("Quorlan — Sprite RAM\"").empty() &&
                           locked(shared, [](SharedState& s) { return s.sprite_snapshot != nullptr; });
                })) {
                return std::string("no sprite snapshot in an open viewer");
            }
            // Copies the pointer under the lock and reads the image through that copy after the
            // lock is released.
            const auto image = locked(shared, [](SharedState& s) { return s.sprite_snapshot; });
            std::string out = fmt::format("image {}x{}\n", image->width, image->height);
            // The top-left pixel of patterns 0 to 4, in cells of 34 pixels.
            for (std::size_t n = 0; n < 5; ++n) {
                // Three bytes make a pixel, so pattern 1 starts at byte 1 * 34 * 3 = 102 of the
                // top row. The image is 272 pixels wide, which is eight cells of 34, so all five
                // patterns lie in that row.
                const std::uint8_t* pixel = &image->pixels[n * 34 * 3];
                out += fmt::format("pattern {} {:02X}{:02X}{:02X}\n", n, pixel[0], pixel[1], pixel[2]);
            }
            const std::string id = window_id("Quorlan — Sprite RAM\"");
            out += fmt::format("viewer icon {:d}\n", wait_for([&] { return has_app_icon(id); }));
            out += fmt::format("viewer screenshot close {:d}\n",
                               wait_for([&] { return screenshot_distance(id, "sprites_next") < 0.01; }));
            return out;
        });
    if (report == "skip") GTEST_SKIP() << "no X display";
    // The first four colours are the palette entries the program set. Pattern 4 was filled with
    // the transparent index and shows as the dark grey 1E1E1E.
    EXPECT_EQ(report,
              "image 272x272\n"
              "pattern 0 FF0000\n"
              "pattern 1 00FF00\n"
              "pattern 2 0000FF\n"
              "pattern 3 FFFFFF\n"
              "pattern 4 1E1E1E\n"
              "viewer icon 1\n"
              "viewer screenshot close 1\n");
}

}  // namespace
}  // namespace desktop::debugger
