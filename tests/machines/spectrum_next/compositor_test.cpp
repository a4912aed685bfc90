// The Next's picture as render_lines_to builds it: layer order, blends,
// Layer 2 modes, LoRes, the tilemap and the sprites over them.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "next_fixture.hpp"
#include "spectrum/video.hpp"

namespace {

using spectrum::Rgb;
using spectrum_next_test::blank_next;
using spectrum_next_test::SpectrumNext;

constexpr std::uint32_t kBank5 = 0x54000;
constexpr std::uint32_t kLayer2 = 0x60000;  // bank 8
constexpr std::uint32_t kTile = kBank5 + 0x2000;  // tile base 0x20
constexpr std::uint32_t kMap = kBank5 + 0x2C00;   // power-on map base

Rgb rgb(std::uint16_t nine) { return spectrum::kRgb333[nine & 0x1FF]; }

// Palette p entry i := 9-bit colour, with the priority flag.
void set_entry(SpectrumNext& m, unsigned p, std::uint8_t i, std::uint16_t colour, bool priority = false) {
    m.write_nextreg(0x43, static_cast<std::uint8_t>(p << 4));
    m.write_nextreg(0x40, i);
    m.write_nextreg(0x44, static_cast<std::uint8_t>(colour >> 1));
    m.write_nextreg(0x44, static_cast<std::uint8_t>((colour & 1) | (priority ? 0x80 : 0)));
}

Rgb at(const SpectrumNext& m, unsigned x, unsigned line) {
    const std::size_t i = (std::size_t{line} * 640 + x) * 3;
    return {m.picture.image[i], m.picture.image[i + 1], m.picture.image[i + 2]};
}
// Display pixel (x, y) of the ULA area, by its left image pixel.
Rgb display(const SpectrumNext& m, unsigned x, unsigned y) { return at(m, 64 + 2 * x, 32 + y); }

void fill(SpectrumNext& m, std::uint32_t address, std::size_t count, std::uint8_t value) {
    for (std::size_t i = 0; i < count; ++i) m.memory.write(static_cast<std::uint32_t>(address + i), value);
}

void write_bytes(SpectrumNext& m, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) m.memory.write(static_cast<std::uint32_t>(address + i), bytes[i]);
}

void render(SpectrumNext& m) {
    m.rendered_lines = 0;
    m.render_lines_to(256);
}

constexpr std::uint16_t kUlaInk = 0x1C0;   // red
constexpr std::uint16_t kLayer2Colour = 0x124;
constexpr std::uint16_t kSpriteColour = 0x038;  // green

// A machine whose ULA is solid ink (palette 0 entry 7), Layer 2 solid entry
// 1, and sprite 0 at (X 100, Y 92) solid entry 5.
std::unique_ptr<SpectrumNext> layered() {
    auto m = blank_next();
    fill(*m, kBank5, 0x1800, 0xFF);
    fill(*m, kBank5 + 0x1800, 0x300, 0x07);
    set_entry(*m, 0, 7, kUlaInk);
    set_entry(*m, 1, 1, kLayer2Colour);
    set_entry(*m, 2, 5, kSpriteColour);
    fill(*m, kLayer2, 0xC000, 0x01);
    m->write_nextreg(0x69, 0x80);  // Layer 2 on
    m->sprites.attributes = std::vector<std::uint8_t>(1024, 0);
    const std::uint8_t sprite[] = {100, 92, 0x00, 0x80};
    std::copy(std::begin(sprite), std::end(sprite), m->sprites.attributes.begin());
    std::fill(m->sprites.patterns.begin(), m->sprites.patterns.begin() + 256, 0x05);
    return m;
}

TEST(Compositor, LayerOrderChangesAtTheBeamLine) {
    auto m = layered();
    m->write_nextreg(0x15, 0x01);  // mode 0 (S L U), sprites on
    m->begin_frame();
    m->render_lines_to(100);
    m->write_nextreg(0x15, 0x01 | (4 << 2));  // U S L
    m->render_lines_to(256);
    EXPECT_EQ(at(*m, 200, 99), rgb(kSpriteColour)) << "sprite over Layer 2 above line 100";
    EXPECT_EQ(at(*m, 200, 100), rgb(kUlaInk)) << "ULA over the sprite from line 100";
    EXPECT_EQ(at(*m, 300, 99), rgb(kLayer2Colour)) << "Layer 2 over ULA in mode 0";
    EXPECT_EQ(m->picture.layer_order[99], 0);
    EXPECT_EQ(m->picture.layer_order[100], 4);
}

