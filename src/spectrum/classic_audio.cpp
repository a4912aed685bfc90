/*
 * Builds the sound path and, at each frame end, sends the beeper, the chip and their mix to the
 * ring and the capture. Until `configure` has run there is no beeper or ring, and a frame end then
 * just empties the chip's sample lists and counts the capture's frame. Source numbers are shared
 * throughout: 0 is the mix, 1 the beeper, 2 the chip.
 */
#include "spectrum/classic_audio.hpp"

#include <algorithm>

namespace spectrum {

AudioRing::Consumer ClassicAudio::configure(std::uint32_t sample_rate, Ay* ay) {
    // Ends the capture before the rate changes, so that one capture does not mix two rates.
    capture_.finish("audio_reconfigured");
    capture_.set_sample_rate(sample_rate);
    auto [producer, consumer] = AudioRing::make(AudioRing::capacity_for(sample_rate, 1));
    if (ay != nullptr) ay->set_sample_rate(static_cast<double>(model_.clock_hz) / sample_rate);
    if (beeper_) {
        beeper_->set_sample_rate(model_.clock_hz, sample_rate);
    } else {
        beeper_.emplace(model_.clock_hz, sample_rate);
    }
    mixed_.clear();
    mixed_.reserve(sample_rate / 5);
    ring_ = std::move(producer);
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(consumer);
}

std::vector<std::string> ClassicAudio::sources() const {
    std::vector<std::string> names = {"mixed", "beeper"};
    if (model_.has_ay) names.emplace_back("ay");
    return names;
}

common::Result<nlohmann::ordered_json> ClassicAudio::start_capture(const std::filesystem::path& path,
                                                                   std::uint8_t source, std::uint32_t frames,
                                                                   std::uint32_t frame_counter, Ay* ay) {
    const unsigned source_count = model_.has_ay ? 3 : 2;
    if (source >= source_count) return common::Error("audio source not supported by this machine");
    // Has to come before the start, since `configure` ends a running capture and sets the
    // capture's rate.
    if (!beeper_) configure(kDefaultSampleRate, ay);  // nothing drains this ring
    auto status = capture_.start(path, source, 1, std::string(model_.label), frame_counter, frames);
    if (!status) return status.take_error();
    return capture::AudioCapture::status_json(*status);
}

std::optional<nlohmann::ordered_json> ClassicAudio::capture_status() const {
    const capture::CaptureStatus* status = capture_.status();
    if (status == nullptr) return std::nullopt;
    auto json = capture::AudioCapture::status_json(*status);
    // Captures start only with UTF-8 paths, so the summary always builds.
    if (!json) return std::nullopt;
    return std::move(json).value();
}

std::optional<nlohmann::ordered_json> ClassicAudio::finish_capture(std::string_view reason) {
    capture_.finish(reason);
    return capture_status();
}

void ClassicAudio::end_frame(Ay* ay, std::uint32_t frame_counter) {
    if (beeper_ && ring_) {
        const std::span<const float> beeper = beeper_->end_frame(model_.frame_tstates);
        capture_.write_source(1, beeper);
        if (ay == nullptr) {
            capture_.write_source(0, beeper);
            ring_->push_frames(beeper, 1);
        } else {
            const std::span<const float> chip = ay->mix_frame();
            capture_.write_source(2, chip);
            mixed_.clear();
            // The lists can differ in length because each source carries its own fraction of a
            // sample: a 128K frame at 44,100 Hz is about 881.63 samples. The shorter one is padded
            // with silence.
            const std::size_t length = std::max(beeper.size(), chip.size());
            for (std::size_t i = 0; i < length; ++i) {
                const float b = i < beeper.size() ? beeper[i] : 0.0f;
                const float a = i < chip.size() ? chip[i] : 0.0f;
                // A beeper sample of 0.76 and a chip sample of 0.5 would sum to 1.26, so the mix
                // is held at 1.
                mixed_.push_back(std::clamp(b + a, -1.0f, 1.0f));
            }
            ring_->push_frames(mixed_, 1);
            capture_.write_source(0, mixed_);
        }
    } else if (ay != nullptr) {
        // Without this the chip's lists would keep growing from frame to frame.
        ay->discard_frame();
    }
    capture_.end_frame(frame_counter);
}

}  // namespace spectrum
