/*
 * Checks how configured paths are resolved, where the home and default data folders are found, and
 * which files of a list are absent. The functions under test read process-wide state, HOME and the
 * working directory, so each test that changes either first creates an Environment, whose
 * destructor puts both back. Files, folders and links are made in scratch folders, and the tests
 * then compare what the functions answer with what is really on disk.
 */
#include "frontend/config/folders.hpp"

#include <cstdlib>
#include <functional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace {

using frontend::config::default_data_dir;
using frontend::config::missing_files;
using frontend::config::resolve_config_path;
using frontend::config::user_home_dir;

// Sets HOME (or unsets it with nullptr) and the working directory for one test.
class Environment {
public:
    // The working directory is recorded before the test moves. The old HOME is copied into a
    // string first, because setenv and unsetenv may invalidate the pointer getenv returned.
    explicit Environment(const char* home) : cwd_(std::filesystem::current_path()) {
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        if (home != nullptr) {
            ::setenv("HOME", home, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~Environment() {
        if (old_home_) {
            ::setenv("HOME", old_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // Put back even if the test never moved; a test that did move must do so after
        // constructing this object, or the wrong folder is recorded.
        std::filesystem::current_path(cwd_);
    }

private:
    std::filesystem::path cwd_;
    // Empty means HOME was not set at all, which is restored with unsetenv and is different from
    // HOME set to an empty string.
    std::optional<std::string> old_home_;
};

TEST(Folders, ResolvesRelativePathsAgainstTheWorkingDirectory) {
    const auto work = test_support::scratch_dir("resolve");
    Environment environment(nullptr);
    std::filesystem::current_path(work);
    // Read back from the system rather than taken from work, since the two spellings differ if the
    // scratch path goes through a link.
    const std::string w = std::filesystem::current_path().string();
    // Absolute and empty paths come back untouched, and a tilde is an ordinary name. Relative
    // paths lose their "." parts and doubled slashes, so a/./b/. gives w/a/b, but keep ".."
    // because a/.. need not be the same folder when a is a link.
    struct Case {
        std::string path;
        std::string resolved;
    } cases[] = {
        {"roms", w + "/roms"},
        {"./a/../b/", w + "/a/../b/"},
        {"/x/./y", "/x/./y"},
        {"/x//y/", "/x//y/"},
        {"~/roms", w + "/~/roms"},
        {"", ""},
        {"a//b///c", w + "/a/b/c"},
        {"a/./b/.", w + "/a/b"},
        {"roms/", w + "/roms/"},
        {".", w},
        {"./", w + "/"},
        {"../up", w + "/../up"},
        {".hidden/x", w + "/.hidden/x"},
    };
    // Compared as strings because path equality ignores repeated separators and would let /x//y/
    // pass for /x/y/.
    for (const Case& c : cases) EXPECT_EQ(resolve_config_path(c.path).string(), c.resolved) << "'" << c.path << "'";

    // Joining onto the root must not double the slash.
    std::filesystem::current_path("/");
    EXPECT_EQ(resolve_config_path("a//b/").string(), "/a/b/");
}

TEST(Folders, UnknownWorkingDirectoryLeavesPathsAsGiven) {
    const auto gone = test_support::scratch_dir("resolve-gone");
    Environment environment(nullptr);
    std::filesystem::current_path(gone);
    // With its folder removed, the process has no working directory to ask for, so not even the
    // leading "./" or the double slash is tidied.
    std::filesystem::remove(gone);
    EXPECT_EQ(resolve_config_path("./a//b").string(), "./a//b");
}

TEST(Folders, HomeComesFromHomeThenThePasswordDatabase) {
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied because a later password lookup may overwrite the entry that getpwuid returned.
    const std::string database_home = entry->pw_dir;
    {
        Environment environment("/somewhere/home");
        EXPECT_EQ(user_home_dir(), std::filesystem::path("/somewhere/home"));
    }
    {
        // An empty HOME counts as unset and falls through to the password database.
        Environment environment("");
        EXPECT_EQ(user_home_dir(), std::filesystem::path(database_home));
    }
    {
        Environment environment(nullptr);
        EXPECT_EQ(user_home_dir(), std::filesystem::path(database_home));
    }
}

TEST(Folders, DefaultDataFolderPrefersAFolderNamedDocuments) {
    const auto root = test_support::scratch_dir("data-dir");
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* expected;  // below the home folder
    } cases[] = {
        {"no Documents", [](const auto&) {}, "Quorlan"},
        {"Documents folder", [](const auto& home) { std::filesystem::create_directory(home / "Documents"); },
         "Documents/Quorlan"},
        {"Documents as a link to a folder",
         [](const auto& home) {
             std::filesystem::create_directory(home / "elsewhere");
             // Links are followed: one that leads to a folder counts as Documents, while the
             // dangling one below does not.
             std::filesystem::create_directory_symlink(home / "elsewhere", home / "Documents");
         },
         "Documents/Quorlan"},
        {"Documents as a plain file", [](const auto& home) { test_support::write_text(home / "Documents", "x"); },
         "Quorlan"},
        {"Documents as a dangling link",
         [](const auto& home) { std::filesystem::create_symlink(home / "nowhere", home / "Documents"); }, "Quorlan"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own numbered home, so what one case creates cannot change the answer
        // for the next.
        const auto home = root / std::to_string(n++);
        std::filesystem::create_directories(home);
        c.make(home);
        Environment environment(home.c_str());
        EXPECT_EQ(default_data_dir(), home / c.expected) << c.what;
        // The function names the folder without creating it.
        EXPECT_FALSE(std::filesystem::exists(home / c.expected)) << c.what;
    }
}

TEST(Folders, MissingFilesKeepsTheOrderAndCountsFoldersAsPresent) {
    const auto dir = test_support::scratch_dir("missing-files");
    test_support::write_text(dir / "48.rom", "x");
    std::filesystem::create_directory(dir / "plus3-0.rom");
    // The link itself is in the folder, but its target is not, so the name is expected among the
    // missing.
    std::filesystem::create_symlink(dir / "absent", dir / "dangling.rom");
    const std::vector<std::string_view> names = {"128-0.rom", "48.rom", "plus3-0.rom", "dangling.rom", "128-1.rom"};
    std::vector<std::string_view> missing;
    for (std::string_view name : missing_files(dir, names)) missing.push_back(name);
    EXPECT_EQ(missing, (std::vector<std::string_view>{"128-0.rom", "dangling.rom", "128-1.rom"}));

    // Files are looked at while walking, not before.
    auto lazy = missing_files(dir, names);
    test_support::write_text(dir / "128-0.rom", "x");
    // The range was made while 128-0.rom was still absent. By the time begin() looks, that file
    // exists, as do 48.rom and plus3-0.rom, so the fourth name is the first one missing.
    EXPECT_EQ(*lazy.begin(), "dangling.rom");
}

}  // namespace