TEST(Compositor, PriorityAndSwitches) {
    auto m = layered();
    set_entry(*m, 1, 1, kLayer2Colour, true);
    m->write_nextreg(0x15, 0x01 | (5 << 2));  // U L S, Layer 2 with priority
    render(*m);
    EXPECT_EQ(at(*m, 200, 95), rgb(kLayer2Colour)) << "priority Layer 2 over the ULA and the sprite";

    auto n = layered();
    n->write_nextreg(0x15, 0x01 | (3 << 2));  // L U S
    render(*n);
    EXPECT_EQ(at(*n, 200, 95), rgb(kLayer2Colour));
    n->layer_switches.layer2 = false;
    render(*n);
    EXPECT_EQ(at(*n, 200, 95), rgb(kSpriteColour)) << "sprites over everything with Layer 2 switched off";
    EXPECT_EQ(at(*n, 300, 95), rgb(kUlaInk));
}

TEST(Compositor, Blends) {
    struct Case {
        unsigned mode;
        Rgb expected;
    } const cases[] = {{6, {255, 146, 146}}, {7, {219, 0, 0}}};
    for (const Case& c : cases) {
        auto m = layered();
        m->write_nextreg(0x15, static_cast<std::uint8_t>(c.mode << 2));
        render(*m);
        EXPECT_EQ(display(*m, 10, 10), c.expected) << c.mode;
    }
}

TEST(Compositor, FallbackBorderAndSingleRender) {
    auto m = blank_next();
    m->write_nextreg(0x4A, 0x1C);  // fallback green
    m->write_nextreg(0x14, 0x00);  // black is transparent
    fill(*m, kLayer2, 0xC000, 0xE3);
    m->write_nextreg(0x69, 0x80);
    m->border = 1;
    set_entry(*m, 1, 0xE3, 0x000);  // transparent Layer 2
    set_entry(*m, 0, 17, 0x007);    // border blue
    render(*m);
    EXPECT_EQ(display(*m, 5, 5), rgb(0x038 | 0x000)) << "transparent over transparent: fallback";
    EXPECT_EQ(at(*m, 3, 3), rgb(0x007)) << "the border stays";
    EXPECT_EQ(at(*m, 3, 100), rgb(0x007));

    m->memory.write(kBank5 + 0x1800, 0x38);  // changes the picture after it was drawn
    const std::vector<std::uint8_t> before = m->picture.image;
    m->render_lines_to(256);
    EXPECT_EQ(m->picture.image, before) << "a second render_lines_to(256) draws nothing";
}

TEST(Layer2, Modes) {
    {
        auto m = layered();
        m->write_nextreg(0x12, 56);  // bank 56 = 0x38: (b & 0x70) = 0x30, shown
        fill(*m, 0x40000 + 56 * 0x4000, 0xC000, 0x01);
        m->write_nextreg(0x15, 0x00);
        render(*m);
        EXPECT_EQ(display(*m, 0, 0), rgb(kLayer2Colour));
        m->write_nextreg(0x12, 112);
        render(*m);
        EXPECT_EQ(display(*m, 0, 0), rgb(kUlaInk)) << "bank 112 shows nothing";
    }
    {
        auto m = layered();
        set_entry(*m, 1, 2, 0x007);
        m->memory.write(kLayer2, 0x02);  // source row 0, column 0
        m->write_nextreg(0x17, 191);
        render(*m);
        EXPECT_EQ(display(*m, 0, 1), rgb(0x007)) << "scroll_y 191: display line 1 shows row 0";
        EXPECT_EQ(display(*m, 0, 0), rgb(kLayer2Colour));
    }
    {
        auto m = layered();
        m->write_nextreg(0x70, 0x10);  // 320 x 256
        fill(*m, kLayer2, 0x14000, 0x01);
        m->write_nextreg(0x1C, 0x01);
        for (const std::uint8_t v : {0, 200, 0, 255}) m->write_nextreg(0x18, v);
        m->write_nextreg(0x15, 0x00);
        render(*m);
        EXPECT_EQ(at(*m, 639, 0), rgb(kLayer2Colour)) << "clip_x2 200 draws to the right edge";
        EXPECT_EQ(at(*m, 0, 255), rgb(kLayer2Colour));
        set_entry(*m, 1, 3, 0x1FF);
        m->memory.write(kLayer2 + 0x2000 * 9 + 31 * 256 + 7, 0x03);  // column 319, row 7
        render(*m);
        EXPECT_EQ(at(*m, 638, 7), rgb(0x1FF)) << "column-major: column 319";
    }
}

