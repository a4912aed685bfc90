#include "frontend/boot_state/boot_state.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "frontend/config/config.hpp"
#include "machines/spectrum48k.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::boot_state {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The cache lives under $HOME/.quorlan for these tests.
Path use_home(std::string_view name) {
    const Path home = test_support::scratch_dir(name);
    ::setenv("HOME", home.c_str(), 1);
    return home / ".quorlan" / "boot-states";
}

// Prints one key per (ROM, slot 0 card, slot 1 card, settings) of its
// arguments; "-" for no card, the settings as four comma-separated byte values.
constexpr const char* kOracle = R"(
import os, sys
def card_bytes(card):
    st = os.stat(card)
    return os.fsencode(card) + st.st_size.to_bytes(8, 'little') + st.st_mtime_ns.to_bytes(16, 'little')
def key(rom, card0, card1, settings):
    data = b'next' + bytes([0x10, 0x00]) + b'1.0.0-rc3'
    try:
        data += open(rom, 'rb').read()
    except OSError:
        pass
    if card0 != '-':
        data += card_bytes(card0)
    if card1 != '-':
        data += bytes([1]) + card_bytes(card1)
    data += bytes(int(v) for v in settings.split(','))
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) % (1 << 64)
    return h
args = sys.argv[1:]
for i in range(0, len(args), 4):
    print(key(args[i], args[i + 1], args[i + 2], args[i + 3]))
)";

TEST(BootState, KeyMatchesAnFnv1aOracle) {
    const Path dir = test_support::scratch_dir("boot_state_key");
    const Path script = dir / "oracle.py";
    test_support::write_text(script, kOracle);
    const Path rom = dir / "tbblue_loader.rom";
    test_support::write_file(rom, Bytes(8192, 0x5A));
    const Path card = dir / "card.img";
    test_support::write_file(card, Bytes(4096, 0));
    fs::last_write_time(card, fs::last_write_time(card) - std::chrono::nanoseconds(123456789));
    const Path second = dir / "second.img";
    test_support::write_file(second, Bytes(1024, 0));
    const Path no_rom = dir / "missing.rom";

    struct Case {
        Path rom;
        SdImages cards;
        BootSettings settings;
        const char* settings_bytes;
    };
    const Case cases[] = {
        {rom, {}, {}, "3,1,1,1"},
        {rom, {card, std::nullopt}, {}, "3,1,1,1"},
        {rom, {card, second}, {}, "3,1,1,1"},
        {rom, {std::nullopt, second}, {}, "3,1,1,1"},
        {no_rom, {card, std::nullopt}, {}, "3,1,1,1"},
        {rom, {card, std::nullopt}, {.max_speed = 0}, "0,1,1,1"},
        {rom, {card, std::nullopt}, {.max_speed = 2, .mem_wait = false}, "2,0,1,1"},
        {rom, {card, std::nullopt}, {.im2_daisy = false}, "3,1,0,1"},
        {rom, {card, std::nullopt}, {.rtc = false}, "3,1,1,0"},
    };
    std::string command = "python3 " + script.string();
    std::string expected;
    for (const Case& c : cases) {
        command += fmt::format(" {} {} {} {}", c.rom.string(), c.cards[0] ? c.cards[0]->string() : "-",
                               c.cards[1] ? c.cards[1]->string() : "-", c.settings_bytes);
        expected += fmt::format("{}\n", hash_key("next", c.rom, c.cards, c.settings));
    }
    std::string output;
    ASSERT_EQ(test_support::run_command(command, &output), 0) << command;
    EXPECT_EQ(output, expected) << "keys: no card, slot 0 set, both slots, slot 1 alone, unreadable ROM, then each "
                                   "setting that changes the boot";
    const SdImages cards{card, std::nullopt};
    EXPECT_EQ(hash_key("next", rom, cards, {.max_speed = 3}), hash_key("next", rom, cards, {}))
        << "a 28 MHz cap is no cap";

    // Writing to a card (a new modification time) gives a new key.
    const std::uint64_t before = hash_key("next", rom, cards, {});
    fs::last_write_time(card, fs::last_write_time(card) + std::chrono::seconds(5));
    const std::uint64_t touched = hash_key("next", rom, cards, {});
    EXPECT_NE(touched, before);
    const std::uint64_t both = hash_key("next", rom, {card, second}, {});
    fs::last_write_time(second, fs::last_write_time(second) + std::chrono::seconds(5));
    EXPECT_NE(hash_key("next", rom, {card, second}, {}), both);

    EXPECT_EQ(cache_key(machines::MachineKind::SpectrumNext, dir, cards, {}), touched);
    EXPECT_EQ(cache_key(machines::MachineKind::Spectrum128K, dir, cards, {}), std::nullopt);
}

