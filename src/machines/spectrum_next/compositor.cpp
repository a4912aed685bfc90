// The Next's picture, caught up line by line: the ULA layer (with LoRes and
// the tilemap drawn into it), Layer 2 merged in the order of NextREG 0x15,
// then the sprites.

#include <array>
#include <span>

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

// Numbers of 8K pages from the start of memory.ram, as bank * 2 + 32: bank 5 gives 42, at byte
// 0x54000.
constexpr std::uint32_t kBank5Page = 42;
constexpr std::uint32_t kBank7Page = 46;

struct BorderEntry {
    std::uint32_t tstate;
    std::uint8_t colour;
};
// Element type for the empty attribute log that the ULA renderer's template expects.
struct NoAttributeWrite {
    std::uint32_t t_state;
    std::uint16_t offset;
    std::uint8_t bank;
    std::uint8_t value;
};

bool bit(std::uint8_t v, unsigned n) { return ((v >> n) & 1) != 0; }

}  // namespace

// Draws the lines from rendered_lines up to `line`, exclusive. Registers, palettes and memory are
// taken as they stand now for all those lines, so a caller must catch up before changing anything
// visible. Lines already drawn are not revisited.
void SpectrumNext::render_lines_to(std::uint16_t line) {
    const unsigned first = rendered_lines;
    const unsigned end = std::min<unsigned>(line, next::kImageLines);
    if (end <= first) return;
    const next::NextregFile& nr = nextregs;
    next::PictureBuffers& out = picture;
    const std::uint8_t control = nr[0x15];
    // Bits 4 to 2 hold the layer order: 0x0C gives mode 3.
    const unsigned mode = (control >> 2) & 7;
    for (unsigned g = first; g < end; ++g) out.layer_order[g] = static_cast<std::uint8_t>(mode);

    const std::span<const std::uint8_t> physical(memory.ram);
    // An override page wins over the shadow-screen choice.
    const std::uint32_t screen_page = display_override ? *display_override : ula.shadow_screen ? kBank7Page : kBank5Page;
    // A screen that would run past the memory shows as zeros.
    static const std::array<std::uint8_t, 0x4000> kZeroScreen{};
    // The whole 16K must fit: page 46 starts at 0x5C000, so memory must reach 0x60000.
    const std::span<const std::uint8_t> screen = screen_page * 0x2000u + 0x4000u <= physical.size()
                                                     ? physical.subspan(screen_page * 0x2000u, 0x4000)
                                                     : std::span<const std::uint8_t>(kZeroScreen);
    const next::LayerInputs in{physical, screen, nr[0x14], next::nine_bit(nr[0x4A])};
    // Palettes lie end to end, 256 entries each, so the second ULA palette starts at entry 1024.
    const std::uint16_t* ula_palette = palettes.entries.data() + (palettes.ula_palette_sel ? 4 : 0) * 256;
    const bool ula_off = bit(nr[0x68], 7);

    // The ULA layer.
    const auto& ula_clip = working_clips[next::ClipUla].coords;
    const spectrum::Rgb fallback = spectrum::kRgb333[in.fallback];
    spectrum::UlaLayerOptions options;
    options.palette = ula_palette;
    options.clip_x1 = ula_clip[0];
    options.clip_x2 = ula_clip[1];
    options.clip_y1 = ula_clip[2];
    options.clip_y2 = ula_clip[3];
    options.transparency = nr[0x14];
    options.fallback = fallback;
    // The shadow screen forces mode 0. Otherwise port_ff splits into a mode and an ink: 0x3E gives
    // mode 6 and ink 7.
    options.screen_mode = ula.shadow_screen ? 0 : ula.port_ff & 7;
    options.hires_ink = (ula.port_ff >> 3) & 7;
    options.ink_mask = nr[0x42];
    options.y_scroll = nr[0x27];
    options.x_scroll = nr[0x26];
    options.layer_enabled = layer_switches.ula && !ula_off;
    options.ulanext = bit(nr[0x43], 0);
    options.ulaplus = bit(nr[0x68], 3);
    options.fine_scroll = bit(nr[0x68], 2) ? 1 : 0;
    // A single entry at time 0 gives all lines of this call the present border colour, so a border
    // change needs a catch-up first.
    const std::array<BorderEntry, 1> border_log{{{0, border}}};
    // No attribute log either: the renderer sees screen memory as it is now.
    const std::array<NoAttributeWrite, 0> no_writes{};
    const spectrum::UlaFrameInput<std::array<BorderEntry, 1>, std::array<NoAttributeWrite, 0>> ula_input{
        in.screen,
        static_cast<std::uint8_t>(ula.shadow_screen ? 7 : 5),
        border_log,
        no_writes,
        timing.tstates_per_line(),
        timing.active_start_in_line,
        static_cast<std::uint8_t>(timing.frame),
        nullptr,
        &options,
        out.ula_transparent,
    };
    const bool lores_on = !ula_off && lores.enabled && layer_switches.lores;
    const next::LoResInputs lores_in{lores, ula_palette, working_clips[next::ClipUla], bit(ula.port_ff, 0),
                                     bit(nr[0x68], 3)};
    const bool tiles_on = bit(tilemap.control, 7) && layer_switches.tilemap;
    const bool eighty_columns = bit(tilemap.control, 6);
    // The tilemap's palette is looked up only when tiles are on; the null pointer is never used
    // otherwise, as render_tilemap is then skipped.
    const next::TilemapInputs tiles_in{
        tilemap, tiles_on ? palette_colours.colours(palettes, bit(tilemap.control, 4) ? 7 : 3, nr[0x14]) : nullptr,
        working_clips[next::ClipTilemap], bit(nr[0x68], 0) && !ula_off};
    // The shadow mapping selects the bank in NextREG 0x13 instead of 0x12.
    const std::uint8_t layer2_bank = layer2.map_shadow ? nr[0x13] : nr[0x12];
    const unsigned layer2_palette = palettes.palette_sel ? 5 : 1;
    const next::Layer2Inputs l2{
        layer2_display,
        layer2_bank,
        layer_switches.layer2 ? palette_colours.colours(palettes, layer2_palette, nr[0x14]) : nullptr,
        palette_colours.pairs(layer2_palette),
        palette_colours.any_priority(layer2_palette),
        working_clips[next::ClipLayer2],
        next::hiding_flags(mode)};
    // Resolutions other than 0 also cover lines above and below the 192-line style display area,
    // so Layer 2 is fetched for every image line.
    const bool wide = layer2_display.resolution != 0;

    // Line by line: Layer 2 first, so that the layers it hides need not be drawn.
    for (unsigned g = first; g < end; ++g) {
        const bool display_line = g >= next::kUlaTop && g < next::kUlaTop + next::kUlaLines;
        const bool layer2_line = layer_switches.layer2 && (wide || display_line);
        const next::Layer2Drawn drawn = layer2_line ? next::fetch_layer2_line(out, in, l2, wide, g) : next::Layer2Drawn{};
        const next::Hidden hidden = drawn.hidden;
        // ula_input holds a pointer to options, so this change reaches the ULA renderer below
        // without rebuilding the input.
        options.hidden = hidden;
        // Which pixels the tiles drew is read back only by the wide modes' merge and the 80-column tiles.
        if ((layer2_line && wide) || (tiles_on && eighty_columns)) {
            std::fill_n(out.tile_drawn.begin() + g * next::kImageWidth, next::kImageWidth, 0);
        }
        // One line per call, since the hidden part can differ from line to line. LoRes and the
        // tiles then draw into the same line, so they must follow.
        spectrum::render_ula_frame(out.image, spectrum::kNextGeometry, ula_input, g, g + 1);
        if (lores_on) next::render_lores(out, in, lores_in, g, hidden);
        if (tiles_on) next::render_tilemap(out, in, tiles_in, g, hidden);
        // Where Layer 2 draws nothing, modes 0-5 leave the border as it is.
        const bool composed = display_line || drawn.from < drawn.to || mode >= 6;
        // The merge needs the lower layers finished. Modes 6 and 7 run it even where Layer 2 drew
        // nothing.
        if (layer2_line && composed) next::compose_line(out, g, mode, wide, in.fallback, hidden);
    }
    // With Layer 2 off, neither its fetch nor its merge runs, so the mask rows are zeroed here
    // before sprites are drawn. The mask holds display lines only, 256 entries each: the tenth
    // line below the top starts at 2560.
    if (!layer_switches.layer2) {
        const unsigned from = std::max(first, next::kUlaTop);
        const unsigned to = std::min(end, next::kUlaTop + next::kUlaLines);
        if (from < to) {
            std::fill(out.sprite_mask.begin() + (from - next::kUlaTop) * 256,
                      out.sprite_mask.begin() + (to - next::kUlaTop) * 256, 0);
        }
    }

    // Sprites go over the finished lines in one pass, so this must stay after the loop and the
    // mask clearing.
    if (bit(control, 0) && layer_switches.sprites) {
        const next::SpriteList& list = shown_sprites();
        const std::uint16_t* palette = palettes.entries.data() + (palettes.sprite_palette_sel ? 6 : 2) * 256;
        next::draw_sprites(out,
                           {list, sprites.patterns, sprites.transparent_index, palette, working_clips[next::ClipSprites],
                            control, sprite_rows, sprites.version},
                           first, end);
    }
    // The clamped end is stored, so a `line` beyond the image cannot push the mark past its last
    // line.
    rendered_lines = static_cast<std::uint16_t>(end);
}

// Resolves the sprite attributes again only when sprites.version has moved, so whatever alters
// them must also change the version. The reference points into the memo, and a later rebuild
// overwrites what it shows.
const next::SpriteList& SpectrumNext::shown_sprites() const {
    SpriteMemo& memo = sprite_memo;
    if (!memo.list_valid || memo.list_version != sprites.version) {
        memo.list = next::resolve_sprites(sprites.attributes);
        memo.list_version = sprites.version;
        memo.list_valid = true;
    }
    return memo.list;
}

std::uint8_t SpectrumNext::sprite_status() const {
    SpriteMemo& memo = sprite_memo;
    const std::uint32_t per_line = timing.tstates_per_line();
    // The line length is part of the key because the status is computed from it. Patterns and the
    // transparent index are covered only by the version, so changes to them must move it too.
    if (!memo.status_valid || memo.status_version != sprites.version || memo.status_tstates_per_line != per_line) {
        memo.status = next::sprite_status_value(shown_sprites(), sprites.patterns, sprites.transparent_index, per_line);
        memo.status_version = sprites.version;
        memo.status_tstates_per_line = per_line;
        memo.status_valid = true;
    }
    return memo.status;
}

}  // namespace machines::spectrum_next
