/*
 * Checks how the configuration file in the home folder is loaded, read, repaired and saved, using
 * real files. The fixture points HOME and the working directory at a new folder under /tmp. Tests
 * put files in place, call Config::load, Config::read or update, and then look at the result, the
 * captured log, the names left in the folder and, where a rewrite matters, the inode. Loading may
 * write a template or move a bad file aside, reading changes nothing, and update applies a change
 * and saves it. Cases that need fewer rights, no home or a size limit run in a forked child that
 * reports through a pipe.
 */
#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "frontend/config/folders.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

using frontend::config::Config;
using frontend::config::config_file_path;
using test_support::LogCapture;

constexpr const char* kTarget = "frontend::config";

// Takes the bytes as they are, without decoding, so that a file that is not valid UTF-8 can be
// compared as well.
std::string read_text(const std::filesystem::path& path) {
    auto bytes = test_support::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Compared byte for byte with what is written, so a new key, a changed default or another layout
// means changing this fixture too.
std::string defaults_text() {
    return read_text(test_support::source_dir() / "tests/frontend/config/fixtures/defaults.json");
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    // A directory iterator gives no fixed order; sorting lets the tests compare with a literal
    // list. Folders, links and FIFOs are listed like files, so a leftover of any kind shows up.
    std::sort(names.begin(), names.end());
    return names;
}

// Tells whether a file was replaced: a save that renames a new file into place gives a new inode,
// even when the text is the same. 0 means that the file could not be examined.
ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A fresh home folder from mkdtemp as HOME, and its own working directory.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/quorlan-home-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
        ::chmod(home_.c_str(), 0755);  // reachable by the unprivileged children below
        // Copied into a string before HOME is set, as the pointer from getenv() need not stay
        // valid after that. When HOME is unset, old_home_ stays empty and TearDown() unsets it
        // again.
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", home_.c_str(), 1);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::create_directory(home_ / "work");
        // Relative paths are resolved against this folder. It starts empty, so a test can also see
        // whether something was written relative to the working directory.
        std::filesystem::current_path(home_ / "work");
    }
    void TearDown() override {
        // The process has to leave the folder before it is removed.
        std::filesystem::current_path(old_cwd_);
        if (old_home_) {
            ::setenv("HOME", old_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // Tests take the write permission from folders, and without it their contents cannot be
        // removed except by root. It is given back before remove_all().
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
            // chmod() follows links, so links are skipped; otherwise the rights of a folder
            // outside this home could change.
            if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
        }
        std::filesystem::remove_all(home_);
    }

    std::filesystem::path folder() const { return home_ / ".quorlan"; }
    // Spelled out here and not taken from config_file_path(), so that a wrong path in the code
    // under test cannot hide.
    std::filesystem::path file() const { return folder() / "config.json"; }
    // Creates the folder if needed and replaces what an earlier load or save has written, which
    // lets a loop plant one file after another.
    void write_file(std::string_view text) const {
        std::filesystem::create_directories(folder());
        test_support::write_text(file(), text);
    }

    std::filesystem::path home_;
    std::optional<std::string> old_home_;
    std::filesystem::path old_cwd_;
};

// Runs `body` in a child process; gives what it reports (empty when all was
// well) or how it died.
std::string in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    // The child works on a copy of the process, so changes to its user, environment or limits end
    // with it and do not reach the tests that follow.
    const pid_t pid = ::fork();
    // The child leaves through _exit(), so it runs neither the fixture's TearDown() nor the exit
    // handlers, and the folder stays for the parent to examine.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // A test assertion that failed in the child would not be counted in the parent. The body
        // therefore returns its complaint as text.
        const std::string report = body();
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its own write end by now; with it open, read() would never see the end
    // of the data. Reading comes before waitpid(), since a child with a report larger than the
    // pipe holds would otherwise block for good.
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed may have written nothing. Adding its status keeps an empty report
    // reserved for a run that went well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "child ended with status " + std::to_string(status);
    return report;
}

