// SIGINT and SIGTERM as a clean stop, each run in a child of its own: the
// flag and the stop action, the signal raised again after the release, a
// second signal during a slow release, and the watchdog of a stuck program.

#include "cli/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/busy_call.hpp"
#include "support/eventually.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;

void wait_for(const std::atomic<bool>& flag) {
    test_support::eventually([&] { return flag.load(); });
}

// Blocks the signals, sends `first`, waits for the action and releases for
// `release`; then `finish`.
void stop_by(int first, std::chrono::milliseconds release, int second = 0) {
    block_stop_signals();
    StopSignals stop;
    std::atomic<bool> acted{false};
    stop.on_stop([&] { acted = true; });
    ::kill(::getpid(), first);
    wait_for(acted);
    if (!stop.requested().load() || !acted.load()) std::_Exit(3);
    if (second != 0) ::kill(::getpid(), second);
    std::this_thread::sleep_for(release);  // the machine's release
    stop.finish();
    std::_Exit(4);  // not reached
}

TEST(StopSignalsDeathTest, TheSignalIsRaisedAgainAfterTheRelease) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_by(SIGINT, 0ms), ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(stop_by(SIGTERM, 0ms), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(StopSignalsDeathTest, ASecondSignalKillsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(stop_by(SIGTERM, 600s, SIGINT), ::testing::KilledBySignal(SIGINT), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
}

TEST(StopSignalsDeathTest, WithoutASignalFinishReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            block_stop_signals();
            StopSignals stop;
            bool acted = false;
            stop.on_stop([&] { acted = true; });
            stop.finish();
            std::_Exit(acted || stop.requested().load() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StopSignalsDeathTest, AnActionSetAfterTheSignalRunsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            block_stop_signals();
            StopSignals stop;
            ::kill(::getpid(), SIGTERM);
            wait_for(stop.requested());
            bool acted = false;
            stop.on_stop([&] { acted = true; });
            std::_Exit(acted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A program stuck after the signal: the watchdog names the call, runs the
// rescue (one that blocks is given up) and ends by the signal in time, also
// when the stop action itself blocks.
TEST(StopSignalsDeathTest, AStuckProgramEndsByTheSignalAfterTheGrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> rescue;
        std::function<void()> action;
        const char* expected;  // what the child's standard error holds
    };
    const auto rescued = [] { std::fputs("rescued\n", stderr); };
    const auto blocks = [] { std::this_thread::sleep_for(600s); };
    const Case cases[] = {
        {"rescue", rescued, [] {},
         "script on_frame did not return within 200 ms of SIGTERM: saving what can be saved.*rescued"},
        {"blocking rescue", blocks, [] {}, "script on_frame did not return within 200 ms of SIGTERM"},
        {"blocking stop action", rescued, blocks, "rescued"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                block_stop_signals();
                StopSignals stop(200ms);
                stop.on_stuck(test.rescue);
                stop.on_stop(test.action);
                const common::BusyCall busy("script", "on_frame");
                ::kill(::getpid(), SIGTERM);
                std::this_thread::sleep_for(600s);
                std::_Exit(4);
            },
            ::testing::KilledBySignal(SIGTERM), test.expected);
        // Far short of the child's sleeps, with room for a sanitized start-up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
}

// Standard error a full pipe nobody reads, and a thread blocked writing to
// it while it holds the stream's lock: the watchdog still runs the rescue
// (which reports on the standard error the test reads) and ends the program
// by the signal; an alarm ends a child that hangs instead.
TEST(StopSignalsDeathTest, AStuckStandardErrorDoesNotHoldTheWatchdog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60);
            block_stop_signals();
            const int read_by_test = ::dup(STDERR_FILENO);
            int unread[2];
            if (::pipe2(unread, O_NONBLOCK) != 0) std::_Exit(5);
            while (::write(unread[1], "x", 1) == 1) {
            }
            ::fcntl(unread[1], F_SETFL, 0);
            ::dup2(unread[1], STDERR_FILENO);
            std::thread([] { std::fputs("blocked\n", stderr); }).detach();
            StopSignals stop(200ms);
            stop.on_stuck([read_by_test] { (void)!::write(read_by_test, "rescued\n", 8); });
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(600s);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "rescued");
}

TEST(BlockStopSignals, IgnoresSigpipe) {
    block_stop_signals();
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    sigset_t blocked;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_EQ(::sigismember(&blocked, SIGINT), 1);
    EXPECT_EQ(::sigismember(&blocked, SIGTERM), 1);
}

}  // namespace
}  // namespace cli
