/*
 * Decodes bytes written to the DMA port into the register file and answers its read-back. A base
 * byte stays in reg_temp while seq names the parameter byte due next; write_parameter consumes
 * that byte and finds the following one from the same reg_temp. Commands load addresses and raise
 * flags, but no data is moved here. A read has two halves: read_value picks the byte without
 * changing state, then advance_read steps read_idx past it.
 */
#include "next/dma.hpp"

namespace next {

namespace {

bool bit(std::uint8_t v, unsigned n) { return ((v >> n) & 1) != 0; }

constexpr std::uint8_t kStatusRegister = 0;
constexpr int kReadRegisters = 7;

}  // namespace

DmaSeq Dma::wr0_next(unsigned from) const {
    constexpr DmaSeq kByBit[4] = {DmaSeq::R0PortALo, DmaSeq::R0PortAHi, DmaSeq::R0LenLo, DmaSeq::R0LenHi};
    for (unsigned b = from; b <= 6; ++b) {
        // Bits 3-6 index the table as 0-3, so `from` must be at least 3. A base byte of 0x59 has
        // bits 3, 4 and 6 set: both port A bytes follow, then the length's high byte, and its low
        // byte keeps its old value.
        if (bit(reg_temp, b)) return kByBit[b - 3];
    }
    return DmaSeq::Idle;
}

void Dma::write_register_byte(std::uint8_t v) {
    // A byte that is due as a parameter is data whatever its value, so 0xC3 here does not reset.
    if (seq != DmaSeq::Idle) {
        write_parameter(v);
        return;
    }
    reg_temp = v;
    if (!bit(v, 7) && (v & 0x03) != 0) {  // WR0
        dir_a_to_b = bit(v, 2);
        seq = wr0_next(3);
    } else if (!bit(v, 7) && bit(v, 2)) {  // WR1
        port_a_is_io = bit(v, 3);
        port_a_mode = (v >> 4) & 3;
        if (bit(v, 6)) seq = DmaSeq::R1Timing;
    } else if ((v & 0x87) == 0) {  // WR2
        port_b_is_io = bit(v, 3);
        port_b_mode = (v >> 4) & 3;
        if (bit(v, 6)) seq = DmaSeq::R2Timing;
    } else if ((v & 0x83) == 0x80) {  // WR3
        // Bit 6 enables at once, before the mask or match byte arrives; those two are consumed but
        // not stored.
        if (bit(v, 6)) command(0x87);
        seq = bit(v, 3) ? DmaSeq::R3Mask : bit(v, 4) ? DmaSeq::R3Match : DmaSeq::Idle;
    } else if ((v & 0x83) == 0x81) {  // WR4; bit 4's interrupt byte is read as a base byte
        mode = (v >> 5) & 3;
        seq = bit(v, 2) ? DmaSeq::R4PortBLo : bit(v, 3) ? DmaSeq::R4PortBHi : DmaSeq::Idle;
    } else if ((v & 0xC7) == 0x82) {  // WR5
        auto_restart = bit(v, 5);
    } else if ((v & 0x83) == 0x83) {  // WR6
        command(v);
    }
}

void Dma::write_parameter(std::uint8_t v) {
    const DmaSeq at = seq;
    // Cleared first, so a case that expects nothing more just breaks, and one that does sets it
    // again.
    seq = DmaSeq::Idle;
    switch (at) {
    case DmaSeq::Idle: break;
    case DmaSeq::R0PortALo:
        port_a_start = static_cast<std::uint16_t>((port_a_start & 0xFF00) | v);
        seq = wr0_next(4);
        break;
    case DmaSeq::R0PortAHi:
        port_a_start = static_cast<std::uint16_t>((port_a_start & 0x00FF) | (v << 8));
        seq = wr0_next(5);
        break;
    case DmaSeq::R0LenLo:
        block_len = static_cast<std::uint16_t>((block_len & 0xFF00) | v);
        seq = wr0_next(6);
        break;
    case DmaSeq::R0LenHi: block_len = static_cast<std::uint16_t>((block_len & 0x00FF) | (v << 8)); break;
    case DmaSeq::R1Timing:
        port_a_timing = v & 3;
        if (bit(v, 5)) seq = DmaSeq::R1Prescaler;
        break;
    case DmaSeq::R1Prescaler: break;  // only port B's timing sets the prescaler
    case DmaSeq::R2Timing:
        port_b_timing = v & 3;
        if (bit(v, 5)) seq = DmaSeq::R2Prescaler;
        break;
    case DmaSeq::R2Prescaler: prescaler = v; break;
    case DmaSeq::R3Mask:
        if (bit(reg_temp, 4)) seq = DmaSeq::R3Match;
        break;
    case DmaSeq::R3Match: break;
    case DmaSeq::R4PortBLo:
        port_b_start = static_cast<std::uint16_t>((port_b_start & 0xFF00) | v);
        if (bit(reg_temp, 3)) seq = DmaSeq::R4PortBHi;
        break;
    case DmaSeq::R4PortBHi: port_b_start = static_cast<std::uint16_t>((port_b_start & 0x00FF) | (v << 8)); break;
    case DmaSeq::R6ReadMask:
        read_mask = v & 0x7F;
        read_idx = 0;
        break;
    }
}

void Dma::command(std::uint8_t v) {
    switch (v) {
    case 0x83:  // DISABLE
        pending = false;
        stop = true;
        break;
    case 0x87:  // ENABLE
        // Loading only when needed lets CONTINUE, which sets `loaded`, be followed by ENABLE
        // without moving src and dest back to the port starts.
        if (!loaded) load();
        pending = true;
        break;
    case 0x8B:  // REINITIALIZE STATUS BYTE
        end_of_block = false;
        at_least_one = false;
        break;
    case 0xA7: read_idx = 0; break;  // INITIATE READ SEQUENCE
    case 0xBB: seq = DmaSeq::R6ReadMask; break;
    case 0xBF:  // READ STATUS BYTE
        // This replaces the mask, so reads keep returning the status until 0xBB brings a new one.
        read_mask = 0x01;
        read_idx = 0;
        break;
    case 0xC3:  // RESET: addresses, length, modes and mask stay
        // Clearing this makes the next ENABLE load the addresses afresh.
        loaded = false;
        pending = false;
        stop = true;
        end_of_block = true;
        at_least_one = false;
        break;
    case 0xCF: load(); break;
    case 0xD3:  // CONTINUE: the addresses stay
        counter = 0;
        loaded = true;
        break;
    default: break;
    }
}

void Dma::load() {
    src = dir_a_to_b ? port_a_start : port_b_start;
    dest = dir_a_to_b ? port_b_start : port_a_start;
    counter = 0;
    loaded = true;
}

int Dma::selected_register() const {
    const int start = read_idx % kReadRegisters;
    for (int i = 0; i < kReadRegisters; ++i) {
        // The search wraps: with read_idx 3 and mask 0x05 it tries 3, 4, 5 and 6, then finds 0.
        const int k = (start + i) % kReadRegisters;
        if (bit(read_mask, static_cast<unsigned>(k))) return k;
    }
    return -1;
}

std::uint8_t Dma::read_register(int index, const DmaStream& stream) const {
    const bool live = stream.active;
    // With 100 bytes in the block and 60 remaining, the live count is 40.
    const std::uint16_t count = live ? stream.live_counter() : counter;
    const std::uint16_t source = live ? stream.src : src;
    const std::uint16_t destination = live ? stream.dest : dest;
    switch (index) {
    case 1: return static_cast<std::uint8_t>(count);
    case 2: return static_cast<std::uint8_t>(count >> 8);
    case 3: return static_cast<std::uint8_t>(source);
    case 4: return static_cast<std::uint8_t>(source >> 8);
    case 5: return static_cast<std::uint8_t>(destination);
    case 6: return static_cast<std::uint8_t>(destination >> 8);
    default: return status();
    }
}

std::uint8_t Dma::read_value(const DmaStream& stream) const {
    const int k = selected_register();
    return read_register(k < 0 ? kStatusRegister : k, stream);
}

void Dma::advance_read(bool via_6b, const DmaStream& stream) {
    zxn_mode = via_6b;
    if (stream.active) {
        // Keeps the stream's position in the registers, which later reads use once the stream is
        // inactive.
        src = stream.src;
        dest = stream.dest;
        counter = stream.live_counter();
    }
    const int k = selected_register();
    // An empty mask selects nothing, so the index stays put.
    if (k >= 0) read_idx = static_cast<std::uint8_t>((k + 1) % kReadRegisters);
}

}  // namespace next
