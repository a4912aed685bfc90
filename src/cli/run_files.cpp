#include "cli/run_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"
#include "frontend/config/config.hpp"
#include "frontend/headless/test_file_run.hpp"
#include "frontend/run/rom_files.hpp"

namespace cli {
namespace {

using frontend::run::Args;
using frontend::run::Path;

constexpr std::string_view kConfigurationFile = "the configuration file";

std::string shown(const Path& path) { return common::shown_path(path); }

void add(std::vector<RunFile>& files, std::string_view source, const std::optional<Path>& path) {
    if (path) files.push_back({std::string(source), *path});
}

// The files named by options whose files the run reads whole.
std::vector<RunFile> read_files(const Args& args) {
    std::vector<RunFile> files;
    add(files, "--load", args.load);
    for (const Path& path : args.load_rest) files.push_back({"--load", path});
    add(files, "--loadstate", args.loadstate);
    add(files, "--tape", args.tape);
    add(files, "--script", args.script);
    for (const Path& path : args.sld) files.push_back({"--sld", path});
    return files;
}

// The files the run writes, its log aside: only those of options that apply
// to its mode and machine (the --wav dump is written wherever a sound device
// is opened: by the desktop and the headless server). The test runner writes
// none but the configuration.
std::vector<RunFile> written_files(const Args& args) {
    const bool capture = args.screenshot || args.video;
    std::vector<RunFile> files;
    if (args.run_tests) return files;
    add(files, "--screenshot", args.screenshot);
    add(files, "--video", args.video);
    if (capture || args.headless) {
        add(files, "--savestate", args.savestate);
        add(files, "--savestate-raw", args.savestate_raw);
        add(files, "--state-json", args.state_json);
    }
    if (args.machine == machines::MachineKind::SpectrumNext) add(files, "--pc-trace", args.pc_trace);
    if (!capture) add(files, "--wav", args.wav);
    return files;
}

// The Next's per-source recordings, made in the --wav-sources folder.
std::vector<RunFile> wav_source_files(const Args& args) {
    std::vector<RunFile> files;
    if (!args.wav_sources || args.run_tests || args.machine != machines::MachineKind::SpectrumNext) return files;
    for (const char* name : {"beeper.wav", "ay.wav", "dac.wav"}) files.push_back({"--wav-sources", *args.wav_sources / name});
    return files;
}

// Why no file can be made in `folder`; none when one can.
std::optional<std::string> unwritable_folder(const Path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) return fmt::format("the folder {} does not exist", shown(folder));
        return fmt::format("the folder {} cannot be reached: {}", shown(folder), common::errno_text());
    }
    if (!S_ISDIR(info.st_mode)) return fmt::format("{} is not a folder", shown(folder));
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return fmt::format("the folder {} is not writable: {}", shown(folder), common::errno_text());
    }
    return std::nullopt;
}

// The folder a file is written into: the working folder for a bare name.
Path folder_of(const Path& path) {
    const Path parent = path.parent_path();
    return parent.empty() ? Path(".") : parent;
}

// Why `path` cannot be written as a file; none when it can. Links are
// followed to where the file will be made; a pipe, terminal or device that
// they lead to is written in place.
std::optional<std::string> unwritable_file(const Path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a folder";
        if (!S_ISREG(info.st_mode)) {
            if (::access(path.c_str(), W_OK) != 0) return "cannot be written: " + common::errno_text();
            return std::nullopt;
        }
    }
    auto made = common::final_link_target(path);
    if (!made) return "its links cannot be followed: " + made.error().to_string();
    auto problem = unwritable_folder(folder_of(*made));
    if (problem && *made != path) return fmt::format("its link leads to {}, and {}", shown(*made), *problem);
    return problem;
}

// Why an output whose beginning is written again at its end cannot go to
// `path`: a pipe, terminal or device takes bytes only once. None when it can.
std::optional<std::string> unrewritable(const RunFile& output) {
    std::string_view rewritten;
    if (output.source == "--wav") {
        rewritten = "the WAVE's header is written again when the recording ends";
    } else if (output.source == "--video") {
        rewritten = "the APNG's frame count is written again when the run is cut short";
    } else {
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(output.path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return std::nullopt;
    std::error_code error;
    return fmt::format("is {}, not a file; {}, which only a file can take",
                       common::file_kind(std::filesystem::status(output.path, error).type()), rewritten);
}

// Where an output's bytes end up: the file it names, links followed (so that
// links and hard links to one file agree), or the folder and name of a file
// still to be made. None for a pipe, terminal or device, which is written in
// place and replaces nothing.
struct Destination {
    common::FileIdentity file;
    std::string name;  // empty for a file that exists

    bool operator==(const Destination&) const = default;
};

std::optional<Destination> destination(const Path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return std::nullopt;
        return Destination{{info.st_dev, info.st_ino}, {}};
    }
    auto made = common::final_link_target(path);
    if (!made) return std::nullopt;
    const std::optional<common::FileIdentity> folder = common::file_identity(folder_of(*made));
    if (!folder) return std::nullopt;
    return Destination{*folder, made->filename().native()};
}

// Two outputs that would be one file, the later replacing the earlier.
std::optional<std::string> outputs_on_one_file(const std::vector<RunFile>& outputs) {
    std::vector<std::optional<Destination>> made;
    for (const RunFile& output : outputs) made.push_back(destination(output.path));
    for (std::size_t later = 1; later < outputs.size(); ++later) {
        if (!made[later]) continue;
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (made[earlier] != made[later]) continue;
            const RunFile& first = outputs[earlier];
            const RunFile& second = outputs[later];
            return fmt::format("{} {} is the same file as {} {}, which this run also writes — choose another path for "
                               "one of them",
                               second.source, shown(second.path), first.source, shown(first.path));
        }
    }
    return std::nullopt;
}

