#pragma once
// The audio path of a classic machine (16K, 48K, 128K, +2A/+3): the beeper,
// the ring to the host output, the capture, and the end-of-frame mix of the
// beeper with the AY into one mono stream. The machine owns one, feeds the
// beeper through beeper() and its AY directly, and calls end_frame at the end
// of every frame; the AY stays in the machine and is passed in (null on the
// 16K and 48K).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/audio_capture.hpp"
#include "common/result.hpp"
#include "spectrum/audio_ring.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/beeper.hpp"

namespace spectrum {

struct ClassicAudioModel {
    std::uint32_t clock_hz;       // CPU clock the beeper's steps are stamped in
    std::uint32_t frame_tstates;  // T-states per frame
    bool has_ay;
    std::string_view label;  // machine name in capture summaries: "16k", "48k", "128k", "plus2a", "plus3"
};

inline constexpr ClassicAudioModel kAudio16K{3'500'000, 69'888, false, "16k"};
inline constexpr ClassicAudioModel kAudio48K{3'500'000, 69'888, false, "48k"};
inline constexpr ClassicAudioModel kAudio128K{3'546'900, 70'908, true, "128k"};
inline constexpr ClassicAudioModel kAudioPlus2A{3'546'900, 70'908, true, "plus2a"};
inline constexpr ClassicAudioModel kAudioPlus3{3'546'900, 70'908, true, "plus3"};

class ClassicAudio {
public:
    static constexpr std::uint32_t kDefaultSampleRate = 44100;

    explicit ClassicAudio(const ClassicAudioModel& model) : model_(model) {}

    // Builds the path at `sample_rate`: ends a running capture
    // ("audio_reconfigured"), makes a new ring and retunes the beeper and the
    // AY, keeping their inputs and registers. Returns the ring's consumer.
    AudioRing::Consumer configure(std::uint32_t sample_rate, Ay* ay);

    // The capturable sources, by index.
    std::vector<std::string> sources() const;

    // Starts a capture of one source (configuring 44,100 Hz when the path was
    // never built); the summary of the new capture.
    common::Result<nlohmann::ordered_json> start_capture(const std::filesystem::path& path, std::uint8_t source,
                                                         std::uint32_t frames, std::uint32_t frame_counter, Ay* ay);

    // The running capture's summary, else the last finished one's.
    std::optional<nlohmann::ordered_json> capture_status() const;
    bool capture_active() const { return capture_.active(); }
    std::optional<nlohmann::ordered_json> finish_capture(std::string_view reason);

    // Null until the path is configured: the machine then skips beeper calls.
    Beeper* beeper() { return beeper_ ? &*beeper_ : nullptr; }

    // End of frame: mixes the frame into the ring and the capture (or drops
    // the AY's samples when there is no path), then counts the capture's frame.
    void end_frame(Ay* ay, std::uint32_t frame_counter);

    const capture::AudioCapture& capture() const { return capture_; }

private:
    ClassicAudioModel model_;
    std::optional<Beeper> beeper_;
    std::optional<AudioRing::Producer> ring_;
    capture::AudioCapture capture_;
    std::vector<float> mixed_;  // the frame's mixed samples, for the ring and a capture of source 0
};

}  // namespace spectrum
