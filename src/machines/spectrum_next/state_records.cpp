/*
 * Turns the Next's device state into a savestate record and back, with an encoder and a decoder
 * for each device. Fields go out bare, without names, so a decoder must read the same fields in
 * the same order and widths as its encoder wrote them. Decoders bound values such as positions,
 * counts and enum tags and report a bad one through the reader, where a check made after a failure
 * does nothing, so the first message stays. They mostly carry on after a failure, so the target
 * can be left partly overwritten and a caller must look at ok() before using it.
 */
#include "machines/spectrum_next/state_records.hpp"

#include <string>
#include <variant>

#include "common/state_values.hpp"

namespace machines::spectrum_next::records {

namespace {

// The counts from here to kI2cStates are handed to the reader with each tag and give the number of
// cases: six phases means tags 0 to 5. A count must grow with its type, or records holding the new
// case cannot be read back.
constexpr std::uint32_t kSdPhases = 6;
constexpr std::uint32_t kSdPendings = 4;
constexpr std::uint32_t kRetnStates = 2;
constexpr std::uint32_t kCtcStates = 5;
constexpr std::uint32_t kDmaSeqs = 14;
constexpr std::uint32_t kIm2States = 4;
constexpr std::uint32_t kI2cStates = 5;
// Every overlay block must have exactly this length. The failure text in decode_sd_slot spells out
// 512 by hand, so the two change together.
constexpr std::uint64_t kOverlayBlock = 512;
// 512 data bytes and 2 CRC bytes. This is an upper limit, so a partly filled buffer passes too.
constexpr std::uint64_t kWriteBlock = 514;  // data and CRC
constexpr std::uint8_t kLastCommand = 63;
// Largest motion accepted in either direction; the message in decode_mouse repeats the number as
// text.
constexpr std::int32_t kMouseMotion = 1024;
// The one DAC clock a record may carry; decode_dac refuses any other.
constexpr std::uint32_t kSoundClock = 3546900;
constexpr std::uint32_t kHighestSampleRate = 768000;
// One more than 16 bits can hold, which is why the stream's byte counts are saved as 32-bit
// values.
constexpr std::uint32_t kDmaLongestBlock = 65536;
// 256 does not fit in a byte, so the channel's tc and down are saved as 16-bit values.
constexpr std::uint16_t kCtcLongestCount = 256;

// Does nothing once the reader has failed, so a follow-on error cannot replace the message of the
// first.
void fail_with(common::StateReader& in, std::string message) {
    if (in.ok()) in.fail(std::move(message));
}

// Reads an optional byte into `value`.
void decode_option(common::StateReader& in, std::optional<std::uint8_t>& value) {
    // Cleared first, so that an absent option does not leave the target's old value behind.
    value.reset();
    if (in.option_tag()) value = in.u8();
}

void encode_option(const std::optional<std::uint8_t>& value, common::StateWriter& out) {
    common::encode_option_u8(value, out);
}

// A counted byte sequence of at most `max` bytes.
std::vector<std::uint8_t> bounded_bytes(common::StateReader& in, std::string_view field, std::uint64_t max) {
    // The sequence is read whole before its length is judged, and it is returned even when the
    // check fails, so the caller relies on the reader's state and not on the result.
    std::vector<std::uint8_t> bytes = in.bytes();
    check_at_most(in, field, bytes.size(), max);
    return bytes;
}

// The single and multiple write phases hold the same three fields, so one template serves both;
// only the tag written by encode_phase tells them apart.
template <class Write>
void encode_write_phase(const Write& w, common::StateWriter& out) {
    out.u32(w.sector);
    out.boolean(w.got_token);
    out.bytes(w.buf);
}

// The caller has already consumed the tag and picks the type from it. The fields must be read in
// the order encode_write_phase wrote them.
template <class Write>
Write decode_write_phase(common::StateReader& in) {
    Write w;
    w.sector = in.u32();
    w.got_token = in.boolean();
    w.buf = bounded_bytes(in, "sd write buffer length", kWriteBlock);
    return w;
}

// The tag is the index within the variant, so the order of the alternatives in sdcard::Phase is
// part of the format: moving one changes what decode_phase makes of existing records. Idle matches
// no branch below and is written as its tag alone.
void encode_phase(const sdcard::Phase& phase, common::StateWriter& out) {
    out.variant(static_cast<std::uint32_t>(phase.index()));
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, sdcard::phase::Collecting>) {
                out.u8(p.count);
                // The whole buffer is written, not just the part that count covers, and the
                // decoder reads it whole as well.
                out.raw(p.buf);
            } else if constexpr (std::is_same_v<P, sdcard::phase::Responding>) {
                out.bytes(p.data);
                out.u64(p.pos);
            } else if constexpr (std::is_same_v<P, sdcard::phase::ReadMulti>) {
                out.u32(p.sector);
                out.bytes(p.chunk);
                out.u64(p.pos);
            } else if constexpr (std::is_same_v<P, sdcard::phase::WriteSingle> ||
                                 std::is_same_v<P, sdcard::phase::WriteMulti>) {
                encode_write_phase(p, out);
            }
        },
        phase);
}

