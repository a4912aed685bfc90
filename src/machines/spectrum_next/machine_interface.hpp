/*
 * Joins two abstract interfaces in one object and passes their calls on to a SpectrumNext held by
 * value. Short calls are forwarded inline; those that check ranges, convert values or touch
 * several fields are left to the .cpp files. Both interfaces work on the same state, so a change
 * made through one shows in the other with nothing to keep in step. The frame buffer span, the
 * symbol table reference and the SLD pointer refer into the held machine and must not outlive it.
 * Calls such as take_break_hit() and replace_sld() hand state over and so change it.
 */
#pragma once
// The Next behind the machine interface and the debug view: the runner, the
// debug servers, scripts and the desktop drive the `SpectrumNext` it holds
// through these two. Debugger reads never disturb the emulated machine.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/debug_view.hpp"
#include "machines/machine.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

// RAM pages fitted by the memory size: 768 KiB, 1792 KiB or 3840 KiB.
std::uint32_t fitted_ram_pages(next::MemorySize size);

// One override answers a virtual function that both bases declare with the same signature. If such
// a signature changes in one base, the two need separate overrides here. The class is final, so
// these overrides are the last word on each call.
class SpectrumNextMachine final : public Machine, public debugger::DebugView {
public:
    // Takes the machine by value and moves it in, so a caller passing a temporary or a moved
    // object avoids a copy. Explicit keeps a SpectrumNext from turning into this type unasked.
    explicit SpectrumNextMachine(SpectrumNext next) : next_(std::move(next)) {}

    // The machine itself, for tests and the loaders that work on it directly.
    SpectrumNext& next() { return next_; }
    // Read access for holders of a const wrapper. The overload above gives full access and so goes
    // around checks such as the page limit in set_mmu_slot().
    const SpectrumNext& next() const { return next_; }

    // Identity, frame and video.
    std::string name() const override { return "ZX Spectrum Next"; }
    MachineKind kind() const override { return MachineKind::SpectrumNext; }
    std::span<const std::string_view> snapshot_extensions() const override;
    void run_frame() override { next_.run_frame(); }
    std::uint32_t step_instruction() override { return next_.step_instruction(); }
    std::uint32_t last_wait_tstates() const override { return next_.last_wait_tstates; }
    // A reset through the interface is the hard one; there is no softer choice in this call.
    void reset() override { next_.hard_reset(); }
    // A view of the live image and not a snapshot of it: later rendering changes what the span
    // shows, including the extra renders made by screenshot() and bank_screenshot(). A caller that
    // needs a lasting picture must copy the bytes.
    std::span<const std::uint8_t> framebuffer() const override { return next_.picture.image; }
    // Width and height in pixels. The same two numbers are written out in screenshot() and
    // bank_screenshot(), so a new size has to be changed in those places too.
    std::pair<std::size_t, std::size_t> frame_size() const override { return {640, 256}; }
    // The low two bits of the stored NextREG 0x09 byte, so the value lies between 0 and 3. The
    // optional is filled in every case, whatever the register holds.
    std::optional<std::uint8_t> scanline_mode() const override {
        return static_cast<std::uint8_t>(next_.nextregs[0x09] & 3);
    }
    std::chrono::nanoseconds frame_duration() const override { return next_.frame_duration(); }
    std::uint32_t tstates_per_frame() const override { return next_.tstates_per_frame(); }
    std::uint32_t frame_count() const override { return next_.timing.frame; }
    // The Next draws its border into the frame buffer itself.
    std::span<const BorderChange> border_changes() const override { return {}; }

