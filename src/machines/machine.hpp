#pragma once
// The machine interface: the one way the runner, debug servers, debugger,
// savestates and desktop drive an emulated computer. Operations keep a fixed
// order; those a model lacks answer with a shared default (neutral value or
// fixed error text), so callers never test the model first. Virtual at
// operation granularity only.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/debug_view.hpp"
#include "debugger/disassembler.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"
#include "machines/machine_kind.hpp"
#include "machines/services.hpp"
#include "machines/ula_port.hpp"
#include "next/serial_endpoint.hpp"
#include "spectrum/audio_ring.hpp"
#include "spectrum/fdc.hpp"

namespace machines {

using debugger::BreakHit;
using debugger::RegisterSnapshot;

struct RgbImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGB, rows top to bottom, no padding
};

// right, left, down, up, fire, then three buttons only the Next reads.
using JoystickState = JoystickButtons;

enum class HotkeyAction : std::uint8_t {
    HardReset = 0,
    SoftReset = 1,
    Toggle50_60Hz = 2,
    CycleCpuSpeed = 3,
    CycleScanlineMode = 4,
    MultifaceNmi = 5,
    DivMmcNmi = 6,
};

// Media slots of insert_media and eject_media.
inline constexpr std::uint8_t kMediaTape = 0;
inline constexpr std::uint8_t kMediaDriveA = 1;

struct TapeStatus {
    std::string name;
    float progress = 0;  // fraction of the edges already played
    float seconds_left = 0;
    bool playing = false;  // the deck runs; it stops itself at a stop block
};

// The fault counters of the serial link's receiver.
struct SerialFaultStatus {
    std::uint32_t drop_count = 0;
    std::uint32_t stall_cycles = 0;
    std::uint32_t delay_cycles = 0;
    bool operator==(const SerialFaultStatus&) const = default;
};

// A return address found on the stack, and whether an interrupt pushed it.
struct CallStackEntry {
    std::uint16_t address = 0;
    bool interrupt = false;
    bool operator==(const CallStackEntry&) const = default;
};

// How a request to stop the instruction trace ended.
enum class PcTraceStop : std::uint8_t {
    Unavailable = 0,  // the machine has no instruction trace
    NotRunning = 1,
    Stopped = 2,      // the trace's file now stands at its path
};

// A source point the run has reached, by 8 KB page and offset.
using ReachedAnnotation = debugger::Breakpoints::PagedPoint;

// The CPU speed in effect: index 0-3 and its clock in MHz.
using CpuSpeed = std::pair<std::uint8_t, float>;
// A dot command's outcome: kind (255 none yet) and the value byte.
using DotCommandResult = std::pair<std::uint8_t, std::uint8_t>;
// Layer names a screenshot shows; none: the frame as it stands.
using LayerList = std::optional<std::vector<std::string>>;

using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;
using Status = common::Result<void>;

class Machine {
public:
    virtual ~Machine() = default;

    // Identity, frame and video.
    virtual std::string name() const = 0;                                       // 0
    virtual MachineKind kind() const = 0;                                       // 1
    virtual std::span<const std::string_view> snapshot_extensions() const = 0;  // 2
    virtual std::span<const std::string_view> tape_extensions() const;          // 3
    virtual std::span<const std::string_view> disk_extensions() const;          // 4
    virtual void run_frame() = 0;                                               // 5
    virtual std::uint32_t step_instruction() = 0;                               // 6
    virtual std::uint32_t last_wait_tstates() const;                            // 7
    virtual void reset() = 0;                                                   // 8
    virtual std::span<const std::uint8_t> framebuffer() const = 0;              // 9
    virtual std::pair<std::size_t, std::size_t> frame_size() const = 0;         // 10
    virtual std::optional<std::uint8_t> scanline_mode() const;                  // 11
    virtual std::chrono::nanoseconds frame_duration() const = 0;                // 12
    virtual std::uint32_t tstates_per_frame() const = 0;                        // 13
    virtual std::uint32_t frame_count() const = 0;                              // 14
    virtual std::span<const BorderChange> border_changes() const = 0;           // 15

