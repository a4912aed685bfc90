/*
 * Runs the APNG encoder on raw RGB frames and judges what comes out. Each test queues its frames
 * on a FrameChannel, closes the sending side and only then calls encode_apng, all on one thread,
 * so closing has to come first to mark the end of the stream. Successful videos are compared pixel
 * by pixel through external tools, with the expected pixels built here. Failures come from an
 * opener that hands the encoder a failing sink, or from bad input, and are matched by exact error
 * text. The last test watches the target path while the encoder writes.
 */
#include "capture/apng_writer.hpp"

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/png_witness.hpp"
#include "capture/test_sinks.hpp"
#include "support/paths.hpp"

namespace capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Frame `k` of a stream: a pattern that moves with k, so frames differ.
Bytes frame_image(std::uint32_t width, std::uint32_t height, std::uint32_t k) {
    // Widening to size_t before multiplying keeps the product out of 32-bit arithmetic.
    Bytes rgb(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgb[(std::size_t{y} * width + x) * 3];
            // The cast wraps at 256, so in a 352-pixel row of frame 0 the red ramp starts again at
            // x = 256.
            pixel[0] = static_cast<std::uint8_t>(x + 5 * k);
            pixel[1] = static_cast<std::uint8_t>(y * 3);
            // A checkerboard of 16-pixel squares that swaps with each k. Frames 0 and 2 share the
            // same board, but red still differs between them by 10.
            pixel[2] = (x / 16 + y / 16 + k) % 2 ? 0xD7 : 0x00;
        }
    }
    return rgb;
}

// Builds the expected pixels for a line_repeat of 2 without using the encoder: rows A, B become A,
// A, B, B. The input must consist of whole rows, or the last copy would read past its end.
Bytes line_doubled(const Bytes& rgb, std::uint32_t width) {
    const std::size_t row_bytes = std::size_t{width} * 3;
    Bytes doubled;
    for (std::size_t at = 0; at < rgb.size(); at += row_bytes) {
        for (int copy = 0; copy < 2; ++copy) doubled.insert(doubled.end(), rgb.begin() + at, rgb.begin() + at + row_bytes);
    }
    return doubled;
}

// pngcheck's verdict, then the script's report.
std::string check_with_witnesses(const std::filesystem::path& path, const Bytes& expected, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t frames) {
    std::string report;
    // Error output is merged into the report. On a bad exit the report is returned as it is, so
    // the caller's comparison with "ok\n" fails and shows what the tool said.
    if (test_support::run_command("pngcheck -v " + path.string() + " 2>&1", &report) != 0) return report;
    return testing::png_witness("apng", path, expected, {width, height, frames});
}

// frame_count is what the encoder is asked for and frames_sent is what the channel holds. The two
// differ on purpose in several cases, and the length of expected is the number of frames the file
// must really have.
struct VideoCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t line_repeat;
    std::uint32_t frame_count;
    std::uint32_t frames_sent;
    std::vector<int> expected;  // per video frame: the sent frame shown, or -1 for black
};

