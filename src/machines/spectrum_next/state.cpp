/*
 * Turns a running machine into a flat savestate payload and back. Saving walks the members in one
 * fixed order through a StateWriter; loading reads the same order into a separate NextState,
 * validates it, and only then assigns it to the machine, so a payload that fails to decode leaves
 * the machine as it was. The order of the writes is the format: each encode function has a decode
 * twin that must change in step with it. Unsaved members are cleared or derived again at the end
 * of load_state, after the registers they depend on are in place.
 */
#include "machines/spectrum_next/state.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/state_values.hpp"
#include "common/utf8.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "machines/spectrum_next/media.hpp"
#include "machines/spectrum_next/state_records.hpp"
#include "machines/state/savestate.hpp"

namespace machines::spectrum_next {

namespace {

using common::StateReader;
using common::StateWriter;
using namespace records;

// The function-local static is built on the first call, so the logger does not depend on
// initialization order between translation units.
const common::log::Logger& state_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::state");
    return logger;
}

// Number of tags accepted for the memory size. decode_bus passes it to in.variant before casting
// to next::MemorySize, so an added enumerator needs a higher count or its states will not load.
constexpr std::uint32_t kMemorySizes = 3;
// Payloads of earlier formats end after the tape start time. For those the stamp loop is skipped
// and both stamps stay empty.
constexpr std::uint16_t kFirstFormatWithSdStamps = 18;
// A capacity hint, not a limit: room for the physical RAM plus 196608 bytes for everything else. A
// larger payload still encodes, at the cost of a reallocation.
constexpr std::size_t kPayloadReserve = next::physical::kSize + 0x30000;

// Writes one boolean per bit, lowest bit first. For example, 0x11 gives true at positions 0 and 4
// and false at the other six.
void encode_joystick(std::uint8_t bits, StateWriter& out) {
    for (unsigned i = 0; i < 8; ++i) out.boolean(((bits >> i) & 1) != 0);
}

std::uint8_t decode_joystick(StateReader& in) {
    std::uint8_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) bits = static_cast<std::uint8_t>(bits | (in.boolean() ? 1u << i : 0u));
    return bits;
}

// Stores the timing limits along with the beam position, because decode_next_state checks the
// limits against the timing table and then the position against the limits.
void encode_raster(const VideoTiming& t, StateWriter& out) {
    out.u16(t.hc);
    out.u16(t.vc);
    out.u32(t.frame);
    out.u16(t.hc_max);
    out.u16(t.vc_max);
    out.u16(t.int_hc);
    out.u16(t.int_vc);
    out.u32(t.active_start_in_line);
    out.u16(t.min_hactive);
    out.boolean(t.frame_complete);
    out.u32(t.last_advance_from);
}

// The beam and the timing values in force; which setting they belong to
// comes from the register file once that is read.
void decode_raster(StateReader& in, VideoTiming& t) {
    t.hc = in.u16();
    t.vc = in.u16();
    t.frame = in.u32();
    t.hc_max = in.u16();
    t.vc_max = in.u16();
    t.int_hc = in.u16();
    t.int_vc = in.u16();
    t.active_start_in_line = in.u32();
    t.min_hactive = in.u16();
    t.frame_complete = in.boolean();
    t.last_advance_from = in.u32();
}

// All the clip coordinates come first and all the indexes after them. Merging the two loops would
// interleave the fields and change the format.
void encode_nextregs(const next::NextregFile& nr, StateWriter& out) {
    out.raw(nr.values);
    out.u8(nr.register_latch);
    out.u8(nr.reset_type);
    for (const next::ClipWindow& clip : nr.clips) out.raw(clip.coords);
    for (const next::ClipWindow& clip : nr.clips) out.u8(clip.index);
}

void decode_nextregs(StateReader& in, next::NextregFile& nr) {
    in.raw(nr.values);
    nr.register_latch = in.u8();
    nr.reset_type = in.u8();
    for (next::ClipWindow& clip : nr.clips) in.raw(clip.coords);
    for (next::ClipWindow& clip : nr.clips) {
        clip.index = in.u8();
        // The index is held to 0 to 3 here, so later code can use it without another check.
        check_at_most(in, "nextreg clip_idx", clip.index, 3);
    }
}

