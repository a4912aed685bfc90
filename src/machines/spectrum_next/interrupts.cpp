// Interrupt sampling before each instruction, the acknowledge's choice of
// source and vector, and the hardware IM2 chain's request lines and clocks.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

bool SpectrumNext::ula_interrupt_crossed() const {
    const std::uint32_t now = timing.position();
    const std::uint32_t pos = timing.int_vc * (timing.hc_max + 1u) + timing.int_hc;
    const std::uint32_t last = timing.last_advance_from;
    if (now < last) return pos <= now || pos > last;  // the frame wrapped
    return last < pos && pos <= now;
}

std::uint16_t SpectrumNext::im2_request_lines() const {
    std::uint16_t mask = 0;
    if (line_interrupt_now()) mask |= 1u << next::im2_source::line;
    if ((ula.port_ff & 0x40) == 0 && (ula_interrupt_now() || ula_interrupt_crossed())) {
        mask |= 1u << next::im2_source::ula;
    }
    const int channel = ctc.requesting_channel();
    if (channel >= 0) mask |= static_cast<std::uint16_t>(1u << (next::im2_source::ctc0 + channel));
    return mask;
}

void SpectrumNext::sample_interrupts() {
    irq.im_copy = static_cast<std::uint8_t>(cpu.registers.interrupt_mode);
    const bool line = line_interrupt_now();
    const bool ula_enabled = (ula.port_ff & 0x40) == 0;
    const bool ula_new = ula_enabled && ula_interrupt_crossed();
    const bool ula_active = ula_new || ula_interrupt_now();
    const bool ctc_request = ctc.requesting_channel() >= 0;
    irq.counters[0] += line;
    irq.counters[1] += ula_active;
    irq.counters[2] += ctc_request;
    irq.requested = line || ula_active || ctc_request;

    const bool hardware = irq.im2_daisy && nextregs.bit(0xC0, 0);
    if (im2_clocking()) {
        im2.note_requests(im2_request_lines());
        im2.lines_stale = false;
    }
    if (hardware && irq.im_copy == 2) {
        const int busy = im2.device.first_busy();
        int_level = busy >= 0 && im2.device.peripherals[static_cast<unsigned>(busy)].state == next::Im2State::Req;
    } else if (ula_new || (!hardware && line && !irq.line_memory)) {
        irq.hold = kIntPulseCycles;
        int_level = true;
    } else {
        int_level = irq.hold != 0 || (!hardware && ctc_request);
    }
    irq.line_memory = line;
}

std::uint32_t SpectrumNext::interrupts_quiet_until() const {
    if (im2_clocking() || (irq.im2_daisy && nextregs.bit(0xC0, 0))) return 0;
    if (ctc.requesting_channel() >= 0) return 0;
    const std::int64_t w = timing.hc_max + 1;
    const std::int64_t now = timing.position();
    std::int64_t limit = (timing.vc_max + 1) * w;
    if ((ula.port_ff & 0x40) == 0) {
        const std::int64_t pos = timing.int_vc * w + timing.int_hc;
        if (now < pos) {
            limit = pos;
        } else if (timing.last_advance_from < pos || ula_interrupt_now()) {
            return 0;
        }
    }
    if (nextregs.bit(0x22, 1)) {
        const unsigned lines = timing.vc_max + 1u;
        const unsigned value = ((nextregs[0x22] & 1u) << 8) | nextregs[0x23];
        const unsigned target = value == 0 ? timing.vc_max : value - 1;
        if (target < lines) {
            // The beam line that raster_line() counts, and the one that reaches the target.
            const std::int64_t base = timing.hc < timing.min_hactive - 12 ? timing.vc - 1 : timing.vc;
            const std::int64_t v = base + (target + lines - raster_line()) % lines;
            const std::int64_t first = v * w + timing.min_hactive + 243;
            if (now < first) {
                limit = std::min(limit, first);
            } else if (now <= v * w + timing.hc_max) {
                return 0;
            }
        }
    }
    // The CTC counts 4 cycles a beam position: the stretch ends before a zero.
    if (!ctc.idle()) limit = std::min(limit, now + ctc.cycles_before_zero() / 4 + 1);
    return static_cast<std::uint32_t>(limit);
}

std::uint8_t SpectrumNext::acknowledge_interrupt() {
    quiet_until = 0;
    unsigned index = next::im2_source::ula;
    std::uint8_t source_class = interrupt_class::ula_or_other;
    bool chosen = false;
    if (irq.im2_daisy && nextregs.bit(0xC0, 0) && irq.im_copy == 2) {
        const int busy = im2.device.first_busy();
        if (busy >= 0 && im2.device.peripherals[static_cast<unsigned>(busy)].state != next::Im2State::Isr) {
            index = static_cast<unsigned>(busy);
            chosen = true;
        }
    }
    if (!chosen) {
        const int channel = ctc.requesting_channel();
        if (channel >= 0) {
            index = next::im2_source::ctc0 + static_cast<unsigned>(channel);
        } else if (line_interrupt_now()) {
            index = next::im2_source::line;
        }
    }
    if (index >= next::im2_source::ctc0 && index < next::im2_source::ctc0 + 4) {
        next::Ctc::Channel& channel = ctc.channels[index - next::im2_source::ctc0];
        channel.int_pending = false;
        channel.int_in_service = true;
        im2.lines_stale = true;
        source_class = interrupt_class::ctc;
    } else if (index == next::im2_source::line) {
        source_class = interrupt_class::line;
    }
    const std::uint8_t vector = im2_mode && nextregs.bit(0xC0, 0)
                                    ? static_cast<std::uint8_t>((nextregs[0xC0] & 0xE0) | (index * 2))
                                    : 0xFF;
    if (breakpoints.is_active()) irq.isr_pending = true;
    if (events.wants(event_bit::interrupt)) {
        events.record(InterruptEvent{source_class, vector, im2_mode, last_fetch, step_sp, image_line(), frame_ts});
    }
    return vector;
}

void SpectrumNext::track_isr() {
    if (irq.isr_pending) {
        irq.isr_pending = false;
        irq.isr_active = true;
        irq.isr_sp = cpu.registers.sp;
    } else if (irq.isr_active && cpu.registers.sp > irq.isr_sp) {
        irq.isr_active = false;
    }
}

bool SpectrumNext::in_isr() const { return irq.isr_active && cpu.registers.sp <= irq.isr_sp; }

// RETI ends a CTC channel's service: through the chain, whose next clock
// releases the source in service, or, while the chain is frozen, the
// first channel in service.
void SpectrumNext::note_reti() {
    quiet_until = 0;
    im2.reti_seen = true;
    im2.lines_stale = true;
    if (im2_clocking()) return;
    for (next::Ctc::Channel& channel : ctc.channels) {
        if (channel.int_in_service) {
            channel.int_in_service = false;
            break;
        }
    }
}

void SpectrumNext::release_ctc_services() {
    for (unsigned k = 0; k < 4; ++k) {
        const next::Im2State state = im2.device.peripherals[next::im2_source::ctc0 + k].state;
        if (state == next::Im2State::S0 || state == next::Im2State::Req) ctc.channels[k].int_in_service = false;
    }
}

}  // namespace machines::spectrum_next