    // Audio.
    spectrum::AudioRing::Consumer configure_audio(std::uint32_t sample_rate) override {
        // The returned consumer is the reading end of the audio ring. start_audio_capture() also
        // configures audio, at its own fallback rate, if this has not set up a beeper before.
        return next_.configure_audio(sample_rate);
    }
    // A static function of SpectrumNext, so the list of names does not depend on the state of this
    // machine.
    std::vector<std::string> audio_sources() const override { return SpectrumNext::audio_sources(); }
    common::Result<nlohmann::ordered_json> start_audio_capture(const Path& path, std::uint8_t source,
                                                               std::uint32_t frames) override;
    std::optional<nlohmann::ordered_json> audio_capture_status() const override {
        return next_.audio_capture_status();
    }
    // True while a capture is running; a finished capture whose status still exists gives false.
    bool audio_capture_active() const override;
    std::optional<nlohmann::ordered_json> finish_audio_capture(std::string_view reason) override;
    Status start_wav_sources(const Path& folder) override;
    Status finish_wav_sources() override;
    void set_mix_levels(const std::array<float, 4>& gains) override {
        // The gains are passed on by position, so the order of the array must match the order of
        // the fields in the parameter of SpectrumNext::set_mix_levels().
        next_.set_mix_levels({gains[0], gains[1], gains[2], gains[3]});
    }

    // Input.
    void set_keyboard(const std::array<std::uint8_t, 8>& rows) override;
    // Rows use the same form as set_keyboard(): a clear bit is a key held down. They are merged
    // with the host rows unless bit 4 of NextREG 0x68 is set, in which case the host rows count
    // alone. They are stored even then and come back into use at the first update after the bit is
    // cleared.
    void set_extended_key_matrix(const std::array<std::uint8_t, 8>& rows) override;
    void set_joystick1(const JoystickState& state) override;
    void set_joystick2(const JoystickState& state) override;
    // Movement is added to what is still pending, while the buttons replace the earlier state.
    void mouse_input(int dx, int dy, std::uint8_t buttons, int wheel_delta) override;
    void set_mouse_enabled(bool enabled) override { next_.mouse_enabled = enabled; }
    // Modes are three bits wide; higher bits are dropped. Both the packed register 0x05 and the
    // two separate mode fields are set, so they agree after the call.
    void set_next_joysticks(std::uint8_t left_mode, std::uint8_t right_mode) override;
    void set_kempston_enabled(bool) override {}
    // The Next takes its joystick modes from NextREG 0x05.
    void set_joystick_interface(std::uint8_t) override {}
    // Kept apart from the extended key matrix: this stores the bits and does not run the key
    // merge.
    void set_extended_keys(std::uint16_t bits) override { next_.extended_keys = bits; }
    void hotkey(HotkeyAction action) override { next_.hotkey(action); }

    // Snapshots, state and debugger views.
    Status load_snapshot_file(const Path& path) override { return next_.load_file(path); }
    Status load_snapshot(std::string_view extension, std::span<const std::uint8_t> bytes) override {
        return next_.load_snapshot(extension, bytes);
    }
    Status load_fxi(std::span<const std::uint8_t> bytes, bool reset_mmu) override {
        return next_.load_fxi(bytes, reset_mmu);
    }
    common::Result<Bytes> save_state(bool compress) override { return next_.save_state(compress); }
    Status load_state(std::span<const std::uint8_t> bytes) override { return next_.load_state(bytes); }
    nlohmann::json debug_state() const override { return next_.debug_state(); }
    // The object is its own debug view, so the reference costs nothing to make and is valid as
    // long as the machine is.
    const debugger::DebugView& debug_view() const override { return *this; }
    void set_event_hooks(std::uint16_t event_mask, std::optional<std::pair<std::uint16_t, std::uint16_t>> write_watch,
                         IoWatch io_watch) override {
        // The watch is taken by value and moved on, so the caller's copy is not shared with the
        // machine through this parameter.
        next_.set_event_hooks(event_mask, write_watch, std::move(io_watch));
    }
    void set_pc_history(bool enabled) override { next_.set_pc_history(enabled); }

