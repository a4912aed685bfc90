// The log filter's directives and the raw --log-file scan.
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "support/paths.hpp"

namespace {

using common::log::Filter;
using common::log::log_file_argument;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::off;
using spdlog::level::trace;
using spdlog::level::warn;

// Directives are separated by commas, and blanks around their parts are ignored. A bare level sets
// the default, `target=level` sets a target and the targets below it, and a bare target name means
// trace. The more specific target wins: with `frontend=debug,frontend::config=error`,
// `frontend::config` gets error and `frontend::run` debug.
TEST(LogFilter, DirectivesByTarget) {
    struct Case {
        const char* filter;
        std::vector<std::pair<const char*, spdlog::level::level_enum>> levels;
        // The most verbose level that some directive allows, even when the targets listed in the
        // case get less: `quorlan=trace` beside `info` makes it trace.
        spdlog::level::level_enum max;
        std::vector<std::string> rejected;
    };
    // With only target directives, other targets are off. With no usable directive, as for an
    // empty filter or `frontend=loud` alone, everything logs at error. A rejected directive is
    // reported as written, and the rest of the filter still applies. Text after `/` is a pattern;
    // one that does not compile, such as `(`, is rejected while the level before it stays.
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
    // The valid counterpart of the `info/(` case: a pattern that compiles is kept in the filter.
    EXPECT_NE(Filter::parse("info/zqp").pattern, nullptr);
}

TEST(LogFileArgument, FirstMatchOfTheRawArguments) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> path;
    };
    // The scan follows no command-line grammar. The word after `--log-file` is taken whatever it
    // looks like, even `--headless`, and `--` does not stop the scan. A flag with nothing after it
    // gives no path, but `--log-file=` gives an empty one. Bytes that are not UTF-8 are kept in a
    // separate path word, whereas a joined `--log-file=` word holding them is passed over and the
    // next match is used.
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

// The file takes nothing until it is settled. A full file (a pipe nobody
// reads) never makes the caller wait: its records are dropped and counted
// while stderr takes them, and once the pipe takes lines again a line says
// how many were lost.
TEST(LogTee, HoldsTheFileUntilSettledAndNeverWaitsForAFullOne) {
    int pipe_ends[2];
    // Both ends must be non-blocking: the loop that fills the pipe and the drain below stop when a
    // call fails instead of waiting, and with blocking ends either would hang.
    ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    while (::write(pipe_ends[1], filler.data(), filler.size()) > 0) {
    }
    // Empties the pipe and returns what it held. The write end is still open, so the loop ends on
    // the failing read of an empty pipe, not on an end of file.
    const auto drain = [&] {
        std::string piped;
        std::vector<char> buffer(65536);
        for (ssize_t n; (n = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) piped.append(buffer.data(), n);
        return piped;
    };

    const auto stderr_path = test_support::scratch_dir("log-tee") / "stderr.txt";
    // Descriptor 2 is pointed at a scratch file so that the test can read what the tee sends
    // there. The saved copy is put back only after the logger and the tee are gone.
    const int saved_stderr = ::dup(2);
    const int stderr_file = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(stderr_file, 2);
    ::close(stderr_file);
    {
        auto tee = std::make_shared<common::log::LogTee>(pipe_ends[1], "pipe", false, nullptr);
        spdlog::logger logger("test::tee", tee);
        logger.info("held");
        EXPECT_EQ(tee->settle_file({}), std::nullopt);
        logger.info("dropped");
        // Beyond checking that only filler was in the pipe, this drain makes the room that lets
        // the next record through.
        EXPECT_EQ(drain().find("test::tee"), std::string::npos) << "the full pipe took nothing";
        logger.info("after");
        const std::string piped = drain();
        // The two lost lines are `held`, logged before the file was settled, and `dropped`, logged
        // while the pipe was full.
        EXPECT_NE(piped.find("common::log: log: 2 lines were lost: the log file did not take them\n"),
                  std::string::npos)
            << piped;
        // The notice about lost lines comes before the record that found room, so the file shows
        // the gap where it happened.
        EXPECT_TRUE(piped.ends_with("info test::tee: after\n")) << piped;
    }
    ::dup2(saved_stderr, 2);
    ::close(saved_stderr);
    ::close(pipe_ends[0]);

    const auto on_stderr = test_support::read_file(stderr_path);
    const std::string text(on_stderr.begin(), on_stderr.end());
    for (const char* record : {"test::tee: held\n", "test::tee: dropped\n", "test::tee: after\n"}) {
        EXPECT_NE(text.find(record), std::string::npos) << record << " in\n" << text;
    }
}

// The level belongs to the process and not to a logger: one obtained before the change follows it,
// and one obtained afterwards starts with it. The test leaves the level at info for whatever runs
// next in the same process.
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
