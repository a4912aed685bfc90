// PNG screenshots and APNG video frames of synthetic Spectrum-like pictures:
// a border, 8×8 character cells of glyph patterns in attribute colours, and
// a sprite that moves from frame to frame.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/apng_writer.hpp"
#include "capture/png_screenshot.hpp"

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Bit 1 of the index switches red, bit 2 green and bit 0 blue. Index 6 without bright gives {0xD7,
// 0xD7, 0}, yellow.
Rgb spectrum_colour(unsigned index, bool bright) {
    const std::uint8_t on = bright ? 0xFF : 0xD7;
    return {static_cast<std::uint8_t>(index & 2 ? on : 0), static_cast<std::uint8_t>(index & 4 ? on : 0),
            static_cast<std::uint8_t>(index & 1 ? on : 0)};
}

// Scrambles the bits so that neighbouring inputs give unrelated values, with no state kept: the
// same cell looks the same in every frame and every run. The products wrap modulo 2^32, as
// unsigned arithmetic does.
std::uint32_t mix(std::uint32_t value) {
    value ^= value >> 16;
    value *= 0x7FEB352D;
    value ^= value >> 15;
    value *= 0x846CA68B;
    return value ^ (value >> 16);
}

// `pixel_width` 2 draws every picture pixel two pixels wide, as the Next's
// 640-wide frame does.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_width,
                                  std::uint32_t frame) {
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    // An eighth on each side: a 352 × 296 picture has borders of 44 and 37, a 640 × 256 one of 80
    // and 32.
    const std::uint32_t border_x = width / 8;
    const std::uint32_t border_y = height / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Rgb colour = spectrum_colour(1, false);
            const bool inside = x >= border_x && x < width - border_x && y >= border_y && y < height - border_y;
            if (inside) {
                // Both columns of a doubled pixel get the same px, so the 480 columns inside a
                // 640-wide frame hold 240 picture pixels, or 30 cells.
                const std::uint32_t px = (x - border_x) / pixel_width;
                const std::uint32_t py = y - border_y;
                // The stride of 64 is more than the 33 cells of the widest paper drawn here, so no
                // two cells share a number.
                const std::uint32_t cell = (py / 8) * 64 + px / 8;
                const std::uint32_t glyph = mix(cell) % 64;
                // 20 of the 64 glyphs are empty, which leaves roughly a third of the cells as
                // plain paper.
                const bool blank = glyph < 20;
                // Hashes the glyph and its row, not the cell, so cells with the same glyph repeat
                // the same pattern, as text does.
                const std::uint32_t glyph_row = mix(glyph * 8 + py % 8) & 0x7E;  // columns 0 and 7 stay paper
                const bool ink = !blank && py % 8 != 7 && ((glyph_row >> (px % 8)) & 1) != 0;
                // Four cells side by side share their colours: cells 0 to 3 all use mix(0). Paper
                // is always colour 7, and bit 6 makes ink and paper bright together.
                const std::uint32_t attribute = mix(cell / 4);
                colour = spectrum_colour(ink ? attribute % 8 : 7, (attribute & 0x40) != 0);
                // Three pixels to the right per frame: frame 49 has the sprite at 147. It is drawn
                // last and covers the cell below it.
                const std::uint32_t sprite_x = (frame * 3) % 200;
                if (px >= sprite_x && px < sprite_x + 16 && py >= 60 && py < 76) colour = {0xFF, 0xFF, 0x00};
            }
            std::copy(colour.begin(), colour.end(), rgb.begin() + (std::size_t{y} * width + x) * 3);
        }
    }
    return rgb;
}

// The 48K's start-up picture: white border and paper, one line of text.
std::vector<std::uint8_t> start_up_picture() {
    // 0xD7 in all three channels is the white that spectrum_colour(7, false) gives.
    std::vector<std::uint8_t> rgb(352 * 296 * 3, 0xD7);
    const auto text = picture(352, 296, 1, 0);
    const std::size_t row_bytes = 352 * 3;
    for (std::size_t y = 52 + 184; y < 52 + 192; ++y) {  // the bottom character row of the paper
        const std::size_t from = y * row_bytes + 48 * 3;
        std::copy(text.begin() + from, text.begin() + from + 256 * 3, rgb.begin() + from);
    }
    return rgb;
}

// Each screenshot goes to a new file, as a user's screenshots do.
void Screenshot(benchmark::State& state, const std::vector<std::uint8_t>& rgb) {
    const auto dir = std::filesystem::temp_directory_path() / "quorlan_bench_screenshots";
    std::filesystem::create_directories(dir);
    // Counts on across the iterations, so no file name comes twice before the folder is removed at
    // the end.
    std::uint64_t count = 0;
    for (auto _ : state) {
        const auto file = dir / (std::to_string(count++) + ".png");
        auto written = capture::write_png_screenshot(file, 352, 296, rgb);
        if (!written) state.SkipWithError(written.error().to_string().c_str());
        state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
    }
    std::filesystem::remove_all(dir);
}

void BusyClassicScreenshot(benchmark::State& state) { Screenshot(state, picture(352, 296, 1, 0)); }
BENCHMARK(BusyClassicScreenshot)->Unit(benchmark::kMillisecond);

void StartUpClassicScreenshot(benchmark::State& state) { Screenshot(state, start_up_picture()); }
BENCHMARK(StartUpClassicScreenshot)->Unit(benchmark::kMillisecond);

// One core encoding a line-doubled 640×256 Next stream into a 640×512 APNG.
void NextApngFrames(benchmark::State& state) {
    // All 50 pictures are drawn before the timed loop, which then measures only the writer. They
    // differ by the sprite's position.
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t frame = 0; frame < 50; ++frame) frames.push_back(picture(640, 256, 2, frame));
    // The encoded bytes are thrown away, so the speed of a disk doesn't enter the result.
    auto sink = capture::open_file_sink("/dev/null");
    if (!sink) {
        state.SkipWithError(sink.error().to_string().c_str());
        return;
    }
    const capture::ApngParams params{640, 256, 2, 0xFFFFFFFF, 50};
    auto writer = capture::ApngWriter::start(**sink, params);
    if (!writer) {
        state.SkipWithError(writer.error().to_string().c_str());
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto written = writer->write_frame(frames[next]);
        if (!written) state.SkipWithError(written.error().to_string().c_str());
        // After frame 49 the loop returns to frame 0, and the sprite jumps back from 147 to the
        // left edge.
        next = (next + 1) % frames.size();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(NextApngFrames)->Unit(benchmark::kMillisecond);

}  // namespace
