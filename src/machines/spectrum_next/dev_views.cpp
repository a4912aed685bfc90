// Developer views of the Next's video and DMA hardware: named JSON views,
// sprite pattern slots, the sprite listing and the pattern RAM picture.

#include <algorithm>

#include <fmt/format.h>

#include "machines/dev_views.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

using nlohmann::json;

// Renders the video and DMA state as JSON, text or a picture for development tools. `dev_view`
// picks a view by its exact name and gives nothing for an unknown one, with the simpler views
// built by the helpers in the anonymous namespace. The sprite listings set the raw attribute bytes
// beside the list from `shown_sprites()`, so a sprite can be followed from what was written to
// what is displayed. Pattern memory is read as 64 slots of 256 bytes, and attribute memory as 128
// records of eight bytes, of which the first five are shown.
constexpr std::size_t kPatternBytes = 256;
constexpr std::size_t kPatterns = 64;

// Transfers come out oldest first. The log drops its oldest entry when full, so a list as long as
// `capacity` may lack earlier transfers.
json dma_view(const std::vector<next::DmaLogEntry>& log) {
    json transfers = json::array();
    json ports = json::array();
    for (const next::DmaLogEntry& e : log) {
        transfers.push_back({{"count", e.length},
                             {"source", e.start_src},
                             {"destination", e.start_dest},
                             {"source_io", e.src_io},
                             {"destination_io", e.dest_io},
                             {"source_mode", e.src_mode},
                             {"destination_mode", e.dest_mode}});
        // Just the low byte of the port address is kept, so destinations 0x123B and 0x243B are
        // both listed as 0x3B, once.
        const auto port = static_cast<std::uint8_t>(e.start_dest);
        if (e.dest_io && std::find(ports.begin(), ports.end(), json(port)) == ports.end()) ports.push_back(port);
    }
    return {{"transfers", std::move(transfers)}, {"io_destination_ports", std::move(ports)}, {"capacity", kDmaLogSize}};
}

// Decodes the whole copper memory, not just the part up to the execution address, so `waits`,
// `moves` and `nops` add up to the number of instruction words.
json copper_view(const next::Copper& copper) {
    json instructions = json::array();
    unsigned waits = 0;
    unsigned moves = 0;
    unsigned nops = 0;
    for (unsigned i = 0; i < next::Copper::kBytes / 2; ++i) {
        const unsigned w = (copper.ram[2 * i] << 8) | copper.ram[2 * i + 1];
        json operation;
        if (w & 0x8000) {
            const unsigned hcol = (w >> 9) & 0x3F;
            operation = {{"kind", "wait"}, {"line", w & 0x1FF}, {"hcol", hcol}, {"hcount", hcol * 8 + 12}};
            ++waits;
        } else if (w & 0x7F00) {
            // The word 0x1503 moves the value 3 to register 0x15.
            operation = {{"kind", "move"}, {"register", (w >> 8) & 0x7F}, {"value", w & 0xFF}};
            ++moves;
        } else {
            // A move to register 0 counts as a nop whatever its value, so 0x00FF lands here too;
            // `word` still shows the value.
            operation = {{"kind", "nop"}};
            ++nops;
        }
        instructions.push_back({{"address", i}, {"word", w}, {"operation", std::move(operation)}});
    }
    return {{"mode", copper.mode},
            {"exec_addr", copper.exec_addr},
            {"write_addr", copper.write_addr},
            {"dout_pending", copper.dout_pending},
            {"instructions", std::move(instructions)},
            {"waits", waits},
            {"moves", moves},
            {"nops", nops}};
}

json layers_view(const next::LayerSwitches& s) {
    return {{"ula", s.ula}, {"lores", s.lores}, {"tilemap", s.tilemap}, {"layer2", s.layer2}, {"sprites", s.sprites}};
}

}  // namespace