void encode_divmmc(const next::DivMmc& d, StateWriter& out) {
    out.boolean(d.conmem);
    out.boolean(d.mapram);
    out.u8(d.ram_bank);
    out.boolean(d.automap);
    out.boolean(d.automap_hold_on);
    out.boolean(d.automap_hold_off);
    // ed_seen is stored as a variant tag, 0 or 1, and not as a boolean. decode_divmmc reads it
    // with in.variant(2), so both sides have to keep that form.
    out.variant(d.ed_seen ? 1 : 0);
    out.boolean(d.nmi_active);
    out.bytes(d.rom);
    out.bytes(d.ram);
}

void decode_divmmc(StateReader& in, next::DivMmc& d) {
    d.conmem = in.boolean();
    d.mapram = in.boolean();
    d.ram_bank = in.u8();
    check_at_most(in, "divmmc ram_bank", d.ram_bank, 15);
    d.automap = in.boolean();
    d.automap_hold_on = in.boolean();
    d.automap_hold_off = in.boolean();
    d.ed_seen = in.variant(2) == 1;
    d.nmi_active = in.boolean();
    in.exact_bytes(d.rom);
    in.exact_bytes(d.ram);
}

// The hardware record, from the machine's members.
void encode_bus(const SpectrumNext& m, StateWriter& out) {
    // bytes puts a 64-bit length before the data, which decode_bus reads back by hand for this
    // field. The device arrays further down are written without a count, as their sizes are fixed
    // in NextState.
    out.bytes(m.memory.ram);
    out.u8(m.memory.rom_bank);
    out.raw(m.memory.mmu.slots);
    out.variant(static_cast<std::uint32_t>(m.memory.config));
    out.u8(m.ula.border);
    out.boolean(m.ula.mic);
    out.boolean(m.ula.ear_out);
    out.boolean(m.ula.ear_in);
    out.raw(m.keys);
    encode_raster(m.timing, out);
    encode_nextregs(m.nextregs, out);
    out.u8(m.spi.cs);
    encode_sd_slot(m.spi.sd0.get(), out);
    encode_sd_slot(m.spi.sd1.get(), out);
    out.u32(m.spi.transfers);
    out.u32(m.spi.cs_writes);
    encode_divmmc(m.divmmc, out);
    encode_multiface(m.multiface, out);
    encode_joystick(m.joysticks[0], out);
    encode_joystick(m.joysticks[1], out);
    encode_mouse(m.mouse, out);
    out.boolean(m.mouse_enabled);
    out.u16(m.extended_keys);
    out.raw(m.host_keys);
    out.raw(m.extended_key_matrix);
    for (const spectrum::Ay& ay : m.ay) ay.serialize(out);
    out.u64(m.ay_select);
    out.boolean(m.turbosound_en);
    for (const auto& sides : m.ay_stereo) {
        out.boolean(sides[0]);
        out.boolean(sides[1]);
    }
    encode_dac(m.dac, out);
    for (const next::Ctc::Channel& c : m.ctc.channels) encode_ctc_channel(c, out);
    encode_copper(m.copper, out);
    out.u16(m.copper_last_vc);
    out.boolean(m.im2_mode != 0);
    out.u8(m.im2_vector_base);
    encode_dma(m.dma, out);
    out.u32(m.frame_ts);
    encode_dma_stream(m.dma_stream, out);
    // The four working clip windows are not stored together: ULA and sprites go here, while those
    // of layer 2 and the tilemap travel with their layers below.
    encode_clip(m.working_clips[next::ClipUla], out);
    encode_clip(m.working_clips[next::ClipSprites], out);
    const next::PagingPorts& p = m.paging;
    out.u8(m.border);
    out.boolean(p.port_7ffd_rom_bit != 0);
    out.u8(p.port_7ffd_bank_lo);
    out.u8(p.port_7ffd_hi);
    out.u8(p.port_dffd_bank_hi);
    out.boolean(p.port_7ffd_locked != 0);
    // This bit is already in the register values written by encode_nextregs. It still takes a
    // place in the record, and decode_bus reads and drops it to stay aligned with the fields that
    // follow.
    out.boolean(m.nextregs.bit(0x8C, 7));
    out.boolean(p.port_eff7_reg_2 != 0);
    out.boolean(p.port_eff7_reg_3 != 0);
    out.boolean(p.port_1ffd_rom_bit != 0);
    out.boolean(p.port_1ffd_special);
    out.boolean(p.port_1ffd_page != 0);
    out.boolean(m.bootrom_active);
    const next::NextregFile& nr = m.nextregs;
    out.boolean(nr.nr_03_config_mode != 0);
    out.u8(nr.nr_03_machine_type);
    out.u8(nr.nr_03_machine_timing);
    out.boolean(nr.nr_03_user_dt_lock != 0);
    out.u8(nr.nr_pre);
    out.u8(nr.nr_05_joy0);
    out.u8(nr.nr_05_joy1);
    out.u8(nr.nr_04_romram_bank);
    out.bytes(m.boot_rom);
    out.boolean(m.ula.shadow_screen);
    out.u8(m.port_bf3b_ulap_mode);
    out.u8(m.port_bf3b_ulap_index);
    encode_layer2(m.layer2, m.layer2_display, m.working_clips[next::ClipLayer2], m.palettes, out);
    encode_lores(m.lores, out);
    encode_sprites(m.sprites, out);
    encode_tilemap(m.tilemap, m.working_clips[next::ClipTilemap], out);
    // A reset or NMI that was requested but not yet carried out is part of the state, so it still
    // takes effect after a load; perform_requested_reset picks up the former.
    out.u8(m.reset_request);
    out.u8(m.nmi_pending);
    out.boolean(m.nr02_gen_mf_nmi);
    out.boolean(m.nr02_gen_divmmc_nmi);
    out.u8(m.iotrap_cause);
    out.boolean(m.stackless_retn_pending);
    encode_rtc(m.rtc, out);
    for (const next::Uart& u : m.uarts.channels) encode_uart(u, out);
    encode_im2(m.im2.device, out);
    // The last field of the hardware record, apart from the other ULA port members near its start.
    // decode_bus likewise reads it last.
    out.u8(m.ula.port_ff);
}

