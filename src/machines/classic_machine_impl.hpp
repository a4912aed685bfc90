#pragma once
// The body of ClassicMachine, included once by each model's source file,
// which instantiates it for its bus.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "debugger/disassembler.hpp"
#include "machines/classic_halt_skip.hpp"
#include "machines/classic_machine.hpp"
#include "machines/dev_views.hpp"
#include "machines/register_snapshot.hpp"
#include "machines/symbol_lookup.hpp"
#include "spectrum/contention.hpp"
#include "machines/state/savestate.hpp"
#include "z80/cpu_state.hpp"
#include "z80/core.hpp"

namespace machines {

namespace classic {

// Buses with the 128K's paged memory.
template <class Bus>
concept Banked = requires(const Bus& bus) { bus.memory.display_bank(); };

template <class Bus>
concept HasUlaPlus = requires(const Bus& bus) { bus.ulaplus; };

// The +2A/+3 bus, whose +3 flag ends the savestate payload.
template <class Bus>
concept HasPlus3Flag = requires(const Bus& bus) { bus.is_plus3; };

// Payload bytes beyond the memory: the records and a little tape.
inline constexpr std::size_t kStateRecordReserve = 4096;

inline constexpr std::uint16_t kLdBytes = 0x0556;
inline constexpr std::array<std::uint8_t, 4> kLdBytesSignature{0x14, 0x08, 0x15, 0xF3};

inline constexpr std::uint64_t kMaxTapeFile = 16u << 20;

// ULA port reads within one frame, with interrupts disabled, that tell a tape
// loader waiting for a signal. Loaders (the ROM's and games' own) read the
// port a thousand times a frame and more, all with interrupts off; a
// keyboard scan in an interrupt handler reads it a few times, and a program
// waiting for a key in a tight loop keeps interrupts on.
inline constexpr std::uint32_t kLoaderPolls = 256;

inline const common::log::Logger& frame_log() {
    static const common::log::Logger logger = common::log::get("machines::classic_machine");
    return logger;
}

}  // namespace classic

template <class Bus>
[[gnu::noinline]] std::uint32_t step_cpu(z80::Cpu& cpu, Bus& bus) {
    return z80::step(cpu, bus);
}

// The machine as the debugger sees it.
template <class Bus>
class ClassicMachine<Bus>::View final : public debugger::DebugView {
public:
    explicit View(const ClassicMachine& machine) : m_(machine) {}

