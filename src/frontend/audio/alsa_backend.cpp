/*
 * Plays interleaved float audio through ALSA's "default" PCM. A stream owns the PCM, the callbacks
 * and one worker thread, which loops: the callbacks fill a one-period buffer, the device takes it,
 * and the loop sleeps if the device runs ahead of real time. Building a stream sets up the device
 * but leaves it silent until play(); destroying it joins the worker before closing the PCM. Both
 * opens are non-blocking, so waiting for room is explicit and the stop flag is still seen. Setup
 * failures are returned, while write failures reach the error callback.
 */
#include "frontend/audio/alsa_backend.hpp"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace frontend::audio {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::audio");
    return instance;
}

constexpr const char* kDevice = "default";
// Requested buffering: at 48000 Hz, 100 ms is 4800 frames. The device may settle on other sizes.
constexpr unsigned kLatencyMicroseconds = 100'000;
// Upper bound on one wait for a full device, and so on how long that wait delays noticing a stop.
constexpr int kWaitMilliseconds = 100;

// libasound's own diagnostics go to the debug log instead of stderr.
void log_library_message(const char* file, int line, const char* function, int error, const char* format, ...) {
    if (!common::log::enabled(logger(), common::log::Level::debug)) return;
    // Longer messages are cut to fit; vsnprintf still terminates them.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    logger()->debug("alsa: {}:{} {}: {}{}{}", file, line, function, text, error != 0 ? ": " : "",
                    error != 0 ? snd_strerror(error) : "");
}

// The handler is global to libasound, so it is installed once. Callers do this before opening a
// PCM so that messages from the open are caught too.
void route_library_messages() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&log_library_message); });
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};

common::Error alsa_error(int error) { return common::Error(snd_strerror(error)); }

// The configuration the device prefers: FLOAT_LE or S16_LE when it takes
// them (else its first format), two channels and 48000 Hz or the nearest.
std::optional<DeviceConfig> preferred_config(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0) return std::nullopt;
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> params(raw);
    if (snd_pcm_hw_params_any(pcm, raw) < 0) return std::nullopt;
    std::optional<snd_pcm_format_t> format;
    // Testing a format leaves the parameter space unchanged, so formats can be tried in order of
    // preference.
    for (const snd_pcm_format_t preferred : {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S16_LE}) {
        if (snd_pcm_hw_params_test_format(pcm, raw, preferred) == 0) {
            format = preferred;
            break;
        }
    }
    for (int f = 0; !format && f <= SND_PCM_FORMAT_LAST; ++f) {
        if (snd_pcm_hw_params_test_format(pcm, raw, static_cast<snd_pcm_format_t>(f)) == 0) {
            format = static_cast<snd_pcm_format_t>(f);
        }
    }
    // Fixing the format first narrows the space, so the channel count and rate chosen next are
    // ones available with that format.
    if (!format || snd_pcm_hw_params_set_format(pcm, raw, *format) < 0) return std::nullopt;
    unsigned channels = 2;
    unsigned rate = 48'000;
    // Both calls write the value they chose back: a device limited to 44100 Hz turns rate into
    // 44100. The channel check keeps the later cast to 16 bits lossless.
    if (snd_pcm_hw_params_set_channels_near(pcm, raw, &channels) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, raw, &rate, nullptr) < 0 || channels > 0xFFFF) {
        return std::nullopt;
    }
    const char* name = snd_pcm_format_name(*format);
    return DeviceConfig{name != nullptr ? name : "unknown", rate, static_cast<std::uint16_t>(channels)};
}

class AlsaStream final : public OutputStream {
public:
    AlsaStream(Pcm pcm, std::unique_ptr<StreamCallbacks> callbacks, std::uint16_t channels,
               std::uint32_t sample_rate, snd_pcm_uframes_t period, snd_pcm_uframes_t buffer)
        : pcm_(std::move(pcm)),
          callbacks_(std::move(callbacks)),
          channels_(channels),
          sample_rate_(sample_rate),
          buffer_frames_(buffer),
          period_(static_cast<std::size_t>(period) * channels) {}

    // The worker uses the PCM and the callbacks, so it must be joined before either goes. Dropping
    // discards queued frames instead of playing them out.
    ~AlsaStream() override {
        stop_.store(true, std::memory_order_relaxed);
        if (worker_.joinable()) worker_.join();
        snd_pcm_drop(pcm_.get());
        pcm_.reset();
        callbacks_.reset();
    }

    // A repeated call after a successful start does nothing. If the thread cannot be created,
    // worker_ stays empty and play() can be tried again.
    common::Result<void> play() override {
        if (worker_.joinable()) return {};
        if (const int prepared = snd_pcm_prepare(pcm_.get()); prepared < 0) return alsa_error(prepared);
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error& failure) {
            return common::Error("spawning the audio thread", common::Error(failure.what()));
        }
        return {};
    }

