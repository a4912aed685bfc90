/*
 * Starts a socat child connected to a port on loopback and drives it through two pipes, one to its
 * standard input and one from its standard output. What arrives is gathered in one buffer, from
 * which read_until cuts one reply at a time and read_to_end takes the rest. Reads are bounded by a
 * deadline, so a silent server gives a short result instead of a hang.
 */
#pragma once
// A ZQP client for transcripts: `socat` connected to the server, fed
// through a pipe, its output read back with a time-out.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zqp_test {

class SocatClient {
public:
    explicit SocatClient(std::uint16_t port) {
        int input[2];
        int output[2];
        ::pipe2(input, O_CLOEXEC);
        ::pipe2(output, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 stay open across exec, while the pipe ends themselves close
        // there. If the child kept input[1], it would never see the end of its own input.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const std::string address = "TCP:127.0.0.1:" + std::to_string(port);
        // With -t5 socat waits up to five seconds for the other direction after its input ends, so
        // replies still arrive after close_input.
        char* argv[] = {const_cast<char*>("socat"), const_cast<char*>("-t5"), const_cast<char*>("-"),
                        const_cast<char*>(address.c_str()), nullptr};
        ::posix_spawnp(&pid_, "socat", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        to_socat_ = input[1];
        from_socat_ = output[0];
    }
    ~SocatClient() {
        close_input();
        ::close(from_socat_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would close the same descriptors and signal the same child a second time.
    SocatClient(const SocatClient&) = delete;
    SocatClient& operator=(const SocatClient&) = delete;

    void send(std::string_view text) {
        while (!text.empty()) {
            // A write may take only part of the text, so the loop moves on by the count written.
            const ssize_t written = ::write(to_socat_, text.data(), text.size());
            if (written <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // End of input: socat shuts down its sending side.
    void close_input() {
        if (to_socat_ >= 0) ::close(to_socat_);
        // Marks the pipe as closed, so that the destructor does not close a number that may be in
        // use again.
        to_socat_ = -1;
    }

    // Output up to and including the first `text` (or all that came within
    // five seconds); the rest stays for the next read.
    std::string read_until(std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // Searches before reading, because one read can bring several replies and a match
            // already held must not wait for input.
            if (const std::size_t at = buffer_.find(text); at != std::string::npos) {
                std::string head = buffer_.substr(0, at + text.size());
                buffer_.erase(0, at + text.size());
                return head;
            }
            if (!fill(deadline)) return std::exchange(buffer_, {});
        }
    }
    // Output up to the end of the stream.
    std::string read_to_end() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fill(deadline)) {
        }
        return std::exchange(buffer_, {});
    }
    // True when nothing more arrives within `wait`.
    bool quiet_for(std::chrono::milliseconds wait) {
        // Text left over from an earlier read does not count as new. The end of the stream counts
        // as quiet.
        const std::size_t before = buffer_.size();
        fill(std::chrono::steady_clock::now() + wait);
        return buffer_.size() == before;
    }

private:
    // Appends what one read gives. False means time-out, end of stream or error, which the callers
    // treat alike.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
        // Less than a millisecond left rounds to zero and counts as over. A negative time must not
        // reach poll, which would then wait without limit.
        if (left.count() <= 0) return false;
        pollfd watched{from_socat_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t count = ::read(from_socat_, chunk, sizeof chunk);
        if (count <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    pid_t pid_ = -1;
    int to_socat_ = -1;
    int from_socat_ = -1;
    std::string buffer_;
};

}  // namespace zqp_test
