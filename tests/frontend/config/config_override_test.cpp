// The --config cell is set once per process, so this program holds one test.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

using frontend::config::Config;
using frontend::config::config_file_path;
using frontend::config::set_config_override;

TEST(ConfigOverride, FirstPathWinsAndItsMissingFolderIsCreated) {
    const auto work = test_support::scratch_dir("config-override");
    const auto old_cwd = std::filesystem::current_path();
    // The override set below is relative, so the folders it leads to are created under the working
    // directory; moving into the scratch folder first keeps them there.
    std::filesystem::current_path(work);
    ::setenv("HOME", (work / "home").c_str(), 1);
    test_support::LogCapture log({"frontend::config"});

    // The double slash makes the native() checks strict: comparing the values as paths would treat
    // nested//dir and nested/dir as equal and miss a normalised result.
    set_config_override("nested//dir/my.json");
    EXPECT_EQ(config_file_path()->native(), "nested//dir/my.json");  // kept exactly as given
    set_config_override(work / "second.json");
    EXPECT_TRUE(log.has(spdlog::level::warn, "frontend::config",
                        "config: --config was applied more than once; keeping the first"));
    EXPECT_EQ(config_file_path()->native(), "nested//dir/my.json");

    EXPECT_EQ(Config::load(), Config{});
    EXPECT_TRUE(log.has(spdlog::level::info, "frontend::config",
                        "config: no nested//dir/my.json yet — writing a defaults template"));
    // Repeated slashes name the same folder to the system, so the file is found here with a single
    // one.
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "nested/dir/my.json"));
    EXPECT_FALSE(std::filesystem::exists(work / "second.json"));
    EXPECT_FALSE(std::filesystem::exists(work / "home"));

    // The load above has already created the file, so this covers changing an existing one, and
    // the next load must see the change.
    auto updated = frontend::config::update([](Config& config) { config.view.fullscreen = true; });
    ASSERT_TRUE(updated.ok()) << updated.error().to_string();
    EXPECT_TRUE(Config::load().view.fullscreen);
    std::filesystem::current_path(old_cwd);
}

}  // namespace
