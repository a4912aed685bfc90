/*
 * Overrides on a real Spectrum machine append a line of text per call to one list, which a test
 * compares with the sequence it expects. Operations that can fail go through a helper that logs
 * first and then looks the name up in the set of failures; the rest go through a formatting
 * helper. Most overrides stop there and leave the emulated machine unchanged, but reset, the
 * breakpoint calls and the instruction step also do the real work. A test changes the shared state
 * under its mutex, runs a pass, then reads the recorded calls and the stop events.
 */
#pragma once
// A 48K that records every machine operation the request phase makes, in
// order, and fails those named in `failing` with "<operation> failed"; and a
// frame-loop record around it whose passes apply requests without frames.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "debugger/remote/broadcast.hpp"
#include "debugger/remote/events.hpp"
#include "frontend/frame_loop/machine_loop.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "machines/spectrum48k.hpp"

namespace frontend::frame_loop {

class RequestMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;
    using Status = machines::Status;

    // The ROM list comes from a static function because the base is constructed before the members
    // of this class exist.
    RequestMachine() : Base({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}}, roms()) {}

    // An entry is the operation's name, then a space and its arguments if it has any, as in
    // "insert_media 1 game.dsk".
    std::vector<std::string> calls;
    // Holds bare names without arguments. Only operations that go through outcome() look here, so
    // adding "reset" changes nothing.
    std::set<std::string> failing;

    void set_mix_levels(const std::array<float, 4>& gains) override {
        record("set_mix_levels {} {} {} {}", gains[0], gains[1], gains[2], gains[3]);
    }
    void set_mouse_enabled(bool enabled) override { record("set_mouse_enabled {}", enabled); }
    // fmt prints a uint8_t as a number, not as a character, so the arguments 1 and 2 read
    // "set_next_joysticks 1 2".
    void set_next_joysticks(std::uint8_t left, std::uint8_t right) override {
        record("set_next_joysticks {} {}", left, right);
    }
    void set_kempston_enabled(bool enabled) override { record("set_kempston_enabled {}", enabled); }
    void set_joystick_interface(std::uint8_t interface) override { record("set_joystick_interface {}", interface); }
    void reset() override {
        record("reset");
        Base::reset();
    }
    void hotkey(machines::HotkeyAction action) override { record("hotkey {}", static_cast<int>(action)); }
    Status load_snapshot_file(const machines::Path& path) override {
        return outcome("load_snapshot_file", path.string());
    }
    Status insert_tape(const machines::Path& path) override { return outcome("insert_tape", path.string()); }
    Status insert_media(std::uint8_t slot, const machines::Path& path) override {
        return outcome("insert_media", fmt::format("{} {}", slot, path.string()));
    }
    common::Result<machines::Bytes> save_state(bool compress) override {
        // Despite its name, the status converts to true on success; the negation picks the failure
        // and moves its error into the result.
        if (auto failed = outcome("save_state", fmt::format("{}", compress)); !failed) return failed.take_error();
        return machines::Bytes{'Q', 'S', 'T'};
    }
    // The bytes go into the log as characters, so the state that save_state() returns is recorded
    // as "load_state QST".
    Status load_state(std::span<const std::uint8_t> bytes) override {
        return outcome("load_state", std::string(bytes.begin(), bytes.end()));
    }
    Status rewind_tape() override { return outcome("rewind_tape", ""); }
    void set_tape_mode(std::uint8_t mode) override { record("set_tape_mode {}", mode); }
    void set_tape_playing(bool playing) override { record("set_tape_playing {}", playing); }
    void eject_media(std::uint8_t slot) override { record("eject_media {}", slot); }
    Status save_disk(const machines::Path& path) override { return outcome("save_disk", path.string()); }
    bool flip_disk() override {
        record("flip_disk");
        return true;
    }
    void set_disk_write_protect(bool protect) override { record("set_disk_write_protect {}", protect); }
    // It has SD slots, as the Next has.
    nlohmann::json sd_status() const override { return {{"supported", true}}; }
    Status attach_sd(std::uint8_t slot, const machines::Path& path, bool read_only) override {
        return outcome("attach_sd", fmt::format("{} {} {}", slot, path.string(), read_only));
    }
    void eject_sd(std::uint8_t slot) override { record("eject_sd {}", slot); }
    Status reformat_sd(std::uint8_t slot) override { return outcome("reformat_sd", fmt::format("{}", slot)); }
    void flush_sd(std::uint8_t slot) override { record("flush_sd {}", slot); }
    // Only the address in b is logged, as four hex digits. The id comes from the base machine, so
    // remove_breakpoint() can be given it later.
    std::uint16_t add_breakpoint(const debugger::BreakpointSpec& breakpoint) override {
        record("add_breakpoint {:04X}", breakpoint.b);
        return Base::add_breakpoint(breakpoint);
    }
    void remove_breakpoint(std::uint16_t id) override {
        record("remove_breakpoint {}", id);
        Base::remove_breakpoint(id);
    }
    void set_breakpoints_active(bool active) override {
        record("set_breakpoints_active {}", active);
        Base::set_breakpoints_active(active);
    }
    std::uint32_t step_instruction() override {
        record("step_instruction");
        return Base::step_instruction();
    }

private:
    template <class... T>
    void record(fmt::format_string<T...> format, T&&... values) {
        calls.push_back(fmt::format(format, std::forward<T>(values)...));
    }
    // The call is logged before the failure is decided, so a failed operation still appears in the
    // list. With "save_disk" in the set, saving to a.dsk logs "save_disk a.dsk" and returns the
    // error "save_disk failed".
    Status outcome(const std::string& operation, const std::string& arguments) {
        calls.push_back(arguments.empty() ? operation : operation + " " + arguments);
        if (failing.contains(operation)) return common::Error(operation + " failed");
        return {};
    }
    static std::span<const machines::RomImage> roms() {
        // Static, because the returned span refers to storage that must outlast this call.
        static const std::array<std::uint8_t, 16384> rom{};
        static const std::array<machines::RomImage, 1> images{rom};
        return images;
    }
};

// A loop record whose passes run only the request phase.
struct RequestLoop : MachineLoop<RequestMachine> {
    // Intake, the desktop's requests, then the debugger's.
    void pass() {
        DesktopIntake intake = take_desktop_requests(loop);
        apply_desktop_requests(loop, intake);
        apply_debugger_request(loop);
    }

    template <class F>
    void edit(F&& change) {
        std::lock_guard lock(loop.shared->mutex);
        change(*loop.shared);
    }

    // Receiving removes the events, so a second call counts only the stops since the first. Any
    // result other than a stop event ends the count.
    std::size_t stop_count() {
        std::size_t count = 0;
        while (std::holds_alternative<debugger::remote::StopEvent>(stops->try_receive())) ++count;
        return count;
    }
};

}  // namespace frontend::frame_loop
