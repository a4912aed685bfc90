#include "common/file.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, CreatesAndReplacesWithUmaskedMode) {
    const auto dir = test_support::scratch_dir("replace-file");
    const auto path = dir / "settings.json";
    const mode_t old_mask = ::umask(027);
    auto created = common::replace_file(path, bytes_of("first"));
    ::umask(old_mask);
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(common::replace_file(path, bytes_of("second, longer")).ok());
    auto bytes = test_support::read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second, longer");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFile, FailureLeavesTheTargetAndNoTemporaryFile) {
    const auto dir = test_support::scratch_dir("replace-file-fail");
    // A non-empty folder in the way: the final rename fails.
    std::filesystem::create_directories(dir / "target" / "inside");
    auto replaced = common::replace_file(dir / "target", bytes_of("text"));
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().message(), "Is a directory");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"target"});

    auto no_folder = common::replace_file(dir / "missing" / "file", bytes_of("text"));
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().message(), "No such file or directory");
}

}  // namespace
