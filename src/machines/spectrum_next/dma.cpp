// zxnDMA transfers: a block moved at once inside the OUT that enabled it, or
// timed as `DmaStream` and moved byte by byte after the instructions. Bytes go
// through the CPU's memory mapping and port decodes, but fire no watchpoint.

#include <algorithm>
#include <span>

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

// CPU cycles the DMA may take from one instruction, in T-states of the
// 3.5 MHz clock: about 75 seconds, more than any single block takes.
constexpr std::uint64_t kMaxStallT35 = 1u << 28;

// CPU cycles of one access by its timing code.
constexpr std::uint32_t kTimingCycles[4] = {4, 3, 2, 4};

std::uint8_t dma_read(SpectrumNext& m, bool io, std::uint16_t address) {
    return io ? m.read_port(address) : m.read_mapped_byte(address);
}

void dma_write(SpectrumNext& m, bool io, std::uint16_t address, std::uint8_t value) {
    if (io) {
        m.write_port(address, value);
        return;
    }
    if (m.sram_wait_applies(address) && m.sram_waits > 0) --m.sram_waits;  // writes carry no wait
    if (m.events.wants_write_to(address)) [[unlikely]] {
        m.events.record(MemoryWriteEvent{value, address, m.last_fetch, m.image_line()});
    }
    m.write_mapped_byte(address, value);
}

void record_transfer(SpectrumNext& m, const next::DmaStream& s, bool start, std::uint16_t src, std::uint16_t dest) {
    m.events.record(DmaTransferEvent{s.src_mode, s.dest_mode, s.prescaler,
                                     static_cast<std::uint8_t>(m.sprites.mirror_sprite & 0x7F),
                                     static_cast<std::uint8_t>(start ? 1 : 0), s.src_io, s.dest_io, src, dest,
                                     m.sprites.pattern_index, m.last_fetch, m.image_line(), s.block_bytes});
}

// Adds to the cycles the DMA takes from the CPU, which stop at the limit.
void add_stall(SpectrumNext& m, std::uint64_t cycles) {
    const std::uint64_t limit = kMaxStallT35 * m.speed_multiplier;
    m.dma_stall_cycles = static_cast<std::uint32_t>(std::min(m.dma_stall_cycles + cycles, limit));
}

void block_end(next::Dma& dma) {
    dma.counter = dma.block_len;
    dma.end_of_block = true;
    dma.at_least_one = true;
    dma.loaded = dma.auto_restart;
    if (dma.auto_restart) dma.load();
}

}  // namespace

void SpectrumNext::dma_write_register_byte(bool via_6b, std::uint8_t value) {
    dma.zxn_mode = via_6b;
    dma.write_register_byte(value);
    if (dma.stop) {
        dma.stop = false;
        dma_stream.active = false;
    }
    start_pending_dma();
}