// In 256 x 192 pixel x shows row byte (scroll_x + x) mod 256, its index
// moved by the palette offset, inside the clip window only.
TEST(Layer2, ScrollXWrapsTheRowInsideTheClipWindow) {
    auto m = layered();
    for (unsigned i = 0; i < 256; ++i) set_entry(*m, 1, static_cast<std::uint8_t>(i), static_cast<std::uint16_t>(i * 2 + 1));
    for (unsigned x = 0; x < 256; ++x) m->memory.write(kLayer2 + 5 * 256 + x, static_cast<std::uint8_t>(x * 7));
    m->write_nextreg(0x15, 0x00);
    for (const unsigned offset : {0u, 3u}) {
        for (const unsigned scroll : {0u, 1u, 100u, 255u}) {
            for (const auto& [x1, x2] : {std::pair{0u, 255u}, std::pair{30u, 200u}, std::pair{250u, 255u}}) {
                m->write_nextreg(0x70, static_cast<std::uint8_t>(offset));
                m->write_nextreg(0x16, static_cast<std::uint8_t>(scroll));
                m->write_nextreg(0x1C, 0x01);
                for (const unsigned v : {x1, x2, 0u, 191u}) m->write_nextreg(0x18, static_cast<std::uint8_t>(v));
                render(*m);
                for (unsigned x = 0; x < 256; ++x) {
                    const auto index = static_cast<std::uint8_t>(((scroll + x) & 0xFF) * 7 + offset * 16);
                    const bool shown = x >= x1 && x <= x2 && index != 0xE3;  // entry 0xE3 is transparent
                    ASSERT_EQ(display(*m, x, 5), shown ? rgb(static_cast<std::uint16_t>(index * 2 + 1)) : rgb(kUlaInk))
                        << "offset " << offset << " scroll " << scroll << " clip " << x1 << "-" << x2 << " x " << x;
                }
            }
        }
    }
}

