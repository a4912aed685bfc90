/*
 * Runs a test body in a forked child and brings its string back through a pipe, along with exit
 * status, time and memory use. The child leads a process group of its own, so whatever it started
 * can be killed with it. The parent reads until end of file or the deadline, deals with the group,
 * and reaps the child last: until then its id, which is also the group's, cannot be taken again.
 * Other helpers read this process's memory figures from /proc, and one runs the test program again
 * under strace to collect its system calls.
 */
#include "support/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace test_support {
namespace {

// g++ names its sanitizers with macros, clang with features.
#if defined(__has_feature)
#define QUORLAN_HAS_FEATURE(name) __has_feature(name)
#else
// The name has to expand to something even where the compiler has no feature test, or the #if
// lines below would not parse.
#define QUORLAN_HAS_FEATURE(name) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || QUORLAN_HAS_FEATURE(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || QUORLAN_HAS_FEATURE(thread_sanitizer)
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif

// A pipe may take only part of the text at a time, so this goes on from where the last write
// stopped. An interrupted write is tried again; after any other error the rest is dropped and the
// reader gets a shorter text.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool under_address_sanitizer() { return address_sanitizer; }

bool under_thread_sanitizer() { return thread_sanitizer; }

std::uint64_t address_space_in_use() {
    unsigned long pages = 0;
    // The first number in statm is the total program size in pages: 1000 pages of 4096 bytes give
    // 4096000. An unreadable file gives 0.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return std::uint64_t{pages} * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow directly, so "VmRS" does not match the line "VmRSS: ...". The size
        // check comes first to keep the index inside the line.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            // std::stoull skips the blanks before the number and stops at the unit: "VmHWM:   5120
            // kB" gives 5120. A field that does not start with a number makes it throw.
            return std::stoull(line.substr(field.size() + 1));
        }
    }
    return 0;
}

ChildOutcome run_in_child(const std::function<std::string()>& body, std::uint64_t address_space,
                          std::chrono::milliseconds time_limit) {
    using Clock = std::chrono::steady_clock;
    int pipe_fds[2];
    // Without a pipe nothing is run, and the default outcome says `finished` is false.
    if (::pipe(pipe_fds) != 0) return {};
    const auto start = Clock::now();
    const pid_t pid = fork_in_own_group();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // The limit is set in the child only, so the test program keeps its own address space.
        if (address_space != 0 && !address_sanitizer) {
            const rlimit limit{address_space, address_space};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // The body's result is sent in one go after it returns, so a child killed earlier delivers
        // nothing. The _exit that follows skips exit handlers and buffered output inherited from
        // the test program, which would otherwise run or appear twice.
        write_all(pipe_fds[1], body());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    ChildOutcome outcome;
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return outcome;
    }
    const auto deadline = start + time_limit;
    bool timed_out = false;
    char buffer[4096];
    // End of file comes once every copy of the write end is closed, which is why the parent closed
    // its own above. A process started by the body may have inherited a copy; while it lives,
    // reading goes on until the deadline.
    for (;;) {
        // Worked out anew in each round, so interruptions and partial reads do not extend the
        // limit. Less than a millisecond left rounds down to 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd poll_fd{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timed_out = true;
            break;
        }
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    // What the child started goes with it.
    if (timed_out) {
        ::kill(-pid, SIGKILL);
    } else if (wait_for_end_unreaped(pid)) {
        // The child has ended but is not reaped, so the group id still belongs to it. The list of
        // leftovers is not used here.
        end_process_group(pid);
    }
    int status = 0;
    rusage usage{};
    // Reaps the child in both cases, after a timeout too, and collects its resource usage with the
    // status.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // A signal, a nonzero exit code or a timeout all count as not finished.
    outcome.finished = !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Linux gives ru_maxrss in KiB: 2048 becomes 2097152 bytes.
    outcome.peak_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    const auto time_of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    // Added up before rounding down to milliseconds: 1.25 s of user time and 0.5 s of system time
    // give 1750 ms.
    outcome.processor_time =
        std::chrono::duration_cast<std::chrono::milliseconds>(time_of(usage.ru_utime) + time_of(usage.ru_stime));
    return outcome;
}