    std::uint16_t register_value(debugger::RegisterId id) const override {
        return m_.registers().value(id);
    }
    std::uint8_t peek(std::uint16_t address) const override { return m_.bus_.memory.read(address); }
    std::optional<std::uint8_t> read_ram_page(std::uint16_t, std::uint16_t) const override { return std::nullopt; }
    std::uint8_t read_physical(std::uint16_t, std::uint16_t) const override { return 0xFF; }
    std::uint32_t ram_size() const override { return 0; }
    std::optional<std::uint32_t> ram_offset_at(std::uint16_t address) const override {
        return m_.bus_.memory.ram_offset(address);
    }
    std::uint8_t nextreg(std::uint8_t) const override { return 0xFF; }
    std::uint8_t nextreg_raw(std::uint8_t) const override { return 0xFF; }
    bool flag(debugger::FlagIndex flag) const override {
        return ((m_.cpu_.registers.f() >> debugger::flag_bit(flag)) & 1) != 0;
    }
    // The picture's line under the beam, 0 above the picture and its height
    // below it: the display's first line is frame line 64.
    std::uint16_t raster_position() const override {
        const UlaCounters& beam = m_.bus_.counters;
        const std::int64_t line = std::int64_t{beam.frame_tstate() / beam.timing.tstates_per_line()} +
                                  spectrum::kClassicGeometry.top_border -
                                  spectrum::ContentionTiming::kFirstContendedLine;
        return static_cast<std::uint16_t>(
            std::clamp<std::int64_t>(line, 0, spectrum::kClassicGeometry.image_height));
    }
    std::uint64_t total_tstates() const override {
        const UlaCounters& beam = m_.bus_.counters;
        return std::uint64_t{beam.frame} * beam.timing.tstates_per_frame() + beam.frame_tstate();
    }
    std::vector<debugger::PcHistoryEntry> pc_history() const override { return m_.bus_.pc_history.entries(); }
    bool has_pc_history() const override { return true; }
    std::uint64_t divmmc_state() const override { return 0; }
    std::uint64_t paging_state() const override { return 0; }
    const debugger::SldIndex* sld() const override { return m_.sld(); }
    const debugger::SymbolTable* symbols() const override { return m_.symbols(); }
    bool iff1() const override { return m_.cpu_.registers.iff1; }
    bool iff2() const override { return m_.cpu_.registers.iff2; }
    std::uint8_t interrupt_mode() const override {
        return static_cast<std::uint8_t>(m_.cpu_.registers.interrupt_mode);
    }
    bool halted() const override { return z80::halted(m_.cpu_); }
    std::optional<std::uint8_t> port_peek(std::uint16_t) const override { return std::nullopt; }
    std::optional<std::uint16_t> port_read(std::uint16_t) const override { return std::nullopt; }
    std::optional<std::uint8_t> port_latch(std::uint16_t port) const override {
        if constexpr (classic::Banked<Bus>) {
            const BankedMemory& memory = m_.bus_.memory;
            if (m_.model_.kind == MachineKind::Spectrum128K) return port_latch_128k(port, memory.port_7ffd());
            return port_latch_plus2a(port, memory.port_7ffd(), memory.port_1ffd());
        }
        return std::nullopt;
    }
    std::uint64_t copper_state() const override { return 0; }
    std::array<std::uint64_t, 2> im2_counters_1() const override { return {0, 0}; }
    std::array<std::uint64_t, 2> im2_counters_2() const override { return {0, 0}; }
    std::array<std::uint64_t, 3> im2_counters_3() const override { return {0, 0, 0}; }
    debugger::Im2OpenSource im2_open_source() const override { return {}; }

private:
    const ClassicMachine& m_;
};

template <class Bus>
ClassicMachine<Bus>::ClassicMachine(const ClassicModel& model, std::span<const RomImage> roms)
    : model_(model),
      audio_(model.audio),
      image_(spectrum::kClassicImageBytes, 0),
      view_(std::make_unique<View>(*this)) {
    auto& rom = bus_.memory.rom;
    for (std::size_t i = 0; i < roms.size() && i * kBankSize < rom.size(); ++i) {
        const std::size_t length = std::min(roms[i].size(), kBankSize);
        std::copy_n(roms[i].begin(), length, rom.begin() + i * kBankSize);
    }
    bus_.registers = &cpu_.registers;
    reset();
}

template <class Bus>
ClassicMachine<Bus>::~ClassicMachine() = default;

template <class Bus>
const debugger::DebugView& ClassicMachine<Bus>::debug_view() const {
    return *view_;
}

// ---- Frame -------------------------------------------------------------

// Runs until an instruction completes the frame, which then ends. A stop
// (breakpoint, watchpoint, register compare) leaves the frame open: beam,
// frame clock, logs and tape time carry on at the next call.
template <class Bus>
void ClassicMachine<Bus>::run_frame() {
    const auto playing_real_time = [this] {
        return model_.real_time_tape && tape_.tape_mode == spectrum::TapeMode::Real && tape_.tape_playing;
    };
    bool real_tape = playing_real_time();
    if (!frame_begun_) {
        frame_begun_ = true;
        if (real_tape) feed_tape_edges(0);
    }

    debugger::Breakpoints& breakpoints = bus_.breakpoints;
    // Resuming at the breakpoint that stopped the last run executes its
    // instruction once. The breakpoints do not change during a run, so the
    // first check at that PC is the first instruction's.
    std::optional<std::uint16_t> resume_at = std::exchange(skip_once_, std::nullopt);
    if (resume_at != cpu_.registers.pc) resume_at.reset();
    for (;;) {
        const std::uint16_t pc = cpu_.registers.pc;
        if (breakpoints.may_break_at(pc) && z80::instruction_next(cpu_) && stops_at_breakpoint(resume_at)) return;
        if (pc == classic::kLdBytes) [[unlikely]] {
            if (rom_trap_armed()) {
                serve_rom_trap();
                continue;
            }
            if (tape_cued_ && !tape_.tape_playing && ld_bytes_paged()) {
                start_cued_tape("the ROM's tape loader");
                real_tape = playing_real_time();
            }
        }
        step_cpu(cpu_, bus_);
        if (real_tape) {
            bus_.ula.ear_in =
                tape_.tape_player.advance(tape_.elapsed_tstates + bus_.clock - tape_.tape_start_tstates);
            if (tape_.tape_player.stop_reached) [[unlikely]] {
                stop_tape_at_block();
                real_tape = false;
            } else if (tape_.tape_player.end_reached) [[unlikely]] {
                stop_tape_at_end();
                real_tape = false;
            }
        }
        if (bus_.pending_hit) break;
        if (breakpoints.is_armed(debugger::BreakKind::RegisterCompare)) {
            if (const auto hit = breakpoints.check_register_compares(registers())) {
                bus_.pending_hit = hit;
                break;
            }
        }
        if (bus_.counters.frame_complete) break;
        if (z80::halted(cpu_) && halt_skip_possible(real_tape)) skip_halt_cycles(cpu_, bus_);
    }
    // Every exit here follows an instruction, so the flag is this run's.
    if (bus_.counters.frame_complete) end_frame();
}

// Whether an execution breakpoint at PC stops the run; the one the run
// resumed at lets its instruction run once.
template <class Bus>
bool ClassicMachine<Bus>::stops_at_breakpoint(std::optional<std::uint16_t>& resume_at) {
    const std::uint16_t pc = cpu_.registers.pc;
    if (resume_at == pc) {
        resume_at.reset();
        classic::frame_log()->debug("bp: skip-once consumed at ${:04X}", pc);
        return false;
    }
    auto hit = bus_.breakpoints.find_execution(pc);
    if (!hit && bus_.breakpoints.is_armed(debugger::BreakKind::ExecutePaged)) hit = bus_.breakpoints.find_banked_execution(bank_of(pc), pc);
    if (!hit) return false;
    if (!bus_.pending_hit) bus_.pending_hit = hit;
    skip_once_ = pc;
    return true;
}

template <class Bus>
std::vector<BreakHit> ClassicMachine<Bus>::execution_hits() const {
    const std::uint16_t pc = cpu_.registers.pc;
    return bus_.breakpoints.banked_execution_hits(bank_of(pc), pc);
}

// ROM 0 and RAM 1 unpaged; RAM 0-7 and ROM 8 + the 0x7FFD ROM bit paged.
template <class Bus>
std::uint8_t ClassicMachine<Bus>::bank_of(std::uint16_t address) const {
    if constexpr (classic::Banked<Bus>) {
        const std::uint8_t bank = bus_.memory.bank_at(address);
        if (bank != BankedMemory::kRomBank) return bank;
        return static_cast<std::uint8_t>(8 + ((bus_.memory.port_7ffd() >> 4) & 1));
    }
    return address < 0x4000 ? 0 : 1;
}

// What DeZog names in a slot: the 8 KB page there, or 254/255 for the ROM.
// Only the 128K's family pages, and only 0xC000, a 16 KB bank at a time.
template <class Bus>
Status ClassicMachine<Bus>::set_mmu_slot(std::uint8_t slot, std::uint8_t page) {
    constexpr std::uint8_t kFirstRomPage = 254;
    if (slot > 7) return no_such_slot(*this, slot);
    const bool rom = page >= kFirstRomPage;
    if (!rom && bus_.memory.ram_page(page).empty()) return no_such_bank(*this, page);
    const auto address = static_cast<std::uint16_t>(slot * kPageSize);
    const std::optional<std::uint32_t> held = bus_.memory.ram_offset(address);
    const bool has_rom = !held && address < 0x4000;
    if (rom ? has_rom : held && *held / kPageSize == page) return common::success();
    const std::string holding = held ? fmt::format("bank {}", *held / kPageSize) : has_rom ? "the ROM" : "no memory";
    if constexpr (classic::Banked<Bus>) {
        if (slot < 6 || rom) {
            return common::Error(fmt::format("the {} pages only RAM into slots 6 and 7: slot {} holds {}", name(),
                                             slot, holding));
        }
        if (page % 2 != slot % 2) {
            return common::Error(fmt::format("slot {} takes the {} half of a 16 KB bank, an {} bank, not bank {}",
                                             slot, slot == 6 ? "lower" : "upper", slot == 6 ? "even" : "odd", page));
        }
        if (bus_.memory.paging_locked()) return common::Error(fmt::format("the {}'s paging is locked", name()));
        if (bus_.memory.special_paging()) {
            return common::Error(fmt::format("the {} is in its special paging mode", name()));
        }
        write_port(0x7FFD, static_cast<std::uint8_t>((bus_.memory.port_7ffd() & 0xF8) | page / 2));
        return common::success();
    } else {
        return common::Error(fmt::format("the {} has no paging: slot {} holds {}", name(), slot, holding));
    }
}

template <class Bus>
Status ClassicMachine<Bus>::load_page(std::uint8_t page, std::span<const std::uint8_t> bytes) {
    const std::span<std::uint8_t> target = bus_.memory.ram_page(page);
    if (target.empty()) return no_such_bank(*this, page);
    if (auto sized = check_page_size(bytes.size()); !sized) return sized;
    std::ranges::copy(bytes, target.begin());
    return common::success();
}

// A client's port write does what the CPU's OUT would; it trips no port
// watch.
template <class Bus>
void ClassicMachine<Bus>::write_port(std::uint16_t port, std::uint8_t value) {
    z80::BusHandle handle{};
    const std::optional<debugger::BreakHit> pending = bus_.pending_hit;
    bus_.write_port(handle, port, value);
    bus_.pending_hit = pending;
}

// Whether the halt cycles ahead can be skipped: nothing looks at single
// steps, the ROM trap does not wait at PC, and no interrupt is due.
template <class Bus>
bool ClassicMachine<Bus>::halt_skip_possible(bool real_tape) const {
    return halt_skip_ && z80::idle_in_halt(cpu_) && !bus_.int_line && !real_tape && !bus_.pending_hit &&
           bus_.breakpoints.armed_kinds() == 0 && !bus_.pc_history.recording() &&
           cpu_.registers.pc != classic::kLdBytes;
}

template <class Bus>
std::uint32_t ClassicMachine<Bus>::step_instruction() {
    skip_once_.reset();
    const std::uint32_t tstates = step_cpu(cpu_, bus_);
    if (bus_.counters.frame_complete) end_frame();
    return tstates;
}

// Whether the 48K ROM's LD-BYTES is what runs at its address: on the banked
// models the paged memory must begin it with its first four bytes.
template <class Bus>
bool ClassicMachine<Bus>::ld_bytes_paged() const {
    if constexpr (classic::Banked<Bus>) {
        for (std::uint16_t i = 0; i < classic::kLdBytesSignature.size(); ++i) {
            if (bus_.memory.read(classic::kLdBytes + i) != classic::kLdBytesSignature[i]) return false;
        }
    }
    return true;
}

template <class Bus>
bool ClassicMachine<Bus>::rom_trap_armed() const {
    if (bus_.tape_queue.blocks.empty()) return false;
    if (!model_.real_time_tape) return true;
    return tape_.tape_mode == spectrum::TapeMode::Fast && ld_bytes_paged();
}

// A loader waits for the tape's first edge: playback starts here, and the
// beeper hears the rest of the frame's edges (all of the next frame's,
// between frames).
template <class Bus>
void ClassicMachine<Bus>::start_cued_tape(std::string_view loader) {
    if (!tape_.tape_path || tape_.tape_player.ended()) return;
    set_tape_playing(true);
    classic::frame_log()->info("tape: {} started {} at frame {}", loader, tape_.tape_name.value_or("the tape"),
                               frame_count());
    if (tape_.tape_mode == spectrum::TapeMode::Real && frame_begun_) feed_tape_edges(bus_.clock);
}

// The tape has reached a stop block: the deck stops, and the tape goes on
// after the block when it starts again (Play, or the cue).
template <class Bus>
void ClassicMachine<Bus>::stop_tape_at_block() {
    tape_.tape_player.pass_stop();
    set_tape_playing(false);
    classic::frame_log()->info("tape: {} stopped at a stop block at frame {}", tape_.tape_name.value_or("the tape"),
                               frame_count());
}

// The tape has played to its end: the deck stops there, as a cassette deck
// does, until it is rewound.
template <class Bus>
void ClassicMachine<Bus>::stop_tape_at_end() {
    set_tape_playing(false);
    classic::frame_log()->info("tape: {} played to its end at frame {}", tape_.tape_name.value_or("the tape"),
                               frame_count());
}

// Hands the beeper the tape's edges from now, frame T-state `now`, to the
// end of the frame, without playing them.
template <class Bus>
void ClassicMachine<Bus>::feed_tape_edges(std::uint32_t now) {
    if (bus_.beeper == nullptr) return;
    const std::uint64_t base = tape_.elapsed_tstates + bus_.clock - tape_.tape_start_tstates;
    spectrum::Beeper& beeper = *bus_.beeper;
    tape_.tape_player.for_each_edge_before(base + tstates_per_frame() - now, [&](const spectrum::TapeEdge& edge) {
        beeper.set_tape_input(edge.level, now + static_cast<std::uint32_t>(edge.time > base ? edge.time - base : 0));
    });
}

// LD-BYTES served from the tape queue: no time passes, nothing is logged.
template <class Bus>
void ClassicMachine<Bus>::serve_rom_trap() {
    z80::Registers& r = cpu_.registers;
    const auto& memory = bus_.memory;
    const auto return_address =
        static_cast<std::uint16_t>(memory.read(r.sp) | memory.read(static_cast<std::uint16_t>(r.sp + 1)) << 8);
    r.sp = static_cast<std::uint16_t>(r.sp + 2);
    const bool carry = spectrum::serve_ld_bytes(bus_.tape_queue, r.a(), (r.f() & z80::flag::C) != 0, r.ix, r.de,
                                                [this](std::uint16_t address, std::uint8_t value) {
                                                    bus_.memory.write(address, value);
                                                });
    // The player keeps pace, so the status and a switch to real-time
    // loading go on after the block the trap read.
    if (model_.real_time_tape) tape_.tape_player.pass_tap_block();
    r.set_f(static_cast<std::uint8_t>(carry ? r.f() | z80::flag::C : r.f() & ~z80::flag::C));
    if (return_address != r.pc) {
        r.pc = return_address;
        restart_instruction(cpu_);
    }
}

template <class Bus>
void ClassicMachine<Bus>::end_frame() {
    audio_.end_frame(ay(), bus_.counters.frame);
    if (model_.real_time_tape) tape_.elapsed_tstates += tstates_per_frame();
    if constexpr (requires { bus_.fdc; }) bus_.fdc.end_frame();  // drive activity countdown
    // The T-states the last instruction ran past the frame's end count in
    // the new frame, in step with the beam.
    bus_.clock = bus_.counters.frame_tstate();
    bus_.frame_tstate = 0;
    render();
    bus_.ula.restart_logs();
    frame_begun_ = false;
    // A loader of the program's own polls EAR for a tape that waits for
    // LD-BYTES.
    const std::uint32_t polls = std::exchange(bus_.polls_without_interrupts, 0);
    if (polls >= classic::kLoaderPolls && tape_cued_ && !tape_.tape_playing &&
        tape_.tape_mode == spectrum::TapeMode::Real) {
        start_cued_tape("a loader polling EAR");
    }
}

template <class Bus>
void ClassicMachine<Bus>::render() {
    const spectrum::UlaPlusPalette* ulaplus = nullptr;
    if constexpr (classic::HasUlaPlus<Bus>) {
        if (bus_.ulaplus.mode) ulaplus = &bus_.ulaplus.palette;
    }
    const UlaTiming& timing = bus_.counters.timing;
    const spectrum::UlaFrameInput<std::vector<BorderChange>, std::vector<AttributeWrite>> input{
        screen(),
        displayed_bank(),
        bus_.ula.border_log,
        bus_.ula.attribute_log,
        timing.tstates_per_line(),
        timing.active_start_in_line,
        static_cast<std::uint8_t>(bus_.counters.frame),
        ulaplus,
        nullptr,
        {},
        &image_cache_,
    };
    spectrum::render_ula_frame(image_, spectrum::kClassicGeometry, input, 0,
                               spectrum::kClassicGeometry.image_height);
}

template <class Bus>
std::span<const std::uint8_t> ClassicMachine<Bus>::screen() const {
    if constexpr (classic::Banked<Bus>) {
        return bus_.memory.bank(bus_.memory.display_bank());
    } else {
        return bus_.memory.ram;
    }
}

template <class Bus>
std::uint8_t ClassicMachine<Bus>::displayed_bank() const {
    if constexpr (classic::Banked<Bus>) return bus_.memory.display_bank();
    return 5;
}

template <class Bus>
spectrum::Ay* ClassicMachine<Bus>::ay() {
    if constexpr (HasAy<Bus>) return &bus_.ay;
    return nullptr;
}

// Power-on state; ROMs, media, breakpoints, debugger data, settings and the
// audio path stay.
template <class Bus>
void ClassicMachine<Bus>::reset() {
    z80::reset(cpu_);
    bus_.reset();
    std::fill(image_.begin(), image_.end(), 0);
    image_cache_.clear();
}

// ---- Audio -------------------------------------------------------------

template <class Bus>
spectrum::AudioRing::Consumer ClassicMachine<Bus>::configure_audio(std::uint32_t sample_rate) {
    auto consumer = audio_.configure(sample_rate, ay());
    bus_.beeper = audio_.beeper();
    return consumer;
}

template <class Bus>
common::Result<nlohmann::ordered_json> ClassicMachine<Bus>::start_audio_capture(const Path& path,
                                                                                std::uint8_t source,
                                                                                std::uint32_t frames) {
    auto status = audio_.start_capture(path, source, frames, frame_count(), ay());
    bus_.beeper = audio_.beeper();
    return status;
}

// ---- Tape --------------------------------------------------------------

template <class Bus>
Status ClassicMachine<Bus>::insert_tape(const Path& path) {
    if (!model_.real_time_tape) {
        auto bytes = common::read_file(path, classic::kMaxTapeFile);
        if (!bytes) return bytes.take_error().context("failed to read TAP: " + path.string());
        auto blocks = spectrum::tape_extension(path) == "tzx" ? spectrum::tzx_trap_blocks(*bytes)
                                                              : spectrum::tap::parse(*bytes);
        if (!blocks) return blocks.take_error();
        for (auto& block : *blocks) bus_.tape_queue.blocks.push_back(std::move(block));
        return {};
    }
    return install_tape(path);
}

// Installs a tape only as a whole: a failure leaves the current one alone.
template <class Bus>
Status ClassicMachine<Bus>::install_tape(const Path& path) {
    const std::string extension = spectrum::tape_extension(path);
    auto bytes = common::read_file(path, classic::kMaxTapeFile);
    if (!bytes) return bytes.take_error();
    auto loaded = spectrum::load_tape(extension, *bytes, model_.audio.clock_hz,
                                      model_.kind == MachineKind::Spectrum48K);
    if (!loaded) return loaded.take_error();
    tape_.tape_name = spectrum::tape_file_name(path);
    tape_.tape_path = path;
    if (loaded->trap_blocks) {
        auto& queue = bus_.tape_queue.blocks;
        queue.assign(std::make_move_iterator(loaded->trap_blocks->begin()),
                     std::make_move_iterator(loaded->trap_blocks->end()));
        if (model_.kind == MachineKind::Spectrum128K) {
            common::log::get("machines::spectrum128k")->debug("tape: queued {} TAP blocks", queue.size());
        }
    }
    tape_.tape_player = std::move(loaded->player);
    tape_.tape_mode = loaded->mode;
    tape_.tape_playing = loaded->playing && !tape_cued_;
    tape_.tape_start_tstates = tape_.elapsed_tstates;
    told_real_time_only_ = false;
    return {};
}

template <class Bus>
void ClassicMachine<Bus>::set_tape_playing(bool playing) {
    if (!model_.real_time_tape) return;
    if (playing && !tape_.tape_playing) {
        tape_.tape_start_tstates = tape_.tape_player.start_to_resume_at(tape_.elapsed_tstates + bus_.clock);
    }
    tape_.tape_playing = playing;
}

template <class Bus>
void ClassicMachine<Bus>::cue_tape() {
    if (!model_.real_time_tape) return;
    tape_.tape_playing = false;
    tape_cued_ = true;
    if (tape_.tape_path) {
        classic::frame_log()->info("tape: {} starts when a tape loader runs", tape_.tape_name.value_or("the tape"));
    }
}

template <class Bus>
Status ClassicMachine<Bus>::rewind_tape() {
    if (!model_.real_time_tape || !tape_.tape_path) return {};
    const Path path = *tape_.tape_path;
    Status status = install_tape(path);
    if (status) tape_.tape_playing = false;
    return status;
}

template <class Bus>
void ClassicMachine<Bus>::set_tape_mode(std::uint8_t mode) {
    if (!model_.real_time_tape) {
        if (mode == static_cast<std::uint8_t>(spectrum::TapeMode::Real) && !std::exchange(told_trap_only_, true)) {
            classic::frame_log()->warn("tape: the 16K loads tapes by the ROM trap only; real-time loading does not apply");
        }
        return;
    }
    if (mode > 1) return;
    auto new_mode = static_cast<spectrum::TapeMode>(mode);
    if (new_mode == spectrum::TapeMode::Fast && tape_.tape_player.real_time_only()) {
        if (!std::exchange(told_real_time_only_, true)) {
            classic::frame_log()->warn("tape: {} holds blocks the ROM trap cannot load; it loads in real time",
                                       tape_.tape_name.value_or("the tape"));
        }
        new_mode = spectrum::TapeMode::Real;
    }
    if (new_mode == spectrum::TapeMode::Real && tape_.tape_mode == spectrum::TapeMode::Fast) {
        tape_.tape_start_tstates = tape_.tape_player.start_to_resume_at(tape_.elapsed_tstates + bus_.clock);
    }
    tape_.tape_mode = new_mode;
}

template <class Bus>
std::optional<std::uint8_t> ClassicMachine<Bus>::tape_mode() const {
    if (!model_.real_time_tape) return std::nullopt;
    return static_cast<std::uint8_t>(tape_.tape_mode);
}

template <class Bus>
std::optional<TapeStatus> ClassicMachine<Bus>::tape_status() const {
    if (!model_.real_time_tape || !tape_.tape_name || tape_.tape_player.total_edges == 0) return std::nullopt;
    return TapeStatus{*tape_.tape_name, tape_.tape_player.progress(), tape_.tape_player.seconds_left(),
                      tape_.tape_playing};
}

// ---- Snapshots and state ----------------------------------------------

template <class Bus>
Status ClassicMachine<Bus>::load_snapshot_file(const Path& path) {
    const std::string extension = spectrum::snapshot::path_extension(path).value_or("");
    // The extension and the size first: nothing larger than a snapshot is read.
    auto largest = spectrum::snapshot::largest_file_size(extension);
    if (!largest) return largest.take_error();
    auto bytes = common::read_file(path, *largest);
    if (!bytes) return bytes.take_error();
    return load_snapshot(extension, *bytes);
}

template <class Bus>
Status ClassicMachine<Bus>::load_snapshot(std::string_view extension, std::span<const std::uint8_t> bytes) {
    const std::string type = spectrum::snapshot::normalise_extension(extension);
    auto& memory = bus_.memory;
    if constexpr (classic::Banked<Bus>) {
        const bool plus2a = model_.kind != MachineKind::Spectrum128K;
        // The special all-RAM mode goes; disk motor and printer bits stay.
        const std::uint8_t port_1ffd = plus2a ? static_cast<std::uint8_t>(memory.port_1ffd() & ~0x01) : 0;
        if (auto record = spectrum::snapshot::load_into_128k(type, bytes)) {
            std::copy(record->ram.begin(), record->ram.end(), memory.ram.begin());
            memory.set_paging(record->port_7ffd, port_1ffd, (record->port_7ffd & 0x20) != 0);
            set_snapshot_registers(*record);
            return {};
        }
        auto record = spectrum::snapshot::load_into_48k(type, bytes);
        if (!record) return record.take_error();
        // The 48 BASIC ROM, paging locked: ROM 1 on the 128K, ROM 3 on the +2A/+3.
        memory.set_paging(0x30, plus2a ? static_cast<std::uint8_t>(port_1ffd | 0x04) : 0, true);
        write_block(memory, 0x4000, record->ram);
        set_snapshot_registers(*record);
        return {};
    } else {
        if (model_.kind == MachineKind::Spectrum16K && type == "sna") {
            return common::Error(
                "SNA snapshots are not supported on the 16K Spectrum (format always contains 48K of RAM)");
        }
        auto record = spectrum::snapshot::load_into_48k(type, bytes);
        if (!record) return record.take_error();
        std::copy_n(record->ram.begin(), memory.ram.size(), memory.ram.begin());
        set_snapshot_registers(*record);
        return {};
    }
}

template <class Bus>
void ClassicMachine<Bus>::set_snapshot_registers(const spectrum::SnapshotRegisters& s) {
    z80::Registers& r = cpu_.registers;
    const std::uint16_t old_pc = r.pc;
    load_snapshot_registers(cpu_, s);
    r.pc = s.pc;
    if (r.pc != old_pc) restart_instruction(cpu_);

    bus_.ula.border = s.border & 7;
    bus_.ula.restart_logs();
    bus_.clock = 0;
    bus_.frame_tstate = 0;
    bus_.counters.reset(bus_.counters.timing);
}

// Payload: the CPU element, the bus record, then on the models with a
// real-time tape the tape fields (and the +3 flag on the +2A/+3).
template <class Bus>
common::Result<Bytes> ClassicMachine<Bus>::save_state(bool compress) {
    Bytes payload;
    payload.reserve(sizeof(bus_.memory) + classic::kStateRecordReserve);
    StateEncoder out(payload);
    cpu_.serialize(out.writer(), bus_.int_line, bus_.clock);
    out.fields(Bus::saved_fields(bus_));
    if (model_.real_time_tape) out.fields(TapeDeck::saved_fields(tape_));
    if constexpr (classic::HasPlus3Flag<Bus>) out.put(bus_.is_plus3);
    if (out.error()) return *out.error();
    return state::pack_savestate(savestate_marker(model_.kind), std::move(payload), compress);
}

// Decodes everything into fresh records first; the machine changes only once
// the whole payload decoded.
template <class Bus>
Status ClassicMachine<Bus>::load_state(std::span<const std::uint8_t> bytes) {
    auto payload = state::unpack_savestate(bytes, savestate_marker(model_.kind));
    if (!payload) return payload.take_error();

    common::StateReader in(payload->bytes, payload->version);
    StateDecoder decoder(in, Bus::kRules);
    auto cpu = z80::Cpu::deserialize(in);
    auto bus = std::make_unique<Bus>();
    decoder.fields(Bus::saved_fields(*bus));
    TapeDeck tape;
    if (model_.real_time_tape) decoder.fields(TapeDeck::saved_fields(tape));
    if constexpr (classic::HasPlus3Flag<Bus>) {
        const bool plus3 = in.boolean();
        if (in.ok() && plus3 != bus_.is_plus3) {
            in.fail(std::string("savestate's +3 flag is ") + (plus3 ? "set" : "clear") +
                    ", but the current machine is " + name());
        }
    }
    if (!cpu) return cpu.take_error();
    if (!in.ok()) return in.error();
    if (in.remaining() != 0) {
        return common::Error(std::to_string(in.remaining()) + " bytes after the end of the " + name() + "'s state");
    }

    cpu_ = cpu->cpu;
    bus_.int_line = cpu->int_active;
    bus_.clock = cpu->frame_ts;
    move_fields(Bus::saved_fields(bus_), Bus::saved_fields(*bus));
    bus_.pending_hit.reset();
    bus_.ula.restart_logs();
    skip_once_.reset();
    if (model_.real_time_tape) tape_ = std::move(tape);
    return {};
}

// ---- Debugging ---------------------------------------------------------

template <class Bus>
RegisterSnapshot ClassicMachine<Bus>::registers() const {
    return register_snapshot(cpu_);
}

template <class Bus>
void ClassicMachine<Bus>::set_register(std::uint8_t index, std::uint16_t value) {
    machines::set_register(cpu_, index, value);
}

template <class Bus>
std::optional<BreakHit> ClassicMachine<Bus>::take_break_hit() {
    const std::optional<BreakHit> hit = bus_.pending_hit;
    bus_.pending_hit.reset();
    return hit;
}

template <class Bus>
std::optional<nlohmann::json> ClassicMachine<Bus>::dev_view(std::string_view name) const {
    if (name != "overlays") return std::nullopt;
    return overlays_view(model_.kind);
}

template <class Bus>
RgbImage ClassicMachine<Bus>::screenshot(const LayerList&) {
    return {spectrum::kClassicGeometry.image_width, spectrum::kClassicGeometry.image_height, image_};
}

template <class Bus>
std::optional<RgbImage> ClassicMachine<Bus>::bank_screenshot(std::uint64_t page) {
    if (page > 0xFF) return std::nullopt;
    const std::span<const std::uint8_t> screen = bus_.memory.ram_page(static_cast<std::uint8_t>(page));
    if (screen.empty()) return std::nullopt;
    const std::vector<AttributeWrite> no_writes;
    const spectrum::UlaFrameInput<std::vector<BorderChange>, std::vector<AttributeWrite>> input{
        screen, displayed_bank(), bus_.ula.border_log, no_writes, bus_.counters.timing.tstates_per_line(),
        bus_.counters.timing.active_start_in_line, static_cast<std::uint8_t>(bus_.counters.frame),
    };
    std::vector<std::uint8_t> picture(spectrum::kClassicImageBytes, 0);
    spectrum::render_ula_frame(picture, spectrum::kClassicGeometry, input, 0, spectrum::kClassicGeometry.image_height);
    return RgbImage{spectrum::kClassicGeometry.image_width, spectrum::kClassicGeometry.image_height,
                    std::move(picture)};
}

template <class Bus>
std::vector<debugger::DisasmLine> ClassicMachine<Bus>::disassemble(std::uint16_t address, std::size_t count) const {
    return debugger::disassemble(address, count, [this](std::uint16_t a) { return bus_.memory.read(a); });
}

template <class Bus>
Status ClassicMachine<Bus>::load_symbol_file(const Path& path) {
    return debugger::load_symbol_file(symbols_, path);
}

template <class Bus>
Status ClassicMachine<Bus>::load_sld(std::span<const Path> paths) {
    auto index = debugger::load_sld_files(paths);
    if (!index) return index.take_error();
    sld_ = std::move(index).value();
    return {};
}

template <class Bus>
std::optional<std::uint16_t> ClassicMachine<Bus>::resolve_symbol(std::string_view name) const {
    return machines::resolve_symbol(sld(), symbols_, name);
}

}  // namespace machines
