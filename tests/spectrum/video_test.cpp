// The ULA renderer on hand-made screen memory and logs.

#include "spectrum/video.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace spectrum {
namespace {

struct Border {
    std::uint32_t tstate;
    std::uint8_t colour;
};
struct Write {
    std::uint32_t t_state;
    std::uint16_t offset;
    std::uint8_t bank;
    std::uint8_t value;
};

struct Frame {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(0x4000, 0);
    std::vector<Border> borders;
    std::vector<Write> writes;
    std::uint8_t frame = 0;
    const UlaPlusPalette* ulaplus = nullptr;
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kClassicImageBytes, 0x55);

    void render() {
        const UlaFrameInput<std::vector<Border>, std::vector<Write>> input{screen, 5, borders, writes, 224, 60, frame,
                                                                            ulaplus};
        render_ula_frame(image, kClassicGeometry, input, 0, 296);
    }
    Rgb at(std::size_t x, std::size_t y) const {
        const std::size_t i = (y * 352 + x) * 3;
        return {image[i], image[i + 1], image[i + 2]};
    }
};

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
        EXPECT_EQ(f.at(0, c.row), c.expected) << c.what;
        EXPECT_EQ(f.at(351, c.row), c.expected) << c.what;
    }
}

TEST(UlaVideo, AttributeWritesApplyToCellsDrawnAfterThem) {
    Frame f;
    f.screen[0x1800] = 0x38;  // cell (0,0): white paper
    f.screen[0x1801] = 0x38;
    const std::uint32_t row3 = (64 + 3) * 224 + 60;
    f.writes = {
        {0, 0, 5, 0x10},                // before the display: red paper from row 0
        {row3, 0, 5, 0x08},             // blue paper from display row 3
        {row3 + 8, 1, 7, 0x20},         // another bank: ignored
        {200000, 1, 5, 0x30},           // after the frame: never applied
    };
    f.render();
    EXPECT_EQ(f.at(48, 56 + 2), kUlaColours[2]);
    EXPECT_EQ(f.at(48, 56 + 3), kUlaColours[1]);
    EXPECT_EQ(f.at(48 + 8, 56 + 7), kUlaColours[7]) << "cell (0,1) keeps its end-of-frame value";
}

TEST(UlaVideo, FlashBrightAndUlaPlusColours) {
    Frame f;
    f.screen[0] = 0x80;           // leftmost pixel of row 0 set
    f.screen[0x1800] = 0xC7;      // flash, bright, white ink, black paper
    f.render();
    EXPECT_EQ(f.at(48, 56), (Rgb{255, 255, 255}));
    EXPECT_EQ(f.at(49, 56), (Rgb{0, 0, 0}));
    f.frame = 0x10;
    f.render();
    EXPECT_EQ(f.at(48, 56), (Rgb{0, 0, 0})) << "ink and paper exchanged";
    EXPECT_EQ(f.at(49, 56), (Rgb{255, 255, 255}));

    UlaPlusPalette palette{};
    palette[8] = 0xE0;                 // paper 0 of group 0: green 7
    palette[3 * 16 + 7] = 0x1F;        // ink 7 of group 3: red 7, blue 3
    f.ulaplus = &palette;
    f.borders = {{0, 0}};
    f.render();
    EXPECT_EQ(f.at(0, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(f.at(48, 56), (Rgb{255, 0, 255}));
    EXPECT_EQ(ulaplus_colour(0x49), (Rgb{73, 73, 109})) << "green 2, red 2, blue 1 widened to 3";
}

}  // namespace
}  // namespace spectrum
