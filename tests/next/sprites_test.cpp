// Sprites: resolving anchors and relatives, drawing against an independent
// python3 renderer (sprite_reference.py), and the status byte.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "next/picture.hpp"
#include "next/sprites.hpp"
#include "support/paths.hpp"

namespace next {
namespace {

// The five attribute bytes of one sprite, in the order the attribute table holds them.
struct Slot {
    std::uint8_t b[5];
};

// Builds a full table of 128 sprites, 8 bytes apart, from the few slots a test names. Slot 4, for
// example, starts at byte 32. Unnamed slots stay zero, which leaves the visible bit (byte 3, bit
// 7) clear, so they add nothing to the resolved list.
std::vector<std::uint8_t> table(std::initializer_list<std::pair<unsigned, Slot>> slots) {
    std::vector<std::uint8_t> attr(1024, 0);
    for (const auto& [n, s] : slots) std::memcpy(attr.data() + n * 8, s.b, 5);
    return attr;
}

// The relative sprite's offset is 0xF0, 0x00, read as signed: X -16, Y 0. Bit 5 of the anchor's
// byte 4 makes it unified, so rotation turns the offset into Y -16 (100, 84) and scale 2 doubles
// it to X -32 (68). A composite anchor leaves it at 84. In the last case 4 - 16 = -12 wraps to 500
// in nine bits, and bit 0 of byte 4 adds 256 to Y.
TEST(ResolveSprites, RelativeSpritesFollowTheirAnchor) {
    struct Case {
        const char* what;
        Slot anchor;
        std::uint16_t x, y;
    } const cases[] = {
        // relative bytes 0, 1 = 0xF0, 0x00
        {"unified, rotated: offsets exchanged", {{100, 100, 0x02, 0xC0, 0x20}}, 100, 84},
        {"composite, rotated: anchor rotation ignored", {{100, 100, 0x02, 0xC0, 0x00}}, 84, 100},
        {"unified, X scale 2: offset doubled", {{100, 100, 0x00, 0xC0, 0x28}}, 68, 100},
        {"composite, X scale 2: offset plain", {{100, 100, 0x00, 0xC0, 0x08}}, 84, 100},
        {"9-bit wrap to the left", {{4, 1, 0x00, 0xC0, 0x01}}, 500, 257},
    };
    for (const Case& c : cases) {
        // The anchor sits in slot 3 and the relative in slot 4, so the resolved relative must be
        // the second item and still carry its slot number. Byte 4 = 0x40 is what marks it as
        // relative.
        const SpriteList list = resolve_sprites(table({{3, c.anchor}, {4, {{0xF0, 0x00, 0x00, 0xC0, 0x40}}}}));
        ASSERT_EQ(list.count, 2u) << c.what;
        EXPECT_EQ(list.items[1].number, 4) << c.what;
        EXPECT_EQ(list.items[1].x, c.x) << c.what;
        EXPECT_EQ(list.items[1].y, c.y) << c.what;
    }
}

TEST(ResolveSprites, VisibilityAndPatterns) {
    // Relative before any anchor, relatives of an invisible anchor: never shown.
    const SpriteList hidden = resolve_sprites(table({{0, {{1, 1, 0, 0xC0, 0x40}}},
                                                     {1, {{1, 1, 0, 0x40, 0x00}}},
                                                     {2, {{1, 1, 0, 0xC0, 0x40}}}}));
    // Slot 2 has its own visible bit set and is hidden only because the anchor before it, slot 1
    // with byte 3 = 0x40, is not visible.
    EXPECT_EQ(hidden.count, 0u);

    // A 4-bit anchor with byte 4 bit 6 reads the second half; a relative's
    // pattern relative to it wraps at 128.
    const SpriteList list = resolve_sprites(table({{0, {{0, 0, 0x31, 0xFF, 0xC0}}},
                                                   {1, {{0, 0, 0x21, 0xC1, 0x61}}}}));
    ASSERT_EQ(list.count, 2u);
    // Byte 3 = 0xFF gives pattern 63. In 4-bit form patterns are half as long, so the number is 63
    // * 2, plus 1 for bit 6 of byte 4.
    EXPECT_EQ(list.items[0].pattern, 127u);
    EXPECT_TRUE(list.items[0].four_bit);
    // The relative's own number is 1 * 2 + 1 = 3, the extra 1 coming from bit 5 of its byte 4. Bit
    // 0 of that byte adds the anchor's 127, and 130 wraps to 2.
    EXPECT_EQ(list.items[1].pattern, (127u + 3) & 0x7F);
    // Bit 0 of byte 2 makes the palette offset relative: the anchor's 3 plus the sprite's own 2.
    EXPECT_EQ(list.items[1].palette_offset, 5) << "relative palette offset";
}

// Reads the scene file the reference renderer writes.
struct Scene {
    std::vector<std::uint8_t> attributes, patterns, mask, background, expected;
    std::vector<std::uint16_t> palette;
    std::uint8_t transparent = 0, control = 0, status = 0;
    ClipWindow clip;
    unsigned first = 0, end = 0;

