// The ULA renderer on hand-made screen memory and logs.

#include "spectrum/video.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ula_logs.hpp"

namespace spectrum {
namespace {

using spectrum::testing::Border;
using spectrum::testing::Write;

// Inputs and output of one classic render. A test changes the members and calls render() again;
// the image is not cleared in between. `ulaplus` is not owned, and null selects the standard
// colours.
struct Frame {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(0x4000, 0);
    std::vector<Border> borders;
    std::vector<Write> writes;
    std::uint8_t frame = 0;
    const UlaPlusPalette* ulaplus = nullptr;
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kClassicImageBytes, 0x55);

    void render() {
        // Bank 5 is the one displayed, so logged writes to other banks have no effect. The input
        // ends at the ULA+ palette here, which leaves the layer options, mask and cache at their
        // defaults.
        const UlaFrameInput<std::vector<Border>, std::vector<Write>> input{screen, 5, borders, writes, 224, 60, frame,
                                                                            ulaplus};
        render_ula_frame(image, kClassicGeometry, input, 0, 296);
    }
    // Rows are 352 pixels of three bytes. The display starts at (48, 56), so tests add that to
    // display coordinates.
    Rgb at(std::size_t x, std::size_t y) const {
        const std::size_t i = (y * 352 + x) * 3;
        return {image[i], image[i + 1], image[i + 2]};
    }
};

// 14336 is 64 × 224 t-states. Rows 59 and 60 pin down where the change first shows, and row 100
// checks that the border beside the display follows the log as well.
TEST(UlaVideo, BorderRowsFollowTheLog) {
    struct Case {
        const char* what;
        std::vector<Border> log;
        std::uint32_t row;
        Rgb expected;
    } const cases[] = {
        {"empty log is black", {}, 0, kUlaColours[0]},
        {"single entry is uniform", {{0, 5}}, 295, kUlaColours[5]},
        {"change at 14336 not yet on row 59", {{0, 1}, {14336, 2}}, 59, kUlaColours[1]},
        {"change at 14336 first on row 60", {{0, 1}, {14336, 2}}, 60, kUlaColours[2]},
        {"side border of a display row", {{0, 1}, {14336, 2}}, 100, kUlaColours[2]},
    };
    for (const auto& c : cases) {
        Frame f;
        f.borders = c.log;
        f.render();
        // The first and last pixel of the row: both side borders must have the same colour.
        EXPECT_EQ(f.at(0, c.row), c.expected) << c.what;
        EXPECT_EQ(f.at(351, c.row), c.expected) << c.what;
    }
}

TEST(UlaVideo, AttributeWritesApplyToCellsDrawnAfterThem) {
    Frame f;
    f.screen[0x1800] = 0x38;  // cell (0,0): white paper
    f.screen[0x1801] = 0x38;
    // The t-state at which a write still reaches display row 3: 67 × 224 + 60 = 15068. Row 2 keeps
    // the earlier colour.
    const std::uint32_t row3 = (64 + 3) * 224 + 60;
    // Offsets in the log count from the attribute area: 0 is cell (0,0), stored at screen[0x1800],
    // and 1 is the cell to its right. The bitmap is empty, so only paper shows.
    f.writes = {
        {0, 0, 5, 0x10},                // before the display: red paper from row 0
        {row3, 0, 5, 0x08},             // blue paper from display row 3
        {row3 + 8, 1, 7, 0x20},         // another bank: ignored
        {200000, 1, 5, 0x30},           // after the frame: never applied
    };
    f.render();
    EXPECT_EQ(f.at(48, 56 + 2), kUlaColours[2]);
    EXPECT_EQ(f.at(48, 56 + 3), kUlaColours[1]);
    // The last line of the cell, drawn after the other bank's write, would be green had that write
    // been applied.
    EXPECT_EQ(f.at(48 + 8, 56 + 7), kUlaColours[7]) << "cell (0,1) keeps its end-of-frame value";
}

TEST(UlaVideo, FlashBrightAndUlaPlusColours) {
    Frame f;
    f.screen[0] = 0x80;           // leftmost pixel of row 0 set
    f.screen[0x1800] = 0xC7;      // flash, bright, white ink, black paper
    f.render();
    EXPECT_EQ(f.at(48, 56), (Rgb{255, 255, 255}));
    EXPECT_EQ(f.at(49, 56), (Rgb{0, 0, 0}));
    // Bit 4 of the frame number selects the flash phase: 0 shows the cell as stored, 0x10 with its
    // colours exchanged.
    f.frame = 0x10;
    f.render();
    EXPECT_EQ(f.at(48, 56), (Rgb{0, 0, 0})) << "ink and paper exchanged";
    EXPECT_EQ(f.at(49, 56), (Rgb{255, 255, 255}));

    UlaPlusPalette palette{};
    // A group has 16 entries, inks first and papers from 8. The border uses paper of group 0, so
    // border 0 reads entry 8.
    palette[8] = 0xE0;                 // paper 0 of group 0: green 7
    palette[3 * 16 + 7] = 0x1F;        // ink 7 of group 3: red 7, blue 3
    f.ulaplus = &palette;
    f.borders = {{0, 0}};
    f.render();
    EXPECT_EQ(f.at(0, 0), (Rgb{0, 255, 0}));
    // In ULA+ mode bits 7 and 6 of 0xC7 choose group 3. The frame is still 0x10, yet ink stays
    // ink: the flash bit no longer exchanges colours.
    EXPECT_EQ(f.at(48, 56), (Rgb{255, 0, 255}));
    // 0x49 is 010 010 01 in green, red, blue order. Levels run from 0 to 7, so 2 becomes 2 × 255 /
    // 7 ≈ 73 and the widened blue 3 becomes 109.
    EXPECT_EQ(ulaplus_colour(0x49), (Rgb{73, 73, 109})) << "green 2, red 2, blue 1 widened to 3";
}

// Every display pixel of a random screen against the bit-by-bit rule, and a
// doubled geometry drawing each of those pixels twice.
TEST(UlaVideo, EveryDisplayPixelAndTheDoubledGeometry) {
    Frame f;
    // A fixed seed gives the same screen in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    // 0x1B00 covers the 0x1800 bitmap bytes and the 768 attributes.
    for (std::size_t i = 0; i < 0x1B00; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        f.screen[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    f.borders = {{0, 3}, {30000, 6}};
    f.frame = 0x10;
    f.render();
    for (std::uint32_t y = 0; y < 192; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint8_t bitmap = f.screen[bitmap_offset(y, x / 8)];
            const std::uint8_t attribute = f.screen[0x1800 + (y / 8) * 32 + x / 8];
            // The frame number 0x10 set above is the exchanged phase, so the flash bit alone
            // decides the swap.
            const bool flashed = (attribute & 0x80) != 0;
            // Bit 7 is the leftmost pixel, and the comparison works as an exclusive or. With
            // attribute 0xC7, a set pixel becomes paper: colour 8 + 0.
            const bool ink = (((bitmap >> (7 - x % 8)) & 1) != 0) != flashed;
            const std::uint32_t bright = (attribute & 0x40) ? 8 : 0;
            const Rgb expected = kUlaColours[bright + (ink ? attribute & 7 : (attribute >> 3) & 7)];
            ASSERT_EQ(f.at(48 + x, 56 + y), expected) << x << "," << y;
        }
    }

    // Only the widths double: 704 = 2 × 352, left border 96 = 2 × 48, display 512 = 2 × 256. The
    // rows stay as they are.
    constexpr UlaGeometry kDoubled{704, 296, 96, 56, 512, 192, 2};
    std::vector<std::uint8_t> doubled(704 * 296 * 3, 0x55);
    const UlaFrameInput<std::vector<Border>, std::vector<Write>> input{f.screen, 5, f.borders, f.writes, 224, 60,
                                                                        f.frame, nullptr};
    render_ula_frame(doubled, kDoubled, input, 0, 296);
    for (std::size_t y = 0; y < 296; ++y) {
        for (std::size_t x = 0; x < 704; ++x) {
            const std::size_t i = (y * 704 + x) * 3;
            ASSERT_EQ((Rgb{doubled[i], doubled[i + 1], doubled[i + 2]}), f.at(x / 2, y)) << x << "," << y;
        }
    }
}

// Renders into one image through a cache, frame after frame, each frame
// changing something else, match renders into a fresh image.
TEST(UlaVideo, CachedRendersMatchFreshOnes) {
    // This frame's image is never refilled, so anything the cache wrongly leaves undrawn stays
    // there as a stale pixel.
    Frame cached;
    UlaImageCache cache(kClassicGeometry);
    UlaPlusPalette palette{};
    palette[8] = 0xE0;
    palette[3 * 16 + 7] = 0x1F;
    // The changes add up, and their order matters: cell 7 gets its flash attribute before the
    // frame number changes phase, and the logged write to that cell is later removed, so the
    // stored attribute must come back. The ULA+ palette is likewise set and taken away again.
    const std::vector<std::function<void(Frame&)>> changes = {
        [](Frame&) {},
        [](Frame& f) { f.screen[bitmap_offset(5, 3)] = 0x5A; },
        [](Frame& f) { f.screen[0x1800 + 7] = 0x8F; },  // flash
        [](Frame& f) { f.frame = 0x10; },
        [](Frame& f) { f.borders = {{0, 2}, {20000, 5}}; },
        [](Frame& f) { f.borders = {{0, 2}, {14336 + 224 * 40, 6}}; },  // changes in a display row
        [](Frame& f) { f.writes = {{(64 + 9) * 224 + 60, 7, 5, 0x21}}; },
        [](Frame& f) { f.writes.clear(); },
        [&palette](Frame& f) { f.ulaplus = &palette; },
        [](Frame& f) { f.ulaplus = nullptr; },
        [](Frame& f) { f.screen[bitmap_offset(5, 3)] = 0; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        changes[i](cached);
        const UlaFrameInput<std::vector<Border>, std::vector<Write>> input{
            cached.screen, 5, cached.borders, cached.writes, 224, 60, cached.frame, cached.ulaplus, nullptr, {},
            &cache};
        render_ula_frame(cached.image, kClassicGeometry, input, 0, 296);
        // Copied after the change, so both renders have the same inputs. Frame::render() passes no
        // cache and therefore draws everything anew.
        Frame fresh = cached;
        fresh.image.assign(kClassicImageBytes, 0x55);
        fresh.render();
        ASSERT_EQ(cached.image, fresh.image) << "after change " << i;
    }
}

}  // namespace
}  // namespace spectrum
