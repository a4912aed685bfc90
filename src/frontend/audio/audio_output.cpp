/*
 * Opens the host's output stream for the machine's samples and keeps it running until its owner
 * lets go. open_audio_output builds a FillState and hands it to the stream inside FillCallbacks;
 * the stream's worker thread then fills each buffer and adds it to the optional dump. From then on
 * the two sides share one atomic error number: fill_output_buffer sets it, and AudioOutput reads
 * it when asked or on closing.
 */
#include "frontend/audio/audio_output.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"

namespace frontend::audio {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::audio");
    return instance;
}

std::string shown(const std::filesystem::path& path) { return common::shown_path(path); }

class FillCallbacks final : public StreamCallbacks {
public:
    // Takes over the ring consumer and the dump, which both live until the stream releases its
    // callbacks.
    explicit FillCallbacks(FillState state) : state_(std::move(state)) {}

    void fill(std::span<float> buffer) override { fill_output_buffer(state_, buffer); }
    void error(std::string_view message) override { logger()->error("audio stream error: {}", message); }

private:
    FillState state_;
};

}  // namespace

void fill_output_buffer(FillState& state, std::span<float> buffer) {
    // Runs even without a dump, because this call drains the ring and writes the silence. With 2
    // device channels and a buffer of 513 samples it returns 512, so the dump leaves the odd
    // sample out.
    const std::size_t whole = map_channels(state.consumer, buffer, state.device_channels, state.source_channels);
    // The dump takes whole frames only, as the device plays them.
    if (!state.dump || state.dump->stopped()) return;
    state.dump->write_samples_ignoring_errors(buffer.first(whole));
    // An earlier failure has already returned above, so this stores once, for the write that
    // stopped the dump. Zero means no failure to the reader, hence EIO when errno holds nothing.
    if (state.dump->stopped() && state.dump_error) state.dump_error->store(errno != 0 ? errno : EIO);
}

AudioOutput& AudioOutput::operator=(AudioOutput&& other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten, so that a failed dump of the old stream is
        // still reported under its own path.
        stop();
        stream_ = std::move(other.stream_);
        dump_path_ = std::move(other.dump_path_);
        dump_error_ = std::move(other.dump_error_);
        dump_failure_told_ = other.dump_failure_told_;
    }
    return *this;
}

AudioOutput::~AudioOutput() { stop(); }

std::optional<std::string> AudioOutput::take_dump_failure() {
    if (!dump_error_ || !dump_path_ || dump_failure_told_) return std::nullopt;
    // Relaxed is enough because the number stands alone: no other data is read on the strength of
    // it.
    const int error = dump_error_->load(std::memory_order_relaxed);
    if (error == 0) return std::nullopt;
    dump_failure_told_ = true;
    return fmt::format("--wav {}: {}", shown(*dump_path_), common::errno_text(error));
}

void AudioOutput::stop() {
    // The stream goes first: its destructor joins the worker, so the error read below can no
    // longer change.
    stream_.reset();
    if (dump_error_ && dump_path_ && !dump_failure_told_ && *dump_error_ != 0) {
        logger()->error("--wav {}: not written whole: {} — the recording stopped at that write and holds the sound "
                        "before it",
                        shown(*dump_path_), common::errno_text(*dump_error_));
    }
    dump_error_.reset();
}

std::optional<AudioOutput> open_audio_output(AudioBackend& backend, spectrum::AudioRing::Consumer consumer,
                                             std::uint32_t sample_rate, std::uint16_t source_channels,
                                             const std::optional<std::filesystem::path>& dump_path) {
    const auto device = backend.default_output_device();
    if (!device) {
        if (dump_path) {
            logger()->warn("audio unavailable: no audio output device found — --wav {} will not be written",
                           shown(*dump_path));
        } else {
            logger()->warn("audio unavailable: no audio output device found");
        }
        return std::nullopt;
    }
    // Without a readable default the stream gets the source's own channel count. The sample rate
    // is the caller's either way; the device's native rate is only logged.
    std::uint16_t channels = source_channels;
    std::string native = "unknown";
    if (const auto& config = device->default_config) {
        channels = config->channels;
        native = fmt::format("{} {} Hz {}ch", config->sample_format, config->sample_rate, config->channels);
    }
    logger()->info("audio: output device \"{}\" — building f32 @ {} Hz, {}ch{} | device native default: {}",
                   device->name, sample_rate, channels, dump_path ? " [--wav dump active]" : "", native);

    FillState state{std::nullopt, std::move(consumer), channels, source_channels, nullptr};
    if (dump_path) {
        if (auto dump = capture::WavWriter::create(*dump_path, sample_rate, channels)) {
            state.dump = std::move(*dump);
            state.dump_error = std::make_shared<std::atomic<int>>(0);
        } else {
            logger()->warn("--wav {}: cannot be created: {} — it will not be written", shown(*dump_path),
                           dump.error().to_string());
        }
    }
    // Copied before the state is moved into the callbacks; null when there is no dump.
    std::shared_ptr<const std::atomic<int>> dump_error = state.dump_error;
    auto stream = backend.build_output_stream(channels, sample_rate, std::make_unique<FillCallbacks>(std::move(state)));
    if (!stream) {
        logger()->warn("audio unavailable: {}", stream.error().to_string());
        return std::nullopt;
    }
    if (auto playing = (*stream)->play(); !playing) {
        logger()->warn("audio unavailable: {}", playing.error().to_string());
        return std::nullopt;
    }
    return AudioOutput(std::move(*stream), dump_error ? dump_path : std::nullopt, std::move(dump_error));
}

}  // namespace frontend::audio
