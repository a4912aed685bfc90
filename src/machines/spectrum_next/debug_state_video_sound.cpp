// Debug state members of Layer 2 with the palettes, LoRes, the sprites, the
// tilemap, the copper, the AY chips, the DAC, the joysticks and the mouse.

#include "machines/spectrum_next/debug_state.hpp"

namespace machines::spectrum_next::debug_json {

// Turns the state of the video, sound and input devices into JSON, with a function for each device
// or part that reads const arguments and shares no state with the others. Arrays go through
// `listed`, fractional numbers through `real`, and a byte that may be absent through
// `optional_byte`. The key strings are what a reader of the JSON depends on, and several differ
// from the field they carry, so renaming a field is harmless while renaming a key is not. Clip
// windows come as separate arguments beside the layer they belong to.
json layer2(const next::Layer2Paging& paging, const next::Layer2Display& display, const next::ClipWindow& clip,
            const next::Palettes& p) {
    // The clip coordinates are stored in the order x1, x2, y1, y2. The three palette selectors are
    // widened to 64 bits so that they go out as numbers even if the source is a bool.
    return {{"enabled", display.enabled},
            {"map_wr_en", paging.map_wr_en},
            {"map_rd_en", paging.map_rd_en},
            {"map_shadow", paging.map_shadow},
            {"segment", paging.segment},
            {"paging_offset", paging.paging_offset},
            {"resolution", display.resolution},
            {"palette_offset", display.palette_offset},
            {"scroll_x", display.scroll_x},
            {"scroll_y", display.scroll_y},
            {"clip_x1", clip.coords[0]},
            {"clip_x2", clip.coords[1]},
            {"clip_y1", clip.coords[2]},
            {"clip_y2", clip.coords[3]},
            {"clip_idx", clip.index},
            {"palettes", listed(p.entries)},
            {"palette_idx", p.palette_idx},
            {"palette_write_sel", p.palette_write_sel},
            {"palette_sel", std::uint64_t{p.palette_sel}},
            {"ula_palette_sel", std::uint64_t{p.ula_palette_sel}},
            {"sprite_palette_sel", std::uint64_t{p.sprite_palette_sel}},
            {"palette_autoinc", p.palette_autoinc},
            {"palette_first_byte", optional_byte(p.palette_first_byte)},
            {"palette_sub_idx", p.palette_sub_idx},
            {"stored_palette_value", p.stored_palette_value}};
}

// Two keys don't follow their fields: `zelvar` carries `four_bit` and `zelvar_xor` carries
// `half_select`.
json lores(const next::LoRes& l) {
    return {{"enabled", l.enabled},
            {"zelvar", l.four_bit},
            {"zelvar_xor", l.half_select},
            {"palette_offset", l.palette_offset},
            {"scroll_x", l.scroll_x},
            {"scroll_y", l.scroll_y}};
}

// Attribute memory goes out flat with eight bytes per sprite, so sprite 3 starts at element 24.
// Pattern memory is flat too, with 256 bytes per pattern.
json sprites(const next::Sprites& s) {
    return {{"attr", listed(s.attributes)},
            {"pattern", listed(s.patterns)},
            {"transparent_index", s.transparent_index},
            {"attr_index", s.attr_index},
            {"pattern_index", s.pattern_index},
            {"mirror_index", s.mirror_index},
            {"mirror_inc", s.mirror_autoinc},
            {"mirror_sprite", s.mirror_sprite},
            {"mirror_tie", s.lockstep}};
}

// The clip window goes out as one list in its stored order, not split into four keys as `layer2`
// does.
json tilemap(const next::Tilemap& t, const next::ClipWindow& clip) {
    return {{"control", t.control},
            {"default_attr", t.default_attr},
            {"transp_index", t.transp_index},
            {"map_base", t.map_base},
            {"tile_base", t.tile_base},
            {"scroll_x", t.scroll_x},
            {"scroll_y", t.scroll_y},
            {"clip", listed(clip.coords)},
            {"clip_idx", clip.index}};
}

// `ram` is listed byte by byte, while an instruction is two bytes with the high one first, so
// instruction 5 is at elements 10 and 11.
json copper(const next::Copper& c) {
    return {{"ram", listed(c.ram)},
            {"write_addr", c.write_addr},
            {"exec_addr", c.exec_addr},
            {"mode", c.mode},
            {"data_stored", c.data_stored},
            {"dout_pending", c.dout_pending},
            {"prev_mode", c.prev_mode}};
}

// Besides the registers this holds the running phase of the generators, so two dumps with equal
// `regs` can still differ in counters, outputs and fractions.
json ay(const spectrum::Ay& chip) {
    return {{"regs", listed(chip.register_values)},
            {"selected_reg", chip.selected},
            {"tone_counter", listed(chip.tone_counters)},
            {"tone_high", listed(chip.tone_outputs)},
            {"noise_counter", chip.noise_counter},
            {"noise_lfsr", chip.noise_lfsr},
            {"noise_toggle", chip.noise_output},
            {"env_tick", chip.envelope_counter},
            {"env_internal", chip.envelope_step},
            {"env_level", chip.envelope_volume},
            {"env_first", chip.envelope_first_cycle},
            {"env_rev", chip.envelope_inverted},
            {"aymode_ay", chip.ay_mode},
            {"threshold", real(chip.tstates_per_sample)},
            {"accumulated", real(chip.tstate_accumulator)},
            {"tone_frac", real(chip.tick_fraction)},
            {"env_frac", real(chip.envelope_tick_fraction)}};
}

// Keeps the order of the input and gives three pairs of booleans. The explicit `json::array` fixes
// the type, where bare braces would leave the library to choose between array and object.
json ay_pan(const std::array<std::array<bool, 2>, 3>& enables) {
    json pairs = json::array();
    for (const auto& sides : enables) pairs.push_back(json::array({sides[0], sides[1]}));
    return pairs;
}

json dac(const spectrum::Dac& dac) {
    return {{"clock_rate", dac.clock_hz()}, {"sample_rate", dac.sample_rate()}, {"levels", listed(dac.channels())}};
}

json kempston(std::uint8_t bits) {
    static constexpr std::array<const char*, 8> kButtons = {"right", "left", "down", "up",
                                                            "fire",  "fire2", "a",  "start"};
    json o = json::object();
    // The table order is the bit order, so 0x12, with bits 1 and 4 set, gives true for left and
    // fire. Released buttons are written as false, not left out.
    for (unsigned i = 0; i < kButtons.size(); ++i) o[kButtons[i]] = ((bits >> i) & 1) != 0;
    return o;
}

// The pending movement is reported beside `x` and `y` and is not added to them.
json mouse(const next::KempstonMouse& m) {
    return {{"x", m.x},
            {"y", m.y},
            {"buttons", m.buttons},
            {"wheel", m.wheel},
            {"packet_ts", m.packet_ts},
            {"pending_dx", m.pending_dx},
            {"pending_dy", m.pending_dy},
            {"pending_wheel", m.pending_wheel},
            {"pending_buttons", m.pending_buttons}};
}

}  // namespace machines::spectrum_next::debug_json
