// The frame on the canvas through both paths: the GL presenter read back
// with glReadPixels and the software picture drawn into a memory DC, against
// rectangles, nearest source pixels and scanline gaps worked out here.

#include "desktop/presentation/gl_window.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "desktop/presentation/dc_paint.hpp"
#include "desktop/presentation/software_picture.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::presentation {
namespace {

using machines::MachineKind;

// Every pixel its own colour: red and green from the column and row, blue
// from their high bits.
std::vector<std::uint8_t> striped(std::uint64_t width, std::uint64_t height) {
    std::vector<std::uint8_t> rgb(width * height * 3);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(y * width + x) * 3];
            // Neighbouring columns differ by 7 in red and neighbouring rows by 3 in green, modulo
            // 256, so at full brightness a picture shifted by one source pixel exceeds even the GL
            // path's tolerance of 1.
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 3 + 11);
            p[2] = static_cast<std::uint8_t>(((x >> 8) << 4 | (y >> 8)) * 16 + 40 + (x & 15));
        }
    }
    return rgb;
}

// One frame on one canvas; `rect` is worked out by hand and not taken from the code under test.
struct Case {
    const char* name;
    std::uint64_t frame_w, frame_h;
    MachineKind kind;
    int canvas_w, canvas_h;
    bool aspect;
    std::uint8_t scanlines;
    PictureRect rect;
};

// With aspect kept, the longest fitting side is used and the rest is rounded down. On 1000x600,
// 600 * 352 / 296 gives 713 columns and (1000 - 713) / 2 gives x 143. On 1000x1000, 1000 * 296 /
// 352 gives 840 rows from y 80. The Next's 640 columns still fill a 320:256 shape: 720 * 320 / 256
// is 900, from x 190.
const Case kCases[] = {
    {"classic on 1000x600 keeps 352:296", 352, 296, MachineKind::Spectrum48K, 1000, 600, true, 0, {143, 0, 713, 600}},
    {"classic on 1000x1000 bands top and bottom", 352, 296, MachineKind::Spectrum48K, 1000, 1000, true, 0,
     {0, 80, 1000, 840}},
    {"Next on 1280x720 keeps 320:256", 640, 256, MachineKind::SpectrumNext, 1280, 720, true, 0, {190, 0, 900, 720}},
    {"without aspect the whole canvas", 352, 296, MachineKind::Spectrum48K, 900, 500, false, 0, {0, 0, 900, 500}},
    {"351 columns upload unaligned", 351, 296, MachineKind::Spectrum48K, 702, 592, false, 0, {0, 0, 702, 592}},
    {"level 2 halves every odd row at x2", 352, 296, MachineKind::Spectrum48K, 704, 592, true, 2, {0, 0, 704, 592}},
    {"level 1 dims by 0.75", 352, 296, MachineKind::Spectrum48K, 704, 592, true, 1, {0, 0, 704, 592}},
    {"level 3 dims by 0.25 off a whole scale", 352, 296, MachineKind::Spectrum48K, 1000, 600, true, 3,
     {143, 0, 713, 600}},
    {"704x800 gives x2 at y 104 with gaps", 352, 296, MachineKind::Spectrum48K, 704, 800, true, 2, {0, 104, 704, 592}},
};

// What the canvas must show, RGB: black outside the rectangle, the nearest
// source pixel inside, gap rows at f/256.
std::vector<std::uint8_t> expected_picture(const Case& c, const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.canvas_w) * c.canvas_h * 3, 0);
    // Indexed by scanline level, in 256ths: level 1 keeps 0.75 of the brightness, level 2 half and
    // level 3 a quarter.
    const unsigned factors[] = {256, 192, 128, 64};
    // Maps output position i of d to source position i * n / d, rounded down. The last column of
    // 713 gives 712 * 352 / 713 = 351, the last source column; the cap keeps the index in range.
    auto source = [](std::uint64_t i, std::uint64_t n, std::uint64_t d) { return std::min(n - 1, i * n / d); };
    for (std::uint64_t j = 0; j < c.rect.h; ++j) {
        const std::uint64_t sy = source(j, c.frame_h, c.rect.h);
        // A gap is an output row that repeats the source row above it. At x2, rows 0 and 1 both
        // come from source row 0, so row 1 is dimmed. At 600 rows for 296, rows 0, 1 and 2 all
        // come from source row 0, so two gap rows follow one bright one.
        const bool gap = c.scanlines != 0 && j > 0 && sy == source(j - 1, c.frame_h, c.rect.h);
        const unsigned f = gap ? factors[c.scanlines] : 256;
        for (std::uint64_t i = 0; i < c.rect.w; ++i) {
            const std::uint8_t* p = &frame[(sy * c.frame_w + source(i, c.frame_w, c.rect.w)) * 3];
            std::uint8_t* q = &out[((c.rect.y + j) * c.canvas_w + c.rect.x + i) * 3];
            // The division truncates: a channel of 11 at level 3 gives 11 * 64 / 256 = 2, where
            // rounding would give 3.
            for (int k = 0; k < 3; ++k) q[k] = static_cast<std::uint8_t>(p[k] * f / 256);
        }
    }
    return out;
}

