/*
 * Emulates the card side of an SD card on an SPI bus as a state machine driven by one received
 * byte at a time. sd_spi_transfer acts on the current phase: six bytes are collected into a
 * command frame, execute_command turns it into a reply, and the reply is clocked out byte by byte.
 * A command that moves further data leaves a transfer in `pending`, which start_pending makes the
 * new phase once the reply is finished. Blocks pass through read_block and write_block, which
 * choose between write_overlay and the store. After a store flush is requested, the end of the
 * reply is held back as busy until the flush is done.
 */
#include "sdcard/protocol.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace sdcard {
namespace {

// The two CRC bytes of a received block are counted so that the block ends at the right place, but
// they are not checked.
constexpr std::size_t block_with_crc = sector_size + 2;

const common::log::Logger& protocol_log() {
    static const auto log = common::log::get("sdcard::protocol");
    return log;
}

const common::log::Logger& card_log() {
    static const auto log = common::log::get("sdcard");
    return log;
}

// Keeps the 7-bit CRC in the top bits of a byte, so the polynomial 0x09 is shifted left by one
// too. Entry 1 moves up to 0x80 in seven steps and the eighth folds in 0x12, giving table[1] =
// 0x12.
constexpr std::array<std::uint8_t, 256> make_crc7_table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? ((crc << 1) ^ (0x09 << 1)) : (crc << 1);
        table[byte] = static_cast<std::uint8_t>(crc & 0xFF);
    }
    return table;
}

// The byte enters at the top of the 16-bit CRC. Entry 1 starts as 0x0100, reaches 0x8000 after
// seven shifts and becomes 0x1021 with the eighth.
constexpr std::array<std::uint16_t, 256> make_crc16_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        table[byte] = static_cast<std::uint16_t>(crc & 0xFFFF);
    }
    return table;
}

constexpr auto crc7_table = make_crc7_table();
constexpr auto crc16_table = make_crc16_table();

// A register as sent by CMD9/CMD10: data token, 16 bytes, CRC16.
void append_register(std::vector<std::uint8_t>& reply, const std::array<std::uint8_t, 16>& reg) {
    reply.push_back(0xFE);
    reply.insert(reply.end(), reg.begin(), reg.end());
    const std::uint16_t crc = crc16(reg);
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

// Byte 15 is overwritten with the CRC7 of the 15 bytes before it, moved up one bit, and a 1 as the
// end bit. Its value in the argument does not matter.
std::array<std::uint8_t, 16> with_crc7(std::array<std::uint8_t, 16> reg) {
    reg[15] = static_cast<std::uint8_t>(crc7(std::span(reg).first(15)) << 1 | 1);
    return reg;
}

}  // namespace

std::uint8_t crc7(std::span<const std::uint8_t> bytes) {
    // The table works on the CRC held in the top seven bits of a byte.
    std::uint8_t crc = 0;
    // Shifting the CRC left lines it up with the incoming byte. Table entries have bit 0 clear, so
    // shifting back right loses nothing: the single byte 0x01 gives 0x12 >> 1 = 0x09.
    for (std::uint8_t byte : bytes) crc = crc7_table[static_cast<std::uint8_t>((crc << 1) ^ byte)] >> 1;
    return crc;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) crc = static_cast<std::uint16_t>((crc << 8) ^ crc16_table[(crc >> 8) ^ byte]);
    return crc;
}

// C_SIZE counts units of 1024 sectors, less one. 8388608 sectors give 8192 - 1 = 0x1FFF, stored as
// 00 1F FF. Fewer than 1024 sectors, or none, count as one unit, which keeps the subtraction from
// wrapping.
std::array<std::uint8_t, 16> make_csd(std::uint64_t sectors) {
    const std::uint64_t c_size = std::max<std::uint64_t>(sectors / 1024, 1) - 1;
    return with_crc7({0x40, 0x0E, 0x00, 0x32, 0x5B, 0x59, 0x00, static_cast<std::uint8_t>((c_size >> 16) & 0x3F),
                      static_cast<std::uint8_t>((c_size >> 8) & 0xFF), static_cast<std::uint8_t>(c_size & 0xFF), 0x7F,
                      0x80, 0x0A, 0x40, 0x00, 0x00});
}

const std::array<std::uint8_t, 16>& card_cid() {
    static const std::array<std::uint8_t, 16> cid =
        with_crc7({0x02, 'V', 'E', 'L', 'D', 'R', 'A', 'N', 0x20, 0x20, 0x20, 0x20, 0x00, 0x01, 0x26, 0x00});
    return cid;
}

