/*
 * Carries out machine and debug calls by working directly on the held SpectrumNext: page and slot
 * numbers are checked, register fields packed and unpacked, and blocks copied to RAM or from
 * sprite and palette storage. Keys from two sources are merged into one matrix whenever either
 * source is set, and a shift that goes down together with another key is shown ahead of it for a
 * short while. Special pictures are made by changing display state, rendering, then restoring the
 * state and rendering again. These calls leave their results in the SpectrumNext's fields, so
 * later calls see them.
 */
#include "machines/spectrum_next/machine_interface.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "machines/cpu_control.hpp"
#include "machines/register_snapshot.hpp"
#include "machines/symbol_lookup.hpp"

namespace machines::spectrum_next {

namespace {

// A function-local static is built on the first call, so logging here does not depend on the order
// in which other files initialize their globals.
const common::log::Logger& log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::machine");
    return logger;
}

// Lower case and without a dot. snapshot_extensions() returns a span over this array, which is
// valid for the whole run because the array has static storage.
constexpr std::array<std::string_view, 4> kSnapshotExtensions{"nex", "sna", "snx", "z80"};
constexpr std::uint32_t kCaptureRateWithoutOutput = 44100;
// call_stack() looks at 128 words, that is 256 bytes from SP upwards, and stops sooner once it has
// 32 entries.
constexpr unsigned kCallStackWords = 128;
constexpr std::size_t kCallStackEntries = 32;

// 0xCD is the plain CALL; the mask drops the three condition bits, so 0xC4, 0xCC, 0xD4 and so on
// up to 0xFC match as conditional calls.
bool is_call_opcode(std::uint8_t op) { return op == 0xCD || (op & 0xC7) == 0xC4; }
// The masked bits hold the restart target, so the eight opcodes 0xC7, 0xCF up to 0xFF match.
bool is_rst_opcode(std::uint8_t op) { return (op & 0xC7) == 0xC7; }

// Entry i of the state becomes bit i, so entries 0 and 4 held down give 0x11.
std::uint8_t joystick_bits(const JoystickState& state) {
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < state.size(); ++i) {
        if (state[i]) bits = static_cast<std::uint8_t>(bits | (1u << i));
    }
    return bits;
}

}  // namespace

std::uint32_t fitted_ram_pages(next::MemorySize size) {
    // Pages are 8 KiB, so 96 pages make 768 KiB. The result is an exclusive upper bound for page
    // numbers: with 96 pages the last valid one is 95. A size without its own case gets the
    // largest count.
    switch (size) {
    case next::MemorySize::OneMb: return 96;
    case next::MemorySize::TwoMb: return 224;
    default: return 480;
    }
}

// Merges the two key sources and decides whether the ports may show the result at once. A key that
// is down has its bit clear, and the low five bits of a row are the keys. When a shift and another
// key go down in the same update, keys_late holds a matrix with the shift alone added until
// keys_late_due.
void SpectrumNext::update_key_matrix() {
    // CAPS SHIFT and SYMBOL SHIFT: (row, bit mask).
    constexpr std::uint8_t kShiftBits[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x02};
    std::array<std::uint8_t, 8> before;
    // Must be read before keys changes: this is what a port read gives now, which can differ from
    // the merged matrix while a chord is lagging.
    for (unsigned i = 0; i < 8; ++i) before[i] = key_row(i);
    const std::array<std::uint8_t, 8> old_keys = keys;
    const bool extended_off = nextregs.bit(0x68, 4);
    for (unsigned i = 0; i < 8; ++i) {
        // With 0 meaning down, AND leaves a key down if either source holds it: 0x1E and 0x1D give
        // 0x1C, two keys down.
        keys[i] = extended_off ? host_keys[i] : static_cast<std::uint8_t>(host_keys[i] & extended_key_matrix[i]);
    }
    // Setting the same keys again must not move the due time, or a host that repeats its state
    // would keep a chord waiting.
    if (keys == old_keys) return;
    // The lead is counted in T-states and scaled by speed_multiplier, so at a multiplier of 8 it
    // spans eight times as many.
    const std::uint64_t due = total_tstates + kChordShiftLead * speed_multiplier;
    const bool all_up_before = std::all_of(old_keys.begin(), old_keys.end(), [](std::uint8_t row) {
        return (row & 0x1F) == 0x1F;
    });
    // Once a chord has started, a change is judged afresh only if the due time has passed and the
    // previous matrix had no key down. Otherwise the rows now being read are held for another full
    // lead.
    if (keys_lagging && (total_tstates < keys_late_due || !all_up_before)) {
        // Behind a chord: the ports keep what they read until the change is due.
        keys_late = before;
        keys_late_due = due;
        return;
    }
    keys_lagging = false;
    bool shift_pressed = false;
    bool others_pressed = false;
    std::array<std::uint8_t, 8> shift_first;
    for (unsigned i = 0; i < 8; ++i) {
        // A bit that was 1 before and is 0 now is a key newly down: 0x1F before and 0x1E now give
        // 0x01. In row 0 that bit is CAPS SHIFT, so others stays 0; in row 4 it counts as another
        // key.
        const auto down_now = static_cast<std::uint8_t>(before[i] & ~keys[i] & 0x1F);
        const auto others = static_cast<std::uint8_t>(down_now & ~kShiftBits[i]);
        shift_pressed = shift_pressed || (down_now & kShiftBits[i]) != 0;
        others_pressed = others_pressed || others != 0;
        // Setting the bits of the other new keys shows them as still up, while shifts and keys
        // that were already down stay as they are.
        shift_first[i] = static_cast<std::uint8_t>(keys[i] | others);
    }
    if (shift_pressed && others_pressed) {
        keys_late = shift_first;
        keys_late_due = due;
        keys_lagging = true;
    }
}