// Gives up root in a child, so that folder permissions apply; "" when done.
std::string become_unprivileged(uid_t uid) {
    // Without root there is nothing to give up, as permissions already apply.
    if (::geteuid() != 0) return "";
    // The user id goes last: once it has changed, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return "cannot drop root";
    return "";
}

TEST_F(ConfigFile, FirstLoadWritesTheDefaultsAndTheSecondIsSilent) {
    {
        // The inner block ends this capture before the second load gets one of its own, which has
        // to stay empty.
        LogCapture log({kTarget});
        EXPECT_EQ(Config::load(), Config{});
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::info);
        EXPECT_EQ(lines[0].text, "config: no " + file().string() + " yet — writing a defaults template");
    }
    EXPECT_EQ(read_text(file()), defaults_text());
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"config.json"});
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask can only be read by setting another one, so it is set to 0 here and put back on the
    // next line.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The file gets the rights of any newly created file, for example 0644 with a mask of 022. A
    // temporary left at 0600 and renamed into place would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);

    const ino_t written = inode_of(file());
    LogCapture log({kTarget});
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_TRUE(log.lines().empty());
    // The same inode shows that the second load did not even rewrite identical text.
    EXPECT_EQ(inode_of(file()), written);
}

// A run that only reads creates, moves and rewrites nothing.
TEST_F(ConfigFile, ReadingLeavesTheFileAsItIs) {
    // With nothing on disk, read() gives the defaults and does not create the folder, unlike
    // load() in the test before.
    EXPECT_EQ(Config::read(), Config{});
    EXPECT_FALSE(std::filesystem::exists(folder()));

    // 300 is beyond the scale's upper limit of 255, so the file counts as corrupt.
    write_file("{\"view\": {\"scale\": 300}}");
    {
        LogCapture log({kTarget});
        EXPECT_EQ(Config::read(), Config{});
        // The problem is still reported, but without the promise to rewrite, because read() leaves
        // the bad file where it is.
        EXPECT_EQ(log.matching("is corrupt").size(), 1u);
        EXPECT_TRUE(log.matching("rewriting").empty());
    }
    EXPECT_EQ(read_text(file()), "{\"view\": {\"scale\": 300}}");
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"config.json"});

    write_file("{\"view\": {\"scale\": 3}}");
    EXPECT_EQ(Config::read().view.scale, 3);
}

