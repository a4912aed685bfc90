#pragma once
// Records a number of frames of one of a machine's audio sources into a new
// 32-bit float WAVE file, with a status that reads back as JSON.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/wav_writer.hpp"
#include "common/result.hpp"

namespace capture {

// Source codes: 0 mixed, 1 beeper, 2 ay, 3 dac.
std::string_view audio_source_name(std::uint8_t source);

struct CaptureStatus {
    std::filesystem::path path;
    std::string machine;
    std::uint8_t source = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::string sample_format;
    std::string source_stage;
    std::uint32_t start_frame = 0;
    std::uint32_t end_frame = 0;
    std::uint32_t requested_frames = 0;
    std::uint32_t executed_frames = 0;
    std::uint32_t sample_frames = 0;
    bool active = false;
    std::optional<std::string> reason;
    std::optional<std::string> error;
};

class AudioCapture {
public:
    static constexpr std::uint32_t kMaxFrames = 10000;
    static constexpr std::uint32_t kMaxSampleRate = 192000;

    // Starts recording `source` into the new file `path` for `frames` frames,
    // at the stored sample rate. On failure nothing changes.
    common::Result<CaptureStatus> start(const std::filesystem::path& path, std::uint8_t source,
                                        std::uint16_t channels, std::string machine, std::uint32_t start_frame,
                                        std::uint32_t frames);

    // One frame's interleaved samples of `source`; ignored unless that source
    // is being recorded. A write error ends the capture ("recording_error").
    void write_source(std::uint8_t source, std::span<const float> samples);

    // Counts a recorded frame, called after the frame's samples were written;
    // ends the capture at its requested count ("frame_limit").
    void end_frame(std::uint32_t frame_counter);

    // Ends the running capture, if any, with `reason`.
    void finish(std::string_view reason);

    // The machine's output rate, used by later captures.
    void set_sample_rate(std::uint32_t sample_rate) { sample_rate_ = sample_rate; }
    std::uint32_t sample_rate() const { return sample_rate_; }

    bool active() const { return running_.has_value(); }
    bool records(std::uint8_t source) const { return running_ && running_->status.source == source; }

    // The running capture's status, else the last finished one's, else null.
    const CaptureStatus* status() const;

    static common::Result<nlohmann::ordered_json> status_json(const CaptureStatus& status);

private:
    struct Running {
        WavWriter writer;
        CaptureStatus status;
    };

    std::optional<Running> running_;
    std::optional<CaptureStatus> last_;
    std::uint32_t sample_rate_ = 0;
};

}  // namespace capture