    // Next hardware settings, serial link, traces and events.
    void set_cpu_speed(std::uint8_t speed) override;
    // Gives the index together with the clock in MHz. The index is the lower of the cap and the
    // speed in effect, so it can differ from the speed the program selected.
    CpuSpeed cpu_speed() const override;
    void set_mem_wait(bool enabled) override;
    void set_im2_daisy(bool enabled) override;
    void set_rtc_fitted(bool fitted) override { next_.set_rtc_fitted(fitted); }
    void attach_uart(std::unique_ptr<next::SerialEndpoint> endpoint) override {
        // The endpoint is handed over with unique ownership, so the caller has no claim on it
        // afterwards.
        next_.attach_uart(std::move(endpoint));
    }
    // Works on UART channel 0, the same one that serial_fault_status() reports on, so the two can
    // be used as a pair.
    std::uint32_t inject_serial_fault(std::uint64_t fault) override;
    std::optional<SerialFaultStatus> serial_fault_status() const override;
    common::Result<bool> open_pc_trace(const Path& path) override { return next_.open_pc_trace(path); }
    common::Result<PcTraceStop> close_pc_trace() override { return next_.close_pc_trace(); }
    void set_pc_trace_range(std::uint32_t first_frame, std::uint32_t last_frame) override {
        next_.set_pc_trace_range(first_frame, last_frame);
    }
    bool enable_esxdos_trace() override {
        // The trace is switched on through a flag, and true tells the caller that this machine
        // supports it.
        next_.enable_esxdos_trace(true);
        return true;
    }
    std::vector<HookEvent> take_events() override { return next_.take_events(); }
    // Found by inspecting the stack, not by recording calls, so it works at any moment without
    // earlier set-up but may list words that are not return addresses.
    std::vector<CallStackEntry> call_stack() const override;
    bool in_isr() const override { return next_.in_isr(); }

    // Tape, played in real time; no disk drive.
    Status insert_tape(const Path& path) override { return next_.insert_tape_file(path); }
    void set_tape_playing(bool playing) override { next_.set_tape_playing(playing); }
    Status rewind_tape() override { return next_.rewind_tape(); }
    void set_tape_mode(std::uint8_t mode) override { next_.set_tape_mode(mode); }
    std::optional<std::uint8_t> tape_mode() const override { return 1; }
    std::optional<TapeStatus> tape_status() const override { return next_.tape_status(); }
    std::optional<std::size_t> tape_queue_len() const override { return std::nullopt; }

    // SD card and esxDOS.
    Status attach_sd(std::uint8_t slot, const Path& path, bool read_only) override {
        return next_.attach_sd(slot, path, read_only);
    }
    Status mount_sd(std::uint8_t slot, const Path& path, bool read_only) override {
        return next_.mount_sd(slot, path, read_only);
    }
    nlohmann::json sd_status() const override { return next_.sd_status(); }
    void eject_sd(std::uint8_t slot) override { next_.eject_sd(slot); }
    common::Result<std::string> place_files_on_sd(const Path& host_path) override {
        return next_.place_files_on_sd(host_path);
    }
    Status start_dot_command(const Path& folder, std::string_view command_line) override {
        // The folder goes on as a plain string, since the call below works with strings and not
        // with Path.
        return next_.start_dot_command(folder.string(), command_line);
    }
    DotCommandResult dot_command_result() const override { return next_.dot_command_result(); }
    Status reformat_sd(std::uint8_t slot) override { return next_.reformat_sd(slot); }
    std::pair<std::optional<SdSlotInfo>, std::optional<SdSlotInfo>> sd_slot_info() const override {
        return next_.sd_slot_info();
    }
    Status attach_sd_image(std::uint8_t slot, Bytes bytes) override {
        // The image bytes are moved on, so a large card image is not duplicated at this step.
        return next_.attach_sd_image(slot, std::move(bytes));
    }
    void flush_sd(std::uint8_t slot) override { next_.flush_sd(slot); }