// Members are initialised in the order of their declaration, and csd is declared before store. It
// must stay so: csd asks sector_store for its size, and that pointer is empty once it has been
// moved into store.
SdCard::SdCard(std::unique_ptr<SectorStore> sector_store, bool copy_on_write, std::optional<std::filesystem::path> path,
               bool fat_partition)
    : read_only(copy_on_write),
      csd(make_csd(sector_store ? sector_store->sector_count() : 0)),
      image_path(std::move(path)),
      store(std::move(sector_store)),
      has_fat_partition(fat_partition) {}

bool SdCard::busy() const { return flush_requested && store && store->flush_pending(); }

// Without a store there is no size to compare with, so every sector number is accepted here and
// read_block and write_block settle the outcome.
bool SdCard::sector_in_range(std::uint32_t sector) const { return !store || sector < store->sector_count(); }

std::uint8_t SdCard::output_byte() const {
    if (const auto* responding = std::get_if<phase::Responding>(&phase)) {
        // While a flush is running the last reply byte is shown as 0x00, which a host in SPI mode
        // reads as busy.
        if (responding->pos + 1 == responding->data.size() && busy()) return 0x00;
        return responding->pos < responding->data.size() ? responding->data[responding->pos] : 0xFF;
    }
    if (const auto* reading = std::get_if<phase::ReadMulti>(&phase)) {
        return reading->pos < reading->chunk.size() ? reading->chunk[reading->pos] : 0xFF;
    }
    return 0xFF;
}

// Replaces whatever phase was active, which is how a command cuts off a multiple block read.
// References into the old phase are invalid afterwards.
void SdCard::begin_frame(std::uint8_t byte) {
    phase::Collecting collecting;
    collecting.count = 1;
    collecting.buf[0] = byte;
    phase = collecting;
}

void SdCard::sd_spi_transfer(std::uint8_t byte) {
    // A command frame starts with the bits 01. The 0xFF a host sends while it only clocks data out
    // does not match.
    const bool command_start = (byte & 0xC0) == 0x40;
    // The case numbers are the positions of the alternatives in Phase, so changing the order there
    // means changing it here.
    switch (phase.index()) {
        case 0:  // Idle
            if (command_start) begin_frame(byte);
            return;
        case 1: {  // Collecting
            auto& collecting = std::get<phase::Collecting>(phase);
            collecting.buf[collecting.count] = byte;
            if (++collecting.count == collecting.buf.size()) execute_command(collecting.buf);
            return;
        }
        case 2: {  // Responding
            auto& responding = std::get<phase::Responding>(phase);
            const std::uint64_t next = responding.pos + 1;
            // The position stays on the last byte while the store is busy. Bytes received during a
            // reply are otherwise only clocks; their values are ignored.
            if (next == responding.data.size() && busy()) return;
            responding.pos = next;
            if (next < responding.data.size()) return;
            flush_requested = false;
            start_pending();
            return;
        }
        case 3: {  // ReadMulti
            if (command_start) {
                begin_frame(byte);
                return;
            }
            auto& reading = std::get<phase::ReadMulti>(phase);
            // When a block is used up, the next sector is loaded at once, and this goes on until a
            // command or deselect() ends it. An unreadable sector yields a chunk of two bytes
            // instead of 516.
            if (++reading.pos < reading.chunk.size()) return;
            ++reading.sector;
            reading.chunk = read_block(reading.sector);
            reading.pos = 0;
            return;
        }
        case 4: {  // WriteSingle
            auto& writing = std::get<phase::WriteSingle>(phase);
            if (!writing.got_token) {
                // Bytes ahead of the start token are skipped, and the token itself is not put into
                // the buffer.
                writing.got_token = byte == 0xFE;
                return;
            }
            receive_block_byte(writing.sector, false, writing.buf, byte);
            return;
        }
        case 5: {  // WriteMulti
            auto& writing = std::get<phase::WriteMulti>(phase);
            if (!writing.got_token) {
                // Every block of a multiple write has its own 0xFC token. 0xFD in its place ends
                // the transfer, and the short reply then leads back to Idle.
                if (byte == 0xFC) {
                    writing.got_token = true;
                } else if (byte == 0xFD) {
                    request_flush_if_written();
                    pending = pending::Idle{};
                    phase = phase::Responding{{0x00, 0xFF}, 0};
                }
                return;
            }
            receive_block_byte(writing.sector, true, writing.buf, byte);
            return;
        }
        default:
            return;
    }
}

// `buf` lives inside the current phase, so the phase may be replaced only as the last step, after
// the block has been stored. In a multiple write the next sector is queued whether or not this one
// was stored; the host learns of a failure from the data response.
void SdCard::receive_block_byte(std::uint32_t sector, bool multi, std::vector<std::uint8_t>& buf, std::uint8_t byte) {
    buf.push_back(byte);
    if (buf.size() < block_with_crc) return;
    const bool stored = write_block(sector, SectorBytes(buf.data(), sector_size));
    if (multi) {
        pending = pending::WriteMulti{sector + 1};
    } else {
        pending = pending::Idle{};
    }
    phase = phase::Responding{{stored ? data_accepted : data_write_error, 0x00, 0xFF}, 0};
}

