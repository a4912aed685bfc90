// The Next's developer views, checked with jq: the named JSON views, the
// sprite pattern slots, the sprite listing and the pattern RAM picture.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

// Whether the jq filter holds for the JSON text, and whether every object in
// it has its keys in byte order.
bool jq_holds(const std::string& json_text, const std::string& filter) {
    const auto file = test_support::scratch_dir("next-dev-views") / "view.json";
    test_support::write_text(file, json_text);
    // keys_unsorted gives the stored order and keys the sorted one, and .. walks into nested
    // objects too. JSON without objects yields an empty list, for which all is true.
    const std::string sorted = "[.. | objects | keys_unsorted == keys] | all";
    // With -e, jq exits non-zero when the result is false or null, so the exit status carries the
    // answer. The program stands in single quotes for the shell, so a filter must not contain one;
    // strings inside it use double quotes.
    return test_support::run_command("jq -e '(" + filter + ") and (" + sorted + ")' '" + file.string() +
                                     "' >/dev/null") == 0;
}

bool view_holds(const SpectrumNext& m, const std::string& name, const std::string& filter) {
    // An unknown name gives no view, and the && below then answers false without running jq.
    const auto view = m.dev_view(name);
    return view && jq_holds(view->dump(), filter);
}

TEST(NextDevView, UnknownNameGivesNone) {
    auto m = blank_next();
    // Names are matched by case: "dma" is a view, "DMA" is not.
    EXPECT_FALSE(m->dev_view("DMA"));
    EXPECT_FALSE(m->dev_view("palette"));
    EXPECT_FALSE(m->dev_view(""));
}

TEST(NextDevView, Dma) {
    auto m = blank_next();
    EXPECT_TRUE(view_holds(*m, "dma", ". == {capacity: 64, io_destination_ports: [], transfers: []}"));
    // An entry holds the length, source, destination, the two I/O flags and the two address modes,
    // in that order.
    m->dma_log = {{4, 0x8000, 0x005B, false, true, 1, 2}, {6, 0x9000, 0x015B, false, true, 0, 3},
                  {1, 0x00FE, 0x4000, true, false, 2, 1}};
    // Ports 0x005B and 0x015B share the low byte 0x5B, so they give a single 91 in the port list.
    // The third entry writes to memory at 0x4000 and adds nothing to it.
    EXPECT_TRUE(view_holds(*m, "dma",
                           ".io_destination_ports == [91] and (.transfers | length) == 3 and .transfers[1] == "
                           "{count: 6, source: 36864, destination: 347, source_io: false, destination_io: true, "
                           "source_mode: 0, destination_mode: 3} and .transfers[2].source_io"));
}

TEST(NextDevView, CopperListsEveryWord) {
    auto m = blank_next();
    EXPECT_TRUE(view_holds(*m, "copper",
                           "(.instructions | length) == 1024 and .nops == 1024 and .waits == 0 and .moves == 0 and "
                           ".mode == 0 and .dout_pending == false"));
    // Copper words are stored high byte first, so the pairs read 0x0000, 0x0123, 0x8000 and
    // 0xFFFF. For 0x0123 bit 15 is clear, which makes it a move to register 1 of value 0x23 = 35.
    const std::vector<std::uint8_t> words = {0x00, 0x00, 0x01, 0x23, 0x80, 0x00, 0xFF, 0xFF};
    std::copy(words.begin(), words.end(), m->copper.ram.begin());
    m->copper.exec_addr = 3;
    m->copper.write_addr = 8;
    // A wait's hcount is hcol * 8 + 12: column 0 gives 12 and column 63 gives 516. The untouched
    // words stay zero and count as nops, so two waits and one move leave 1021 of the 1024.
    EXPECT_TRUE(view_holds(
        *m, "copper",
        ".instructions[0] == {address: 0, word: 0, operation: {kind: \"nop\"}} and "
        ".instructions[1] == {address: 1, word: 291, operation: {kind: \"move\", register: 1, value: 35}} and "
        ".instructions[2].operation == {kind: \"wait\", line: 0, hcol: 0, hcount: 12} and "
        ".instructions[3] == {address: 3, word: 65535, operation: {kind: \"wait\", line: 511, hcol: 63, "
        "hcount: 516}} and .instructions[1023].address == 1023 and "
        ".waits == 2 and .moves == 1 and .nops == 1021 and .exec_addr == 3 and .write_addr == 8"));
}

TEST(NextDevView, LayersFollowTheSwitches) {
    auto m = blank_next();
    m->layer_switches.tilemap = false;
    // Comparing the whole object also fails on an extra or missing key, not just on a wrong
    // switch.
    EXPECT_TRUE(view_holds(*m, "layers",
                           ". == {ula: true, lores: true, tilemap: false, layer2: true, sprites: true}"));
}

