/*
 * Covers the sprite viewer from pure geometry up to the frame loop. Placement is tested on its
 * own, then the pixels painted from it, then painting from SharedState under its mutex. The frozen
 * viewer is run through a fake loop, where a request made in one pass leads to a new shared
 * snapshot seen in a later one. Source pictures encode their own coordinates, so a wrong sample
 * shows up as a wrong colour.
 */
#include "desktop/debugger/sprite_view.hpp"

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/debugger/handlers.hpp"
#include "frontend/frame_loop/fake_loop.hpp"

namespace desktop::debugger {
namespace {

using frontend::session::SharedState;
using namespace std::chrono_literals;

// A picture whose every pixel tells where it came from.
machines::RgbImage coordinates_image(std::size_t width, std::size_t height) {
    machines::RgbImage image{width, height, std::vector<std::uint8_t>(width * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &image.pixels[(y * width + x) * 3];
            pixel[0] = static_cast<std::uint8_t>(x);
            pixel[1] = static_cast<std::uint8_t>(y);
            // Red and green hold only the low 8 bits of x and y, so blue keeps the next bits: x in
            // the low half, y in the high half. At x = 271, y = 0 the pixel is 15, 0, 1, which
            // differs from x = 15.
            pixel[2] = static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 4);
        }
    }
    return image;
}

// The index counts pixels, not bytes; the background must also be fully opaque.
bool is_background(const std::vector<std::uint8_t>& rgba, std::size_t i) {
    return rgba[i * 4] == 0x18 && rgba[i * 4 + 1] == 0x18 && rgba[i * 4 + 2] == 0x1C && rgba[i * 4 + 3] == 0xFF;
}

TEST(SpriteView, PlacementKeepsTheAspectAndCentres) {
    struct Row {
        const char* what;
        std::uint64_t w, h;
        int cw, ch;
        std::optional<SpritePlacement> place;
    } const rows[] = {
        {"taller canvas", 272, 272, 360, 400, SpritePlacement{0, 20, 360, 360}},
        {"wider canvas", 272, 272, 500, 300, SpritePlacement{100, 0, 300, 300}},
        {"wide image", 4, 2, 10, 10, SpritePlacement{0, 2, 10, 5}},
        {"tiny canvas", 272, 272, 1, 1, SpritePlacement{0, 0, 1, 1}},
        {"too flat to draw", 100, 1, 50, 50, std::nullopt},
        {"no width", 0, 272, 360, 400, std::nullopt},
        {"no canvas", 272, 272, 0, 400, std::nullopt},
    };
    // A 272 square on 360 by 400 scales to 360 and leaves 40 rows, 20 of them above. A 100 by 1
    // image on 50 by 50 would be half a pixel high, which rounds down to nothing, hence no
    // placement.
    for (const Row& row : rows) {
        EXPECT_EQ(place_sprite_image(row.w, row.h, row.cw, row.ch), row.place) << row.what;
    }
}

TEST(SpriteView, NearestNeighbourOnTheBackground) {
    const machines::RgbImage image = coordinates_image(272, 272);
    const std::vector<std::uint8_t> rgba = sprite_canvas_pixels(&image, 360, 400);
    ASSERT_EQ(rgba.size(), 360u * 400 * 4);
    for (std::size_t y = 0; y < 400; ++y) {
        for (std::size_t x = 0; x < 360; ++x) {
            const std::size_t i = y * 360 + x;
            // The image covers rows 20 to 379; the bands above and below stay background.
            if (y < 20 || y >= 380) {
                ASSERT_TRUE(is_background(rgba, i)) << x << "," << y;
                continue;
            }
            // Integer division rounds down, so the last column, 359, reads source column 271 and
            // never runs past the edge.
            const std::size_t sx = x * 272 / 360;
            const std::size_t sy = (y - 20) * 272 / 360;
            const std::uint8_t* source = &image.pixels[(sy * 272 + sx) * 3];
            ASSERT_EQ(rgba[i * 4], source[0]) << x << "," << y;
            ASSERT_EQ(rgba[i * 4 + 1], source[1]) << x << "," << y;
            ASSERT_EQ(rgba[i * 4 + 2], source[2]) << x << "," << y;
            ASSERT_EQ(rgba[i * 4 + 3], 0xFF);
        }
    }
}

TEST(SpriteView, NoImageOrAShortOneLeavesTheBackground) {
    machines::RgbImage short_image = coordinates_image(4, 4);
    // One byte is missing from the 48 that 4 by 4 pixels need. Such an image must be treated like
    // a null one, not read past its end.
    short_image.pixels.pop_back();
    for (const machines::RgbImage* image : std::array<const machines::RgbImage*, 2>{nullptr, &short_image}) {
        const std::vector<std::uint8_t> rgba = sprite_canvas_pixels(image, 7, 5);
        ASSERT_EQ(rgba.size(), 7u * 5 * 4);
        for (std::size_t i = 0; i < 35; ++i) EXPECT_TRUE(is_background(rgba, i));
    }
}

TEST(SpriteView, EmptyCanvasPaintsNothingWithoutTheLock) {
    SharedState shared;
    shared.sprite_snapshot = std::make_shared<const machines::RgbImage>(coordinates_image(2, 2));
    std::promise<void> locked;
    std::promise<void> release;
    // The holder keeps the mutex until told to let go, so a paint that tried to lock it would
    // block.
    std::thread holder([&] {
        std::lock_guard lock(shared.mutex);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // Zero width must return early, before the lock. Running it on another thread lets the test
    // notice a block by timeout instead of hanging.
    auto painted = std::async(std::launch::async, [&] { return paint_sprite_canvas(shared, 0, 400); });
    const bool returned = painted.wait_for(2s) == std::future_status::ready;
    // Release and join come before the checks: if the paint did block, get() can finish only once
    // the mutex is free, and a thread still joinable at its destruction would end the program.
    release.set_value();
    holder.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(painted.get());

    const auto pixels = paint_sprite_canvas(shared, 4, 4);
    ASSERT_TRUE(pixels);
    EXPECT_EQ((*pixels)[0], 0);  // the image's top-left pixel
    // Canvas pixel 3,3 maps to source pixel 1,1 of the 2 by 2 image, whose red byte is its x, 1.
    EXPECT_EQ((*pixels)[(3 * 4 + 3) * 4], 1);
}

// The frame loop takes exactly one snapshot per Refresh while Live is off.
TEST(SpriteView, FrozenViewerRenewsOncePerRefresh) {
    frontend::frame_loop::FakeLoop f;
    SharedState& shared = *f.loop.shared;
    f.machine->sprite_image = machines::RgbImage{2, 1, {1, 2, 3, 4, 5, 6}};
    shared.sprite_window_open = true;
    set_sprite_live(shared, false);
    std::vector<std::shared_ptr<const machines::RgbImage>> seen;
    f.on_pass = [&](std::uint32_t pass) {
        {
            std::lock_guard lock(shared.mutex);
            // Snapshots are told apart by pointer, not content, as the picture never changes.
            // Keeping each pointer in the list also stops its address from being reused by a later
            // snapshot.
            if (shared.sprite_snapshot && (seen.empty() || seen.back() != shared.sprite_snapshot)) {
                seen.push_back(shared.sprite_snapshot);
            }
        }
        // Two requests must give two snapshots in all, so opening the window while frozen adds
        // none of its own.
        if (pass == 3 || pass == 6) request_sprite_refresh(shared);
    };
    f.full_passes = 9;
    f.run();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(SpriteView, StatusTexts) {
    // The code picks the text: 0 for a machine without sprite data, 1 for live, 2 for frozen.
    EXPECT_STREQ(sprite_status_text(0), "Sprite RAM is a Next feature — no data on this machine");
    EXPECT_STREQ(sprite_status_text(1), "Live — updating every frame");
    EXPECT_STREQ(sprite_status_text(2), "Frozen — press Refresh for a new snapshot");
}

}  // namespace
}  // namespace desktop::debugger