// Normalizes to 0 or 1 for members that are kept as integers but saved as booleans. Any nonzero
// value therefore comes back as 1.
std::uint8_t flag(bool b) { return b ? 1 : 0; }

// Returns nothing: a bad value marks the reader as failed, decoding runs on, and decode_next_state
// tests the reader once at the end. Nothing read here may be relied on before that test.
void decode_bus(StateReader& in, NextState& s) {
    const std::uint64_t ram = in.u64();
    if (in.ok() && ram != next::physical::kSize) {
        in.fail(fmt::format("expected {} elements, got {}", next::physical::kSize, ram));
    }
    // Takes a view and not a copy, so the RAM is copied just once, in load_state. The payload
    // buffer must stay alive until then.
    s.memory.ram = in.view(next::physical::kSize);
    s.memory.rom_bank = in.u8();
    check_at_most(in, "rom_bank", s.memory.rom_bank, 3);
    in.raw(s.memory.mmu.slots);
    s.memory.config = static_cast<next::MemorySize>(in.variant(kMemorySizes));
    s.ula.border = in.u8();
    check_at_most(in, "ula border", s.ula.border, 7);
    s.ula.mic = in.boolean();
    s.ula.ear_out = in.boolean();
    s.ula.ear_in = in.boolean();
    in.raw(s.keys);
    decode_raster(in, s.timing);
    decode_nextregs(in, s.nextregs);
    s.spi.cs = in.u8();
    s.spi.sd0 = decode_sd_slot(in);
    s.spi.sd1 = decode_sd_slot(in);
    s.spi.transfers = in.u32();
    s.spi.cs_writes = in.u32();
    decode_divmmc(in, s.divmmc);
    decode_multiface(in, s.multiface);
    s.joysticks[0] = decode_joystick(in);
    s.joysticks[1] = decode_joystick(in);
    decode_mouse(in, s.mouse);
    s.mouse_enabled = in.boolean();
    s.extended_keys = in.u16();
    in.raw(s.host_keys);
    in.raw(s.extended_key_matrix);
    for (spectrum::Ay& ay : s.ay) {
        auto decoded = spectrum::Ay::deserialize(in);
        if (decoded) {
            ay = std::move(*decoded);
        } else if (in.ok()) {
            // Reached only while the reader itself is still good, so an earlier failure keeps its
            // own message and is not replaced by a follow-on error.
            in.fail(decoded.error().message());
        }
    }
    const std::uint64_t ay_select = in.u64();
    // Checked at 64 bits, before the narrowing below: 256 would otherwise become 0 and pass. The
    // limit of 2 matches the three AY chips.
    check_at_most(in, "ay_select", ay_select, 2);
    s.ay_select = static_cast<std::uint8_t>(ay_select);
    s.turbosound_en = in.boolean();
    for (auto& sides : s.ay_stereo) {
        sides[0] = in.boolean();
        sides[1] = in.boolean();
    }
    decode_dac(in, s.dac);
    for (next::Ctc::Channel& c : s.ctc) decode_ctc_channel(in, c);
    decode_copper(in, s.copper);
    s.copper_last_vc = in.u16();
    s.im2_mode = flag(in.boolean());
    s.im2_vector_base = in.u8();
    decode_dma(in, s.dma);
    s.frame_ts = in.u32();
    decode_dma_stream(in, s.dma_stream);
    decode_clip(in, s.working_clips[next::ClipUla], "ula_clip_idx");
    decode_clip(in, s.working_clips[next::ClipSprites], "sprite_clip_idx");
    next::PagingPorts& p = s.paging;
    s.border = in.u8();
    check_at_most(in, "border", s.border, 7);
    p.port_7ffd_rom_bit = flag(in.boolean());
    p.port_7ffd_bank_lo = in.u8();
    check_at_most(in, "port_7ffd_bank_lo", p.port_7ffd_bank_lo, 7);
    p.port_7ffd_hi = in.u8();
    p.port_dffd_bank_hi = in.u8();
    check_at_most(in, "port_dffd_bank_hi", p.port_dffd_bank_hi, 15);
    p.port_7ffd_locked = flag(in.boolean());
    (void)in.boolean();  // the alternative ROM's enable is NextREG 0x8C bit 7
    p.port_eff7_reg_2 = flag(in.boolean());
    p.port_eff7_reg_3 = flag(in.boolean());
    p.port_1ffd_rom_bit = flag(in.boolean());
    p.port_1ffd_special = in.boolean();
    p.port_1ffd_page = flag(in.boolean());
    s.bootrom_active = in.boolean();
    next::NextregFile& nr = s.nextregs;
    nr.nr_03_config_mode = flag(in.boolean());
    nr.nr_03_machine_type = in.u8();
    nr.nr_03_machine_timing = in.u8();
    check_at_most(in, "nr_03_machine_timing", nr.nr_03_machine_timing, 7);
    nr.nr_03_user_dt_lock = flag(in.boolean());
    nr.nr_pre = in.u8();
    nr.nr_05_joy0 = in.u8();
    nr.nr_05_joy1 = in.u8();
    nr.nr_04_romram_bank = in.u8();
    in.exact_bytes(s.boot_rom);
    s.ula.shadow_screen = in.boolean();
    s.port_bf3b_ulap_mode = in.u8();
    s.port_bf3b_ulap_index = in.u8();
    decode_layer2(in, s.layer2, s.layer2_display, s.working_clips[next::ClipLayer2], s.palettes);
    decode_lores(in, s.lores);
    decode_sprites(in, s.sprites);
    decode_tilemap(in, s.tilemap, s.working_clips[next::ClipTilemap]);
    s.reset_request = in.u8();
    s.nmi_pending = in.u8();
    s.nr02_gen_mf_nmi = in.boolean();
    s.nr02_gen_divmmc_nmi = in.boolean();
    s.iotrap_cause = in.u8();
    s.stackless_retn_pending = in.boolean();
    decode_rtc(in, s.rtc);
    for (next::Uart& u : s.uarts) decode_uart(in, u);
    decode_im2(in, s.im2);
    s.ula.port_ff = in.u8();
}

}  // namespace

