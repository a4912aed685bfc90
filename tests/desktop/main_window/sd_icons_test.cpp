/*
 * Checks the SD card icons pixel by pixel against pictures drawn as text, first in the raw RGBA
 * buffer and then in the finished bitmaps for the light and dark themes. Each character of a
 * picture stands for one pixel, and expected_pixel turns it into a colour. Both tests end in
 * expect_picture, so the bitmap test first rebuilds an RGBA buffer from the separate colour and
 * alpha planes of wxImage.
 */
#include "desktop/main_window/sd_icons.hpp"

#include <gtest/gtest.h>
#include <wx/image.h>

#include "support/wx/wx_session.hpp"

namespace desktop::main_window {
namespace {

// '.' transparent, '#' the colour, 'c' half the colour, 'x' the cross.
constexpr const char* card[sd_icon_height] = {
    "................", "..###########...", ".#############..", ".##############.", ".##############.",
    ".##############.", ".##############.", ".##############.", ".##############.", ".##############.",
    ".##############.", ".##############.", ".##############.", ".##############.", ".##############.",
    ".##c##c##c##c##.", ".##c##c##c##c##.", ".##############.", "..############..", "................",
};
// The cross is drawn over the contacts: in the first contact row it replaces the one at column 6,
// in the second the one at column 12.
constexpr const char* crossed_card[sd_icon_height] = {
    "................", "..###########...", ".#############..", ".##############.", ".##############.",
    ".##############.", ".##############.", ".##############.", ".###xx#####xx##.", ".###xx#####xx##.",
    ".####xx###xx###.", ".#####xx#xx####.", ".######xxx#####.", ".######xxx#####.", ".#####xx#xx####.",
    ".##c#xx##cxxc##.", ".##cxxc##c#xx##.", ".##############.", "..############..", "................",
};

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

Rgba expected_pixel(const char* const* picture, int x, int y, std::uint32_t colour) {
    const auto rgb = [](std::uint32_t c) {
        return Rgba{std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 0xFF};
    };
    switch (picture[y][x]) {
        case '#': return rgb(colour);
        // Shifting the whole word halves three channels at once, and the mask drops the bit each
        // channel passes to the one below. 0x2EC940 shifts to 0x1764A0 and is masked to 0x176420.
        case 'c': return rgb((colour >> 1) & 0x7F7F7F);
        case 'x': return rgb(0xF2F2F2);
        default: return {0, 0, 0, 0};
    }
}

void expect_picture(const SdIconPixels& pixels, const char* const* picture, std::uint32_t colour) {
    for (int y = 0; y < sd_icon_height; ++y) {
        for (int x = 0; x < sd_icon_width; ++x) {
            // Rows are packed without padding, four bytes to a pixel. With a width of 16, pixel
            // (3, 2) starts at byte 140.
            const std::uint8_t* p = pixels.data() + (y * sd_icon_width + x) * 4;
            EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), expected_pixel(picture, x, y, colour))
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(SdIconPixels, CardWithContactsAndOptionalCross) {
    expect_picture(sd_icon_pixels(0x2EC940, false), card, 0x2EC940);
    expect_picture(sd_icon_pixels(0xC02A2A, true), crossed_card, 0xC02A2A);
    // Odd channels lose their low bit in the contacts.
    expect_picture(sd_icon_pixels(0xFFFFFF, false), card, 0xFFFFFF);
}

TEST(SdIconSet, SixPicturesPerTheme) {
    QUORLAN_REQUIRE_DISPLAY();
    struct Row {
        std::uint32_t light, dark;
        bool crossed;
    };
    const Row rows[sd_icon_count] = {
        {0xB2B2B2, 0x555555, false}, {0x333333, 0xCCCCCC, false}, {0x2EC940, 0x2EC940, false},
        {0xE0362E, 0xE0362E, false}, {0xF2A500, 0xF2A500, false}, {0xC02A2A, 0xC02A2A, true},
    };
    for (const bool dark : {false, true}) {
        const auto set = sd_icon_set(dark);
        // Stops here on an empty result, because the loop dereferences the set.
        ASSERT_TRUE(set.has_value());
        for (std::size_t i = 0; i < sd_icon_count; ++i) {
            SCOPED_TRACE(testing::Message() << "picture " << i << (dark ? " dark" : " light"));
            const wxImage image = (*set)[i].ConvertToImage();
            ASSERT_EQ(image.GetSize(), wxSize(sd_icon_width, sd_icon_height));
            // GetAlpha returns null for an image without alpha, so this must come before the copy.
            ASSERT_TRUE(image.HasAlpha());
            SdIconPixels pixels{};
            for (int p = 0; p < sd_icon_width * sd_icon_height; ++p) {
                const std::uint8_t alpha = image.GetAlpha()[p];
                for (int channel = 0; channel < 3; ++channel) {
                    // Colour under a fully transparent pixel is invisible and may differ after
                    // conversion, so it is zeroed to match what expected_pixel gives for '.'.
                    pixels[4 * p + channel] = alpha == 0 ? 0 : image.GetData()[3 * p + channel];
                }
                pixels[4 * p + 3] = alpha;
            }
            expect_picture(pixels, rows[i].crossed ? crossed_card : card, dark ? rows[i].dark : rows[i].light);
        }
    }
}

}  // namespace
}  // namespace desktop::main_window
