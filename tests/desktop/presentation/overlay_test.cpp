// The overlay painted over a 48K picture on the GL canvas (llvmpipe under
// Xvfb): the menu's top level and its Machine group match golden pictures
// within a small tolerance, and a painter that cannot start leaves the
// picture presented and is tried again on the next paint.
// QUORLAN_UPDATE_GOLDENS=1 writes the goldens from this run.

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/png_screenshot.hpp"
#include "desktop/presentation/gl_window.hpp"
#include "overlay/painter.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace {

using desktop::presentation::test::GlWindow;
namespace fs = std::filesystem;

constexpr int kWidth = 480;
constexpr int kHeight = 400;

// A 48K picture: a blue border around white paper with black stripes.
std::vector<std::uint8_t> picture_48k() {
    std::vector<std::uint8_t> rgb(352 * 296 * 3);
    for (int y = 0; y < 296; ++y) {
        for (int x = 0; x < 352; ++x) {
            const bool paper = x >= 48 && x < 304 && y >= 48 && y < 248;
            const bool stripe = paper && (y / 8) % 2 == 0 && (x / 8) % 3 == 0;
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * 352 + x) * 3];
            if (!paper) {
                p[0] = 0x00, p[1] = 0x00, p[2] = 0xD7;
            } else if (stripe) {
                p[0] = p[1] = p[2] = 0x00;
            } else {
                p[0] = p[1] = p[2] = 0xD7;
            }
        }
    }
    return rgb;
}

std::vector<std::uint8_t> read_png(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return rgb;
}

// Pixels whose channels differ by more than 40 from the golden's: at most
// half a percent.
void expect_matches_golden(const std::vector<std::uint8_t>& rgb, int width, int height, const char* name) {
    const fs::path golden = test_support::source_dir() / "tests/desktop/presentation" / name;
    const fs::path actual = test_support::test_output_dir() / name;
    ASSERT_TRUE(capture::write_png_screenshot(actual, width, height, rgb));
    if (std::getenv("QUORLAN_UPDATE_GOLDENS") != nullptr) fs::copy_file(actual, golden, fs::copy_options::overwrite_existing);
    std::uint32_t golden_w = 0;
    std::uint32_t golden_h = 0;
    const std::vector<std::uint8_t> expected = read_png(golden, golden_w, golden_h);
    ASSERT_EQ(golden_w, static_cast<std::uint32_t>(width)) << golden;
    ASSERT_EQ(golden_h, static_cast<std::uint32_t>(height));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(rgb[i + c] - expected[i + c]) > 40) {
                ++differing;
                break;
            }
        }
    }
    EXPECT_LE(differing, rgb.size() / 3 / 200) << "see " << actual;
}

class OverlayOnCanvas : public testing::Test {
protected:
    void SetUp() override {
        QUORLAN_REQUIRE_DISPLAY();
        window = std::make_unique<GlWindow>();
        if (!window->resize(kWidth, kHeight)) GTEST_SKIP() << "the window manager refused the size";
        window->set_frame(picture_48k(), 352, 296, machines::MachineKind::Spectrum48K, true, 0);
        window->paint_ready();
        std::lock_guard lock(window->shared->mutex);
        window->shared->overlay_visible = true;
        window->shared->overlay_zoom = 1.0f;
    }

    void paint(std::vector<std::uint8_t> codes = {}) {
        {
            std::lock_guard lock(window->shared->mutex);
            window->shared->overlay_nav_queue = std::move(codes);
        }
        desktop::presentation::paint_gl(*window->state);
    }

    std::unique_ptr<GlWindow> window;
};

TEST_F(OverlayOnCanvas, TheMenuMatchesItsGoldens) {
    // An area takes its size in its first frames.
    for (int i = 0; i < 3; ++i) paint();
    ASSERT_TRUE(window->state->overlay.painter);
    ASSERT_EQ(window->surface->read_w, kWidth);
    expect_matches_golden(window->surface->pixels, kWidth, kHeight, "overlay_top_golden.png");

    paint({overlay::input::kNavDown, overlay::input::kNavActivate});
    for (int i = 0; i < 3; ++i) paint();
    EXPECT_EQ(window->state->overlay.menu.open_group, 1);
    expect_matches_golden(window->surface->pixels, kWidth, kHeight, "overlay_machine_golden.png");
}

TEST_F(OverlayOnCanvas, APainterThatCannotStartIsTriedAgain) {
    test_support::LogCapture log({"overlay"}, spdlog::level::info);
    int tries = 0;
    window->state->overlay.hooks.create_painter = [&](overlay::Ui& ui, int version) {
        ++tries;
        return overlay::create_overlay_painter(ui, tries == 1 ? 21 : version);
    };
    const int swaps = window->surface->swaps;
    paint();
    EXPECT_EQ(tries, 1);
    EXPECT_FALSE(window->state->overlay.painter);
    EXPECT_EQ(window->surface->swaps, swaps + 1) << "the picture is still presented";
    EXPECT_TRUE(log.has(spdlog::level::warn,
                        "overlay: painter unavailable: the context offers OpenGL 2.1, the overlay needs 3.0 or later"));
    // The picture's blue border shows at the top, where the menu would be.
    const std::size_t top = (10 * kWidth + kWidth / 2) * 3;
    EXPECT_EQ(window->surface->pixels[top], 0x00);
    EXPECT_EQ(window->surface->pixels[top + 2], 0xD7);
    paint();
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(window->state->overlay.painter);
}

}  // namespace
