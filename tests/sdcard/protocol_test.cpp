/*
 * Drives SdCard one SPI byte at a time and compares every byte it presents with a script. Scripts
 * are hex text built by cmd, ff and hex, then fed through clock_bytes, which pairs each input byte
 * with the output shown before it. FakeStore stands behind the card and lets a test fail reads or
 * writes, hold a flush pending and count flushes. The tests run from single command replies
 * through block reads and writes to busy signalling, copy-on-write, deselect and logging.
 */
#include "sdcard/protocol.hpp"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace {

using sdcard::SdCard;
using Bytes = std::vector<std::uint8_t>;

// A store in memory whose failures and flush state the test controls.
struct FakeStore : sdcard::SectorStore {
    // Takes just a sector count; data starts out empty, so even a 1 GiB store costs no memory
    // until sectors are written.
    explicit FakeStore(std::uint64_t sector_total) : sectors(sector_total) {}

    bool read_sector(std::uint32_t sector, sdcard::SectorBuffer buffer) override {
        if (fail_reads || sector >= sectors) return false;
        const auto found = data.find(sector);
        // A sector that was never written reads as zeros, as on a blank card.
        if (found == data.end()) {
            std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        } else {
            std::copy(found->second.begin(), found->second.end(), buffer.begin());
        }
        return true;
    }
    bool write_sector(std::uint32_t sector, sdcard::SectorBytes bytes) override {
        if (fail_writes || sector >= sectors) return false;
        // The bytes are copied, so the stored sector does not depend on the card's buffer
        // afterwards.
        data[sector] = Bytes(bytes.begin(), bytes.end());
        return true;
    }
    void flush() override {
        // A flush stays pending until the test clears the flag or wait_flushed is called, which
        // lets a test look at the card while it is busy.
        ++flushes;
        pending = true;
    }
    bool flush_pending() const override { return pending; }
    void wait_flushed() override { pending = false; }
    std::uint64_t sector_count() const override { return sectors; }
    bool is_read_only() const override { return false; }
    bool sync_failed() const override { return failed_sync; }

    std::uint64_t sectors;
    std::map<std::uint32_t, Bytes> data;
    bool fail_reads = false;
    bool fail_writes = false;
    bool pending = false;
    bool failed_sync = false;
    int flushes = 0;
};

// 1 GiB / 512 bytes = 2097152, which is also the first sector number past the end of the default
// card.
constexpr std::uint64_t one_gib_sectors = 2097152;

struct Card {
    explicit Card(std::uint64_t sectors = one_gib_sectors, bool copy_on_write = false) {
        auto owned = std::make_unique<FakeStore>(sectors);
        // The address is kept before ownership moves to the card, so the tests can still set
        // failures and inspect data.
        store = owned.get();
        card = std::make_unique<SdCard>(std::move(owned), copy_on_write);
    }
    // Not owning: it is valid as long as the card keeps its store, and must not be used after
    // card->store.reset().
    FakeStore* store;
    std::unique_ptr<SdCard> card;
};

// "40 00 FF*3" -> bytes
Bytes hex(std::string_view text) {
    Bytes bytes;
    std::istringstream in{std::string(text)};
    std::string token;
    while (in >> token) {
        // For "FF*3" the star is at 2, giving value FF and repeat 3. Without a star, find returns
        // npos, the whole token is the value and it counts once.
        const auto star = token.find('*');
        const auto value = static_cast<std::uint8_t>(std::stoul(token.substr(0, star), nullptr, 16));
        const std::size_t repeat = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
        bytes.insert(bytes.end(), repeat, value);
    }
    return bytes;
}

// The spaces at both ends let pieces be joined with + and still split into separate tokens. The
// same text serves as idle input and as expected idle output.
std::string ff(int n) { return " FF*" + std::to_string(n) + " "; }