TEST_F(ConfigFile, CorruptFilesAreKeptAsideAndReplacedByTheDefaults) {
    struct Case {
        const char* what;
        std::string text;
        // Lines and columns count from 1. For scale 300, column 20 is the digit 3; for the
        // repeated key, column 31 is the opening quote of the second one; for the missing height,
        // column 12 is the brace that opens the window object.
        std::string reason;
    } cases[] = {
        {"scale 300", R"({"view": {"scale": 300}, "update": {"skip_version": "2.0"}})",
         "invalid value for `scale`: expected an integer from 0 to 255, found 300 at line 1 column 20"},
        {"empty", "", "unexpected end of text at line 1 column 1"},
        {"white space only", " \n\t\n", "unexpected end of text at line 3 column 1"},
        {"trailing junk", "{}\n}", "trailing characters at line 2 column 1"},
        {"duplicate key", "{\"view\": {\"fullscreen\": true, \"fullscreen\": false}}",
         "duplicate field `fullscreen` at line 1 column 31"},
        {"incomplete window", R"({"window": {"x": 0, "y": 0, "width": 9}})", "missing field `height` at line 1 column 12"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, as the copies of the case before would otherwise
        // move up and change the list of names.
        std::filesystem::remove_all(folder());
        write_file(c.text);
        // An older copy already holds the first name, so the new one has to push it along to
        // ".corrupt.1" instead of overwriting it.
        test_support::write_text(folder() / "config.json.corrupt", "an older corrupt file");
        LogCapture log({kTarget});
        // One bad value costs the whole file: the first case also sets a valid skip_version, and
        // the result must still equal the plain defaults.
        EXPECT_EQ(Config::load(), Config{}) << c.what;
        EXPECT_TRUE(log.has(spdlog::level::warn, kTarget,
                            "config: " + file().string() + " is corrupt (" + c.reason + "); using defaults and rewriting"))
            << c.what;
        EXPECT_TRUE(log.has(spdlog::level::warn, kTarget, "config: kept the old file as " + file().string() + ".corrupt"))
            << c.what;
        EXPECT_EQ(read_text(folder() / "config.json.corrupt"), c.text) << c.what;
        EXPECT_EQ(read_text(folder() / "config.json.corrupt.1"), "an older corrupt file") << c.what;
        EXPECT_EQ(read_text(file()), defaults_text()) << c.what;
        EXPECT_EQ(names_in(folder()),
                  (std::vector<std::string>{"config.json", "config.json.corrupt", "config.json.corrupt.1"}))
            << c.what;
    }
}

TEST_F(ConfigFile, TheLastFiveCorruptFilesAreKept) {
    // Each load sets one bad file aside and writes the defaults, which the next turn overwrites.
    // Of the texts 0 to 6, the newest, 6, ends in ".corrupt", 5 in ".1" and so on down to 2 in
    // ".4"; 0 and 1 have dropped off the end.
    for (int k = 0; k < 7; ++k) {
        write_file("corrupt " + std::to_string(k));
        EXPECT_EQ(Config::load(), Config{});
    }
    EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"config.json", "config.json.corrupt", "config.json.corrupt.1",
                                                            "config.json.corrupt.2", "config.json.corrupt.3",
                                                            "config.json.corrupt.4"}));
    EXPECT_EQ(read_text(folder() / "config.json.corrupt"), "corrupt 6");
    EXPECT_EQ(read_text(folder() / "config.json.corrupt.4"), "corrupt 2");
}

TEST_F(ConfigFile, UnknownKeysAreNamedOnceWhenRead) {
    write_file(R"({"view": {"scale": 3, "sclae": 3}, "extra": 1})");
    LogCapture log({kTarget});
    EXPECT_EQ(Config::load().view.scale, 3);
    // The file still holds the unknown keys, since loading did not rewrite it. The second load
    // must nevertheless stay quiet, which the count of one at the end verifies.
    EXPECT_EQ(Config::load().view.scale, 3);
    // A nested key is named by its path, so "sclae" inside "view" is reported as view.sclae, while
    // "extra" at the top level stands alone.
    const std::string warning = "config: " + file().string() +
                                " has keys this version does not know, dropped when it is next saved (the file kept as " +
                                file().string() + ".corrupt first): view.sclae, extra";
    EXPECT_TRUE(log.has(spdlog::level::warn, kTarget, warning));
    EXPECT_EQ(log.matching("does not know").size(), 1u);
}

// Saving over a file that holds more than the configuration (here another
// program's JSON) keeps it beside, whole; a save over the record alone keeps
// nothing more.
TEST_F(ConfigFile, ASaveThatWouldLoseKeysKeepsTheFileBeside) {
    // Valid JSON in which only default_machine is a known key. A save would drop "image" and
    // "tests", so the original text has to be kept first, but default_machine must survive the
    // save.
    const std::string other = R"({"image": {"file": "prog.bin"}, "tests": [], "default_machine": "48k"})";
    write_file(other);
    ASSERT_TRUE(frontend::config::update([](Config& config) { config.view.scale = 2; }));
    EXPECT_EQ(read_text(folder() / "config.json.corrupt"), other);
    EXPECT_EQ(Config::load().view.scale, 2);
    EXPECT_EQ(Config::load().default_machine, "48k");
    // The file now holds only known keys, so this save loses nothing. A second copy would show up
    // as ".corrupt.1" in the list below.
    ASSERT_TRUE(frontend::config::update([](Config& config) { config.view.scale = 3; }));
    EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"config.json", "config.json.corrupt"}));
}

