// Handing the open SD images to the cards of a restored state: the host side
// moves, the protocol side stays as restored, a card that might be written
// with stale state stays copy-on-write, and a slot ends with its card or
// empty, never with a card that has no image.

#include <gtest/gtest.h>

#include <algorithm>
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
using machines::spectrum_next::restore_sd_slots;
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

// One byte each way through the controller, as the data port exchanges it.
std::uint8_t exchange(SpiController& spi, std::uint8_t byte) {
    const std::uint8_t out = spi.peek_data();
    next::sd_spi_transfer(spi, byte);
    return out;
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
    restore_sd_slots({}, restored, running);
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
        restore_sd_slots({}, restored, running);
        SdCard& card = *restored.sd1;
        EXPECT_TRUE(card.read_only);
        EXPECT_EQ(card.write_overlay.size(), c.overlay ? 1u : 0u) << "the overlay stays as restored";
        EXPECT_TRUE(log.has(spdlog::level::warn, fmt::format("restoring the state makes SD slot 1 ({}) "
                                                             "copy-on-write until it is ejected",
                                                             image.string())));
        std::array<std::uint8_t, 512> block{};
        block.fill(0x77);
        ASSERT_TRUE(card.write_block(3000, block));
        restored.sd1.reset();
        EXPECT_TRUE(same_file(image, pristine)) << "the image never sees the stale state";
    }
}

TEST_F(NextSdCarryOver, CopyOnWriteCardsCarryOver) {
    SpiController running;
    running.sd0 = open(image, true);
    SpiController restored;
    restored.sd0 = saved_copy(*running.sd0);
    restored.sd0->read_only = false;  // saved while the card was writable
    restored.sd0->write_overlay[1] = std::vector<std::uint8_t>(512, 0x22);

    test_support::LogCapture log({"machines::spectrum_next::media"}, spdlog::level::warn);
    restore_sd_slots({}, restored, running);
    EXPECT_TRUE(restored.sd0->read_only) << "the running card's copy-on-write carries over";
    EXPECT_NE(restored.sd0->store, nullptr);
    EXPECT_TRUE(log.texts().empty());
}

// A slot empty on one side ends empty, told by name: the state's card has no
// image here, and a running card the state has no place for is taken out
// with its changes. A block written to the slot is never answered as stored.
TEST_F(NextSdCarryOver, ASlotEmptyOnEitherSideEndsEmptyAndSaysSo) {
    struct Case {
        const char* what;
        bool saved_card;
        bool running_card;
        int changes;
        std::vector<std::string> told;
    };
    const std::string taken_out =
        fmt::format("SD slot 0 ({}): the card was taken out: the restored state has this slot empty", image.string());
    const Case cases[] = {
        {"card saved, slot emptied since", true, false, 0,
         {"SD slot 0 is left empty: the restored state has a card in it, but no card image is attached to it here"}},
        {"slot saved empty, writable card since", false, true, 0, {taken_out}},
        {"slot saved empty, changed copy-on-write card since", false, true, 7,
         {taken_out, fmt::format("SD slot 0 ({}): discarding 7 changed sectors of the copy-on-write card; they were "
                                 "never written to the image",
                                 image.string())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto card = open(image, c.changes > 0);
        std::array<std::uint8_t, 512> block{};
        for (int i = 0; i < c.changes; ++i) ASSERT_TRUE(card->write_block(100 + i, block));
        SpiController restored;
        if (c.saved_card) restored.sd0 = saved_copy(*card);
        SpiController running;
        if (c.running_card) running.sd0 = std::move(card);

        test_support::LogCapture log({"machines::spectrum_next::media"}, spdlog::level::warn);
        EXPECT_EQ(restore_sd_slots({}, restored, running), c.told);
        EXPECT_EQ(log.texts(), c.told);
        EXPECT_EQ(restored.sd0, nullptr);

        restored.cs = 0xFE;
        const std::uint8_t cmd24[] = {0x58, 0x00, 0x00, 0x0B, 0xB8, 0xFF, 0xFF, 0xFF, 0xFE};
        for (std::uint8_t byte : cmd24) exchange(restored, byte);
        std::vector<std::uint8_t> answers;
        for (int i = 0; i < 512 + 2 + 8; ++i) answers.push_back(exchange(restored, 0x00));
        EXPECT_EQ(std::count(answers.begin(), answers.end(), sdcard::data_accepted), 0);
        EXPECT_TRUE(same_file(image, pristine));
    }
}

}  // namespace
}  // namespace spectrum_next_test
