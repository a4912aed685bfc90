#pragma once
// The files a run names, each with what names it, and the checks made on
// them before anything runs: inputs that cannot be read, outputs that cannot
// be written, and an output that would overwrite an input or another output.

#include <optional>
#include <string>
#include <vector>

#include "frontend/run/args.hpp"

namespace cli {

struct RunFile {
    std::string source;  // the option ("--load"), or what names the file when none does
    frontend::run::Path path;
};

// The files the run reads: the programs, savestate, tape, script, symbol
// files and cards (the one a headless Next picked included), the model's ROMs
// and the configuration; for the test runner, the test file, its image, the
// script, the cards given, the Next's ROM and the configuration.
std::vector<RunFile> run_inputs(const frontend::run::Args& args);

// The files the run writes, its log and configuration aside: the outputs of
// the options that apply to its mode and machine, and each --wav-sources file.
std::vector<RunFile> run_outputs(const frontend::run::Args& args);

// Why `path` cannot be read as a file, in the user's words ("does not
// exist", "is a folder, not a file"); none when it can.
std::optional<std::string> unreadable_file(const frontend::run::Path& path);

// The first reason the run cannot start with its files, naming each option
// and path involved: a program, savestate, tape, script or symbol file that
// cannot be read; an output whose folder does not exist or cannot be
// written (links followed to where the file will be made), or that is a
// folder; a --wav or --video that is a pipe, terminal or device (their
// beginning is written again at the end); two outputs on one file; an
// output that is one of the inputs (the same device and inode, links
// followed), save a savestate replacing the --loadstate file; the
// configuration file on any other file of the run. The test runner's files
// are checked for the configuration only.
std::optional<std::string> check_run_files(const frontend::run::Args& args);

}  // namespace cli
