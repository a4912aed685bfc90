#pragma once
// What the 16K, 48K, 128K and +2A/+3 machines share: the CPU and the bus
// driven frame by frame, the ROM's LD-BYTES trap, the end of frame (sound,
// picture, logs), the tape deck, snapshot loading and the debugging
// services. Built once per bus; each model's file adds its constructor.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"
#include "machines/cpu_control.hpp"
#include "machines/machine.hpp"
#include "spectrum/classic_audio.hpp"
#include "spectrum/snapshot.hpp"
#include "spectrum/tape_player.hpp"
#include "spectrum/video.hpp"
#include "z80/cpu.hpp"

namespace machines {

// A 16 KB ROM image; shorter images are padded with zeros.
using RomImage = std::span<const std::uint8_t>;

// How one model differs from the others outside its bus.
struct ClassicModel {
    MachineKind kind;
    spectrum::ClassicAudioModel audio;
    bool real_time_tape;  // the 16K loads tapes through the ROM trap only
    std::span<const std::string_view> snapshot_extensions;
};

// The real-time tape of the 48K, 128K and +2A/+3 and the machine's T-state
// count, in savestate order.
struct TapeDeck {
    spectrum::TapePlayer tape_player;
    std::optional<std::string> tape_name;
    std::optional<std::filesystem::path> tape_path;
    spectrum::TapeMode tape_mode = spectrum::TapeMode::Fast;
    bool tape_playing = false;
    std::uint64_t elapsed_tstates = 0;
    std::uint64_t tape_start_tstates = 0;

    // Savestate order of the fields.
    template <class Self>
    static auto saved_fields(Self& d) {
        return std::tie(d.tape_player, d.tape_name, d.tape_path, d.tape_mode, d.tape_playing, d.elapsed_tstates,
                        d.tape_start_tstates);
    }
};

// One instruction of the core on a classic bus. Each model's source file
// holds the one copy of the core for its bus, shared by the frame loop and
// single steps.
template <class Bus>
std::uint32_t step_cpu(z80::Cpu& cpu, Bus& bus);

template <class Bus>
class ClassicMachine : public Machine {
public:
    ~ClassicMachine() override;
    ClassicMachine(const ClassicMachine&) = delete;
    ClassicMachine& operator=(const ClassicMachine&) = delete;

    // The records, for tests and savestates.
    z80::Cpu& cpu() { return cpu_; }
    const z80::Cpu& cpu() const { return cpu_; }
    Bus& bus() { return bus_; }
    const Bus& bus() const { return bus_; }
    TapeDeck& tape() { return tape_; }
    const TapeDeck& tape() const { return tape_; }

    // Identity, frame and video.
    std::string name() const override { return std::string(display_name(model_.kind)); }
    MachineKind kind() const override { return model_.kind; }
    std::span<const std::string_view> snapshot_extensions() const override { return model_.snapshot_extensions; }
    void run_frame() override;
    std::uint32_t step_instruction() override;
    void reset() override;
    std::span<const std::uint8_t> framebuffer() const override { return image_; }
    std::pair<std::size_t, std::size_t> frame_size() const override {
        return {spectrum::kClassicGeometry.image_width, spectrum::kClassicGeometry.image_height};
    }
    std::chrono::nanoseconds frame_duration() const override { return std::chrono::milliseconds(20); }
    std::uint32_t tstates_per_frame() const override { return bus_.counters.timing.tstates_per_frame(); }
    std::uint32_t frame_count() const override { return bus_.counters.frame; }
    // HALT skip-ahead, on from the start; off, every halt cycle is stepped.
    void set_halt_skip(bool on) { halt_skip_ = on; }
    std::span<const BorderChange> border_changes() const override { return bus_.ula.border_log; }

    // Audio.
    spectrum::AudioRing::Consumer configure_audio(std::uint32_t sample_rate) override;
    std::vector<std::string> audio_sources() const override { return audio_.sources(); }
    common::Result<nlohmann::ordered_json> start_audio_capture(const Path& path, std::uint8_t source,
                                                               std::uint32_t frames) override;
    std::optional<nlohmann::ordered_json> audio_capture_status() const override { return audio_.capture_status(); }
    bool audio_capture_active() const override { return audio_.capture_active(); }
    std::optional<nlohmann::ordered_json> finish_audio_capture(std::string_view reason) override {
        return audio_.finish_capture(reason);
    }

    // Input.
    // The keys with a Next extended-key entry press their matrix keys here too.
    void set_keyboard(const std::array<std::uint8_t, 8>& rows) override {
        host_keys_ = rows;
        combine_key_matrices();
    }
    void set_extended_key_matrix(const std::array<std::uint8_t, 8>& rows) override {
        extended_key_matrix_ = rows;
        combine_key_matrices();
    }
    void set_joystick1(const JoystickState& state) override { bus_.joystick = state; }
    void set_kempston_enabled(bool enabled) override { bus_.kempston_enabled = enabled; }
    void set_joystick_interface(std::uint8_t interface) override {
        bus_.joystick_interface = joystick_interface_from_byte(interface);
    }

    // Snapshots, state and views.
    Status load_snapshot_file(const Path& path) override;
    Status load_snapshot(std::string_view extension, std::span<const std::uint8_t> bytes) override;
    common::Result<Bytes> save_state(bool compress) override;
    Status load_state(std::span<const std::uint8_t> bytes) override;
    const debugger::DebugView& debug_view() const override;
    void set_pc_history(bool enabled) override { bus_.pc_history.set_recording(enabled); }

