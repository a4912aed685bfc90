#pragma once
// The instruction trace's file, a common::OutputFile: lines go to a new file
// beside the target, which takes the target's place when the trace stops; a
// write error ends the trace with a warning and leaves the target as it was.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/output_file.hpp"
#include "common/result.hpp"

namespace machines {

class PcTrace {
public:
    PcTrace() = default;
    PcTrace(PcTrace&&) noexcept = default;
    PcTrace& operator=(PcTrace&& other) noexcept;
    ~PcTrace();

    // Starts a trace into `path`, stopping the running one; when the new file
    // cannot be made the running trace goes on.
    common::Result<void> open(const std::filesystem::path& path);
    // Stops the trace and renames its file over the target; false when no
    // trace ran. On error the target is left as it was.
    common::Result<bool> close();

    bool running() const { return file_ != nullptr; }

    // Appends a line; a failed write ends the trace.
    void write(std::string_view line) {
        if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) [[unlikely]] abandon(errno);
    }

private:
    using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

    // Ends the trace after a write error, removing its file.
    void abandon(int error);
    // close() with its error logged.
    void finish();

    File file_{nullptr, &std::fclose};  // buffered over a copy of output_'s descriptor
    common::OutputFile output_;
    std::filesystem::path target_;
};

}  // namespace machines