// The case numbers repeat the variant's index order. Tag 0, and any value not listed, gives Idle,
// so a phase is returned even when the reader has failed.
sdcard::Phase decode_phase(common::StateReader& in) {
    switch (in.variant(kSdPhases)) {
    case 1: {
        sdcard::phase::Collecting p;
        p.count = in.u8();
        // An SD command is six bytes long, so one still being collected holds at most five.
        check_at_most(in, "sd command count", p.count, 5);
        in.raw(p.buf);
        return p;
    }
    case 2: {
        sdcard::phase::Responding p;
        p.data = in.bytes();
        p.pos = in.u64();
        // The position may equal the size: with 5 bytes of data, 0 to 5 pass, where 5 is just past
        // the last byte. The data has to be read first, since its size is the limit.
        check_at_most(in, "sd response position", p.pos, p.data.size());
        return p;
    }
    case 3: {
        sdcard::phase::ReadMulti p;
        p.sector = in.u32();
        p.chunk = bounded_bytes(in, "sd read block length", sdcard::data_block_size);
        p.pos = in.u64();
        // Measured against the length actually read and not the full block size, so a short chunk
        // also lowers the highest position allowed.
        check_at_most(in, "sd read block position", p.pos, p.chunk.size());
        return p;
    }
    case 4: return decode_write_phase<sdcard::phase::WriteSingle>(in);
    case 5: return decode_write_phase<sdcard::phase::WriteMulti>(in);
    default: return sdcard::phase::Idle{};
    }
}

// Tagged by variant index like the phase. Each case but Idle is one sector number; a new
// alternative without a sector member would not compile here.
void encode_pending(const sdcard::PendingTransfer& pending, common::StateWriter& out) {
    out.variant(static_cast<std::uint32_t>(pending.index()));
    std::visit(
        [&](const auto& p) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, sdcard::pending::Idle>) out.u32(p.sector);
        },
        pending);
}

// Tags 1 to 3 must follow the order of the variant's alternatives; everything else becomes Idle,
// which has no sector to read.
sdcard::PendingTransfer decode_pending(common::StateReader& in) {
    switch (in.variant(kSdPendings)) {
    case 1: return sdcard::pending::ReadMulti{in.u32()};
    case 2: return sdcard::pending::WriteSingle{in.u32()};
    case 3: return sdcard::pending::WriteMulti{in.u32()};
    default: return sdcard::pending::Idle{};
    }
}

}  // namespace

// Both bounds are inclusive. The value is unsigned, so a signed field needs a check of its own, as
// in decode_mouse.
void check_within(common::StateReader& in, std::string_view field, std::uint64_t value, std::uint64_t min,
                  std::uint64_t max) {
    if (in.ok() && (value < min || value > max)) {
        // A tc of 0 in a CTC channel, for example, gives "ctc tc 0 is out of range (1 to 256)".
        in.fail(std::string(field) + " " + std::to_string(value) + " is out of range (" + std::to_string(min) +
                " to " + std::to_string(max) + ")");
    }
}

// The lower bound of 0 cannot fail for an unsigned value; it is there to complete the range in the
// message.
void check_at_most(common::StateReader& in, std::string_view field, std::uint64_t value, std::uint64_t max) {
    check_within(in, field, value, 0, max);
}

