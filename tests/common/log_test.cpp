// The log filter's directives and the raw --log-file scan.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace {

using common::log::Filter;
using common::log::log_file_argument;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::off;
using spdlog::level::trace;
using spdlog::level::warn;

TEST(LogFilter, DirectivesByTarget) {
    struct Case {
        const char* filter;
        std::vector<std::pair<const char*, spdlog::level::level_enum>> levels;
        spdlog::level::level_enum max;
        std::vector<std::string> rejected;
    };
    for (const Case& c : std::vector<Case>{
             {"info", {{"quorlan", info}, {"frontend::config", info}}, info, {}},
             {"warn,frontend=debug", {{"quorlan", warn}, {"frontend::config", debug}, {"frontend", debug}}, debug, {}},
             {"frontend=debug,frontend::config=error",
              {{"frontend::config", err}, {"frontend::run", debug}, {"quorlan", off}}, debug, {}},
             {"quorlan::args", {{"quorlan::args", trace}, {"quorlan", off}}, trace, {}},
             {"DEBUG", {{"x", debug}}, debug, {}},
             {"", {{"quorlan", err}}, err, {}},
             {"frontend=loud", {{"frontend", err}, {"quorlan", err}}, err, {"frontend=loud"}},
             {"info,a=b=c,quorlan=trace", {{"quorlan::args", trace}, {"x", info}}, trace, {"a=b=c"}},
             {"=debug,warn", {{"x", warn}}, warn, {"=debug"}},
             {" info , sdcard = trace ", {{"sdcard::store", trace}, {"x", info}}, trace, {}},
             {"info/(", {{"x", info}}, info, {"("}},
             {"off", {{"x", off}}, off, {}},
         }) {
        std::vector<std::string> rejected;
        const Filter filter = Filter::parse(c.filter, &rejected);
        for (const auto& [target, level] : c.levels) {
            EXPECT_EQ(filter.level_for(target), level) << c.filter << " for " << target;
        }
        EXPECT_EQ(filter.max_level(), c.max) << c.filter;
        EXPECT_EQ(rejected, c.rejected) << c.filter;
    }
    EXPECT_NE(Filter::parse("info/zqp").pattern, nullptr);
}

TEST(LogFileArgument, FirstMatchOfTheRawArguments) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> path;
    };
    for (const Case& c : std::vector<Case>{
             {{}, std::nullopt},
             {{"--log-file", "a.log", "--log-file", "b.log"}, "a.log"},
             {{"--log-file=a.log", "--log-file", "b.log"}, "a.log"},
             {{"--log-file="}, ""},
             {{"--headless", "--log-file"}, std::nullopt},
             {{"--log-file", "--headless"}, "--headless"},
             {{"--", "--log-file", "after.log"}, "after.log"},
             {{"\xff", "--log-file", "x\xfe.log"}, "x\xfe.log"},
             {{"--log-file=\xff.log", "--log-file", "b.log"}, "b.log"},
             {{"--log-filex", "c.log"}, std::nullopt},
             {{"--zqp-port", "1", "--log-file=z.log"}, "z.log"},
         }) {
        std::vector<std::string_view> words(c.args.begin(), c.args.end());
        EXPECT_EQ(log_file_argument(words), c.path) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(LogLevels, SetLevelMovesTheProcessMaximum) {
    auto logger = common::log::get("test::levels");
    common::log::set_level(warn);
    EXPECT_EQ(common::log::max_level(), warn);
    EXPECT_FALSE(common::log::enabled(logger, info));
    EXPECT_TRUE(common::log::enabled(logger, err));
    common::log::set_level(info);
    EXPECT_TRUE(common::log::enabled(logger, info));
    EXPECT_TRUE(common::log::enabled(common::log::get("test::created_later"), info));
}

}  // namespace
