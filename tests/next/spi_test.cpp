// The SPI controller in front of the two card slots: chip select, the data
// port's value and exchanges, and the command index it hands on.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "next/spi.hpp"

namespace {

using next::SpiController;
using sdcard::SdCard;

// A store of blank sectors whose flush stays pending until the test says.
class SlowFlushStore final : public sdcard::SectorStore {
public:
    // The sector number is ignored and success is reported, so a card built on this store finds
    // the same filler in each sector it reads.
    bool read_sector(std::uint32_t, sdcard::SectorBuffer buffer) override {
        std::fill(buffer.begin(), buffer.end(), 0xE5);
        return true;
    }
    bool write_sector(std::uint32_t, sdcard::SectorBytes) override { return true; }
    // Only the flag is set. It stays set until wait_flushed() or the test itself clears it, which
    // lets a test decide how long the card sees an unfinished flush.
    void flush() override { pending = true; }
    bool flush_pending() const override { return pending; }
    void wait_flushed() override { pending = false; }
    std::uint64_t sector_count() const override { return 4096; }
    bool is_read_only() const override { return false; }
    bool sync_failed() const override { return false; }

    bool pending = false;
};

// The card takes ownership of the store, so a test that wants to change the store later has to
// reach it through the card's store member.
std::unique_ptr<SdCard> blank_card() { return std::make_unique<SdCard>(std::make_unique<SlowFlushStore>(), false); }

// Clocks each byte out as one exchange and discards whatever comes back. Use read_data() where the
// reply matters.
void send(SpiController& spi, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) next::sd_spi_transfer(spi, byte);
}

// What a program reads from the data port: the presented byte, then one exchange.
std::uint8_t read_data(SpiController& spi) {
    // The value has to be taken before the exchange, because the exchange moves the card on to its
    // next byte.
    const std::uint8_t value = spi.peek_data();
    next::sd_spi_transfer(spi, 0xFF);
    return value;
}

// A command frame is six bytes: 0x40 plus the index, four argument bytes with the highest first,
// and a checksum byte.
const std::vector<std::uint8_t> cmd0 = {0x40, 0, 0, 0, 0, 0x95};
// Index 8 gives 0x48. The argument is 0x000001AA, and the card is expected to repeat it at the end
// of its reply.
const std::vector<std::uint8_t> cmd8 = {0x48, 0, 0, 0x01, 0xAA, 0x87};

TEST(SpiController, StartsWithNothingSelected) {
    SpiController spi;
    // Chip select is active low: a clear bit selects a slot, so 0xFF selects neither.
    EXPECT_EQ(spi.cs, 0xFF);
    EXPECT_EQ(spi.selected_card(), nullptr);
}

TEST(SpiController, ChipSelectPicksCardZeroFirstAndNeverFallsBack) {
    SpiController spi;
    spi.sd0 = blank_card();
    spi.sd1 = blank_card();
    struct Case {
        const char* name;
        std::uint8_t cs;
        SdCard* expected;
    };
    // The expected pointers are read from the slots here, so both cards must be in place before
    // the table is built.
    const Case cases[] = {
        {"bit 0 clear: card 0", 2, spi.sd0.get()},
        {"bit 1 clear: card 1", 1, spi.sd1.get()},
        {"both clear: card 0", 0, spi.sd0.get()},
        {"neither: no card", 3, nullptr},
    };
    for (const Case& c : cases) {
        spi.write_chip_select(c.cs);
        EXPECT_EQ(spi.selected_card(), c.expected) << c.name;
    }
    // This destroys card 0, so the first and third expected pointers in the table must not be used
    // from here on. Card 1 is still present, which is what makes a fallback visible.
    spi.sd0.reset();
    spi.write_chip_select(2);
    EXPECT_EQ(spi.selected_card(), nullptr) << "an empty slot 0 is no card, not card 1";
    EXPECT_EQ(spi.peek_data(), 0xFF);
}