    // Audio. configure_audio hands out the consumer end of the new ring; a
    // capture summary is the capture's status object, keys in their order.
    virtual spectrum::AudioRing::Consumer configure_audio(std::uint32_t sample_rate) = 0;               // 16
    virtual std::vector<std::string> audio_sources() const = 0;                                         // 17
    virtual common::Result<nlohmann::ordered_json> start_audio_capture(const Path& path, std::uint8_t source,
                                                                       std::uint32_t frames) = 0;       // 18
    virtual std::optional<nlohmann::ordered_json> audio_capture_status() const = 0;                     // 19
    virtual bool audio_capture_active() const = 0;                                                      // 20
    virtual std::optional<nlohmann::ordered_json> finish_audio_capture(std::string_view reason) = 0;    // 21
    virtual Status start_wav_sources(const Path& folder);                                         // 22
    // Ends the per-source recordings; an error names each file not written.
    virtual Status finish_wav_sources();
    virtual void set_mix_levels(const std::array<float, 4>& gains);                               // 23

    // Input.
    virtual void set_keyboard(const std::array<std::uint8_t, 8>& rows) = 0;            // 24
    virtual void set_extended_key_matrix(const std::array<std::uint8_t, 8>& rows);     // 25
    virtual void set_joystick1(const JoystickState& state) = 0;                        // 26
    virtual void set_joystick2(const JoystickState& state);                            // 27
    virtual void mouse_input(int dx, int dy, std::uint8_t buttons, int wheel_delta);   // 28
    virtual void set_mouse_enabled(bool enabled);                                      // 29
    virtual void set_next_joysticks(std::uint8_t left_mode, std::uint8_t right_mode);  // 30
    virtual void set_kempston_enabled(bool enabled);                                   // 31
    virtual void set_joystick_interface(std::uint8_t interface) = 0;                   // 32
    virtual void set_extended_keys(std::uint16_t bits);                                // 33
    virtual void hotkey(HotkeyAction action);                                          // 34

    // Snapshots, state and debugger views.
    virtual Status load_snapshot_file(const Path& path) = 0;                                   // 35
    virtual Status load_snapshot(std::string_view extension, std::span<const std::uint8_t> bytes) = 0;  // 36
    virtual Status load_fxi(std::span<const std::uint8_t> bytes, bool reset_mmu);              // 37
    virtual common::Result<Bytes> save_state(bool compress) = 0;                               // 38
    virtual Status load_state(std::span<const std::uint8_t> bytes) = 0;                        // 39
    virtual nlohmann::json debug_state() const;                                                // 40
    virtual bool eval_condition(const debugger::Condition& condition) const;                   // 41
    virtual const debugger::DebugView& debug_view() const = 0;                                 // 42
    virtual void set_event_hooks(std::uint16_t event_mask,
                                 std::optional<std::pair<std::uint16_t, std::uint16_t>> write_watch,
                                 IoWatch io_watch);                               // 43
    virtual void set_pc_history(bool enabled) = 0;                                             // 44

    // Next hardware settings, serial link, traces and events.
    virtual void set_cpu_speed(std::uint8_t speed);                                  // 45
    virtual CpuSpeed cpu_speed() const;                                              // 46
    virtual void set_mem_wait(bool enabled);                                         // 47
    virtual void set_im2_daisy(bool enabled);                                        // 48
    virtual void set_rtc_fitted(bool fitted);                                        // 49
    virtual void attach_uart(std::unique_ptr<next::SerialEndpoint> endpoint);              // 50
    virtual std::uint32_t inject_serial_fault(std::uint64_t fault);                  // 51
    virtual std::optional<SerialFaultStatus> serial_fault_status() const;            // 52
    virtual common::Result<bool> open_pc_trace(const Path& path);                    // 53
    virtual void set_pc_trace_range(std::uint32_t first_frame, std::uint32_t last_frame);  // 54
    virtual bool enable_esxdos_trace();                                              // 55
    virtual std::vector<HookEvent> take_events();                                    // 56
    virtual std::vector<CallStackEntry> call_stack() const;                          // 57
    virtual bool in_isr() const;                                                     // 58

    // Tape and disk media.
    virtual Status insert_tape(const Path& path) = 0;                        // 59
    virtual void set_tape_playing(bool playing) = 0;                         // 60
    // For runs without a Play control: the tape stops, and a tape loader (the
    // ROM's entered, or one polling EAR) starts it from then on, also after
    // a stop block. Without a loader to watch, nothing.
    virtual void cue_tape();
    virtual Status rewind_tape() = 0;                                        // 61
    virtual void set_tape_mode(std::uint8_t mode) = 0;                       // 62
    virtual std::optional<std::uint8_t> tape_mode() const = 0;               // 63
    virtual std::optional<TapeStatus> tape_status() const = 0;               // 64
    virtual std::optional<std::size_t> tape_queue_len() const = 0;           // 65
    virtual std::vector<spectrum::DriveEntry> drive_status() const;                   // 66
    virtual bool flip_disk();                                                // 67
    virtual Status save_snapshot(const Path& path);                          // 68
    virtual void set_disk_write_protect(bool protect);                       // 69
    virtual Status insert_media(std::uint8_t slot, const Path& path);        // 70
    virtual void eject_media(std::uint8_t slot);                             // 71
    // Writes the disk in drive A as it now is to `path`, replacing a previous
    // file whole or not at all; its changes then count as saved.
    virtual Status save_disk(const Path& path);

