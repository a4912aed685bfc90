#pragma once
// The Preferences' Controller page: which Next joystick port each gamepad
// drives and which of its inputs act as each joystick action. It edits a
// working copy of the configuration's controller section, which the dialog
// applies on OK. A binding is learnt by asking the emulation thread for the
// next gamepad input it sees and polling for it.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/config/config.hpp"
#include "frontend/session/shared_state.hpp"

class wxChoice;
class wxNotebook;
class wxStaticText;
class wxTimer;

namespace desktop::preferences {

inline constexpr int kCapturePollMs = 60;

struct ControllerEditor {
    std::shared_ptr<frontend::session::SharedState> shared;
    frontend::config::Controller working;
    std::vector<std::string> devices;       // connected pads, then configured ones
    std::optional<std::string> pending;     // the action waiting for an input
    wxChoice* device_choice = nullptr;      // none without devices
    wxChoice* port_choice = nullptr;
    std::array<wxStaticText*, 8> binding_texts{};
};

struct ControllerPage {
    std::shared_ptr<ControllerEditor> editor;
    std::unique_ptr<wxTimer> timer;  // runs only when there are devices
};

// Adds the page to the notebook.
ControllerPage build_controller_page(wxNotebook& notebook, const frontend::config::Controller& controller,
                                     std::shared_ptr<frontend::session::SharedState> shared);

// The device list: the connected pads in their order, then each configured
// name not among them.
std::vector<std::string> controller_devices(const std::vector<std::string>& connected,
                                            const frontend::config::Controller& controller);

// The texts of the eight binding rows for a device: its own list joined with
// " / " where it has the action, else the default list, else "—".
std::array<std::string, 8> binding_texts(const frontend::config::Controller& controller, const std::string& device);

}  // namespace desktop::preferences