TEST(EncodeApng, VideosHoldTheirFramesForEveryWitness) {
    // When frames run out, the cases with line_repeat 1 expect black and those with line_repeat 2
    // expect the last frame again: two frames of five give 0, 1, -1, -1, -1 and 0, 1, 1, 1, 1.
    // With nothing sent there is no last frame, so black is expected there too. Surplus frames are
    // left out, and a request for 0 frames still yields a video of one.
    const std::vector<VideoCase> cases = {
        {"classic run of 3", 352, 296, 1, 3, 3, {0, 1, 2}},
        {"next run", 640, 256, 2, 3, 3, {0, 1, 2}},
        {"2 of 5 classic frames", 352, 296, 1, 5, 2, {0, 1, -1, -1, -1}},
        {"2 of 5 next frames", 640, 256, 2, 5, 2, {0, 1, 1, 1, 1}},
        {"no frame of 4 on the next", 640, 256, 2, 4, 0, {-1, -1, -1, -1}},
        {"a sixth frame of 5", 352, 296, 1, 5, 6, {0, 1, 2, 3, 4}},
        {"0 frames asked, 2 sent", 352, 296, 1, 0, 2, {0}},
        {"0 frames asked, none sent", 64, 48, 2, 0, 0, {-1}},
    };
    const auto dir = test_support::scratch_dir("apng_videos");
    int number = 0;
    for (const VideoCase& video : cases) {
        SCOPED_TRACE(video.name);
        const auto path = dir / ("video" + std::to_string(number++) + ".png");
        FrameChannel frames;
        std::vector<Bytes> sent;
        for (std::uint32_t k = 0; k < video.frames_sent; ++k) {
            sent.push_back(frame_image(video.width, video.height, k));
            // No receiver runs yet, so the channel has to accept as many as six frames on its own.
            ASSERT_TRUE(frames.send(sent.back()));
        }
        frames.close_sender();
        const ApngParams params{video.width, video.height, video.line_repeat, video.frame_count, 50};
        ASSERT_TRUE(encode_apng(frames, path, params));
        // front() on an empty vector is undefined, hence the three-byte frame when nothing was
        // sent.
        EXPECT_FALSE(frames.send(sent.empty() ? Bytes(3) : sent.front())) << "the receiver is released";

        const std::uint32_t video_height = video.height * video.line_repeat;
        Bytes expected;
        for (int shown : video.expected) {
            // Black frames are made at the repeated height straight away, while sent ones have the
            // source height and are doubled below. All frames end up in one buffer, in video
            // order.
            Bytes frame = shown < 0 ? Bytes(std::size_t{video.width} * video_height * 3, 0) : sent[shown];
            if (shown >= 0 && video.line_repeat == 2) frame = line_doubled(frame, video.width);
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(check_with_witnesses(path, expected, video.width, video_height,
                                       static_cast<std::uint32_t>(video.expected.size())),
                  "ok\n");
    }
}

// fail_from and fail_flush configure the sink, and an empty fail_from injects no write failure.
// The wrong-length case needs neither, since its second frame is itself the fault.
struct FailureCase {
    const char* name;
    std::uint32_t frame_count;
    std::vector<std::size_t> frame_sizes;  // bytes of each frame sent
    std::optional<std::size_t> fail_from;
    bool fail_flush;
    std::string error;
};

TEST(EncodeApng, FailuresNameTheirStepAndReleaseTheReceiver) {
    constexpr std::uint32_t kWidth = 4;
    constexpr std::uint32_t kHeight = 2;
    constexpr std::size_t kFrame = kWidth * kHeight * 3;
    // Offsets in a good one-frame video: the header (signature, IHDR, acTL)
    // ends at 53; the first frame follows, then the 12-byte IEND.
    testing::MemorySink whole;
    {
        FrameChannel frames;
        ASSERT_TRUE(frames.send(Bytes(kFrame, 0x40)));
        frames.close_sender();
        ASSERT_TRUE(encode_apng(frames, "whole.png", {kWidth, kHeight, 1, 1, 50}, testing::forward_to(whole)));
    }
    // Taken from a real run because the compressed size of the frame is not known beforehand. An
    // empty chunk is 12 bytes: length, type and CRC of 4 each.
    const std::size_t iend_at = whole.bytes.size() - 12;

    // The offsets choose the step that fails. 20 falls inside the 53-byte header and 60 inside the
    // first frame. iend_at lets the only frame through, so IEND is the first write to fail.
    // iend_at + 1 with three frames requested lies just past the one real frame, in the padding.
    // The short frame has 23 bytes where 4 * 2 * 3 = 24 are needed.
    const std::vector<FailureCase> cases = {
        {"header", 1, {kFrame}, 20, false, "writing APNG header: injected write failure"},
        {"first frame", 1, {kFrame}, 60, false, "writing APNG frame: injected write failure"},
        {"wrong length", 2, {kFrame, kFrame - 1}, {}, false, "writing APNG frame: frame of 23 bytes, expected 24"},
        {"padding", 3, {kFrame}, iend_at + 1, false, "padding APNG frames: injected write failure"},
        {"IEND", 1, {kFrame}, iend_at, false, "finalising APNG: injected write failure"},
        {"final flush", 1, {kFrame}, {}, true, "finalising APNG: injected flush failure"},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        FrameChannel frames;
        for (std::size_t size : failure.frame_sizes) ASSERT_TRUE(frames.send(Bytes(size, 0x40)));
        frames.close_sender();
        testing::MemorySink sink;
        sink.fail_from = failure.fail_from;
        sink.fail_flush = failure.fail_flush;
        auto result = encode_apng(frames, "video.png", {kWidth, kHeight, 1, failure.frame_count, 50},
                                  testing::forward_to(sink));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), failure.error);
        EXPECT_FALSE(frames.send(Bytes(kFrame))) << "the receiver is released";
    }
}