std::optional<nlohmann::json> SpectrumNext::dev_view(std::string_view name) const {
    if (name == "dma") return dma_view(dma_log);
    if (name == "copper") return copper_view(copper);
    if (name == "layers") return layers_view(layer_switches);
    if (name == "sprites") {
        json raw = json::array();
        // Invisible sprites are included, so the index in this list is the sprite number.
        for (unsigned j = 0; j < 128; ++j) {
            const auto first = sprites.attributes.begin() + j * 8;
            raw.push_back({{"slot", j}, {"attributes", std::vector<std::uint8_t>(first, first + 5)}});
        }
        json resolved = json::array();
        // `order` is the position in the resolved list, while `slot` is the sprite number that
        // leads back to the `raw` entry.
        unsigned order = 0;
        for (const next::ResolvedSprite& s : shown_sprites().shown()) {
            resolved.push_back({{"order", order++},
                                {"slot", s.number},
                                {"x", s.x},
                                {"y", s.y},
                                {"xscale", s.x_scale},
                                {"yscale", s.y_scale},
                                {"paloff", s.palette_offset},
                                {"pattern7", s.pattern},
                                {"rotate", s.rotate},
                                {"xmir", s.mirror_x},
                                {"ymir", s.mirror_y},
                                {"h4", s.four_bit},
                                {"rel_type", s.type != 0}});
        }
        return json{{"raw", std::move(raw)},
                    {"resolved", std::move(resolved)},
                    {"transparent_index", sprites.transparent_index},
                    {"attr_index", sprites.attr_index},
                    {"pattern_index", sprites.pattern_index}};
    }
    if (name == "overlays") {
        OverlaySlots slots;
        for (unsigned slot = 0; slot < 8; ++slot) {
            // Registers 0x50 to 0x57 hold the page of each 8 KiB slot. A page of 0xE0 or more is
            // marked 0: 0x0A gives {1, 0x0A}, while 0xFF, the value for ROM, gives {0, 0xFF}.
            const std::uint8_t page = nextregs[static_cast<std::uint8_t>(0x50 + slot)];
            slots[slot] = {static_cast<std::uint8_t>(page < 0xE0 ? 1 : 0), page};
        }
        json state = {{"bootrom", bootrom_active},
                      {"config_mode", nextregs.nr_03_config_mode != 0},
                      {"nr04", nextregs.nr_04_romram_bank},
                      {"rom_bank", memory.rom_bank},
                      {"altrom", (nextregs[0x8C] & 0x80) != 0},
                      {"nr8c", nextregs[0x8C]},
                      {"divmmc", divmmc.mapped()},
                      {"conmem", divmmc.conmem},
                      {"automap", divmmc.automap},
                      {"layer2_read", layer2.map_rd_en},
                      {"layer2_write", layer2.map_wr_en},
                      {"layer2_segment", layer2.segment},
                      {"register_timeline_entries", 0},
                      {"mmu_slots", memory.mmu.slots}};
        return json{{"machine", "next"}, {"banks", overlay_slot_list(slots)}, {"next", std::move(state)}};
    }
    return std::nullopt;
}

// `end` is inclusive and is cut to 63, which keeps the copies inside pattern memory: 60 to 200
// gives slots 60 to 63. A start past the last slot gives an empty array.
std::string SpectrumNext::sprite_slots_json(std::uint8_t start, std::uint8_t end) const {
    const unsigned last = std::min<unsigned>(end, kPatterns - 1);
    json slots = json::array();
    for (unsigned s = start; s <= last; ++s) {
        const auto first = sprites.patterns.begin() + s * kPatternBytes;
        slots.push_back({{"slot", s}, {"bytes", std::vector<std::uint8_t>(first, first + kPatternBytes)}});
    }
    return slots.dump();
}