std::span<const std::string_view> SpectrumNextMachine::snapshot_extensions() const { return kSnapshotExtensions; }

common::Result<nlohmann::ordered_json> SpectrumNextMachine::start_audio_capture(const Path& path,
                                                                                std::uint8_t source,
                                                                                std::uint32_t frames) {
    // A capture works in a run without sound output too.
    if (!next_.beeper) (void)next_.configure_audio(kCaptureRateWithoutOutput);
    return next_.start_audio_capture(path, source, frames);
}

bool SpectrumNextMachine::audio_capture_active() const {
    // The status pointer is null when there is no capture to describe, which counts as not active.
    const capture::CaptureStatus* status = next_.audio_capture.status();
    return status != nullptr && status->active;
}

std::optional<nlohmann::ordered_json> SpectrumNextMachine::finish_audio_capture(std::string_view reason) {
    // Finish first, so that the status returned describes the capture after it has ended.
    next_.audio_capture.finish(reason);
    return next_.audio_capture_status();
}

Status SpectrumNextMachine::start_wav_sources(const Path& folder) {
    // The sources are written at the configured output rate; a rate of 0 means none is set, and
    // 44100 is used.
    return next_.start_wav_sources(folder, next_.audio_rate != 0 ? next_.audio_rate : kCaptureRateWithoutOutput);
}

Status SpectrumNextMachine::finish_wav_sources() { return next_.finish_wav_sources(); }

void SpectrumNextMachine::set_keyboard(const std::array<std::uint8_t, 8>& rows) {
    // Merge at once, because the ports work from the merged matrix and not from host_keys.
    next_.host_keys = rows;
    next_.update_key_matrix();
}

void SpectrumNextMachine::set_extended_key_matrix(const std::array<std::uint8_t, 8>& rows) {
    next_.extended_key_matrix = rows;
    next_.update_key_matrix();
}

void SpectrumNextMachine::set_joystick1(const JoystickState& state) { next_.joysticks[0] = joystick_bits(state); }
void SpectrumNextMachine::set_joystick2(const JoystickState& state) { next_.joysticks[1] = joystick_bits(state); }

void SpectrumNextMachine::mouse_input(int dx, int dy, std::uint8_t buttons, int wheel_delta) {
    static constexpr std::int64_t kLimit = 1024;
    const auto add = [](std::int32_t pending, std::int64_t delta) {
        // The sum is formed in 64 bits and then held within -1024 to 1024, so 1000 pending plus
        // 100 gives 1024.
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(pending + delta, -kLimit, kLimit));
    };
    next::KempstonMouse& mouse = next_.mouse;
    // Movement adds up across calls until it is consumed. The deltas are first cut to 16 bits, and
    // the wheel to 8 bits, as signed values.
    mouse.pending_dx = add(mouse.pending_dx, static_cast<std::int16_t>(static_cast<std::uint16_t>(dx)));
    mouse.pending_dy = add(mouse.pending_dy, static_cast<std::int16_t>(static_cast<std::uint16_t>(dy)));
    mouse.pending_wheel = add(mouse.pending_wheel, static_cast<std::int8_t>(static_cast<std::uint8_t>(wheel_delta)));
    // Buttons are a state and not a movement, so the latest three bits replace the earlier ones.
    mouse.pending_buttons = buttons & 7;
}

