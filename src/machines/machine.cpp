/*
 * Gives Machine a neutral answer for operations a model may lack, and holds the free functions
 * that work out banks and breakpoints. The defaults keep no state: setters drop their arguments,
 * queries return empty or fixed values, and many requests that cannot be met return an error text.
 * Some defaults go through other virtuals, so overriding one changes another: hotkey calls reset,
 * bank_at calls mmu_page_at and eval_condition reads debug_view. The free functions reach a
 * machine solely through its public interface.
 */
#include "machines/machine.hpp"

#include <fmt/format.h>

#include "machines/condition_view.hpp"
#include "machines/memory.hpp"

namespace machines {
namespace {

constexpr std::array<std::string_view, 2> kTapeExtensions{"tap", "tzx"};

common::Error no_sd_card() { return common::Error("this machine has no SD card"); }

}  // namespace

std::span<const std::string_view> Machine::tape_extensions() const { return kTapeExtensions; }
std::span<const std::string_view> Machine::disk_extensions() const { return {}; }
std::uint32_t Machine::last_wait_tstates() const { return 0; }
std::optional<std::uint8_t> Machine::scanline_mode() const { return std::nullopt; }

Status Machine::start_wav_sources(const Path&) { return {}; }
Status Machine::finish_wav_sources() { return {}; }
void Machine::set_mix_levels(const std::array<float, 4>&) {}
void Machine::cue_tape() {}

void Machine::set_extended_key_matrix(const std::array<std::uint8_t, 8>&) {}
void Machine::set_joystick2(const JoystickState&) {}
void Machine::mouse_input(int, int, std::uint8_t, int) {}
void Machine::set_mouse_enabled(bool) {}
void Machine::set_next_joysticks(std::uint8_t, std::uint8_t) {}
void Machine::set_kempston_enabled(bool) {}
void Machine::set_extended_keys(std::uint16_t) {}

// SoftReset is dropped here like the remaining actions; a model that wants it must override this.
void Machine::hotkey(HotkeyAction action) {
    if (action == HotkeyAction::HardReset) reset();
}

Status Machine::load_fxi(std::span<const std::uint8_t>, bool) {
    return common::Error("this machine cannot load an .fxi");
}
nlohmann::json Machine::debug_state() const { return nullptr; }

// Wraps the machine's own debug_view for the evaluation, so a model that supplies that view gets
// conditions without overriding this.
bool Machine::eval_condition(const debugger::Condition& condition) const {
    return condition.evaluate(ConditionView(debug_view()));
}

void Machine::set_event_hooks(std::uint16_t, std::optional<std::pair<std::uint16_t, std::uint16_t>>,
                              IoWatch) {}

void Machine::set_cpu_speed(std::uint8_t) {}
CpuSpeed Machine::cpu_speed() const { return {0, 3.5f}; }
void Machine::set_mem_wait(bool) {}
void Machine::set_im2_daisy(bool) {}
void Machine::set_rtc_fitted(bool) {}
void Machine::attach_uart(std::unique_ptr<next::SerialEndpoint>) {}
std::uint32_t Machine::inject_serial_fault(std::uint64_t) { return 0; }
std::optional<SerialFaultStatus> Machine::serial_fault_status() const { return std::nullopt; }
// Answers false as a value, not as an error, so a caller must look at the value as well as at
// success. close_pc_trace answers Unavailable to match.
common::Result<bool> Machine::open_pc_trace(const Path&) { return false; }
void Machine::set_pc_trace_range(std::uint32_t, std::uint32_t) {}
common::Result<PcTraceStop> Machine::close_pc_trace() { return PcTraceStop::Unavailable; }
bool Machine::enable_esxdos_trace() { return false; }
std::vector<HookEvent> Machine::take_events() { return {}; }
std::vector<CallStackEntry> Machine::call_stack() const { return {}; }
bool Machine::in_isr() const { return false; }

std::vector<spectrum::DriveEntry> Machine::drive_status() const { return {}; }
bool Machine::flip_disk() { return false; }
Status Machine::save_snapshot(const Path&) {
    return common::Error("save_snapshot not implemented for " + name());
}
void Machine::set_disk_write_protect(bool) {}
Status Machine::insert_media(std::uint8_t, const Path&) {
    return common::Error("insert_media not implemented for " + name());
}
void Machine::eject_media(std::uint8_t) {}
Status Machine::save_disk(const Path&) { return common::Error(name() + " has no disk drive"); }

Status Machine::attach_sd(std::uint8_t, const Path&, bool) { return no_sd_card(); }
Status Machine::mount_sd(std::uint8_t, const Path&, bool) {
    return common::Error("SD mounting not supported by this machine");
}
// The two nulls stand for two empty slots, the same count as the pair sd_slot_info returns.
nlohmann::json Machine::sd_status() const {
    return {{"supported", false}, {"slots", nlohmann::json::array({nullptr, nullptr})}};
}
void Machine::eject_sd(std::uint8_t) {}
common::Result<std::string> Machine::place_files_on_sd(const Path&) { return no_sd_card(); }
Status Machine::start_dot_command(const Path&, std::string_view) {
    return common::Error("this machine has no esxDOS");
}
DotCommandResult Machine::dot_command_result() const { return {255, 0}; }
Status Machine::reformat_sd(std::uint8_t) { return no_sd_card(); }
std::pair<std::optional<SdSlotInfo>, std::optional<SdSlotInfo>> Machine::sd_slot_info() const {
    return {std::nullopt, std::nullopt};
}
Status Machine::attach_sd_image(std::uint8_t, Bytes) { return no_sd_card(); }
void Machine::flush_sd(std::uint8_t) {}
void Machine::release_sd_images() {}
void Machine::retake_sd_images() {}
std::vector<std::string> Machine::take_restore_notes() { return {}; }

// Refuses whatever the slot, and the message names the page.
Status Machine::set_mmu_slot(std::uint8_t, std::uint8_t page) { return no_such_bank(*this, page); }
Status Machine::load_page(std::uint8_t page, std::span<const std::uint8_t>) { return no_such_bank(*this, page); }
// Refusal here is a bare false, without the text that load_page gives.
bool Machine::write_page(std::uint16_t, std::uint16_t, std::span<const std::uint8_t>) { return false; }
// The buffer has the full requested size, 5 bytes per sprite, so a caller can index it without
// testing the model: count 128 gives 640 zero bytes.
Bytes Machine::sprite_attributes(std::uint8_t, std::uint8_t count) const { return Bytes(count * 5u, 0); }
// Sized at 256 bytes per pattern; the largest count, 255, gives 65,280 zero bytes.
Bytes Machine::sprite_patterns(std::uint8_t, std::uint8_t count) const { return Bytes(count * 256u, 0); }
Bytes Machine::sprite_palette() const { return Bytes(512, 0); }
std::uint64_t Machine::sprite_clip_and_control() const { return 0; }
std::uint8_t Machine::read_port(std::uint16_t) { return 0xFF; }
void Machine::write_port(std::uint16_t, std::uint8_t) {}
void Machine::set_interrupts_enabled(bool) {}
bool Machine::halted() const { return false; }
void Machine::set_halted(bool) {}
void Machine::set_iff(bool, bool) {}
std::optional<std::uint8_t> Machine::mmu_page_at(std::uint16_t) const { return std::nullopt; }
// Dispatches to the model's mmu_page_at, so overriding that alone is enough where the bank is the
// 8 KB page. A model that numbers 16 KB banks needs its own version.
std::optional<std::uint8_t> Machine::bank_at(std::uint16_t address) const { return mmu_page_at(address); }

std::vector<BreakHit> Machine::execution_hits() const { return {}; }

// The taken hit stays first in the result, followed by the others in the order execution_hits
// lists them.
std::vector<BreakHit> breakpoints_reached(const Machine& machine, const BreakHit& hit) {
    std::vector<BreakHit> reached{hit};
    // A hit of another kind, such as a memory read, stands alone, so execution points at the
    // current PC are not mixed in.
    if (hit.kind != debugger::BreakKind::Execute && hit.kind != debugger::BreakKind::ExecutePaged) return reached;
    for (const BreakHit& other : machine.execution_hits()) {
        // execution_hits may list the taken hit again; comparing ids keeps it from appearing
        // twice.
        if (other.id != hit.id) reached.push_back(other);
    }
    return reached;
}

common::Error no_such_bank(const Machine& machine, unsigned page) {
    return common::Error(fmt::format("bank {} does not exist on the {}", page, machine.name()));
}

common::Error no_such_slot(const Machine& machine, unsigned slot) {
    return common::Error(fmt::format("slot {} does not exist on the {}", slot, machine.name()));
}

// Demands the exact size: a short page is refused, not padded, and a long one is not cut.
Status check_page_size(std::size_t size) {
    if (size == kPageSize) return common::success();
    return common::Error(fmt::format("a bank holds {} bytes, not {}", kPageSize, size));
}

debugger::BreakpointSpec bank_breakpoint(MachineKind kind, std::uint8_t bank, std::uint16_t address) {
    if (kind == MachineKind::SpectrumNext) {
        // The mask reduces the address to its offset in the 8 KB page: 0xC123 becomes 0x0123. The
        // slot it came from is lost, so the page and offset alone identify the point.
        return {debugger::BreakKind::ExecutePaged, bank, static_cast<std::uint16_t>(address & 0x1FFF), 0};
    }
    // Here the address stays whole, 0xC123 as 0xC123, and kBankAndAddress marks that both it and
    // the bank count.
    return {debugger::BreakKind::ExecutePaged, bank, address, debugger::kBankAndAddress};
}

bool bank_can_be_at(MachineKind kind, std::uint8_t bank, std::uint16_t address) {
    // The top two bits pick the 16 KB slot: 0x8000 gives slot 2.
    const unsigned slot = address >> 14;
    switch (kind) {
        case MachineKind::Spectrum16K:
        // ROM fills slot 0 as bank 0 and the upper three slots all count as bank 1, so bank 1 at
        // 0x0000 is refused.
        case MachineKind::Spectrum48K: return bank == (slot == 0 ? 0 : 1);
        case MachineKind::Spectrum128K:
        case MachineKind::SpectrumPlus2A:
        case MachineKind::SpectrumPlus3: {
            // Every paging the machine can set; a ROM r is bank 8 + (r & 1).
            const unsigned last_1ffd = kind == MachineKind::Spectrum128K ? 0 : 7;
            // Bounds are inclusive here: the 128K tries the single value 0, the +2A and +3 try 0
            // to 7, making 8 x 32 = 256 pairs at most.
            for (unsigned port_1ffd = 0; port_1ffd <= last_1ffd; ++port_1ffd) {
                // Bits 0 to 4 of port 0x7FFD choose the RAM bank, screen and ROM; bit 5 locks
                // paging and maps nothing, so values from 0x20 up add no new layout.
                for (unsigned port_7ffd = 0; port_7ffd < 0x20; ++port_7ffd) {
                    const SlotSource source = paged_slots(static_cast<std::uint8_t>(port_7ffd),
                                                          static_cast<std::uint8_t>(port_1ffd))[slot];
                    // ROM 3 becomes 8 + 1 = 9 and ROM 2 becomes 8, while RAM 5 stays 5. One
                    // matching layout settles the answer.
                    if ((source.rom ? 8 + (source.index & 1) : source.index) == bank) return true;
                }
            }
            return false;
        }
        case MachineKind::SpectrumNext: return true;
    }
    // Reached when kind matches none of the cases; such a model is taken to have no banks.
    return false;
}

std::string Machine::memory_overlays_text() const { return {}; }
std::string Machine::sprites_at_text() const { return {}; }
std::optional<RgbImage> Machine::sprite_ram_image() const { return std::nullopt; }
std::string Machine::sprite_slots_json(std::uint8_t, std::uint8_t) const { return {}; }
std::string Machine::dma_text() const { return {}; }
std::string Machine::copper_text() const { return {}; }
// The return type has no error state, so the refusal comes back as ordinary text.
std::string Machine::set_layer_visibility(std::string_view, std::string_view) {
    return "layer toggles are only available on the Next";
}
std::vector<ReachedAnnotation> Machine::reached_annotations() const { return {}; }

}  // namespace machines
