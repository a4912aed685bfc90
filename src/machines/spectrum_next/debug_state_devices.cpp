// Debug state members of the SPI controller and its SD cards, the DivMMC,
// the multiface, the zxnDMA, the CTC, the UARTs, the clock and the hardware
// IM2 controller.

#include <string>
#include <variant>

#include "machines/spectrum_next/debug_state.hpp"

namespace machines::spectrum_next::debug_json {

namespace {

// An enumeration variant with data: {name: fields}.
json variant(const char* name, json fields) {
    // The explicit object makes the name a key whatever the fields are; they arrive by value and
    // are moved in, which avoids copying a buffer a second time.
    json o = json::object();
    o[name] = std::move(fields);
    return o;
}

// Looks up an enumerator's name by its number. The tables must list the names in enumerator order,
// and a number past the end makes at() throw std::out_of_range instead of reading outside the
// table.
template <std::size_t N>
json name_of(const std::array<const char*, N>& names, unsigned index) {
    return names.at(index);
}

// The flag is written as one of two state names and not as a boolean; the DivMMC and the multiface
// share this form.
json retn_state(bool ed_seen) { return ed_seen ? "SeenEd" : "Waiting"; }

// A template because the single and the multiple write are distinct types with the same three
// fields; it accepts both without a common base.
template <class Write>
json write_phase(const Write& w) {
    return {{"sector", w.sector}, {"got_token", w.got_token}, {"buf", listed(w.buf)}};
}

// Writes the active alternative of the variant: those with data become an object keyed by their
// name, and the remaining case is the bare string "Idle".
json phase(const sdcard::Phase& phase) {
    return std::visit(
        [](const auto& p) -> json {
            using P = std::decay_t<decltype(p)>;
            // The choice has to be made at compile time, since each branch names fields that the
            // other alternatives lack and an ordinary if would not compile.
            if constexpr (std::is_same_v<P, sdcard::phase::Collecting>) {
                return variant("Collecting", {{"count", p.count}, {"buf", listed(p.buf)}});
            } else if constexpr (std::is_same_v<P, sdcard::phase::Responding>) {
                return variant("Responding", {{"data", listed(p.data)}, {"pos", p.pos}});
            } else if constexpr (std::is_same_v<P, sdcard::phase::ReadMulti>) {
                return variant("ReadMulti", {{"sector", p.sector}, {"chunk", listed(p.chunk)}, {"pos", p.pos}});
            } else if constexpr (std::is_same_v<P, sdcard::phase::WriteSingle>) {
                return variant("WriteSingle", write_phase(p));
            } else if constexpr (std::is_same_v<P, sdcard::phase::WriteMulti>) {
                return variant("WriteMulti", write_phase(p));
            } else {
                // This branch takes every alternative not named above, so a phase added to the
                // variant would be written as "Idle" until it gets its own branch.
                return "Idle";
            }
        },
        phase);
}

// Works like phase, but the alternatives with data carry only a sector; the final branch again
// stands for whatever is not named.
json pending(const sdcard::PendingTransfer& pending) {
    return std::visit(
        [](const auto& p) -> json {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, sdcard::pending::ReadMulti>) {
                return variant("ReadMulti", {{"sector", p.sector}});
            } else if constexpr (std::is_same_v<P, sdcard::pending::WriteSingle>) {
                return variant("WriteSingle", {{"sector", p.sector}});
            } else if constexpr (std::is_same_v<P, sdcard::pending::WriteMulti>) {
                return variant("WriteMulti", {{"sector", p.sector}});
            } else {
                return "Idle";
            }
        },
        pending);
}

// A slot without a card is null, and the pointer is dereferenced only after that test.
json sd_slot(const std::unique_ptr<sdcard::SdCard>& card) { return card ? sd_card(*card) : json(nullptr); }

json uart_channel(const next::Uart& u) {
    json rx_fifo = json::array();
    rx_fifo.get_ref<json::array_t&>().reserve(u.rx_fifo.size());
    // Each received entry becomes a pair of the byte and whether its error field is non-zero: 65
    // with an error is [65, true]. The list is built directly because listed copies elements as
    // they are and could not split an entry.
    for (const next::Uart::RxEntry& e : u.rx_fifo) rx_fifo.push_back(json::array({e.byte, e.error != 0}));
    // The FIFO contents are written as stored, without being rotated to the head; the head, tail
    // and stored count beside them are needed to interpret the positions. The optional bytes are
    // null when nothing is held.
    return {{"prescalar_lsb", u.prescalar_lsb},
            {"prescalar_msb", u.prescalar_msb},
            {"framing", u.framing},
            {"rx_fifo", std::move(rx_fifo)},
            {"rx_head", u.rx_head},
            {"rx_tail", u.rx_tail},
            {"rx_stored", u.rx_stored},
            {"rx_staged", optional_byte(u.rx_staged)},
            {"status_rx_err_overflow", u.status_rx_err_overflow},
            {"status_rx_err_framing", u.status_rx_err_framing},
            {"status_rx_err_break", u.status_rx_err_break},
            {"tx_fifo", listed(u.tx_fifo)},
            {"tx_head", u.tx_head},
            {"tx_tail", u.tx_tail},
            {"tx_stored", u.tx_stored},
            {"rx_shifting", optional_byte(u.rx_shifting)},
            {"rx_shift_accum", u.rx_shift_accum},
            {"tx_shift_accum", u.tx_shift_accum}};
}

}  // namespace