TEST_F(ConfigFile, LoadingRemovesTemporariesLeftByDeadProcesses) {
    write_file("{}");
    const pid_t child = ::fork();
    // The child ends at once and is then waited for, which yields a process id that no longer
    // belongs to a running process.
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The name carries the writer's process id, by which a leftover can be told from a save still
    // in progress. The text is cut off, as after a write that was interrupted.
    test_support::write_text(folder() / ("config.json.tmp-" + std::to_string(child) + "-0"), "{\"vi");
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFile, AFileWhereTheFolderShouldBeIsNamedAsTheCause) {
    test_support::write_text(folder(), "a plain file");
    LogCapture log({kTarget});
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_TRUE(log.has(spdlog::level::warn, kTarget,
                        "config: cannot read " + file().string() + " (" + folder().string() +
                            " is not a folder); using defaults"));
    // The obstacle is the folder's own path and not a bad configuration, so there is no file to
    // move and no warning about one.
    EXPECT_TRUE(log.matching("aside").empty());
    // Even a change that does nothing has to report the error, as it cannot know what is stored.
    auto updated = frontend::config::update([](Config&) {});
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().to_string(), folder().string() + " is not a folder");
    EXPECT_EQ(read_text(folder()), "a plain file");
}

TEST_F(ConfigFile, UnreadableFilesAreMovedAsideToo) {
    // 0xC3 starts a two-byte sequence, but 0x28 is an ordinary "(" and cannot continue it. The
    // JSON around it is well formed, so the encoding is the only thing wrong.
    const std::string invalid = "{\"update\": {\"skip_version\": \"\xC3\x28\"}}";
    write_file(invalid);
    {
        LogCapture log({kTarget});
        EXPECT_EQ(Config::load(), Config{});
        EXPECT_TRUE(log.has(spdlog::level::warn, kTarget,
                            "config: cannot read " + file().string() + " (not valid UTF-8); using defaults"));
        // The log calls the file unreadable and not corrupt, yet it is treated the same way: kept
        // under ".corrupt" and replaced by the defaults.
        EXPECT_TRUE(log.matching("is corrupt").empty());
    }
    EXPECT_EQ(read_text(folder() / "config.json.corrupt"), invalid);
    EXPECT_EQ(read_text(file()), defaults_text());

    // A folder where the file should be is refused and left as it is.
    std::filesystem::remove(file());
    // The copy from the first half goes, so that the final list of names proves that nothing was
    // moved aside for the folder.
    std::filesystem::remove(folder() / "config.json.corrupt");
    // Makes config.json itself a folder with something in it, so that a removal or a move would be
    // seen from the inside too.
    std::filesystem::create_directories(file() / "inside");
    LogCapture log({kTarget});
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_TRUE(log.has(spdlog::level::err, kTarget,
                        "config: " + file().string() +
                            " is a folder, not a configuration file; using defaults (not persisted)"));
    auto updated = frontend::config::update([](Config&) {});
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().to_string(), file().string() + " is a folder");
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_EQ(log.matching("is a folder, not a configuration file").size(), 1u) << "reported once";
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(names_in(file()), std::vector<std::string>{"inside"});
}

void bind_unix_socket(const std::filesystem::path& at) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size. The strict comparison leaves room for the closing zero byte,
    // which is already there because the address starts zeroed.
    ASSERT_LT(at.native().size(), sizeof address.sun_path);
    at.native().copy(address.sun_path, at.native().size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the socket's name on disk. Closing the descriptor afterwards does
    // not remove it, so the file stays for the test.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
}