// Writes the visible sprites with their raw bytes first, then the resolved list with one row per
// sprite shown.
std::string SpectrumNext::sprites_at_text() const {
    std::string out;
    bool anchor_visible = false;
    for (unsigned n = 0; n < 128; ++n) {
        const std::uint8_t* b = &sprites.attributes[n * 8];
        const bool visible = (b[3] & 0x80) != 0;
        // A sprite is relative when byte 3 has bit 6 set, which brings byte 4 into use, and the
        // top two bits of byte 4 are 01. With 0xC0 and 0x40 in these bytes it is visible and
        // relative.
        const bool relative = (b[3] & 0x40) != 0 && (b[4] & 0xC0) == 0x40;
        // This must be updated before the skip below, so that an invisible anchor also hides the
        // relative sprites after it. Relative sprites ahead of the first anchor are left out, as
        // the flag starts false.
        if (!relative) anchor_visible = visible;
        if (!visible || (relative && !anchor_visible)) continue;
        out += fmt::format("[{:>3}] {} raw {:02X} {:02X} {:02X} {:02X} {:02X}\n", n, relative ? "rel" : "anc", b[0], b[1],
                           b[2], b[3], b[4]);
    }
    const auto shown = shown_sprites().shown();
    out += fmt::format("resolved {} (plane coords; fb_x = x*2):\n", shown.size());
    unsigned k = 0;
    for (const next::ResolvedSprite& s : shown) {
        // The flags are converted to int because fmt would print a bool as true or false.
        out += fmt::format(" #{:02} x={:>3} y={:>3} xs={} ys={} pat={:>3} h4={} pal={:>2} rot={} xm={} ym={} reltype={}\n",
                           k++, s.x, s.y, s.x_scale, s.y_scale, s.pattern, int{s.four_bit}, s.palette_offset,
                           int{s.rotate}, int{s.mirror_x}, int{s.mirror_y}, s.type != 0 ? 1 : 0);
    }
    return out;
}

// Draws the patterns in an 8 by 8 grid at double size. Every byte is taken as one 8-bit colour
// index without a sprite's palette offset, even if sprites use the pattern in four-bit form.
std::optional<RgbImage> SpectrumNext::sprite_ram_image() const {
    constexpr std::size_t kSide = 272;
    // A cell is 16 pixels doubled plus a gap of 2, and eight cells make the side of 272. The gaps
    // keep the zero fill and stay black.
    constexpr std::size_t kCell = 34;
    RgbImage image{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 3, 0)};
    // The palettes lie one after another in `entries`; the sprite palettes are numbers 2 and 6.
    const std::uint16_t* palette = palettes.entries.data() + (palettes.sprite_palette_sel ? 6 : 2) * next::Palettes::kEntries;
    for (std::size_t n = 0; n < kPatterns; ++n) {
        for (std::size_t row = 0; row < 16; ++row) {
            for (std::size_t col = 0; col < 16; ++col) {
                const std::uint8_t index = sprites.patterns[n * kPatternBytes + row * 16 + col];
                std::uint32_t rgb;
                // The raw index is compared before the palette lookup, so a transparent pixel
                // shows as a grey checkerboard whatever colour its entry holds.
                if (index == sprites.transparent_index) {
                    const std::uint32_t grey = (row + col) % 2 != 0 ? 0x37 : 0x1E;
                    rgb = grey | grey << 8 | grey << 16;
                } else {
                    rgb = next::packed_rgb(palette[index]);
                }
                for (std::size_t dy = 0; dy < 2; ++dy) {
                    for (std::size_t dx = 0; dx < 2; ++dx) {
                        // Pattern 10 is in column 2 of row 1, so its top left corner is at x = 68,
                        // y = 34.
                        const std::size_t x = (n % 8) * kCell + col * 2 + dx;
                        const std::size_t y = (n / 8) * kCell + row * 2 + dy;
                        std::uint8_t* pixel = &image.pixels[(y * kSide + x) * 3];
                        // The lowest byte of the packed colour is the first byte of the pixel.
                        pixel[0] = static_cast<std::uint8_t>(rgb);
                        pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
                        pixel[2] = static_cast<std::uint8_t>(rgb >> 16);
                    }
                }
            }
        }
    }
    return image;
}

}  // namespace machines::spectrum_next
