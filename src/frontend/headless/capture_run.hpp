#pragma once
// A capture run: a fixed number of frames with no window, no audio device and
// no pacing, then the savestate, JSON state, APNG video and PNG screenshot
// asked for, and the end-of-run reports in the log.

#include "cli/options/args.hpp"
#include "common/result.hpp"

namespace frontend::headless {

// Success, or the first error; outputs written before an error stay.
common::Result<void> run_headless(cli::options::Args args);

}  // namespace frontend::headless