// A FIFO, a socket or a device where the file should be (or a link to one)
// is refused like a folder: named in an error, nothing read, moved or written.
TEST_F(ConfigFile, OtherKindsOfFileAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* kind;
        std::filesystem::file_type left;  // what file() still is, not followed
    };
    const Case cases[] = {
        {"a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "a FIFO",
         std::filesystem::file_type::fifo},
        {"a link to a character device", [](const auto& at) { std::filesystem::create_symlink("/dev/null", at); },
         "a character device", std::filesystem::file_type::symlink},
        {"a socket", bind_unix_socket, "a socket", std::filesystem::file_type::socket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        c.make(file());
        LogCapture log({kTarget});
        // An ordinary open of a FIFO for reading waits for a writer, and there is none. A load
        // that opened the path that way would hang here.
        EXPECT_EQ(Config::load(), Config{});
        EXPECT_TRUE(log.has(spdlog::level::err, kTarget,
                            "config: " + file().string() + " is " + c.kind +
                                ", not a configuration file; using defaults (not persisted)"));
        // The change is a real one, so the refusal is not just a save left out for lack of
        // something to write.
        auto updated = frontend::config::update([](Config& config) { config.update.skip_version = "9"; });
        ASSERT_FALSE(updated.ok());
        EXPECT_EQ(updated.error().to_string(), file().string() + " is " + c.kind);
        EXPECT_EQ(Config::read(), Config{});
        EXPECT_EQ(frontend::config::config_folder(), std::nullopt) << "nothing is kept beside it";
        EXPECT_EQ(names_in(folder()), std::vector<std::string>{"config.json"});
        // Looks at the link itself and not at its target, so a link replaced by a regular file
        // would be noticed.
        EXPECT_EQ(std::filesystem::symlink_status(file()).type(), c.left);
    }
    // A save through the link could have replaced the device itself if the test runs as root. This
    // makes sure it is still a character device.
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    EXPECT_TRUE(S_ISCHR(null_device.st_mode));
}

// Keeping corrupt files aside moves and removes only regular files and
// links, and never moves anything over another kind of file.
TEST_F(ConfigFile, KeepingCorruptFilesLeavesOtherKindsOfFileInPlace) {
    struct Case {
        const char* fifo;                       // the copy's name a FIFO holds
        const char* kept;                       // which name the corrupt file ends at
        std::vector<std::string> regular_names;  // the regular files afterwards
    };
    const Case cases[] = {
        // The copy that cannot move up goes, as the oldest would.
        {"config.json.corrupt.1", "config.json.corrupt", {"config.json", "config.json.corrupt"}},
        // The file cannot move aside at all: it stays, unreplaced.
        {"config.json.corrupt", "config.json", {"config.json"}},
    };
    // In the first case "older" cannot move to ".corrupt.1" because of the FIFO there, so it is
    // dropped and the new bad file takes ".corrupt". In the second the FIFO holds ".corrupt"
    // itself, so the bad file stays as config.json and no defaults are written over it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        std::filesystem::remove_all(folder());
        write_file("corrupt");
        ASSERT_EQ(::mkfifo((folder() / c.fifo).c_str(), 0600), 0);
        // Only the first case has an older copy; in the second that name belongs to the FIFO.
        if (std::string_view(c.fifo) != "config.json.corrupt") {
            test_support::write_text(folder() / "config.json.corrupt", "older");
        }
        EXPECT_EQ(Config::load(), Config{});
        EXPECT_TRUE(std::filesystem::is_fifo(folder() / c.fifo));
        EXPECT_EQ(read_text(folder() / c.kept), "corrupt");
        std::vector<std::string> regular;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            // The FIFO is left out of this list, as its survival was checked above.
            if (entry.is_regular_file()) regular.push_back(entry.path().filename());
        }
        std::sort(regular.begin(), regular.end());
        EXPECT_EQ(regular, c.regular_names);
    }
}