    // SD card and esxDOS.
    virtual Status attach_sd(std::uint8_t slot, const Path& path, bool read_only);                  // 72
    virtual Status mount_sd(std::uint8_t slot, const Path& path, bool read_only);                   // 73
    virtual nlohmann::json sd_status() const;                                                       // 74
    virtual void eject_sd(std::uint8_t slot);                                                       // 75
    virtual common::Result<std::string> place_files_on_sd(const Path& host_path);                   // 76
    virtual Status start_dot_command(const Path& folder, std::string_view command_line);            // 77
    virtual DotCommandResult dot_command_result() const;                                            // 78
    virtual Status reformat_sd(std::uint8_t slot);                                                  // 79
    virtual std::pair<std::optional<SdSlotInfo>, std::optional<SdSlotInfo>> sd_slot_info() const;  // 80
    virtual Status attach_sd_image(std::uint8_t slot, Bytes bytes);                                 // 81
    // Writes the card's changes through to its image file and waits for them.
    virtual void flush_sd(std::uint8_t slot);

    // Memory, video queries, ports and CPU control.
    virtual Bytes read_memory(std::uint16_t address, std::uint16_t length) = 0;                // 82
    virtual void write_memory(std::uint16_t address, std::span<const std::uint8_t> bytes) = 0;  // 83
    // Maps 8 KB page `page` (254 and 255: the ROM) into 8 KB slot `slot`;
    // the classic machines carry out what their paging can. An error says why not.
    virtual Status set_mmu_slot(std::uint8_t slot, std::uint8_t page);                         // 84
    // Fills a whole 8 KB RAM page (on the classic machines, page 2b and 2b + 1
    // are the halves of 16 KB bank b). An error says why not.
    virtual Status load_page(std::uint8_t page, std::span<const std::uint8_t> bytes);          // 85
    virtual bool write_page(std::uint16_t page, std::uint16_t offset, std::span<const std::uint8_t> bytes);  // 86
    virtual Bytes sprite_attributes(std::uint8_t first, std::uint8_t count) const;             // 87
    virtual Bytes sprite_patterns(std::uint8_t first, std::uint8_t count) const;               // 88
    virtual Bytes sprite_palette() const;                                                      // 89
    virtual std::uint64_t sprite_clip_and_control() const;                                     // 90
    virtual std::uint8_t read_port(std::uint16_t port);                                        // 91
    virtual void write_port(std::uint16_t port, std::uint8_t value);                           // 92
    virtual void set_interrupts_enabled(bool enabled);                                         // 93
    virtual bool halted() const;                                                               // 94
    virtual void set_halted(bool halted);                                                      // 95
    virtual void set_iff(bool iff1, bool iff2);                                                // 96
    virtual std::optional<std::uint8_t> mmu_page_at(std::uint16_t address) const;              // 97