TEST(SpiController, OnlyDeselectionResetsACard) {
    SpiController spi;
    spi.sd0 = blank_card();
    spi.sd1 = blank_card();
    spi.write_chip_select(2);
    send(spi, {0x77, 0, 0, 0, 0, 0x65});  // CMD55: the next command is an application command
    send(spi, {0xFF, 0xFF, 0xFF});        // its reply
    send(spi, {0x51, 0, 0, 0});           // half a CMD17
    ASSERT_TRUE(spi.sd0->app_cmd);
    // Index 1 is the state of a card that has part of a command, here four of its six bytes. Index
    // 0 is the state it returns to when it is reset or has finished a reply.
    ASSERT_EQ(spi.sd0->phase.index(), 1u);

    spi.write_chip_select(2);  // the same value: counted, nothing reset
    spi.write_chip_select(0);  // card 1 selected as well: selecting changes nothing
    // The writes of 2, 2 and 0 make three. The count goes up even when the value is unchanged.
    EXPECT_EQ(spi.cs_writes, 3u);
    EXPECT_TRUE(spi.sd0->app_cmd);
    EXPECT_EQ(spi.sd0->phase.index(), 1u);

    // The value goes from 0 to 1, so bit 0 rises and card 0 loses its selection, while bit 1 stays
    // clear and card 1 keeps its own. The pending application command and the half command are
    // both dropped.
    spi.write_chip_select(1);  // card 0 deselected
    EXPECT_FALSE(spi.sd0->app_cmd);
    EXPECT_EQ(spi.sd0->phase.index(), 0u);
    EXPECT_EQ(spi.cs, 1);
}

TEST(SpiController, ExchangesWithoutACardAreCountedAndReadFF) {
    SpiController spi;
    spi.write_chip_select(3);
    EXPECT_EQ(read_data(spi), 0xFF);
    send(spi, cmd0);
    // One exchange from read_data() and six from cmd0 make seven. None of them reached a card.
    EXPECT_EQ(spi.transfers, 7u);
}

TEST(SpiController, PeekShowsTheNextResponseByteWithoutClocking) {
    SpiController spi;
    spi.sd0 = blank_card();
    spi.write_chip_select(2);
    send(spi, cmd8);
    std::vector<std::uint8_t> reply;
    for (int i = 0; i < 7; ++i) {
        // Two peeks in a row must agree. If peeking advanced the reply, the bytes gathered below
        // would also have gaps.
        EXPECT_EQ(spi.peek_data(), spi.peek_data());
        reply.push_back(read_data(spi));
    }
    // Two 0xFF bytes come before the reply. Then follow the status byte 0x01 and the four argument
    // bytes of cmd8, repeated.
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0xAA}));
}

TEST(SpiController, LastResponseByteReadsBusyWhileAFlushIsPending) {
    SpiController spi;
    spi.sd0 = blank_card();
    spi.write_chip_select(2);
    // The cast holds because blank_card() always builds its card on a SlowFlushStore. The card
    // still owns the store.
    auto& store = static_cast<SlowFlushStore&>(*spi.sd0->store);
    // The reply is put in place by hand, so no write command is needed to get here. Its last byte
    // is 0xFF, so a 0x00 held at that byte can only be the busy signal.
    spi.sd0->phase = sdcard::phase::Responding{{0x00, 0xFF}, 1};
    spi.sd0->flush_requested = true;
    store.pending = true;
    EXPECT_EQ(read_data(spi), 0x00);
    EXPECT_EQ(read_data(spi), 0x00) << "the card holds its last byte while busy";
    // With the flush over, the held 0xFF is finally delivered, and taking it ends the reply.
    store.pending = false;
    EXPECT_EQ(read_data(spi), 0xFF);
    EXPECT_EQ(spi.sd0->phase.index(), 0u);
}

TEST(SpiController, LastCommandIsTakenFromCardZeroFirstAndCleared) {
    SpiController spi;
    spi.sd0 = blank_card();
    spi.sd1 = blank_card();
    // Card 1 is never selected in this test, so its index is set directly. It must still be handed
    // on, because taking the command looks at both slots whatever the chip select says.
    spi.sd1->last_command = 17;
    spi.write_chip_select(2);
    send(spi, cmd8);
    EXPECT_EQ(spi.take_last_command(), 8);
    // Card 0's 8 was cleared by the first call, so the second one gets to card 1. With both
    // cleared, the third has nothing to return.
    EXPECT_EQ(spi.take_last_command(), 17);
    EXPECT_EQ(spi.take_last_command(), std::nullopt);
}

}  // namespace
