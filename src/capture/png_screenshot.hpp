#pragma once
// Screenshots: one RGB image (rows top to bottom, 3 bytes a pixel) saved as
// an 8-bit RGB PNG. Errors carry a context naming the step and the path, with
// the file-system or encoder error as cause.

#include <cstdint>
#include <filesystem>
#include <span>

#include "capture/byte_sink.hpp"
#include "common/result.hpp"

namespace capture {

// Writes the first width × height × 3 bytes of `rgb` to `path` through
// open_file_sink_synced_when_replacing: any file there is replaced only by a
// complete, synced PNG; a new file is not synced. A buffer too short for the
// size creates no file.
common::Result<void> write_png_screenshot(const std::filesystem::path& path, std::uint32_t width,
                                          std::uint32_t height, std::span<const std::uint8_t> rgb);

// The same into a sink that is already open; `path` only names it in errors.
common::Result<void> write_png_screenshot(ByteSink& sink, const std::filesystem::path& path, std::uint32_t width,
                                          std::uint32_t height, std::span<const std::uint8_t> rgb);

}  // namespace capture
