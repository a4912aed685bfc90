/*
 * Decodes the built-in PNG with libpng into RGBA pixels, scales them, and hands them to wxWidgets
 * as a bitmap or a window icon. Both render_app_icon and set_window_app_icon start from
 * app_icon(), which decodes once and keeps the outcome, failure included, for the rest of the run.
 * libpng reports errors by a long jump, so the decoder gathers its reader state in one PngInput
 * and cleans up at a single jump target. Where no icon can be had, callers get an empty result or
 * an unchanged window, not an exception.
 */
#include "desktop/app_icon/app_icon.hpp"

#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

#include <png.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include "common/log.hpp"

namespace desktop::app_icon {

// A const array has internal linkage by default; extern lets its definition sit in another
// translation unit.
extern const std::span<const std::uint8_t> app_icon_png[1];

namespace {

const common::log::Logger& logger() {
    static const auto log = common::log::get("desktop::app_icon");
    return log;
}

// One object serves as both libpng's read source and its error pointer. offset stays at or below
// bytes.size(), which keeps the subtraction in read_bytes from wrapping.
struct PngInput {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    std::string error;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to offset, so a huge length cannot wrap past
    // the test. png_error does not return, so the copy below runs only when enough bytes remain.
    if (length > input->bytes.size() - input->offset) png_error(png, "unexpected end of data");
    std::memcpy(out, input->bytes.data() + input->offset, length);
    input->offset += length;
}

// libpng requires that an error handler never return. The message is copied first, because the
// jump abandons the stack frames it may live in.
void on_error(png_structp png, png_const_charp message) {
    static_cast<PngInput*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing warnings to stderr; decoding goes on after one.
void on_warning(png_structp, png_const_charp) {}

const char* colour_type_name(int type) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY: return "Grayscale";
        case PNG_COLOR_TYPE_RGB: return "RGB";
        case PNG_COLOR_TYPE_PALETTE: return "Indexed";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "GrayscaleAlpha";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        default: return "Unknown";
    }
}

}  // namespace

std::span<const std::uint8_t> embedded_png() { return app_icon_png[0]; }

std::optional<DecodedIcon> decode_app_icon(std::span<const std::uint8_t> bytes) {
    PngInput input{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, on_error, on_warning);
    if (png == nullptr) {
        logger()->warn("app icon: PNG header decode failed: out of memory");
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    // Declared before setjmp: they outlive a jump back to it.
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    // Changed after setjmp and read after the jump back: without volatile its value would then be
    // indeterminate.
    volatile bool header_read = false;
    // setjmp yields 0 on the direct pass and nonzero when on_error jumps back. With a null info it
    // is not called at all, and the same block releases png.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        const std::string error = info == nullptr ? "out of memory" : input.error;
        if (header_read) {
            logger()->warn("app icon: PNG decode failed: {}", error);
        } else {
            logger()->warn("app icon: PNG header decode failed: {}", error);
        }
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &input, read_bytes);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
    header_read = true;

    const std::uint64_t row_bytes = png_get_rowbytes(png, info);
    const std::uint64_t size = row_bytes * height;
    // Dividing back detects a product that wrapped in 64 bits; the zero test comes first because
    // it guards that division.
    if (row_bytes == 0 || size / row_bytes != height || size > std::numeric_limits<std::size_t>::max() / 2) {
        logger()->warn("app icon: PNG output buffer size overflow");
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    pixels.resize(static_cast<std::size_t>(size));
    rows.resize(height);
    // The row pointers aim into pixels, so that vector must not be resized until png_read_image is
    // done.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
    png_set_interlace_handling(png);
    png_read_image(png, rows.data());
    // Reads the chunks after the image data, so a file cut off behind its last row still counts as
    // broken.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    // No conversion was asked of libpng, so palette, grey or 16-bit files arrive as stored and are
    // turned away here; later code relies on 4 bytes a pixel.
    if (colour_type != PNG_COLOR_TYPE_RGB_ALPHA || bit_depth != 8) {
        logger()->warn("app icon: expected 8-bit RGBA PNG, got {}/{} — using default icon", colour_type_name(colour_type),
                       bit_depth);
        return std::nullopt;
    }
    pixels.resize(std::min<std::size_t>(pixels.size(), static_cast<std::size_t>(width) * height * 4));
    return DecodedIcon{std::move(pixels), width, height};
}

std::optional<wxBitmap> bitmap_from_rgba(std::span<const std::uint8_t> rgba, int width, int height) {
    // Dividing avoids an overflowing width × height × 4. For 2 × 2, 16 bytes give 16 / 4 / 2 = 2
    // rows, enough; 15 bytes give 1 and are refused.
    if (width <= 0 || height <= 0 || rgba.size() / 4 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height)) {
        return std::nullopt;
    }
    wxImage image(width, height, false);
    if (!image.IsOk()) return std::nullopt;
    // wxImage keeps alpha in a plane apart from the RGB bytes, and GetAlpha returns null until
    // that plane exists.
    image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = rgba[4 * i];
        rgb[3 * i + 1] = rgba[4 * i + 1];
        rgb[3 * i + 2] = rgba[4 * i + 2];
        alpha[i] = rgba[4 * i + 3];
    }
    wxBitmap bitmap(image, 32);
    if (!bitmap.IsOk()) return std::nullopt;
    return bitmap;
}

