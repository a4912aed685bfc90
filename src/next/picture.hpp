#pragma once
// The Next's picture buffers and the layer routines that fill them: LoRes
// and the tilemap draw into the ULA layer, Layer 2 is fetched a line at a
// time into records that the compositor merges, sprites go on top.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "next/layers.hpp"
#include "next/nextreg.hpp"
#include "next/sprites.hpp"
#include "spectrum/video.hpp"

namespace next {

inline constexpr unsigned kImageWidth = 640;
inline constexpr unsigned kImageLines = 256;
inline constexpr unsigned kUlaLeft = 64;  // the ULA area in image pixels and lines
inline constexpr unsigned kUlaTop = 32;
inline constexpr unsigned kUlaLines = 192;

// A Layer 2 line record: the colour as packed RGB (bits 23-0), then these flags.
inline constexpr std::uint32_t kLayer2Opaque = 1u << 24;
inline constexpr std::uint32_t kLayer2Priority = 1u << 25;

// The sprite mask of a pixel: a layer above the sprites is opaque here, else 0.
inline constexpr std::uint8_t kAboveSprites = 8;

// The two runs of image pixels of a line that Layer 2 covers whatever is
// under it: the ULA layer (with LoRes and the tilemap) may leave them
// undrawn. All bounds are even, whole ULA pixels.
using Hidden = spectrum::HiddenRuns;
using spectrum::HiddenRun;
using spectrum::split_by;

struct PictureBuffers {
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(spectrum::kNextImageBytes, 0);
    std::array<std::uint8_t, kImageLines> layer_order{};
    std::vector<std::uint8_t> tile_drawn = std::vector<std::uint8_t>(kImageLines * kImageWidth, 0);
    std::vector<std::uint8_t> ula_transparent = std::vector<std::uint8_t>(256 * kUlaLines, 0);
    std::array<std::uint32_t, kImageWidth> layer2_line{};  // 256 or 640 records used
    // The 256 × 192 mode's records as the image bytes of their pixel pairs
    // (each record six bytes, the last spilling two), and whether any of
    // them may have `kLayer2Priority`.
    std::array<std::uint8_t, 256 * 6 + 2> layer2_pairs{};
    bool layer2_priority = false;
    std::vector<std::uint8_t> sprite_mask = std::vector<std::uint8_t>(256 * kUlaLines, 0);

