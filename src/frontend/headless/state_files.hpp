#pragma once
// The state files a headless run leaves behind: the savestate and the JSON
// state of its machine, written when the capture ends and when a headless
// server is stopped.

#include <string>
#include <vector>

#include "common/result.hpp"
#include "frontend/run/args.hpp"
#include "machines/machine.hpp"

namespace frontend::headless {

// Writes each of --savestate, --savestate-raw and --state-json that `args`
// names, each replacing any file there, and logs "saved … to …" for each
// written; one error per file not written, naming its option and path, the
// others written all the same. Each written one is added to `written` as its
// option and path, when given.
std::vector<common::Error> write_state_files(machines::Machine& machine, const run::Args& args,
                                             std::vector<std::string>* written = nullptr);

}  // namespace frontend::headless