const DecodedIcon* app_icon() {
    static const std::optional<DecodedIcon> icon = decode_app_icon(embedded_png());
    return icon ? &*icon : nullptr;
}

std::vector<std::uint8_t> render_icon_pixels(const DecodedIcon& icon, std::uint32_t edge) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(edge) * edge * 4, 0);
    const std::uint64_t w = icon.width;
    const std::uint64_t h = icon.height;
    if (w == 0 || h == 0 || icon.rgba.size() < w * h * 4) return out;
    // Source span [first, end) covered by target index i of n along an axis of s.
    const auto span = [edge](std::uint64_t i, std::uint64_t s) {
        const std::uint64_t first = s * i / edge;
        // Rounds the end up, so neighbouring spans may share a pixel: 5 source pixels onto 2 give
        // [0, 3) and [2, 5).
        const std::uint64_t ceil_end = (s * (i + 1) + edge - 1) / edge;
        // At least one source pixel is covered, so count is never 0 in the division below.
        return std::pair{first, std::max(first + 1, std::min(s, ceil_end))};
    };
    for (std::uint32_t y = 0; y < edge; ++y) {
        const auto [row_first, row_end] = span(y, h);
        for (std::uint32_t x = 0; x < edge; ++x) {
            const auto [col_first, col_end] = span(x, w);
            std::uint64_t alpha = 0, red = 0, green = 0, blue = 0, count = 0;
            for (std::uint64_t sy = row_first; sy < row_end; ++sy) {
                for (std::uint64_t sx = col_first; sx < col_end; ++sx) {
                    const std::uint8_t* p = icon.rgba.data() + (sy * w + sx) * 4;
                    alpha += p[3];
                    // Weighting by alpha keeps transparent pixels from darkening edges: opaque red
                    // beside (0, 0, 0, 0) averages to (255, 0, 0, 127).
                    red += std::uint64_t{p[0]} * p[3];
                    green += std::uint64_t{p[1]} * p[3];
                    blue += std::uint64_t{p[2]} * p[3];
                    ++count;
                }
            }
            std::uint8_t* q = out.data() + (static_cast<std::size_t>(y) * edge + x) * 4;
            // A sum of 0 would be a division by zero; the pixel keeps the zeros the buffer was
            // filled with.
            if (alpha != 0) {
                q[0] = static_cast<std::uint8_t>(red / alpha);
                q[1] = static_cast<std::uint8_t>(green / alpha);
                q[2] = static_cast<std::uint8_t>(blue / alpha);
            }
            q[3] = static_cast<std::uint8_t>(alpha / count);
        }
    }
    return out;
}

std::optional<wxBitmap> render_app_icon(std::uint32_t edge) {
    const DecodedIcon* icon = app_icon();
    // The upper bound keeps edge, and a row of edge × 4 bytes, within int.
    if (icon == nullptr || edge == 0 || edge > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4)) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> pixels = render_icon_pixels(*icon, edge);
    return bitmap_from_rgba(pixels, static_cast<int>(edge), static_cast<int>(edge));
}

void set_window_app_icon(wxTopLevelWindow* window) {
    const DecodedIcon* icon = app_icon();
    if (window == nullptr || icon == nullptr) return;
    const std::optional<wxBitmap> bitmap =
        bitmap_from_rgba(icon->rgba, static_cast<int>(icon->width), static_cast<int>(icon->height));
    if (!bitmap) return;
    wxIcon window_icon;
    window_icon.CopyFromBitmap(*bitmap);
    window->SetIcon(window_icon);
}

}  // namespace desktop::app_icon
