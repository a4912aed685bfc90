// Allocation counts of the capture paths that run once per frame. This
// program counts through the replaced global operator new.

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "../../bench/counting_allocator.hpp"
#include "capture/apng_writer.hpp"
#include "capture/frame_channel.hpp"
#include "capture/png_screenshot.hpp"
#include "support/paths.hpp"

namespace {

// A running total that also holds earlier allocations, so callers subtract two readings.
std::uint64_t allocations() { return bench_support::allocations.load(); }

}  // namespace

namespace capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drops its input, so the count below contains no storage growth on the sink's side.
struct DiscardingSink final : ByteSink {
    common::Result<void> write(std::span<const std::uint8_t>) override { return {}; }
    common::Result<void> flush() override { return {}; }
};

TEST(Allocation, ASteadyApngStreamAllocatesNothingPerFrame) {
    for (std::uint32_t line_repeat : {1u, 2u}) {
        SCOPED_TRACE(line_repeat);
        DiscardingSink sink;
        auto writer = ApngWriter::start(sink, {64, 32, line_repeat, 100, 50});
        ASSERT_TRUE(writer);
        std::vector<Bytes> frames;
        for (int k = 0; k < 4; ++k) {
            frames.emplace_back(64 * 32 * 3);
            // Frame 0 is all zeros. In the others byte i is i * k modulo 256, so neighbouring
            // frames in the cycle differ.
            for (std::size_t i = 0; i < frames.back().size(); ++i) frames.back()[i] = static_cast<std::uint8_t>(i * k);
        }
        // The first frame goes out before the baseline is read, which leaves one-time setup out of
        // the count.
        ASSERT_TRUE(writer->write_frame(frames[0]));
        const std::uint64_t before = allocations();
        for (int k = 0; k < 20; ++k) ASSERT_TRUE(writer->write_frame(frames[k % 4]));
        // The padding path is inside the counted window too.
        ASSERT_TRUE(writer->write_padding_frame());
        EXPECT_EQ(allocations() - before, 0u);
    }
}

TEST(Allocation, ASteadyChannelReusesItsBuffers) {
    FrameChannel channel;
    const Bytes image(1000, 0x42);
    // Fill the channel once, so that every buffer a stream needs exists.
    for (std::size_t k = 0; k < FrameChannel::kCapacity; ++k) ASSERT_TRUE(channel.send(image));
    // Every receive finds a frame waiting, because the loop above filled the channel to capacity.
    // Without that the dereference would have no value to move.
    for (std::size_t k = 0; k < FrameChannel::kCapacity; ++k) channel.recycle(std::move(*channel.receive()));
    const std::uint64_t before = allocations();
    for (int k = 0; k < 50; ++k) {
        ASSERT_TRUE(channel.send(image));
        auto frame = channel.receive();
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, image);
        channel.recycle(std::move(*frame));
    }
    EXPECT_EQ(allocations() - before, 0u);
}

TEST(Allocation, AnOverflowingScreenshotSizeAllocatesNoImage) {
    const auto path = test_support::scratch_dir("allocation_overflow") / "shot.png";
    // Clears the peak after the scratch folder is made, so that only the call below is measured.
    bench_support::largest_allocation = 0;
    // The byte count, (2^32 - 1)^2 * 3, does not fit in 64 bits. The 4096 limit leaves room for
    // building an error message but not an image.
    auto result = write_png_screenshot(path, 0xFFFFFFFF, 0xFFFFFFFF, Bytes(16));
    EXPECT_FALSE(result);
    EXPECT_LT(bench_support::largest_allocation.load(), 4096u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace capture