TEST(EncodeApng, AMissingFolderIsNamedInTheError) {
    // The scratch folder exists but absent is never created, so opening the file fails with the
    // system's own message.
    const auto path = test_support::scratch_dir("apng_missing") / "absent" / "video.png";
    FrameChannel frames;
    frames.close_sender();
    auto result = encode_apng(frames, path, {4, 2, 1, 1, 50});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "creating video file " + path.string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Forwards to the real file sink, failing on cue and checking on every write
// that the path still holds its old file (in the test's `old_file_kept`).
struct WatchingSink final : ByteSink {
    WatchingSink(std::unique_ptr<ByteSink> file, std::filesystem::path path, std::optional<std::size_t> fail_from,
                 bool& old_file_kept)
        : file(std::move(file)), path(std::move(path)), fail_from(fail_from), old_file_kept(old_file_kept) {}
    std::unique_ptr<ByteSink> file;
    std::filesystem::path path;
    std::optional<std::size_t> fail_from;
    std::size_t written = 0;
    // A reference, because the opener gives the sink away in a unique_ptr and the test keeps no
    // handle to it. The flag must outlive the sink.
    bool& old_file_kept;

    common::Result<void> write(std::span<const std::uint8_t> data) override {
        const Bytes seen = test_support::read_file(path);
        // Once false the flag stays false, so one early change to the target is remembered
        // whatever later writes see.
        old_file_kept = old_file_kept && std::string(seen.begin(), seen.end()) == "old video";
        // Counted before the check, so the write that crosses the limit is refused whole. With a
        // limit of 200 and 180 bytes written, 30 more make 210 and none of them are forwarded.
        written += data.size();
        if (fail_from && written > *fail_from) return common::Error("disk full");
        return file->write(data);
    }
    common::Result<void> flush() override { return file->flush(); }
    // ByteSink has its own commit, as sinks that override only write and flush show. Without this
    // forward the wrapped file sink would not receive the call.
    common::Result<void> commit() override { return file->commit(); }
};

TEST(EncodeApng, ReplacesAnExistingFileOnlyWithACompleteVideo) {
    const auto dir = test_support::scratch_dir("apng_replace");
    const auto path = dir / "video.png";
    test_support::write_text(path, "old video");
    // The failing pass has to come first: the old text is written once, above, and both passes
    // need it in place at their start.
    for (const std::optional<std::size_t> fail_from : {std::optional<std::size_t>{200}, std::optional<std::size_t>{}}) {
        SCOPED_TRACE(fail_from ? "failing" : "complete");
        bool old_file_kept = true;
        const SinkOpener opener = [&](const std::filesystem::path& target) -> common::Result<std::unique_ptr<ByteSink>> {
            auto file = open_file_sink(target);
            // A failure to open is passed on unchanged, and nothing is wrapped.
            if (!file) return file.take_error();
            return std::unique_ptr<ByteSink>(
                std::make_unique<WatchingSink>(std::move(*file), target, fail_from, old_file_kept));
        };
        FrameChannel frames;
        for (std::uint32_t k = 0; k < 3; ++k) ASSERT_TRUE(frames.send(frame_image(16, 8, k)));
        frames.close_sender();
        auto result = encode_apng(frames, path, {16, 8, 1, 3, 50}, opener);
        const Bytes bytes = test_support::read_file(path);
        if (fail_from) {
            EXPECT_FALSE(result);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old video");
        } else {
            ASSERT_TRUE(result) << result.error().to_string();
            EXPECT_TRUE(old_file_kept);
            std::string report;
            EXPECT_EQ(test_support::run_command("pngcheck " + path.string() + " 2>&1", &report), 0) << report;
        }
        // Exactly one entry means that neither a failed nor a finished run leaves a second file
        // beside the video.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 1);
    }
}

}  // namespace
}  // namespace capture