// A null card is written as an absent option and nothing more, so an empty slot takes up only its
// tag.
void encode_sd_slot(const sdcard::SdCard* card, common::StateWriter& out) {
    out.option_tag(card != nullptr);
    if (!card) return;
    encode_phase(card->phase, out);
    encode_pending(card->pending, out);
    out.boolean(card->app_cmd);
    out.boolean(card->idle);
    out.boolean(card->init_complete);
    out.u32(card->sectors_read);
    out.u32(card->sectors_written);
    out.boolean(card->read_only);
    out.count(card->write_overlay.size());
    // Entries go out in the container's own order, on which the decoder does not depend because
    // each one carries its sector.
    for (const auto& [sector, block] : card->write_overlay) {
        out.u32(sector);
        out.bytes(block);
    }
    out.raw(card->csd);
    encode_option(card->last_command, out);
}

// Null stands for an absent card. A non-null result does not mean success: the card is returned
// even if a later field failed, so ok() has to be checked as well.
std::unique_ptr<sdcard::SdCard> decode_sd_slot(common::StateReader& in) {
    if (!in.option_tag()) return nullptr;
    // Nothing in the record makes up for the null first argument; the saved fields are laid over
    // this fresh card.
    auto card = std::make_unique<sdcard::SdCard>(nullptr, false);
    card->phase = decode_phase(in);
    card->pending = decode_pending(in);
    card->app_cmd = in.boolean();
    card->idle = in.boolean();
    card->init_complete = in.boolean();
    card->sectors_read = in.u32();
    card->sectors_written = in.u32();
    card->read_only = in.boolean();
    // An entry holds at least its sector and the block's count.
    const std::uint64_t entries = in.count(4 + 8);
    // Stopping at the first failure keeps a large entry count from going on adding blocks after
    // the reader has failed.
    for (std::uint64_t i = 0; i < entries && in.ok(); ++i) {
        const std::uint32_t sector = in.u32();
        std::vector<std::uint8_t> block = in.bytes();
        if (in.ok() && block.size() != kOverlayBlock) {
            fail_with(in, "expected 512 elements, got " + std::to_string(block.size()));
        }
        // A sector listed twice keeps its later block and is no error. A block of the wrong length
        // is still stored, but the reader has failed by then and the loop ends.
        card->write_overlay.insert_or_assign(sector, std::move(block));
    }
    in.raw(card->csd);
    decode_option(in, card->last_command);
    // Only a command that is present can be checked. An SD command index has six bits, hence 0 to
    // 63.
    if (card->last_command) check_at_most(in, "sd last_command", *card->last_command, kLastCommand);
    return card;
}

void encode_multiface(const next::Multiface& mf, common::StateWriter& out) {
    out.u8(mf.mode);
    out.boolean(mf.nmi_active);
    out.boolean(mf.invisible);
    out.boolean(mf.mf_enable);
    out.boolean(mf.port_io_dly);
    // Written as a two-case tag and not as a boolean, so decode_multiface must read it with
    // variant() too; tag 1 means true.
    out.variant(mf.ed_seen ? 1 : 0);
}

void decode_multiface(common::StateReader& in, next::Multiface& mf) {
    mf.mode = in.u8();
    mf.nmi_active = in.boolean();
    mf.invisible = in.boolean();
    mf.mf_enable = in.boolean();
    mf.port_io_dly = in.boolean();
    mf.ed_seen = in.variant(kRetnStates) == 1;
}

void encode_mouse(const next::KempstonMouse& mouse, common::StateWriter& out) {
    out.u8(mouse.x);
    out.u8(mouse.y);
    out.u8(mouse.buttons);
    out.u8(mouse.wheel);
    out.u32(mouse.packet_ts);
    out.i32(mouse.pending_dx);
    out.i32(mouse.pending_dy);
    out.i32(mouse.pending_wheel);
    out.u8(mouse.pending_buttons);
}