    // Memory, sprites, ports and CPU control.
    Bytes read_memory(std::uint16_t address, std::uint16_t length) override { return next_.read_memory(address, length); }
    // Bytes that fall in a ROM slot or beyond the writable RAM are dropped silently; there is no
    // result that tells the caller. set_mmu_slot() and load_page() report a bad page instead.
    void write_memory(std::uint16_t address, std::span<const std::uint8_t> bytes) override;
    Status set_mmu_slot(std::uint8_t slot, std::uint8_t page) override;
    Status load_page(std::uint8_t page, std::span<const std::uint8_t> bytes) override;
    // Writes to a RAM page by number, whether or not it is mapped. False means that nothing was
    // written: the data was empty, would run past the end of the page, or the page is not fitted.
    bool write_page(std::uint16_t page, std::uint16_t offset, std::span<const std::uint8_t> bytes) override;
    Bytes sprite_attributes(std::uint8_t first, std::uint8_t count) const override;
    // Returns 256 bytes per pattern asked for, so the size depends on count alone and the part
    // beyond storage is zero.
    Bytes sprite_patterns(std::uint8_t first, std::uint8_t count) const override;
    Bytes sprite_palette() const override;
    std::uint64_t sprite_clip_and_control() const override;
    std::uint8_t read_port(std::uint16_t port) override { return next_.read_port(port); }
    void write_port(std::uint16_t port, std::uint8_t value) override { next_.write_port(port, value); }
    // The z80:: prefix is needed here and in the calls below, because the members of this class
    // have the same names and hide the free functions.
    void set_interrupts_enabled(bool enabled) override { z80::set_interrupts_enabled(next_.cpu, enabled); }
    bool halted() const override { return z80::halted(next_.cpu); }
    void set_halted(bool on) override { z80::set_halted(next_.cpu, on); }
    void set_iff(bool iff1, bool iff2) override { z80::set_iff(next_.cpu, iff1, iff2); }
    // Returns no value for a slot that holds ROM. The slot is the top three bits of the address,
    // so 0x6000 asks for slot 3, NextREG 0x53.
    std::optional<std::uint8_t> mmu_page_at(std::uint16_t address) const override;

    // Debugging.
    std::uint16_t pc() const override { return next_.cpu.registers.pc; }
    RegisterSnapshot registers() const override;
    void set_register(std::uint8_t index, std::uint16_t value) override;
    // Reading clears the pending hit, so one hit is reported once. A caller that wants to look at
    // it again has to keep the returned value.
    std::optional<BreakHit> take_break_hit() override { return std::exchange(next_.pending_hit, std::nullopt); }
    std::string memory_overlays_text() const override { return next_.memory_overlays_text(); }
    std::optional<nlohmann::json> dev_view(std::string_view name) const override { return next_.dev_view(name); }
    std::string sprites_at_text() const override { return next_.sprites_at_text(); }
    std::optional<RgbImage> sprite_ram_image() const override { return next_.sprite_ram_image(); }
    std::string sprite_slots_json(std::uint8_t start, std::uint8_t end) const override {
        return next_.sprite_slots_json(start, end);
    }
    std::string dma_text() const override { return next_.dma_text(); }
    std::string copper_text() const override { return next_.copper_text(); }
    std::string set_layer_visibility(std::string_view layer, std::string_view action) override;
    std::vector<ReachedAnnotation> reached_annotations() const override { return next_.reached_annotations(); }
    RgbImage screenshot(const LayerList& layers) override;
    // Renders twice, once with the page in place of the normal screen and once to bring the normal
    // picture back, so a call costs two frames of drawing.
    std::optional<RgbImage> bank_screenshot(std::uint64_t page) override;
    std::uint16_t add_breakpoint(const debugger::BreakpointSpec& breakpoint) override {
        return next_.breakpoints.add(breakpoint);
    }
    bool add_breakpoint_with_id(const debugger::BreakpointSpec& breakpoint, std::uint16_t id) override {
        return next_.breakpoints.add_with_id(breakpoint, id);
    }
    void remove_breakpoint(std::uint16_t id) override { next_.breakpoints.remove(id); }
    std::uint16_t next_breakpoint_id() const override { return next_.breakpoints.next_id(); }
    void number_breakpoints_from(std::uint16_t id) override { next_.breakpoints.number_from(id); }
    void set_breakpoints_active(bool active) override { next_.breakpoints.set_active(active); }
    std::vector<BreakHit> execution_hits() const override {
        const std::uint16_t pc = next_.cpu.registers.pc;
        // The lookup gets the page now in the PC's slot as well as the address, so a breakpoint
        // can be tied to one page. A PC of 0x8123 is slot 4 and passes the page mapped there.
        return next_.breakpoints.paged_execution_hits(next_.memory.mmu.slots[pc >> 13], pc);
    }
    std::vector<debugger::DisasmLine> disassemble(std::uint16_t address, std::size_t count) const override {
        return next_.disassemble(address, count);
    }
    Status load_symbol_file(const Path& path) override;
    Status load_sld(std::span<const Path> paths) override;
    // Swaps in the new index and returns the old one, which lets a caller put it back later. An
    // empty optional removes the index, after which sld() returns null.
    std::optional<debugger::SldIndex> replace_sld(std::optional<debugger::SldIndex> index) override {
        return std::exchange(next_.sld, std::move(index));
    }
    // Hands out the table for changes even while it is empty, unlike symbols() below, which gives
    // null until something is loaded.
    debugger::SymbolTable& symbol_table() override { return next_.symbols; }
    // The pointer refers to the index inside the machine. Fetch it again after load_sld() or
    // replace_sld(), since those calls replace or remove what it points to.
    const debugger::SldIndex* sld() const override { return next_.sld ? &*next_.sld : nullptr; }
    const debugger::SymbolTable* symbols() const override {
        return next_.symbols.loaded() ? &next_.symbols : nullptr;
    }
    std::optional<std::uint16_t> resolve_symbol(std::string_view name) const override;

