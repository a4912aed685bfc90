// A run that writes through the card into a file-backed image: the image
// read back by mtools and fsck.fat holds exactly what was written.

#include <chrono>

#include <gtest/gtest.h>

#include "sdcard/lib.hpp"
#include "support/paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void run(const std::string& command) { ASSERT_EQ(test_support::run_command(command + " 2>&1"), 0) << command; }

void clock_in(sdcard::SdCard& card, const Bytes& bytes) {
    for (std::uint8_t byte : bytes) {
        (void)card.output_byte();
        card.sd_spi_transfer(byte);
    }
}

// Clocks FF until the card presents `value`; false after `limit` bytes.
bool wait_for(sdcard::SdCard& card, std::uint8_t value, int limit = 64) {
    for (int i = 0; i < limit; ++i) {
        const std::uint8_t out = card.output_byte();
        card.sd_spi_transfer(0xFF);
        if (out == value) return true;
    }
    return false;
}

// Clocks FF until busy ends; the write-back thread's sync can take long on a
// loaded machine, so the bound is time, not a count of bytes.
bool wait_until_ready(sdcard::SdCard& card) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait_for(card, 0xFF, 4096)) return true;
    }
    return false;
}

Bytes frame(std::uint8_t index, std::uint32_t arg) {
    return {static_cast<std::uint8_t>(0x40 | index), static_cast<std::uint8_t>(arg >> 24),
            static_cast<std::uint8_t>(arg >> 16), static_cast<std::uint8_t>(arg >> 8), static_cast<std::uint8_t>(arg),
            0x01};
}

// Writes a run of sectors with CMD25 as a host driver would: data token,
// block, CRC, then waits for the data response and the end of busy.
void write_run(sdcard::SdCard& card, std::uint32_t first, const std::vector<const std::uint8_t*>& blocks) {
    clock_in(card, frame(25, first));
    ASSERT_TRUE(wait_for(card, 0x00));
    for (const std::uint8_t* block : blocks) {
        clock_in(card, {0xFF, 0xFC});
        clock_in(card, Bytes(block, block + 512));
        clock_in(card, {0x00, 0x00});
        ASSERT_TRUE(wait_for(card, 0x05));
        ASSERT_TRUE(wait_until_ready(card));
    }
    clock_in(card, {0xFD});
    ASSERT_TRUE(wait_until_ready(card));
}

TEST(CardWriteThrough, MtoolsAndFsckReadWhatTheCardWrote) {
    const auto dir = test_support::scratch_dir("write-through");
    const fs::path image = dir / "card.img";
    const fs::path expected_image = dir / "expected.img";
    run("truncate -s 40M " + image.string());
    run("printf 'start=2048, type=c\\n' | sfdisk -q " + image.string());
    run("mkfs.fat -F 32 -s 1 --offset 2048 " + image.string() + " 39936 >/dev/null");
    run("cp " + image.string() + " " + expected_image.string());

    // The file system changes that mtools makes on a copy become the blocks
    // an emulated program writes through the card.
    Bytes payload(300000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
    test_support::write_file(dir / "payload.bin", payload);
    run("mmd -i " + expected_image.string() + "@@1M ::/GAMES");
    run("mcopy -i " + expected_image.string() + "@@1M " + (dir / "payload.bin").string() + " ::/GAMES/PAYLOAD.BIN");
    const Bytes before = test_support::read_file(image);
    const Bytes after = test_support::read_file(expected_image);
    ASSERT_EQ(before.size(), after.size());

    {
        auto opened = sdcard::open_sd_image(image, false, {dir / "no-sys-block", dir / "no-mounts"});
        ASSERT_TRUE(opened.ok()) << opened.error().to_string();
        sdcard::SdCard& card = **opened;
        ASSERT_FALSE(card.read_only);
        clock_in(card, frame(0, 0));
        ASSERT_TRUE(wait_for(card, 0x01));
        clock_in(card, frame(55, 0));
        ASSERT_TRUE(wait_for(card, 0x01));
        clock_in(card, frame(41, 0x40000000));
        ASSERT_TRUE(wait_for(card, 0x00));

        std::size_t runs = 0;
        for (std::uint32_t sector = 0; sector < before.size() / 512;) {
            const auto differs = [&](std::uint32_t s) {
                return s < before.size() / 512 &&
                       !std::equal(before.begin() + s * 512, before.begin() + (s + 1) * 512, after.begin() + s * 512);
            };
            if (!differs(sector)) {
                ++sector;
                continue;
            }
            std::vector<const std::uint8_t*> blocks;
            const std::uint32_t first = sector;
            while (differs(sector)) blocks.push_back(after.data() + std::size_t{sector++} * 512);
            write_run(card, first, blocks);
            ++runs;
        }
        ASSERT_GT(runs, 1u);
    }  // dropping the card syncs and closes the image

    EXPECT_TRUE(test_support::read_file(image) == after) << "the image holds exactly the written blocks";
    ASSERT_EQ(test_support::run_command("mtype -i " + image.string() + "@@1M ::/GAMES/PAYLOAD.BIN > " +
                                        (dir / "read-back.bin").string()),
              0);
    EXPECT_EQ(test_support::read_file(dir / "read-back.bin"), payload);
    run("dd if=" + image.string() + " of=" + (dir / "part.img").string() + " bs=512 skip=2048 status=none");
    std::string fsck;
    EXPECT_EQ(test_support::run_command("fsck.fat -n " + (dir / "part.img").string() + " 2>&1", &fsck), 0) << fsck;
}

}  // namespace