    // Tape.
    Status insert_tape(const Path& path) override;
    void set_tape_playing(bool playing) override;
    void cue_tape() override;
    Status rewind_tape() override;
    void set_tape_mode(std::uint8_t mode) override;
    std::optional<std::uint8_t> tape_mode() const override;
    std::optional<TapeStatus> tape_status() const override;
    std::optional<std::size_t> tape_queue_len() const override { return bus_.tape_queue.blocks.size(); }

    // Memory.
    Bytes read_memory(std::uint16_t address, std::uint16_t length) override {
        return read_block(bus_.memory, address, length);
    }
    void write_memory(std::uint16_t address, std::span<const std::uint8_t> bytes) override {
        write_block(bus_.memory, address, bytes);
    }
    Status set_mmu_slot(std::uint8_t slot, std::uint8_t page) override;
    Status load_page(std::uint8_t page, std::span<const std::uint8_t> bytes) override;

    void write_port(std::uint16_t port, std::uint8_t value) override;
    void set_interrupts_enabled(bool enabled) override { z80::set_interrupts_enabled(cpu_, enabled); }
    bool halted() const override { return z80::halted(cpu_); }
    void set_halted(bool on) override { z80::set_halted(cpu_, on); }
    void set_iff(bool iff1, bool iff2) override { z80::set_iff(cpu_, iff1, iff2); }

    // Debugging.
    std::uint16_t pc() const override { return cpu_.registers.pc; }
    RegisterSnapshot registers() const override;
    void set_register(std::uint8_t index, std::uint16_t value) override;
    std::optional<BreakHit> take_break_hit() override;
    std::optional<nlohmann::json> dev_view(std::string_view name) const override;
    RgbImage screenshot(const LayerList& layers) override;
    std::optional<RgbImage> bank_screenshot(std::uint64_t page) override;
    std::uint16_t add_breakpoint(const debugger::BreakpointSpec& breakpoint) override { return bus_.breakpoints.add(breakpoint); }
    bool add_breakpoint_with_id(const debugger::BreakpointSpec& breakpoint, std::uint16_t id) override {
        return bus_.breakpoints.add_with_id(breakpoint, id);
    }
    void remove_breakpoint(std::uint16_t id) override { bus_.breakpoints.remove(id); }
    std::uint16_t next_breakpoint_id() const override { return bus_.breakpoints.next_id(); }
    void number_breakpoints_from(std::uint16_t id) override { bus_.breakpoints.number_from(id); }
    void set_breakpoints_active(bool active) override { bus_.breakpoints.set_active(active); }
    std::vector<BreakHit> execution_hits() const override;
    std::vector<debugger::DisasmLine> disassemble(std::uint16_t address, std::size_t count) const override;
    Status load_symbol_file(const Path& path) override;
    Status load_sld(std::span<const Path> paths) override;
    std::optional<debugger::SldIndex> replace_sld(std::optional<debugger::SldIndex> index) override {
        return std::exchange(sld_, std::move(index));
    }
    debugger::SymbolTable& symbol_table() override { return symbols_; }
    const debugger::SldIndex* sld() const override { return sld_ ? &*sld_ : nullptr; }
    const debugger::SymbolTable* symbols() const override { return symbols_.loaded() ? &symbols_ : nullptr; }
    std::optional<std::uint16_t> resolve_symbol(std::string_view name) const override;
    std::optional<std::uint8_t> bank_at(std::uint16_t address) const override { return bank_of(address); }

protected:
    ClassicMachine(const ClassicModel& model, std::span<const RomImage> roms);

private:
    class View;

    // Out of line: the run loop calls it only where a breakpoint bit is set.
    [[gnu::noinline]] bool stops_at_breakpoint(std::optional<std::uint16_t>& resume_at);
    std::uint8_t bank_of(std::uint16_t address) const;
    bool halt_skip_possible(bool real_tape) const;
    bool ld_bytes_paged() const;
    bool rom_trap_armed() const;
    void serve_rom_trap();
    void start_cued_tape(std::string_view loader);
    void stop_tape_at_block();
    void stop_tape_at_end();
    void feed_tape_edges(std::uint32_t now);
    void end_frame();
    void render();
    std::span<const std::uint8_t> screen() const;
    std::uint8_t displayed_bank() const;
    spectrum::Ay* ay();
    void set_snapshot_registers(const spectrum::SnapshotRegisters& snapshot);
    Status install_tape(const Path& path);
    void combine_key_matrices() {
        for (std::size_t row = 0; row < host_keys_.size(); ++row) {
            bus_.ula.keyboard[row] = static_cast<std::uint8_t>(host_keys_[row] & extended_key_matrix_[row]);
        }
    }

    ClassicModel model_;
    z80::Cpu cpu_;
    Bus bus_;
    TapeDeck tape_;
    spectrum::ClassicAudio audio_;
    std::vector<std::uint8_t> image_;
    spectrum::UlaImageCache image_cache_{spectrum::kClassicGeometry};  // what image_ holds
    // The two matrices last handed in; the ULA port reads them ANDed.
    std::array<std::uint8_t, 8> host_keys_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::array<std::uint8_t, 8> extended_key_matrix_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool frame_begun_ = false;                // the frame's tape edges went to the beeper
    bool tape_cued_ = false;                  // a tape loader starts a stopped tape
    bool told_real_time_only_ = false;        // the tape's refusal of fast mode was logged
    bool told_trap_only_ = false;             // the 16K's answer to real-time loading was logged
    std::optional<std::uint16_t> skip_once_;  // the breakpoint the last run stopped at
    bool halt_skip_ = true;
    debugger::SymbolTable symbols_;
    std::optional<debugger::SldIndex> sld_;
    std::unique_ptr<View> view_;
};

}  // namespace machines