std::string cmd(int index, std::uint32_t arg = 0) {
    char text[40];
    // A frame is the index with the start bits 01 on top, the argument with its high byte first,
    // and a closing byte. cmd(8, 0x1AA) gives "48 00 00 01 AA 01".
    std::snprintf(text, sizeof text, " %02X %02X %02X %02X %02X 01 ", 0x40 | index, arg >> 24, (arg >> 16) & 0xFF,
                  (arg >> 8) & 0xFF, arg & 0xFF);
    return text;
}

// Clocks each byte in and returns the bytes the card presented before each.
Bytes clock_bytes(SdCard& card, const Bytes& in) {
    Bytes out;
    out.reserve(in.size());
    for (std::uint8_t byte : in) {
        // The output is taken before the byte goes in, so a reply can show up at the earliest one
        // position after the byte that caused it. This is why each expected script begins with six
        // FF for the six frame bytes.
        out.push_back(card.output_byte());
        card.sd_spi_transfer(byte);
    }
    return out;
}

Bytes block_of(std::uint8_t seed) {
    Bytes block(512);
    // Neighbouring bytes differ by 7 and each seed shifts the pattern, so swapped blocks or
    // shifted bytes show up. Seed 1 gives 01 08 0F.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(seed + i * 7);
    return block;
}

