#pragma once
// The GUI thread's 20 ms tick: it carries what the emulation reports into
// the windows, and the commands' pending actions and dialogs out.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/main_window/status_layout.hpp"
#include "desktop/main_window/status_texts.hpp"
#include "desktop/main_window/window_layer.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/update_check/update_check.hpp"
#include "machines/machine_kind.hpp"

namespace desktop::main_window {

using TickClock = std::chrono::steady_clock;

// Where the start-up update check leaves its offer for the tick.
using UpdateSlot = frontend::update_check::UpdateSlot;

struct FrameSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    bool operator==(const FrameSize&) const = default;
};

// The status bar's state between runs of the status refreshes.
struct StatusArea {
    machines::MachineKind layout_kind = machines::MachineKind::Spectrum48K;
    StatusLayout layout;
    int bar_width = -1;  // -1: place the pictures at the next run
    std::array<SdCounts, 2> sd_counts{};
    // The image name last warned about as corrupt; none while the slot is
    // empty or healthy, so that a nameless card is warned about too.
    std::array<std::optional<std::string>, 2> warned_card{};
    // The pause state the title, the toolbar and the speed field show; the
    // window is built showing a running emulation.
    bool paused_shown = false;
    // A passing notice the tape field shows in place of the media until then.
    std::string notice;
    TickClock::time_point notice_until{};
};

struct TickContext {
    std::shared_ptr<frontend::session::SharedState> shared;
    std::shared_ptr<UpdateSlot> update_slot;
    WindowLayer* windows = nullptr;
    std::function<TickClock::time_point()> now = [] { return TickClock::now(); };

    bool first_tick_done = false;
    // When the tick first found the frame not yet placed; dialogs wait for
    // the placement, or this long at most.
    std::optional<TickClock::time_point> placement_wait_start;
    bool dialogs_ready = false;
    bool placed_window_fitted = false;  // the frame was fitted to its screen once placed
    bool update_offer_taken = false;
    FrameSize frame_size;  // the emulated frame size last seen
    bool statusbar_shown = true;
    bool toolbar_shown = true;
    bool debugger_shown = false;
    bool sprite_window_shown = false;
    StatusArea status;

    TickClock::time_point last_sd_update;
    TickClock::time_point last_status_update;
    TickClock::time_point log_window_start;
    TickClock::duration tick_time_sum{};
    TickClock::duration longest_tick{};
    std::uint32_t tick_count = 0;
};

// The client area a machine's picture gets at scale 1.
FrameSize base_client_size(machines::MachineKind kind);
// The largest scale up to `scale` at which a picture of `base` fits `room`
// (1 when none does); `scale` when the room is unknown.
std::uint8_t fitting_scale(FrameSize base, std::uint8_t scale, std::optional<ClientSize> room);
// The client area of a window restored at `client` on a screen that leaves
// it `room`: cut to the room where it is larger (the picture letterboxes);
// unchanged where it fits or the room is unknown.
ClientSize fitted_client_size(ClientSize client, std::optional<ClientSize> room);

void ui_tick(TickContext& context);

// SD pictures, their tooltips and the corrupt-card warning.
void refresh_sd_status(TickContext& context);
// Title, status-bar texts, the pause tool, the layout after a machine
// switch, the menus.
void refresh_status_texts(TickContext& context);

}  // namespace desktop::main_window