// A Layer 2 that hides the layers under it leaves them undrawn where its
// longest run of hiding pixels lies. Each scene is drawn over a scrambled
// picture with no Layer 2 holes, then with holes that break the runs, down
// to a hole in every other column, which makes nearly every pixel draw all
// its layers. The pictures agree everywhere but on the holes. In 640 x 256
// single-pixel holes leave runs with odd bounds, and a hole's whole pixel
// pair differs: its even pixel gives the pair's sprite mask.
TEST(Compositor, HiddenLayersAreSkippedWithoutChangingThePicture) {
    std::mt19937 random;
    for (const unsigned resolution : {0u, 1u, 2u}) {
        const bool wide = resolution != 0;
        const unsigned width = resolution == 2 ? 640 : resolution == 1 ? 320 : 256;
        // Layer 2 pixels (x of 256 x 192, columns of 320 x 256, pixels of
        // 640 x 256) that show the transparent entry 0x77: none, one, three,
        // and every odd column, which leaves the longest run of hiding records
        // one column long; in 640 x 256 pixels 1 and 2 of every eight, the
        // holes of the other variants among them, so that each hole's pair
        // matches.
        const std::vector<std::vector<unsigned>> holes{
            {},
            resolution == 2 ? std::vector<unsigned>{202} : std::vector<unsigned>{37},
            resolution == 2 ? std::vector<unsigned>{9, 202, 433} : std::vector<unsigned>{5, 37, 201},
            [&] {
                std::vector<unsigned> every_other;
                for (unsigned x = 1; x < width; ++x) {
                    if (resolution == 2 ? x % 8 == 1 || x % 8 == 2 : x % 2 == 1) every_other.push_back(x);
                }
                return every_other;
            }()};
        // 640 x 256 shows nibbles through palette offset 7, so nibble 7 is the hole.
        const std::uint8_t offset = resolution == 2 ? 0x07 : 0x00;
        const auto no_hole = [&](std::uint8_t b) -> std::uint8_t {
            if (resolution != 2) return b == 0x77 ? 0x78 : b;
            if ((b >> 4) == 7) b = static_cast<std::uint8_t>(b + 0x10);
            return (b & 0x0F) == 7 ? static_cast<std::uint8_t>(b + 1) : b;
        };
        for (const bool narrow : {false, true}) {
            for (const unsigned priority : {0u, 1u, 2u}) {  // none, all, every other entry
                for (unsigned mode = 0; mode < 6; ++mode) {
                    // The scene's bytes, drawn once: each variant starts from the same ones.
                    random.seed(mode * 97 + priority * 13 + narrow * 5 + resolution);
                    const auto draw = [&](std::size_t count, std::uint8_t mask = 0xFF) {
                        std::vector<std::uint8_t> bytes(count);
                        for (std::size_t i = 0; i < count; i += 4) {
                            const std::uint32_t word = random();
                            for (std::size_t k = 0; k < 4 && i + k < count; ++k) {
                                bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k)) & mask;
                            }
                        }
                        return bytes;
                    };
                    const std::vector<std::uint8_t> ula_screen = draw(0x4000);
                    std::vector<std::uint8_t> layer2 = draw(0x14000);
                    std::transform(layer2.begin(), layer2.end(), layer2.begin(), no_hole);
                    const std::vector<std::uint8_t> entries = draw(4 * 256);
                    const std::vector<std::uint8_t> patterns = draw(0x4000);
                    const std::vector<std::uint8_t> stale_image = draw(spectrum::kNextImageBytes);
                    const std::vector<std::uint8_t> stale_transparent = draw(256 * next::kUlaLines, 1);
                    const std::vector<std::uint8_t> stale_mask = draw(256 * next::kUlaLines);

                    std::vector<std::vector<std::uint8_t>> pictures;
                    for (const std::vector<unsigned>& pixels : holes) {
                        std::vector<std::uint8_t> layer2_with_holes = layer2;
                        for (const unsigned x : pixels) {
                            for (unsigned y = 0; y < 256; ++y) {
                                if (resolution == 0) {
                                    layer2_with_holes[(y % 192) * 256 + x] = 0x77;
                                } else if (resolution == 1) {
                                    layer2_with_holes[x * 256 + y] = 0x77;
                                } else {
                                    std::uint8_t& b = layer2_with_holes[x / 2 * 256 + y];
                                    b = x % 2 ? static_cast<std::uint8_t>((b & 0xF0) | 0x07)
                                              : static_cast<std::uint8_t>((b & 0x0F) | 0x70);
                                }
                            }
                        }
                        auto m = blank_next();
                        write_bytes(*m, kBank5, ula_screen);
                        write_bytes(*m, kLayer2, layer2_with_holes);
                        for (unsigned i = 0; i < 256; ++i) {
                            const std::uint8_t* e = &entries[4 * i];
                            set_entry(*m, 0, static_cast<std::uint8_t>(i), e[0]);
                            set_entry(*m, 3, static_cast<std::uint8_t>(i), e[1]);
                            set_entry(*m, 2, static_cast<std::uint8_t>(i), e[2]);
                            const auto colour = static_cast<std::uint16_t>((e[3] == 0xE3 ? 0xE2 : e[3]) << 1 | (i & 1));
                            set_entry(*m, 1, static_cast<std::uint8_t>(i), colour, priority == 1 || (priority == 2 && i % 2));
                        }
                        set_entry(*m, 1, 0x77, 0xE3 << 1);
                        m->write_nextreg(0x14, 0xE3);
                        m->write_nextreg(0x69, 0x80);
                        m->write_nextreg(0x70, static_cast<std::uint8_t>(resolution << 4 | offset));
                        m->write_nextreg(0x6B, wide ? 0xC0 : 0x80);  // tilemap: 80 or 40 columns
                        m->write_nextreg(0x6F, 0x20);
                        if (narrow) {
                            m->write_nextreg(0x1C, 0x01);
                            for (const std::uint8_t v : {3, 150, 10, 180}) m->write_nextreg(0x18, v);
                            m->write_nextreg(0x26, 13);  // ULA X scroll
                        }
                        m->write_nextreg(0x15, static_cast<std::uint8_t>(0x03 | mode << 2 | (priority == 2 ? 0x80 : 0)));
                        m->sprites.attributes = std::vector<std::uint8_t>(1024, 0);
                        for (unsigned n = 0; n < 24; ++n) {
                            const std::uint8_t sprite[] = {static_cast<std::uint8_t>(n * 13), static_cast<std::uint8_t>(n * 11),
                                                           static_cast<std::uint8_t>(n & 1), static_cast<std::uint8_t>(0x80 | n)};
                            std::copy(std::begin(sprite), std::end(sprite), m->sprites.attributes.begin() + 4 * n);
                        }
                        m->sprites.patterns = patterns;
                        // Stale bytes where the renderer writes: a pixel it leaves alone shows.
                        m->picture.image = stale_image;
                        m->picture.ula_transparent = stale_transparent;
                        m->picture.sprite_mask = stale_mask;
                        render(*m);
                        pictures.push_back(m->picture.image);
                    }
                    const std::string scene = "mode " + std::to_string(mode) + " priority " + std::to_string(priority) +
                                              " narrow " + std::to_string(narrow) + " resolution " +
                                              std::to_string(resolution);
                    for (unsigned n = 1; n < holes.size(); ++n) {
                        // Image pixels inside this variant's holes.
                        std::vector<bool> in_hole(640, false);
                        for (const unsigned x : holes[n]) {
                            if (resolution == 2) {
                                in_hole[x & ~1u] = in_hole[x | 1u] = true;
                                continue;
                            }
                            const unsigned left = wide ? 2 * x : 64 + 2 * x;
                            if (left + 1 < 640) in_hole[left] = in_hole[left + 1] = true;
                        }
                        unsigned differences = 0;
                        for (unsigned line = 0; line < 256; ++line) {
                            for (unsigned x = 0; x < 640; ++x) {
                                // Beside the holes as with none; in them as with every other one a hole.
                                const std::vector<std::uint8_t>& reference = in_hole[x] ? pictures.back() : pictures[0];
                                const std::size_t i = (std::size_t{line} * 640 + x) * 3;
                                differences += !std::equal(&reference[i], &reference[i] + 3, &pictures[n][i]);
                            }
                        }
                        EXPECT_EQ(differences, 0u) << scene << " holes " << holes[n].size();
                    }
                }
            }
        }
    }
}