// A savestate may replace the --loadstate file, which is read whole before
// the run starts.
bool may_replace(const RunFile& output, const RunFile& input) {
    return input.source == "--loadstate" && (output.source == "--savestate" || output.source == "--savestate-raw");
}

// An output that would replace a file the run reads.
std::optional<std::string> output_over_input(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs) {
    for (const RunFile& output : outputs) {
        const std::optional<common::FileIdentity> written = common::file_identity(output.path);
        if (!written) continue;
        for (const RunFile& input : inputs) {
            if (common::file_identity(input.path) == written && !may_replace(output, input)) {
                return fmt::format("{} {} is the same file as {} {}, which this run reads — choose another path "
                                   "for {}",
                                   output.source, shown(output.path), input.source, shown(input.path), output.source);
            }
        }
    }
    return std::nullopt;
}

// The configuration file, which the run may rewrite, on another file the run
// reads or writes.
std::optional<std::string> configuration_on_run_file(const std::vector<RunFile>& outputs,
                                                     const std::vector<RunFile>& inputs) {
    const std::optional<Path> config = frontend::config::config_file_path();
    if (!config) return std::nullopt;
    const auto clash = [&](const RunFile& file, std::string_view how) {
        return fmt::format("the configuration file {} is the same file as {} {}, which this run {} — choose another "
                           "path for --config",
                           shown(*config), file.source, shown(file.path), how);
    };
    if (const std::optional<Destination> written = destination(*config)) {
        for (const RunFile& output : outputs) {
            if (destination(output.path) == written) return clash(output, "also writes");
        }
    }
    if (const std::optional<common::FileIdentity> read = common::file_identity(*config)) {
        for (const RunFile& input : inputs) {
            if (input.source != kConfigurationFile && common::file_identity(input.path) == read) {
                return clash(input, "reads");
            }
        }
    }
    return std::nullopt;
}

// The --wav-sources folder is made when missing, with any folders above it.
std::optional<std::string> unwritable_made_folder(Path folder) {
    std::error_code error;
    while (!std::filesystem::exists(folder, error)) {
        Path above = folder_of(folder);
        if (above == folder) break;
        folder = std::move(above);
    }
    return unwritable_folder(folder);
}

}  // namespace

std::vector<RunFile> run_inputs(const Args& args) {
    if (args.run_tests) {
        std::vector<RunFile> files{{"--run-tests", *args.run_tests}};
        add(files, "the tests' image", frontend::headless::test_image_path(*args.run_tests));
        add(files, "--script", args.script);
        if (args.sd0_override) add(files, "--sd", args.sd0);
        if (args.sd1_override) add(files, "--sd1", args.sd1);
        for (const std::string_view rom : frontend::run::rom_names(machines::MachineKind::SpectrumNext)) {
            files.push_back({"the ROM", args.roms_dir / rom});
        }
        add(files, kConfigurationFile, frontend::config::config_file_path());
        return files;
    }
    std::vector<RunFile> files = read_files(args);
    for (const Path& path : args.load_with) files.push_back({"--load-with", path});
    add(files, args.sd0_override ? "--sd" : "the slot-0 card", args.sd0);
    add(files, args.sd1_override ? "--sd1" : "the slot-1 card", args.sd1);
    for (const std::string_view rom : frontend::run::rom_names(args.machine)) {
        files.push_back({"the ROM", args.roms_dir / rom});
    }
    add(files, kConfigurationFile, frontend::config::config_file_path());
    return files;
}

std::optional<std::string> unreadable_file(const Path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return "does not exist";
        return "cannot be reached: " + common::errno_text();
    }
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(info.st_mode)) {
        std::error_code error;
        return fmt::format("is {}, not a file", common::file_kind(std::filesystem::status(path, error).type()));
    }
    if (::access(path.c_str(), R_OK) != 0) return "cannot be read: " + common::errno_text();
    return std::nullopt;
}

std::vector<RunFile> run_outputs(const Args& args) {
    std::vector<RunFile> files = written_files(args);
    for (RunFile& file : wav_source_files(args)) files.push_back(std::move(file));
    return files;
}

std::optional<std::string> check_run_files(const Args& args) {
    // The test runner reports its own files; only the configuration is checked here.
    if (args.run_tests) return configuration_on_run_file({}, run_inputs(args));
    for (const RunFile& input : read_files(args)) {
        if (auto problem = unreadable_file(input.path)) {
            return fmt::format("{} {}: {}", input.source, shown(input.path), *problem);
        }
    }
    const std::vector<RunFile> outputs = written_files(args);
    for (const RunFile& output : outputs) {
        auto problem = unwritable_file(output.path);
        if (!problem) problem = unrewritable(output);
        if (problem) return fmt::format("{} {}: {}", output.source, shown(output.path), *problem);
    }
    if (args.wav_sources && args.machine == machines::MachineKind::SpectrumNext) {
        if (auto problem = unwritable_made_folder(*args.wav_sources)) {
            return fmt::format("--wav-sources {}: {}", shown(*args.wav_sources), *problem);
        }
    }
    const std::vector<RunFile> all_outputs = run_outputs(args);
    const std::vector<RunFile> inputs = run_inputs(args);
    if (auto clash = outputs_on_one_file(all_outputs)) return clash;
    if (auto clash = output_over_input(all_outputs, inputs)) return clash;
    return configuration_on_run_file(all_outputs, inputs);
}

}  // namespace cli