// FE, the block and two CRC bytes the card ignores.
Bytes data_packet(std::uint8_t token, const Bytes& block) {
    // The packet is 1 + 512 + 2 = 515 bytes long, a length the offsets in the write tests count
    // on.
    Bytes packet{token};
    packet.insert(packet.end(), block.begin(), block.end());
    packet.push_back(0x12);
    packet.push_back(0x34);
    return packet;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// CMD55 marks the next command as an application command, so 41 is taken as ACMD41. Its argument
// has bit 30 set, the host's sign that it supports high capacity cards.
const std::string init = cmd(55) + ff(3) + cmd(41, 0x40000000) + ff(3);
// The first reply is 01, still idle, and the second 00, ready.
const std::string init_out = ff(6) + "FF FF 01" + ff(6) + "FF FF 00";

struct Script {
    const char* name;
    std::string in;
    std::string out;
};

TEST(SdCardProtocol, CommandRepliesByteByByte) {
    // After the six frame bytes come two FF and then R1, where 01 means idle, 04 an illegal
    // command and 40 a bad argument. Input and output have the same length, so the trailing ff
    // calls are sized to clock the reply out. In the case with a frame during a reply, CMD8's
    // reply is 7 bytes long: the six bytes of CMD0 and one FF move it along, and CMD0 is never
    // carried out.
    const Script scripts[] = {
        {"CMD0 resets", cmd(0) + ff(3), ff(6) + "FF FF 01"},
        {"CMD1 initialises", cmd(1) + ff(3) + cmd(13) + ff(4), ff(6) + "FF FF 00" + ff(6) + "FF FF 00 00"},
        {"CMD8 echoes its argument", cmd(8, 0x1AA) + ff(7), ff(6) + "FF FF 01 00 00 01 AA"},
        {"CMD58 before init", cmd(58) + ff(7), ff(6) + "FF FF 01 40 00 00 00"},
        {"CMD58 after ACMD41", init + cmd(58) + ff(7), init_out + ff(6) + "FF FF 00 C0 00 00 00"},
        {"CMD9 on 1 GiB", cmd(9) + ff(23),
         ff(6) + "FF FF 01 FF FE 40 0E 00 32 5B 59 00 00 07 FF 7F 80 0A 40 00 B5 11 4A"},
        {"CMD10", cmd(10) + ff(23),
         ff(6) + "FF FF 01 FF FE 02 56 45 4C 44 52 41 4E 20 20 20 20 00 01 26 FF F6 41"},
        {"CMD12 with nothing written", cmd(12) + ff(5), ff(6) + "FF FF 00 00 FF"},
        {"CMD13 status", cmd(13) + ff(4), ff(6) + "FF FF 01 00"},
        {"CMD16 keeps the block length", cmd(16, 1024) + ff(3), ff(6) + "FF FF 01"},
        {"CMD59", cmd(59) + ff(3), ff(6) + "FF FF 01"},
        {"ACMD23", cmd(55) + ff(3) + cmd(23, 8) + ff(3), ff(6) + "FF FF 01" + ff(6) + "FF FF 01"},
        {"ACMD41 without CMD55 is CMD41", cmd(41, 0x40000000) + ff(3), ff(6) + "FF FF 04"},
        {"CMD55 then CMD17 is ACMD17", cmd(55) + ff(3) + cmd(17) + ff(3), ff(6) + "FF FF 01" + ff(6) + "FF FF 04"},
        {"unimplemented CMD6", cmd(6) + ff(3), ff(6) + "FF FF 04"},
        {"CMD17 past the end", cmd(17, one_gib_sectors) + ff(4), ff(6) + "FF FF 41 FF"},
        {"CMD18 past the end", cmd(18, 0xFFFFFFFF) + ff(4), ff(6) + "FF FF 41 FF"},
        {"CMD24 past the end", cmd(24, one_gib_sectors) + ff(3) + "FE" + ff(3), ff(6) + "FF FF 41" + ff(4)},
        {"CMD25 past the end", cmd(25, one_gib_sectors) + ff(3) + "FC" + ff(3), ff(6) + "FF FF 41" + ff(4)},
        {"a frame during a reply only advances it", cmd(8, 0x1AA) + cmd(0) + "FF" + cmd(58) + ff(7),
         ff(6) + "FF FF 01 00 00 01 AA" + ff(6) + "FF FF 01 40 00 00 00"},
        {"bytes without a start bit are ignored", "FF 00 3F 80" + cmd(13) + ff(4), ff(10) + "FF FF 01 00"},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // A new card for each script, since many replies depend on whether the card has been
        // initialised.
        Card card;
        EXPECT_EQ(clock_bytes(*card.card, hex(script.in)), hex(script.out));
    }
}

TEST(SdCardProtocol, CrcAndRegisters) {
    // A frame's last byte is the CRC7 moved up one bit with an end bit of 1: 4A becomes 95 for
    // CMD0.
    EXPECT_EQ(sdcard::crc7(hex("40 00 00 00 00")) << 1 | 1, 0x95);
    EXPECT_EQ(sdcard::crc16(Bytes(512, 0x00)), 0x0000);
    EXPECT_EQ(sdcard::crc16(Bytes(512, 0xFF)), 0x7FA1);
    // The capacity field counts units of 1024 sectors, less one: 2048 / 1024 - 1 = 1, and 2097152
    // / 1024 - 1 = 2047, or 7FF. Below one unit the field stays at 0 instead of wrapping round.
    const struct {
        std::uint64_t sectors;
        std::string c_size;
    } sizes[] = {{0, "00 00 00"}, {1023, "00 00 00"}, {2048, "00 00 01"}, {one_gib_sectors, "00 07 FF"},
                 {std::uint64_t{1} << 32, "3F FF FF"}};
    for (const auto& size : sizes) {
        const auto csd = sdcard::make_csd(size.sectors);
        EXPECT_EQ(Bytes(csd.begin() + 7, csd.begin() + 10), hex(size.c_size)) << size.sectors;
        // The register's last byte is built like a frame's, from the 15 bytes ahead of it.
        EXPECT_EQ(csd[15], sdcard::crc7(std::span(csd).first(15)) << 1 | 1);
    }
}

Bytes read_reply(const Bytes& data) {
    const std::uint16_t crc = sdcard::crc16(data);
    // Frame time, R1, one FF of gap, the start token FE, the data, then the CRC with its high byte
    // first. R1 is 01, so this fits a card that has not been initialised.
    return concat({hex(ff(6) + "FF FF 01 FF FE"), data, {static_cast<std::uint8_t>(crc >> 8),
                                                         static_cast<std::uint8_t>(crc & 0xFF)}});
}

TEST(SdCardProtocol, SingleBlockReadsTakeTheOverlayThenTheStore) {
    const Bytes stored = block_of(1);
    const Bytes overlaid = block_of(2);
    // 3 bytes up to R1, 2 for gap and token, 512 of data and 2 of CRC make 519.
    const Bytes script = hex(cmd(17, 5) + ff(519));
    struct Case {
        const char* name;
        // A plain function pointer is enough because the setups capture nothing; the blocks come
        // in as arguments.
        void (*setup)(Card&, const Bytes&, const Bytes&);
        Bytes expected;
    } cases[] = {
        {"store", [](Card& c, const Bytes& s, const Bytes&) { c.store->data[5] = s; }, read_reply(stored)},
        {"overlay wins",
         [](Card& c, const Bytes& s, const Bytes& o) {
             c.store->data[5] = s;
             c.card->write_overlay[5] = o;
         },
         read_reply(overlaid)},
        {"failed read gives an error token", [](Card& c, const Bytes&, const Bytes&) { c.store->fail_reads = true; },
         hex(ff(6) + "FF FF 01 FF 01" + ff(514))},
        {"no store reads FF", [](Card& c, const Bytes&, const Bytes&) { c.card->store.reset(); },
         concat({hex(ff(6) + "FF FF 01 FF FE FF*512 7F A1")})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Card card;
        c.setup(card, stored, overlaid);
        EXPECT_EQ(clock_bytes(*card.card, script), c.expected);
        // The counter goes up by one for each block asked for, even when the read failed or there
        // is no store.
        EXPECT_EQ(card.card->sectors_read, 1u);
    }
}

TEST(SdCardProtocol, MultiBlockReadStreamsUntilCmd12) {
    Card card;
    card.store->data[7] = block_of(7);
    card.store->data[8] = block_of(8);
    // Each block takes 2 + 512 + 2 = 516 bytes, so 3 + 2 * 516 = 1035 clocks R1 and exactly two
    // blocks.
    const Bytes out = clock_bytes(*card.card, hex(cmd(18, 7) + ff(1035) + cmd(12) + ff(5)));
    const auto block = [](const Bytes& data) {
        const std::uint16_t crc = sdcard::crc16(data);
        return concat({hex("FF FE"), data, {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}});
    };
    const Bytes expected = concat({hex(ff(6) + "FF FF 01"), block(block_of(7)), block(block_of(8)),
                                   // CMD12's start byte ends the stream at sector 9's first byte
                                   hex(ff(6) + "FF FF 00 00 FF")});
    EXPECT_EQ(out, expected);
    // Three and not two: sector 9 had already been fetched when CMD12 arrived to end the stream.
    EXPECT_EQ(card.card->sectors_read, 3u);
    EXPECT_EQ(card.card->last_command, 12);
    EXPECT_TRUE(std::holds_alternative<sdcard::phase::Idle>(card.card->phase));
}

TEST(SdCardProtocol, MultiBlockReadPastTheEndSendsOutOfRangeToken) {
    Card card(2);
    // The card has sectors 0 and 1. One block of 516 bytes comes through after R1, then the next
    // two bytes show a gap and the error token 08 in place of a start token.
    const Bytes out = clock_bytes(*card.card, hex(cmd(18, 1) + ff(3 + 516 + 2)));
    EXPECT_EQ(Bytes(out.end() - 2, out.end()), hex("FF 08"));
}

// A block is answered as accepted only when a store took it: a store that
// fails the write, or a writable card without a store, answers a write error.
TEST(SdCardProtocol, SingleBlockWrite) {
    enum class Store { Takes, Fails, None };
    for (const Store kind : {Store::Takes, Store::Fails, Store::None}) {
        const bool fail = kind != Store::Takes;
        SCOPED_TRACE(kind == Store::Takes ? "accepted write" : kind == Store::Fails ? "failed write" : "no store");
        Card card;
        card.store->fail_writes = kind == Store::Fails;
        if (kind == Store::None) card.card->store.reset();
        const Bytes block = block_of(3);
        const Bytes out =
            clock_bytes(*card.card, concat({hex(cmd(24, 9) + ff(5)), data_packet(0xFE, block), hex(ff(4))}));
        // 05 means accepted and 0D a write error. Either way one busy byte 00 follows before the
        // line returns to FF.
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), hex(fail ? "0D 00 FF FF" : "05 00 FF FF"));
        // Counts the block received, whether or not a store took it.
        EXPECT_EQ(card.card->sectors_written, 1u);
        // The fake store was destroyed with the reset, so the checks below must not touch it.
        if (kind == Store::None) continue;
        EXPECT_EQ(card.store->data.count(9), fail ? 0u : 1u);
        if (!fail) {
            EXPECT_EQ(card.store->data[9], block);
        }
        // A single block does not flush by itself; a stop token or a long run of writes does.
        EXPECT_EQ(card.store->flushes, 0);
    }
}