void SpectrumNextMachine::set_next_joysticks(std::uint8_t left_mode, std::uint8_t right_mode) {
    next::NextregFile& nr = next_.nextregs;
    // Each mode is split: its low two bits go to bits 7-6 (left) or 5-4 (right), its third bit to
    // bit 3 or bit 1. Bits 0 and 2 keep their value. Left 5 and right 2 give 0x40 | 0x08 | 0x20 =
    // 0x68 plus the kept bits.
    nr[0x05] = static_cast<std::uint8_t>((nr[0x05] & 0x05) | ((left_mode & 3) << 6) | (((left_mode >> 2) & 1) << 3) |
                                         ((right_mode & 3) << 4) | (((right_mode >> 2) & 1) << 1));
    nr.nr_05_joy0 = left_mode & 7;
    nr.nr_05_joy1 = right_mode & 7;
}

void SpectrumNextMachine::set_cpu_speed(std::uint8_t speed) {
    const auto cap = static_cast<std::uint8_t>(speed & 3);
    next_.speed_cap = cap;
    std::uint8_t& selected = next_.nextregs[0x07];
    // A new cap lowers a faster selection but does not raise a slower one: with cap 1, selection 3
    // becomes 1, while selection 0 stays. The upper six bits are kept.
    if ((selected & 3) > cap) selected = static_cast<std::uint8_t>((selected & 0xFC) | cap);
}

CpuSpeed SpectrumNextMachine::cpu_speed() const {
    // The speed in effect is read from bits 5-4 of the register's read value, not from the
    // selection in bits 1-0. Index 0 to 3 gives 3.5, 7, 14 or 28 MHz.
    const auto actual = static_cast<std::uint8_t>((next_.nextreg_read_value(0x07) >> 4) & 3);
    const std::uint8_t index = std::min(next_.speed_cap, actual);
    return {index, 3.5f * static_cast<float>(1u << index)};
}

void SpectrumNextMachine::set_mem_wait(bool enabled) {
    next_.set_mem_wait(enabled);
    log()->info("28 MHz SRAM read-wait: {}", enabled ? "enabled" : "DISABLED (--no-mem-wait)");
}

void SpectrumNextMachine::set_im2_daisy(bool enabled) {
    next_.set_im2_daisy(enabled);
    log()->info("IM2 hardware daisy vector: {}", enabled ? "enabled" : "DISABLED (--no-im2-daisy, ad-hoc vector)");
}

// Kind in bits 0-7, value in bits 32-63: 1 stall and 2 delay (ms), 3 framing
// error, 4 break (level in bit 8), 5 clear, anything else drops bytes.
std::uint32_t SpectrumNextMachine::inject_serial_fault(std::uint64_t fault) {
    // For example 0x0000000500000104 is kind 4 with bit 8 set and value 5, so it switches a break
    // on and returns 5. Stall, delay and drop return the channel's own counter instead, read after
    // the fault is applied.
    const auto kind = static_cast<std::uint8_t>(fault);
    const auto value = static_cast<std::uint32_t>(fault >> 32);
    next::Uart& channel = next_.uarts.channels[0];
    switch (kind) {
    case 1: channel.inject_fault(next::SerialFault::Stall, value); return channel.stall_cycles;
    case 2: channel.inject_fault(next::SerialFault::Delay, value); return channel.delay_cycles;
    case 3: channel.inject_fault(next::SerialFault::Framing, value); return value;
    case 4:
        channel.inject_fault((fault >> 8) & 1 ? next::SerialFault::BreakOn : next::SerialFault::BreakOff, value);
        return value;
    case 5: channel.inject_fault(next::SerialFault::Clear, value); return value;
    default: channel.inject_fault(next::SerialFault::Drop, value); return channel.drop_count;
    }
}

std::optional<SerialFaultStatus> SpectrumNextMachine::serial_fault_status() const {
    const next::Uart& channel = next_.uarts.channels[0];
    return SerialFaultStatus{channel.drop_count, channel.stall_cycles, channel.delay_cycles};
}

// Words on the stack that follow a CALL or an RST, innermost first.
std::vector<CallStackEntry> SpectrumNextMachine::call_stack() const {
    std::vector<CallStackEntry> entries;
    const std::uint16_t sp = next_.cpu.registers.sp;
    for (unsigned i = 0; i < 2 * kCallStackWords && entries.size() < kCallStackEntries; i += 2) {
        const auto at = static_cast<std::uint16_t>(sp + i);
        const auto word = static_cast<std::uint16_t>(peek(at) | (peek(static_cast<std::uint16_t>(at + 1)) << 8));
        // A CALL is three bytes long and an RST one, so the opcode sits that far before the return
        // address: a CALL at 0x8000 pushes 0x8003. This is a guess from the bytes, so stacked data
        // that happens to follow such an opcode is listed too.
        if (is_call_opcode(peek(static_cast<std::uint16_t>(word - 3))) ||
            is_rst_opcode(peek(static_cast<std::uint16_t>(word - 1)))) {
            entries.push_back({word, false});
        }
    }
    return entries;
}

