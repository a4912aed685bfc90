/*
 * Checks PNG screenshots by decoding them with several independent readers and by making each
 * stage of writing fail. Input is tightly packed RGB, three bytes per pixel, and the readers must
 * return exactly those bytes. write_png_screenshot is used in two forms: one takes a path and
 * creates the file, the other writes to a given sink and still takes a path, which appears in its
 * error text. The sink form is what allows failures at chosen byte offsets. Helpers that open the
 * PNG structure by hand also show which row filters were picked.
 */
#include "capture/png_screenshot.hpp"

#include <png.h>
#include <zlib.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/png_witness.hpp"
#include "capture/test_sinks.hpp"
#include "support/paths.hpp"

namespace capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with flat areas, edges and gradients.
Bytes test_picture(std::uint32_t width, std::uint32_t height) {
    Bytes rgb(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgb[(std::size_t{y} * width + x) * 3];
            // The border takes an eighth of each side by integer division: 44 columns and 37 rows
            // at 352x296. Blue ignores it, so the border is flat only in red and green.
            const bool border = x < width / 8 || y < height / 8;
            pixel[0] = border ? 0xD7 : static_cast<std::uint8_t>(x * 7 + y);
            pixel[1] = border ? 0x00 : static_cast<std::uint8_t>((x / 8 + y / 8) % 2 ? 0xFF : 0x20);
            pixel[2] = static_cast<std::uint8_t>((x ^ y) * 13);
        }
    }
    return rgb;
}

// Five rows of four pixels; with the row above as its prior, each row is
// cheapest under the filter type of its number (ties go to the lower type).
Bytes filter_rows() {
    // By the usual sum of absolute differences, the ramp costs 360 unfiltered and 180 as sub.
    // Paeth also reaches 180 there because the row above is zero, so that row depends on the tie
    // rule. The average row is predicted exactly: 10 from (0 + 20) / 2, 25 from (10 + 40) / 2 and
    // 42 from (25 + 60) / 2 rounded down.
    const std::uint8_t rows[5][12] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},              // none: all types tie at 0
        {0, 0, 0, 20, 20, 20, 40, 40, 40, 60, 60, 60},      // sub: a ramp
        {0, 0, 0, 20, 20, 20, 40, 40, 40, 60, 60, 60},      // up: the row again
        {0, 0, 0, 10, 10, 10, 25, 25, 25, 42, 42, 42},      // average of left and above
        {90, 0, 0, 90, 10, 10, 90, 90, 0, 90, 50, 25},      // Paeth
    };
    return Bytes(&rows[0][0], &rows[0][0] + sizeof rows);
}

Bytes decode_with_libpng(const std::filesystem::path& path, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    // libpng's simplified API requires a zeroed struct with the version filled in before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "libpng: " << image.message;
        // The sizes are left untouched here, and the empty result cannot equal an image.
        return {};
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from it. This format has
    // three bytes per pixel and no alpha, like the input.
    image.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) ADD_FAILURE() << "libpng: " << image.message;
    width = image.width;
    height = image.height;
    return rgb;
}

// The filter type byte of every row, from the inflated IDAT data.
std::vector<int> row_filters(const Bytes& png, std::uint32_t width, std::uint32_t height) {
    Bytes compressed;
    // The walk starts after the 8-byte signature. A chunk is length, type, data and CRC, so the
    // step is 12 plus the data length: the 13-byte IHDR leads from 8 to 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
            // The data of all IDAT chunks forms one zlib stream, so the pieces are joined before
            // inflating.
            compressed.insert(compressed.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        at += 12 + length;
    }
    // Each inflated row starts with its filter byte: 13 bytes for a width of 4. Indexing by
    // multiples of this size lands on those bytes.
    const std::size_t row_size = 1 + std::size_t{width} * 3;
    Bytes raw(row_size * height);
    // Passed in as the buffer's capacity and overwritten with the number of bytes inflated.
    uLongf raw_size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()), Z_OK);
    std::vector<int> filters;
    for (std::uint32_t y = 0; y < height; ++y) filters.push_back(raw[y * row_size]);
    return filters;
}

std::string pngcheck(const std::filesystem::path& path, int& status) {
    std::string output;
    status = test_support::run_command("pngcheck -v " + path.string() + " 2>&1", &output);
    return output;
}

struct ImageCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    Bytes rgb;
};

