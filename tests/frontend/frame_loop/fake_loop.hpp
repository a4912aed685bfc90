#pragma once
// A frame loop around a scripted 48K: each run_frame plays the next step of
// a script (busy time on the fake clock, an unfinished frame, a break hit),
// and the machine records the input the loop hands it.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "debugger/remote/waker.hpp"
#include "frontend/frame_loop/clock.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/frame_loop/run.hpp"
#include "frontend/paged_view.hpp"
#include "machines/spectrum48k.hpp"
#include "support/broadcast.hpp"

namespace frontend::frame_loop {

using namespace std::chrono_literals;

class FakeClock final : public Clock {
public:
    Instant now() override { return now_; }
    // A sleep with a waker ends early when the next entry of `wakes_after`
    // falls inside it.
    bool sleep_for(Duration duration, const debugger::remote::Waker* waker) override {
        const bool woken = waker != nullptr && !wakes_after.empty() && wakes_after.front() < duration;
        if (woken) {
            duration = wakes_after.front();
            wakes_after.pop_front();
        }
        sleeps.push_back(duration);
        now_ += duration;
        return woken;
    }
    void advance(Duration duration) { now_ += duration; }

    std::vector<Duration> sleeps;
    std::deque<Duration> wakes_after;

private:
    Instant now_ = Instant{} + std::chrono::hours(1);
};

struct FrameStep {
    Duration busy{};
    bool completes = true;  // false: the frame stops early (an event or a hit)
    std::optional<debugger::BreakHit> hit;
    std::vector<machines::HookEvent> events;  // recorded during the frame
};

struct MouseCall {
    int x = 0;
    int y = 0;
    std::uint8_t buttons = 0;
    int wheel = 0;
    bool operator==(const MouseCall&) const = default;
};

class FakeMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;

    explicit FakeMachine(FakeClock* clock = nullptr)
        : Base({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}},
               std::array<machines::RomImage, 1>{rom_}),
          clock_(clock) {}

    // Played in order; once they are used up every frame completes at once.
    std::deque<FrameStep> steps;
    std::uint32_t frames = 0;
    std::uint32_t run_frame_calls = 0;
    std::uint32_t instructions_stepped = 0;
    std::uint16_t program_counter = 0x8000;
    std::vector<std::uint16_t> removed_breakpoints;
    std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 8>>> keyboards;  // frame, rows
    std::vector<MouseCall> mouse_calls;
    std::optional<nlohmann::ordered_json> capture_status;
    bool capture_active = false;
    std::vector<std::string> captures_finished;
    std::optional<machines::RgbImage> sprite_image;
    std::optional<std::uint8_t> page;  // 8 KB page, and bank, mapped at every address
    bool record_input = true;

    void run_frame() override {
        ++run_frame_calls;
        FrameStep step;
        if (!steps.empty()) {
            step = steps.front();
            steps.pop_front();
        }
        if (clock_) clock_->advance(step.busy);
        if (step.hit) hit_ = step.hit;
        queued_events.insert(queued_events.end(), step.events.begin(), step.events.end());
        if (step.completes) ++frames;
    }
    std::uint32_t step_instruction() override {
        ++instructions_stepped;
        return 4;
    }
    std::uint32_t frame_count() const override { return frames; }
    std::optional<debugger::BreakHit> take_break_hit() override { return std::exchange(hit_, std::nullopt); }
    std::uint16_t pc() const override { return program_counter; }
    machines::RegisterSnapshot registers() const override {
        machines::RegisterSnapshot snapshot;
        snapshot.pc = program_counter;
        return snapshot;
    }
    void remove_breakpoint(std::uint16_t id) override { removed_breakpoints.push_back(id); }
    void set_keyboard(const std::array<std::uint8_t, 8>& rows) override {
        if (record_input) keyboards.emplace_back(frames, rows);
    }
    void mouse_input(int x, int y, std::uint8_t buttons, int wheel) override {
        if (record_input) mouse_calls.push_back({x, y, buttons, wheel});
    }
    bool audio_capture_active() const override { return capture_active; }
    std::optional<nlohmann::ordered_json> audio_capture_status() const override { return capture_status; }
    std::optional<nlohmann::ordered_json> finish_audio_capture(std::string_view reason) override {
        captures_finished.emplace_back(reason);
        capture_active = false;
        return std::nullopt;
    }
    std::optional<machines::RgbImage> sprite_ram_image() const override { return sprite_image; }
    std::optional<std::uint8_t> mmu_page_at(std::uint16_t) const override { return page; }
    std::optional<std::uint8_t> bank_at(std::uint16_t address) const override {
        return page ? page : Base::bank_at(address);
    }
    const debugger::DebugView& debug_view() const override { return paged_view_; }

    // Script events, joysticks, program loads and the dot-command result.
    std::vector<machines::HookEvent> queued_events;
    std::vector<std::uint16_t> event_masks;  // one per set_event_hooks, with record_input
    std::array<machines::JoystickState, 2> joysticks{};
    std::vector<std::pair<machines::Path, std::array<std::uint8_t, 8>>> loads;  // with the keys held then
    machines::DotCommandResult dot_result{255, 0};

    // A mask of 0 drops the queued events, as the Next does.
    void set_event_hooks(std::uint16_t mask, std::optional<std::pair<std::uint16_t, std::uint16_t>>,
                         machines::IoWatch) override {
        if (record_input) event_masks.push_back(mask);
        if (mask == 0) queued_events.clear();
    }
    std::vector<machines::HookEvent> take_events() override { return std::exchange(queued_events, {}); }
    void set_joystick1(const machines::JoystickState& state) override { joysticks[0] = state; }
    void set_joystick2(const machines::JoystickState& state) override { joysticks[1] = state; }
    machines::Status load_snapshot_file(const machines::Path& path) override {
        loads.emplace_back(path, keyboards.empty() ? session::kAllKeysUp : keyboards.back().second);
        return {};
    }
    machines::DotCommandResult dot_command_result() const override { return dot_result; }