// Through the MMU slots only: ROM slots and pages beyond the memory size are skipped.
void SpectrumNextMachine::write_memory(std::uint16_t address, std::span<const std::uint8_t> bytes) {
    next::MemoryNext& memory = next_.memory;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const auto at = static_cast<std::uint16_t>(address + k);
        // The slot is looked up for each byte, so a block may cross slots, and addresses wrap from
        // 0xFFFF to 0. Address 0xC010 is slot 6, offset 0x0010.
        const std::uint8_t page = memory.mmu.slots[at >> 13];
        if (!next::is_ram_page(page) || page >= memory.writable_ram_pages()) continue;
        memory.write(next::ram_page_address(page) + (at & 0x1FFFu), bytes[k]);
    }
}

Status SpectrumNextMachine::set_mmu_slot(std::uint8_t slot, std::uint8_t page) {
    if (slot > 7) return no_such_slot(*this, slot);
    // A page value that is not RAM passes this test, so a slot can be set back to ROM.
    if (next::is_ram_page(page) && page >= fitted_ram_pages(next_.memory.config)) return no_such_bank(*this, page);
    // Register and slot table must change together: mmu_page_at() reads the register, while
    // write_memory() and execution_hits() use the table.
    next_.nextregs[static_cast<std::uint8_t>(0x50 + slot)] = page;
    next_.memory.mmu.slots[slot] = page;
    return common::success();
}

Status SpectrumNextMachine::load_page(std::uint8_t page, std::span<const std::uint8_t> bytes) {
    // Checks come before the copy, so a refused call leaves RAM untouched. The page is addressed
    // directly and need not be mapped.
    if (!next::is_ram_page(page) || page >= fitted_ram_pages(next_.memory.config)) return no_such_bank(*this, page);
    if (auto sized = check_page_size(bytes.size()); !sized) return sized;
    std::ranges::copy(bytes, next_.memory.ram.begin() + next::ram_page_address(page));
    return common::success();
}

bool SpectrumNextMachine::write_page(std::uint16_t page, std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    // The block must end within its page, so offset 0x1FFF takes one byte and no more. With a
    // 16-bit page number this call also reaches pages that load_page() cannot name.
    if (bytes.empty() || offset + bytes.size() > next::physical::kPageSize ||
        page >= fitted_ram_pages(next_.memory.config)) {
        return false;
    }
    std::ranges::copy(bytes, next_.memory.ram.begin() + next::physical::kRam + page * next::physical::kPageSize + offset);
    return true;
}

Bytes SpectrumNextMachine::sprite_attributes(std::uint8_t first, std::uint8_t count) const {
    constexpr unsigned kSprites = 128;
    Bytes bytes(count * 5u, 0);
    const std::vector<std::uint8_t>& attributes = next_.sprites.attributes;
    for (unsigned i = 0; i < count && first + i < kSprites; ++i) {
        // Sprites lie 8 bytes apart in storage, of which the first 5 are returned. Sprites past
        // 127 stay zero: first 126 and count 4 give two real sprites and ten zero bytes.
        std::copy_n(attributes.begin() + (first + i) * 8, 5, bytes.begin() + i * 5);
    }
    return bytes;
}

Bytes SpectrumNextMachine::sprite_patterns(std::uint8_t first, std::uint8_t count) const {
    Bytes bytes(count * 256u, 0);
    const std::vector<std::uint8_t>& patterns = next_.sprites.patterns;
    const std::size_t start = first * 256u;
    // The result keeps its full size of 256 bytes per pattern; whatever lies past the end of
    // pattern storage stays zero.
    if (start < patterns.size()) {
        std::copy_n(patterns.begin() + start, std::min(bytes.size(), patterns.size() - start), bytes.begin());
    }
    return bytes;
}

Bytes SpectrumNextMachine::sprite_palette() const {
    // The palettes lie one after another in a single array, and the selection bit picks number 2
    // or 6 for sprites.
    const std::size_t palette = next_.palettes.sprite_palette_sel ? 6 : 2;
    Bytes bytes(2 * next::Palettes::kEntries);
    for (std::size_t i = 0; i < next::Palettes::kEntries; ++i) {
        const std::uint16_t entry = next_.palettes.entries[palette * next::Palettes::kEntries + i];
        // Low byte first, so entry 0x0134 becomes 0x34, 0x01.
        bytes[2 * i] = static_cast<std::uint8_t>(entry);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(entry >> 8);
    }
    return bytes;
}

