// The no-picture static and its text: block levels against an independent
// Python computation of the hash, odd edges, font sizes and lines.

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "desktop/presentation/dc_paint.hpp"
#include "desktop/presentation/software_picture.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::presentation {
namespace {

// Block levels of paint `n` on width × height, row by row, from python3.
std::vector<int> python_levels(unsigned n, unsigned width, unsigned height) {
    // Python's integers do not overflow, so each product is masked to 32 bits to match unsigned
    // arithmetic. A block covers 2x2 pixels, and rounding up keeps the half block at an odd edge:
    // 101 columns make 51 blocks. The low byte of the hash becomes a level from 8 (byte 0) to 167
    // (byte 255, as 255 * 5 // 8 is 159).
    const std::string script = fmt::format(
        "M = 0xFFFFFFFF\n"
        "s = ({} * 0x9E3779B1) & M\n"
        "out = []\n"
        "for r in range(({} + 1) // 2):\n"
        "    for c in range(({} + 1) // 2):\n"
        "        v = ((r * 9277141) & M) ^ s ^ ((c * 1973173) & M)\n"
        "        v ^= v >> 15\n"
        "        v = (v * 739982445) & M\n"
        "        v ^= v >> 12\n"
        "        out.append((v & 0xFF) * 5 // 8 + 8)\n"
        "print(' '.join(map(str, out)))\n",
        n, height, width);
    // The script sits inside double quotes for the shell, so it may contain only single quotes and
    // nothing the shell would expand.
    FILE* pipe = popen(("python3 -c \"" + script + "\"").c_str(), "r");
    std::vector<int> levels;
    if (pipe == nullptr) return levels;
    int level = 0;
    while (std::fscanf(pipe, "%d", &level) == 1) levels.push_back(level);
    pclose(pipe);
    return levels;
}

TEST(Static, BlocksFollowTheHashAndOddEdgesEndInOnePixel) {
    constexpr unsigned width = 101, height = 77;
    // Paint 0 has a seed of zero, so only paint 1 shows that the number enters the hash.
    for (unsigned n : {0u, 1u}) {
        SCOPED_TRACE(n);
        const std::vector<int> levels = python_levels(n, width, height);
        ASSERT_EQ(levels.size(), 51u * 39u);
        std::vector<std::uint8_t> rgba;
        draw_static(n, width, height, rgba);
        ASSERT_EQ(rgba.size(), width * height * 4);
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                const std::uint8_t* p = &rgba[(y * width + x) * 4];
                // Each block row holds 51 levels. The last pixel (100, 76) reads 38 * 51 + 50 =
                // 1988, the last of the 1989 levels.
                const int want = levels[(y / 2) * 51 + x / 2];
                ASSERT_EQ(p[0], want) << x << "," << y;
                ASSERT_EQ(p[1], want);
                ASSERT_EQ(p[2], want);
                ASSERT_EQ(p[3], 255);
            }
        }
    }
}

TEST(Static, TextSizesAndLines) {
    EXPECT_EQ(static_text_layout(100), (StaticText{16, 10, 12}));
    EXPECT_EQ(static_text_layout(1080), (StaticText{64, 32, 45}));
    EXPECT_EQ(static_lines(""), std::vector<std::string>{"No Input"});
    // The carriage return and the blank line vanish, and the final newline adds no empty line.
    EXPECT_EQ(static_lines("ROMs missing\r\n\nlook in ~/roms\n"),
              (std::vector<std::string>{"No Input", "ROMs missing", "look in ~/roms"}));
}

TEST(Static, ConsecutivePaintsAdvanceTheSeedAndKeepTheTextAtTheBottomLeft) {
    // Odd again: 321 columns make 161 blocks a row, the stride used below.
    constexpr int width = 321, height = 241;
    // Before the toolkit starts: a child process after it leaves the program hanging at exit.
    const std::vector<int> python[] = {python_levels(0, width, height), python_levels(1, width, height)};
    QUORLAN_REQUIRE_DISPLAY();
    // Saving as PNG needs the image handlers registered first.
    wxInitAllImageHandlers();
    DcPaintState state;
    state.shared = std::make_shared<frontend::session::SharedState>();
    // There is no frame and the start has failed, so paint_dc draws the static with the error
    // text.
    state.shared->start_failed = true;
    state.shared->start_error = "ROM files are missing\n\nPut them in the roms folder";
    for (unsigned n : {0u, 1u}) {
        SCOPED_TRACE(n);
        wxBitmap target(width, height, 24);
        {
            wxMemoryDC dc(target);
            paint_dc(state, dc);
        }
        // The count starts at 0 and rises with each paint, so paint n must show the levels for
        // number n.
        EXPECT_EQ(state.static_frames, n + 1);
        const wxImage image = target.ConvertToImage();
        image.SaveFile(wxString::FromUTF8((test_support::test_output_dir() / fmt::format("static_{}.png", n)).string()),
                       wxBITMAP_TYPE_PNG);
        // Above the text the blocks are the hash's.
        const std::vector<int>& levels = python[n];
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width; ++x) {
                // Only the top half is compared, because the text replaces blocks lower down.
                ASSERT_EQ(image.GetRed(x, y), levels[(y / 2) * 161 + x / 2]) << x << "," << y;
            }
        }
        // The text is green at the bottom left, inside the margin.
        int green = 0;
        for (int y = height / 2; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Only the exact text colour counts, so edge pixels blended with the static are
                // passed over.
                if (image.GetRed(x, y) == 0x33 && image.GetGreen(x, y) == 0xFF && image.GetBlue(x, y) == 0x66) {
                    ++green;
                    EXPECT_GE(x, 12);
                    EXPECT_LT(y, height - 12);
                }
            }
        }
        // Without this, a picture with no text would pass, as the margin checks run only on green
        // pixels.
        EXPECT_GT(green, 50);
    }
}

}  // namespace
}  // namespace desktop::presentation