private:
    static inline const std::array<std::uint8_t, 16384> rom_{};
    FakeClock* clock_;
    std::optional<debugger::BreakHit> hit_;
    test_support::PagedView paged_view_{Base::debug_view(), page};
};

// A loop record with a fake machine and live event channels.
struct FakeLoop {
    FakeClock clock;
    FrameLoop loop;
    FakeMachine* machine = nullptr;
    std::unique_ptr<debugger::remote::BroadcastReceiver<debugger::remote::StopEvent>> stops;
    std::unique_ptr<debugger::remote::BroadcastReceiver<debugger::remote::ZqpEvent>> zqp;
    std::uint32_t passes = 0;
    std::uint32_t full_passes = 0;  // the pass after these sees `quit`
    std::vector<bool> served;       // debug activity per pass, false past its end
    std::function<void(std::uint32_t pass)> on_pass;  // at the start of each pass, from 1
    // For loops that take requests: the fake clock decides when it is set.
    std::shared_ptr<const debugger::remote::Waker> waker = [] {
        auto made = debugger::remote::Waker::create();
        return std::make_shared<const debugger::remote::Waker>(std::move(*made));
    }();

    FakeLoop() {
        loop.shared = std::make_shared<session::SharedState>();
        auto fake = std::make_unique<FakeMachine>(&clock);
        machine = fake.get();
        loop.machine = std::move(fake);
        loop.last_debug_activity = clock.now() - 1s;
        loop.stop_events.emplace(64);
        loop.zqp_events.emplace(64);
        stops = loop.stop_events->subscribe();
        zqp = loop.zqp_events->subscribe();
    }

    // Runs `full_passes` passes, then one that finds `quit` set.
    void run(const HitLookup& lookup = [](std::uint16_t, session::DebugSession&, machines::Machine&) {
        return HitVerdict{};
    }) {
        LoopServices services{&clock,
                              [this](FrameLoop& l) {
                                  const bool activity = passes < served.size() && served[passes];
                                  if (on_pass && passes < full_passes) on_pass(passes + 1);
                                  if (++passes > full_passes) {
                                      std::lock_guard lock(l.shared->mutex);
                                      l.shared->quit = true;
                                  }
                                  return activity;
                              },
                              lookup};
        frame_loop::run(loop, services);
    }

    std::vector<debugger::remote::StopEvent> stop_events() { return test_support::received_so_far(*stops); }
    std::vector<debugger::remote::ZqpEvent::Stopped> zqp_stops() {
        std::vector<debugger::remote::ZqpEvent::Stopped> out;
        for (const debugger::remote::ZqpEvent& event : test_support::received_so_far(*zqp)) {
            out.push_back(std::get<debugger::remote::ZqpEvent::Stopped>(event.event));
        }
        return out;
    }
};

}  // namespace frontend::frame_loop
