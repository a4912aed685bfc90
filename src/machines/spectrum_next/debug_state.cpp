// The Next's debug state: the top level, the `bus` object with its small
// members (memory, ULA port, beam, register file) and the processor.

#include "machines/spectrum_next/debug_state.hpp"

#include <cmath>
#include <string>

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace debug_json {

json elided(std::size_t length) { return {{"_elided_len", length}}; }

void elide_large_arrays(json& value) {
    // The limit itself is still allowed: 512 elements stay, while 513 become {"_elided_len": 513}.
    // Returning at once is right because the replacement holds nothing more to examine.
    if (value.is_array() && value.size() > kLongestArray) {
        value = elided(value.size());
        return;
    }
    // Arrays and objects are both descended into; numbers, strings, booleans and null end the
    // recursion.
    if (value.is_structured()) {
        for (json& element : value) elide_large_arrays(element);  // an object's member values
    }
}

json optional_byte(const std::optional<std::uint8_t>& value) { return value ? json(*value) : json(nullptr); }

// JSON has no notation for NaN or the infinities, so they are mapped to null here explicitly.
json real(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

namespace {

// An enumeration variant without data, by its name.
json named(std::string_view name) { return std::string(name); }

// The result is an object with a single key, the name of the cycle kind. Its fields hold the
// address under "port" or "address" according to the kind, and a "value" only for the two writes,
// so a reader must not expect a value on a read.
json cycle(const z80::BusCycle& c) {
    const bool port = c.kind == z80::BusCycleKind::PortRead || c.kind == z80::BusCycleKind::PortWrite;
    json fields = {{port ? "port" : "address", c.address}};
    if (c.kind == z80::BusCycleKind::MemoryWrite || c.kind == z80::BusCycleKind::PortWrite) fields["value"] = c.value;
    json variant = json::object();
    variant[std::string(z80::name(c.kind))] = std::move(fields);
    return variant;
}

// The register pairs are written as whole numbers and not split into their halves; only the
// interrupt mode goes through its name.
json registers(const z80::Registers& r) {
    return {{"pc", r.pc},
            {"sp", r.sp},
            {"af", r.af},
            {"bc", r.bc},
            {"de", r.de},
            {"hl", r.hl},
            {"af_alt", r.af_alt},
            {"bc_alt", r.bc_alt},
            {"de_alt", r.de_alt},
            {"hl_alt", r.hl_alt},
            {"ix", r.ix},
            {"iy", r.iy},
            {"wz", r.wz},
            {"i", r.i},
            {"r", r.r},
            {"interrupt_mode", named(z80::name(r.interrupt_mode))},
            {"iff1", r.iff1},
            {"iff2", r.iff2}};
}

json core(const z80::Cpu& c) {
    json o = json::object();
    // Both cycles are optional and become null when absent, so the key is present either way.
    o["opened_cycle"] = c.opened_cycle ? cycle(*c.opened_cycle) : json(nullptr);
    // The finished cycle is a pair and becomes an array of two: the cycle object first, then the
    // second member of the pair.
    o["finished_cycle"] =
        c.finished_cycle ? json::array({cycle(c.finished_cycle->first), c.finished_cycle->second}) : json(nullptr);
    o["cycle_t_states"] = c.cycle_t_states;
    o["cycle_waits"] = c.cycle_waits;
    o["signals"] = c.signals;
    o["registers"] = registers(c.registers);
    o["machine_cycle"] = named(z80::name(c.machine_cycle));
    o["t_state"] = c.t_state;
    o["clock_edge"] = named(z80::name(c.clock_edge));
    o["variant"] = named(z80::name(c.variant));
    o["index_state"] = named(z80::name(c.index_state));
    o["data_latch"] = c.data_latch;
    o["ir"] = c.ir;
    o["instruction_set"] = named(z80::name(c.instruction_set));
    o["machine_cycles"] = c.machine_cycles;
    o["resumed_cycle"] = c.resumed_cycle;
    o["tmp_addr"] = c.tmp_addr;
    o["address"] = c.address;
    o["data_out"] = c.data_out;
    o["data_bus"] = c.data_bus;
    o["wait_states"] = c.wait_states;
    o["read_to_reg_r"] = c.read_to_reg_r;
    o["alu_op_r"] = named(z80::name(c.alu_op_r));
    o["bus_a"] = c.bus_a;
    o["bus_b"] = c.bus_b;
    o["undocumented_flags"] = named(z80::name(c.undocumented_flags));
    o["z80n_operand"] = c.z80n_operand;
    // The value may be dereferenced only after this test; an empty one is written as null and not
    // as a name.
    o["last_command"] = c.last_command ? named(z80::name(*c.last_command)) : json(nullptr);
    return o;
}

}  // namespace

json cpu(const z80::Cpu& c, bool int_active, std::uint32_t frame_ts) {
    return {{"core", core(c)}, {"int_active", int_active}, {"frame_ts", frame_ts}};
}

}  // namespace debug_json

namespace {

using debug_json::json;
using debug_json::listed;

json memory(const next::MemoryNext& memory) {
    // The table is indexed by the numeric value of the configuration, so its order must follow the
    // enumerators. A value beyond the third makes at() throw std::out_of_range instead of reading
    // past the table.
    static constexpr std::array<std::string_view, 3> kSizes = {"OneMb", "TwoMb", "FourMb"};
    // Through listed, a RAM of more than 512 elements is reduced to its length before any JSON
    // array is built, which keeps a state request cheap.
    return {{"ram", listed(memory.ram)},
            {"rom_bank", memory.rom_bank},
            {"mmu", {{"slots", listed(memory.mmu.slots)}}},
            {"config", std::string(kSizes.at(static_cast<std::size_t>(memory.config)))}};
}

// The key rows are handed in separately because the machine keeps them outside the port object;
// they are nested under "keys" in the result.
json ula_port(const next::UlaPort& ula, const std::array<std::uint8_t, 8>& rows) {
    return {{"border", ula.border},
            {"mic", ula.mic},
            {"ear_out", ula.ear_out},
            {"ear_in", ula.ear_in},
            {"keys", {{"rows", listed(rows)}}}};
}

// The counters stand at the top level, while the limits and interrupt position they are compared
// with are grouped under "timing".
json beam(const VideoTiming& t) {
    return {{"hc", t.hc},
            {"vc", t.vc},
            {"frame", t.frame},
            {"timing",
             {{"hc_max", t.hc_max},
              {"vc_max", t.vc_max},
              {"int_hc", t.int_hc},
              {"int_vc", t.int_vc},
              {"active_start_in_line", t.active_start_in_line},
              {"min_hactive", t.min_hactive}}},
            {"frame_complete", t.frame_complete},
            {"last_advance_from", t.last_advance_from}};
}

json next_regs(const next::NextregFile& nr) {
    // Each window is split over two parallel arrays: element n of "clip" holds its coordinates and
    // element n of "clip_idx" its index, so both must be filled in the same pass.
    json clip = json::array();
    json clip_idx = json::array();
    for (const next::ClipWindow& window : nr.clips) {
        clip.push_back(listed(window.coords));
        clip_idx.push_back(window.index);
    }
    return {{"regs", listed(nr.values)},
            {"register_latch", nr.register_latch},
            {"reset_type", nr.reset_type},
            {"clip", std::move(clip)},
            {"clip_idx", std::move(clip_idx)}};
}

json bus(const SpectrumNext& m) {
    namespace dj = debug_json;
    const next::PagingPorts& p = m.paging;
    const next::NextregFile& nr = m.nextregs;
    // These are the machine's working clip windows, a separate set from the ones in the register
    // file that next_regs writes, and the two can be compared in the output.
    const next::ClipWindow& ula_clip = m.working_clips[next::ClipUla];
    const next::ClipWindow& sprite_clip = m.working_clips[next::ClipSprites];

    json o = json::object();
    o["memory"] = memory(m.memory);
    o["ula_port"] = ula_port(m.ula, m.keys);
    o["ula"] = beam(m.timing);
    o["next_regs"] = next_regs(nr);
    o["spi"] = dj::spi(m.spi);
    o["divmmc"] = dj::divmmc(m.divmmc);
    o["multiface"] = dj::multiface(m.multiface);
    o["kempston"] = dj::kempston(m.joysticks[0]);
    o["kempston2"] = dj::kempston(m.joysticks[1]);
    o["mouse"] = dj::mouse(m.mouse);
    o["mouse_enabled"] = m.mouse_enabled;
    o["extended_keys"] = m.extended_keys;
    o["key_rows_base"] = listed(m.host_keys);
    o["key_rows_ext"] = listed(m.extended_key_matrix);
    // The chips keep the order of m.ay, so a position in this array is the position in the
    // machine.
    json chips = json::array();
    for (const spectrum::Ay& chip : m.ay) chips.push_back(dj::ay(chip));
    o["ay"] = std::move(chips);
    o["ay_select"] = std::uint64_t{m.ay_select};
    o["turbosound_en"] = m.turbosound_en;
    o["ay_pan"] = dj::ay_pan(m.ay_stereo);
    o["dac"] = dj::dac(m.dac);
    o["ctc"] = dj::ctc(m.ctc);
    o["copper"] = dj::copper(m.copper);
    o["copper_last_vc"] = m.copper_last_vc;
    // Comparing with zero makes the member a JSON boolean; without it a field stored as a number
    // would be written as 0 or 1. The paging bits below are treated in the same way.
    o["im2_mode"] = m.im2_mode != 0;
    o["im2_vector_base"] = m.im2_vector_base;
    o["dma"] = dj::dma(m.dma);
    o["frame_ts"] = m.frame_ts;
    o["dma_stream"] = dj::dma_stream(m.dma_stream);
    // The ULA and sprite windows are written here as flat members, while those of Layer 2 and the
    // tilemap are passed to their own builders further down.
    o["ula_clip"] = listed(ula_clip.coords);
    o["ula_clip_idx"] = ula_clip.index;
    o["sprite_clip"] = listed(sprite_clip.coords);
    o["sprite_clip_idx"] = sprite_clip.index;
    o["border"] = m.border;
    o["port_7ffd_rom_bit"] = p.port_7ffd_rom_bit != 0;
    o["port_7ffd_bank_lo"] = p.port_7ffd_bank_lo;
    o["port_7ffd_hi"] = p.port_7ffd_hi;
    o["port_dffd_bank_hi"] = p.port_dffd_bank_hi;
    o["port_7ffd_locked"] = p.port_7ffd_locked != 0;
    // There is no separate flag behind this member: it is read from bit 7 of register 0x8C, the
    // same bit that memory_overlays_text reports as altrom.
    o["altrom_en"] = nr.bit(0x8C, 7);
    o["port_eff7_reg_2"] = p.port_eff7_reg_2 != 0;
    o["port_eff7_reg_3"] = p.port_eff7_reg_3 != 0;
    o["port_1ffd_rom_bit"] = p.port_1ffd_rom_bit != 0;
    o["port_1ffd_special"] = p.port_1ffd_special;
    o["port_1ffd_page"] = p.port_1ffd_page != 0;
    o["bootrom_active"] = m.bootrom_active;
    o["nr_03_config_mode"] = nr.nr_03_config_mode != 0;
    o["nr_03_machine_type"] = nr.nr_03_machine_type;
    o["nr_03_machine_timing"] = nr.nr_03_machine_timing;
    o["nr_03_user_dt_lock"] = nr.nr_03_user_dt_lock != 0;
    o["nr_pre"] = nr.nr_pre;
    o["nr_05_joy0"] = nr.nr_05_joy0;
    o["nr_05_joy1"] = nr.nr_05_joy1;
    o["nr_04_romram_bank"] = nr.nr_04_romram_bank;
    o["bootloader_rom"] = listed(m.boot_rom);
    // This and "port_ff" come from the ULA port object but are members of the bus itself, not of
    // "ula_port".
    o["shadow_screen"] = m.ula.shadow_screen;
    o["port_bf3b_ulap_mode"] = m.port_bf3b_ulap_mode;
    o["port_bf3b_ulap_index"] = m.port_bf3b_ulap_index;
    // What is written for Layer 2 is spread over four objects of the machine, so the builder needs
    // its paging, its display, its clip window and the palettes.
    o["layer2"] = dj::layer2(m.layer2, m.layer2_display, m.working_clips[next::ClipLayer2], m.palettes);
    o["lores"] = dj::lores(m.lores);
    o["sprites"] = dj::sprites(m.sprites);
    o["tilemap"] = dj::tilemap(m.tilemap, m.working_clips[next::ClipTilemap]);
    o["reset_request"] = m.reset_request;
    o["nmi_pending"] = m.nmi_pending;
    o["nr02_gen_mf_nmi"] = m.nr02_gen_mf_nmi;
    o["nr02_gen_divmmc_nmi"] = m.nr02_gen_divmmc_nmi;
    o["iotrap_cause"] = m.iotrap_cause;
    o["stackless_retn_pending"] = m.stackless_retn_pending;
    o["rtc"] = dj::rtc(m.rtc);
    o["uart"] = dj::uart(m.uarts);
    // Only the device part goes to the builder; the mode and vector base of the same controller
    // are already written above as "im2_mode" and "im2_vector_base".
    o["im2"] = dj::im2(m.im2.device);
    o["port_ff"] = m.ula.port_ff;
    return o;
}

}  // namespace

// Builds the document from the live machine without changing it; the elision works on the local
// JSON value.
nlohmann::json SpectrumNext::debug_state() const {
    json hardware = bus(*this);
    // listed has already shortened the ranges given to it; this pass catches arrays that were
    // built by hand, such as the UART receive queue. It must run before the value is moved into
    // the result, and it covers the bus alone.
    debug_json::elide_large_arrays(hardware);
    // The interrupt level and frame time belong to the machine and not to the processor object, so
    // they are passed in. The frame time therefore appears twice, here and in the bus, with the
    // same value.
    return {{"bus", std::move(hardware)},
            {"cpu", debug_json::cpu(cpu, int_level, frame_ts)},
            {"int_hold", irq.hold},
            {"prev_int", irq.line_memory},
            {"turbo_acc", speed_fraction}};
}

}  // namespace machines::spectrum_next
