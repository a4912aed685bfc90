/*
 * Lets tests check which operations a caller performs, and in what order, by comparing plain
 * strings. The overrides turn their arguments into a line and hand it to record(), which stores it
 * and then tells the hook. Some pass the call on to the base class afterwards, so the 48K
 * underneath really changes; others stop there or return a ready answer. The flag given at
 * construction decides the reported kind and how the trace operations answer.
 */
#pragma once
// A 48K that records the run-option operations made on it, in order, and
// those a machine switch makes (sound, SD images, its own drop); `on_call`
// sees each as it happens. With `next_traces` it calls itself a Next and
// answers the two trace operations as the Next does (the trace file is
// created or emptied), else as a classic machine.

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "machines/spectrum48k.hpp"

namespace frontend::run {

class RecordingMachine final : public machines::ClassicMachine<machines::SpectrumBus> {
public:
    using Base = machines::ClassicMachine<machines::SpectrumBus>;

    explicit RecordingMachine(bool next_traces = false)
        : Base({machines::MachineKind::Spectrum48K, spectrum::kAudio48K, true, {}},
               std::array<machines::RomImage, 1>{rom_}),
          next_traces_(next_traces) {}

    // Only the hook hears of this, since the list of calls is destroyed with the machine. The hook
    // is still usable here because members outlive the destructor's body.
    ~RecordingMachine() override {
        if (on_call) on_call("dropped");
    }

    machines::MachineKind kind() const override {
        return next_traces_ ? machines::MachineKind::SpectrumNext : Base::kind();
    }

    std::vector<std::string> calls;
    std::function<void(const std::string&)> on_call;
    // Keeps the attached endpoint alive and within reach of the test; attaching none clears it.
    std::unique_ptr<next::SerialEndpoint> uart;

    void set_tape_mode(std::uint8_t mode) override {
        record("set_tape_mode {}", mode);
        Base::set_tape_mode(mode);
    }
    void cue_tape() override { record("cue_tape"); }
    void set_cpu_speed(std::uint8_t speed) override { record("set_cpu_speed {}", speed); }
    void set_mem_wait(bool enabled) override { record("set_mem_wait {}", enabled); }
    void set_im2_daisy(bool enabled) override { record("set_im2_daisy {}", enabled); }
    void set_rtc_fitted(bool fitted) override { record("set_rtc_fitted {}", fitted); }
    void attach_uart(std::unique_ptr<next::SerialEndpoint> endpoint) override {
        record("attach_uart {}", endpoint ? "endpoint" : "none");
        uart = std::move(endpoint);
    }
    // Reports success without looking at the folder, so the path need not exist.
    machines::Status start_wav_sources(const machines::Path& folder) override {
        record("start_wav_sources {}", folder.string());
        return {};
    }
    void set_mix_levels(const std::array<float, 4>& gains) override {
        record("set_mix_levels {} {} {} {}", gains[0], gains[1], gains[2], gains[3]);
    }
    void set_mouse_enabled(bool enabled) override { record("set_mouse_enabled {}", enabled); }
    void set_next_joysticks(std::uint8_t left, std::uint8_t right) override {
        record("set_next_joysticks {} {}", left, right);
    }
    void set_kempston_enabled(bool enabled) override {
        record("set_kempston_enabled {}", enabled);
        Base::set_kempston_enabled(enabled);
    }
    void set_joystick_interface(std::uint8_t interface) override {
        record("set_joystick_interface {}", interface);
        Base::set_joystick_interface(interface);
    }
    common::Result<bool> open_pc_trace(const machines::Path& path) override {
        record("open_pc_trace {}", path.string());
        if (!next_traces_) return Base::open_pc_trace(path);
        // Mode "w" creates the file or empties an existing one, and it is closed again with
        // nothing written.
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) return common::errno_error();
        std::fclose(file);
        return true;
    }
    void set_pc_trace_range(std::uint32_t first, std::uint32_t last) override {
        record("set_pc_trace_range {} {}", first, last);
    }
    bool enable_esxdos_trace() override {
        record("enable_esxdos_trace");
        // With the flag set the base class is not asked at all.
        return next_traces_ || Base::enable_esxdos_trace();
    }
    spectrum::AudioRing::Consumer configure_audio(std::uint32_t sample_rate) override {
        record("configure_audio {}", sample_rate);
        // Must be passed on, as the caller needs the reading end of a real ring.
        return Base::configure_audio(sample_rate);
    }
    void release_sd_images() override { record("release_sd_images"); }
    void retake_sd_images() override { record("retake_sd_images"); }
    machines::Status load_sld(std::span<const machines::Path> paths) override {
        std::string names;
        // Each name brings its own leading space, which is why the format below has none: two
        // files give "load_sld a.sld b.sld", an empty list just "load_sld". Folders are dropped,
        // so the lines do not depend on scratch paths.
        for (const machines::Path& path : paths) names += " " + path.filename().string();
        record("load_sld{}", names);
        return Base::load_sld(paths);
    }
    machines::Status load_symbol_file(const machines::Path& path) override {
        record("load_symbol_file {}", path.filename().string());
        return Base::load_symbol_file(path);
    }

private:
    // Values appear as fmt prints them, and expected lines must match that: 1.0f becomes 1, 0.5f
    // stays 0.5, and a bool becomes true or false.
    template <class... T>
    void record(fmt::format_string<T...> format, T&&... values) {
        calls.push_back(fmt::format(format, std::forward<T>(values)...));
        // The line is stored first, so a hook that looks at the list finds the current call at its
        // end.
        if (on_call) on_call(calls.back());
    }

    // Static because the base class constructor receives it before this class's own members are
    // initialised.
    static inline const std::array<std::uint8_t, 16384> rom_{};
    bool next_traces_;
};

}  // namespace frontend::run
