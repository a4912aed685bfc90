/*
 * Starts a Python HTTPS server for the lifetime of one object and hands out clients for it. The
 * constructor makes the certificates, spawns the server with one pipe on its input and another on
 * its output, and blocks until it has read four port numbers back. The ports and the CA file then
 * go into the URLs and clients. The open input pipe keeps the server alive until the destructor
 * closes it and waits. A failed start is recorded as a test failure, not thrown, and ports that
 * were not read stay zero.
 */
#pragma once
// The local HTTPS servers of https_server.py, on loopback
// only, with certificates made by make_test_certs.sh.

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/https/https_client.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace https_test {

inline std::filesystem::path script(const char* name) {
    return test_support::source_dir() / "tests/frontend/https" / name;
}

// Makes one shell word: a quote inside the text closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The values index ports_, so their order has to match the order in which the server prints its
// ports.
enum class Server { main, other_host, other_ca, plain };

class LocalHttps {
public:
    explicit LocalHttps(const std::filesystem::path& docroot) {
        certs_ = test_support::scratch_dir("certs");
        std::string log;
        if (test_support::run_command("sh " + quoted(script("make_test_certs.sh")) + " " + quoted(certs_) + " 2>&1", &log) != 0) {
            ADD_FAILURE() << "make_test_certs.sh: " << log;
            return;
        }
        int to_server[2];
        int from_server[2];
        // Close-on-exec keeps these ends out of other children; a stray copy of the write end
        // would hold the server's input open after the destructor closes it.
        if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
        posix_spawn_file_actions_addclose(&actions, to_server[1]);
        posix_spawn_file_actions_addclose(&actions, from_server[0]);
        const std::string program = script("https_server.py");
        const std::string certs = certs_.string();
        const std::string root = docroot.string();
        std::array<char*, 5> argv{const_cast<char*>("python3"), const_cast<char*>(program.c_str()),
                                  const_cast<char*>(certs.c_str()), const_cast<char*>(root.c_str()), nullptr};
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_server[0]);
        ::close(from_server[1]);
        stdin_ = to_server[1];
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start https_server.py";
            // Keeps the destructor from waiting for a process that was never started.
            pid_ = -1;
            ::close(from_server[0]);
            return;
        }
        FILE* out = ::fdopen(from_server[0], "r");
        if (std::fscanf(out, "ports %d %d %d %d", &ports_[0], &ports_[1], &ports_[2], &ports_[3]) != 4) {
            ADD_FAILURE() << "https_server.py gave no ports";
        }
        // Closes from_server[0] as well, since the stream owns it.
        std::fclose(out);
    }
    ~LocalHttps() {
        // The close comes before the wait, because a server whose input is still open would not
        // end.
        if (stdin_ >= 0) ::close(stdin_);  // the server ends when its input closes
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    LocalHttps(const LocalHttps&) = delete;
    LocalHttps& operator=(const LocalHttps&) = delete;

    int port(Server server) const { return ports_[static_cast<int>(server)]; }
    std::filesystem::path ca_file() const { return certs_ / "test-ca.pem"; }

    // A client for "https://localhost:{port}{prefix}" trusting the test CA.
    frontend::https::HttpsClient client(Server server, const std::string& prefix,
                                             std::chrono::seconds low_speed_time = std::chrono::seconds(20)) const {
        return frontend::https::HttpsClient(frontend::https::HttpsSettings{
            base(server, prefix), ca_file(), std::chrono::seconds(5), low_speed_time});
    }
    std::string base(Server server, const std::string& prefix) const {
        return "https://localhost:" + std::to_string(port(server)) + prefix;
    }

private:
    std::filesystem::path certs_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::array<int, 4> ports_{};
};

}  // namespace https_test
