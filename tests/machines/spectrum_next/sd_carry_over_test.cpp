// Handing the open SD images to the cards of a restored state: the host side
// moves, the protocol side stays as restored, and a card that might be
// written with stale state stays copy-on-write.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "machines/spectrum_next/media.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "sdcard/lib.hpp"
#include "support/log_capture.hpp"

namespace spectrum_next_test {
namespace {

namespace fs = std::filesystem;
using machines::spectrum_next::carry_sd_media_over;
using next::SpiController;
using sdcard::SdCard;

// The card as a decoded savestate holds it: the saved fields of `card`, no
// store, no image path.
std::unique_ptr<SdCard> saved_copy(const SdCard& card) {
    auto copy = std::make_unique<SdCard>(nullptr, card.read_only);
    copy->phase = card.phase;
    copy->pending = card.pending;
    copy->app_cmd = card.app_cmd;
    copy->idle = card.idle;
    copy->init_complete = card.init_complete;
    copy->sectors_read = card.sectors_read;
    copy->sectors_written = card.sectors_written;
    copy->write_overlay = card.write_overlay;
    copy->csd = card.csd;
    copy->last_command = card.last_command;
    return copy;
}

void send(SdCard& card, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) card.sd_spi_transfer(byte);
}

std::vector<std::uint8_t> read_bytes(SdCard& card, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(card.output_byte());
        card.sd_spi_transfer(0xFF);
    }
    return bytes;
}

class NextSdCarryOver : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::scratch_dir("next-sd-carry");
        image = make_sd_image(dir, 40);
        pristine = dir / "pristine.img";
        fs::copy_file(image, pristine);
    }

    std::unique_ptr<SdCard> open(const fs::path& path, bool read_only) {
        auto card = sdcard::open_sd_image(path, read_only);
        EXPECT_TRUE(card) << card.error().to_string();
        return std::move(*card);
    }

    fs::path dir, image, pristine;
};

TEST_F(NextSdCarryOver, AMultiBlockReadContinuesFromTheImageOpenNow) {
    SpiController running;
    running.sd0 = open(image, false);
    SdCard& live = *running.sd0;
    send(live, {0x52, 0x00, 0x00, 0x08, 0x00, 0xFF});  // CMD18 from sector 2048
    read_bytes(live, 3 + 2 + 100);                     // reply, token, 100 bytes of the block
    SpiController restored;
    restored.sd0 = saved_copy(live);
    live.deselect();  // what the running machine did after the save

    test_support::LogCapture log({"machines::spectrum_next::media"}, spdlog::level::warn);
    const sdcard::SectorStore* store = live.store.get();
    carry_sd_media_over(restored, running);
    SdCard& card = *restored.sd0;
    EXPECT_EQ(card.store.get(), store);
    EXPECT_EQ(card.image_path, image);
    EXPECT_FALSE(card.read_only);
    EXPECT_TRUE(card.has_fat_partition);
    EXPECT_EQ(live.store, nullptr);
    EXPECT_EQ(live.image_path, std::nullopt);
    EXPECT_TRUE(log.texts().empty());

    const auto sectors = dd_sectors(image, 2048, 2);
    const auto rest = read_bytes(card, 412 + 2 + 2 + 512);  // block end, CRC, next token pair, next block
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 412, sectors.begin() + 100));
    EXPECT_TRUE(std::equal(rest.end() - 512, rest.end(), sectors.begin() + 512));
    EXPECT_EQ(card.sectors_read, 2u);
}

TEST_F(NextSdCarryOver, StaleGuestStateKeepsAWritableCardCopyOnWrite) {
    struct Case {
        const char* name;
        bool overlay;
        bool other_csd;
    };
    for (const Case c : {Case{"saved overlay", true, false}, Case{"saved CSD of another card", false, true}}) {
        SCOPED_TRACE(c.name);
        SpiController running;
        running.sd1 = open(image, false);
        SpiController restored;
        restored.sd1 = saved_copy(*running.sd1);
        if (c.overlay) restored.sd1->write_overlay[7] = std::vector<std::uint8_t>(512, 0x11);
        if (c.other_csd) restored.sd1->csd = sdcard::make_csd(1024);

        test_support::LogCapture log({"machines::spectrum_next::media"}, spdlog::level::warn);
        carry_sd_media_over(restored, running);
        SdCard& card = *restored.sd1;
        EXPECT_TRUE(card.read_only);
        EXPECT_EQ(card.write_overlay.size(), c.overlay ? 1u : 0u) << "the overlay stays as restored";
        EXPECT_TRUE(log.has(spdlog::level::warn, fmt::format("restoring a savestate makes SD slot 1 ({}) "
                                                             "copy-on-write until it is ejected",
                                                             image.string())));
        std::array<std::uint8_t, 512> block{};
        block.fill(0x77);
        ASSERT_TRUE(card.write_block(3000, block));
        restored.sd1.reset();
        EXPECT_TRUE(same_file(image, pristine)) << "the image never sees the stale state";
    }
}

TEST_F(NextSdCarryOver, CopyOnWriteCardsAndEmptySlots) {
    SpiController running;
    running.sd0 = open(image, true);
    running.sd1 = open(pristine, true);
    SpiController restored;
    restored.sd0 = saved_copy(*running.sd0);
    restored.sd0->read_only = false;  // saved while the card was writable
    restored.sd0->write_overlay[1] = std::vector<std::uint8_t>(512, 0x22);

    test_support::LogCapture log({"machines::spectrum_next::media"}, spdlog::level::warn);
    carry_sd_media_over(restored, running);
    EXPECT_TRUE(restored.sd0->read_only) << "the running card's copy-on-write carries over";
    EXPECT_NE(restored.sd0->store, nullptr);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(restored.sd1, nullptr);
    ASSERT_NE(running.sd1, nullptr);
    EXPECT_NE(running.sd1->store, nullptr) << "a slot empty on one side is left alone";

    SpiController restored_only;
    restored_only.sd0 = saved_copy(*restored.sd0);
    SpiController none;
    carry_sd_media_over(restored_only, none);
    EXPECT_EQ(restored_only.sd0->store, nullptr);
}

}  // namespace
}  // namespace spectrum_next_test