// Names have sixteen lower-case digits and follow --config; run in a child, as
// the --config path is set once per process.
TEST(BootState, CachePathFollowsTheConfigurationFile) {
    const Path dir = test_support::scratch_dir("boot_state_config");
    const auto outcome = test_support::run_in_child(
        [&] {
            config::set_config_override(dir / "elsewhere" / "my.json");
            return cache_path(0xABC).value_or("none").string();
        },
        0, std::chrono::seconds(10));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output, (dir / "elsewhere" / "boot-states" / "0000000000000abc.state").string());

    use_home("boot_state_home");
    EXPECT_EQ(cache_path(0xFEDCBA9876543210)->filename(), "fedcba9876543210.state");
}

// A --config path that is not a regular file is refused, and nothing is
// cached or created beside it: a FIFO stands in for /dev/null.
TEST(BootState, NothingIsCachedBesideARefusedConfigurationPath) {
    const Path dir = test_support::scratch_dir("boot_state_refused_config");
    ASSERT_EQ(::mkfifo((dir / "config.json").c_str(), 0600), 0);
    const auto outcome = test_support::run_in_child(
        [&] {
            config::set_config_override(dir / "config.json");
            store(1, Bytes(1024, 0x11));
            return fmt::format("{} {}", cache_folder().value_or("none").string(), load(1).has_value());
        },
        0, std::chrono::seconds(10));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output, "none false");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

class CachedStates : public ::testing::Test {
protected:
    std::array<std::uint8_t, 16384> rom{};
    machines::Spectrum48K machine{rom};
};

TEST_F(CachedStates, StoredStateIsReusedAndABadOneBoots) {
    const Path folder = use_home("boot_state_roundtrip");
    test_support::LogCapture log({"frontend::boot_state"});
    EXPECT_FALSE(apply(machine, 1));
    EXPECT_TRUE(log.lines().empty()) << "a missing file is silent";

    auto saved = machine.save_state(false);
    ASSERT_TRUE(saved) << saved.error().to_string();
    store(1, *saved);
    const Path file = folder / "0000000000000001.state";
    EXPECT_TRUE(log.has(spdlog::level::info, "frontend::boot_state",
                        fmt::format("boot state: cached {} ({} KB)", file.string(), saved->size() / 1024)));
    EXPECT_TRUE(apply(machine, 1));
    EXPECT_TRUE(log.has(spdlog::level::info, "frontend::boot_state",
                        fmt::format("boot state: reusing {} ({} KB)", file.string(), saved->size() / 1024)));

    // A truncated file is read, rejected with a warning, and left in place.
    test_support::write_file(file, Bytes(saved->begin(), saved->begin() + 5));
    EXPECT_FALSE(apply(machine, 1));
    EXPECT_EQ(log.matching(fmt::format("boot state: could not apply the cached state ({}: ", file.string())).size(), 1u);
    EXPECT_EQ(fs::file_size(file), 5u);

    // A file that cannot be read is a warning too.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(load(1));
    EXPECT_EQ(log.matching(fmt::format("boot state: {} unreadable (", file.string())).size(), 1u);

    // A folder that cannot be made: nothing cached, a warning.
    const Path blocked = use_home("boot_state_blocked");
    test_support::write_text(blocked.parent_path(), "not a folder");
    store(2, *saved);
    EXPECT_EQ(log.matching("boot state: could not cache ").size(), 1u);
}

