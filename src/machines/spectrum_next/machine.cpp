/*
 * Runs the machine one instruction at a time and keeps its devices in step with the CPU. `step`
 * samples interrupts, hands over a pending NMI, runs the instruction, then moves the beam, copper,
 * DMA, CTC, mouse and links by the time it took. `run_instructions` loops over it with the
 * debugger's stop checks, while `step_instruction` wraps a single one in the frame's start and
 * end. The position in the frame travels as `frame_t`, and `carried_frame_ts` keeps it between
 * single steps. PC tracing and the slot changes of legacy paging are here too.
 */
#include "machines/spectrum_next/machine.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/log.hpp"
#include "machines/register_snapshot.hpp"
#include "machines/spectrum_next/z80bus.hpp"

namespace machines::spectrum_next {

namespace {

const common::log::Logger& frame_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::frame");
    return logger;
}

constexpr std::uint16_t kBootRomPrint = 0x0103;

}  // namespace

// An offset at or past the image's end gives an empty string. Unprintable bytes are dropped
// without ending the text.
std::string boot_rom_text(std::span<const std::uint8_t> image, std::uint32_t offset) {
    std::string text;
    for (std::uint32_t i = offset; i < image.size() && image[i] != 0; ++i) {
        if (image[i] >= 0x20 && image[i] <= 0x7E) text.push_back(static_cast<char>(image[i]));
    }
    return text;
}

std::uint32_t SpectrumNext::step_instruction() {
    if (!frame_started) begin_frame();
    const std::uint32_t frame_length = timing.tstates_per_frame();
    if (cpu.registers.pc == kBootRomPrint) {
        const std::uint16_t sp = cpu.registers.sp;
        const std::uint8_t lo = peek_mapped_byte(static_cast<std::uint16_t>(sp + 2));
        const std::uint8_t hi = peek_mapped_byte(static_cast<std::uint16_t>(sp + 3));
        // The text's address is the second word on the stack, and the mask folds it into the 8 KB
        // image: hi 0x21 and lo 0x40 give offset 0x0140.
        const std::string text = boot_rom_text(boot_rom, ((hi & 0x1Fu) << 8) | lo);
        if (!text.empty()) frame_log()->info("[bootrom] {}", text);
    }
    std::uint32_t frame_t = carried_frame_ts;
    // The step runs the instruction a stop left pending, so the next run has nothing to skip.
    skip_once = false;
    quiet_until = 0;
    overlay_stale = true;
    const std::uint32_t cycles = run_instruction(frame_t);
    // As in the frame run, a requested reset ends the frame.
    if (perform_requested_reset() || timing.frame_complete) {
        end_frame(frame_t, frame_length);
    } else {
        carried_frame_ts = frame_t;
        // `advance_links` merely adds up the AY chips' time, so they are run here to be current
        // between single steps.
        catch_up_ay();
    }
    return cycles;
}

std::uint32_t SpectrumNext::run_instruction(std::uint32_t& frame_t) { return run_instructions(frame_t, false).cycles; }

// One loop serves both, so that the instruction's code, inlined, exists once.
SpectrumNext::RunResult SpectrumNext::run_instructions(std::uint32_t& frame_t, bool to_frame_end) {
    RunResult result{0, false};
    // Breakpoints and the trace are set between runs, so asked once a run.
    const bool execution_points = to_frame_end && breakpoints.is_active();
    const bool register_compares = to_frame_end && breakpoints.is_armed(debugger::BreakKind::RegisterCompare);
    const bool trace_calls = to_frame_end && esxdos.enabled;
    for (;;) {
        if (trace_calls) [[unlikely]] trace_esxdos();
        // Skips the breakpoint test for one instruction, so that a run resumed on a breakpoint
        // gets past it.
        if (skip_once && to_frame_end) [[unlikely]] {
            frame_log()->debug("bp: skip-once consumed at ${:04X}", cpu.registers.pc);
            skip_once = false;
        } else if (execution_points && breakpoints.may_break_at(cpu.registers.pc) && z80::instruction_next(cpu) &&
                   stops_at_breakpoint()) {
            // Stops before the instruction runs; `cycles` still belongs to the previous one, or is
            // 0 if none ran.
            return result;
        }
        // Taken before the step, so the step that executes HALT itself never starts a skip; the
        // next one can.
        const bool was_halted = z80::halted(cpu);
        result.cycles = step(frame_t);
        // A single step leaves before the stop checks: `pending_hit` stays set for later, and a
        // requested reset is left to the caller.
        if (!to_frame_end) return result;
        // Noted before the returns below, so a stop on the instruction that completes the frame
        // still reports the completion.
        result.frame_completed = result.frame_completed || timing.frame_complete;
        if (reset_request != 0) [[unlikely]] {
            perform_requested_reset();
            return result;
        }
        if (pending_hit) return result;
        if (register_compares) [[unlikely]] {
            if (const auto hit = breakpoints.check_register_compares(register_snapshot(cpu))) {
                pending_hit = hit;
                return result;
            }
        }
        if (result.frame_completed || !events.pending().empty()) return result;
        if (was_halted && halt_skip_possible()) skip_halt_cycles(frame_t);
    }
}