void decode_mouse(common::StateReader& in, next::KempstonMouse& mouse) {
    mouse.x = in.u8();
    mouse.y = in.u8();
    mouse.buttons = in.u8();
    mouse.wheel = in.u8();
    mouse.packet_ts = in.u32();
    // The three signed amounts share one limit, and the list keeps the order in which encode_mouse
    // wrote them.
    for (std::int32_t* motion : {&mouse.pending_dx, &mouse.pending_dy, &mouse.pending_wheel}) {
        *motion = in.i32();
        // Compared as signed numbers, because check_within would turn -1 into a huge unsigned
        // value and refuse it. Here -1024 and 1024 pass and 1025 fails.
        if (in.ok() && (*motion < -kMouseMotion || *motion > kMouseMotion)) {
            in.fail("mouse motion " + std::to_string(*motion) + " is out of range (-1024 to 1024)");
        }
    }
    mouse.pending_buttons = in.u8();
    // At most 7, so only the low three bits can be set.
    check_at_most(in, "mouse pending_buttons", mouse.pending_buttons, 7);
}

void encode_dac(const spectrum::Dac& dac, common::StateWriter& out) {
    out.u32(dac.clock_hz());
    out.u32(dac.sample_rate());
    out.raw(dac.channels());
}

// All three fields are read before any is judged, and the target is replaced only when both rates
// pass, so a refused record leaves the old DAC as it was.
void decode_dac(common::StateReader& in, spectrum::Dac& dac) {
    const std::uint32_t clock = in.u32();
    const std::uint32_t rate = in.u32();
    spectrum::Dac::Channels levels{};
    in.raw(levels);
    if (in.ok() && clock != kSoundClock) {
        in.fail("dac clock_rate " + std::to_string(clock) + " is not the Next's " + std::to_string(kSoundClock));
    }
    // Zero is refused and so is 768001, while 768000 itself passes.
    if (in.ok() && (rate == 0 || rate > kHighestSampleRate)) {
        in.fail("dac sample_rate " + std::to_string(rate) + " is out of range (1 to " +
                std::to_string(kHighestSampleRate) + ")");
    }
    if (in.ok()) dac = spectrum::Dac(clock, rate, levels);
}

void encode_ctc_channel(const next::Ctc::Channel& c, common::StateWriter& out) {
    out.u8(c.control);
    out.u16(c.tc);
    out.u16(c.down);
    out.u32(c.presc_acc);
    out.variant(static_cast<std::uint32_t>(c.state));
    out.boolean(c.int_pending);
    out.boolean(c.int_in_service);
}

void decode_ctc_channel(common::StateReader& in, next::Ctc::Channel& c) {
    c.control = in.u8();
    c.tc = in.u16();
    check_within(in, "ctc tc", c.tc, 1, kCtcLongestCount);  // the counter divides by it
    c.down = in.u16();
    // Unlike tc, the running count may be 0.
    check_at_most(in, "ctc down", c.down, kCtcLongestCount);
    c.presc_acc = in.u32();
    // The tag is cast straight to the enum, so the enumerators must run from 0 to 4 without gaps.
    c.state = static_cast<next::CtcState>(in.variant(kCtcStates));
    c.int_pending = in.boolean();
    c.int_in_service = in.boolean();
}

// The programmed registers and the progress of a transfer go out in one run; the running src, dest
// and counter are saved apart from the start addresses and block length, so a half-done block can
// go on.
void encode_dma(const next::Dma& d, common::StateWriter& out) {
    out.boolean(d.dir_a_to_b);
    out.u16(d.port_a_start);
    out.u16(d.block_len);
    out.boolean(d.port_a_is_io);
    out.u8(d.port_a_mode);
    out.boolean(d.port_b_is_io);
    out.u8(d.port_b_mode);
    out.u8(d.port_a_timing);
    out.u8(d.port_b_timing);
    out.u8(d.prescaler);
    out.u8(d.mode);
    out.u16(d.port_b_start);
    out.boolean(d.auto_restart);
    out.boolean(d.zxn_mode);
    out.u16(d.src);
    out.u16(d.dest);
    out.u16(d.counter);
    out.boolean(d.loaded);
    out.boolean(d.pending);
    out.boolean(d.stop);
    out.boolean(d.end_of_block);
    out.boolean(d.at_least_one);
    out.u8(d.read_mask);
    out.u8(d.read_idx);
    out.variant(static_cast<std::uint32_t>(d.seq));
    out.u8(d.reg_temp);
}

