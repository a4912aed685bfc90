// The copper running in step with the beam: WAITs on a display line and
// horizontal position, MOVEs through the ordinary NextREG write.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

bool is_wait(std::uint8_t first) { return (first & 0x80) != 0; }

// The display line of beam line `vc`.
std::uint16_t display_line(const VideoTiming& t, std::uint8_t nr64, std::uint32_t vc) {
    const std::uint32_t lines = t.vc_max + 1u;
    const std::uint32_t k = t.variant == TimingVariant::Pentagon ? 80 : t.hz60 ? 40 : 64;
    // (lines + vc + nr64 mod lines - k) mod lines by subtraction: this runs every instruction.
    std::uint32_t offset = nr64;
    while (offset >= lines) offset -= lines;
    std::uint32_t v = lines + vc + offset - k;
    while (v >= lines) v -= lines;
    return static_cast<std::uint16_t>(v);
}

// A WAIT's display line and the horizontal position it waits for.
std::uint32_t wait_line(std::uint8_t b0, std::uint8_t b1) { return ((b0 & 1u) << 8) | b1; }
std::uint32_t wait_threshold(std::uint8_t b0) { return ((b0 >> 1) & 0x3Fu) * 8 + 12; }

// Whether a running copper stands at a WAIT that display line `line` and
// position `h` do not meet.
bool held_by_wait(const next::Copper& c, std::uint16_t line, std::uint32_t h) {
    if (c.mode == 0 || c.dout_pending) return false;
    const std::uint8_t b0 = c.ram[2u * c.exec_addr];
    if (!is_wait(b0)) return false;
    return wait_line(b0, c.ram[2u * c.exec_addr + 1]) != line || h < wait_threshold(b0);
}

// The beam line the copper counts (the one before until `min_hactive` - 12)
// and the horizontal position from that line's start.
struct CopperBeam {
    std::uint16_t vc;
    std::uint32_t x;
};

CopperBeam copper_beam(const VideoTiming& t) {
    if (t.hc >= t.min_hactive - 12) return {t.vc, t.hc};
    return {t.vc == 0 ? t.vc_max : static_cast<std::uint16_t>(t.vc - 1), t.hc + t.hc_max + 1u};
}

}  // namespace

void SpectrumNext::run_copper_to(std::uint16_t line, std::uint32_t h) {
    next::Copper& c = copper;
    for (;;) {
        if (held_by_wait(c, line, h)) return;
        if (copper_budget == 0) return;
        --copper_budget;
        if (c.mode != c.prev_mode) {
            c.prev_mode = c.mode;
            if (c.mode == 1 || c.mode == 3) {
                c.exec_addr = 0;
                c.dout_pending = false;
            } else if (c.mode == 0) {
                continue;
            } else if (c.dout_pending) {
                c.dout_pending = false;
                continue;
            }
        } else if (c.mode == 0) {
            continue;
        } else if (c.dout_pending) {
            c.dout_pending = false;
            continue;
        }
        const std::uint8_t b0 = c.ram[2u * c.exec_addr];
        const std::uint8_t b1 = c.ram[2u * c.exec_addr + 1];
        if (is_wait(b0)) {
            if (wait_line(b0, b1) == line && h >= wait_threshold(b0)) c.exec_addr = (c.exec_addr + 1) & 0x3FF;
            continue;
        }
        c.exec_addr = (c.exec_addr + 1) & 0x3FF;
        if (b0 == 0) continue;
        c.dout_pending = true;
        write_nextreg(b0 & 0x7F, b1);
    }
}

std::uint32_t SpectrumNext::copper_quiet_until() const {
    const CopperBeam beam = copper_beam(timing);
    if (copper_last_vc != beam.vc) return 0;
    const std::uint32_t start = timing.min_hactive - 12u;
    // The copper's next line starts here.
    std::uint32_t until_x = timing.hc_max + 1u + start;
    if (copper.mode != 0) {
        const std::uint16_t line = display_line(timing, nextregs[0x64], beam.vc);
        if (!held_by_wait(copper, line, beam.x >= start ? beam.x - start : 0)) return 0;
        const std::uint8_t b0 = copper.ram[2u * copper.exec_addr];
        if (wait_line(b0, copper.ram[2u * copper.exec_addr + 1]) == line) {
            until_x = std::min(until_x, start + wait_threshold(b0));
        }
    }
    return timing.position() + (until_x - beam.x);
}

void SpectrumNext::run_copper_step(std::uint32_t t35) {
    const CopperBeam beam = copper_beam(timing);
    const std::uint16_t vc_now = beam.vc;
    if (copper.mode == 0) {
        copper_last_vc = vc_now;
        return;
    }
    copper_budget = t35 * 8;
    const std::uint8_t nr64 = nextregs[0x64];
    const std::uint32_t x = beam.x;
    const std::uint32_t start = timing.min_hactive - 12u;
    const std::uint16_t line = display_line(timing, nr64, vc_now);
    const std::uint32_t h = x >= start ? x - start : 0;
    // Still on the line of the last step, before the WAIT's position: nothing to run.
    if (copper_last_vc == vc_now && held_by_wait(copper, line, h)) return;
    const std::uint32_t per_line = timing.tstates_per_line();
    const std::uint32_t saved_ts = frame_ts;
    if (copper_last_vc != 0xFFFF && copper_last_vc != vc_now) {
        std::uint32_t z = copper_last_vc;
        while (z != vc_now) {
            frame_ts = per_line * z + per_line - 1;
            run_copper_to(display_line(timing, nr64, z), timing.hc_max);
            z = z >= timing.vc_max ? 0 : z + 1;
            if (copper.mode == 3 && display_line(timing, nr64, z) == 0) {
                copper.exec_addr = 0;
                copper.dout_pending = false;
            }
        }
    }
    frame_ts = per_line * timing.vc + timing.hc / 2;
    run_copper_to(line, h);
    frame_ts = saved_ts;
    copper_last_vc = vc_now;
}

}  // namespace machines::spectrum_next
