/*
 * Drives VideoEncoder through start, send_frame and finish, then has the external Python witness
 * compare the written animation with the pixels the test expects. Frames are built from a byte
 * pattern that depends on their index, so a lost or swapped frame shows up in that comparison. For
 * the queue test a gated sink wraps the real file sink and holds the writer thread until the test
 * opens it. The other cases cover an opener that fails or throws, frames of the wrong size,
 * surplus frames, and an encoder destroyed without finish.
 */
#include "capture/video_encoder.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/png_witness.hpp"
#include "support/paths.hpp"
#include "support/eventually.hpp"
#include "support/threads.hpp"

namespace capture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 24;
constexpr std::uint32_t kHeight = 10;
// Three bytes a pixel: 24 * 10 * 3 = 720 bytes a frame.
constexpr std::size_t kFrame = kWidth * kHeight * 3;

// Byte i of frame k is (i * 7 + k * 31) mod 256. As 31 is odd, frames with different k below 256
// differ in every byte: frame 1 starts 31, 38 and frame 2 starts 62, 69.
Bytes frame_image(std::uint32_t k) {
    Bytes rgb(kFrame);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + k * 31);
    return rgb;
}

Bytes joined(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

// Holds every write of the writer while closed; once open, each write waits
// `delay`, a writer slower than the frames it is sent.
struct Gate {
    // Guards both open and delay.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::chrono::milliseconds delay{0};

    void pass() {
        std::unique_lock lock(mutex);
        // The predicate lets a write through at once if the gate is already open, and sends a
        // spurious wakeup back to waiting.
        changed.wait(lock, [&] { return open; });
        // Copied under the lock and slept on after unlocking, so set_open is not kept waiting by a
        // sleeping writer.
        const auto wait = delay;
        lock.unlock();
        std::this_thread::sleep_for(wait);
    }
    void set_open(std::chrono::milliseconds write_delay) {
        std::lock_guard lock(mutex);
        open = true;
        delay = write_delay;
        changed.notify_all();
    }
};

// The opener and its sink each hold a share of the gate, so it lives as long as the last of them,
// even if the writer thread outlasts the test's own pointer.
SinkOpener gated_file(const std::shared_ptr<Gate>& gate) {
    struct GatedSink final : ByteSink {
        std::shared_ptr<Gate> gate;
        std::unique_ptr<ByteSink> file;
        common::Result<void> write(std::span<const std::uint8_t> bytes) override {
            gate->pass();
            return file->write(bytes);
        }
        common::Result<void> flush() override { return file->flush(); }
        // ByteSink has a default commit, as the sinks in test_sinks.hpp do without one. Leaving
        // this override out would still compile, but the file's own commit would not be reached.
        common::Result<void> commit() override { return file->commit(); }
    };
    return [gate](const std::filesystem::path& path) -> common::Result<std::unique_ptr<ByteSink>> {
        auto file = open_file_sink(path);
        if (!file) return file.take_error();
        auto sink = std::make_unique<GatedSink>();
        sink->gate = gate;
        sink->file = std::move(*file);
        return std::unique_ptr<ByteSink>(std::move(sink));
    };
}

using test_support::eventually;

TEST(VideoEncoder, ASlowWriterHoldsTheSenderAtEightQueuedFramesAndGetsEveryFrameInOrder) {
    const auto path = test_support::scratch_dir("video_slow") / "video.png";
    auto gate = std::make_shared<Gate>();
    auto encoder = VideoEncoder::start(path, kWidth, kHeight, 1, 20, gated_file(gate));
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(eventually([] {
        const auto names = test_support::thread_names();
        return std::find(names.begin(), names.end(), "video-encoder") != names.end();
    }));

    std::vector<Bytes> frames;
    for (std::uint32_t k = 0; k < 20; ++k) frames.push_back(frame_image(k));
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (const Bytes& frame : frames) {
            encoder->send_frame(frame);
            // Counted after send_frame returns, so a count of 8 with the sender still running
            // means the ninth call is blocked inside.
            ++sent;
        }
    });
    // The writer is stuck in its header, so nothing leaves the channel.
    EXPECT_TRUE(eventually([&] { return sent == 8; }));
    // Gives a ninth frame time to slip through; without the pause the next check could pass just
    // before a wrong send.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sent, 8);

    // Must come before the join: with the gate closed the sender would stay blocked and the join
    // would not return.
    gate->set_open(1ms);
    sender.join();
    ASSERT_TRUE(encoder->finish());
    EXPECT_EQ(testing::png_witness("apng", path, joined(frames), {kWidth, kHeight, 20}), "ok\n");
}