// Does not bring the AY chips up to date itself, since the machine is const here; save_state calls
// catch_up_ay first.
common::Result<std::vector<std::uint8_t>> encode_next_state(const SpectrumNext& m) {
    std::vector<std::uint8_t> payload;
    payload.reserve(kPayloadReserve);
    StateWriter out(payload);
    m.cpu.serialize(out, m.int_level, m.frame_ts);
    encode_bus(m, out);
    out.u32(m.speed_fraction);
    out.boolean(m.irq.line_memory);
    out.u32(m.irq.hold);
    out.boolean(m.frame_started);
    out.u32(m.carried_frame_ts);
    m.tape_player.serialize(out);
    common::encode_option_string(m.tape_name, out);
    if (auto written = common::encode_option_path(m.tape_path, out); !written) return written.take_error();
    out.boolean(m.tape_playing);
    out.u64(m.total_tstates);
    // Tape time runs from `tape_start` on the frame-start scale; the record
    // measures it on the `total_tstates` scale.
    out.u64(m.total_tstates - m.frame_start_tstate + m.tape_start);
    // One entry per SD slot: a presence tag, then size and modification time only if there is a
    // stamp. An empty slot is just its tag.
    for (const std::optional<sdcard::ImageStamp>& stamp : sd_image_stamps(m.spi)) {
        out.option_tag(stamp.has_value());
        if (!stamp) continue;
        out.u64(stamp->size);
        out.i64(stamp->modified_ns);
    }
    return payload;
}