void decode_dma(common::StateReader& in, next::Dma& d) {
    d.dir_a_to_b = in.boolean();
    d.port_a_start = in.u16();
    d.block_len = in.u16();
    d.port_a_is_io = in.boolean();
    d.port_a_mode = in.u8();
    d.port_b_is_io = in.boolean();
    d.port_b_mode = in.u8();
    d.port_a_timing = in.u8();
    d.port_b_timing = in.u8();
    d.prescaler = in.u8();
    d.mode = in.u8();
    d.port_b_start = in.u16();
    d.auto_restart = in.boolean();
    d.zxn_mode = in.boolean();
    d.src = in.u16();
    d.dest = in.u16();
    d.counter = in.u16();
    d.loaded = in.boolean();
    d.pending = in.boolean();
    d.stop = in.boolean();
    d.end_of_block = in.boolean();
    d.at_least_one = in.boolean();
    d.read_mask = in.u8();
    d.read_idx = in.u8();
    // Tags 0 to 13 map onto the enumerators by number; inserting one in the middle would change
    // the meaning of records already saved.
    d.seq = static_cast<next::DmaSeq>(in.variant(kDmaSeqs));
    d.reg_temp = in.u8();
}

void encode_dma_stream(const next::DmaStream& s, common::StateWriter& out) {
    out.boolean(s.active);
    out.u16(s.src);
    out.u16(s.dest);
    out.boolean(s.src_io);
    out.boolean(s.dest_io);
    out.u8(s.src_mode);
    out.u8(s.dest_mode);
    out.u32(s.remaining);
    out.u32(s.block_bytes);
    out.u16(s.start_src);
    out.u16(s.start_dest);
    out.boolean(s.auto_restart);
    out.u32(s.next_due);
    out.u32(s.period);
    out.u32(s.rw_cost);
    out.u8(s.prescaler);
}

// The range rules at the end hold only for an active stream, so an inactive one may keep zeros in
// its lengths and period.
void decode_dma_stream(common::StateReader& in, next::DmaStream& s) {
    s.active = in.boolean();
    s.src = in.u16();
    s.dest = in.u16();
    s.src_io = in.boolean();
    s.dest_io = in.boolean();
    s.src_mode = in.u8();
    s.dest_mode = in.u8();
    s.remaining = in.u32();
    s.block_bytes = in.u32();
    s.start_src = in.u16();
    s.start_dest = in.u16();
    s.auto_restart = in.boolean();
    s.next_due = in.u32();
    s.period = in.u32();
    s.rw_cost = in.u32();
    s.prescaler = in.u8();
    // A running stream moves at most two blocks per catch-up, one byte per period.
    if (s.active) {
        // The block length is checked first because it is the limit for remaining: a block of 100
        // bytes allows 1 to 100 left. With a length of 0 this check fails and the next one adds
        // nothing.
        check_within(in, "dma_stream block_bytes", s.block_bytes, 1, kDmaLongestBlock);
        check_within(in, "dma_stream remaining", s.remaining, 1, s.block_bytes);
        // The upper bound is the field's own maximum, so 0 is the only period refused.
        check_within(in, "dma_stream period", s.period, 1, UINT32_MAX);
    }
}

// No count is written, so the number and order of the peripherals are part of the format. The
// active mask is left out because decode_im2 works it out again.
void encode_im2(const next::Im2Device& im2, common::StateWriter& out) {
    for (const next::Im2Peripheral& p : im2.peripherals) {
        out.variant(static_cast<std::uint32_t>(p.state));
        out.boolean(p.int_req_d);
        out.boolean(p.isr_serviced_d);
        out.boolean(p.int_status);
        out.boolean(p.im2_int_req);
    }
}

void decode_im2(common::StateReader& in, next::Im2Device& im2) {
    // Cleared first because the loop only sets bits, and bits left from the old state would stay.
    // If just peripherals 0 and 3 differ from the default, the mask ends as 1 + 8 = 9.
    im2.active_mask = 0;
    for (unsigned i = 0; i < im2.peripherals.size(); ++i) {
        next::Im2Peripheral& p = im2.peripherals[i];
        p.state = static_cast<next::Im2State>(in.variant(kIm2States));
        p.int_req_d = in.boolean();
        p.isr_serviced_d = in.boolean();
        p.int_status = in.boolean();
        p.im2_int_req = in.boolean();
        // Every source that is not quiet is visited by the next clock.
        if (p != next::Im2Peripheral{}) im2.active_mask = static_cast<std::uint16_t>(im2.active_mask | (1u << i));
    }
}