TEST(PngScreenshot, ImagesDecodeToTheirBytesInEveryWitness) {
    const std::vector<ImageCase> cases = {
        {"classic_frame", 352, 296, test_picture(352, 296)},
        {"next_frame", 640, 256, test_picture(640, 256)},
        {"one_pixel", 1, 1, {0x12, 0x34, 0x56}},
        {"filter_rows", 4, 5, filter_rows()},
    };
    const auto dir = test_support::scratch_dir("png_images");
    for (const ImageCase& image : cases) {
        SCOPED_TRACE(image.name);
        const auto path = dir / (std::string(image.name) + ".png");
        ASSERT_TRUE(write_png_screenshot(path, image.width, image.height, image.rgb));

        int status = 0;
        const std::string report = pngcheck(path, status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_NE(report.find("24-bit RGB, non-interlaced"), std::string::npos) << report;
        std::set<std::string> chunk_types;
        // Picks the chunk names out of the verbose report. A set counts repeated IDAT chunks once,
        // and comparing it for equality rejects extra chunks such as text or time.
        const std::regex chunk_line("chunk (\\w{4}) at offset");
        for (auto it = std::sregex_iterator(report.begin(), report.end(), chunk_line); it != std::sregex_iterator();
             ++it) {
            chunk_types.insert((*it)[1]);
        }
        EXPECT_EQ(chunk_types, (std::set<std::string>{"IHDR", "IDAT", "IEND"})) << report;

        EXPECT_EQ(testing::png_witness("image", path, image.rgb, {image.width, image.height}), "ok\n");

        std::uint32_t width = 0;
        std::uint32_t height = 0;
        EXPECT_EQ(decode_with_libpng(path, width, height), image.rgb);
        EXPECT_EQ(width, image.width);
        EXPECT_EQ(height, image.height);
    }
    // Reads the file that the last case of the loop wrote, so that case must keep its name and its
    // 4x5 size.
    EXPECT_EQ(row_filters(test_support::read_file(dir / "filter_rows.png"), 4, 5), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PngScreenshot, OnlyTheImageBytesOfALongerBufferAreEncoded) {
    const auto path = test_support::scratch_dir("png_longer") / "longer.png";
    const Bytes image = test_picture(40, 30);
    Bytes buffer = image;
    // The image needs 40 * 30 * 3 = 3600 bytes and the buffer has 4100. Its length is a minimum,
    // and any of the 0xEE tail in the output would change the decoded picture.
    buffer.resize(buffer.size() + 500, 0xEE);
    ASSERT_TRUE(write_png_screenshot(path, 40, 30, buffer));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EXPECT_EQ(decode_with_libpng(path, width, height), image);
}

TEST(PngScreenshot, AnExistingFileIsReplaced) {
    const auto dir = test_support::scratch_dir("png_replace");
    const Bytes image = test_picture(16, 16);
    ASSERT_TRUE(write_png_screenshot(dir / "fresh.png", 16, 16, image));
    // Far longer than a 16x16 image, which has 768 bytes of pixels, so a tail left over from the
    // old file would show in the comparison.
    test_support::write_file(dir / "old.png", Bytes(100'000, 0x55));
    ASSERT_TRUE(write_png_screenshot(dir / "old.png", 16, 16, image));
    EXPECT_EQ(test_support::read_file(dir / "old.png"), test_support::read_file(dir / "fresh.png"));
}

// A set fail_from or fail_flush sends the case through the sink form; the others use a real path.
// missing_folder matters only for the latter.
struct ErrorCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t buffer_size;
    bool missing_folder;
    std::optional<std::size_t> fail_from;  // injected sink failures
    bool fail_flush;
    std::string error;
};

TEST(PngScreenshot, FailuresNameTheirStepAndCause) {
    const auto dir = test_support::scratch_dir("png_errors");
    const auto path = dir / "shot.png";
    const std::string where = path.string();
    // A 2x2 image is the signature (8), IHDR (25), one IDAT (12 + data) and
    // IEND (12): the IEND chunk starts 12 bytes before the end.
    testing::MemorySink whole;
    // Uses the same size and fill byte as the injected cases below, so the compressed length, and
    // with it the IEND offset, also holds for them.
    ASSERT_TRUE(write_png_screenshot(whole, path, 2, 2, Bytes(12, 0x80)));
    const std::size_t iend_at = whole.bytes.size() - 12;

    // Offset 0 stops the signature, 8 the IHDR right after it, and 40 the IDAT chunk that begins
    // at 33. The overflowing size needs more than 64 bits, yet the message must give it in full. A
    // zero width needs 0 bytes, so it passes the buffer check and is refused at the header step.
    const std::vector<ErrorCase> cases = {
        {"one byte short", 2, 2, 11, false, {}, false, "frame buffer too small: have 11 bytes, need 12 for 2x2 RGB"},
        {"size product overflows", 0xFFFFFFFF, 0xFFFFFFFF, 0, false, {}, false,
         "frame buffer too small: have 0 bytes, need 55340232195358851075 for 4294967295x4294967295 RGB"},
        {"missing folder", 2, 2, 12, true, {}, false,
         "creating screenshot file " + (dir / "absent" / "shot.png").string() + ": No such file or directory"},
        {"signature", 2, 2, 12, false, 0, false, "writing PNG header for " + where + ": injected write failure"},
        {"IHDR", 2, 2, 12, false, 8, false, "writing PNG header for " + where + ": injected write failure"},
        {"image data", 2, 2, 12, false, 40, false, "writing PNG image data for " + where + ": injected write failure"},
        {"IEND", 2, 2, 12, false, iend_at, false, "writing PNG image data for " + where + ": injected write failure"},
        {"final flush", 2, 2, 12, false, {}, true, "writing PNG image data for " + where + ": injected flush failure"},
        {"zero width", 0, 2, 12, false, {}, false,
         "writing PNG header for " + where + ": image size 0x2 is outside 1..2147483647 pixels per side"},
    };
    for (const ErrorCase& error : cases) {
        SCOPED_TRACE(error.name);
        const Bytes buffer(error.buffer_size, 0x80);
        // A default result counts as success, so a branch that failed to assign it would be caught
        // by ASSERT_FALSE.
        common::Result<void> result;
        if (error.fail_from || error.fail_flush) {
            testing::MemorySink sink;
            sink.fail_from = error.fail_from;
            sink.fail_flush = error.fail_flush;
            result = write_png_screenshot(sink, path, error.width, error.height, buffer);
            // The sink must not have accepted anything past the failure point. When only the flush
            // fails, the bound is the complete file.
            EXPECT_LE(sink.bytes.size(), error.fail_from.value_or(iend_at + 12));
        } else {
            const auto target = error.missing_folder ? dir / "absent" / "shot.png" : path;
            // Removes what an earlier case may have left, so the check after the call speaks for
            // this call alone. A path that does not exist is no error for remove.
            std::filesystem::remove(target);
            result = write_png_screenshot(target, error.width, error.height, buffer);
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), error.error);
    }
}

}  // namespace
}  // namespace capture
