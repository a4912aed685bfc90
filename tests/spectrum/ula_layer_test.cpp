// The ULA renderer drawing the Next's ULA layer: palette, transparency,
// fallback, clip, scroll and the Timex, ULANext and ULA+ modes.

#include <gtest/gtest.h>

#include <vector>

#include "spectrum/video.hpp"
#include "ula_logs.hpp"

namespace spectrum {
namespace {

using spectrum::testing::Border;
using spectrum::testing::Write;

// Three different components, so a swapped channel would show, and unlike the 0x55 grey that fills
// the image before a render.
constexpr Rgb kFallback{1, 2, 3};

// Palette entry i holds colour i + 1 (never the transparency 0xE3 × 2).
struct Layer {
    // The image and mask start with bytes that the expected results never use (0x55 and 0x77), so
    // a pixel the renderer skipped can be told from one it drew. The border log has one entry,
    // colour 2 from t-state 0.
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(0x4000, 0);
    std::vector<std::uint16_t> palette = std::vector<std::uint16_t>(256);
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kNextImageBytes, 0x55);
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(256 * 192, 0x77);
    UlaLayerOptions options;
    std::vector<Border> borders{{0, 2}};

    // The options point into this object's own palette storage: a test may change entries after
    // construction and the next render sees them, but a copied Layer would still refer to the
    // palette of the original.
    Layer() {
        for (unsigned i = 0; i < 256; ++i) palette[i] = static_cast<std::uint16_t>(i + 1);
        options.palette = palette.data();
        options.fallback = kFallback;
    }
    // Draws image rows `first` up to but not including `end`. Image and mask are not refilled
    // between calls, so a second render in a test draws over the result of the first.
    void render(std::uint32_t first = 0, std::uint32_t end = 256) {
        const std::vector<Write> none;
        const UlaFrameInput<std::vector<Border>, std::vector<Write>> in{screen, 5,  borders, none,    228,
                                                                         64,     0,  nullptr, &options, mask};
        render_ula_frame(image, kNextGeometry, in, first, end);
    }
    Rgb at(unsigned x, unsigned y) const {
        const std::size_t i = (std::size_t{y} * 640 + x) * 3;
        return {image[i], image[i + 1], image[i + 2]};
    }
    // Display pixel (x, y) through its first image pixel.
    Rgb display(unsigned x, unsigned y) const { return at(64 + 2 * x, 32 + y); }
    // One byte per display pixel, without the border: 0 where the ULA drew, 1 where the fallback
    // shows.
    std::uint8_t masked(unsigned x, unsigned y) const { return mask[y * 256 + x]; }
};

// Mirrors the constructor's palette: index 16 holds the value 17, so this looks up kRgb333[17].
Rgb entry(unsigned index) { return kRgb333[(index + 1) & 0x1FF]; }

TEST(UlaLayer, OffClipAndScroll) {
    {
        Layer l;
        l.options.layer_enabled = false;
        l.render();
        EXPECT_EQ(l.at(0, 0), kFallback);
        EXPECT_EQ(l.at(639, 255), kFallback);
        EXPECT_EQ(l.display(100, 100), kFallback);
        // ASSERT rather than EXPECT: it stops at the first wrong byte instead of reporting up to
        // 49152 of them.
        for (const std::uint8_t m : l.mask) ASSERT_EQ(m, 1);
    }
    {
        Layer l;
        l.screen[0x1800] = 0x07;  // white ink, black paper
        l.screen[0] = 0x80;
        l.render();
        EXPECT_EQ(l.display(0, 0), entry(7)) << "clip 0,255,0,191 shows everything";
        // Paper colours start at entry 16, so black paper is 16 + 0, while ink 7 is entry 7
        // itself.
        EXPECT_EQ(l.display(1, 0), entry(16));
        EXPECT_EQ(l.at(0, 0), entry(16 | 2)) << "border is index colour | 16";
        EXPECT_EQ(l.masked(0, 0), 0);
        // The left clip edge is inclusive: with 16, pixel 15 is hidden and pixel 16 is the first
        // one shown.
        l.options.clip_x1 = 16;
        l.render();
        EXPECT_EQ(l.display(0, 0), kFallback);
        EXPECT_EQ(l.display(15, 5), kFallback);
        EXPECT_EQ(l.masked(15, 5), 1);
        EXPECT_EQ(l.display(16, 5), entry(16));
        EXPECT_EQ(l.masked(16, 5), 0);
    }
    {
        Layer l;
        l.screen[0x1800] = 0x07;
        l.screen[0x1820] = 0x07;
        l.screen[bitmap_offset(8, 0)] = 0x80;  // source line 8
        l.screen[bitmap_offset(0, 0)] = 0x40;  // source line 0, pixel 1
        l.options.y_scroll = 8;
        l.render();
        EXPECT_EQ(l.display(0, 0), entry(7)) << "line 0 shows source line 8";
        EXPECT_EQ(l.display(1, 184), entry(7)) << "line 184 shows source line 0";
        l.options.y_scroll = 0;
        l.options.x_scroll = 1;
        l.render();
        EXPECT_EQ(l.display(0, 0), entry(7)) << "pixel 0 shows source pixel 1";
    }
}

TEST(UlaLayer, ColourModes) {
    // How the attributes split: 0x4A is bright, paper 1, ink 2, giving ink 8 + 2 = 10 and paper 16
    // + 8 + 1 = 25. With mask 15, 0x3A gives ink 10 and paper 128 + 3 = 131. Mask 255 leaves no
    // bits for paper, and mask 6 keeps only ink 0x3A & 6 = 2; both make paper transparent. For
    // ULA+, 0x9A is group 2, paper 3, ink 2, and each group spans 16 entries.
    struct Case {
        const char* what;
        bool ulanext, ulaplus;
        std::uint8_t ink_mask;
        std::uint8_t attribute;
        int ink, paper;  // palette indexes, -1 transparent
        int border;
    } const cases[] = {
        {"standard bright", false, false, 7, 0x4A, 10, 25, 16 | 2},
        {"ULANext mask 15", true, false, 15, 0x3A, 10, 131, 128 | 2},
        {"ULANext mask 255", true, false, 255, 0x3A, 0x3A, -1, 128 | 2},
        {"ULANext mask 6 (not listed)", true, false, 6, 0x3A, 2, -1, 128 | 2},
        {"ULA+ group 2", false, true, 7, 0x9A, 0xC0 + 32 + 2, 0xC8 + 32 + 3, 0xC8 | 2},
    };
    for (const Case& c : cases) {
        Layer l;
        l.options.ulanext = c.ulanext;
        l.options.ulaplus = c.ulaplus;
        l.options.ink_mask = c.ink_mask;
        l.screen[0x1800] = c.attribute;
        // Only the leftmost pixel is set, so pixel 0 tests the ink and pixel 1 the paper of the
        // same cell.
        l.screen[0] = 0x80;
        l.render();
        EXPECT_EQ(l.display(0, 0), entry(c.ink)) << c.what;
        EXPECT_EQ(l.display(1, 0), c.paper < 0 ? kFallback : entry(c.paper)) << c.what;
        EXPECT_EQ(l.masked(1, 0), c.paper < 0 ? 1 : 0) << c.what;
        // The border has its own entry and stays opaque even in the cases where paper is
        // transparent.
        EXPECT_EQ(l.at(0, 0), entry(c.border)) << c.what;
    }
}

TEST(UlaLayer, TransparencyComparesTheUpperEightBits) {
    // Palette values have nine bits. 454 and 455 differ only in the lowest one, and both give 0xE3
    // when shifted right by one, so both must count as transparent.
    for (const std::uint16_t value : {std::uint16_t{0xE3 * 2}, std::uint16_t{0xE3 * 2 + 1}}) {
        Layer l;
        // The screen is all zero, so every display pixel is paper 0, entry 16; border colour 2 is
        // entry 18.
        l.palette[16] = value;  // black paper
        l.palette[18] = value;  // the border
        l.render();
        EXPECT_EQ(l.display(3, 3), kFallback) << value;
        EXPECT_EQ(l.masked(3, 3), 1) << value;
        EXPECT_EQ(l.at(0, 0), kFallback) << value;
    }
}

TEST(UlaLayer, TimexScreens) {
    {
        Layer l;
        l.options.screen_mode = 6;
        l.options.hires_ink = 0;
        l.screen[0] = 0x80;           // screen 0, column 0: image pixel 0
        // The two screens take turns, eight pixels each: column 0 of screen 1 covers image pixels
        // 8 to 15, and bit 0 is the last of them.
        l.screen[0x2000] = 0x01;      // screen 1, column 0: image pixel 15
        l.render();
        EXPECT_EQ(l.at(64, 32), entry(8)) << "ink is entry 8";
        EXPECT_EQ(l.at(65, 32), entry(31)) << "paper is entry 31";
        EXPECT_EQ(l.at(64 + 15, 32), entry(8));
        // The clip still counts in 256-wide display pixels: one step hides two hi-res pixels, so
        // image pixel 66 is the first one shown.
        l.options.clip_x1 = 1;
        l.render();
        EXPECT_EQ(l.at(64, 32), kFallback);
        EXPECT_EQ(l.at(66, 32), entry(31));
    }
    {
        Layer l;
        l.options.screen_mode = 2;  // hi-colour: one attribute per 8 × 1 pixels
        l.screen[0x2000 + bitmap_offset(1, 0)] = 0x05;
        l.screen[bitmap_offset(1, 0)] = 0x80;
        l.render();
        EXPECT_EQ(l.display(0, 1), entry(5));
        EXPECT_EQ(l.display(0, 0), entry(16));
    }
    {
        Layer l;
        l.options.screen_mode = 1;  // the alternate screen at 0x2000
        // The alternate screen keeps its attributes 0x1800 after its bitmap: 0x2000 + 0x1800 =
        // 0x3800.
        l.screen[0x3800] = 0x03;
        l.screen[0x2000] = 0x80;
        l.render();
        EXPECT_EQ(l.display(0, 0), entry(3));
    }
}

TEST(UlaLayer, RowRangeLeavesOtherRows) {
    Layer l;
    l.render(40, 41);
    EXPECT_EQ(l.at(0, 39), (Rgb{0x55, 0x55, 0x55}));
    EXPECT_EQ(l.at(0, 40), entry(18));
    EXPECT_EQ(l.masked(0, 7), 0x77);
    EXPECT_EQ(l.masked(0, 8), 0);
}

}  // namespace
}  // namespace spectrum