// Pixels further apart than `tolerance` in some channel, with the first few named.
std::string differences(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want, int width,
                        int tolerance) {
    // Checked first, because the loop below indexes both buffers by the size of one.
    if (got.size() != want.size()) return fmt::format("size {} against {}", got.size(), want.size());
    std::string text;
    int count = 0;
    for (std::size_t p = 0; p < got.size(); p += 3) {
        for (int k = 0; k < 3; ++k) {
            // The bytes are promoted to int before the subtraction, so a negative difference is
            // not wrapped.
            if (std::abs(got[p + k] - want[p + k]) > tolerance) {
                if (++count <= 5) {
                    const std::size_t n = p / 3;
                    text += fmt::format(" ({},{}) {},{},{} not {},{},{};", n % width, n / width, got[p], got[p + 1],
                                        got[p + 2], want[p], want[p + 1], want[p + 2]);
                }
                // One channel is enough, so a pixel is counted once however many of its channels
                // differ.
                break;
            }
        }
    }
    // An empty result means the pictures agree within the tolerance, which is what the callers
    // compare with.
    return count == 0 ? "" : fmt::format("{} pixels differ:{}", count, text);
}

// Paints one case without a window and returns the bitmap as packed RGB, top row first. The state
// is local to the call, so its fields are set without the mutex.
std::vector<std::uint8_t> software_picture(const Case& c, std::vector<std::uint8_t> frame) {
    DcPaintState state;
    state.shared = std::make_shared<frontend::session::SharedState>();
    state.shared->frame_image = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame));
    state.shared->frame_width = c.frame_w;
    state.shared->frame_height = c.frame_h;
    state.shared->current_machine = c.kind;
    state.shared->maintain_aspect = c.aspect;
    state.shared->scanlines = c.scanlines;
    wxBitmap target(c.canvas_w, c.canvas_h, 24);
    {
        // The DC lives in its own block so that it lets go of the bitmap before the bitmap is
        // converted.
        wxMemoryDC dc(target);
        paint_dc(state, dc);
    }
    const wxImage image = target.ConvertToImage();
    // The two pointers are a range whose bytes are copied into the vector, so the result outlives
    // the image.
    return {image.GetData(), image.GetData() + static_cast<std::size_t>(c.canvas_w) * c.canvas_h * 3};
}

// The software path runs through all cases first, as it needs no window. The GL path then reuses
// one window, so the later cases also show that a presenter copes with a changed canvas and frame
// size.
TEST(Picture, BothPathsShowTheNearestSourcePixelInTheAspectRectangle) {
    QUORLAN_REQUIRE_DISPLAY();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Checked apart from the pixels, so a wrong rectangle is reported as such and not only as
        // thousands of differing pixels.
        EXPECT_EQ(picture_rect(c.canvas_w, c.canvas_h, c.aspect, c.kind), c.rect);
        const std::vector<std::uint8_t> frame = striped(c.frame_w, c.frame_h);
        const std::vector<std::uint8_t> want = expected_picture(c, frame);
        EXPECT_EQ(differences(software_picture(c, frame), want, c.canvas_w, 0), "");
    }
    test::GlWindow window;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(window.resize(c.canvas_w, c.canvas_h));
        const std::vector<std::uint8_t> frame = striped(c.frame_w, c.frame_h);
        window.set_frame(frame, c.frame_w, c.frame_h, c.kind, c.aspect, c.scanlines);
        // Taken after the resize, which swaps by itself.
        const int swaps = window.surface->swaps;
        window.paint_ready();
        // In the first case paint_ready creates the presenter and paints; later it finds one and
        // does nothing, so the swap count tells whether this case still has to be painted.
        if (window.surface->swaps == swaps) paint_gl(*window.state);
        ASSERT_GT(window.surface->swaps, swaps);
        // Confirms that the pixels were read at the case's size before they are compared by
        // position.
        ASSERT_EQ(std::pair(window.surface->read_w, window.surface->read_h), std::pair(c.canvas_w, c.canvas_h));
        // The GL path rounds a dimmed channel where the software path truncates.
        EXPECT_EQ(differences(window.surface->pixels, expected_picture(c, frame), c.canvas_w, 1), "");
    }
}

