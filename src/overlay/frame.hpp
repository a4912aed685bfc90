#pragma once
// One overlay frame: the first open page of message, browser, setup,
// settings and main menu takes the frame's input, draws itself and reports
// its result. The pages' states belong to the host and are lent for the frame;
// the frame keeps nothing of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "frontend/session/shared_state.hpp"
#include "overlay/browser.hpp"
#include "overlay/menu.hpp"
#include "overlay/message_page.hpp"
#include "overlay/settings/settings_page.hpp"
#include "overlay/settings_page.hpp"
#include "overlay/setup_page.hpp"
#include "overlay/ui.hpp"

namespace overlay {

// The message page the host keeps and its button cursor (none on the frame
// the page opens).
struct MessageSlot {
    std::optional<MessagePage> page;
    std::optional<std::uint64_t> cursor;
};

struct OverlayInputs {
    std::span<const std::uint8_t> codes;
    std::span<const std::uint32_t> typed;

    MessageSlot* message = nullptr;
    std::optional<std::uint64_t> message_result;  // the chosen button

    BrowserState* browser = nullptr;  // none while closed
    std::string_view browser_heading;
    BrowserResult browser_result;

    SetupPageState* setup = nullptr;  // none while closed
    std::shared_ptr<frontend::session::SharedState> shared;  // for the download job
    SetupResult setup_result = SetupResult::Nothing;

    settings::SettingsPageState* settings = nullptr;  // shown unless its mode is Hidden
    std::span<const frontend::settings::SettingsPage> settings_pages;
    settings::SettingsOutcome settings_outcome;

    OverlayMenu* menu = nullptr;
    std::span<const OverlayMenuGroup> groups;
    std::span<const frontend::session::DebugEndpoint> endpoints;
    std::int32_t menu_result = kMenuNothing;
};

// Runs inside a frame of `ui`, whose focus takes the same codes and typed input.
// Outside text editing, typed Escape and Backspace count as Back and typed Left
// and Right as the navigation codes of the same name.
void overlay_frame_ui(Ui& ui, OverlayInputs& inputs);

}  // namespace overlay