    // The file has no headers or lengths, so the order and sizes of the take() calls are the
    // format. They must change together with the script that writes it.
    explicit Scene(const std::vector<std::uint8_t>& bytes) {
        std::size_t at = 0;
        // Copies the next n bytes and moves the read position past them. It does not check that
        // the file is long enough.
        const auto take = [&](std::size_t n) {
            std::vector<std::uint8_t> part(bytes.begin() + at, bytes.begin() + at + n);
            at += n;
            return part;
        };
        attributes = take(1024);
        patterns = take(0x4000);
        const auto raw_palette = take(512);
        // Palette entries are stored low byte first, two bytes to an entry.
        for (unsigned i = 0; i < 256; ++i) palette.push_back(static_cast<std::uint16_t>(raw_palette[2 * i] | raw_palette[2 * i + 1] << 8));
        transparent = take(1)[0];
        const auto c = take(4);
        std::copy(c.begin(), c.end(), clip.coords.begin());
        control = take(1)[0];
        const auto range = take(4);
        // The range of lines to draw, also low byte first. The end line itself is not drawn.
        first = range[0] | range[1] << 8;
        end = range[2] | range[3] << 8;
        mask = take(256 * 192);
        background = take(640 * 256 * 3);
        expected = take(640 * 256 * 3);
        status = take(1)[0];
    }
};

TEST(DrawSprites, MatchesTheReferenceRenderer) {
    const std::filesystem::path script = test_support::source_dir() / "tests/next/sprite_reference.py";
    const std::filesystem::path dir = test_support::scratch_dir("sprite_reference");
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::filesystem::path file = dir / ("scene" + std::to_string(seed));
        // The script writes the scene for this seed to the file. A failed run stops the test here,
        // before a missing file is read.
        ASSERT_EQ(test_support::run_command("python3 '" + script.string() + "' " + std::to_string(seed) + " '" +
                                            file.string() + "'"),
                  0);
        const Scene scene(test_support::read_file(file));
        PictureBuffers out;
        // Sprites are drawn over an existing picture, so drawing must start from the same
        // background and mask the script used.
        out.image = scene.background;
        out.sprite_mask = scene.mask;
        const SpriteList list = resolve_sprites(scene.attributes);
        // A new store of rows for each seed. The version passed below is always 0, so rows kept
        // from the scene before would look current.
        SpriteRows rows;
        draw_sprites(out,
                     {list, scene.patterns, scene.transparent, scene.palette.data(), scene.clip, scene.control, rows, 0},
                     scene.first, scene.end);
        std::size_t differing = 0;
        std::size_t first_difference = 0;
        for (std::size_t i = 0; i < out.image.size(); ++i) {
            // Counts each differing byte. The increment runs only when the bytes differ, and the
            // index is kept only the first time.
            if (out.image[i] != scene.expected[i] && differing++ == 0) first_difference = i;
        }
        EXPECT_EQ(differing, 0u) << "seed " << seed << ": first at pixel " << (first_difference / 3) % 640 << ", line "
                                 << first_difference / 1920;
        EXPECT_EQ(sprite_status_value(list, scene.patterns, scene.transparent, 228), scene.status) << "seed " << seed;
    }
}

TEST(SpriteStatus, LineLoadAndCollision) {
    // 0xE3 is the transparent index passed below, so nearly the whole sprite is transparent.
    // Transparent pixels still count towards the line load, but only the one opaque pixel can
    // collide.
    std::vector<std::uint8_t> patterns(0x4000, 0xE3);
    patterns[0] = 0x01;  // pattern 0: one opaque pixel at (0, 0)
    struct Case {
        unsigned sprites;
        unsigned spacing;  // X distance between sprites
        std::uint8_t status;
    } const cases[] = {
        {105, 4, 0},  // 105 x 16 = 1680 on line 50: no overflow
        {106, 4, 2},  // 1696 > 1695
        {2, 20, 0},
        {2, 0, 1},
    };
    // Bit 0 of the status is collision, bit 1 is overflow. With a spacing of 4 even sprite 105 is
    // only at X 420, so no two share a position and the overflow case reads 2, not 3. With a
    // spacing of 0 the two opaque pixels coincide.
    for (const Case& c : cases) {
        SpriteList list;
        for (unsigned n = 0; n < c.sprites; ++n) {
            ResolvedSprite s;
            s.x = static_cast<std::uint16_t>((n * c.spacing) & 0x1FF);
            s.y = 50;
            list.items[list.count++] = s;
        }
        EXPECT_EQ(sprite_status_value(list, patterns, 0xE3, 228), c.status) << c.sprites;
    }
}

// Rows kept from one call to the next follow what changed in between: the
// palette's entries, and the patterns and attributes with the version.
TEST(DrawSprites, KeptRowsFollowPaletteAndVersion) {
    std::vector<std::uint8_t> attributes(1024, 0), patterns(0x4000, 0x01);
    std::vector<std::uint16_t> palette(256, 0);
    ClipWindow clip;
    clip.coords = {0, 255, 0, 191};
    SpriteRows rows;
    std::uint32_t version = 0;
    // A sprite pixel is two image pixels wide, so X 32 starts at image pixel 64. Byte 3 = 0x80
    // makes the sprite visible without a fifth byte. The version must go up with each change of
    // the attributes, or the kept rows would still be used.
    const auto place = [&](std::uint8_t y) {  // sprite 0 from image pixel 64 of line y
        const std::uint8_t slot[] = {32, y, 0, 0x80};
        std::copy(std::begin(slot), std::end(slot), attributes.begin());
        ++version;
    };
    // Pixel x of image line y after drawing that line on a black picture.
    const auto drawn = [&](unsigned y, unsigned x) {
        PictureBuffers out;
        const SpriteList list = resolve_sprites(attributes);
        draw_sprites(out, {list, patterns, 0xE3, palette.data(), clip, 0x01, rows, version}, y, y + 1);
        return get_pixel(pixel_at(out.image, y, x));
    };
    place(32);
    palette[1] = 0x1C0;
    EXPECT_EQ(drawn(32, 64), packed_rgb(0x1C0));
    // Kept rows must not hold finished colours: the new palette entry has to show although the
    // version did not move.
    palette[1] = 0x007;  // the version as it was
    EXPECT_EQ(drawn(32, 64), packed_rgb(0x007));
    patterns[0] = 0xE3;  // the first pixel transparent
    ++version;
    // Sprite pixel 0 covers image pixels 64 and 65, so 64 is now black, while 66 belongs to sprite
    // pixel 1 and keeps its colour.
    EXPECT_EQ(drawn(32, 64), 0u);
    EXPECT_EQ(drawn(32, 66), packed_rgb(0x007));
    place(100);
    EXPECT_EQ(drawn(32, 66), 0u);
    EXPECT_EQ(drawn(100, 66), packed_rgb(0x007));
}

}  // namespace
}  // namespace next