TEST(SdCardProtocol, MultiBlockWriteEndsWithStopTokenAndBusy) {
    Card card;
    const Bytes first = block_of(4), second = block_of(5);
    // Three FF after each packet clock out its data response before the next FC token. FD then
    // ends the transfer.
    const Bytes out = clock_bytes(*card.card, concat({hex(cmd(25, 20) + ff(3)), data_packet(0xFC, first), hex(ff(3)),
                                                   data_packet(0xFC, second), hex(ff(3) + "FF FD FF")}));
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), hex("FF FF 00"));
    EXPECT_EQ(card.store->data[20], first);
    EXPECT_EQ(card.store->data[21], second);
    // One flush for the whole transfer, asked for by the stop token and not per block.
    EXPECT_EQ(card.store->flushes, 1);
    // The stop token's reply holds its last byte at 00 while the store syncs.
    EXPECT_EQ(clock_bytes(*card.card, hex(ff(4))), hex("00 00 00 00"));
    card.store->pending = false;
    EXPECT_EQ(clock_bytes(*card.card, hex(ff(2))), hex("FF FF"));
    EXPECT_FALSE(card.card->flush_requested);
    // Data responses between the blocks: 05 00 FF.
    const std::size_t first_response = 6 + 3 + 515;
    EXPECT_EQ(Bytes(out.begin() + first_response, out.begin() + first_response + 3), hex("05 00 FF"));
}