    // All zeros again, as new buffers start, without allocating.
    void clear() {
        std::ranges::fill(image, 0);
        layer_order.fill(0);
        std::ranges::fill(tile_drawn, 0);
        std::ranges::fill(ula_transparent, 0);
        layer2_line.fill(0);
        layer2_pairs.fill(0);
        layer2_priority = false;
        std::ranges::fill(sprite_mask, 0);
    }
};

// The debugger's layer switches.
struct LayerSwitches {
    bool ula = true;
    bool lores = true;
    bool tilemap = true;
    bool layer2 = true;
    bool sprites = true;
};

// 9-bit colours as packed RGB bytes (R in the low byte).
extern const std::array<std::uint32_t, 512> kPackedRgb;
inline std::uint32_t packed_rgb(std::uint16_t colour) { return kPackedRgb[colour & 0x1FF]; }
// An 8-bit RRRGGGBB colour as the 9-bit one.
inline std::uint16_t nine_bit(std::uint8_t c) { return static_cast<std::uint16_t>((c << 1) | ((c & 3) != 0)); }
// A palette entry is transparent when its upper eight colour bits match NextREG 0x14.
inline bool globally_transparent(std::uint16_t entry, std::uint8_t transparency) {
    return ((entry >> 1) & 0xFF) == transparency;
}

inline std::uint8_t* pixel_at(std::vector<std::uint8_t>& image, unsigned line, unsigned x) {
    return image.data() + (std::size_t{line} * kImageWidth + x) * 3;
}
inline void put_pixel(std::uint8_t* p, std::uint32_t rgb) { std::memcpy(p, &rgb, 3); }
// Two pixels of one colour, as a 4-byte and a 2-byte store.
inline void put_pixel_pair(std::uint8_t* p, std::uint32_t rgb) {
    const std::uint32_t c = rgb & 0xFFFFFF;
    const std::uint32_t head = c | c << 24;
    const auto tail = static_cast<std::uint16_t>(c >> 8);
    std::memcpy(p, &head, 4);
    std::memcpy(p + 4, &tail, 2);
}
inline std::uint32_t get_pixel(const std::uint8_t* p) {
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// What the layers read besides their own records.
struct LayerInputs {
    std::span<const std::uint8_t> physical;  // the 4 MB physical memory
    std::span<const std::uint8_t> screen;    // the ULA's 16 KB screen bank
    std::uint8_t transparency = 0xE3;        // NextREG 0x14
    std::uint16_t fallback = 0;              // 9-bit
};

// LoRes over the ULA layer of image line `line`.
struct LoResInputs {
    const LoRes& lores;
    const std::uint16_t* palette;  // the ULA palette in use
    ClipWindow clip;               // the ULA clip window
    bool port_ff_bit0;
    bool ulaplus_colours;  // NextREG 0x68 bit 3: 4-bit indexes from 0xC0
};
void render_lores(PictureBuffers& out, const LayerInputs& in, const LoResInputs& lores, unsigned line, Hidden hidden);

// The tilemap into the ULA layer of image line `line`.
struct TilemapInputs {
    const Tilemap& tilemap;
    const std::uint32_t* colours;  // the tilemap palette in use, as `PaletteColours` gives it
    ClipWindow clip;
    bool stencil;
};
void render_tilemap(PictureBuffers& out, const LayerInputs& in, const TilemapInputs& tiles, unsigned line,
                    Hidden hidden);

// One image line of Layer 2 into `out.layer2_line`: 256 records for the
// 256 × 192 mode (display lines only), 640 for the wide modes; cleared first.
// The 256 × 192 mode's records drawn go into `out.layer2_pairs` too.
// Returns the image pixels drawn and the two longest runs of them whose
// records hide the ULA layer.
struct Layer2Inputs {
    const Layer2Display& layer2;
    std::uint8_t bank;             // the displayed 16 KB bank
    const std::uint32_t* colours;  // the Layer 2 palette in use, as `PaletteColours` gives it
    const std::uint64_t* pairs;    // the same as `PaletteColours::pairs`
    bool any_priority;             // and `PaletteColours::any_priority`
    ClipWindow clip;
    std::uint32_t hiding;  // the flags a record needs to hide the ULA layer, as `hiding_flags` gives them
};
struct Layer2Drawn {
    unsigned from = 0;  // image pixels [from, to)
    unsigned to = 0;
    Hidden hidden;
};
Layer2Drawn fetch_layer2_line(PictureBuffers& out, const LayerInputs& in, const Layer2Inputs& layer2, bool wide,
                              unsigned line);

// The flags (`kLayer2Opaque`, `kLayer2Priority`) a Layer 2 record needs to
// hide the ULA layer in layer-order mode `mode`; 0 when none can.
std::uint32_t hiding_flags(unsigned mode);

// Merges the ULA layer and the Layer 2 line records of one image line in
// layer-order mode `mode`, writing the sprite mask; the ULA layer's
// `hidden` pixels are not read.
void compose_line(PictureBuffers& out, unsigned line, unsigned mode, bool wide, std::uint16_t fallback, Hidden hidden);

// Sprites drawn over image lines [first, end) after the composition; a
// pixel whose sprite mask has `kAboveSprites` stays.
class SpriteRows;
struct SpriteInputs {
    const SpriteList& list;
    std::span<const std::uint8_t> patterns;
    std::uint8_t transparent_index;
    const std::uint16_t* palette;  // the sprite palette in use
    ClipWindow clip;
    std::uint8_t control;  // NextREG 0x15
    SpriteRows& rows;
    std::uint32_t version;  // changes whenever the list, patterns or transparent index may have
};
void draw_sprites(PictureBuffers& out, const SpriteInputs& in, unsigned first, unsigned end);

// The pattern rows of the shown sprites as packed colours, each made when
// first drawn and kept while the sprites' version and the palette's
// entries stay as they were; and which shown sprites cross each image line.
class SpriteRows {
public:
    using Row = std::array<std::uint64_t, 16>;
    using Set = std::array<std::uint64_t, 2>;  // bit i: shown sprite i
    // Forgets every row unless `in` has the version and palette of the last call.
    void keep_or_forget(const SpriteInputs& in);
    // Row r (0-15, before scaling) of shown sprite i: each colour twice, as a
    // pixel pair's six bytes, or bit 63 set where transparent.
    const Row& row(const SpriteInputs& in, unsigned i, unsigned r);
    // The shown sprites with a row in image lines [top, bottom).
    Set crossing(unsigned top, unsigned bottom) const;

private:
    std::array<Set, kImageLines> lines_{};
    struct Made {
        Row colours;
        std::uint32_t generation = 0;  // 0: never made
    };
    std::vector<Made> rows_ = std::vector<Made>(128 * 16);
    std::uint32_t generation_ = 0;
    std::uint32_t version_ = 0;
    std::array<std::uint16_t, 256> palette_{};
};

}  // namespace next
