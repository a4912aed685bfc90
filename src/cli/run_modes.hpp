#pragma once
// The run modes that work on the main thread and end the process without
// the shared state, the network runtime or a debug server: snapshot
// inspection, the test runner and a headless capture. Each gives the exit
// status.

#include <cstdio>
#include <string>

#include "cli/options/args.hpp"
#include "spectrum/snapshot.hpp"

namespace cli {

// The inspection text after "<path>: ": four lines, without the last line
// break.
std::string snapshot_text(const spectrum::LoadedSnapshot& snapshot);

// Prints the snapshot at `path` on `out`; 1 when it cannot be read.
int inspect_snapshot(const options::Path& path, std::FILE* out);

// Runs the --run-tests file, its report on `out`; 1 on an error or a failed test.
int run_tests(const options::Args& args, std::FILE* out);

// A --screenshot / --video run; 1 when it fails.
int run_capture(const options::Args& args);

}  // namespace cli
