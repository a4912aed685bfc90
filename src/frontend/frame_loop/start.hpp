#pragma once
// The entry of the emulation side: waits out the first-run setup, checks the
// ROMs and the Next's boot card, builds the machine (showing why it failed and
// waiting for the fix when it cannot), applies the run options, restores a
// savestate or a cached boot state, starts --load, and hands the frame-loop
// state to `run`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/requests.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/gamepad/gamepad.hpp"
#include "frontend/config/config.hpp"
#include "frontend/run/args.hpp"
#include "frontend/run/build_machine.hpp"
#include "frontend/session/shared_state.hpp"

namespace frontend::frame_loop {

inline constexpr std::chrono::milliseconds kStartPollInterval{100};

// The debug clients' queues while start-up waits with no machine.
struct WaitingClients {
    debugger::remote::RequestReceiver<debugger::remote::DzrpRequest>& dzrp_requests;
    debugger::remote::RequestReceiver<debugger::remote::ZqpRequest>& zqp_requests;
    machines::MachineKind machine;  // the model start-up is to build
    std::string waiting_for;        // what start-up waits for, as the desktop shows it
};

// What start-up calls outside itself; `host` gives the real ones but the
// frame loop and the answers to the debug clients while no machine runs,
// which the program's entry supplies.
struct StartServices {
    // A sleep on the monotonic clock.
    std::function<void(std::chrono::milliseconds)> sleep;
    // `run::build_machine` with the host audio backend.
    std::function<common::Result<run::BuiltMachine>(
        machines::MachineKind kind, const std::optional<std::filesystem::path>& tape, bool open_audio,
        const std::optional<std::filesystem::path>& wav, const std::filesystem::path& rom_dir,
        const std::optional<std::filesystem::path>& sd0, const std::optional<std::filesystem::path>& sd1,
        std::uint16_t sd_read_only)>
        build;
    // The gamepad library, or none when it cannot be opened.
    std::function<std::unique_ptr<gamepad::GamepadSource>()> open_gamepads;
    // The frame loop; `host` leaves it empty.
    std::function<void(FrameLoop&)> run;
    // Answers what the debug clients asked while start-up waits (before
    // every sleep of its waits); `host` leaves it empty: they wait.
    std::function<void(WaitingClients&)> answer_without_machine;

    static StartServices host();
};

// Returns when the frame loop has ended, or without running anything when
// the program quits while start-up waits. A headless run has no desktop to
// answer a failed start: it gives up at once and gets false. False too when a
// recording (--wav, --wav-sources) was not written whole. The channel ends
// are those made with the debug servers; the script engine keeps a copy of
// `script_events`.
bool start(std::shared_ptr<session::SharedState> shared, run::Args args,
           debugger::remote::RequestReceiver<debugger::remote::DzrpRequest> dzrp_requests,
           debugger::remote::BroadcastSender<debugger::remote::StopEvent> stop_events,
           debugger::remote::RequestReceiver<debugger::remote::ZqpRequest> zqp_requests,
           debugger::remote::BroadcastSender<debugger::remote::ZqpEvent> zqp_events,
           debugger::remote::BroadcastSender<debugger::remote::ZqpEvent> script_events,
           const StartServices& services);

// Shows a failed start and waits for the answer, polling every 100 ms; the
// answer Preferences… opens the dialog on `page`. True when start-up must give
// up (the answer, or `quit`); false to try again.
bool wait_after_start_failure(session::SharedState& shared, const std::string& title, const std::string& body,
                              const std::function<void(std::chrono::milliseconds)>& sleep,
                              session::ui_action::PreferencesPage page = session::ui_action::PreferencesPage::General);

// Takes the ROM folder and the SD images that the configuration changed
// since `before` (in Preferences, say, or by a download); the rest of
// `args`, what the command line chose among it, stays.
void reload_setup_from_config(run::Args& args, const config::Config& before);

// What start-up says, and a switch to the Next from the desktop, when no card
// is set for slot 0: the title and the text.
inline constexpr std::string_view kNoBootCardTitle = "No bootable SD card";
std::string no_boot_card_text(bool slot1_present);

}  // namespace frontend::frame_loop
