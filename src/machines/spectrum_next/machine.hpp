#pragma once
// The ZX Spectrum Next as one object: the Z80N, the Next's memory and
// hardware blocks, the beam, the script events and the debugger's state. One
// instruction at a time runs through `NextZ80Bus` (z80bus.hpp); the memory
// map with its overlays is memory_map.hpp.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/audio_capture.hpp"
#include "capture/wav_writer.hpp"
#include "common/inline.hpp"
#include "common/result.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"
#include "machines/machine.hpp"
#include "machines/pc_history.hpp"
#include "machines/pc_trace.hpp"
#include "machines/services.hpp"
#include "machines/spectrum_next/debug_reports.hpp"
#include "machines/spectrum_next/events.hpp"
#include "machines/spectrum_next/frame.hpp"
#include "machines/spectrum_next/instruction_hooks.hpp"
#include "machines/spectrum_next/interrupts.hpp"
#include "next/copper.hpp"
#include "next/ctc.hpp"
#include "next/divmmc.hpp"
#include "next/dma.hpp"
#include "next/im2.hpp"
#include "next/kempston_mouse.hpp"
#include "next/layer2.hpp"
#include "next/layers.hpp"
#include "next/memory.hpp"
#include "next/multiface.hpp"
#include "next/nextreg.hpp"
#include "next/palette_colours.hpp"
#include "next/palettes.hpp"
#include "next/picture.hpp"
#include "next/rtc.hpp"
#include "next/sound_mix.hpp"
#include "next/spi.hpp"
#include "next/sprites.hpp"
#include "next/uart.hpp"
#include "next/ula_port.hpp"
#include "spectrum/audio_ring.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/beeper.hpp"
#include "spectrum/dac.hpp"
#include "spectrum/fxi.hpp"
#include "spectrum/nex.hpp"
#include "spectrum/snapshot.hpp"
#include "spectrum/tape_player.hpp"
#include "z80/cpu.hpp"

namespace machines::spectrum_next {

inline constexpr std::size_t kBootRomSize = 0x2000;
inline constexpr const char* kBootRomFile = "tbblue_loader.rom";
inline constexpr std::uint64_t kNextClockHz = 3'546'900;  // T-states of the 3.5 MHz clock
inline constexpr std::size_t kDmaLogSize = 64;            // entries `dma_log` keeps
inline constexpr std::uint8_t kMaxDmaDepth = 4;           // at-once blocks running inside one another

// Bits of `SpectrumNext::nmi_pending`.
namespace nmi_source {
inline constexpr std::uint8_t divmmc = 1u << 0;
inline constexpr std::uint8_t multiface = 1u << 1;
}  // namespace nmi_source

// Collects the boot ROM's printed text from `offset`: printable bytes up to
// a 0 byte or the image's end.
std::string boot_rom_text(std::span<const std::uint8_t> image, std::uint32_t offset);

class SpectrumNext {
public:
    // A machine at power-on with this 8 KB boot ROM image (padded with 0xFF
    // or cut), showing it at 0x0000 when `bootrom_active`.
    SpectrumNext(std::vector<std::uint8_t> boot_rom_image, bool bootrom_active);
    // Loads "tbblue_loader.rom" from `rom_dir` and builds with the boot ROM active.
    static common::Result<SpectrumNext> from_rom_dir(const std::filesystem::path& rom_dir);

    SpectrumNext(SpectrumNext&&) = default;
    SpectrumNext& operator=(SpectrumNext&&) = default;
    // Tells of the copy-on-write changes its cards take with them.
    ~SpectrumNext();

