/*
 * Follows the built-in icon from its embedded PNG bytes through decoding and scaling to the
 * bitmaps and the icon set on a window. The pixel tests work on plain byte vectors with four bytes
 * per pixel and need no display; only the last test does. They share one accessor for the decoded
 * icon, while the rejection cases feed the decoder images made here. Two tests run outside
 * programs, pngcheck and Python, as independent judges of the bytes.
 */
#include "desktop/app_icon/app_icon.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <wx/frame.h>

#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::app_icon {
namespace {

using test_support::LogCapture;

// Turns a null result into an exception, which GoogleTest reports as a failure of the running
// test, so callers can use the reference without checking.
const DecodedIcon& icon() {
    const DecodedIcon* decoded = app_icon();
    if (decoded == nullptr) throw std::runtime_error("the built-in icon did not decode");
    return *decoded;
}

TEST(AppIcon, BuiltInImageIsAValid256PixelRgbaPng) {
    const auto dir = test_support::scratch_dir("app_icon_png");
    const std::span<const std::uint8_t> png = embedded_png();
    test_support::write_file(dir / "icon.png", {png.begin(), png.end()});
    std::string output;
    EXPECT_EQ(test_support::run_command("pngcheck " + (dir / "icon.png").string(), &output), 0) << output;
    EXPECT_EQ(icon().width, 256u);
    EXPECT_EQ(icon().height, 256u);
    EXPECT_EQ(icon().rgba.size(), 256u * 256u * 4u);
}

TEST(AppIcon, RenderingAtFullSizeKeepsColoursAndClearsTransparentPixels) {
    const std::vector<std::uint8_t> out = render_icon_pixels(icon(), 256);
    const std::vector<std::uint8_t>& in = icon().rgba;
    ASSERT_EQ(out.size(), in.size());
    std::size_t transparent = 0, partial = 0;
    // Steps by whole pixels: p is the red byte and p + 3 the alpha.
    for (std::size_t p = 0; p < in.size(); p += 4) {
        if (in[p + 3] == 0) {
            ++transparent;
            // Colour hidden under zero alpha is not kept: all four bytes must come out as 0,
            // whatever the source held.
            EXPECT_EQ((std::array{out[p], out[p + 1], out[p + 2], out[p + 3]}), (std::array<std::uint8_t, 4>{}));
        } else {
            partial += in[p + 3] != 255;
            // Partly transparent pixels must also match byte for byte, so their colours may not
            // come back multiplied by alpha.
            EXPECT_TRUE(std::equal(in.begin() + p, in.begin() + p + 4, out.begin() + p)) << "pixel " << p / 4;
        }
    }
    // The artwork has the edges that make this case worth checking.
    EXPECT_GT(transparent, 0u);
    EXPECT_GT(partial, 0u);
}

TEST(AppIcon, ReducedAndEnlargedRenderingsMatchTheReferenceFilter) {
    const auto dir = test_support::scratch_dir("app_icon_render");
    const std::span<const std::uint8_t> png = embedded_png();
    test_support::write_file(dir / "icon.png", {png.begin(), png.end()});
    const auto script = test_support::source_dir() / "tests/desktop/app_icon/box_filter.py";
    // 56 and 88 shrink the 256-pixel source by uneven factors, and 512 doubles it.
    for (const std::uint32_t edge : {56u, 88u, 512u}) {
        const auto reference = dir / ("reference_" + std::to_string(edge));
        std::string output;
        ASSERT_EQ(test_support::run_command("/usr/bin/python3 " + script.string() + " " + (dir / "icon.png").string() +
                                                " " + std::to_string(edge) + " " + reference.string(),
                                            &output),
                  0)
            << output;
        // Compared inside EXPECT_TRUE so that a mismatch reports the edge and not the buffers,
        // which reach 1,048,576 bytes at 512.
        EXPECT_TRUE(render_icon_pixels(icon(), edge) == test_support::read_file(reference)) << "edge " << edge;
    }
}

// Makes a small uniform PNG in the given libpng format. The byte count must agree with the format,
// 3 for RGB and 8 for four 16-bit channels, because libpng reads the 4 × 3 pixels from a buffer
// sized by it.
std::vector<std::uint8_t> encode_png(std::uint32_t format, std::size_t bytes_per_pixel) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 3;
    image.format = format;
    const std::vector<std::uint8_t> pixels(4 * 3 * bytes_per_pixel, 0x80);
    png_alloc_size_t size = 0;
    // With a null destination libpng only reports the size needed; the second call writes into a
    // buffer of that size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

TEST(AppIcon, DecoderRejectsOtherImagesWithOneWarning) {
    // The first 200 bytes keep the signature and header, so decoding gets past the header and
    // fails later, with a different warning from the one for bytes that are no PNG.
    std::vector<std::uint8_t> truncated(embedded_png().begin(), embedded_png().begin() + 200);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> png;
        std::string warning;  // the line's beginning
    };
    const Case cases[] = {
        {"8-bit RGB", encode_png(PNG_FORMAT_RGB, 3),
         "app icon: expected 8-bit RGBA PNG, got RGB/8 — using default icon"},
        {"16-bit RGBA", encode_png(PNG_FORMAT_LINEAR_RGB_ALPHA, 8),
         "app icon: expected 8-bit RGBA PNG, got RGBA/16 — using default icon"},
        {"not a PNG", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, "app icon: PNG header decode failed: "},
        {"cut short in the image data", truncated, "app icon: PNG decode failed: "},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the count of one warning separate from the cases
        // before it.
        LogCapture log({"desktop::app_icon"});
        EXPECT_FALSE(decode_app_icon(c.png).has_value()) << c.what;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].level, spdlog::level::warn) << c.what;
        // Only the beginning is compared, which leaves the detail after "failed: " open.
        EXPECT_EQ(lines[0].text.substr(0, c.warning.size()), c.warning) << c.what;
    }
}

TEST(AppIcon, BitmapsAndWindowIcon) {
    QUORLAN_REQUIRE_DISPLAY();
    for (const std::uint32_t edge : {56u, 88u}) {
        const auto bitmap = render_app_icon(edge);
        ASSERT_TRUE(bitmap.has_value());
        EXPECT_EQ(bitmap->GetSize(), wxSize(edge, edge));
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "icon");
    set_window_app_icon(frame);
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetWidth(), 256);
    // A null window must be accepted without a crash.
    set_window_app_icon(nullptr);
    // Top-level wxWidgets windows are released through Destroy, not delete.
    frame->Destroy();
}

}  // namespace
}  // namespace desktop::app_icon
