#pragma once
// Runs the quorlan program with chosen arguments and environment and
// collects its exit status, stdout and stderr.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace cli_test {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_text(const std::filesystem::path& path) {
    const auto bytes = test_support::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// A 48K SNA with blank RAM and SP 0x8000: a quick inspection run ends the program.
inline void write_blank_48k_sna(const std::filesystem::path& path) {
    std::vector<std::uint8_t> snapshot(27 + 49152, 0);
    snapshot[24] = 0x80;
    test_support::write_file(path, snapshot);
}

// The status of a run that reaches the desktop mode here: with no display
// the desktop cannot start.
inline constexpr int kNoDesktopStatus = 1;

// Starts the program in `work`, its stdout on `stdout_fd` (else
// work/stdout.txt) and its stderr on `stderr_fd` (else work/stderr.txt); -1
// when it cannot.
// `environment` entries replace the test's own variables; an empty value
// with the name prefixed by "-" removes one ("-QUORLAN_LOG").
inline pid_t spawn_quorlan(const std::vector<std::string>& args, const std::filesystem::path& work,
                           const std::map<std::string, std::string>& environment = {}, int stdout_fd = -1,
                           int stderr_fd = -1) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables.erase("QUORLAN_LOG");
    variables.erase("QUORLAN_LOG_STYLE");
    // Runs that reach the desktop mode never open a window on the tester's display.
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    variables["HOME"] = (work / "home").string();
    variables[test_support::kNoSessionBusName] = test_support::kNoSessionBusValue;
    for (const auto& [name, value] : environment) {
        if (name.starts_with('-')) {
            variables.erase(name.substr(1));
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : variables) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_texts{QUORLAN_EXECUTABLE};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    const auto out_path = work / "stdout.txt";
    const auto err_path = work / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (stderr_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    pid_t pid = 0;
    const int error = posix_spawn(&pid, QUORLAN_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << QUORLAN_EXECUTABLE;
        return -1;
    }
    return pid;
}

struct Ended {
    bool exited = false;
    int status = -1;  // exit status, or the signal
};

// Waits for `pid`; kills it when it runs past `limit`.
inline Ended wait_for_end(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "still running after " << limit.count() << " s";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
    return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

inline Run run_quorlan(const std::vector<std::string>& args, const std::filesystem::path& work,
                       const std::map<std::string, std::string>& environment = {}) {
    Run run;
    const pid_t pid = spawn_quorlan(args, work, environment);
    if (pid < 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_text(work / "stdout.txt");
    run.err = read_text(work / "stderr.txt");
    return run;
}

}  // namespace cli_test