    // One instruction with the frame's start and end and the boot ROM's
    // print hook; returns its CPU cycles.
    std::uint32_t step_instruction();
    // One instruction at frame T-state `frame_t`, which it advances; returns
    // the CPU cycles of the instruction, its memory waits and the DMA's.
    std::uint32_t run_instruction(std::uint32_t& frame_t);
    void begin_frame();
    void end_frame(std::uint32_t final_frame_t, std::uint32_t frame_length);
    std::uint32_t tstates_per_frame() const { return timing.tstates_per_frame(); }
    std::chrono::nanoseconds frame_duration() const {
        return std::chrono::nanoseconds(std::uint64_t{tstates_per_frame()} * 1'000'000'000u / kNextClockHz);
    }

    // The frame run loop with its breakpoint checks and the esxDOS call
    // trace (instruction_hooks.cpp).
    void run_frame();
    void enable_esxdos_trace(bool on) { esxdos.enabled = on; }
    void trace_esxdos();
    bool stops_at_breakpoint();

    // Interrupts (interrupts.cpp): sampling before each instruction, the
    // acknowledge's source and vector, the hardware IM2 chain's clocks.
    void sample_interrupts();
    // The sampling of a step inside the quiet stretch: no source is active, so
    // only the INT pulse still held counts.
    void sample_quiet_interrupts() {
        irq.im_copy = static_cast<std::uint8_t>(cpu.registers.interrupt_mode);
        irq.requested = false;
        int_level = irq.hold != 0;
        irq.line_memory = false;
    }
    // The beam position (`VideoTiming::position`) before which no interrupt
    // source becomes active, as things stand (a running CTC: before its next
    // zero); 0 when one is active or the sources need sampling every step (CTC
    // requesting, IM2 chain).
    std::uint32_t interrupts_quiet_until() const;
    std::uint8_t acknowledge_interrupt();
    // After a step of `cycles`: the INT pulse shortens, the service routine's
    // stack mark follows an acknowledge or a return.
    void finish_interrupt_step(std::uint32_t cycles) {
        if (irq.hold != 0) [[unlikely]] irq.hold = irq.hold > cycles ? irq.hold - cycles : 0;
        if (irq.isr_pending || irq.isr_active) [[unlikely]] track_isr();
    }
    void track_isr();
    bool in_isr() const;
    void set_im2_daisy(bool on) {
        irq.im2_daisy = on;
        quiet_until = 0;
    }
    QUORLAN_ALWAYS_INLINE bool im2_clocking() const { return irq.im2_daisy && im2_mode != 0; }
    // Bit s: IM2 source s requests (0 line, 3-6 CTC channels, 11 ULA).
    std::uint16_t im2_request_lines() const;
    bool ula_interrupt_crossed() const;
    // `count` clocks with `signals`, then `m1_high_count` with M1 high, on
    // the request lines as they stand now.
    // The lines are computed again only when marked stale: the beam stands
    // still during an instruction, so only port and NextREG writes, the
    // acknowledge and RETI can change them.
    void clock_im2(next::Im2Signals signals, std::uint32_t count, std::uint32_t m1_high_count) {
        if (im2.lines_stale) {
            im2.note_requests(im2_request_lines());
            im2.lines_stale = false;
        }
        signals.mode2 = cpu.registers.interrupt_mode == z80::InterruptMode::Mode2;
        const bool reti = im2.reti_seen;
        im2.run_clocks(im2.last_request_mask, signals, count);
        signals.m1 = true;
        im2.run_clocks(im2.last_request_mask, signals, m1_high_count);
        if (reti) [[unlikely]] release_ctc_services();
    }
    void note_reti();
    // CTC channels in service whose chain source has left service.
    void release_ctc_services();

    // The memory map (memory_map.hpp). Reads move the last-read latch; the
    // peek reads without side effects. The CPU's reads take the overlay flag
    // of its last opcode fetch; the debugger's reads and the peek take the
    // overlay registers as they are now, which the next fetch will see.
    std::uint8_t read_mapped_byte(std::uint16_t address);
    // The CPU's read: a slot of plain RAM through `plain_reads`, the rest as
    // `read_mapped_byte`. The bus keeps `plain_reads` current during a step.
    std::uint8_t cpu_read_byte(std::uint16_t address);
    void refresh_plain_reads();
    std::uint8_t debug_read_mapped_byte(std::uint16_t address);
    std::uint8_t peek_mapped_byte(std::uint16_t address) const;
    void write_mapped_byte(std::uint16_t address, std::uint8_t value);
    bool overlay_wanted() const;
    void recompute_overlay();
    // Sets slots n and n+1 (n even) to pages p and p+1, mirrored into NextREG 0x50+n.
    void set_mmu_slot_pair(unsigned slot, std::uint8_t page);
    void apply_special_paging();

    // The CPU's side of an opcode fetch: watch, read, RETN tracking, RST event.
    std::uint8_t fetch_opcode(std::uint16_t address);
    // DivMMC automatic mapping on an opcode fetch at `address` while its
    // traps are on (NextREG 0x83 bit 0 and NextREG 0x0A bit 4).
    void divmmc_automap(std::uint16_t address);

    // The NextREG write (nextreg_write.cpp): picture catch-up, event, then
    // store and effect. Store and effect are also callable alone, for loaders
    // that set registers without the catch-up and the event.
    void write_nextreg(std::uint8_t reg, std::uint8_t value);
    void store_nextreg(std::uint8_t reg, std::uint8_t value);
    void apply_nextreg_effect(std::uint8_t reg);
    // The legacy paging update, by its steps: 1-3 the 16K bank in slots 6/7
    // (and +3 special paging), 4 the ROM, 5 the ROM in slots 0/1.
    void update_legacy_bank();
    void update_legacy_rom();
    void update_legacy_low_slots();

    // NextREG reads (nextreg_read.cpp): the value a program reads, without side effects.
    std::uint8_t nextreg_read_value(std::uint8_t reg) const;
    // The display line of the beam, counted as the copper counts.
    std::uint16_t raster_line() const;
    bool ula_interrupt_now() const {
        return timing.vc == timing.int_vc && timing.hc >= timing.int_hc && timing.hc < timing.int_hc + 32 &&
               (ula.port_ff & 0x40) == 0;
    }
    bool line_interrupt_now() const {
        if (!nextregs.bit(0x22, 1)) return false;
        const unsigned value = ((nextregs[0x22] & 1u) << 8) | nextregs[0x23];
        const unsigned target = value == 0 ? timing.vc_max : value - 1;
        return raster_line() == target && timing.hc >= timing.min_hactive + 243;
    }

    // Port reads (port_read.cpp). The decode is pure and packs the value
    // with at most one effect (`port_read::` helpers); the full read applies it.
    std::uint32_t decode_port_read(std::uint16_t port) const;
    void apply_port_read_effect(std::uint8_t code, std::uint8_t argument);
    std::uint8_t read_port(std::uint16_t port);
    std::uint8_t cpu_read_port(std::uint16_t port);
    // Port writes (port_write.cpp): the CPU's checks port-write breakpoints first.
    void write_port(std::uint16_t port, std::uint8_t value);
    void cpu_write_port(std::uint16_t port, std::uint8_t value);
    void select_ay_register(std::uint8_t value);

    // The zxnDMA (dma.cpp). Its port read-back, and the port write: decode,
    // act on DISABLE/RESET, start what ENABLE asked for.
    std::uint8_t dma_read_value() const { return dma.read_value(dma_stream); }
    void dma_advance_read(bool via_6b) { dma.advance_read(via_6b, dma_stream); }
    void dma_write_register_byte(bool via_6b, std::uint8_t value);
    // Starts the transfer that ENABLE asked for, at once or as the timed stream.
    void start_pending_dma();
    // Moves the timed stream's bytes due by frame T-state `until`, after
    // starting a transfer that the nesting limit held back.
    void run_dma_until(std::uint32_t until) {
        if (dma_stream.active || dma.pending) [[unlikely]] catch_up_dma(until);
    }
    // Carries the timed stream into the next frame, `elapsed` T-states on.
    void rebase_dma_stream(std::uint32_t elapsed);
    // Hard and soft reset: the register file as at power-on, no stream running.
    void reset_dma();

    // The shown sprites and port 0x303B's value (compositor.cpp), both kept
    // until the sprites change.
    const next::SpriteList& shown_sprites() const;
    std::uint8_t sprite_status() const;
    // Brings the picture up to image line `line` (0-256) before a change of
    // it (compositor.cpp).
    void render_lines_to(std::uint16_t line);
    // The same up to the beam's image line, asked without a division.
    void render_to_beam() {
        if (rendered_lines < next::kImageLines && timing.image_line_beyond(frame_ts, rendered_lines)) {
            render_lines_to(image_line());
        }
    }
    // The copper (copper.cpp): runs on display line `line` up to horizontal
    // position `h`, within `copper_budget`; the step's catch-up after the
    // beam moved by `t35`.
    void run_copper_to(std::uint16_t line, std::uint32_t h);
    void run_copper_step(std::uint32_t t35);
    // The beam position before which the copper's step has nothing to do:
    // it waits, or is off, and stays on its line; 0 when it must run.
    std::uint32_t copper_quiet_until() const;
    // HALT skip-ahead (halt_skip.cpp): whether nothing but the beam, the
    // clocks and a streaming DMA can change before the quiet stretch ends
    // while the CPU halts, and the skip itself, which leaves the beam before
    // the stretch's end and the clock before the stream's next byte.
    bool halt_skip_possible() const;
    void skip_halt_cycles(std::uint32_t& frame_t);

    // Sound to the host (audio.cpp): the ring, the capture and the per-source files.
    spectrum::AudioRing::Consumer configure_audio(std::uint32_t rate);
    // Fails naming the sources that could not be created; the others record.
    common::Result<void> start_wav_sources(const std::optional<std::filesystem::path>& folder, std::uint32_t rate);
    // Ends the per-source recordings; an error names each file not written.
    common::Result<void> finish_wav_sources();
    common::Result<nlohmann::ordered_json> start_audio_capture(const std::filesystem::path& path, std::uint8_t source,
                                                               std::uint32_t frames);
    std::optional<nlohmann::ordered_json> audio_capture_status() const;
    static std::vector<std::string> audio_sources() { return {"mixed", "beeper", "ay", "dac"}; }
    void set_mix_levels(const next::MixLevels& levels) { mix_levels = levels; }
    // The frame's sound into the ring, the capture and the files (end of frame).
    void finish_frame_audio(std::uint32_t frame_length);
    // Runs the AY chips for the T-states gathered since they last ran: before
    // anything that changes what they play or reads what they have played.
    void catch_up_ay() {
        if (ay_pending_t35 == 0) return;
        for (spectrum::Ay& chip : ay) chip.advance(ay_pending_t35);
        ay_pending_t35 = 0;
    }

    // Tape, played in real time through EAR (tape.cpp).
    common::Result<void> insert_tape_file(const std::filesystem::path& path);
    common::Result<void> rewind_tape();
    void set_tape_mode(std::uint8_t mode);
    void set_tape_playing(bool playing);
    std::optional<TapeStatus> tape_status() const;

    // The serial links (links.cpp).
    void attach_uart(std::unique_ptr<next::SerialEndpoint> endpoint) { uarts.attach(std::move(endpoint)); }
    void inject_serial_fault(next::SerialFault fault, std::uint32_t amount) { uarts.channels[0].inject_fault(fault, amount); }
    void set_rtc_fitted(bool fitted) { rtc.set_fitted(fitted); }
    // After an instruction of `t35` 3.5 MHz T-states that ended at frame
    // T-state `frame_t`: the UARTs (unless known idle), the AY chips and the
    // tape's EAR input.
    void advance_links(std::uint32_t t35, std::uint32_t frame_t, bool uarts_idle) {
        if (!uarts_idle) [[unlikely]] tick_busy_uarts(t35);
        if (audio_ring) ay_pending_t35 += t35;
        if (tape_playing) [[unlikely]] advance_tape(frame_t);
    }
    void tick_busy_uarts(std::uint32_t t35) {
        const std::uint8_t nr0b = nextregs[0x0B];
        if (uarts.busy(nr0b)) tick_uarts(t35, nr0b);
    }
    // The tape's EAR input at frame T-state `frame_t`.
    void advance_tape(std::uint32_t frame_t);
    // Ticks the UARTs through `t35` T-states with the joystick pins as they are now.
    void tick_uarts(std::uint32_t t35, std::uint8_t nr0b);

    // Port 0xEB write (sd_ports.cpp): one SPI exchange, then the SD-command
    // event and breakpoint for a command the card has just received.
    void write_spi_data(std::uint8_t value);

    // SD card slots 0 and 1 (media.cpp). A new card replaces the old one
    // only after it has opened; `strict` refuses a read-write request that
    // could only be met copy-on-write.
    common::Result<void> install_sd_card(std::uint8_t slot, const std::filesystem::path& path, bool read_only,
                                         bool strict);
    common::Result<void> attach_sd(std::uint8_t slot, const std::filesystem::path& path, bool read_only) {
        return install_sd_card(slot, path, read_only, false);
    }
    common::Result<void> mount_sd(std::uint8_t slot, const std::filesystem::path& path, bool read_only) {
        return install_sd_card(slot, path, read_only, true);
    }
    // A card over an image held in memory, never written back.
    common::Result<void> attach_sd_image(std::uint8_t slot, std::vector<std::uint8_t> bytes);
    void eject_sd(std::uint8_t slot);
    nlohmann::json sd_status() const;
    std::pair<std::optional<SdSlotInfo>, std::optional<SdSlotInfo>> sd_slot_info() const;
    // Rewrites the slot's image file as one FAT partition from sector 2048
    // and attaches it again (media_reformat.cpp).
    common::Result<void> reformat_sd(std::uint8_t slot);
    void flush_sd(std::uint8_t slot);
    // Copies a host file or folder to /tmp on the boot card, into its
    // copy-on-write overlay; returns the card path (media_placement.cpp).
    common::Result<std::string> place_files_on_sd(const std::filesystem::path& host_path);
    // Both slots' images around a machine switch (sdcard::release_image,
    // sdcard::retake_image).
    void release_sd_images();
    void retake_sd_images();

    // Action keys and resets (resets.cpp). A hard reset returns the register
    // file, configuration, paging, CPU, beam and devices to power-on; a soft
    // reset keeps the register file but for the MMU registers. Neither touches
    // memory, the SD cards, the tape or the debugger.
    void hotkey(machines::HotkeyAction action);
    void hard_reset();
    void soft_reset();
    // The reset an instruction requested through NextREG 0x02, if any;
    // returns whether one ran.
    bool perform_requested_reset();
    // The devices both resets return to their start: AY, DAC, CTC, copper,
    // sprites, tilemap, LoRes and the zxnDMA.
    void reset_peripherals();

    // Program loading (loading.cpp): `.nex` and `.fxi` files and SNA/Z80
    // snapshots, by the file's extension or a given one.
    common::Result<void> load_file(const std::filesystem::path& path);
    common::Result<void> load_snapshot(std::string_view extension, std::span<const std::uint8_t> bytes);
    common::Result<void> load_fxi(std::span<const std::uint8_t> bytes, bool reset_mmu);
    void load_nex(const spectrum::NexFile& program);
    // Places the images in order; on an error the images before stay loaded.
    common::Result<void> load_fxi_image(std::span<const spectrum::FxiImage> images, bool reset_mmu);
    // A legacy snapshot (SNA, Z80; not SNX) also enters the legacy mode.
    void apply_snapshot(const spectrum::LoadedSnapshot& snapshot, bool legacy);
    // NextZXOS's loader runs 48K and 128K snapshots on the original ROMs
    // behind the alternate ROM: copies them there and returns NextREG 0x8C's
    // value for them, or 0 when there are none (logged once per model).
    std::uint8_t install_original_roms(bool is_48k);
    // The mode NextZXOS's own loader sets for 48K and 128K software: 3.5 MHz,
    // contention on, the model's machine timing, the DMA in Z80 mode and
    // black as the global transparency colour.
    void enter_legacy_mode(bool is_48k);
    // A byte to `address` through the MMU slots alone: no overlays, watches
    // or events; dropped where the slot holds no writable RAM.
    void write_through_slots(std::uint16_t address, std::uint8_t value);

    // Dot commands (dot_command.cpp): the stub at 0xBE00 changes directory,
    // runs the command line through esxDOS and parks with its outcome.
    common::Result<void> start_dot_command(std::string_view directory, std::string_view command_line);
    // (kind, value): kind 255 while nothing has finished, 0 the directory
    // change failed, 1 the command returned, 2 a BASIC error was reported.
    std::pair<std::uint8_t, std::uint8_t> dot_command_result() const;

    // Savestates (state.cpp): the whole saved state as a savestate file, and
    // a restore that changes nothing unless the whole payload decodes.
    common::Result<std::vector<std::uint8_t>> save_state(bool compress);
    common::Result<void> load_state(std::span<const std::uint8_t> bytes);
    // What the last restore did to the SD slots, as it warned; emptied by taking.
    std::vector<std::string> take_restore_notes() { return std::exchange(restore_notes, {}); }

    // Settings and debugging.
    void set_cpu_speed(std::uint8_t highest_index) { speed_cap = highest_index > 3 ? 3 : highest_index; }
    void set_mem_wait(bool on) { mem_wait = on; }
    // Whether a memory access at `address` counts a 28 MHz SRAM wait: waits
    // are on, and the address is not in the boot ROM.
    QUORLAN_ALWAYS_INLINE bool sram_wait_applies(std::uint16_t address) const {
        return sram_waits_on() && sram_wait_covers(address);
    }
    QUORLAN_ALWAYS_INLINE bool sram_waits_on() const { return speed_multiplier == 8 && mem_wait; }
    QUORLAN_ALWAYS_INLINE bool sram_wait_covers(std::uint16_t address) const {
        return address >= 0x4000 || !bootrom_active;
    }
    // NextREG 0x07's speed; 0 while the expansion bus (NextREG 0x80 bit 7) is on.
    std::uint8_t effective_speed() const {
        return nextregs.bit(0x80, 7) ? 0 : static_cast<std::uint8_t>(nextregs[0x07] & 3);
    }
    std::uint8_t speed_index() const { return std::min(effective_speed(), speed_cap); }
    void set_pc_history(bool on) { pc_history.set_recording(on); }
    common::Result<bool> open_pc_trace(const std::filesystem::path& path);
    common::Result<PcTraceStop> close_pc_trace();
    void set_pc_trace_range(std::uint32_t first_frame, std::uint32_t last_frame) {
        trace_first_frame = first_frame;
        trace_last_frame = last_frame;
    }
    void set_event_hooks(std::uint16_t mask, ScriptEvents::WriteWatch write_watch, IoWatch io_watch) {
        events.set_hooks(mask, write_watch, std::move(io_watch));
    }
    std::vector<HookEvent> take_events() { return events.take(); }
    // Stores the first watch of `kind` on `address` as the pending hit, unless one is pending.
    QUORLAN_ALWAYS_INLINE void check_watch(debugger::BreakKind kind, std::uint16_t address) {
        if (breakpoints.is_armed(kind)) [[unlikely]] find_pending_watch(kind, address);
    }
    void find_pending_watch(debugger::BreakKind kind, std::uint16_t address);
    // The image line of the beam at the current instruction.
    std::uint16_t image_line() const { return timing.image_line(frame_ts); }

    // Debugger reports and disassembly (debug_reports.cpp) and the developer
    // views (dev_views.cpp). Only `read_memory` and the layer switch change
    // the machine: the first moves the last-read latch, as a CPU read does.
    std::vector<std::uint8_t> read_memory(std::uint16_t address, std::uint16_t length);
    std::string memory_overlays_text() const;
    std::string dma_text() const;
    std::string copper_text() const;
    std::string set_layer_visibility(std::optional<std::string_view> layer, LayerAction action);
    std::vector<debugger::Breakpoints::PagedPoint> reached_annotations() const;
    std::vector<debugger::DisasmLine> disassemble(std::uint16_t address, std::size_t count) const;
    std::optional<nlohmann::json> dev_view(std::string_view name) const;
    std::string sprite_slots_json(std::uint8_t start, std::uint8_t end) const;
    std::string sprites_at_text() const;
    std::optional<RgbImage> sprite_ram_image() const;
    // The whole machine as one JSON document (debug_state.cpp); reads only.
    nlohmann::json debug_state() const;

    // CPU and bus counters.
    z80::Cpu cpu{z80::CpuVariant::Z80n};
    std::uint32_t bus_clock = 0;    // CPU cycles of the running instruction, from `frame_ts`
    std::uint32_t sram_waits = 0;   // 28 MHz memory waits of the running instruction
    std::uint32_t frame_ts = 0;     // T35 within the frame at the start of the instruction
    std::uint32_t last_wait_tstates = 0;

    // Memory.
    next::MemoryNext memory;
    next::PagingPorts paging;
    std::vector<std::uint8_t> boot_rom;
    bool bootrom_active = false;
    std::filesystem::path rom_dir;  // the ROM folder the machine was built from; empty without one
    std::array<bool, 2> original_rom_missing_logged{};  // 48K, 128K
    next::NextregFile nextregs = next::NextregFile::power_on();

    // CPU speed.
    std::uint8_t speed_cap = 3;
    std::uint32_t speed_multiplier = 1;
    bool mem_wait = true;
    bool contention_off_latch = false;
    ContendedLine contended_line;  // the bus's lookup, kept between steps (not saved)
    // Per slot, the RAM offset of the page the CPU reads there while no
    // overlay covers it, or 0; found for the slots and the overlay flags in
    // the key (not saved).
    struct PlainReads {
        std::uint64_t slots = 0;
        std::uint8_t cover = 0xFF;  // overlay | Layer 2 read mapping << 1; 0xFF: never found
        std::array<std::uint32_t, 8> ram_offset{};
    };
    PlainReads plain_reads;
    void rebuild_plain_reads(std::uint64_t slots, std::uint8_t cover);

    // Beam, picture and the blocks the mapping reads.
    VideoTiming timing;
    std::uint16_t rendered_lines = 0;
    next::PictureBuffers picture;
    next::LayerSwitches layer_switches;
    std::optional<std::uint16_t> display_override;  // physical page shown as the ULA screen
    struct SpriteMemo {
        next::SpriteList list;
        std::uint32_t list_version = 0;
        bool list_valid = false;
        std::uint32_t status_version = 0;
        std::uint32_t status_tstates_per_line = 0;
        std::uint8_t status = 0;
        bool status_valid = false;
    };
    mutable SpriteMemo sprite_memo;
    next::SpriteRows sprite_rows;  // derived from the sprites and their palette as drawn
    next::PaletteColours palette_colours;  // derived from `palettes` and NextREG 0x14 on each use
    std::uint32_t copper_budget = 0;
    std::uint16_t copper_last_vc = 0xFFFF;
    next::Palettes palettes;
    next::Layer2Paging layer2;
    next::Layer2Display layer2_display;
    next::LoRes lores;
    next::Tilemap tilemap;
    std::array<next::ClipWindow, 4> working_clips = next::power_on_clips();  // by `next::Clip`
    next::Sprites sprites;
    next::Copper copper;
    next::UlaPort ula;
    std::uint8_t port_bf3b_ulap_mode = 0;
    std::uint8_t port_bf3b_ulap_index = 0;
    std::uint8_t border = 0;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> border_changes{{0, 0}};  // (frame T-state, colour)
    bool scandoubler_in_effect = false;
    std::uint8_t scanline_weight_in_effect = 0;
    next::DivMmc divmmc;
    next::Multiface multiface;

    // zxnDMA.
    next::Dma dma;
    next::DmaStream dma_stream;
    std::vector<next::DmaLogEntry> dma_log;  // the last 64 starts, oldest first
    std::uint32_t dma_stall_cycles = 0;      // CPU cycles the DMA took from the CPU
    std::uint8_t dma_depth = 0;              // at-once blocks running inside one another
    std::array<next::DmaLogEntry, kMaxDmaDepth> dma_running{};  // those blocks, outermost first

    // Sound.
    std::array<spectrum::Ay, 3> ay{};
    std::uint32_t ay_pending_t35 = 0;  // T-states the chips have still to run (not saved)
    std::uint8_t ay_select = 0;
    std::array<std::array<bool, 2>, 3> ay_stereo{{{true, true}, {true, true}, {true, true}}};  // left, right
    bool turbosound_en = false;
    spectrum::Dac dac{3546900, 44100};
    std::optional<spectrum::Beeper> beeper;  // built by configure_audio
    std::uint32_t audio_rate = 0;
    next::MixLevels mix_levels;
    std::optional<spectrum::AudioRing::Producer> audio_ring;
    capture::AudioCapture audio_capture;
    // The per-source files of --wav-sources, each on its own: a source that
    // could not be created has none.
    struct WavSources {
        std::filesystem::path folder;
        std::optional<capture::WavWriter> beeper;
        std::optional<capture::WavWriter> ay;
        std::optional<capture::WavWriter> dac;
        // The files not written, each with why; told as each write fails.
        std::vector<std::string> failures;

        // Appends a frame's samples; a failed write stops that recording.
        void write(std::optional<capture::WavWriter>& writer, std::string_view name, std::span<const float> samples);
        // Finalises the files, and gives the failures. A file that recorded
        // nothing, or whose recording stopped at a write error, leaves what
        // is at its path as it was.
        std::vector<std::string> finish();
        ~WavSources();
    };
    std::unique_ptr<WavSources> wav_sources;
    std::vector<float> mixed_frame;  // interleaved left/right of the last frame
    std::vector<float> ay_frame;     // the AY chips' mono sum of the last frame
    std::vector<float> dac_frame;    // the DAC's mono sum of the last frame

    // Tape.
    spectrum::TapePlayer tape_player;
    std::optional<std::string> tape_name;
    std::optional<std::filesystem::path> tape_path;
    bool tape_playing = false;
    std::uint64_t tape_start = 0;
    std::optional<std::filesystem::path> tape_path_warned;  // the path a failed save warned about
    std::vector<std::string> restore_notes;
    bool told_no_trap = false;  // a fast-mode request was answered once; the frame loop repeats it

    // Serial devices.
    next::UartPair uarts;
    next::Ds1307 rtc;
    next::SpiController spi;

    // Input devices.
    next::KempstonMouse mouse;
    bool mouse_enabled = true;
    std::array<std::uint8_t, 8> keys = filled_keys();           // the matrix the keys make
    std::array<std::uint8_t, 8> host_keys = filled_keys();      // the host keyboard's half-rows
    std::array<std::uint8_t, 8> extended_key_matrix = filled_keys();
    std::uint16_t extended_keys = 0;
    // Keys that went down with a shift key reach the matrix after it, as a
    // typist's do: until `keys_late_due` (on the `total_tstates` scale) the
    // ports read `keys_late`, the shift alone. From then on, until every key
    // is up, each change reaches the ports that much later, so the chord and
    // what follows it stay down as long as the host held them.
    std::array<std::uint8_t, 8> keys_late = filled_keys();
    std::uint64_t keys_late_due = 0;
    bool keys_lagging = false;
    static constexpr std::uint64_t kChordShiftLead = 35'469;  // 10 ms at 3.5 MHz
    // `keys` from the host rows and, unless NextREG 0x68 bit 4 is set, the
    // extended ones; holds back the keys a newly pressed shift brought.
    void update_key_matrix();
    // The half-row the ULA port reads now.
    std::uint8_t key_row(unsigned row) const { return total_tstates < keys_late_due ? keys_late[row] : keys[row]; }
    std::array<std::uint8_t, 2> joysticks{};  // bits 0-7: right, left, down, up, fire 1-3

    // Interrupts and resets.
    next::Ctc ctc;
    std::uint8_t im2_mode = 0;
    std::uint8_t im2_vector_base = 0xFF;
    std::uint8_t iotrap_cause = 0;
    std::uint8_t reset_request = 0;
    bool int_level = false;
    std::uint8_t nmi_pending = 0;
    bool nr02_gen_mf_nmi = false;
    bool nr02_gen_divmmc_nmi = false;
    bool stackless_retn_pending = false;
    InterruptState irq;
    next::Im2Controller im2;

    // Script events, tracing and the debugger.
    ScriptEvents events;
    PcHistory pc_history;
    PcTrace trace;
    std::uint32_t trace_first_frame = 0;
    std::uint32_t trace_last_frame = 0xFFFFFFFF;
    debugger::Breakpoints breakpoints;
    std::optional<debugger::BreakHit> pending_hit;
    bool skip_once = false;
    EsxdosTrace esxdos;
    std::optional<debugger::SldIndex> sld;
    debugger::SymbolTable symbols;

    // Dot commands.
    bool dot_command_pending = false;
    std::uint16_t dot_command_status_addr = 0;
    std::uint16_t dot_command_park_pc = 0;

    // Frame bookkeeping.
    bool frame_started = false;
    std::uint32_t carried_frame_ts = 0;
    std::uint64_t frame_start_tstate = 0;
    std::uint64_t total_tstates = 0;
    std::uint32_t speed_fraction = 0;
    // Steps that end before this beam position skip the interrupt sampling
    // and the copper: nothing there can change before it. Every
    // write that may move an interrupt or the copper (NextREGs, ports,
    // acknowledge, RETI) sets it to 0, as does the start of each run, so
    // that changes made between runs count.
    std::uint32_t quiet_until = 0;
    // A CPU halted inside the quiet stretch skips its halt cycles up to the
    // stretch's end in one go (halt_skip.cpp); off, every halt cycle is stepped.
    bool halt_skip = true;
    // The UARTs were idle when the quiet stretch began; only a port or
    // NextREG write, which ends the stretch, wakes them.
    bool quiet_uarts = false;
    // The CTC was idle when the quiet stretch began; only a port write, which
    // ends the stretch, starts a channel.
    bool quiet_ctc = false;
    // An overlay register may have changed since the CPU's overlay flag was
    // computed: set by port and NextREG writes, the multiface's port reads and
    // the start of each run; the next opcode fetch computes the flag again.
    bool overlay_stale = true;
    std::uint16_t step_sp = 0;
    std::uint16_t step_pc = 0;     // address of the instruction the step executes
    std::uint16_t last_fetch = 0;  // address of the last opcode fetch

private:
    static std::array<std::uint8_t, 8> filled_keys() {
        std::array<std::uint8_t, 8> k;
        k.fill(0xFF);
        return k;
    }
    void write_trace_line();
    // The instruction loop (machine.cpp): one instruction, or, `to_frame_end`,
    // run_frame's instructions until the frame completes or a breakpoint, a
    // watchpoint, a register compare, a reset or queued script events stop
    // the run, with the esxDOS call trace; `frame_t` advances.
    struct RunResult {
        std::uint32_t cycles;   // of the last instruction
        bool frame_completed;
    };
    RunResult run_instructions(std::uint32_t& frame_t, bool to_frame_end);
    // One instruction's step with the devices' catch-up, inlined in the loop.
    std::uint32_t step(std::uint32_t& frame_t);
    void catch_up_dma(std::uint32_t until);
    void set_mmu_slot(unsigned slot, std::uint8_t page, std::uint8_t origin);
    // Steps the hard and soft resets share (resets.cpp).
    void reset_beam_and_ula();
    void reset_paging();
    void reset_requests();
    void reset_layer2_and_palettes();
    common::Result<void> place_fxi_image(const spectrum::FxiImage& image);
};

}  // namespace machines::spectrum_next

#include "machines/spectrum_next/memory_map.hpp"