// A 640 x 256 Layer 2 whose opaque pixels start or end on an odd pixel,
// over a ULA of alternate ink and paper, LoRes, the 80-column tilemap or a
// sprite under Layer 2: Layer 2's pixels show and every other pixel shows
// the scene without Layer 2, except where a sprite meets the edge: a pixel
// pair takes its sprite mask from its even pixel.
TEST(Compositor, OddLayer2EdgesIn640ColumnsLeaveTheirNeighbours) {
    struct Scene {
        const char* name;
        std::uint8_t layer_control;    // NextREG 0x15
        std::uint8_t tilemap_control;  // NextREG 0x6B
    } const scenes[] = {
        {"ULA", 0x00, 0x00},
        {"LoRes", 0x80, 0x00},
        {"tilemap", 0x00, 0xC0},
        {"sprite under Layer 2", 0x01 | (1 << 2), 0x00},
    };
    struct Edge {
        unsigned from, to;  // image pixels of every line Layer 2 covers
    } const edges[] = {{0, 203}, {203, 640}, {9, 13}};
    constexpr std::uint16_t kOpaque = 0x1F8;  // yellow, Layer 2 entry 0
    for (const Scene& scene : scenes) {
        for (const Edge& edge : edges) {
            const auto opaque = [&](unsigned p) { return p >= edge.from && p < edge.to; };
            const auto make = [&](bool layer2, bool sprites) {
                auto m = blank_next();
                fill(*m, kBank5, 0x1800, 0xAA);
                fill(*m, kBank5 + 0x1800, 0x300, 0x38);
                set_entry(*m, 0, 0, 0x007);   // ink: blue
                set_entry(*m, 0, 23, 0x1FF);  // paper: white
                set_entry(*m, 2, 5, kSpriteColour);
                m->write_nextreg(0x14, 0xB6);
                m->write_nextreg(0x4A, 0xE0);  // red fallback
                set_entry(*m, 1, 0, kOpaque);
                set_entry(*m, 1, 1, 0xB6 << 1);
                for (unsigned column = 0; column < 320; ++column) {
                    const auto byte = static_cast<std::uint8_t>(!opaque(2 * column) << 4 | !opaque(2 * column + 1));
                    fill(*m, kLayer2 + column * 256, 256, byte);
                }
                m->write_nextreg(0x70, 0x20);
                for (const std::uint8_t v : {0, 255, 0, 255}) m->write_nextreg(0x18, v);  // every line
                if (layer2) m->write_nextreg(0x69, 0x80);
                m->write_nextreg(0x15, static_cast<std::uint8_t>(scene.layer_control & (sprites ? 0xFF : 0xFE)));
                m->write_nextreg(0x6B, scene.tilemap_control);
                m->sprites.attributes = std::vector<std::uint8_t>(1024, 0);
                const std::uint8_t sprite[] = {96, 92, 0x00, 0x80};  // image pixels 192-223, lines 92-107
                std::copy(std::begin(sprite), std::end(sprite), m->sprites.attributes.begin());
                std::fill(m->sprites.patterns.begin(), m->sprites.patterns.begin() + 256, 0x05);
                render(*m);
                return m;
            };
            const auto with = make(true, true);
            const auto without = make(false, true);
            const auto ula_only = make(false, false);
            unsigned differences = 0;
            for (unsigned line = 0; line < 256; ++line) {
                for (unsigned x = 0; x < 640; ++x) {
                    // The sprite mask of a pixel pair comes from its even pixel.
                    const Rgb sprite = at(*without, x, line), ula = at(*ula_only, x, line);
                    const bool sprite_shown = sprite != ula && !opaque(x & ~1u);
                    const Rgb expected = sprite_shown ? sprite : opaque(x) ? rgb(kOpaque) : ula;
                    differences += at(*with, x, line) != expected;
                }
            }
            EXPECT_EQ(differences, 0u) << scene.name << ", Layer 2 over pixels " << edge.from << "-" << edge.to - 1;
        }
    }
}