pid_t fork_in_own_group() {
    // Read before the fork so that the child can compare. If the parent ended before prctl took
    // effect, no death signal would come; the child then sees another parent id and exits by
    // itself.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
    } else if (pid > 0) {
        // Both sides: the group is there whichever runs first.
        ::setpgid(pid, pid);
    }
    return pid;
}

// WNOWAIT leaves the child as a zombie, which keeps its id reserved for end_process_group. Without
// a limit waitid blocks; with one it returns at once and the loop polls every 10 ms.
bool wait_for_end_unreaped(pid_t leader, std::optional<std::chrono::milliseconds> limit) {
    const auto end = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        // Zeroed in each round: with WNOHANG a return of 0 can also mean that nothing has ended
        // yet, and then si_pid stays 0.
        siginfo_t info{};
        const int waited = ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT | (limit ? WNOHANG : 0));
        if (waited == 0 && info.si_pid == leader) return true;
        // Any error but an interruption, such as the process not being a child of this one, ends
        // the wait with false.
        if (waited != 0 && errno != EINTR) return false;
        // Tested after the poll, so even a limit of 0 looks once. With 25 ms the polls fall at
        // about 0, 10, 20 and 30 ms, and the last one gives up.
        if (limit && std::chrono::steady_clock::now() > end) return false;
        if (limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> end_process_group(pid_t leader) {
    // Filled before the group is killed, while the command lines can still be read. A process that
    // joins the group after the scan is killed too, but not listed.
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the numeric names in /proc are processes; the leader itself is left out.
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(leader)) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // After the command's closing parenthesis: state, parent, group.
        const auto fields = stat.rfind(')');
        // The last parenthesis is the one that counts, because a command name may contain some: "7
        // (a) b) S 1 42" must give state S, parent 1, group 42. A process that went away since the
        // listing leaves an empty line and is skipped here.
        if (fields == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        long group = 0;
        if (std::sscanf(stat.c_str() + fields + 1, " %c %ld %ld", &state, &parent, &group) != 3) continue;
        // A zombie no longer runs, so it is not reported as left over.
        if (group != leader || state == 'Z') continue;
        std::ifstream command_file(entry.path() / "cmdline");
        std::string command((std::istreambuf_iterator<char>(command_file)), std::istreambuf_iterator<char>());
        // Its words end in NULs.
        if (!command.empty()) command.pop_back();
        // The words "sleep" and "9" become "sleep 9", listed as "812: sleep 9" for process 812.
        std::replace(command.begin(), command.end(), '\0', ' ');
        left.push_back(name + ": " + command);
    }
    ::kill(-leader, SIGKILL);
    return left;
}

SyscallTrace trace_syscalls(const std::string& filter, const char* variable, const std::string& syscalls) {
    SyscallTrace trace;
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
        trace.skipped = "strace is not installed";
        return trace;
    }
    // An installed strace may still be refused permission to trace, so it is tried on a trivial
    // command first.
    if (std::system("strace -qq -e trace=none true >/dev/null 2>&1") != 0) {
        trace.skipped = "processes cannot be traced here";
        return trace;
    }
    // The process id in the name keeps test programs that run at the same time from sharing a
    // file.
    const std::string path = ::testing::TempDir() + "trace-" + std::to_string(::getpid()) + ".strace";
    // LeakSanitizer cannot run in a traced process: the child keeps ASan's other checks.
    const std::string command = std::string(variable) +
                                "=1 ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -e trace=" +
                                syscalls + " -o " + path +
                                " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=" + filter +
                                " >/dev/null 2>&1";
    // The command names this process's id in /proc instead of "self", which would mean whichever
    // process opens it, not the test program.
    trace.status = std::system(command.c_str());
    std::ifstream in(path);
    // If no trace file was written, the loop does not run and `lines` stays empty.
    for (std::string line; std::getline(in, line);) trace.lines.push_back(line);
    std::remove(path.c_str());
    return trace;
}

}  // namespace test_support
