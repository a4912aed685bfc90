/*
 * Keeps at most one recording of a chosen audio source running and remembers the status of the
 * last one to end. start opens the WAVE file and fills in the status; in each frame write_source
 * appends samples, then end_frame counts the frame. finish closes the file, whether the frame
 * budget ran out, a write failed or a caller asked for it. It also moves the status from running_
 * to last_, and status looks in them in that order.
 */
#include "capture/audio_capture.hpp"

#include <string>

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace capture {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("capture::audio_capture");
    return log;
}

}  // namespace

std::string_view audio_source_name(std::uint8_t source) {
    constexpr std::string_view names[] = {"mixed", "beeper", "ay", "dac"};
    // Codes 0 to 3 index the table; 4 and above give "unknown" instead of reading past its end.
    return source < std::size(names) ? names[source] : "unknown";
}

common::Result<CaptureStatus> AudioCapture::start(const std::filesystem::path& path, std::uint8_t source,
                                                  std::uint16_t channels, std::string machine,
                                                  std::uint32_t start_frame, std::uint32_t frames) {
    if (running_) return common::Error("audio capture already active");
    if (frames > kMaxFrames) return common::Error("audio frame budget exceeds " + std::to_string(kMaxFrames));
    // The rate is 0 until set_sample_rate is called, so a start before that is refused here.
    if (sample_rate_ == 0 || sample_rate_ > kMaxSampleRate) {
        return common::Error("audio capture sample rate must be 1.." + std::to_string(kMaxSampleRate));
    }
    // The status names its path as text, so a path that is not UTF-8 is
    // refused before anything is created.
    if (!common::is_utf8(path.native())) return common::Error("path contains invalid UTF-8 characters");

    auto writer = WavWriter::create_new(path, sample_rate_, channels);
    if (!writer) return writer.take_error();

    CaptureStatus status;
    status.path = path;
    status.machine = std::move(machine);
    status.source = source;
    status.sample_rate = sample_rate_;
    status.channels = channels;
    status.sample_format = "float32_le";
    status.source_stage = source == 0 ? "mixer_output" : "source_output";
    status.start_frame = start_frame;
    status.end_frame = start_frame;
    status.requested_frames = frames;
    status.active = true;

    // Cleared only once the file is open, so a refused start leaves the previous capture's status
    // readable.
    last_.reset();
    running_.emplace(Running{std::move(writer).value(), std::move(status)});
    logger()->info("audio capture: recording {} of {} into {} for {} frames", audio_source_name(source),
                   running_->status.machine, path.string(), frames);
    // A budget of 0 ends the capture at once. running_ is then empty, so the status returned below
    // comes from last_, already inactive.
    if (frames == 0) finish("frame_limit");
    return running_ ? running_->status : *last_;
}

void AudioCapture::write_source(std::uint8_t source, std::span<const float> samples) {
    if (!records(source)) return;
    if (auto written = running_->writer.write_samples(samples); !written) {
        // The file keeps the frames that reached it; the status says so too.
        running_->status.sample_frames = running_->writer.frames_written();
        running_->status.error = written.error().to_string();
        finish("recording_error");
        return;
    }
    // The span counts interleaved values: 1764 floats in 2 channels are 882 sample frames.
    running_->status.sample_frames += static_cast<std::uint32_t>(samples.size() / running_->status.channels);
}

void AudioCapture::end_frame(std::uint32_t frame_counter) {
    // After a write error in this frame the capture has already ended, so the failed frame is not
    // counted.
    if (!running_) return;
    CaptureStatus& status = running_->status;
    status.executed_frames += 1;
    status.end_frame = frame_counter;
    // finish empties running_, which `status` refers to, so nothing may use the reference after
    // this call.
    if (status.executed_frames >= status.requested_frames) finish("frame_limit");
}

void AudioCapture::finish(std::string_view reason) {
    if (!running_) return;
    // Taken out of running_ first, so the capture is over whatever finalise returns, and a second
    // finish does nothing.
    Running capture = std::move(*running_);
    running_.reset();
    CaptureStatus& status = capture.status;
    status.active = false;
    status.reason = std::string(reason);
    auto completed = capture.writer.finalise();
    // A file that cannot be completed overrides the caller's reason: "frame_limit" becomes
    // "recording_error", and this error replaces one left by an earlier write.
    if (!completed) {
        status.error = completed.error().to_string();
        status.reason = "recording_error";
    }
    if (status.error) {
        logger()->error("audio capture: {} ended with an error: {}", status.path.string(), *status.error);
    } else {
        logger()->info("audio capture: {} finished ({}), {} sample frames", status.path.string(), *status.reason,
                       status.sample_frames);
    }
    last_ = std::move(status);
}

// The pointer leads into this object's own storage, so a call that starts or ends a capture can
// invalidate it.
const CaptureStatus* AudioCapture::status() const {
    if (running_) return &running_->status;
    return last_ ? &*last_ : nullptr;
}

common::Result<nlohmann::ordered_json> AudioCapture::status_json(const CaptureStatus& status) {
    // Checked again because callers can pass in a status of their own, and the JSON library by
    // default throws when it dumps text that is not UTF-8.
    if (!common::is_utf8(status.path.native())) return common::Error("path contains invalid UTF-8 characters");
    const auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    // Keys in byte order.
    nlohmann::ordered_json json;
    // ordered_json keeps insertion order, so a new key has to be added at its sorted place.
    json["active"] = status.active;
    json["channels"] = status.channels;
    json["end_frame"] = status.end_frame;
    json["error"] = optional_text(status.error);
    json["executed_frames"] = status.executed_frames;
    json["machine"] = status.machine;
    json["path"] = status.path.native();
    json["reason"] = optional_text(status.reason);
    json["requested_frames"] = status.requested_frames;
    json["sample_format"] = status.sample_format;
    json["sample_frames"] = status.sample_frames;
    json["sample_rate"] = status.sample_rate;
    json["source"] = audio_source_name(status.source);
    json["source_stage"] = status.source_stage;
    json["start_frame"] = status.start_frame;
    return json;
}

}  // namespace capture
