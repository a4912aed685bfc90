/*
 * Records short takes with WavWriter, reads the file back as raw bytes and checks the header
 * fields at their fixed offsets against the samples that went in. The normal path is create,
 * write_samples, then finalise, which settles the sizes and puts the new file in place of the old
 * one; destroying the writer does the same. Further cases check refused writes, the 32-bit size
 * limit, the state of the temporary file during a recording, and a disk write that fails halfway.
 */
#include "capture/wav_writer.hpp"

#include <array>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace capture {
namespace {

// Reads little-endian by starting at the highest byte: 44 AC 00 00 becomes 0x0000AC44, or 44100.
// An offset past the end makes at() throw, which fails the test.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
    return value;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// Iterator arithmetic is not bounds-checked, unlike at() above, so assert the size of the file
// before calling this.
std::string tag_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + 4);
}

TEST(WavWriter, EmptyStereoRecordingHasAFullHeader) {
    const auto path = test_support::scratch_dir("wav_empty") / "empty.wav";
    {
        auto writer = WavWriter::create(path, 44'100, 2);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->finalise());
    }
    const auto bytes = test_support::read_file(path);
    // 12 bytes of RIFF and WAVE, 24 of fmt, 12 of fact and 8 of data header make 56.
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(tag_at(bytes, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field: 56 - 8 = 48.
    EXPECT_EQ(u32_at(bytes, 4), 48u);
    EXPECT_EQ(tag_at(bytes, 8), "WAVE");
    EXPECT_EQ(tag_at(bytes, 12), "fmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 3);  // IEEE float
    EXPECT_EQ(u16_at(bytes, 22), 2);
    EXPECT_EQ(u32_at(bytes, 24), 44'100u);
    // Bytes a second: 44100 frames * 2 channels * 4 bytes.
    EXPECT_EQ(u32_at(bytes, 28), 352'800u);
    EXPECT_EQ(u16_at(bytes, 32), 8);
    EXPECT_EQ(u16_at(bytes, 34), 32);
    EXPECT_EQ(tag_at(bytes, 36), "fact");
    EXPECT_EQ(u32_at(bytes, 40), 4u);
    EXPECT_EQ(u32_at(bytes, 44), 0u);
    EXPECT_EQ(tag_at(bytes, 48), "data");
    EXPECT_EQ(u32_at(bytes, 52), 0u);
}

TEST(WavWriter, SamplesAreLittleEndianFloatsAndSizesArePatchedOnce) {
    const auto path = test_support::scratch_dir("wav_samples") / "samples.wav";
    auto writer = WavWriter::create(path, 48'000, 2);
    ASSERT_TRUE(writer);
    std::vector<float> samples(2000, 0.25f);
    samples[0] = 0.5f;
    samples[1] = -1.0f;
    ASSERT_TRUE(writer->write_samples(samples));  // 1000 frames, spanning the 8 KiB buffer
    ASSERT_TRUE(writer->finalise());
    const auto first = test_support::read_file(path);
    // A second finalise has to succeed and leave the file as it was, byte for byte.
    ASSERT_TRUE(writer->finalise());
    EXPECT_EQ(test_support::read_file(path), first);

    // 2000 samples of 4 bytes after the 56-byte header; the RIFF size is again 8 less.
    ASSERT_EQ(first.size(), 8056u);
    EXPECT_EQ(u32_at(first, 4), 8048u);
    EXPECT_EQ(u32_at(first, 44), 1000u);
    EXPECT_EQ(u32_at(first, 52), 8000u);
    const std::vector<std::uint8_t> head(first.begin() + 56, first.begin() + 64);
    // 0.5f is 0x3F000000 and -1.0f is 0xBF800000, each stored low byte first.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF}));
    EXPECT_EQ(writer->frames_written(), 1000u);
}

TEST(WavWriter, RefusesPartialFramesAndWritesAfterFinalising) {
    const auto path = test_support::scratch_dir("wav_refuse") / "refuse.wav";
    auto writer = WavWriter::create(path, 44'100, 2);
    ASSERT_TRUE(writer);
    const std::array<float, 3> three = {0.1f, 0.2f, 0.3f};
    // Three samples are one and a half stereo frames. The whole call is refused, so not even the
    // complete first frame is kept, as the final size of 56 shows.
    auto partial = writer->write_samples(three);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().to_string(), "recording closed or partial audio frame");
    ASSERT_TRUE(writer->finalise());
    const auto before = test_support::read_file(path);
    // Two samples are one whole frame, so this refusal can only come from the recording being
    // closed.
    auto closed = writer->write_samples(std::span(three).first(2));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().to_string(), "recording closed or partial audio frame");
    EXPECT_EQ(test_support::read_file(path), before);
    EXPECT_EQ(before.size(), 56u);
}

TEST(WavWriter, AppendsStopShortOfTheRiffLimit) {
    struct Case {
        const char* what;
        std::uint64_t written, frames;
        std::uint16_t channels;
        bool fits;
    };
    // The RIFF size, data bytes + 48, must stay below 2^32. Mono at 1073741811 frames gives
    // 4294967244 + 48 = 4294967292, which fits; one frame more gives exactly 2^32. Stereo gets
    // there with 536870906 frames of 8 bytes. The last case has no channels and so no data bytes,
    // which leaves the frame count alone to overflow 32 bits.
    const Case cases[] = {
        {"mono just below", 1'073'741'810, 1, 1, true},
        {"mono reaching the limit", 1'073'741'811, 1, 1, false},
        {"stereo reaching the limit", 0, 536'870'906, 2, false},
        {"frames beyond 32 bits", 0, 0x1'0000'0000, 1, false},
        {"count beyond 32 bits", 0xFFFF'FFFF, 1, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WavWriter::append_fits(c.written, c.frames, c.channels), c.fits) << c.what;
    }
}

TEST(WavWriter, CreateTruncatesAnExistingFileAndDropFinalises) {
    const auto path = test_support::scratch_dir("wav_drop") / "drop.wav";
    // Longer than the new recording, so any leftover would show in the size check of 56 + 12
    // bytes.
    test_support::write_text(path, std::string(1000, 'x'));
    {
        auto writer = WavWriter::create(path, 22'050, 1);
        ASSERT_TRUE(writer);
        const std::array<float, 3> samples = {0.0f, 0.5f, 1.0f};
        ASSERT_TRUE(writer->write_samples(samples));
    }
    const auto bytes = test_support::read_file(path);
    ASSERT_EQ(bytes.size(), 56u + 12);
    EXPECT_EQ(u32_at(bytes, 44), 3u);
    EXPECT_EQ(u32_at(bytes, 52), 12u);
    EXPECT_FALSE(WavWriter::create(test_support::scratch_dir("wav_drop") / "missing" / "x.wav", 22'050, 1));
}

TEST(WavWriter, ARecordingReplacesTheOldFileWhenFinalisedAndIsAPlayablePrefixBefore) {
    const auto dir = test_support::scratch_dir("wav_replace");
    const auto path = dir / "take.wav";
    test_support::write_text(path, "old take");
    auto writer = WavWriter::create(path, 44'100, 2);
    ASSERT_TRUE(writer);
    const std::vector<float> samples(2 * 3000, 0.5f);  // 24000 bytes: the buffer is flushed twice
    ASSERT_TRUE(writer->write_samples(samples));

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    // The order of a directory listing is unspecified, so the temporary file is found as the one
    // that is not the target.
    const auto temp = files[0] == path ? files[1] : files[0];
    const auto prefix = test_support::read_file(temp);
    const auto bytes = test_support::read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old take");
    const std::uint32_t frames = u32_at(prefix, 44);
    // The header on disk already counts the frames flushed so far, which is what makes the
    // unfinished file playable.
    EXPECT_EQ(frames, (prefix.size() - 56) / 8);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(u32_at(prefix, 52), frames * 8);
    EXPECT_EQ(u32_at(prefix, 4), frames * 8 + 48);

    ASSERT_TRUE(writer->finalise());
    const auto finished = test_support::read_file(path);
    ASSERT_EQ(finished.size(), 56u + 24000);
    EXPECT_EQ(u32_at(finished, 44), 3000u);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(WavWriter, AWriteErrorStopsTheRecordingAtItsWholeFrames) {
    // The file may grow to 3 bytes past 1500 stereo frames.
    const auto path = test_support::scratch_dir("wav_failed") / "failed.wav";
    constexpr std::uint64_t kWholeFrames = 1500;
    const auto outcome = test_support::run_in_child(
        [&] {
            // The default action of SIGXFSZ ends the process. Once it is ignored, the oversized
            // write fails with an error the writer can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit is 56 + 12000 + 3 = 12059 bytes, in the middle of a frame. It applies to
            // the whole process, hence the child.
            const rlimit limit{56 + kWholeFrames * 8 + 3, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto writer = WavWriter::create(path, 44'100, 2);
            if (!writer) return std::string("no writer");
            const std::vector<float> samples(2000, 0.25f);  // 8000 bytes a call
            std::string texts;
            // Two calls already pass the limit with 16000 bytes, but part of that is still
            // buffered, so the error appears in the third. The fourth is refused because of the
            // earlier failure.
            for (int k = 0; k < 4; ++k) {
                auto written = writer->write_samples(samples);
                texts += (written ? std::string("ok") : written.error().to_string()) + "|";
            }
            texts += std::to_string(writer->frames_written()) + "|";
            auto finalised = writer->finalise();
            texts += finalised ? "finalised" : finalised.error().to_string();
            return texts;
        },
        0, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output, "ok|ok|File too large|recording stopped after a write error|1500|finalised");
    const auto bytes = test_support::read_file(path);
    // The 3 bytes of the broken frame are cut off, and the header counts just the 1500 whole
    // frames.
    ASSERT_EQ(bytes.size(), 56 + kWholeFrames * 8);
    EXPECT_EQ(u32_at(bytes, 4), kWholeFrames * 8 + 48);
    EXPECT_EQ(u32_at(bytes, 44), kWholeFrames);
    EXPECT_EQ(u32_at(bytes, 52), kWholeFrames * 8);
}

}  // namespace
}  // namespace capture