// The two card slots are expanded in place through sd_slot, so the full state of each card present
// is nested inside the controller.
json spi(const next::SpiController& spi) {
    return {{"cs", spi.cs},
            {"sd0", sd_slot(spi.sd0)},
            {"sd1", sd_slot(spi.sd1)},
            {"transfers", spi.transfers},
            {"cs_writes", spi.cs_writes}};
}

json sd_card(const sdcard::SdCard& card) {
    json overlay = json::object();
    // JSON keys are strings, so the sector number becomes decimal text, and sorting in byte order
    // puts "10" before "9". A block of up to 512 elements is written in full. The overlay is an
    // object and not an array, so its number of sectors is not limited by elide_large_arrays.
    for (const auto& [sector, block] : card.write_overlay) overlay[std::to_string(sector)] = listed(block);
    return {{"phase", phase(card.phase)},
            {"pending", pending(card.pending)},
            {"app_cmd", card.app_cmd},
            {"idle", card.idle},
            {"init_complete", card.init_complete},
            {"sectors_read", card.sectors_read},
            {"sectors_written", card.sectors_written},
            {"read_only", card.read_only},
            {"write_overlay", std::move(overlay)},
            {"csd", listed(card.csd)},
            {"last_command", optional_byte(card.last_command)}};
}

// The memories go through listed, so one longer than 512 elements appears only as its length,
// while the mapping flags are written as they stand.
json divmmc(const next::DivMmc& d) {
    return {{"conmem", d.conmem},
            {"mapram", d.mapram},
            {"ram_bank", d.ram_bank},
            {"automap", d.automap},
            {"automap_hold_on", d.automap_hold_on},
            {"automap_hold_off", d.automap_hold_off},
            {"retn_state", retn_state(d.ed_seen)},
            {"nmi_active", d.nmi_active},
            {"rom", listed(d.rom)},
            {"ram", listed(d.ram)}};
}

// Carries the same "retn_state" member as the DivMMC, taken from this device's own ed_seen flag,
// so the two can differ.
json multiface(const next::Multiface& mf) {
    return {{"mode", mf.mode},
            {"nmi_active", mf.nmi_active},
            {"invisible", mf.invisible},
            {"mf_enable", mf.mf_enable},
            {"port_io_dly", mf.port_io_dly},
            {"retn_state", retn_state(mf.ed_seen)}};
}

json dma(const next::Dma& d) {
    // Indexed by the numeric value of the sequence state: 0 is "Idle" and 13 is "R6ReadMask". A
    // state inserted in the enumeration needs its name at the same position here, or the later
    // names shift.
    static constexpr std::array<const char*, 14> kSeqs = {
        "Idle",       "R0PortALo",   "R0PortAHi", "R0LenLo",   "R0LenHi",   "R1Timing",  "R1Prescaler",
        "R2Timing",   "R2Prescaler", "R3Mask",    "R3Match",   "R4PortBLo", "R4PortBHi", "R6ReadMask"};
    return {{"dir_a_to_b", d.dir_a_to_b},
            {"port_a_start", d.port_a_start},
            {"block_len", d.block_len},
            {"port_a_is_io", d.port_a_is_io},
            {"port_a_mode", d.port_a_mode},
            {"port_b_is_io", d.port_b_is_io},
            {"port_b_mode", d.port_b_mode},
            {"port_a_timing", d.port_a_timing},
            {"port_b_timing", d.port_b_timing},
            {"prescaler", d.prescaler},
            {"mode", d.mode},
            {"port_b_start", d.port_b_start},
            {"auto_restart", d.auto_restart},
            {"zxn_mode", d.zxn_mode},
            {"src", d.src},
            {"dest", d.dest},
            {"counter", d.counter},
            {"loaded", d.loaded},
            {"pending", d.pending},
            {"stop", d.stop},
            {"end_of_block", d.end_of_block},
            {"at_least_one", d.at_least_one},
            {"read_mask", d.read_mask},
            {"read_idx", d.read_idx},
            {"seq", name_of(kSeqs, static_cast<unsigned>(d.seq))},
            {"reg_temp", d.reg_temp}};
}