// start succeeds although the directory is missing; the failure to open the file surfaces only
// through finish.
TEST(VideoEncoder, AFileThatCannotBeCreatedEndsTheWriterAndComesOutOfFinish) {
    const auto path = test_support::scratch_dir("video_absent") / "absent" / "video.png";
    auto encoder = VideoEncoder::start(path, kWidth, kHeight, 1, 100);
    ASSERT_TRUE(encoder);
    const Bytes frame = frame_image(0);
    const auto begin = std::chrono::steady_clock::now();
    // Far more frames than the queue of eight holds, so these calls return only if the ended
    // writer releases its sender.
    for (int k = 0; k < 100; ++k) encoder->send_frame(frame);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    auto result = encoder->finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "creating video file " + path.string() + ": No such file or directory");
    EXPECT_TRUE(encoder->finish()) << "a second finish has nothing left to report";
}

TEST(VideoEncoder, AWriterThatThrowsIsReportedAsAPanic) {
    SinkOpener throwing = [](const std::filesystem::path&) -> common::Result<std::unique_ptr<ByteSink>> {
        throw std::runtime_error("broken writer");
    };
    auto encoder = VideoEncoder::start("unused.png", kWidth, kHeight, 1, 30, throwing);
    ASSERT_TRUE(encoder);
    for (int k = 0; k < 30; ++k) encoder->send_frame(frame_image(k));  // must not block
    auto result = encoder->finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "video-encoder thread panicked");
}

TEST(VideoEncoder, ShortFramesAreIgnoredAndLongerOnesCut) {
    const auto path = test_support::scratch_dir("video_short") / "video.png";
    auto encoder = VideoEncoder::start(path, kWidth, kHeight, 1, 2);
    ASSERT_TRUE(encoder);
    const Bytes first = frame_image(1);
    Bytes second = frame_image(2);
    encoder->send_frame(first);
    // One byte short at 719. If it were counted it would take the second of the two places and the
    // witness would see 0xFF pixels.
    encoder->send_frame(Bytes(kFrame - 1, 0xFF));
    Bytes longer = second;
    longer.resize(kFrame + 100, 0xFF);
    encoder->send_frame(longer);
    ASSERT_TRUE(encoder->finish());
    EXPECT_EQ(testing::png_witness("apng", path, joined({first, second}), {kWidth, kHeight, 2}), "ok\n");
}

TEST(VideoEncoder, AFrameTooManyLetsTheWriterFinishOnItsOwn) {
    const auto path = test_support::scratch_dir("video_extra") / "video.png";
    std::vector<Bytes> frames = {frame_image(0), frame_image(1), frame_image(2)};
    // The scale of 2 doubles rows but not columns, so the witness is given 24 by 20 pixels.
    auto encoder = VideoEncoder::start(path, kWidth, kHeight, 2, 2);
    ASSERT_TRUE(encoder);
    for (const Bytes& frame : frames) encoder->send_frame(frame);
    // The writer ends after the third frame arrives; later frames are dropped.
    for (int k = 0; k < 20; ++k) encoder->send_frame(frames[0]);
    ASSERT_TRUE(encoder->finish());
    Bytes expected;
    for (int k = 0; k < 2; ++k) {
        for (std::uint32_t row = 0; row < kHeight; ++row) {
            // A row is 24 * 3 = 72 bytes, so row 2 starts at byte 144; the inner loop then appends
            // that row twice.
            const auto begin = frames[k].begin() + row * kWidth * 3;
            for (int copy = 0; copy < 2; ++copy) expected.insert(expected.end(), begin, begin + kWidth * 3);
        }
    }
    EXPECT_EQ(testing::png_witness("apng", path, expected, {kWidth, kHeight * 2, 2}), "ok\n");
}

// Leaving the block destroys the encoder after one of three frames. The destructor has to fill the
// other two with zero bytes, which are black, and complete the file before the witness reads it.
TEST(VideoEncoder, DroppingAnUnfinishedEncoderStillPadsAndFinalisesTheVideo) {
    const auto path = test_support::scratch_dir("video_drop") / "video.png";
    const Bytes frame = frame_image(3);
    {
        auto encoder = VideoEncoder::start(path, kWidth, kHeight, 1, 3);
        ASSERT_TRUE(encoder);
        encoder->send_frame(frame);
    }
    EXPECT_EQ(testing::png_witness("apng", path, joined({frame, Bytes(kFrame, 0), Bytes(kFrame, 0)}),
                                   {kWidth, kHeight, 3}),
              "ok\n");
}

}  // namespace
}  // namespace capture
