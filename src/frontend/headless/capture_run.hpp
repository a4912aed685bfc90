#pragma once
// A capture run: a fixed number of frames with no window, no audio device and
// no pacing, then the savestate, JSON state, APNG video and PNG screenshot
// asked for, and the end-of-run reports in the log.

#include <atomic>

#include "common/result.hpp"
#include "frontend/run/args.hpp"

namespace frontend::headless {

// Success, or the first error; outputs written before an error stay. When
// `stop` is found set before a frame (a boot frame too) the run ends with an error and writes
// none of its outputs; the per-source recordings are finalised all the same.
common::Result<void> run_headless(run::Args args, const std::atomic<bool>* stop = nullptr);

}  // namespace frontend::headless
