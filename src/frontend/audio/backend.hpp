#pragma once
// What the audio output needs of the host's sound system: the default output
// device, and f32 output streams whose worker thread asks for each buffer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace frontend::audio {

struct DeviceConfig {
    std::string sample_format;  // as the sound system names it
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

struct OutputDevice {
    std::string name;
    std::optional<DeviceConfig> default_config;  // none when it cannot be read
};

// Called on the stream's worker thread only.
class StreamCallbacks {
public:
    virtual ~StreamCallbacks() = default;
    // Fills a buffer of interleaved f32 samples, the stream's channels per frame.
    virtual void fill(std::span<float> buffer) = 0;
    // An error of the running stream; the stream goes on.
    virtual void error(std::string_view message) = 0;
};

class OutputStream {
public:
    // Stops playback and joins the worker before the callbacks are released.
    virtual ~OutputStream() = default;
    virtual common::Result<void> play() = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual std::optional<OutputDevice> default_output_device() = 0;
    // A stream on the default device with the backend's own buffer size. The
    // callbacks are released when the stream is, or at once when
    // it cannot be built.
    virtual common::Result<std::unique_ptr<OutputStream>> build_output_stream(
        std::uint16_t channels, std::uint32_t sample_rate, std::unique_ptr<StreamCallbacks> callbacks) = 0;
};

}  // namespace frontend::audio