void encode_uart(const next::Uart& u, common::StateWriter& out) {
    out.u16(u.prescalar_lsb);
    out.u8(u.prescalar_msb);
    out.u8(u.framing);
    // Every slot goes out, used or not, so the saved head and tail still point at the same entries
    // after loading.
    for (const next::Uart::RxEntry& e : u.rx_fifo) {
        out.u8(e.byte);
        out.u8(e.error);
    }
    out.u64(u.rx_head);
    out.u64(u.rx_tail);
    out.u64(u.rx_stored);
    encode_option(u.rx_staged, out);
    out.boolean(u.status_rx_err_overflow);
    out.boolean(u.status_rx_err_framing);
    out.boolean(u.status_rx_err_break);
    out.raw(u.tx_fifo);
    out.u64(u.tx_head);
    out.u64(u.tx_tail);
    out.u64(u.tx_stored);
    encode_option(u.rx_shifting, out);
    out.u32(u.rx_shift_accum);
    out.u32(u.tx_shift_accum);
}

// Head and tail are slot indexes and must stay below the FIFO size, while the stored counts may
// equal it when a FIFO is full.
void decode_uart(common::StateReader& in, next::Uart& u) {
    u.prescalar_lsb = in.u16();
    u.prescalar_msb = in.u8();
    u.framing = in.u8();
    std::array<std::uint8_t, 2 * next::Uart::kRxSize> rx{};
    in.raw(rx);
    // Undoes the interleaving of byte and error: entry 3 comes from rx[6] and rx[7].
    for (std::size_t i = 0; i < u.rx_fifo.size(); ++i) u.rx_fifo[i] = {rx[2 * i], rx[2 * i + 1]};
    u.rx_head = in.u64();
    check_at_most(in, "uart rx_head", u.rx_head, next::Uart::kRxSize - 1);
    u.rx_tail = in.u64();
    check_at_most(in, "uart rx_tail", u.rx_tail, next::Uart::kRxSize - 1);
    u.rx_stored = in.u64();
    check_at_most(in, "uart rx_stored", u.rx_stored, next::Uart::kRxSize);
    decode_option(in, u.rx_staged);
    u.status_rx_err_overflow = in.boolean();
    u.status_rx_err_framing = in.boolean();
    u.status_rx_err_break = in.boolean();
    in.raw(u.tx_fifo);
    u.tx_head = in.u64();
    check_at_most(in, "uart tx_head", u.tx_head, next::Uart::kTxSize - 1);
    u.tx_tail = in.u64();
    check_at_most(in, "uart tx_tail", u.tx_tail, next::Uart::kTxSize - 1);
    u.tx_stored = in.u64();
    check_at_most(in, "uart tx_stored", u.tx_stored, next::Uart::kTxSize);
    decode_option(in, u.rx_shifting);
    u.rx_shift_accum = in.u32();
    u.tx_shift_accum = in.u32();
    // The line values the record does not carry: no endpoint told of RTS yet.
    u.drop_count = 0;
    u.stall_cycles = 0;
    u.delay_cycles = 0;
    u.rx_pin = 0;
    // 2 matches neither a low (0) nor a high (1) line, so it can mark that nothing has been sent.
    u.rts_sent = 2;
}

void encode_rtc(const next::Ds1307& rtc, common::StateWriter& out) {
    out.raw(rtc.cmos);
    out.boolean(rtc.scl);
    out.boolean(rtc.m_sda);
    out.boolean(rtc.s_sda);
    out.variant(static_cast<std::uint32_t>(rtc.state));
    out.u8(rtc.shifter);
    out.u8(rtc.bits);
    out.u32(rtc.byte_num);
    out.boolean(rtc.reading);
    out.boolean(rtc.addressed);
    out.boolean(rtc.ack);
    out.u8(rtc.reg);
}

