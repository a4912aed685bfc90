#pragma once
// Runs a piece of a test in a forked child under limits, as a user's
// `ulimit -v` and a watchdog would: a reader that runs away is killed, not
// the test program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace test_support {

struct ChildOutcome {
    bool finished = false;  // exited by itself within the time limit
    std::string output;     // what the body returned
    std::uint64_t peak_rss_bytes = 0;
    std::chrono::milliseconds elapsed{0};
    // User and system time the child used: its work, which a busy machine
    // does not stretch as it stretches `elapsed`.
    std::chrono::milliseconds processor_time{0};
};

// The address space this process uses now, in bytes: a base for limits that
// must leave a reader only a little room.
std::uint64_t address_space_in_use();

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); 0 when absent.
std::uint64_t status_kib(std::string_view field);

// True in an AddressSanitizer build: its shadow memory needs far more
// address space than any limit a test sets (limits are then not applied),
// and its allocator copies a block that grows.
bool under_address_sanitizer();

// True in a ThreadSanitizer build.
bool under_thread_sanitizer();

// Runs `body` in a child whose address space is limited to `address_space`
// bytes (0, or when limits do not apply: no limit) and which is killed after
// `time_limit`.
ChildOutcome run_in_child(const std::function<std::string()>& body, std::uint64_t address_space,
                          std::chrono::milliseconds time_limit);

// The environment a test gives a program it starts: with no session bus,
// libdbus would launch one for the display by forking the program, and a
// sanitized program's fork can hang in its allocator for good.
inline constexpr const char* kNoSessionBusName = "DBUS_SESSION_BUS_ADDRESS";
inline constexpr const char* kNoSessionBusValue = "disabled:";

// fork(), the child leading a process group of its own, and killed when the
// thread that forked it ends (as a stop of the tests at the terminal would
// have stopped it in the tests' group).
pid_t fork_in_own_group();

// Waits up to `limit` (none: for as long as it takes) for the child `leader`
// to end, leaving it unreaped; true when it has ended.
bool wait_for_end_unreaped(pid_t leader, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// For a child that leads its own process group and has ended, not yet reaped
// (so that its id, the group's, is not taken again): kills what it left
// running in its group, and returns those processes, "pid: command line"
// each. Reaping is the caller's.
std::vector<std::string> end_process_group(pid_t leader);

// The system calls a child run of this test program made: the cases that
// `filter` picks, run with `variable`=1 in their environment under strace,
// tracing `syscalls` (a list for strace's -e trace=).
struct SyscallTrace {
    std::string skipped;  // why nothing was traced (no strace, tracing refused); empty when it ran
    int status = 0;       // the child's, as std::system gives it
    std::vector<std::string> lines;
};
SyscallTrace trace_syscalls(const std::string& filter, const char* variable, const std::string& syscalls);

}  // namespace test_support