    // Debugging.
    virtual std::uint16_t pc() const = 0;                                                      // 98
    virtual RegisterSnapshot registers() const = 0;                                            // 99
    virtual void set_register(std::uint8_t index, std::uint16_t value) = 0;                    // 100
    // The pending hit, which is then cleared.
    virtual std::optional<BreakHit> take_break_hit() = 0;                                      // 101
    virtual std::string memory_overlays_text() const;                                          // 102
    virtual std::optional<nlohmann::json> dev_view(std::string_view name) const = 0;           // 103
    virtual std::string sprites_at_text() const;                                              // 104
    virtual std::optional<RgbImage> sprite_ram_image() const;                                  // 105
    virtual std::string sprite_slots_json(std::uint8_t start, std::uint8_t end) const;         // 106
    virtual RgbImage screenshot(const LayerList& layers) = 0;                                  // 107
    virtual std::optional<RgbImage> bank_screenshot(std::uint64_t page) = 0;                   // 108
    virtual std::string dma_text() const;                                                      // 109
    virtual std::string copper_text() const;                                                   // 110
    virtual std::string set_layer_visibility(std::string_view layer, std::string_view action);  // 111
    virtual std::uint16_t add_breakpoint(const debugger::BreakpointSpec& breakpoint) = 0;            // 112
    virtual void remove_breakpoint(std::uint16_t id) = 0;                                      // 113
    virtual void set_breakpoints_active(bool active) = 0;                                      // 114
    virtual std::vector<ReachedAnnotation> reached_annotations() const;                        // 115
    virtual std::vector<debugger::DisasmLine> disassemble(std::uint16_t address, std::size_t count) const = 0;  // 116
    virtual Status load_symbol_file(const Path& path) = 0;                                     // 117
    // Replaces the SLD index with one built from all the files; on error keeps the old one.
    virtual Status load_sld(std::span<const Path> paths) = 0;                                  // 118
    virtual const debugger::SldIndex* sld() const = 0;                                         // 119
    virtual const debugger::SymbolTable* symbols() const = 0;                                  // 120
    virtual std::optional<std::uint16_t> resolve_symbol(std::string_view name) const = 0;      // 121
    // For loads parsed elsewhere: the index (none: no index) replaces the
    // machine's, which is handed back; the table takes the symbols.
    virtual std::optional<debugger::SldIndex> replace_sld(std::optional<debugger::SldIndex> index) = 0;
    virtual debugger::SymbolTable& symbol_table() = 0;

    // SD images around a machine switch: released, the write-back is flushed
    // and the images' locks let go so that the next machine can open them;
    // retaken, they are locked again for this machine. No SD slots, nothing done.
    virtual void release_sd_images();                                                          // 122
    virtual void retake_sd_images();                                                           // 123

    // Ends the trace that open_pc_trace started and puts its file in place;
    // an error when that last step fails (the trace has ended all the same).
    virtual common::Result<PcTraceStop> close_pc_trace();                                      // 124

    // The bank at an address as the debug protocols number it: the 8 KB page
    // on the Next (none for its ROM); on the classic machines the 16 KB bank
    // of DeZog's memory models, ROM 0 and RAM 1 on the 16K and 48K, RAM 0 to
    // 7 and ROM 8 and 9 on the 128K, +2A and +3 (of the +2A/+3's four ROMs,
    // the pair 0x1FFD selects counts as 8 and 9).
    virtual std::optional<std::uint8_t> bank_at(std::uint16_t address) const;                 // 125

    // Every execution breakpoint that stops before the instruction at the PC
    // as the memory is mapped now, in the order the run loop checks them;
    // none on a machine without a breakpoint store.
    virtual std::vector<BreakHit> execution_hits() const;                                     // 126
    // add_breakpoint under a given id; false, adding nothing, when the id is 0 or taken.
    virtual bool add_breakpoint_with_id(const debugger::BreakpointSpec& breakpoint, std::uint16_t id) = 0;  // 127
    // The id add_breakpoint tries first, and a move of it: a machine switched
    // in numbers its breakpoints on from the one it replaces.
    virtual std::uint16_t next_breakpoint_id() const = 0;                                     // 128
    virtual void number_breakpoints_from(std::uint16_t id) = 0;                               // 129
    // The warnings of the last load_state about the media beside the state
    // (each logged as well); emptied by taking. None on a machine without
    // such media.
    virtual std::vector<std::string> take_restore_notes();                                    // 130
};

// The breakpoints a taken hit stands for: the hit, then, at an execution
// point, every other execution breakpoint that stops there too, each with a
// condition of its own.
std::vector<BreakHit> breakpoints_reached(const Machine& machine, const BreakHit& hit);

// The refusals of set_mmu_slot and load_page: "bank <page> does not exist on
// the <name>", the same of a slot, and a page of other than 8,192 bytes.
common::Error no_such_bank(const Machine& machine, unsigned page);
common::Error no_such_slot(const Machine& machine, unsigned slot);
Status check_page_size(std::size_t size);

// An execution breakpoint at `address` that fires only while `bank`, in the
// numbering of `Machine::bank_at`, is mapped there. The Next checks the 8 KB
// page and the offset within it.
debugger::BreakpointSpec bank_breakpoint(MachineKind kind, std::uint8_t bank, std::uint16_t address);

// Whether the banks of `Machine::bank_at` include `bank` at `address` on some
// paging of the classic model `kind`; always true on the Next.
bool bank_can_be_at(MachineKind kind, std::uint8_t bank, std::uint16_t address);

}  // namespace machines