TEST(SdCardProtocol, EveryThousandTwentyFourthWriteFlushesAndShowsBusy) {
    Card card;
    Bytes script = hex(cmd(25, 0) + ff(3));
    for (int i = 0; i < 1024; ++i) {
        const Bytes packet = data_packet(0xFC, block_of(static_cast<std::uint8_t>(i)));
        script.insert(script.end(), packet.begin(), packet.end());
        // The last packet gets no trailing bytes, so its response is still waiting when the flush
        // has begun and can be examined on its own.
        if (i < 1023) script.push_back(0xFF), script.push_back(0xFF), script.push_back(0xFF);
    }
    clock_bytes(*card.card, script);
    EXPECT_EQ(card.store->flushes, 1);
    EXPECT_TRUE(card.card->flush_requested);
    // The block is accepted with 05 and the busy byte is then repeated for as long as the store's
    // flush is pending.
    EXPECT_EQ(clock_bytes(*card.card, hex(ff(5))), hex("05 00 00 00 00"));
    card.store->pending = false;
    // With the flush over the line is FF again. The stop token still shows one busy byte, but no
    // second flush follows.
    EXPECT_EQ(clock_bytes(*card.card, hex(ff(1) + "FD" + ff(2))), hex("FF FF 00 FF"));
    EXPECT_EQ(card.store->flushes, 1) << "nothing written since the last flush";
    EXPECT_EQ(card.store->data.size(), 1024u);
}

