/*
 * Checks a link, starts `xdg-open` on it as a child process, and leaves a detached thread to
 * collect the child. Each refusal or failed start ends in one logged warning, and the caller is
 * not told.
 */
#include "desktop/commands/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "common/ascii.hpp"
#include "common/log.hpp"

extern char** environ;

namespace desktop::commands {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::platform");
    return log;
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    // Only the text is lowered, so the prefix must be given in lower case. substr shortens itself
    // for a text shorter than the prefix, which then does not match.
    return common::lower_ascii(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

void open_url(std::string_view link) {
    if (link.empty()) {
        logger()->warn("update check: no URL to open");
        return;
    }
    if (!starts_with_no_case(link, "http://") && !starts_with_no_case(link, "https://")) {
        logger()->warn("could not open {} in a browser: only http:// and https:// links are opened", link);
        return;
    }
    // The argument is passed as a C string, which would end at the NUL and open a shortened link.
    if (link.find('\0') != std::string_view::npos) {
        logger()->warn("could not open {} in a browser: {}", link, std::strerror(EINVAL));
        return;
    }
    std::string program = "xdg-open";
    std::string argument(link);
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener sees the standard streams only, none of the sockets, images
    // or logs the emulator holds.
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    // The posix_spawn calls return the error number, so the message is made from error, not errno.
    if (error == 0) error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        logger()->warn("could not open {} in a browser: {}", link, std::strerror(error));
        return;
    }
    // Nobody needs the exit status; the reaper keeps no zombie behind.
    std::thread([child] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace desktop::commands