// Structural errors collect in the reader and are returned together after the last field. The
// checks that compare fields with each other come after that, when every field is known to have
// been read.
common::Result<std::unique_ptr<NextState>> decode_next_state(std::span<const std::uint8_t> payload,
                                                              std::uint16_t format_version) {
    StateReader in(payload, format_version);
    auto s = std::make_unique<NextState>();
    auto cpu = z80::Cpu::deserialize(in);
    if (!cpu) return cpu.take_error();
    s->cpu = cpu->cpu;
    s->int_level = cpu->int_active;  // its frame T-state is the hardware record's too
    decode_bus(in, *s);
    s->speed_fraction = in.u32();
    check_at_most(in, "turbo_acc", s->speed_fraction, 7);
    s->line_memory = in.boolean();
    s->int_hold = in.u32();
    s->frame_started = in.boolean();
    s->carried_frame_ts = in.u32();
    auto tape = spectrum::TapePlayer::deserialize(in);
    if (!tape && in.ok()) in.fail(tape.error().message());
    if (tape) s->tape_player = std::move(*tape);
    auto name = common::decode_option_string(in);
    if (name) s->tape_name = std::move(*name);
    auto path = common::decode_option_path(in);
    if (path) s->tape_path = std::move(*path);
    s->tape_playing = in.boolean();
    s->total_tstates = in.u64();
    s->tape_start = in.u64();
    if (in.format_version() >= kFirstFormatWithSdStamps) {
        for (std::optional<sdcard::ImageStamp>& stamp : s->sd_stamps) {
            if (!in.option_tag()) continue;
            // Braces guarantee left-to-right evaluation, so the size is read before the time, as
            // written. With function-call parentheses the order of the two reads would be
            // unspecified.
            stamp = sdcard::ImageStamp{in.u64(), in.i64()};
        }
    }
    if (!in.ok()) return in.error();

    const VideoTiming& t = s->timing;
    if (!t.holds_a_row()) {
        return common::Error(fmt::format("ULA timing {}/{}/{}/{}/{}/{} is not a row of the Next's timing table", t.hc_max,
                                         t.vc_max, t.int_hc, t.int_vc, t.active_start_in_line, t.min_hactive));
    }
    // Has to wait for the register file: the row is chosen by the machine timing and by bit 2 of
    // register 0x05, the bit the 50/60 Hz hotkey toggles.
    s->timing.take_applied(s->nextregs.nr_03_machine_timing, s->nextregs.bit(0x05, 2));
    // Both limits are inclusive. With an hc_max of 455, position 455 is accepted and 456 is
    // refused.
    if (s->timing.hc > s->timing.hc_max || s->timing.vc > s->timing.vc_max) {
        return common::Error(fmt::format("ULA beam position {},{} lies outside the frame", s->timing.hc, s->timing.vc));
    }
    // Leftover bytes mean that writer and reader disagree about the layout, so the state is
    // refused even though every field decoded.
    if (in.remaining() != 0) return common::Error(fmt::format("{} bytes after the end of the Next's state", in.remaining()));
    return s;
}