// Runs when a reply has been clocked out completely. Pending is emptied as it is taken, so a
// transfer starts once; with nothing pending the card goes to Idle.
void SdCard::start_pending() {
    const PendingTransfer next = std::exchange(pending, pending::Idle{});
    if (const auto* read = std::get_if<pending::ReadMulti>(&next)) {
        phase = phase::ReadMulti{read->sector, read_block(read->sector), 0};
    } else if (const auto* single = std::get_if<pending::WriteSingle>(&next)) {
        phase::WriteSingle writing{single->sector, false, {}};
        writing.buf.reserve(block_with_crc);
        phase = std::move(writing);
    } else if (const auto* multi = std::get_if<pending::WriteMulti>(&next)) {
        phase::WriteMulti writing{multi->sector, false, {}};
        writing.buf.reserve(block_with_crc);
        phase = std::move(writing);
    } else {
        phase = phase::Idle{};
    }
}

// A partly received frame or block is dropped and nothing of it is stored. flush_requested is
// kept, so a flush still running also delays the end of the next reply.
void SdCard::deselect() {
    phase = phase::Idle{};
    pending = pending::Idle{};
    app_cmd = false;
}

// Only writes to the store are counted, so a copy-on-write card requests no flush here, and
// neither does a stop command that follows reads alone.
void SdCard::request_flush_if_written() {
    if (writes_since_flush != 0) {
        if (store) store->flush();
        flush_requested = true;
    }
    writes_since_flush = 0;
}

// `frame` is a reference into the Collecting phase. The index and argument are copied out first
// because assigning the reply to `phase` at the end destroys it.
void SdCard::execute_command(const std::array<std::uint8_t, 6>& frame) {
    const std::uint8_t index = frame[0] & 0x3F;
    const std::uint32_t arg = std::uint32_t{frame[1]} << 24 | std::uint32_t{frame[2]} << 16 |
                              std::uint32_t{frame[3]} << 8 | std::uint32_t{frame[4]};
    // The CMD55 prefix holds for one command. Both resets must precede the reply functions, which
    // may set app_cmd or pending again for what follows.
    const bool application = std::exchange(app_cmd, false);
    pending = pending::Idle{};

    std::vector<std::uint8_t> reply = application ? application_reply(index, arg) : normal_reply(index, arg);
    if (!application) last_command = index;

    if (common::log::enabled(protocol_log(), spdlog::level::debug)) {
        // reply[0] is the extra filler in front of the command's own reply.
        const auto r1 = std::find_if(reply.begin() + 1, reply.end(), [](std::uint8_t b) { return b != 0xFF; });
        protocol_log()->debug("[sdcard] {}{} arg=${:08X} → R1=${:02X}", application ? "ACMD" : "CMD", index, arg,
                              r1 == reply.end() ? 0xFF : *r1);
    }
    phase = phase::Responding{std::move(reply), 0};
}

std::vector<std::uint8_t> SdCard::application_reply(std::uint8_t index, std::uint32_t arg) {
    switch (index) {
        case 23:
            return {0xFF, 0xFF, r1()};
        // Initialisation finishes on the first ACMD41, with no further polling needed. The flag
        // limits the log line to once per reset by CMD0.
        case 41:
            idle = false;
            if (!init_complete) {
                init_complete = true;
                card_log()->debug("[sdcard] init complete (HCS={})", (arg & 0x40000000) != 0);
            }
            return {0xFF, 0xFF, 0x00};
        default:
            protocol_log()->warn("[sdcard] unimplemented ACMD{} arg=${:08X}", index, arg);
            return {0xFF, 0xFF, r1_illegal_command};
    }
}

