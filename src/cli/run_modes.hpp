#pragma once
// The run modes that work on the main thread and end the process without
// the shared state, the network runtime or a debug server: snapshot
// inspection, the test runner and a headless capture. Each gives the exit
// status.

#include <atomic>
#include <cstdio>
#include <string>

#include "frontend/run/args.hpp"
#include "spectrum/snapshot.hpp"

namespace cli {

// The inspection text after "<path>: ": four lines, without the last line
// break.
std::string snapshot_text(const spectrum::LoadedSnapshot& snapshot);

// Prints the snapshot at `path` on `out`; 1 when it cannot be read or `out`
// cannot take the text.
int inspect_snapshot(const frontend::run::Path& path, std::FILE* out);

// Runs the --run-tests file, its report on `out`; 1 on an error or a failed
// test, or when `stop` is found set between tests.
int run_tests(const frontend::run::Args& args, std::FILE* out, const std::atomic<bool>* stop = nullptr);

// A --screenshot / --video run; 1 when it fails, or when `stop` is found set
// before a frame (nothing written then but the per-source recordings).
int run_capture(const frontend::run::Args& args, const std::atomic<bool>* stop = nullptr);

}  // namespace cli
