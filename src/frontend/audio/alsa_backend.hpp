#pragma once
// The audio backend over libasound: the "default" PCM, interleaved FLOAT_LE,
// a worker thread that fills one period at a time.

#include "frontend/audio/backend.hpp"

namespace frontend::audio {

class AlsaBackend final : public AudioBackend {
public:
    // The "default" PCM; none when it cannot be opened.
    std::optional<OutputDevice> default_output_device() override;
    common::Result<std::unique_ptr<OutputStream>> build_output_stream(
        std::uint16_t channels, std::uint32_t sample_rate, std::unique_ptr<StreamCallbacks> callbacks) override;
};

// The process's ALSA backend.
AudioBackend& alsa_backend();

}  // namespace frontend::audio