TEST(NextDevView, OverlaysShowRomSlotsAsNull) {
    auto m = blank_next();
    // Registers 0x50 to 0x57 set MMU slots 0 to 7. The value 0xFF puts ROM in a slot and shows as
    // null, while 0xDF is still a RAM page and shows as 223.
    m->write_nextreg(0x50, 0xFF);
    m->write_nextreg(0x51, 0xFF);
    m->write_nextreg(0x52, 10);
    m->write_nextreg(0x57, 0xDF);
    EXPECT_TRUE(view_holds(*m, "overlays",
                           ".machine == \"next\" and .banks[0] == null and .banks[1] == null and .banks[2] == 10 "
                           "and .banks[7] == 223 and .next.mmu_slots[2] == 10 and .next.register_timeline_entries == 0 "
                           "and (.next | keys) == [\"altrom\", \"automap\", \"bootrom\", \"config_mode\", \"conmem\", "
                           "\"divmmc\", \"layer2_read\", \"layer2_segment\", \"layer2_write\", \"mmu_slots\", "
                           "\"nr04\", \"nr8c\", \"register_timeline_entries\", \"rom_bank\"] "
                           "and (.next.bootrom | type) == \"boolean\" and (.next.config_mode | type) == \"boolean\""));
}

// Sprite n's five attribute bytes.
void set_sprite(SpectrumNext& m, unsigned n, std::vector<std::uint8_t> bytes) {
    // Slots lie 8 bytes apart in the attribute array though a sprite uses five, so sprite 2 starts
    // at byte 16 and the spare bytes stay as they were.
    std::copy(bytes.begin(), bytes.end(), m.sprites.attributes.begin() + n * 8);
    // The bytes went in without a port write, so the version has to be counted up here for the
    // change to be noticed.
    ++m.sprites.version;
}

TEST(NextDevView, SpritesRawAndResolved) {
    auto m = blank_next();
    // Byte 0x30 holds palette offset 3. In 0xC3, bit 7 makes the sprite visible, bit 6 says a
    // fifth byte follows and the rest is pattern 3. In 0x88, bit 7 selects 4-bit patterns and bit
    // 3 the x2 scale.
    set_sprite(*m, 0, {32, 40, 0x30, 0xC0 | 3, 0x88});  // visible anchor, pattern 3, 4-bit, x2 scale
    // The top two bits of the fifth byte are 01, which marks a relative sprite.
    set_sprite(*m, 1, {4, 4, 0, 0xC0 | 1, 0x40});              // visible relative
    m->sprites.attr_index = 16;
    m->sprites.pattern_index = 0x123;
    // The raw list has all 128 slots, visible or not, while the resolved one has just the two
    // visible sprites in drawing order. pattern7 counts half patterns, so pattern 3 reads 6.
    EXPECT_TRUE(view_holds(*m, "sprites",
                           "(.raw | length) == 128 and .raw[0] == {slot: 0, attributes: [32, 40, 48, 195, 136]} and "
                           ".raw[127].slot == 127 and (.resolved | length) == 2 and .resolved[0].order == 0 and "
                           ".resolved[0].slot == 0 and .resolved[0].x == 32 and .resolved[0].y == 40 and "
                           ".resolved[0].paloff == 3 and .resolved[0].h4 and .resolved[0].xscale == 1 and .resolved[0].pattern7 == 6 and "
                           " .resolved[1].slot == 1 and .resolved[1].order == 1 and "
                           "(.resolved[0].h4 | type) == \"boolean\" and (.resolved[0].rel_type | type) == \"boolean\" "
                           "and .transparent_index == 227 and .attr_index == 16 and .pattern_index == 291"));
}

TEST(NextSpriteSlots, RangesAreCappedAndCompact) {
    auto m = blank_next();
    m->sprites.patterns[10 * 256] = 7;
    m->sprites.patterns[63 * 256 + 255] = 9;
    // A range whose first slot lies after its last is empty rather than an error.
    EXPECT_EQ(m->sprite_slots_json(5, 4), "[]");

    const std::string all = m->sprite_slots_json(10, 200);
    EXPECT_EQ(all.find_first_of(" \n"), std::string::npos);
    // Both ends are included and the last is capped at slot 63, so 10 to 200 gives 64 - 10 = 54
    // entries.
    EXPECT_TRUE(jq_holds(all, "length == 54 and .[0].slot == 10 and .[0].bytes[0] == 7 and .[53].slot == 63 and "
                              "(.[0].bytes | length) == 256"));
    const std::string one = m->sprite_slots_json(63, 63);
    // The "bytes" key comes before "slot" because keys are written in byte order.
    EXPECT_TRUE(one.starts_with("[{\"bytes\":[0,0,"));
    EXPECT_TRUE(jq_holds(one, "length == 1 and .[0].slot == 63 and .[0].bytes[255] == 9"));
}