TEST(LoRes, ScrollWrapsAtTheBottom) {
    auto m = blank_next();
    m->write_nextreg(0x15, 0x80);  // LoRes on
    m->write_nextreg(0x33, 100);
    set_entry(*m, 0, 1, 0x007);
    set_entry(*m, 0, 2, 0x038);
    // Row 50 (y >= 96: the lower half) and row 0.
    m->memory.write(kBank5 + 0x2000 + (50 - 48) * 128, 0x01);
    m->memory.write(kBank5, 0x02);
    render(*m);
    EXPECT_EQ(display(*m, 0, 1), rgb(0x007)) << "display line 1 shows row 50";
    EXPECT_EQ(display(*m, 0, 92), rgb(0x038)) << "display line 92 wraps to row 0";
    EXPECT_EQ(display(*m, 1, 92), rgb(0x038)) << "LoRes pixels are two wide";
}

// 4-bit tile 1 with pixel (row 0, column 1) = 2, everything else 0.
std::unique_ptr<SpectrumNext> tiled(std::uint8_t control) {
    auto m = blank_next();
    fill(*m, kMap, 40 * 32 * 2, 0x00);
    m->write_nextreg(0x6B, control);
    m->write_nextreg(0x6F, 0x20);
    set_entry(*m, 3, 2, 0x1C0);
    set_entry(*m, 3, 0, 0x007);
    m->memory.write(kTile + 32, 0x02);  // tile 1: (0, 1) = 2
    return m;
}

TEST(Tilemap, ScrollRotateAndTransparency) {
    {
        auto m = tiled(0x80);
        m->memory.write(kMap + 39 * 2, 0x01);
        m->memory.write(kTile + 32 + 3, 0x02);  // tile 1: (0, 7) = 2
        m->write_nextreg(0x2F, 0x01);
        m->write_nextreg(0x30, 0x3F);  // scroll_x 319
        render(*m);
        EXPECT_EQ(at(*m, 0, 0), rgb(0x1C0)) << "map column 39's last pixel";
        EXPECT_EQ(at(*m, 1, 0), rgb(0x1C0)) << "doubled";
        EXPECT_EQ(at(*m, 2, 0), rgb(0x007)) << "then map column 0";
    }
    {
        auto m = tiled(0x80);
        m->memory.write(kMap, 0x01);
        m->memory.write(kMap + 1, 0x0E);  // mirror X, mirror Y, rotate
        render(*m);
        // (r, c) -> r' = 7 - py, c' = 7 - px; fetched (7 - c', r') = (px, 7 - py): source (0, 1) shows at px 0, py 6.
        EXPECT_EQ(at(*m, 0, 6), rgb(0x1C0)) << "source (0, 1) transposed and mirrored to (6, 0)";
        EXPECT_EQ(at(*m, 2, 0), rgb(0x007));
    }
    {
        auto m = tiled(0x80);
        m->write_nextreg(0x4C, 0x00);  // nibble 0 transparent whatever its colour
        m->memory.write(kMap, 0x01);
        render(*m);
        EXPECT_EQ(m->picture.tile_drawn[0], 0);
        EXPECT_EQ(m->picture.tile_drawn[2], 1);
    }
    {
        auto m = tiled(0x88);  // text mode: transparent by NextREG 0x14
        set_entry(*m, 3, 0, static_cast<std::uint16_t>(0xE3 << 1));
        m->memory.write(kMap, 0x01);
        m->memory.write(kTile + 8, 0x80);  // text tile 1: first pixel set
        render(*m);
        EXPECT_EQ(m->picture.tile_drawn[0], 1) << "set bit: entry 1, drawn";
        EXPECT_EQ(m->picture.tile_drawn[2], 0) << "clear bit: entry 0 matches NextREG 0x14";
    }
}