// A ninth file removes the least recently used one; applying a state marks it
// used, and files that are not cache files are never touched.
TEST_F(CachedStates, KeepsTheEightMostRecentlyUsed) {
    const Path folder = use_home("boot_state_lru");
    auto saved = machine.save_state(false);
    ASSERT_TRUE(saved);
    const auto name = [&](std::uint64_t key) { return folder / fmt::format("{:016x}.state", key); };
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (std::uint64_t key = 1; key <= 8; ++key) {
        store(key, *saved);
        fs::last_write_time(name(key), base + std::chrono::minutes(key));
    }
    test_support::write_text(folder / "notes.txt", "mine");
    test_support::write_text(folder / "00000000000000AA.state", "upper case");
    fs::last_write_time(folder / "notes.txt", base);

    ASSERT_TRUE(apply(machine, 1));  // key 2 is now the least recently used
    store(9, *saved);
    for (std::uint64_t key = 1; key <= 9; ++key) EXPECT_EQ(fs::exists(name(key)), key != 2) << key;
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "00000000000000AA.state"));
}

// Temporaries left by writers that were killed: one whose process has ended
// but is not reaped yet, one named by a pid now held by a process that started
// after it was written. The next store removes both.
TEST_F(CachedStates, StoreRemovesTemporariesOfWritersThatAreGone) {
    const Path folder = use_home("boot_state_stale");
    auto saved = machine.save_state(false);
    ASSERT_TRUE(saved);
    store(1, *saved);
    const pid_t unreaped = ::fork();
    if (unreaped == 0) ::_exit(0);
    ASSERT_GT(unreaped, 0);
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(unreaped), nullptr, WEXITED | WNOWAIT), 0);
    const Path ended = folder / fmt::format("0000000000000001.state.tmp-{}-0", unreaped);
    const Path reused = folder / fmt::format("0000000000000001.state.tmp-{}-3", ::getppid());
    test_support::write_text(ended, "partial");
    test_support::write_text(reused, "partial");
    fs::last_write_time(reused, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20));

    store(1, *saved);
    ::waitpid(unreaped, nullptr, 0);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(folder / "0000000000000001.state"));
}

// The two states the writer alternates between.
const Bytes kFirstState(600 * 1024, 0xAA);
const Bytes kSecondState(400 * 1024, 0xBB);
constexpr const char* kReaderVariable = "QUORLAN_BOOT_STATE_READER";

// Run only as the reading process of the test below: reads key 7 for two
// seconds and prints what it saw.
TEST(BootStateReader, ReadsWhileAnotherProcessStores) {
    if (std::getenv(kReaderVariable) == nullptr) GTEST_SKIP() << "run by BootState.ReaderNeverSeesAPartialFile";
    common::log::set_level(spdlog::level::warn);
    int whole = 0;
    std::string verdict;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (verdict.empty() && std::chrono::steady_clock::now() < until) {
        const std::optional<Bytes> bytes = load(7);
        if (!bytes) continue;
        if (*bytes != kFirstState && *bytes != kSecondState) verdict = fmt::format("partial: {} bytes", bytes->size());
        ++whole;
    }
    if (verdict.empty()) verdict = whole > 0 ? "ok" : "never read";
    std::printf("reader: %s\n", verdict.c_str());
}

// A second process that reads while states are stored sees one of them whole
// or none, never a part. The reader is a fresh process (exec), so it shares
// no lock with this one.
TEST(BootState, ReaderNeverSeesAPartialFile) {
    const Path folder = use_home("boot_state_concurrent");
    const Path file = folder / "0000000000000007.state";
    const std::string command = std::string(kReaderVariable) + "=1 /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=BootStateReader.* 2>&1";
    std::FILE* reader = ::popen(command.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    common::log::set_level(spdlog::level::warn);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) store(7, i % 2 == 0 ? kFirstState : kSecondState);
    common::log::set_level(spdlog::level::info);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) output.append(buffer, n);
    ASSERT_EQ(::pclose(reader), 0) << output;
    EXPECT_NE(output.find("reader: ok\n"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace frontend::boot_state