    void release_sd_images() override { next_.release_sd_images(); }
    void retake_sd_images() override { next_.retake_sd_images(); }
    std::vector<std::string> take_restore_notes() override { return next_.take_restore_notes(); }

    // The debug view (debug_view.cpp). `sld`, `symbols` and `halted` serve both interfaces.
    std::uint16_t register_value(debugger::RegisterId id) const override;
    // Const, unlike read_memory(), so it can serve call_stack() and other code that inspects the
    // machine without the right to change it.
    std::uint8_t peek(std::uint16_t address) const override { return next_.peek_mapped_byte(address); }
    std::optional<std::uint8_t> read_ram_page(std::uint16_t page, std::uint16_t offset) const override;
    std::uint8_t read_physical(std::uint16_t page, std::uint16_t offset) const override;
    std::uint32_t ram_size() const override;
    std::optional<std::uint32_t> ram_offset_at(std::uint16_t address) const override;
    // What a program would get on reading the register, which can differ from the stored byte.
    // cpu_speed() relies on this for the speed in effect.
    std::uint8_t nextreg(std::uint8_t reg) const override { return next_.nextreg_read_value(reg); }
    // The byte as it is stored, without the work that nextreg_read_value() does. The sprite clip
    // and control value and the scanline mode are taken from stored registers as well.
    std::uint8_t nextreg_raw(std::uint8_t reg) const override { return next_.nextregs[reg]; }
    bool flag(debugger::FlagIndex flag) const override;
    std::uint16_t raster_position() const override { return next_.image_line(); }
    std::uint64_t total_tstates() const override { return next_.total_tstates; }
    std::vector<debugger::PcHistoryEntry> pc_history() const override { return next_.pc_history.entries(); }
    bool has_pc_history() const override { return true; }
    std::uint64_t divmmc_state() const override;
    std::uint64_t paging_state() const override;
    bool iff1() const override { return next_.cpu.registers.iff1; }
    bool iff2() const override { return next_.cpu.registers.iff2; }
    std::uint8_t interrupt_mode() const override {
        // The cast turns the mode held in the CPU registers into the plain number the interface
        // asks for.
        return static_cast<std::uint8_t>(next_.cpu.registers.interrupt_mode);
    }
    std::optional<std::uint8_t> port_peek(std::uint16_t port) const override;
    std::optional<std::uint16_t> port_read(std::uint16_t port) const override;
    std::optional<std::uint8_t> port_latch(std::uint16_t port) const override;
    std::uint64_t copper_state() const override;
    std::array<std::uint64_t, 2> im2_counters_1() const override;
    std::array<std::uint64_t, 2> im2_counters_2() const override;
    std::array<std::uint64_t, 3> im2_counters_3() const override { return next_.irq.counters; }
    debugger::Im2OpenSource im2_open_source() const override;

private:
    // Renders the whole frame again from the current state (screenshots).
    void render_frame();

    // The whole emulated machine, owned by value. The wrapper has no other field, so nothing
    // outside it has to be updated when a state is loaded or the machine is reset.
    SpectrumNext next_;
};

}  // namespace machines::spectrum_next