// 80 columns read back which pixels the tiles drew on the line: a later
// frame whose tile is transparent leaves the ULA pixel transparent.
TEST(Tilemap, EightyColumnsForgetThePixelsDrawnBefore) {
    auto m = tiled(0xC0);
    set_entry(*m, 0, 16, static_cast<std::uint16_t>(0xE3 << 1));  // paper: transparent
    m->write_nextreg(0x4C, 0x00);
    m->memory.write(kMap + 2 * (8 + 4 * 80), 0x01);  // row 4 (image line 32), column 8: ULA pixel 0
    render(*m);
    ASSERT_EQ(m->picture.ula_transparent[0], 0) << "tile pixel 65 drawn over ULA pixel 0";
    m->memory.write(kMap + 2 * (8 + 4 * 80), 0x00);
    render(*m);
    EXPECT_EQ(m->picture.ula_transparent[0], 1);
}

TEST(Tilemap, StencilShowsFallbackOverTransparentTiles) {
    auto m = tiled(0x80);
    fill(*m, kBank5, 0x1800, 0xFF);  // opaque ULA everywhere
    fill(*m, kBank5 + 0x1800, 0x300, 0x07);
    m->write_nextreg(0x68, 0x01);
    m->write_nextreg(0x4A, 0x1C);
    m->write_nextreg(0x4C, 0x00);
    m->memory.write(kMap + 2 * (8 + 4 * 40), 0x01);  // row 4 (image line 32), column 8: ULA pixel 32
    render(*m);
    EXPECT_EQ(display(*m, 0, 0), rgb(0x038)) << "opaque ULA over a transparent tile pixel: fallback";
    EXPECT_EQ(m->picture.ula_transparent[0], 1);
    // Tile pixel 1 of column 8: the tile's 0x1C0 AND the ULA's white 0x16D.
    EXPECT_EQ(display(*m, 33, 0), rgb(0x140));
    EXPECT_EQ(m->picture.ula_transparent[33], 0);
}

}  // namespace

