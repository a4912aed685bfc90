#pragma once
// The instruction trace's file: lines are appended to it, after whatever it
// held, through an 8 KB buffer; a write error ends the trace with a warning.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace machines {

class PcTrace {
public:
    PcTrace() = default;
    PcTrace(PcTrace&&) noexcept = default;
    PcTrace& operator=(PcTrace&& other) noexcept;
    ~PcTrace();

    // Starts a trace appending to `path` (made when missing), stopping the
    // running one; when the file cannot be opened the running trace goes on.
    common::Result<void> open(const std::filesystem::path& path);
    // Stops the trace, flushing its last lines; false when no trace ran.
    common::Result<bool> close();

    bool running() const { return file_ != nullptr; }

    // Appends a line; a failed write ends the trace.
    void write(std::string_view line) {
        if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) [[unlikely]] abandon(errno);
    }

private:
    using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

    // Ends the trace after a write error.
    void abandon(int error);
    // close() with its error logged.
    void finish();

    File file_{nullptr, &std::fclose};
    std::filesystem::path target_;
};

}  // namespace machines