// At-once blocks whose bytes start further blocks nest kMaxDmaDepth deep; a
// start beyond waits for the DMA's next turn after the instruction. A start
// of a block already running at once (its own ENABLE) is ignored.
void SpectrumNext::start_pending_dma() {
    if (!dma.pending || dma_depth >= kMaxDmaDepth) return;
    dma.pending = false;

    // The transfer as a stream record; an at-once block uses it for its description only.
    const bool a_to_b = dma.dir_a_to_b;
    next::DmaStream s;
    s.src = s.start_src = dma.src;
    s.dest = s.start_dest = dma.dest;
    s.src_io = a_to_b ? dma.port_a_is_io : dma.port_b_is_io;
    s.dest_io = a_to_b ? dma.port_b_is_io : dma.port_a_is_io;
    s.src_mode = a_to_b ? dma.port_a_mode : dma.port_b_mode;
    s.dest_mode = a_to_b ? dma.port_b_mode : dma.port_a_mode;
    const std::uint8_t src_timing = a_to_b ? dma.port_a_timing : dma.port_b_timing;
    const std::uint8_t dest_timing = a_to_b ? dma.port_b_timing : dma.port_a_timing;
    const std::uint32_t n = dma.zxn_mode ? std::max<std::uint32_t>(dma.block_len, 1) : dma.block_len + 1u;
    s.remaining = s.block_bytes = n;
    s.auto_restart = dma.auto_restart;
    s.prescaler = dma.prescaler;

    const next::DmaLogEntry block{n, s.src, s.dest, s.src_io, s.dest_io, s.src_mode, s.dest_mode};
    const auto running = std::span(dma_running).first(dma_depth);
    if (std::find(running.begin(), running.end(), block) != running.end()) return;
    if (dma_log.size() >= kDmaLogSize) dma_log.erase(dma_log.begin());
    dma_log.push_back(block);

    const std::uint32_t m = speed_multiplier;
    s.rw_cost = kTimingCycles[src_timing & 3] + kTimingCycles[dest_timing & 3] + (m == 8 && mem_wait && !s.src_io ? 1 : 0);
    const std::uint32_t byte_cost = std::max(s.rw_cost, 4u * dma.prescaler * m);
    s.period = std::max(1u, byte_cost / m);

    const bool record = events.wants(event_bit::dma);
    if (record) record_transfer(*this, s, true, s.src, s.dest);

    if (dma.auto_restart || (dma.prescaler != 0 && (dma.mode == 0 || dma.mode == 2))) {
        s.next_due = frame_ts;
        s.active = true;
        dma_stream = s;
        return;
    }

    add_stall(*this, std::uint64_t{n} * byte_cost);
    const std::uint32_t t0 = frame_ts;
    dma_running[dma_depth++] = block;
    std::uint16_t src = s.src;
    std::uint16_t dest = s.dest;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (s.dest_io) frame_ts = t0 + i * s.period;  // port effects see each byte's own time
        dma_write(*this, s.dest_io, dest, dma_read(*this, s.src_io, src));
        src = next::step_dma_address(src, s.src_mode);
        dest = next::step_dma_address(dest, s.dest_mode);
    }
    --dma_depth;
    frame_ts = t0;
    block_end(dma);
    if (record) record_transfer(*this, s, false, src, dest);
}

void SpectrumNext::catch_up_dma(std::uint32_t until) {
    const std::uint32_t t_saved = frame_ts;
    if (dma.pending) [[unlikely]] {  // a start the nesting limit held back
        frame_ts = until;
        start_pending_dma();
        dma.pending = false;  // held back again inside its retry: dropped, so blocks restarting one another end
        frame_ts = t_saved;
    }
    if (!dma_stream.active) return;
    const std::uint32_t allowed = std::max<std::uint32_t>(1, 2 * dma_stream.block_bytes);
    for (std::uint32_t moved = 0; moved < allowed && dma_stream.active && dma_stream.next_due <= until; ++moved) {
        next::DmaStream& s = dma_stream;
        add_stall(*this, s.rw_cost);
        const std::uint16_t src = s.src;
        const std::uint16_t dest = s.dest;
        s.src = next::step_dma_address(src, s.src_mode);
        s.dest = next::step_dma_address(dest, s.dest_mode);
        const std::uint32_t t = s.next_due;
        s.next_due += s.period;
        bool closed = false;
        if (--s.remaining == 0) {
            if (s.auto_restart) {
                s.src = s.start_src;
                s.dest = s.start_dest;
                s.remaining = s.block_bytes;
            } else {
                s.active = false;
                closed = true;
            }
        }
        // The byte may write the DMA's own port and replace or stop the stream.
        const next::DmaStream moving = s;
        frame_ts = t;
        dma_write(*this, moving.dest_io, dest, dma_read(*this, moving.src_io, src));
        if (closed) {
            block_end(dma);
            if (events.wants(event_bit::dma)) record_transfer(*this, moving, false, moving.src, moving.dest);
        }
    }
    frame_ts = t_saved;
}

void SpectrumNext::rebase_dma_stream(std::uint32_t elapsed) {
    if (!dma_stream.active) return;
    dma_stream.next_due = dma_stream.next_due > elapsed ? dma_stream.next_due - elapsed : 0;
}

void SpectrumNext::reset_dma() {
    dma = next::Dma{};
    dma_stream.active = false;
}

}  // namespace machines::spectrum_next
