/*
 * Builds the Controller tab and edits a working copy of the controller configuration through it.
 * Button and choice handlers change the copy and then redraw the port and binding texts from it,
 * so the widgets hold no settings of their own. Binding an input is a round trip through the
 * shared state: a button raises the capture flag, and a repeating timer collects the captured
 * input and lowers the flag again. The handlers hold only weak references to the editor, so they
 * do nothing once its owner has released it.
 */
#include "desktop/preferences/controller_page.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "frontend/gamepad/mapping.hpp"

namespace desktop::preferences {

namespace {

using frontend::config::Controller;
using frontend::config::DeviceMapping;
using frontend::gamepad::kActions;

// Indexed by row in step with kActions, so both must keep the same order.
constexpr std::array<const char*, 8> kActionLabels = {"Up", "Down", "Left", "Right", "Fire (B)", "Fire 2 (C)", "A", "Start"};
// Indexed by the port choice's selection, so the order must match the entries Left, Right, None
// added there.
constexpr std::array<const char*, 3> kPorts = {"left", "right", "none"};

wxString text(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// Falls back to the first device when nothing is selected, which needs a device list that is not
// empty; the page builder returns before adding any handler when it is.
std::size_t selected_device(const ControllerEditor& editor) {
    const int selection = editor.device_choice->GetSelection();
    return selection == wxNOT_FOUND ? 0 : static_cast<std::size_t>(selection);
}

const std::string& device_name(const ControllerEditor& editor) { return editor.devices[selected_device(editor)]; }

void refresh(ControllerEditor& editor) {
    const std::string& device = device_name(editor);
    const auto found = editor.working.devices.find(device);
    // Index 2 is "none", which also stands for a device without a mapping and for any port text
    // other than left or right.
    int port = 2;
    if (found != editor.working.devices.end()) {
        if (found->second.port == "right") port = 1;
        else if (found->second.port == "left") port = 0;
    }
    // Setting the selection from code sends no choice event, so this does not run set_device_port
    // again.
    editor.port_choice->SetSelection(port);
    const std::array<std::string, 8> texts = binding_texts(editor.working, device);
    for (std::size_t row = 0; row < texts.size(); ++row) editor.binding_texts[row]->SetLabel(text(texts[row]));
}

void set_device_port(ControllerEditor& editor) {
    const int selection = editor.port_choice->GetSelection();
    const std::string port = selection == wxNOT_FOUND ? "none" : kPorts[static_cast<std::size_t>(selection)];
    const std::string& device = device_name(editor);
    // Left and right belong to one device each: if pad A has "left" and B is given "left", A drops
    // to "none". Any number of devices may have "none", so that choice displaces nobody.
    if (port != "none") {
        for (auto& [name, mapping] : editor.working.devices) {
            if (name != device && mapping.port == port) mapping.port = "none";
        }
    }
    // Creates the mapping if the device had none. The device reference points into editor.devices,
    // so the insertion does not disturb it.
    editor.working.devices[device].port = port;
    refresh(editor);
}

void start_binding_capture(ControllerEditor& editor, std::size_t row) {
    {
        std::lock_guard lock(editor.shared->mutex);
        // Clears an input left from before under the same lock that raises the flag, so it cannot
        // be taken for the answer to this request.
        editor.shared->captured_input.reset();
        editor.shared->capture_gamepad_input = true;
    }
    editor.pending = std::string(kActions[row]);
    editor.binding_texts[row]->SetLabel(text("Press…"));
}

void poll_binding_capture(ControllerEditor& editor) {
    if (!editor.pending) return;
    std::optional<frontend::session::CapturedInput> captured;
    {
        std::lock_guard lock(editor.shared->mutex);
        // Takes the input out so that it is used once; the lock is released before the editor and
        // widgets are touched.
        captured = frontend::session::take(editor.shared->captured_input);
    }
    if (!captured) return;
    // The selected device learns the input, whichever pad produced it.
    editor.working.devices[device_name(editor)].bindings[*editor.pending] = {captured->input};
    // The one-entry list stored above replaces all earlier inputs of the action. Clearing pending
    // makes later timer ticks return at once.
    editor.pending.reset();
    {
        std::lock_guard lock(editor.shared->mutex);
        editor.shared->capture_gamepad_input = false;
    }
    refresh(editor);
}

void reset_device_bindings(ControllerEditor& editor) {
    // Stores the defaults as explicit bindings and leaves the device's port as it is.
    editor.working.devices[device_name(editor)].bindings = frontend::gamepad::default_gamepad_bindings();
    refresh(editor);
}

}  // namespace

// Connected pads come first in their own order, then configured ones that are absent: connected
// {X} with configured {X, Y} gives X, Y.
std::vector<std::string> controller_devices(const std::vector<std::string>& connected, const Controller& controller) {
    std::vector<std::string> devices = connected;
    for (const auto& [name, mapping] : controller.devices) {
        if (std::find(connected.begin(), connected.end(), name) == connected.end()) devices.push_back(name);
    }
    return devices;
}

std::array<std::string, 8> binding_texts(const Controller& controller, const std::string& device) {
    const frontend::gamepad::Bindings defaults = frontend::gamepad::default_gamepad_bindings();
    const auto found = controller.devices.find(device);
    std::array<std::string, 8> texts;
    for (std::size_t row = 0; row < kActions.size(); ++row) {
        const std::string action(kActions[row]);
        // Decided per action, so a device with one binding of its own still shows the defaults in
        // its other rows. Several inputs are joined, as in "a / b".
        if (found != controller.devices.end() && found->second.bindings.contains(action)) {
            texts[row] = fmt::format("{}", fmt::join(found->second.bindings.at(action), " / "));
        } else if (defaults.contains(action)) {
            texts[row] = fmt::format("{}", fmt::join(defaults.at(action), " / "));
        } else {
            texts[row] = "—";
        }
    }
    return texts;
}

ControllerPage build_controller_page(wxNotebook& notebook, const Controller& controller,
                                     std::shared_ptr<frontend::session::SharedState> shared) {
    auto* page = new wxPanel(&notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(sizer);
    notebook.AddPage(page, "Controller");

    ControllerPage built;
    built.editor = std::make_shared<ControllerEditor>();
    ControllerEditor& editor = *built.editor;
    editor.shared = shared;
    editor.working = controller;
    built.timer = std::make_unique<wxTimer>();
    std::vector<std::string> connected;
    {
        std::lock_guard lock(shared->mutex);
        // A copy taken once, so pads connected later do not appear on this page.
        connected = shared->pad_names;
    }
    editor.devices = controller_devices(connected, controller);
    if (editor.devices.empty()) {
        sizer->Add(new wxStaticText(page, wxID_ANY, "No controllers detected.\nConnect a gamepad and reopen Preferences."),
                   0, wxALL, 10);
        // The timer is returned unstarted and the editor's widget pointers stay unset, as no
        // handler exists to use them.
        return built;
    }

    wxArrayString names;
    for (const std::string& name : editor.devices) names.Add(text(name));
    const auto caption = [&](const char* label, wxWindow* control) {
        sizer->Add(new wxStaticText(page, wxID_ANY, text(label)), 0, wxLEFT | wxTOP, 6);
        sizer->Add(control, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    };
    editor.device_choice = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, names, 0,
                                        wxDefaultValidator, "controller_device");
    editor.device_choice->SetSelection(0);
    caption("Device", editor.device_choice);
    wxArrayString ports;
    for (const char* port : {"Left", "Right", "None"}) ports.Add(port);
    editor.port_choice =
        new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, ports, 0, wxDefaultValidator, "controller_port");
    caption("Emulated port (one device per port)", editor.port_choice);

    // The returned page owns the editor; a strong reference in the handlers would keep it alive as
    // long as the widgets.
    std::weak_ptr<ControllerEditor> weak = built.editor;
    for (std::size_t row = 0; row < kActions.size(); ++row) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(new wxStaticText(page, wxID_ANY, kActionLabels[row]), 2, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        editor.binding_texts[row] = new wxStaticText(page, wxID_ANY, text("—"), wxDefaultPosition, wxDefaultSize, 0,
                                                     fmt::format("binding_{}", kActions[row]));
        line->Add(editor.binding_texts[row], 3, wxALIGN_CENTER_VERTICAL);
        auto* bind = new wxButton(page, wxID_ANY, "Bind", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                  fmt::format("bind_{}", kActions[row]));
        bind->Bind(wxEVT_BUTTON, [weak, row](wxCommandEvent&) {
            if (auto editor = weak.lock()) start_binding_capture(*editor, row);
        });
        line->Add(bind, 0, wxALL, 2);
        sizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    }
    auto* reset = new wxButton(page, wxID_ANY, "Reset device to defaults", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "controller_reset");
    sizer->Add(reset, 0, wxLEFT | wxTOP, 8);

    // Has to follow the creation of the port choice and all binding texts, since it writes to each
    // of them.
    refresh(editor);
    editor.device_choice->Bind(wxEVT_CHOICE, [weak](wxCommandEvent&) {
        if (auto editor = weak.lock()) refresh(*editor);
    });
    editor.port_choice->Bind(wxEVT_CHOICE, [weak](wxCommandEvent&) {
        if (auto editor = weak.lock()) set_device_port(*editor);
    });
    reset->Bind(wxEVT_BUTTON, [weak](wxCommandEvent&) {
        if (auto editor = weak.lock()) reset_device_bindings(*editor);
    });
    built.timer->Bind(wxEVT_TIMER, [weak](wxTimerEvent&) {
        if (auto editor = weak.lock()) poll_binding_capture(*editor);
    });
    // Timer events arrive on the GUI thread like the other handlers, so the editor's own fields
    // need no lock.
    built.timer->Start(kCapturePollMs, wxTIMER_CONTINUOUS);
    return built;
}

}  // namespace desktop::preferences