void decode_rtc(common::StateReader& in, next::Ds1307& rtc) {
    in.raw(rtc.cmos);
    rtc.scl = in.boolean();
    rtc.m_sda = in.boolean();
    rtc.s_sda = in.boolean();
    rtc.state = static_cast<next::Ds1307::State>(in.variant(kI2cStates));
    rtc.shifter = in.u8();
    rtc.bits = in.u8();
    // 8 is allowed as well as 0 to 7, since a whole byte may have been counted.
    check_at_most(in, "rtc bits", rtc.bits, 8);
    rtc.byte_num = in.u32();
    rtc.reading = in.boolean();
    rtc.addressed = in.boolean();
    rtc.ack = in.boolean();
    rtc.reg = in.u8();
    // The limit follows the size of cmos, so the register always names one of its bytes.
    check_at_most(in, "rtc reg", rtc.reg, rtc.cmos.size() - 1);
}

void encode_clip(const next::ClipWindow& clip, common::StateWriter& out) {
    out.raw(clip.coords);
    out.u8(clip.index);
}

// The field name is passed in so that a failure tells the Layer 2 window from the tilemap's.
void decode_clip(common::StateReader& in, next::ClipWindow& clip, std::string_view field) {
    in.raw(clip.coords);
    clip.index = in.u8();
    // One of the four coordinates, 0 to 3.
    check_at_most(in, field, clip.index, 3);
}

// Display and paging fields are mixed in one run, starting with the display's enable flag before
// the paging flags; grouping them by struct would break the match with decode_layer2.
void encode_layer2(const next::Layer2Paging& paging, const next::Layer2Display& display, const next::ClipWindow& clip,
                   const next::Palettes& p, common::StateWriter& out) {
    out.boolean(display.enabled);
    out.boolean(paging.map_wr_en);
    out.boolean(paging.map_rd_en);
    out.boolean(paging.map_shadow);
    out.u8(paging.segment);
    out.u8(paging.paging_offset);
    out.u8(display.resolution);
    out.u8(display.palette_offset);
    out.u16(display.scroll_x);
    out.u8(display.scroll_y);
    encode_clip(clip, out);
    out.count(p.entries.size());
    for (const std::uint16_t entry : p.entries) out.u16(entry);
    out.u8(p.palette_idx);
    out.u8(p.palette_write_sel);
    // The three selections take 64 bits each, unlike the other flags, and the decoder has to read
    // them at that width.
    out.u64(p.palette_sel ? 1 : 0);
    out.u64(p.ula_palette_sel ? 1 : 0);
    out.u64(p.sprite_palette_sel ? 1 : 0);
    out.boolean(p.palette_autoinc);
    encode_option(p.palette_first_byte, out);
    out.u8(p.palette_sub_idx);
    out.u8(p.stored_palette_value);
}

void decode_layer2(common::StateReader& in, next::Layer2Paging& paging, next::Layer2Display& display,
                   next::ClipWindow& clip, next::Palettes& p) {
    display.enabled = in.boolean();
    paging.map_wr_en = in.boolean();
    paging.map_rd_en = in.boolean();
    paging.map_shadow = in.boolean();
    paging.segment = in.u8();
    check_at_most(in, "layer2 segment", paging.segment, 3);
    paging.paging_offset = in.u8();
    check_at_most(in, "layer2 paging_offset", paging.paging_offset, 7);
    display.resolution = in.u8();
    display.palette_offset = in.u8();
    display.scroll_x = in.u16();
    display.scroll_y = in.u8();
    decode_clip(in, clip, "layer2 clip_idx");
    // The encoder's count is read as a plain 64-bit number, because the table has a fixed size and
    // only an exact match will do.
    const std::uint64_t n = in.u64();
    if (in.ok() && n != p.entries.size()) {
        in.fail("expected " + std::to_string(p.entries.size()) + " elements, got " + std::to_string(n));
    }
    for (std::uint16_t& entry : p.entries) entry = in.u16();
    p.palette_idx = in.u8();
    p.palette_write_sel = in.u8();
    check_at_most(in, "palette_write_sel", p.palette_write_sel, 7);
    // The order of this list must match the encoder's. A value such as 2 fails the check and
    // leaves the flag false.
    for (bool* sel : {&p.palette_sel, &p.ula_palette_sel, &p.sprite_palette_sel}) {
        const std::uint64_t v = in.u64();
        check_at_most(in, "palette selection", v, 1);
        *sel = v == 1;
    }
    p.palette_autoinc = in.boolean();
    decode_option(in, p.palette_first_byte);
    p.palette_sub_idx = in.u8();
    check_at_most(in, "palette_sub_idx", p.palette_sub_idx, 1);
    p.stored_palette_value = in.u8();
}