TEST_F(ConfigFile, ReadOnlyFolderLeavesEverythingAsItIs) {
    // 2.0 is not accepted where the scale needs an integer, so the file counts as corrupt and
    // load() will try to move it.
    const std::string corrupt = "{\"view\": {\"scale\": 2.0}}";
    write_file(corrupt);
    ::chmod(folder().c_str(), 0555);
    // Renaming a file needs write permission on its folder, not on the file. Root would pass that
    // check anyway, so the child gives up root first.
    const std::string report = in_child([&]() -> std::string {
        if (auto dropped = become_unprivileged(65534); !dropped.empty()) return dropped;
        LogCapture log({kTarget});
        if (!(Config::load() == Config{})) return "load did not give the defaults";
        if (log.matching("cannot move " + file().string() + " aside").empty()) return "no warning about the move";
        auto updated = frontend::config::update([](Config& config) { config.update.skip_version = "9"; });
        // The bad text could not be kept aside, so a save would destroy it. The update has to fail
        // and leave the file alone.
        if (updated.ok()) return "update wrote over an unusable file";
        return "";
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_text(file()), corrupt);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"config.json"});

    // No file yet in a folder that cannot be written: defaults, nothing created.
    ::chmod(folder().c_str(), 0755);
    // The folder is opened up just long enough to remove the file and then closed again, so the
    // next child finds a folder it can read but not write.
    std::filesystem::remove(file());
    ::chmod(folder().c_str(), 0555);
    const std::string missing_report = in_child([&]() -> std::string {
        if (auto dropped = become_unprivileged(65534); !dropped.empty()) return dropped;
        if (!(Config::load() == Config{})) return "load did not give the defaults";
        auto updated = frontend::config::update([](Config&) {});
        if (updated.ok()) return "update claimed a save";
        // The system's own message has to reach the caller, not just the fact that the save
        // failed.
        if (updated.error().to_string() != "Permission denied") return "update failed with " + updated.error().to_string();
        return "";
    });
    EXPECT_EQ(missing_report, "");
    EXPECT_TRUE(names_in(folder()).empty());
}

TEST_F(ConfigFile, EmptyHomeAsksThePasswordDatabase) {
    ::setenv("HOME", "", 1);
    // An empty HOME counts like a missing one. Only the path is computed here; loading would touch
    // the user's real home folder.
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(config_file_path(), std::filesystem::path(entry->pw_dir) / ".quorlan" / "config.json");
}

TEST_F(ConfigFile, NoHomeAndNoOverrideUsesDefaultsAndWritesNothing) {
    // Only root can switch to the user id used below, which is expected to have no password entry.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a user without a password entry";
    const std::string report = in_child([&]() -> std::string {
        if (auto dropped = become_unprivileged(54321); !dropped.empty()) return dropped;
        ::unsetenv("HOME");
        if (frontend::config::user_home_dir()) return "found a home";
        if (config_file_path()) return "found a path";
        // Without a home the data folder becomes a relative name, so anything created there would
        // land in the working directory. That is why "work" is checked for being empty at the end.
        if (frontend::config::default_data_dir() != "Quorlan") return "data folder not the relative Quorlan";
        LogCapture log({kTarget});
        if (!(Config::load() == Config{})) return "load did not give the defaults";
        if (!log.has(spdlog::level::warn, kTarget,
                     "config: cannot resolve the home directory — using defaults (not persisted)")) {
            return "no warning";
        }
        auto updated = frontend::config::update([](Config&) {});
        if (updated.ok() || updated.error().to_string() != "cannot resolve the home directory") return "update gave no error";
        return "";
    });
    // An empty report means that all checks in the child passed; the two below then look for files
    // it may have left.
    EXPECT_EQ(report, "");
    EXPECT_TRUE(names_in(home_ / "work").empty());
    EXPECT_EQ(names_in(home_), std::vector<std::string>{"work"});
}