// Kept apart from the "dma" member: this one describes the transfer object, with its own
// addresses, modes and remaining count, and dma the controller's programmed registers.
json dma_stream(const next::DmaStream& s) {
    return {{"active", s.active},
            {"src", s.src},
            {"dest", s.dest},
            {"src_io", s.src_io},
            {"dest_io", s.dest_io},
            {"src_mode", s.src_mode},
            {"dest_mode", s.dest_mode},
            {"remaining", s.remaining},
            {"block_bytes", s.block_bytes},
            {"start_src", s.start_src},
            {"start_dest", s.start_dest},
            {"auto_restart", s.auto_restart},
            {"next_due", s.next_due},
            {"period", s.period},
            {"rw_cost", s.rw_cost},
            {"prescaler", s.prescaler}};
}

json ctc(const next::Ctc& ctc) {
    // The position is the numeric channel state, so 3 is written as "Run"; the order must follow
    // the enumeration.
    static constexpr std::array<const char*, 5> kStates = {"Reset", "ResetTc", "Trigger", "Run", "RunTc"};
    json channels = json::array();
    for (const next::Ctc::Channel& c : ctc.channels) {
        // A braced list of name and value pairs becomes an object, so each channel is one object,
        // and its place in the array is its channel number.
        channels.push_back({{"control", c.control},
                            {"tc", c.tc},
                            {"down", c.down},
                            {"presc_acc", c.presc_acc},
                            {"state", name_of(kStates, static_cast<unsigned>(c.state))},
                            {"int_pending", c.int_pending},
                            {"int_in_service", c.int_in_service}});
    }
    return {{"ch", std::move(channels)}, {"vector_base", ctc.vector_base}, {"carry_wrap", ctc.carry_wrap}};
}

json uart(const next::UartPair& uarts) {
    json channels = json::array();
    for (const next::Uart& u : uarts.channels) channels.push_back(uart_channel(u));
    // The selection is reduced to a boolean: zero gives false and any other value true. The
    // channels themselves are written in index order, whichever is selected.
    return {{"uarts", std::move(channels)}, {"select", uarts.select != 0}};
}

json rtc(const next::Ds1307& rtc) {
    // These names belong to the clock's serial transfer state and follow its enumeration from 0,
    // "Idle", to 4, "TxAck".
    static constexpr std::array<const char*, 5> kStates = {"Idle", "Rx", "RxAck", "Tx", "TxAck"};
    // The register contents are written raw, as numbers, without converting them to a date or
    // time.
    return {{"cmos", listed(rtc.cmos)},
            {"scl", rtc.scl},
            {"m_sda", rtc.m_sda},
            {"s_sda", rtc.s_sda},
            {"state", name_of(kStates, static_cast<unsigned>(rtc.state))},
            {"shifter", rtc.shifter},
            {"bits", rtc.bits},
            {"byte_num", rtc.byte_num},
            {"reading", rtc.reading},
            {"addressed", rtc.addressed},
            {"ack", rtc.ack},
            {"reg", rtc.reg}};
}

json im2(const next::Im2Device& im2) {
    // The four names are looked up by the peripheral's numeric state; 1 gives "Req" and 3 gives
    // "Isr".
    static constexpr std::array<const char*, 4> kStates = {"S0", "Req", "Ack", "Isr"};
    json peripherals = json::array();
    for (const next::Im2Peripheral& p : im2.peripherals) {
        // Only the state is nested under "device"; the request and status fields stand beside it.
        // The array keeps the order of im2.peripherals, which is the only thing that identifies an
        // entry.
        peripherals.push_back({{"device", {{"state", name_of(kStates, static_cast<unsigned>(p.state))}}},
                               {"int_req_d", p.int_req_d},
                               {"isr_serviced_d", p.isr_serviced_d},
                               {"int_status", p.int_status},
                               {"im2_int_req", p.im2_int_req}});
    }
    // The double braces matter: the inner pair is a member of an object, whereas a single pair of
    // braces would produce an array holding the text "periph" and the list.
    return {{"periph", std::move(peripherals)}};
}

}  // namespace machines::spectrum_next::debug_json