common::Result<std::vector<std::uint8_t>> SpectrumNext::save_state(bool compress) {
    // The AY chips run behind the machine until caught up, and the outstanding time is not in the
    // payload; load_state sets ay_pending_t35 to 0 on that basis.
    catch_up_ay();
    auto payload = encode_next_state(*this);
    if (!payload) {
        // Warns once for each tape path. Repeated saves with the same path still return the error
        // but log nothing more.
        if (tape_path && tape_path_warned != tape_path) {
            state_log()->warn("savestate: tape path {} is not valid UTF-8; saving fails until another tape is inserted",
                              common::utf8_lossy(tape_path->native()));
            tape_path_warned = tape_path;
        }
        return payload.take_error();
    }
    return state::pack_savestate(kNextSavestateMarker, std::move(*payload), compress);
}

// Every step that can return an error comes before the first assignment to the machine. The local
// payload must live to the end of the function, because s.memory.ram points into it.
common::Result<void> SpectrumNext::load_state(std::span<const std::uint8_t> bytes) {
    auto payload = state::unpack_savestate(bytes, kNextSavestateMarker);
    if (!payload) return payload.take_error();
    auto decoded = decode_next_state(payload->bytes, payload->version);
    if (!decoded) return decoded.take_error();
    NextState& s = **decoded;

    // Kept from the running machine: the SD media and the RTC's fitting.
    restore_notes = restore_sd_slots(s.sd_stamps, s.spi, spi);
    s.rtc.rtc_fitted = rtc.rtc_fitted;
    // The running clock moves into the record and returns with the whole RTC further down, so the
    // saved registers are combined with the present clock.
    s.rtc.clock = std::move(rtc.clock);
    if (!s.rtc.rtc_fitted) s.rtc.set_fitted(false);
    s.cpu.variant = z80::CpuVariant::Z80n;

    cpu = s.cpu;
    int_level = s.int_level;
    // Copies into the existing buffer, so the machine's RAM is not reallocated. The view's length
    // was fixed at next::physical::kSize while decoding.
    std::copy(s.memory.ram.begin(), s.memory.ram.end(), memory.ram.begin());
    memory.rom_bank = s.memory.rom_bank;
    memory.mmu = s.memory.mmu;
    memory.config = s.memory.config;
    ula = s.ula;
    keys = s.keys;
    // Late key handling is not saved, so it starts idle, as after a reset.
    keys_late_due = 0;
    keys_lagging = false;
    timing = s.timing;
    nextregs = s.nextregs;
    spi.cs = s.spi.cs;
    spi.sd0 = std::move(s.spi.sd0);
    spi.sd1 = std::move(s.spi.sd1);
    spi.transfers = s.spi.transfers;
    spi.cs_writes = s.spi.cs_writes;
    divmmc = std::move(s.divmmc);
    multiface = s.multiface;
    joysticks = s.joysticks;
    mouse = s.mouse;
    mouse_enabled = s.mouse_enabled;
    extended_keys = s.extended_keys;
    host_keys = s.host_keys;
    extended_key_matrix = s.extended_key_matrix;
    ay = std::move(s.ay);
    ay_pending_t35 = 0;
    ay_select = s.ay_select;
    turbosound_en = s.turbosound_en;
    ay_stereo = s.ay_stereo;
    dac = std::move(s.dac);
    // The saved DAC brings the sample rate it was saved with. If it was 44100 and the machine now
    // outputs 48000, the DAC is rebuilt at 48000 with the same clock and channels. An audio_rate
    // of 0 leaves the saved rate in place.
    if (audio_rate != 0 && dac.sample_rate() != audio_rate) dac = spectrum::Dac(dac.clock_hz(), audio_rate, dac.channels());
    ctc.channels = s.ctc;
    ctc.carry_wrap = 0;  // unsaved, so as at power-on
    ctc.vector_base = 0;
    copper = std::move(s.copper);
    copper_last_vc = s.copper_last_vc;
    copper_budget = 0;
    im2_mode = s.im2_mode;
    im2_vector_base = s.im2_vector_base;
    dma = s.dma;
    frame_ts = s.frame_ts;
    dma_stream = s.dma_stream;
    dma_depth = 0;
    dma_stall_cycles = 0;
    working_clips = s.working_clips;
    border = s.border;
    paging = s.paging;
    bootrom_active = s.bootrom_active;
    boot_rom = std::move(s.boot_rom);
    port_bf3b_ulap_mode = s.port_bf3b_ulap_mode;
    port_bf3b_ulap_index = s.port_bf3b_ulap_index;
    palettes = std::move(s.palettes);
    layer2 = s.layer2;
    layer2_display = s.layer2_display;
    lores = s.lores;
    // Counts on from the running version and ignores the saved one, which could equal a number
    // already seen for different sprites. A running version of 41 becomes 42; reset_peripherals
    // does the same.
    const std::uint32_t sprite_version = sprites.version;
    sprites = std::move(s.sprites);
    sprites.version = sprite_version + 1;  // what the sprites show may have changed
    sprite_memo = SpriteMemo{};
    tilemap = s.tilemap;
    reset_request = s.reset_request;
    nmi_pending = s.nmi_pending;
    nr02_gen_mf_nmi = s.nr02_gen_mf_nmi;
    nr02_gen_divmmc_nmi = s.nr02_gen_divmmc_nmi;
    iotrap_cause = s.iotrap_cause;
    stackless_retn_pending = s.stackless_retn_pending;
    rtc = std::move(s.rtc);
    uarts.channels = s.uarts;
    im2.device = s.im2;
    // Only the device part of im2 is saved. Marking the lines stale discards what was worked out
    // for the previous state, and idle and quiet are computed from the device just assigned, so
    // they must follow it.
    im2.last_request_mask = 0;
    im2.lines_stale = true;
    im2.new_request = false;
    im2.reti_seen = false;
    im2.idle = im2.device.idle();
    im2.quiet = im2.device.quiet();

    speed_fraction = s.speed_fraction;
    irq.line_memory = s.line_memory;
    irq.hold = s.int_hold;
    frame_started = s.frame_started;
    carried_frame_ts = s.carried_frame_ts;
    tape_player = std::move(s.tape_player);
    tape_name = std::move(s.tape_name);
    tape_path = std::move(s.tape_path);
    tape_playing = s.tape_playing;
    total_tstates = s.total_tstates;
    // Makes the loaded moment the frame start, which fits the tape time written by
    // encode_next_state. With total 1000, frame start 900 and tape start 400, the record holds
    // 500; after loading, 1000 - 500 equals the earlier 900 - 400, so the tape keeps its position.
    frame_start_tstate = s.total_tstates;
    tape_start = s.tape_start;

    // What the state derives, and the buffers that start empty.
    recompute_overlay();
    // These three copies are taken from registers, so they must come after nextregs is assigned. A
    // value of 0x06 in register 0x09, for example, gives a scanline weight of 2.
    scandoubler_in_effect = nextregs.bit(0x05, 0);
    scanline_weight_in_effect = nextregs[0x09] & 3;
    contention_off_latch = nextregs.bit(0x08, 6);
    picture.clear();
    rendered_lines = 0;
    // The list starts with one entry, at time 0, holding the restored border colour; a reset
    // starts it with colour 0 instead.
    border_changes.assign(1, {0, ula.border});
    bus_clock = 0;
    sram_waits = 0;
    // A hit left from before the load would belong to the replaced state, and it would also keep
    // write_spi_data from checking its breakpoints.
    pending_hit.reset();
    skip_once = false;
    return common::success();
}

}  // namespace machines::spectrum_next
