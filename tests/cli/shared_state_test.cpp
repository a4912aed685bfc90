/*
 * Checks how create_shared_state turns run arguments into the state a session starts from. The
 * first test sets many arguments at once and compares the fields they land in, beside some
 * starting values that no argument touches. The second walks a table of special rules, each row
 * pairing a function that edits default arguments with a predicate over the state built from them.
 */
#include "cli/shared_state.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace cli {
namespace {

using frontend::session::CursorMode;
using machines::MachineKind;
using frontend::run::Args;
using frontend::run::Path;

TEST(CreateSharedState, CopiesTheRunArgumentsOverTheInitialValues) {
    Args args;
    args.machine = MachineKind::SpectrumNext;
    // Scale and scanlines lie above what the state accepts: 9 comes out as 4 and 7 as 3 below, so
    // the limits are tested along with the copying.
    args.view.scale = 9;
    args.view.scanlines = 7;
    args.view.maintain_aspect = false;
    args.view.autohide_statusbar = true;
    args.overlay_zoom = 1.5f;
    args.mouse_enabled = false;
    args.window = frontend::config::Window{10, 20, 800, 600};
    args.sd0 = "/cards/a.img";
    // The path goes to slot 0 and the read-only flag to slot 1, so swapped slot indexes would fail
    // the checks below.
    args.sd1_read_only = true;
    args.roms_missing = true;

    const auto shared = create_shared_state(args);
    EXPECT_EQ(shared->current_machine, MachineKind::SpectrumNext);
    // No argument sets the cursor mode here; it follows from the machine.
    EXPECT_EQ(shared->cursor_mode, CursorMode::NextNavigation);
    EXPECT_EQ(shared->scale, 4);
    EXPECT_EQ(shared->scanlines, 3);
    EXPECT_FALSE(shared->maintain_aspect);
    EXPECT_TRUE(shared->autohide_statusbar);
    EXPECT_TRUE(shared->show_statusbar);
    EXPECT_FALSE(shared->player_mode);
    EXPECT_EQ(shared->overlay_zoom, 1.5f);
    EXPECT_FALSE(shared->mouse_enabled);
    EXPECT_EQ(shared->initial_window, (frontend::config::Window{10, 20, 800, 600}));
    EXPECT_EQ(shared->sd_card_paths[0], std::optional<Path>("/cards/a.img"));
    EXPECT_FALSE(shared->sd_card_paths[1]);
    EXPECT_EQ(shared->sd_read_only, (std::array<bool, 2>{false, true}));
    EXPECT_TRUE(shared->roms_missing);
    // The initial values stand beside them.
    EXPECT_EQ(shared->frame_image->size(), 312'576u);
    EXPECT_EQ(shared->speed_percent, 100u);
    EXPECT_EQ(shared->memory_view_address, 0x4000);
    EXPECT_FALSE(shared->quit);
}

TEST(CreateSharedState, RuleTable) {
    struct Case {
        const char* what;
        void (*set)(Args&);
        bool (*holds)(const frontend::session::SharedState&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointers in Case.
    const Case cases[] = {
        {"a scale of 0 reads as 1", [](Args& a) { a.view.scale = 0; },
         [](const frontend::session::SharedState& s) { return s.scale == 1; }},
        {"classic machines map the cursor keys to the Sinclair joystick",
         [](Args& a) { a.machine = MachineKind::Spectrum128K; },
         [](const frontend::session::SharedState& s) { return s.cursor_mode == CursorMode::SinclairJoystick; }},
        {"--player: full screen without bars",
         [](Args& a) { a.player = true; },
         [](const frontend::session::SharedState& s) {
             return s.player_mode && s.fullscreen && !s.show_statusbar && !s.show_toolbar;
         }},
        {"--sd-ro opens both slots read-only", [](Args& a) { a.sd_read_only = true; },
         [](const frontend::session::SharedState& s) { return s.sd_read_only == std::array<bool, 2>{true, true}; }},
        {"missing ROMs are not a desktop matter in a headless run",
         [](Args& a) { a.roms_missing = true, a.headless = true; },
         [](const frontend::session::SharedState& s) { return !s.roms_missing; }},
    };
    for (const Case& c : cases) {
        // Fresh arguments for each row keep one row's change out of the next.
        Args args;
        c.set(args);
        EXPECT_TRUE(c.holds(*create_shared_state(args))) << c.what;
    }
}

}  // namespace
}  // namespace cli