std::vector<std::uint8_t> SdCard::normal_reply(std::uint8_t index, std::uint32_t arg) {
    const auto refused = [&] {
        return std::vector<std::uint8_t>{0xFF, 0xFF, static_cast<std::uint8_t>(r1() | r1_parameter_error)};
    };
    // The argument is a sector number, not a byte address. A valid transfer is only queued here,
    // because the host must first receive R1; a refused one leaves pending at Idle.
    const auto transfer = [&](PendingTransfer next) -> std::vector<std::uint8_t> {
        if (!sector_in_range(arg)) return refused();
        pending = next;
        return {0xFF, 0xFF, r1()};
    };
    switch (index) {
        case 0:
            idle = true;
            init_complete = false;
            return {0xFF, 0xFF, 0x01};
        case 1:
            idle = false;
            init_complete = true;
            return {0xFF, 0xFF, 0x00};
        // CMD8 returns its argument after R1: 0x000001AA comes back as 00 00 01 AA.
        case 8:
            return {0xFF, 0xFF, r1(), static_cast<std::uint8_t>(arg >> 24), static_cast<std::uint8_t>(arg >> 16),
                    static_cast<std::uint8_t>(arg >> 8), static_cast<std::uint8_t>(arg)};
        case 9:
        case 10: {
            std::vector<std::uint8_t> reply{0xFF, 0xFF, r1(), 0xFF};
            append_register(reply, index == 9 ? csd : card_cid());
            return reply;
        }
        // The frame that carried CMD12 has already replaced the read phase, so all that is left is
        // to flush earlier writes and show a busy byte.
        case 12:
            request_flush_if_written();
            return {0xFF, 0xFF, 0x00, 0x00, 0xFF};
        case 13:
            return {0xFF, 0xFF, r1(), static_cast<std::uint8_t>(store && store->sync_failed() ? r2_error : 0x00)};
        // CMD16 and CMD59 are acknowledged without effect: blocks keep the size sector_size and
        // host CRCs stay unchecked.
        case 16:
        case 55:
        case 59:
            if (index == 55) app_cmd = true;
            return {0xFF, 0xFF, r1()};
        // A single block travels inside the reply itself, so nothing is left pending. The reply
        // has 3 + 516 bytes, or 3 + 2 with an error token.
        case 17: {
            if (!sector_in_range(arg)) return refused();
            std::vector<std::uint8_t> reply{0xFF, 0xFF, r1()};
            const std::vector<std::uint8_t> block = read_block(arg);
            reply.insert(reply.end(), block.begin(), block.end());
            return reply;
        }
        case 18:
            return transfer(pending::ReadMulti{arg});
        case 24:
            return transfer(pending::WriteSingle{arg});
        case 25:
            return transfer(pending::WriteMulti{arg});
        // The first OCR byte has bit 7 set once the card has left the idle state; bit 6 marks it
        // as high capacity.
        case 58:
            return {0xFF, 0xFF, r1(), static_cast<std::uint8_t>(idle ? 0x40 : 0xC0), 0x00, 0x00, 0x00};
        default:
            protocol_log()->warn("[sdcard] unimplemented CMD{} arg=${:08X}", index, arg);
            return {0xFF, 0xFF, r1_illegal_command};
    }
}

std::vector<std::uint8_t> SdCard::read_block(std::uint32_t sector) {
    ++sectors_read;
    std::array<std::uint8_t, sector_size> data;
    data.fill(0xFF);
    // Overlay contents take precedence over the store. With neither, the sector reads as 0xFF
    // bytes, the value filled in above.
    if (const auto held = write_overlay.find(sector); held != write_overlay.end()) {
        std::copy_n(held->second.begin(), std::min(held->second.size(), sector_size), data.begin());
    } else if (store && !store->read_sector(sector, data)) {
        // A multiple read can run past the end, since only its first sector was checked when the
        // command came. The token then says out of range rather than a general error.
        const bool past_end = sector >= store->sector_count();
        return {0xFF, past_end ? error_token_out_of_range : error_token_error};
    }
    if (common::log::enabled(card_log(), spdlog::level::debug)) {
        std::uint16_t sum = 0;
        for (std::uint8_t b : data) sum = static_cast<std::uint16_t>(sum + b);
        card_log()->debug("[sdcard] rd sector ${:08X} sum=${:04X} b0=${:02X}{:02X}{:02X}{:02X}", sector, sum, data[0],
                          data[1], data[2], data[3]);
    }
    std::vector<std::uint8_t> block;
    block.reserve(data_block_size);
    block.push_back(0xFF);
    block.push_back(0xFE);
    block.insert(block.end(), data.begin(), data.end());
    const std::uint16_t crc = crc16(data);
    block.push_back(static_cast<std::uint8_t>(crc >> 8));
    block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return block;
}

bool SdCard::write_block(std::uint32_t sector, SectorBytes bytes) {
    ++sectors_written;
    card_log()->debug("[sdcard] write sector {} (total writes: {})", sector, sectors_written);
    if (read_only) {
        // Checked again for the same reason: a multiple write moves on from the sector that was
        // checked with its command.
        if (!sector_in_range(sector)) return false;
        write_overlay.insert_or_assign(sector, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return true;
    }
    const bool stored = store && store->write_sector(sector, bytes);  // a card without a store keeps nothing
    // A long run of writes is flushed every flush_interval blocks without waiting for a stop.
    // Setting flush_requested makes the data response of this block show busy until the flush is
    // done.
    if (++writes_since_flush >= flush_interval) {
        if (store) store->flush();
        flush_requested = true;
        writes_since_flush = 0;
    }
    return stored;
}

}  // namespace sdcard
