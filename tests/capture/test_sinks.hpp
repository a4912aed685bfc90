#pragma once
// Byte sinks for the PNG and APNG writer tests: one that keeps everything in
// memory and fails on cue, and an opener handing it to the video writer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capture/byte_sink.hpp"

namespace capture::testing {

struct MemorySink final : ByteSink {
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> fail_from;  // a write reaching this offset fails
    bool fail_flush = false;

    common::Result<void> write(std::span<const std::uint8_t> data) override {
        if (fail_from && bytes.size() + data.size() > *fail_from) return common::Error("injected write failure");
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    common::Result<void> flush() override {
        if (fail_flush) return common::Error("injected flush failure");
        return {};
    }
};

// Opens a sink that forwards to `target`, which the test keeps.
inline SinkOpener forward_to(ByteSink& target) {
    struct Forward final : ByteSink {
        explicit Forward(ByteSink& target) : target(target) {}
        common::Result<void> write(std::span<const std::uint8_t> data) override { return target.write(data); }
        common::Result<void> flush() override { return target.flush(); }
        ByteSink& target;
    };
    return [&target](const std::filesystem::path&) -> common::Result<std::unique_ptr<ByteSink>> {
        return std::unique_ptr<ByteSink>(std::make_unique<Forward>(target));
    };
}

}  // namespace capture::testing