QUORLAN_ALWAYS_INLINE inline std::uint32_t SpectrumNext::step(std::uint32_t& frame_t) {
    // The register file gets the speed without `speed_cap`, while the multiplier uses the capped
    // index: index 3 gives 8 CPU cycles to a 3.5 MHz T-state.
    nextregs.cpu_speed_actual = effective_speed();
    const std::uint8_t speed = speed_index();
    speed_multiplier = 1u << speed;
    if (timing.position() < quiet_until) {
        sample_quiet_interrupts();
    } else {
        sample_interrupts();
    }
    frame_ts = frame_t;
    step_sp = cpu.registers.sp;
    step_pc = cpu.registers.pc;
    if (pc_history.recording()) pc_history.push(cpu.registers.pc, cpu.registers.sp);
    if (trace.running() && timing.frame >= trace_first_frame && timing.frame <= trace_last_frame) [[unlikely]] {
        write_trace_line();
    }
    // Sources pending together share one NMI request, and both get their flags set. A Multiface
    // that is already active keeps its `invisible` flag.
    if (nmi_pending != 0) {
        z80::request_nmi(cpu);
        if (nmi_pending & nmi_source::multiface) {
            nr02_gen_mf_nmi = true;
            if (!multiface.nmi_active) {
                multiface.nmi_active = true;
                multiface.invisible = false;
            }
        }
        if (nmi_pending & nmi_source::divmmc) {
            nr02_gen_divmmc_nmi = true;
            divmmc.nmi_active = true;
        }
        nmi_pending = 0;
    }

    NextZ80Bus bus(*this);
    const std::uint32_t cycles = z80::step(cpu, bus);

    // All in CPU cycles. Stall cycles that `run_dma_until` adds further down come after the
    // counter is cleared, so they count in the next step's total.
    const std::uint32_t total = cycles + sram_waits + dma_stall_cycles;
    last_wait_tstates += sram_waits;
    sram_waits = 0;
    dma_stall_cycles = 0;
    finish_interrupt_step(total);
    total_tstates += total;

    // Converts CPU cycles to whole 3.5 MHz T-states and keeps the remainder, so no time is lost at
    // higher speeds. At speed index 3 with a fraction of 5, a total of 14 makes 19: two T-states
    // pass and 3 cycles stay.
    const std::uint32_t elapsed = speed_fraction + total;
    const std::uint32_t t35 = elapsed >> speed;
    speed_fraction = elapsed & ((1u << speed) - 1);
    frame_t += t35;
    timing.advance(2 * t35);
    // Judged after the beam has moved: a step that reaches or crosses `quiet_until` must run the
    // copper and find a new stretch.
    bool quiet = !timing.frame_complete && timing.position() < quiet_until;
    if (!quiet) run_copper_step(t35);
    run_dma_until(frame_t);
    quiet = quiet && quiet_until != 0;  // unless the DMA wrote a port or NextREG
    if (!(quiet && quiet_ctc)) ctc.advance(t35 * 8);
    mouse.advance(t35, nextregs[0x0A] & 3);
    advance_links(t35, frame_t, quiet && quiet_uarts);
    if (!quiet) {
        // The nearer limit wins, so a 0 from either side means the next step samples interrupts
        // again. The idle flags are taken with it and hold for the same stretch.
        quiet_until = timing.frame_complete ? 0 : std::min(interrupts_quiet_until(), copper_quiet_until());
        quiet_uarts = !uarts.busy(nextregs[0x0B]);
        quiet_ctc = ctc.idle();
    }
    return total;
}

void SpectrumNext::begin_frame() {
    // The list starts with the colour in force at T-state 0, so a frame without border writes
    // still has one entry.
    border_changes.assign(1, {0, ula.border});
    rendered_lines = 0;
    carried_frame_ts = 0;
    frame_started = true;
}

