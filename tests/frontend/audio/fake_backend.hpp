/*
 * A test sets the public fields of FakeBackend, then hands it to the code that opens the output.
 * Building a stream copies the buffer size and hooks into a FakeStream, so later changes to those
 * fields do not reach it. Playing starts the worker, which alternates fill and each_fill until the
 * stream is destroyed.
 */
#pragma once
// An audio backend for tests: a chosen default device, streams that fail to
// build or that run their fill callback on a thread of their own.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/audio/backend.hpp"

namespace frontend::audio {

// Owns the callbacks and the thread that uses them. Play it at most once: assigning over a running
// std::thread terminates the program.
class FakeStream final : public OutputStream {
public:
    FakeStream(std::unique_ptr<StreamCallbacks> callbacks, std::size_t buffer_samples,
               std::function<void(StreamCallbacks&, std::size_t fills)> each_fill, std::function<void()> on_joined)
        : callbacks_(std::move(callbacks)),
          buffer_(buffer_samples),
          each_fill_(std::move(each_fill)),
          on_joined_(std::move(on_joined)) {}

    ~FakeStream() override {
        // Stop, join, then report. A fill in progress is completed first, and the callbacks and
        // buffer are destroyed only after the worker has ended.
        stop_ = true;
        // A stream that was never played has no thread to join.
        if (worker_.joinable()) worker_.join();
        if (on_joined_) on_joined_();
    }

    common::Result<void> play() override {
        worker_ = std::thread([this] {
            for (std::size_t fills = 0; !stop_; ++fills) {
                callbacks_->fill(buffer_);
                // Runs on the worker thread with the zero-based number of the fill just done.
                if (each_fill_) each_fill_(*callbacks_, fills);
                std::this_thread::yield();
            }
        });
        return {};
    }

private:
    std::unique_ptr<StreamCallbacks> callbacks_;
    std::vector<float> buffer_;
    std::function<void(StreamCallbacks&, std::size_t)> each_fill_;
    std::function<void()> on_joined_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

class FakeBackend final : public AudioBackend {
public:
    // Empty means that no output device is found.
    std::optional<OutputDevice> device;
    std::optional<std::string> build_error;  // the stream cannot be built
    // Counts samples over all channels: 512 are 256 stereo frames.
    std::size_t buffer_samples = 512;
    std::function<void(StreamCallbacks&, std::size_t)> each_fill;
    std::function<void()> on_joined;
    std::vector<std::string> calls;  // what was asked, in order
    std::function<void(const std::string&)> on_call;

    std::optional<OutputDevice> default_output_device() override {
        record("default_output_device");
        return device;
    }

    common::Result<std::unique_ptr<OutputStream>> build_output_stream(
        std::uint16_t channels, std::uint32_t sample_rate, std::unique_ptr<StreamCallbacks> callbacks) override {
        record("build_output_stream " + std::to_string(channels) + "ch " + std::to_string(sample_rate));
        if (build_error) return common::Error(*build_error);
        return std::unique_ptr<OutputStream>(
            std::make_unique<FakeStream>(std::move(callbacks), buffer_samples, each_fill, on_joined));
    }

private:
    void record(std::string call) {
        // The hook runs before the call is added to the list.
        if (on_call) on_call(call);
        calls.push_back(std::move(call));
    }
};

}  // namespace frontend::audio