private:
    using Clock = std::chrono::steady_clock;

    void run() {
        auto base = Clock::now();
        std::uint64_t frames_played = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
            callbacks_->fill(period_);
            if (!write_period()) return;
            frames_played += period_.size() / channels_;
            pace(base, frames_played);
        }
    }

    // Writes the filled period whole unless the stream stops while the
    // device is full; false when the device cannot go on.
    bool write_period() {
        // Counts frames, while period_ holds samples. In stereo, if 600 of 1024 frames are
        // accepted, the next write starts at sample 1200 with 424 frames left.
        std::size_t done = 0;
        const std::size_t frames = period_.size() / channels_;
        while (done < frames) {
            const snd_pcm_sframes_t written =
                snd_pcm_writei(pcm_.get(), period_.data() + done * channels_, frames - done);
            if (written >= 0) {
                done += static_cast<std::size_t>(written);
                continue;
            }
            const int error = static_cast<int>(written);
            // The device buffer is full, which is normal in non-blocking mode and is not reported
            // as an error.
            if (error == -EAGAIN) {
                if (stop_.load(std::memory_order_relaxed)) return false;
                snd_pcm_wait(pcm_.get(), kWaitMilliseconds);
                continue;
            }
            // Under-runs and suspends are recovered; the device is gone otherwise.
            callbacks_->error(snd_strerror(error));
            // After a successful recovery the loop resumes with the frames not yet written; the 1
            // keeps the library from printing its own message.
            if (snd_pcm_recover(pcm_.get(), error, 1) < 0) return false;
        }
        return true;
    }

    // A device that takes samples faster than it plays them (a null or file
    // sink) is held to the stream's rate, a buffer ahead of the clock.
    void pace(Clock::time_point& base, std::uint64_t& frames_played) {
        // With a 4800-frame buffer at 48000 Hz, 57600 frames written after 1 s are 9600 ahead, so
        // the sleep is 4800 / 48000 = 0.1 s. Within one buffer either way, nothing is done.
        const auto elapsed = std::chrono::duration<double>(Clock::now() - base).count();
        const double ahead = static_cast<double>(frames_played) - elapsed * sample_rate_;
        // Without a restart, the old deficit would let a fast sink run unpaced until it had caught
        // up.
        if (ahead < -static_cast<double>(buffer_frames_)) {
            // Fell behind (an underrun): count from now.
            base = Clock::now();
            frames_played = 0;
        } else if (ahead > static_cast<double>(buffer_frames_)) {
            std::this_thread::sleep_for(
                std::chrono::duration<double>((ahead - static_cast<double>(buffer_frames_)) / sample_rate_));
        }
    }

    Pcm pcm_;
    std::unique_ptr<StreamCallbacks> callbacks_;
    const std::uint16_t channels_;
    const std::uint32_t sample_rate_;
    const snd_pcm_uframes_t buffer_frames_;
    // One period of interleaved samples: 1024 stereo frames make 2048 floats.
    std::vector<float> period_;
    // Relaxed access is enough because the flag publishes no other data; the join does the
    // synchronising.
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace

// Opens the PCM only to query it and closes it on return. A device that opens but yields no
// configuration is still reported, with an empty config.
std::optional<OutputDevice> AlsaBackend::default_output_device() {
    route_library_messages();
    snd_pcm_t* raw = nullptr;
    if (snd_pcm_open(&raw, kDevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return std::nullopt;
    const Pcm pcm(raw);
    return OutputDevice{snd_pcm_name(raw), preferred_config(raw)};
}

common::Result<std::unique_ptr<OutputStream>> AlsaBackend::build_output_stream(
    std::uint16_t channels, std::uint32_t sample_rate, std::unique_ptr<StreamCallbacks> callbacks) {
    route_library_messages();
    snd_pcm_t* raw = nullptr;
    if (const int opened = snd_pcm_open(&raw, kDevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); opened < 0) {
        return alsa_error(opened);
    }
    Pcm pcm(raw);
    // The format and access must match the float buffer and interleaved writes of AlsaStream. The
    // 1 allows ALSA to resample when the hardware lacks the requested rate.
    if (const int set = snd_pcm_set_params(raw, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                                           sample_rate, 1, kLatencyMicroseconds);
        set < 0) {
        return alsa_error(set);
    }
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    if (const int got = snd_pcm_get_params(raw, &buffer, &period); got < 0) return alsa_error(got);
    // A zero period would leave the stream with an empty buffer and the worker with nothing to
    // write.
    if (period == 0) return common::Error("the device reports no period size");
    return std::unique_ptr<OutputStream>(
        std::make_unique<AlsaStream>(std::move(pcm), std::move(callbacks), channels, sample_rate, period, buffer));
}

AudioBackend& alsa_backend() {
    static AlsaBackend backend;
    return backend;
}

}  // namespace frontend::audio