TEST_F(ConfigFile, PathsAreResolvedOnLoadAndOnSave) {
    // One relative path and one absolute path with a doubled slash: the first has to be completed
    // with the working directory, the second kept exactly as written.
    const std::string text = R"({"roms_dir": "roms", "paths": {"sd0": "/abs//card.img"}})";
    write_file(text);
    const std::string work = std::filesystem::current_path().string();
    const Config loaded = Config::load();
    EXPECT_EQ(loaded.roms_dir, std::filesystem::path(work + "/roms"));
    // Comparing two path objects ignores a doubled slash, so the native string is compared to see
    // the spelling.
    EXPECT_EQ(loaded.paths.sd0->native(), "/abs//card.img");
    EXPECT_EQ(read_text(file()), text);  // loading writes nothing

    auto saved = frontend::config::update([](Config& config) { config.paths.sd1 = "./cards//b.img"; });
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    // A path set during an update is made absolute and tidied: "./cards//b.img" becomes the
    // working directory plus "/cards/b.img".
    EXPECT_EQ(saved->paths.sd1->native(), work + "/cards/b.img");
    const std::string written = read_text(file());
    // The save also writes roms_dir in its absolute form, although this update did not touch it.
    // From then on it no longer depends on the working directory.
    EXPECT_NE(written.find("\"roms_dir\": \"" + work + "/roms\""), std::string::npos);
    EXPECT_NE(written.find("\"sd1\": \"" + work + "/cards/b.img\""), std::string::npos);
}

TEST_F(ConfigFile, UpdateChangesOnlyTheWritersKeys) {
    // "Scale" differs from "scale" only by its capital and is still an unknown key, so key names
    // are matched by case.
    write_file(R"({"view": {"scale": 4, "Scale": 1}, "controller": {"devices": {"pad": {"port": "left"}}}, "x": 1})");
    auto updated = frontend::config::update([](Config& config) { config.update.last_check = "2026-12-13"; });
    ASSERT_TRUE(updated.ok()) << updated.error().to_string();
    Config expected;
    expected.view.scale = 4;
    expected.controller.devices["pad"].port = "left";
    expected.update.last_check = "2026-12-13";
    // update() returns the configuration it saved, which has to equal what the next load gives.
    // The keys set by others, scale and the pad's port, come through unchanged.
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(Config::load(), expected);
    const std::string written = read_text(file());
    EXPECT_EQ(written.find("Scale"), std::string::npos);  // unknown keys are gone after a write
    EXPECT_EQ(written.find("\"x\""), std::string::npos);
}

TEST_F(ConfigFile, UpdateThatChangesNothingLeavesTheFileAsItIs) {
    ASSERT_TRUE(frontend::config::update([](Config& config) { config.roms_dir = "/roms"; }).ok());
    // The inode reveals a file that was replaced, the modification time one written in place.
    // Together they catch a rewrite with the same text.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    // Two ways to change nothing: not touching the configuration, and setting a value that is
    // already there. What counts is the result, not whether the function assigned something.
    for (const auto& same : std::vector<std::function<void(Config&)>>{[](Config&) {},
                                                                      [](Config& config) { config.roms_dir = "/roms"; }}) {
        ASSERT_TRUE(frontend::config::update(same).ok());
        struct stat after {};
        ASSERT_EQ(::stat(file().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    ASSERT_TRUE(frontend::config::update([](Config& config) { config.roms_dir = "/other"; }).ok());
    // A real change does give a new inode, which proves that the check in the loop is able to
    // notice a save.
    EXPECT_NE(inode_of(file()), before.st_ino);
}

TEST_F(ConfigFile, SaveCutShortLeavesThePreviousFile) {
    write_file(R"({"update": {"skip_version": "1.0"}})");
    // The short file lacks most keys, so this update writes it out in full. It has to exceed 200
    // bytes for the limit below to cut the next save short.
    ASSERT_TRUE(frontend::config::update([](Config&) {}).ok());
    const std::string before = read_text(file());
    ASSERT_GT(before.size(), 200u);
    const std::string report = in_child([&]() -> std::string {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error that the save can
        // report; by default the signal would end the child. The limit is set in the child, so the
        // parent can still write normally.
        const struct rlimit limit {200, 200};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        auto updated = frontend::config::update([](Config& config) { config.update.skip_version = "2.0"; });
        if (updated.ok()) return "save claimed success";
        if (updated.error().to_string() != "File too large") return "save failed with " + updated.error().to_string();
        return "";
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_text(file()), before);
    // No partly written temporary may stay behind after the failed save.
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"config.json"});
}

}  // namespace