// The order matters: the remaining lines are drawn first, with the settings the frame ran under,
// and after that the scandoubler, scanline and timing registers take effect for the next frame.
void SpectrumNext::end_frame(std::uint32_t final_frame_t, std::uint32_t frame_length) {
    frame_started = false;
    carried_frame_ts = 0;
    frame_start_tstate += frame_length;
    rebase_dma_stream(final_frame_t);
    render_lines_to(256);
    const bool at_60hz = nextregs.bit(0x05, 2);
    scandoubler_in_effect = nextregs.bit(0x05, 0);
    scanline_weight_in_effect = nextregs[0x09] & 3;
    // A machine timing or 50/60 Hz change written during the frame, and not applied at once by its
    // writer, waits until here.
    if (nextregs.nr_03_machine_timing != timing.applied_timing || at_60hz != timing.hz60) {
        timing.apply_row(nextregs.nr_03_machine_timing, at_60hz);
    }
    bus_clock = 0;
    frame_ts = 0;
    finish_frame_audio(frame_length);
}

void SpectrumNext::write_trace_line() {
    const z80::Registers& r = cpu.registers;
    // A line takes 13 characters, so it fits, and it is written by its length without a
    // terminator.
    char line[16];
    const auto end = fmt::format_to_n(line, sizeof line, "{:04X} {:04X} {:02X}\n", r.pc, r.sp, peek_mapped_byte(r.pc));
    trace.write({line, end.out});
}

common::Result<bool> SpectrumNext::open_pc_trace(const std::filesystem::path& path) {
    if (auto opened = trace.open(path); !opened) return opened.take_error();
    return true;
}

common::Result<PcTraceStop> SpectrumNext::close_pc_trace() {
    auto closed = trace.close();
    if (!closed) return closed.take_error();
    // Closing when no trace was running is not an error; the caller learns it from the result.
    return *closed ? PcTraceStop::Stopped : PcTraceStop::NotRunning;
}

void SpectrumNext::set_mmu_slot_pair(unsigned slot, std::uint8_t page) {
    if (slot > 6) return;
    // An odd slot is rounded down to its pair: 5 moves slots 4 and 5.
    slot &= 6;
    const std::uint8_t pages[2] = {page, static_cast<std::uint8_t>(page + 1)};
    for (unsigned i = 0; i < 2; ++i) {
        const unsigned s = slot + i;
        nextregs[static_cast<std::uint8_t>(0x50 + s)] = pages[i];
        set_mmu_slot(s, pages[i], 2);
    }
}

// Moves one slot, recording a paging event of `origin` when its page changes.
void SpectrumNext::set_mmu_slot(unsigned slot, std::uint8_t page, std::uint8_t origin) {
    if (events.wants(event_bit::paging) && memory.mmu.slots[slot] != page) {
        events.record(PagingEvent{static_cast<std::uint8_t>(slot), page, origin, step_pc, image_line()});
    }
    // NextREG 0x50+slot is not touched here; the caller keeps it equal to the slot.
    memory.mmu.slots[slot] = page;
}

void SpectrumNext::rebuild_plain_reads(std::uint64_t slots, std::uint8_t cover) {
    plain_reads.slots = slots;
    plain_reads.cover = cover;
    for (unsigned slot = 0; slot < 8; ++slot) {
        const std::uint8_t page = memory.mmu.slots[slot];
        // A page passes only if it lies wholly inside the fitted RAM. Offset 0 can stand for "not
        // plain" because ROM, not a RAM page, sits at the start of `memory.ram`.
        const bool plain = detail::read_uncovered(memory.overlay, layer2.map_rd_en, slot) && next::is_ram_page(page) &&
                           next::ram_page_address(page) + next::physical::kPageSize <= memory.ram.size();
        plain_reads.ram_offset[slot] = plain ? next::ram_page_address(page) : 0;
    }
}

void SpectrumNext::find_pending_watch(debugger::BreakKind kind, std::uint16_t address) {
    // The instruction is not cut short: the run loop looks at the hit after the step, and the
    // first of several hits is the one reported.
    if (!pending_hit) pending_hit = breakpoints.find_watch(kind, address);
}

void SpectrumNext::apply_special_paging() {
    // The ROM bit becomes bit 1 and the page bit becomes bit 0: ROM bit 1 with page bit 0 selects
    // row 2, whose four entries fill slots 0/1, 2/3, 4/5 and 6/7.
    const unsigned config = ((paging.port_1ffd_rom_bit & 1u) << 1) | (paging.port_1ffd_page & 1u);
    for (unsigned pair = 0; pair < 4; ++pair) set_mmu_slot_pair(pair * 2, next::kSpecialPaging[config][pair]);
}

}  // namespace machines::spectrum_next