std::uint64_t SpectrumNextMachine::sprite_clip_and_control() const {
    const auto& clip = next_.nextregs.clips[next::ClipSprites].coords;
    // Each byte is widened to 64 bits before its shift; in int, the shift by 32 would be
    // undefined. The clip coordinates fill bits 0-31 and NextREG 0x15 bits 32-39.
    return std::uint64_t{clip[0]} | (std::uint64_t{clip[1]} << 8) | (std::uint64_t{clip[2]} << 16) |
           (std::uint64_t{clip[3]} << 24) | (std::uint64_t{next_.nextregs[0x15]} << 32);
}

std::optional<std::uint8_t> SpectrumNextMachine::mmu_page_at(std::uint16_t address) const {
    const std::uint8_t page = next_.nextregs[static_cast<std::uint8_t>(0x50 + (address >> 13))];
    if (!next::is_ram_page(page)) return std::nullopt;
    return page;
}

RegisterSnapshot SpectrumNextMachine::registers() const { return register_snapshot(next_.cpu); }

void SpectrumNextMachine::set_register(std::uint8_t index, std::uint16_t value) {
    // The qualified name is needed, since the member of the same name hides the free function
    // here.
    machines::set_register(next_.cpu, index, value);
}

void SpectrumNextMachine::render_frame() {
    next_.rendered_lines = 0;
    next_.render_lines_to(next::kImageLines);
}

// No layer name lists the switches; "hide"/"off" and "show"/"on" set one,
// anything else toggles it.
std::string SpectrumNextMachine::set_layer_visibility(std::string_view layer, std::string_view action) {
    // The words are compared exactly, so "Hide" with a capital toggles.
    LayerAction chosen = LayerAction::Toggle;
    if (action == "hide" || action == "off") chosen = LayerAction::Hide;
    if (action == "show" || action == "on") chosen = LayerAction::Show;
    return next_.set_layer_visibility(layer.empty() ? std::nullopt : std::optional{layer}, chosen);
}

// With a list, only the named layers are drawn for the picture; the frame is
// then drawn again as it is shown. Nothing but the picture changes.
RgbImage SpectrumNextMachine::screenshot(const LayerList& layers) {
    const auto image = [this] { return RgbImage{640, 256, next_.picture.image}; };
    // No list means the current picture without rendering; a list that is present but empty
    // renders with these five switches off.
    if (!layers) return image();
    const next::LayerSwitches shown = next_.layer_switches;
    next_.layer_switches = {false, false, false, false, false};
    for (const std::string& name : *layers) (void)match_layer_name(next_.layer_switches, name, LayerAction::Show);
    render_frame();
    RgbImage picture = image();
    // The picture is taken before this point, as the second render overwrites the image buffer
    // that the display also uses.
    next_.layer_switches = shown;
    render_frame();
    return picture;
}

// RAM page `page` as the ULA screen, none past the fitted RAM; a screen
// that would run past the memory (page 479) shows as zeros.
std::optional<RgbImage> SpectrumNextMachine::bank_screenshot(std::uint64_t page) {
    if (page >= fitted_ram_pages(next_.memory.config)) return std::nullopt;
    constexpr std::uint64_t kLastScreenPage = 478;
    constexpr std::uint16_t kPastMemory = next::physical::kSize / next::physical::kPageSize;
    // RAM starts at physical page 32, so RAM page 10 is shown from page 42. kPastMemory is one
    // past the last physical page.
    next_.display_override = page <= kLastScreenPage ? static_cast<std::uint16_t>(page + 32) : kPastMemory;
    render_frame();
    RgbImage picture{640, 256, next_.picture.image};
    // Drop the override before rendering again, or the normal display would go on showing the
    // chosen page.
    next_.display_override.reset();
    render_frame();
    return picture;
}

Status SpectrumNextMachine::load_symbol_file(const Path& path) { return debugger::load_symbol_file(next_.symbols, path); }

Status SpectrumNextMachine::load_sld(std::span<const Path> paths) {
    auto index = debugger::load_sld_files(paths);
    // On an error the index loaded earlier stays in place, because it is replaced only after the
    // new one is complete.
    if (!index) return index.take_error();
    next_.sld = std::move(index).value();
    return {};
}

std::optional<std::uint16_t> SpectrumNextMachine::resolve_symbol(std::string_view name) const {
    return machines::resolve_symbol(sld(), next_.symbols, name);
}

}  // namespace machines::spectrum_next
