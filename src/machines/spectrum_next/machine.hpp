#pragma once
// The ZX Spectrum Next as one object: the Z80N, the Next's memory and
// hardware blocks, the beam, the script events and the debugger's state. One
// instruction at a time runs through `NextZ80Bus` (z80bus.hpp); the memory
// map with its overlays is memory_map.hpp.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"
#include "machines/pc_history.hpp"
#include "machines/services.hpp"
#include "machines/spectrum_next/events.hpp"
#include "machines/spectrum_next/frame.hpp"
#include "next/copper.hpp"
#include "next/ctc.hpp"
#include "next/divmmc.hpp"
#include "next/kempston_mouse.hpp"
#include "next/layer2.hpp"
#include "next/layers.hpp"
#include "next/memory.hpp"
#include "next/multiface.hpp"
#include "next/nextreg.hpp"
#include "next/palettes.hpp"
#include "next/spi.hpp"
#include "next/sprites.hpp"
#include "next/uart.hpp"
#include "next/ula_port.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/dac.hpp"
#include "z80/cpu.hpp"

namespace machines::spectrum_next {

inline constexpr std::size_t kBootRomSize = 0x2000;
inline constexpr const char* kBootRomFile = "tbblue_loader.rom";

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

    // One instruction with the frame's start and end and the boot ROM's
    // print hook; returns its CPU cycles.
    std::uint32_t step_instruction();
    // One instruction at frame T-state `frame_t`, which it advances; returns
    // the CPU cycles of the instruction and its memory waits.
    std::uint32_t run_instruction(std::uint32_t& frame_t);
    void begin_frame();
    void end_frame(std::uint32_t final_frame_t, std::uint32_t frame_length);
    std::uint32_t tstates_per_frame() const { return timing.tstates_per_frame(); }

    // The memory map (memory_map.hpp). Reads move the last-read latch; the
    // peek reads the same byte without side effects.
    std::uint8_t read_mapped_byte(std::uint16_t address);
    std::uint8_t peek_mapped_byte(std::uint16_t address) const;
    void write_mapped_byte(std::uint16_t address, std::uint8_t value);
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
    bool ula_interrupt_now() const;
    bool line_interrupt_now() const;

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

    // Devices not built yet answer as at power-on: the zxnDMA reads its
    // status byte and takes no bytes, no sprite shows (status 0).
    std::uint8_t dma_read_value() const { return 0x3A; }
    void dma_advance_read(bool) {}
    void dma_write_register_byte(bool, std::uint8_t) {}
    std::uint8_t sprite_status() const { return 0; }
    // Brings the picture up to image line `line` before a change of it.
    void render_lines_to(std::uint16_t line);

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
    // Copies a host file or folder to /tmp on the boot card, into its
    // copy-on-write overlay; returns the card path (media_placement.cpp).
    common::Result<std::string> place_files_on_sd(const std::filesystem::path& host_path);

    // Settings and debugging.
    void set_cpu_speed(std::uint8_t highest_index) { speed_cap = highest_index > 3 ? 3 : highest_index; }
    void set_mem_wait(bool on) { mem_wait = on; }
    // NextREG 0x07's speed; 0 while the expansion bus (NextREG 0x80 bit 7) is on.
    std::uint8_t effective_speed() const {
        return nextregs.bit(0x80, 7) ? 0 : static_cast<std::uint8_t>(nextregs[0x07] & 3);
    }
    std::uint8_t speed_index() const { return std::min(effective_speed(), speed_cap); }
    void set_pc_history(bool on) { pc_history.set_recording(on); }
    common::Result<bool> open_pc_trace(const std::filesystem::path& path);
    void set_pc_trace_range(std::uint32_t first_frame, std::uint32_t last_frame) {
        trace_first_frame = first_frame;
        trace_last_frame = last_frame;
    }
    void set_event_hooks(std::uint16_t mask, ScriptEvents::WriteWatch write_watch, IoWatch io_watch) {
        events.set_hooks(mask, write_watch, std::move(io_watch));
    }
    std::vector<HookEvent> take_events() { return events.take(); }
    // Stores the first watch of `kind` on `address` as the pending hit, unless one is pending.
    void check_watch(debugger::BreakKind kind, std::uint16_t address) {
        if (!breakpoints.is_armed(kind) || pending_hit) return;
        pending_hit = breakpoints.find_watch(kind, address);
    }
    // The image line of the beam at the current instruction.
    std::uint16_t image_line() const { return timing.image_line(frame_ts); }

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
    next::NextregFile nextregs = next::NextregFile::power_on();

    // CPU speed.
    std::uint8_t speed_cap = 3;
    std::uint32_t speed_multiplier = 1;
    bool mem_wait = true;
    bool contention_off_latch = false;

    // Beam, picture and the blocks the mapping reads.
    VideoTiming timing;
    std::uint16_t rendered_lines = 0;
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

    // Sound.
    std::array<spectrum::Ay, 3> ay{};
    std::uint8_t ay_select = 0;
    std::array<std::array<bool, 2>, 3> ay_stereo{{{true, true}, {true, true}, {true, true}}};  // left, right
    bool turbosound_en = false;
    spectrum::Dac dac{3546900, 44100};

    // Serial devices. The I2C clock chip is not attached yet: the chip
    // leaves the data line high.
    next::UartPair uarts;
    bool i2c_scl = true;  // lines as the CPU drives them
    bool i2c_sda = true;
    next::SpiController spi;

    // Input devices.
    next::KempstonMouse mouse;
    bool mouse_enabled = true;
    std::array<std::uint8_t, 8> keys = filled_keys();           // the matrix the ports read
    std::array<std::uint8_t, 8> host_keys = filled_keys();      // the host keyboard's half-rows
    std::array<std::uint8_t, 8> extended_key_matrix = filled_keys();
    std::uint16_t extended_keys = 0;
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

    // Script events, tracing and the debugger.
    ScriptEvents events;
    PcHistory pc_history;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file{nullptr, &std::fclose};
    std::uint32_t trace_first_frame = 0;
    std::uint32_t trace_last_frame = 0xFFFFFFFF;
    debugger::Breakpoints breakpoints;
    std::optional<debugger::BreakHit> pending_hit;
    std::optional<debugger::SldIndex> sld;
    debugger::SymbolTable symbols;

    // Frame bookkeeping.
    bool frame_started = false;
    std::uint32_t carried_frame_ts = 0;
    std::uint64_t frame_start_tstate = 0;
    std::uint64_t total_tstates = 0;
    std::uint32_t speed_fraction = 0;
    std::uint16_t step_sp = 0;
    std::uint16_t last_fetch = 0;  // address of the last opcode fetch

private:
    static std::array<std::uint8_t, 8> filled_keys() {
        std::array<std::uint8_t, 8> k;
        k.fill(0xFF);
        return k;
    }
    void write_trace_line();
    void set_mmu_slot(unsigned slot, std::uint8_t page, std::uint8_t origin);
};

}  // namespace machines::spectrum_next

#include "machines/spectrum_next/memory_map.hpp"
