#include "desktop/commands/open_url.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace desktop::commands {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, which callers rely on for entries that are
// missing or vanish meanwhile.
std::string read_text(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Children of this process that have ended and not been waited for.
int zombie_children() {
    int zombies = 0;
    const std::string parent = std::to_string(::getpid());
    // Entries of /proc that are no process, or one that has just ended, give too few fields, so
    // the extraction below fails and they are passed over.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::istringstream stat(read_text(entry.path() / "stat"));
        std::string pid, name, state, ppid;
        // The name is in parentheses and has no spaces for our children.
        if (stat >> pid >> name >> state >> ppid && ppid == parent && state == "Z") ++zombies;
    }
    return zombies;
}

// The script names its folder after its own process id, so two openers running at once don't
// overwrite each other's records.
class OpenUrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::scratch_dir("desktop_commands_open_url");
        fs::create_directories(dir / "bin");
        script = dir / "bin" / "xdg-open";
        // Records its arguments and the descriptors the shell holds (ls -l
        // runs in a child, the shell's own script descriptor is left out).
        // The child opens the listing itself: with a pipe or a redirection
        // the shell would hold their descriptors while ls looks.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "out=" << (dir / "calls").string() << "/$$\n"
                                 "mkdir -p \"$out\"\n"
                                 "printf '%s' \"$#\" > \"$out/argc\"\n"
                                 "printf '%s' \"$1\" > \"$out/arg\"\n"
                                 "sh -c 'ls -l /proc/$1/fd > \"$2\"' listing $$ \"$out/listing\"\n"
                                 "grep -v '" << script.string() << "$' \"$out/listing\" > \"$out/fds\"\n"
                                 "touch \"$out/done\"\n";
        // Without the execute permission the PATH search couldn't start the script.
        fs::permissions(script, fs::perms::owner_all);
        old_path = std::getenv("PATH");
        // Prepending rather than replacing keeps sh, ls, grep and the other tools the script calls
        // within reach.
        setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

    // The calls' folders once `count` are complete.
    std::vector<fs::path> wait_for_calls(std::size_t count) {
        // After a minute the calls complete so far are returned, so callers must check the size
        // themselves.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<fs::path> calls;
        while (std::chrono::steady_clock::now() < end) {
            // Each poll lists the folder afresh; without the clear, a finished call would be
            // counted again every 20 ms.
            calls.clear();
            if (fs::exists(dir / "calls")) {
                for (const auto& entry : fs::directory_iterator(dir / "calls")) {
                    // The script touches "done" last, so the other files of such a folder are
                    // fully written.
                    if (fs::exists(entry.path() / "done")) calls.push_back(entry.path());
                }
            }
            if (calls.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return calls;
    }

    fs::path dir;
    fs::path script;
    std::string old_path;
};

TEST_F(OpenUrlTest, LinkArrivesAsOneArgumentAndTheOpenerSeesOnlyTheStandardStreams) {
    // What the desktop may hold: a listening socket, a locked image and a
    // descriptor opened without close-on-exec.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, which lets the kernel pick a free one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int image = ::open((dir / "card.img").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(image, 0);
    ASSERT_EQ(::flock(image, LOCK_EX), 0);
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);

    // A shell would split this link at the space, end the command at the semicolon and run the
    // part in parentheses. One argument with the same text shows that none of it was interpreted.
    const std::string link = "http://x/a b;$(id)";
    open_url(link);
    // The three descriptors must stay open until the opener has listed its own; closed earlier,
    // they could not show up there and the check would prove nothing.
    const std::vector<fs::path> calls = wait_for_calls(1);
    ::close(listener);
    ::close(image);
    ::close(plain);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(read_text(calls[0] / "argc"), "1");
    EXPECT_EQ(read_text(calls[0] / "arg"), link);
    std::set<std::string> descriptors;
    std::istringstream listing(read_text(calls[0] / "fds"));
    for (std::string line; std::getline(listing, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // The descriptor is the word before the arrow: in "12:00 3 -> /dev/null" the last space
        // before the "3" is found and "3" is cut out. The "total" line has no arrow and is skipped
        // above.
        const std::size_t start = line.rfind(' ', arrow - 1) + 1;
        descriptors.insert(line.substr(start, arrow - start));
    }
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"})) << read_text(calls[0] / "fds");
}

TEST_F(OpenUrlTest, OnlyWebLinksAreOpened) {
    test_support::LogCapture log({"desktop::platform"});
    // The last one has a known scheme but a single slash, so it is refused as well.
    for (const char* link : {"file:///etc/passwd", "-h", "javascript:x", "HTTP:/x"}) {
        open_url(link);
        EXPECT_EQ(log.matching(std::string("could not open ") + link +
                            " in a browser: only http:// and https:// links are opened")
                      .size(),
                  1u)
            << link;
    }
    // An empty link has a message of its own, which makes five lines with the four refusals above.
    open_url("");
    EXPECT_EQ(log.matching("update check: no URL to open").size(), 1u);
    EXPECT_EQ(log.lines().size(), 5u);
    // An opener started by mistake would need a moment to create its folder, so absence is checked
    // only after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(dir / "calls"));
}

TEST_F(OpenUrlTest, MissingOpenerGivesOneWarning) {
    test_support::LogCapture log({"desktop::platform"});
    // PATH now names only a folder that doesn't exist, so the search for the opener fails;
    // TearDown restores it.
    setenv("PATH", (dir / "nothing").c_str(), 1);
    open_url("https://example.org/");
    // There is no wait here: the failed start must be logged by the time open_url returns.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, spdlog::level::warn);
    EXPECT_EQ(log.lines()[0].text, "could not open https://example.org/ in a browser: No such file or directory");
}

TEST_F(OpenUrlTest, TwoLinksStartTwoOpenersAndLeaveNoZombie) {
    open_url("https://one.example/");
    open_url("HTTPS://two.example/");
    const std::vector<fs::path> calls = wait_for_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    // Directory order and the order in which the openers finish are both open, hence a set. The
    // second link also shows that an upper-case scheme is accepted and passed on unchanged.
    std::set<std::string> links;
    for (const fs::path& call : calls) links.insert(read_text(call / "arg"));
    EXPECT_EQ(links, (std::set<std::string>{"https://one.example/", "HTTPS://two.example/"}));
    // "done" is touched while the script still runs, so its end and the reaping may come a little
    // later.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (zombie_children() != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
}  // namespace desktop::commands
