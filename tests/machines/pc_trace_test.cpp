/*
 * Checks the life of a PC trace file: opening, appending, switching files, moving the trace
 * object, and stopping when the disk refuses more. The tests write lines through PcTrace and read
 * the file back separately, so they see what really reached it.
 */
#include "machines/pc_trace.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
    const auto bytes = test_support::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// The trace adds to what its file held, as --pc-trace's help says; a file
// opened again is added to again.
TEST(PcTrace, TheTraceAppendsToItsFile) {
    const fs::path dir = test_support::scratch_dir("pc_trace");
    const fs::path target = dir / "trace.txt";
    test_support::write_text(target, "KEEP ME\n");
    PcTrace trace;
    // Closing with nothing running is a success that holds false; the close at the end, of a
    // running trace, holds true.
    EXPECT_EQ(trace.close().value(), false);
    ASSERT_TRUE(trace.open(target));
    trace.write("8000 FF00 00\n");

    // Opening again finishes the running trace first.
    const fs::path next = dir / "next.txt";
    ASSERT_TRUE(trace.open(next));
    EXPECT_EQ(text_of(target), "KEEP ME\n8000 FF00 00\n");
    trace.write("8001 FF00 00\n");
    {
        // The move hands over the open file, and the end of this scope destroys its new owner,
        // which must finish the file before it is read below. The emptied trace can be opened
        // again.
        PcTrace moved = std::move(trace);
        EXPECT_FALSE(trace.running());
        EXPECT_TRUE(moved.running());
    }
    EXPECT_EQ(text_of(next), "8001 FF00 00\n");
    ASSERT_TRUE(trace.open(target));
    // Neither a missing folder nor a directory can be opened as a file, so the new file must be
    // secured before the old one is let go.
    EXPECT_FALSE(trace.open(dir / "missing" / "t.txt"));
    EXPECT_FALSE(trace.open(dir));
    EXPECT_TRUE(trace.running());  // a failed open leaves the running trace alone
    trace.write("8002 FF00 00\n");
    EXPECT_EQ(trace.close().value(), true);
    EXPECT_EQ(text_of(target), "KEEP ME\n8000 FF00 00\n8002 FF00 00\n");
}

TEST(PcTrace, AWriteErrorEndsTheTraceAndKeepsWhatTheFileHeld) {
    const fs::path dir = test_support::scratch_dir("pc_trace_full");
    const fs::path target = dir / "trace.txt";
    test_support::write_text(target, "old\n");
    // A child takes the file size limit, so it does not bind the other tests. SIGXFSZ is ignored
    // there because its default action kills the process before the write can return its error.
    const auto outcome = test_support::run_in_child(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            test_support::LogCapture log({"machines::pc_trace"});
            PcTrace trace;
            if (!trace.open(target)) return std::string("not opened");
            // 2000 lines of 13 bytes are 26000, far past the limit of 1024 even if output is
            // buffered; the loop ends once the trace stops itself.
            for (int line = 0; line < 2000 && trace.running(); ++line) trace.write("8000 FF00 00\n");
            std::string result = trace.running() ? "running" : "stopped";
            // Each warning is appended, so the exact comparison below also fails if the warning is
            // repeated.
            for (const std::string& text : log.texts(spdlog::level::warn)) result += "|" + text;
            return result;
        },
        0, std::chrono::seconds(30));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output, "stopped|pc-trace: writing " + target.string() + " failed: File too large — trace stopped");
    const std::string text = text_of(target);
    EXPECT_TRUE(text.starts_with("old\n8000 FF00 00\n")) << text;
    // The limit may cut the last line short, so only the start and the size are checked.
    EXPECT_LE(text.size(), 1024u);
}

}  // namespace
}  // namespace machines
