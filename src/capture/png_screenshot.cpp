/*
 * Writes one RGB image as a PNG, either to a given sink or to a file, after checking that the
 * buffer is large enough. The file form opens a sink, runs the sink form on it and commits.
 */
#include "capture/png_screenshot.hpp"

#include <fmt/format.h>

#include "capture/png_writer.hpp"

namespace capture {

namespace {

// The byte count of a width × height RGB image, exact for any u32 sizes.
__extension__ using ImageSize = unsigned __int128;

// The largest sizes need about 66 bits, so a 64-bit product could wrap and let a short buffer
// pass.
ImageSize rgb_size(std::uint32_t width, std::uint32_t height) { return ImageSize{width} * height * 3; }

common::Result<void> check_buffer(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb) {
    const ImageSize needed = rgb_size(width, height);
    if (rgb.size() >= needed) return {};
    return common::Error(fmt::format("frame buffer too small: have {} bytes, need {} for {}x{} RGB", rgb.size(),
                                     needed, width, height));
}

}  // namespace

// Leaves the commit to the caller; `path` serves only the error messages.
common::Result<void> write_png_screenshot(ByteSink& sink, const std::filesystem::path& path, std::uint32_t width,
                                          std::uint32_t height, std::span<const std::uint8_t> rgb) {
    if (auto fits = check_buffer(width, height, rgb); !fits) return fits;
    auto writer = PngWriter::start(sink, width, height);
    if (!writer) return writer.take_error().context("writing PNG header for " + path.string());
    // A longer buffer is accepted, so only the image's own bytes are passed on.
    auto written = writer->write_image(rgb.first(writer->image_size()));
    if (written) written = writer->finish();
    return std::move(written).context("writing PNG image data for " + path.string());
}

common::Result<void> write_png_screenshot(const std::filesystem::path& path, std::uint32_t width,
                                          std::uint32_t height, std::span<const std::uint8_t> rgb) {
    // Checked before the sink is opened, so a short buffer fails without creating a file.
    if (auto fits = check_buffer(width, height, rgb); !fits) return fits;
    auto sink = open_file_sink_synced_when_replacing(path);
    if (!sink) return sink.take_error().context("creating screenshot file " + path.string());
    if (auto written = write_png_screenshot(**sink, path, width, height, rgb); !written) return written;
    return (*sink)->commit().context("writing PNG image data for " + path.string());
}

}  // namespace capture