namespace {

// Random tilemaps (every control bit but the stencil, attributes, scroll,
// clip) over a random ULA, against a pixel-by-pixel reference: the picture
// with the tilemap off, then each tile pixel drawn over it where it shows.
TEST(Tilemap, RandomMapsMatchAPixelByPixelReference) {
    std::mt19937 random(1214);
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    for (unsigned scene = 0; scene < 48; ++scene) {
        auto m = blank_next();
        for (std::uint32_t a = kBank5; a < kBank5 + 0x4000; ++a) m->memory.write(a, byte());
        for (unsigned i = 0; i < 256; ++i) {
            set_entry(*m, 0, static_cast<std::uint8_t>(i), byte() % 4 ? byte() << 1 : 0xE3 << 1);
            set_entry(*m, 3, static_cast<std::uint8_t>(i), byte() % 4 ? (byte() << 1) | (i & 1) : 0xE3 << 1);
            set_entry(*m, 7, static_cast<std::uint8_t>(i), byte() % 4 ? (byte() << 1) | (i & 1) : 0xE3 << 1);
        }
        // Whole-tile runs: repeated map entries and rows of one nibble or of none transparent.
        if (scene % 3 == 0) {
            for (std::uint32_t a = kBank5 + 0x3000; a < kBank5 + 0x3A00; a += 2) {
                m->memory.write(a, byte() & 3);
                m->memory.write(a + 1, byte() & 0xF1);
            }
        }
        if (scene % 2 == 0) {
            for (std::uint32_t a = kBank5 + 0x1000; a < kBank5 + 0x1200; a += 4) {
                const std::uint8_t nibble = byte() & 0x0F;
                for (unsigned k = 0; k < 4; ++k) m->memory.write(a + k, static_cast<std::uint8_t>(nibble * 0x11));
            }
        }
        const std::uint8_t control = byte() & 0x7B;
        const std::uint16_t scroll_x = byte() | (byte() & 3) << 8;
        const std::uint8_t scroll_y = byte(), default_attr = byte(), transp_index = byte() & 0x0F;
        const std::uint8_t map_base = scene % 3 == 0 ? 0x30 : byte() & 0x3F;
        const std::uint8_t tile_base = scene % 2 == 0 ? 0x10 : byte() & 0x3F;
        std::uint8_t clip[4] = {0, 159, 0, 255};
        if (scene % 4 == 3) {
            clip[0] = byte() % 120;
            clip[1] = static_cast<std::uint8_t>(clip[0] + byte() % 60);
            clip[2] = byte() % 100;
            clip[3] = static_cast<std::uint8_t>(clip[2] + byte() % 150);
        }
        m->write_nextreg(0x14, 0xE3);
        m->write_nextreg(0x2F, static_cast<std::uint8_t>(scroll_x >> 8));
        m->write_nextreg(0x30, static_cast<std::uint8_t>(scroll_x));
        m->write_nextreg(0x31, scroll_y);
        m->write_nextreg(0x4C, transp_index);
        m->write_nextreg(0x6C, default_attr);
        m->write_nextreg(0x6E, map_base);
        m->write_nextreg(0x6F, tile_base);
        m->write_nextreg(0x1C, 0x08);
        for (const std::uint8_t v : clip) m->write_nextreg(0x1B, v);
        m->write_nextreg(0x6B, control);
        render(*m);
        const std::vector<std::uint8_t> under = m->picture.image;
        const std::vector<std::uint8_t> clear = m->picture.ula_transparent;
        m->write_nextreg(0x6B, control | 0x80);
        render(*m);

        const bool wide = control & 0x40, attributes = !(control & 0x20), text = control & 0x08;
        const bool tiles512 = control & 0x02, always_over = control & 0x01;
        const unsigned columns = wide ? 80 : 40, shift = wide ? 0 : 1;
        const std::uint16_t* palette = m->palettes.entries.data() + ((control & 0x10) ? 7 : 3) * 256;
        const auto in_bank5 = [&](std::uint8_t base, unsigned relative) {
            return m->memory.ram[kBank5 + ((base * 256u + relative) & 0x3FFF)];
        };
        std::vector<std::uint8_t> image = under, drawn(640 * 256, 0), transparent = clear;
        for (unsigned g = clip[2]; g <= clip[3]; ++g) {
            for (unsigned p = clip[0] * 4u; p < std::min(clip[1] * 4u + 4, 640u); ++p) {
                const unsigned x = ((p >> shift) + scroll_x) % (columns * 8), y = (g + scroll_y) & 0xFF;
                const unsigned entry = (x / 8 + y / 8 * columns) * (attributes ? 2 : 1);
                const unsigned attribute = attributes ? in_bank5(map_base, entry + 1) : default_attr;
                const unsigned tile = in_bank5(map_base, entry) | (tiles512 ? (attribute & 1) << 8 : 0);
                const unsigned px = x & 7, py = y & 7;
                unsigned index;
                bool shown;
                if (text) {
                    index = (attribute & 0xFE) | ((in_bank5(tile_base, tile * 8 + py) >> (7 - px)) & 1);
                    shown = ((palette[index] >> 1) & 0xFF) != 0xE3;
                } else {
                    const unsigned c = (attribute & 0x08) ? 7 - px : px, r = (attribute & 0x04) ? 7 - py : py;
                    const unsigned row = (attribute & 0x02) ? 7 - c : r, column = (attribute & 0x02) ? r : c;
                    const std::uint8_t pair = in_bank5(tile_base, tile * 32 + row * 4 + column / 2);
                    const unsigned nibble = (column & 1) ? pair & 0x0F : pair >> 4;
                    index = (attribute & 0xF0) | nibble;
                    shown = nibble != transp_index;
                }
                const bool below = !always_over && (tiles512 || (attribute & 1));
                const bool ula_area = g >= 32 && g < 224 && p >= 64 && p < 576;
                const unsigned ux = (p - 64) / 2, ui = (g - 32) * 256 + ux;
                if (!shown || (below && !(ula_area && clear[ui]))) continue;
                const Rgb colour = rgb(palette[index]);
                std::copy_n(&colour.r, 3, &image[(g * 640 + p) * 3]);
                drawn[g * 640 + p] = 1;
                if (ula_area) transparent[ui] = 0;
            }
        }
        const std::string at_scene = "scene " + std::to_string(scene) + " control " + std::to_string(control);
        EXPECT_TRUE(m->picture.image == image) << at_scene;
        EXPECT_TRUE(m->picture.tile_drawn == drawn) << at_scene;
        EXPECT_TRUE(m->picture.ula_transparent == transparent) << at_scene;
    }
}

TEST(SpriteStatusPort, ReadsRepeatAndFollowTheSprites) {
    auto m = blank_next();
    m->write_port(0x303B, 0);
    for (int i = 0; i < 256; ++i) m->write_port(0x005B, 0x01);  // pattern 0 opaque
    for (const std::uint8_t x : {40, 48}) {
        for (const std::uint8_t b : {x, std::uint8_t{60}, std::uint8_t{0}, std::uint8_t{0x80}}) m->write_port(0x0057, b);
    }
    EXPECT_EQ(m->read_port(0x303B), 0x01) << "two sprites overlap";
    EXPECT_EQ(m->read_port(0x303B), 0x01) << "the read clears nothing";
    m->write_port(0x303B, 1);
    for (const std::uint8_t b : {200, 60, 0, 0x80}) m->write_port(0x0057, b);
    EXPECT_EQ(m->read_port(0x303B), 0x00) << "moved apart";
}

}  // namespace