void encode_lores(const next::LoRes& l, common::StateWriter& out) {
    out.boolean(l.enabled);
    out.boolean(l.four_bit);
    out.boolean(l.half_select);
    out.u8(l.palette_offset);
    out.u8(l.scroll_x);
    out.u8(l.scroll_y);
}

void decode_lores(common::StateReader& in, next::LoRes& l) {
    l.enabled = in.boolean();
    l.four_bit = in.boolean();
    l.half_select = in.boolean();
    l.palette_offset = in.u8();
    l.scroll_x = in.u8();
    l.scroll_y = in.u8();
}

void encode_sprites(const next::Sprites& s, common::StateWriter& out) {
    out.bytes(s.attributes);
    out.bytes(s.patterns);
    out.u8(s.transparent_index);
    out.u16(s.attr_index);
    out.u16(s.pattern_index);
    out.u8(s.mirror_index);
    out.boolean(s.mirror_autoinc);
    out.u8(s.mirror_sprite);
    out.boolean(s.lockstep);
}

// The target's attribute and pattern buffers must already have their full size: it sets the limits
// of the two indexes, and with an empty buffer size() - 1 would wrap round to a huge bound.
void decode_sprites(common::StateReader& in, next::Sprites& s) {
    in.exact_bytes(s.attributes);
    in.exact_bytes(s.patterns);
    s.transparent_index = in.u8();
    s.attr_index = in.u16();
    check_at_most(in, "sprite attr_index", s.attr_index, s.attributes.size() - 1);
    s.pattern_index = in.u16();
    check_at_most(in, "sprite pattern_index", s.pattern_index, s.patterns.size() - 1);
    s.mirror_index = in.u8();
    check_at_most(in, "sprite mirror_index", s.mirror_index, 7);
    s.mirror_autoinc = in.boolean();
    s.mirror_sprite = in.u8();
    s.lockstep = in.boolean();
}

// The clip window is kept outside the tilemap's own state, so it comes in separately and closes
// the record.
void encode_tilemap(const next::Tilemap& t, const next::ClipWindow& clip, common::StateWriter& out) {
    out.u8(t.control);
    out.u8(t.default_attr);
    out.u8(t.transp_index);
    out.u8(t.map_base);
    out.u8(t.tile_base);
    out.u16(t.scroll_x);
    out.u8(t.scroll_y);
    encode_clip(clip, out);
}

void decode_tilemap(common::StateReader& in, next::Tilemap& t, next::ClipWindow& clip) {
    t.control = in.u8();
    t.default_attr = in.u8();
    t.transp_index = in.u8();
    t.map_base = in.u8();
    t.tile_base = in.u8();
    t.scroll_x = in.u16();
    t.scroll_y = in.u8();
    decode_clip(in, clip, "tilemap clip_idx");
}

void encode_copper(const next::Copper& c, common::StateWriter& out) {
    out.bytes(c.ram);
    out.u16(c.write_addr);
    out.u16(c.exec_addr);
    out.u8(c.mode);
    out.u8(c.data_stored);
    out.boolean(c.dout_pending);
    out.u8(c.prev_mode);
}

void decode_copper(common::StateReader& in, next::Copper& c) {
    in.exact_bytes(c.ram);
    c.write_addr = in.u16();
    check_at_most(in, "copper write_addr", c.write_addr, next::Copper::kBytes - 1);
    c.exec_addr = in.u16();
    // The write address counts bytes but the execution address counts two-byte units, so its limit
    // is halved: 8 bytes of RAM would allow 0 to 7 for the one and 0 to 3 for the other.
    check_at_most(in, "copper exec_addr", c.exec_addr, next::Copper::kBytes / 2 - 1);
    c.mode = in.u8();
    check_at_most(in, "copper mode", c.mode, 3);
    c.data_stored = in.u8();
    c.dout_pending = in.boolean();
    c.prev_mode = in.u8();
    // The previous mode has the same range as the mode, 0 to 3.
    check_at_most(in, "copper prev_mode", c.prev_mode, 3);
}

}  // namespace machines::spectrum_next::records
