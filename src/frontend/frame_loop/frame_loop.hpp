#pragma once
// The emulation thread's frame-loop state: the running machine and everything
// the emulation keeps between frames. `start` builds it and hands it to `run`,
// which owns it until the program quits.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/remote/requests.hpp"
#include "debugger/script/script.hpp"
#include "frontend/audio/audio_output.hpp"
#include "frontend/config/config.hpp"
#include "frontend/gamepad/gamepad.hpp"
#include "frontend/gamepad/mapping.hpp"
#include "frontend/headless/input_script.hpp"
#include "frontend/nexload/boot_watch.hpp"
#include "frontend/run/args.hpp"
#include "frontend/run/build_machine.hpp"
#include "frontend/session/debug_session.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "frontend/zqp/events/events.hpp"
#include "machines/machine.hpp"
#include "machines/machine_kind.hpp"

namespace frontend::frame_loop {

// What `build_machine` returns beside the machine; replaced with it.
struct MachineExtras {
    std::optional<audio::AudioOutput> audio_output;  // kept so the host stream keeps running
    std::uint32_t sample_rate = run::kDefaultSampleRate;
};

// A --load program waiting for NextZXOS to settle.
struct PendingLoad {
    std::filesystem::path path;
    nexload::BootWatch boot;

    bool operator==(const PendingLoad&) const = default;
};

// The last .nexload dot-command result logged: kind and code.
using NexloadStatus = std::pair<std::uint8_t, std::uint8_t>;

// The menu-idle detector: the PC at the end of each pass that ran a script.
using IdleDetector = zqp::events::IdleState;

struct GamepadContext {
    std::unique_ptr<gamepad::GamepadSource> library;  // none without gamepad support
    config::Controller controller;  // per-device mappings and dead zone
    gamepad::Bindings default_bindings;
    std::uint32_t select_frames = 0;
    std::array<bool, 7> previous_navigation{};  // up, down, left, right, south, east, select
};

// The desktop's requests that would drop drive A's disk, held while the
// desktop asks what to do with the disk's unsaved changes.
struct DiskDroppers {
    std::optional<machines::MachineKind> machine;
    std::optional<std::uint64_t> client_switch;  // the machine is a client's switch with this sequence number
    std::optional<std::filesystem::path> open_path;
    std::optional<std::filesystem::path> disk_path;
    bool disk_eject = false;
    std::optional<std::filesystem::path> state_path;  // the desktop's Load State
    std::shared_ptr<zqp::StateLoad> client_state;  // a client's loadstate
};

struct FrameLoop {
    FrameLoop() = default;
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;
    ~FrameLoop();

    std::shared_ptr<session::SharedState> shared;
    std::unique_ptr<machines::Machine> machine;
    machines::MachineKind machine_kind = machines::MachineKind::Spectrum48K;
    std::optional<machines::MachineKind> client_machine_request;
    std::optional<bool> chosen_tape_mode;  // true = real time
    bool tape_play_sent = false;           // the machine was last told to play its tape
    run::Args args;
    session::DebugSession session;
    std::uint64_t shown_pauses = 0;  // the session's pause count the desktop's view shows
    std::uint64_t shown_breakpoint_changes = 0;  // the session's count the desktop's list shows
    std::optional<DiskDroppers> held_for_disk;
    // Drive A holds a disk write-protected because its file cannot be written.
    bool disk_protected_for_file = false;
    std::chrono::steady_clock::time_point last_debug_activity;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> frame_pool;
    MachineExtras machine_extras;
    // The recordings that failed, each told when it did, named again at the end.
    std::vector<std::string> not_written;

    std::optional<headless::KeyScript> key_script;
    std::optional<headless::MouseScript> mouse_script;

    std::shared_ptr<const debugger::remote::Waker> request_waker;  // set by every queued request
    std::optional<debugger::remote::RequestReceiver<debugger::remote::DzrpRequest>> dzrp_requests;
    std::optional<debugger::remote::BroadcastSender<debugger::remote::StopEvent>> stop_events;
    std::optional<debugger::remote::RequestReceiver<debugger::remote::ZqpRequest>> zqp_requests;
    std::optional<debugger::remote::BroadcastSender<debugger::remote::ZqpEvent>> zqp_events;
    // Replies put off by commands from any source, in the order they came;
    // each sends or shows its reply itself.
    std::vector<zqp::LaterReply> waiting_replies;
    // Clients' savestates that wait for a changed disk to be settled.
    std::vector<std::shared_ptr<zqp::StateLoad>> client_state_loads;

    std::unique_ptr<debugger::script::Script> script;
    IdleDetector idle;

    std::optional<PendingLoad> pending_load;
    std::optional<NexloadStatus> nexload_status;
    std::optional<std::uint64_t> boot_cache_key;

    GamepadContext gamepads;
};

}  // namespace frontend::frame_loop
