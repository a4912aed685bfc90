#pragma once
// Where the PNG and APNG writers put their bytes: a file behind an 8 KiB
// buffer, or whatever a caller supplies (tests use sinks that fail on cue).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "common/result.hpp"

namespace capture {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual common::Result<void> write(std::span<const std::uint8_t> bytes) = 0;
    // Hands every buffered byte on.
    virtual common::Result<void> flush() = 0;
    // Hands every byte on and makes the output final.
    virtual common::Result<void> commit() { return flush(); }
    // Hands every byte on, then overwrites bytes already written at `offset`.
    virtual common::Result<void> rewrite(std::uint64_t /*offset*/, std::span<const std::uint8_t> /*bytes*/) {
        return common::Error("the output cannot be rewritten");
    }
};

// Opens the output for `path` as a common::OutputFile (a temporary file
// beside a regular file, renamed over it at `commit`) behind an 8 KiB buffer.
// A sink released without `commit` removes its temporary file, leaving the
// path as it was. Errors are the system's.
common::Result<std::unique_ptr<ByteSink>> open_file_sink(const std::filesystem::path& path);
// The same, but the file is synced only when it replaces one: a new file that
// a crash cuts short loses nothing that was there before.
common::Result<std::unique_ptr<ByteSink>> open_file_sink_synced_when_replacing(const std::filesystem::path& path);

// How the video encoder opens its output, so that tests can slow or break it.
using SinkOpener = std::function<common::Result<std::unique_ptr<ByteSink>>(const std::filesystem::path&)>;

}  // namespace capture