TEST(SdCardProtocol, CopyOnWriteKeepsWritesInTheOverlay) {
    Card card(one_gib_sectors, true);
    card.store->data[0] = block_of(9);
    Bytes script = hex(cmd(25, 0) + ff(3));
    // 2000 blocks go past the 1024 at which a writable card flushes, so the count of 0 below shows
    // that overlay writes never start one.
    for (int i = 0; i < 2000; ++i) {
        const Bytes packet = data_packet(0xFC, block_of(static_cast<std::uint8_t>(i + 1)));
        script.insert(script.end(), packet.begin(), packet.end());
        script.insert(script.end(), 3, 0xFF);
    }
    script.push_back(0xFD);
    clock_bytes(*card.card, script);
    EXPECT_EQ(clock_bytes(*card.card, hex(ff(2))), hex("00 FF"));
    EXPECT_EQ(card.store->flushes, 0);
    EXPECT_FALSE(card.card->flush_requested);
    EXPECT_EQ(card.card->write_overlay.size(), 2000u);
    // Just the sector the test put there itself; its old content is compared next.
    EXPECT_EQ(card.store->data.size(), 1u);
    EXPECT_EQ(card.store->data[0], block_of(9));
    // Sector 0 was written with seed 0 + 1, so the read has to give block_of(1) from the overlay
    // and not the store's block_of(9).
    EXPECT_EQ(clock_bytes(*card.card, hex(cmd(17, 0) + ff(519))), read_reply(block_of(1)));
}

TEST(SdCardProtocol, DeselectDropsAPartialBlock) {
    Card card;
    // Stops 3 bytes into the data of a write, with 509 still to come.
    clock_bytes(*card.card, hex(init + cmd(24, 3) + ff(3) + "FE 11 22 33"));
    card.card->deselect();
    EXPECT_TRUE(std::holds_alternative<sdcard::phase::Idle>(card.card->phase));
    EXPECT_TRUE(std::holds_alternative<sdcard::pending::Idle>(card.card->pending));
    // Deselecting drops the transfer but not the initialisation, so the host need not start over.
    EXPECT_FALSE(card.card->idle);
    EXPECT_TRUE(card.card->init_complete);
    // 600 bytes would be enough to finish the dropped block. Zeros carry no start bits either, so
    // the card has to stay silent and store nothing.
    EXPECT_EQ(clock_bytes(*card.card, hex("00*600")), Bytes(600, 0xFF));
    EXPECT_TRUE(card.store->data.empty());
    // CMD55 then a deselect spends the application flag.
    clock_bytes(*card.card, hex(cmd(55) + ff(3)));
    card.card->deselect();
    // With the flag gone, 41 is a plain command and gets 04; had it survived, ACMD41 would have
    // answered 00.
    EXPECT_EQ(clock_bytes(*card.card, hex(cmd(41) + ff(3))), hex(ff(6) + "FF FF 04"));
}

TEST(SdCardProtocol, StatusReportsAFailedSync) {
    Card card;
    card.store->failed_sync = true;
    // CMD13 answers with two bytes. R1 stays at 01 and the failure appears in the second, which is
    // 00 on a healthy store.
    EXPECT_EQ(clock_bytes(*card.card, hex(cmd(13) + ff(4))), hex(ff(6) + "FF FF 01 04"));
}

TEST(SdCardProtocol, LogsInitOnceAndUnimplementedCommands) {
    sdcard_test::LogCapture log;
    Card card;
    // Initialising twice has to log completion once. CMD41 without CMD55 and ACMD17 then cover
    // both names that an unimplemented command can be logged under.
    clock_bytes(*card.card, hex(init + init + cmd(41, 5) + ff(3) + cmd(55) + ff(3) + cmd(17, 0x1234) + ff(3)));
    EXPECT_EQ(log.matching("init complete").size(), 1u);
    EXPECT_TRUE(log.has(spdlog::level::debug, "sdcard", "[sdcard] init complete (HCS=true)"));
    EXPECT_TRUE(log.has(spdlog::level::warn, "sdcard::protocol", "[sdcard] unimplemented CMD41 arg=$00000005"));
    EXPECT_TRUE(log.has(spdlog::level::warn, "sdcard::protocol", "[sdcard] unimplemented ACMD17 arg=$00001234"));
    EXPECT_TRUE(log.has(spdlog::level::debug, "sdcard::protocol", "[sdcard] ACMD41 arg=$40000000 → R1=$00"));
    // R1 is 00 here because this line comes from a CMD55 sent after the first initialisation; the
    // very first one answered 01.
    EXPECT_TRUE(log.has(spdlog::level::debug, "sdcard::protocol", "[sdcard] CMD55 arg=$00000000 → R1=$00"));
}

}  // namespace
