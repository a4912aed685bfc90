// Hostile tapes and savestates offered to a 48K as a user would, each in a
// child under `ulimit -v 1G` and a time limit: each gives its clear error
// and leaves the machine as it was. A damaged compressed savestate is
// refused by its checksum.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "machines/spectrum48k.hpp"
#include "machines/state/savestate.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// di; ld a,2; out (0xfe),a; inc a; jr -5 (the border changes forever)
const Bytes& rom() {
    static const Bytes image = [] {
        Bytes bytes(16384, 0);
        const Bytes code{0xF3, 0x3E, 0x02, 0xD3, 0xFE, 0x3C, 0x18, 0xFB};
        std::copy(code.begin(), code.end(), bytes.begin());
        return bytes;
    }();
    return image;
}

// Running, with a screen of text-like bytes, so that a compressed savestate
// holds literals, matches and repeats.
std::unique_ptr<Spectrum48K> busy_machine() {
    auto m = std::make_unique<Spectrum48K>(rom());
    Bytes screen(6912);
    for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<std::uint8_t>("QUORLAN "[i % 8] ^ (i / 97));
    m->write_memory(0x4000, screen);
    for (int i = 0; i < 2; ++i) m->run_frame();
    for (int i = 0; i < 99; ++i) m->step_instruction();
    return m;
}

Bytes saved(Machine& m) {
    auto bytes = m.save_state(false);
    return bytes ? *bytes : Bytes{};
}

// A TAP file of 4-byte blocks (length 2, flag, checksum) of the given size.
Bytes tiny_block_tap(std::size_t size) {
    Bytes tap;
    while (tap.size() + 4 <= size) tap.insert(tap.end(), {0x02, 0x00, 0xFF, 0xFF});
    return tap;
}

// A TZX of `count` copies of one block.
Bytes repeated_block_tzx(const Bytes& block, std::size_t count) {
    Bytes tzx{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    tzx.reserve(tzx.size() + block.size() * count);
    for (std::size_t i = 0; i < count; ++i) tzx.insert(tzx.end(), block.begin(), block.end());
    return tzx;
}

TEST(HostileFiles, EachGivesItsClearErrorAndLeavesTheMachineAlone) {
    const auto dir = test_support::scratch_dir("hostile-files");
    test_support::write_file(dir / "tiny4m+.tap", tiny_block_tap((4 << 20) + 4));
    test_support::write_file(dir / "tiny16m+.tap", tiny_block_tap((16 << 20) + 4));
    test_support::write_file(dir / "group-ends.tzx", repeated_block_tzx({0x22}, 16000000));
    test_support::write_file(dir / "pulses.tzx", repeated_block_tzx({0x13, 0x01, 0x64, 0x00}, 4000000));
    // 1024 frames of 64 MiB of zeros each, made by the zstd tool: about 2 MB
    // that unpack to 64 GiB.
    ASSERT_EQ(test_support::run_command("cd " + dir.string() + " && truncate -s 64M zeros && zstd -q --rm zeros"), 0);
    const Bytes frame = test_support::read_file(dir / "zeros.zst");
    Bytes bomb = state::pack_savestate(2, {}, false).value();
    bomb.back() = 1;  // compressed
    for (int i = 0; i < 1024; ++i) bomb.insert(bomb.end(), frame.begin(), frame.end());
    test_support::write_file(dir / "bomb.qlsv", bomb);

    const std::uint64_t tight = test_support::address_space_in_use() + (64 << 20);
    const struct {
        const char* what;
        const char* file;
        std::uint64_t address_space;
        std::string error;
    } cases[] = {
        {"TAP of 4-byte blocks, one more than the most", "tiny4m+.tap", GiB, "TAP has more than 1048576 blocks"},
        {"TAP of 4-byte blocks, just over 16 MiB (the largest tape read)", "tiny16m+.tap", GiB,
         "file larger than 16777216 bytes"},
        {"TZX of 16,000,000 one-byte blocks", "group-ends.tzx", GiB, "TZX has more than 4194304 blocks"},
        {"TZX of 4,000,000 blocks of one pulse, in three quarters as much", "pulses.tzx", 3 * GiB / 4,
         "loaded (machine changed)"},
        {"savestate unpacking to 64 GiB", "bomb.qlsv", GiB, "savestate payload is larger than 268435456 bytes"},
        {"the same with 64 MiB to spare", "bomb.qlsv", tight, "zstd decode: out of memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.address_space == tight && test_support::under_address_sanitizer()) continue;
        // What the TZX bombs test is their cost, which the sanitizers multiply
        // many times over; the optimised build runs them.
        if (fs::path(c.file).extension() == ".tzx" && test_support::under_address_sanitizer()) continue;
        const fs::path path = dir / c.file;
        const auto outcome = test_support::run_in_child(
            [&] {
                auto m = busy_machine();
                const Bytes before = saved(*m);
                common::Result<void> status = common::success();
                if (path.extension() != ".qlsv") {
                    status = m->insert_tape(path);
                } else {
                    status = m->load_state(test_support::read_file(path));
                }
                const bool unchanged = saved(*m) == before && !m->tape_status() && m->tape_queue_len() == 0u;
                return (status ? std::string("loaded") : status.error().to_string()) +
                       (unchanged ? "" : " (machine changed)");
            },
            c.address_space, 300s);  // only a child that hangs meets this on a busy machine
        ASSERT_TRUE(outcome.finished) << "killed after " << outcome.elapsed.count() << " ms";
        EXPECT_EQ(outcome.output, c.error);
        // Release reads each in at most a few seconds; unpacking the bomb whole would take many minutes.
        EXPECT_LT(outcome.processor_time, 60s);
        std::printf("%s: %lld ms of processor time, peak RSS %llu MiB\n", c.what,
                    static_cast<long long>(outcome.processor_time.count()),
                    static_cast<unsigned long long>(outcome.peak_rss_bytes >> 20));
    }
}

TEST(HostileFiles, ADamagedCompressedSavestateIsRefused) {
    auto m = busy_machine();
    const Bytes before = saved(*m);
    const Bytes packed = m->save_state(true).value();
    constexpr std::size_t header = 18;
    ASSERT_GT(packed.size(), header + 8);
    std::printf("compressed savestate: %zu bytes\n", packed.size());
    ASSERT_TRUE(m->load_state(packed));
    ASSERT_EQ(saved(*m), before);

    for (std::size_t at = header; at < packed.size(); ++at) {
        Bytes damaged = packed;
        damaged[at] ^= 0xFF;
        ASSERT_FALSE(m->load_state(damaged)) << "byte " << at << " of " << packed.size();
        ASSERT_EQ(saved(*m), before) << "byte " << at;
    }
    // A single flipped bit either is refused or, in a header bit the decoder
    // ignores, loads the very same state: never a wrong one.
    for (std::size_t at = header; at < packed.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = packed;
            damaged[at] ^= static_cast<std::uint8_t>(1 << bit);
            if (m->load_state(damaged)) {
                ASSERT_EQ(saved(*m), before) << "byte " << at << " bit " << bit;
            }
        }
    }
    EXPECT_EQ(saved(*m), before);
}

}  // namespace
}  // namespace machines