TEST(Picture, SoftwareMapsRepeatColumnsAndRebuildOnlyForANewKey) {
    ScaleCache cache;
    const ScaleKey key = scale_key(704, 800, 352, 296, 2, true, MachineKind::Spectrum48K);
    // The result tells whether the maps were rebuilt: true for a new key, false when the stored
    // one still fits.
    ASSERT_TRUE(prepare_cache(cache, key));
    EXPECT_EQ(cache.rect, (PictureRect{0, 104, 704, 592}));
    // The picture is exactly twice the frame, so the columns run 0, 0, 1, 1 and so on, and the
    // second row of each pair is a gap.
    for (std::uint64_t i = 0; i < 704; ++i) ASSERT_EQ(cache.col_map[i], i / 2) << i;
    for (std::uint64_t j = 0; j < 592; ++j) ASSERT_EQ(cache.row_map[j].gap, j % 2 == 1) << j;

    EXPECT_FALSE(prepare_cache(cache, key));
    struct Change {
        const char* name;
        ScaleKey key;
    };
    // Each entry changes one aspect of the base key, so a field left out of the key comparison
    // fails under its own name.
    const Change changes[] = {
        {"canvas width", scale_key(705, 800, 352, 296, 2, true, MachineKind::Spectrum48K)},
        {"canvas height", scale_key(704, 801, 352, 296, 2, true, MachineKind::Spectrum48K)},
        {"frame size", scale_key(704, 800, 640, 256, 2, true, MachineKind::Spectrum48K)},
        {"scanlines", scale_key(704, 800, 352, 296, 1, true, MachineKind::Spectrum48K)},
        {"aspect", scale_key(704, 800, 352, 296, 2, false, MachineKind::Spectrum48K)},
        {"machine family", scale_key(704, 800, 352, 296, 2, true, MachineKind::SpectrumNext)},
    };
    // The new key rebuilds, the same key again does not, and going back to the base rebuilds once
    // more because the cache holds a single key. That last step also restores the base for the
    // next entry.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        EXPECT_TRUE(prepare_cache(cache, change.key));
        EXPECT_FALSE(prepare_cache(cache, change.key));
        EXPECT_TRUE(prepare_cache(cache, key));
    }
    // Another classic model keeps the same aspect and the same cache.
    EXPECT_FALSE(prepare_cache(cache, scale_key(704, 800, 352, 296, 2, true, MachineKind::Spectrum128K)));
}

// No machine runs: the canvas is black; a short buffer draws nothing.
TEST(Picture, SoftwarePathClearsWithoutAFrameAndDrawsNothingForAShortOne) {
    QUORLAN_REQUIRE_DISPLAY();
    struct Empty {
        const char* name;
        std::uint64_t width, height, bytes;
        std::uint8_t red;
    };
    const Empty cases[] = {
        {"zero width", 0, 296, 0, 0},
        {"zero height", 352, 0, 0, 0},
        {"short buffer", 352, 296, 352 * 296 * 3 - 1, 255},
    };
    for (const Empty& c : cases) {
        SCOPED_TRACE(c.name);
        DcPaintState state;
        state.shared = std::make_shared<frontend::session::SharedState>();
        state.shared->frame_image =
            std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(c.bytes, 0));
        state.shared->frame_width = c.width;
        state.shared->frame_height = c.height;
        wxBitmap target(64, 48, 24);
        {
            wxMemoryDC dc(target);
            // Starting from red tells a canvas painted black from one that was not painted.
            dc.SetBackground(*wxRED_BRUSH);
            dc.Clear();
            paint_dc(state, dc);
        }
        const wxImage image = target.ConvertToImage();
        EXPECT_EQ(image.GetRed(10, 10), c.red);
        EXPECT_EQ(image.GetGreen(10, 10), 0);
        // In none of these cases may a picture bitmap have been created.
        EXPECT_FALSE(state.bitmap.IsOk());
    }
    // A zero-sized canvas draws nothing either.
    ScaleCache cache;
    // A zero canvas must give an empty rectangle and no pixel storage.
    prepare_cache(cache, scale_key(0, 0, 352, 296, 0, true, MachineKind::Spectrum48K));
    EXPECT_EQ(cache.rect, PictureRect{});
    EXPECT_TRUE(cache.canvas_pixels.empty());
}

}  // namespace
}  // namespace desktop::presentation