TEST(NextSpritesAtText, RelativesFollowTheirAnchorsVisibility) {
    auto m = blank_next();
    set_sprite(*m, 0, {10, 20, 0, 0x40, 0x00});         // invisible anchor
    set_sprite(*m, 1, {1, 2, 0, 0xC0, 0x40});           // its visible relative: hidden
    set_sprite(*m, 2, {100, 50, 0x08, 0x85, 0});        // visible four-byte anchor, pattern 5, mirrored x
    set_sprite(*m, 3, {8, 0, 0, 0x40, 0x40});           // invisible relative: hidden
    set_sprite(*m, 4, {16, 0, 0, 0xC1, 0x60});          // visible relative, type bit
    // Sprite 1 stays hidden despite its own visible bit, since its anchor is invisible. Sprite 4
    // adds its offset to anchor 2, giving x = 100 + 16 = 116, and shows xm=0 although the anchor
    // is mirrored. The #00 and #01 numbers count resolved sprites, not slots, and pat is again
    // twice the pattern number.
    EXPECT_EQ(m->sprites_at_text(),
              "[  2] anc raw 64 32 08 85 00\n"
              "[  4] rel raw 10 00 00 C1 60\n"
              "resolved 2 (plane coords; fb_x = x*2):\n"
              " #00 x=100 y= 50 xs=0 ys=0 pat= 10 h4=0 pal= 0 rot=0 xm=1 ym=0 reltype=0\n"
              " #01 x=116 y= 50 xs=0 ys=0 pat=  2 h4=0 pal= 0 rot=0 xm=0 ym=0 reltype=1\n");
}

TEST(NextSpriteRamImage, TransparentPatternsAreAGreyCheckerboard) {
    auto m = blank_next();
    std::fill(m->sprites.patterns.begin(), m->sprites.patterns.end(), m->sprites.transparent_index);
    const auto image = m->sprite_ram_image();
    ASSERT_TRUE(image);
    // Eight patterns a side, each 16 pixels doubled to 32 plus a 2-pixel gap: 8 * 34 = 272.
    ASSERT_EQ(image->width, 272u);
    ASSERT_EQ(image->height, 272u);
    ASSERT_EQ(image->pixels.size(), 0x36300u);
    for (std::size_t y = 0; y < 272; ++y) {
        for (std::size_t x = 0; x < 272; ++x) {
            const std::uint8_t* p = &image->pixels[(y * 272 + x) * 3];
            std::uint8_t expected = 0;
            const std::size_t cx = x % 34;
            const std::size_t cy = y % 34;
            // One check covers a doubled pixel, so (0,0) is 0x1E and (2,0) is 0x37. Columns and
            // rows 32 and 33 of a cell are the gap and stay black.
            if (cx < 32 && cy < 32) expected = ((cx / 2 + cy / 2) % 2) != 0 ? 0x37 : 0x1E;
            ASSERT_EQ(p[0], expected) << x << "," << y;
            ASSERT_EQ(p[1], expected) << x << "," << y;
            ASSERT_EQ(p[2], expected) << x << "," << y;
        }
    }
}

TEST(NextSpriteRamImage, PixelsTakeTheSpritePaletteInUse) {
    auto m = blank_next();
    m->sprites.patterns[9 * 256 + 16 + 3] = 0x42;  // pattern 9, row 1, column 3
    // Palettes lie in blocks of 256 entries, and blocks 2 and 6 are the two sprite palettes.
    // Colours have nine bits, three each for red, green and blue, so 0x1C0 is full red.
    m->palettes.entries[2 * 256 + 0x42] = 0x1C0;   // red 7
    m->palettes.entries[6 * 256 + 0x42] = 0x007;   // blue 7
    // Pattern 9 sits in cell column 1 and row 1. Column 3 doubled is 6, and the extra 1 takes the
    // second pixel of the pair, so x = 34 + 6 + 1 = 41 and, likewise, y = 37.
    const std::size_t x = 1 * 34 + 3 * 2 + 1;
    const std::size_t y = 1 * 34 + 1 * 2 + 1;
    auto pixel = [&](const machines::RgbImage& image) {
        const std::uint8_t* p = &image.pixels[(y * 272 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(*m->sprite_ram_image()), (std::vector<int>{255, 0, 0}));
    // Only the palette choice changes; the pattern byte stays 0x42, so the colour must come from
    // the other block.
    m->palettes.sprite_palette_sel = true;
    EXPECT_EQ(pixel(*m->sprite_ram_image()), (std::vector<int>{0, 0, 255}));
}

}  // namespace
}  // namespace spectrum_next_test
