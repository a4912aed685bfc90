/*
 * Takes AudioCapture through its life cycle: set the rate, start, then write_source and end_frame
 * for every emulated frame until the frame limit, a finish call or a write error ends it. Outcomes
 * are read from CaptureStatus and from the WAV file on disk, and the two must agree. In that file
 * a 56-byte header precedes samples of four bytes each. The header repeats the sizes at offsets 4,
 * 44 and 52, so a capture that ends early must still leave them correct.
 */
#include "capture/audio_capture.hpp"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace capture {
namespace {

// Little-endian, so the loop starts at the highest byte: 56 0A 00 00 gives 0x0A56, or 2646. at()
// throws if the file is too short instead of reading beyond it.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
    return value;
}

// The rate has to be set before start. A bad one is not reported here but when start is called,
// which the refusal cases rely on.
AudioCapture capture_at(std::uint32_t rate) {
    AudioCapture capture;
    capture.set_sample_rate(rate);
    return capture;
}

TEST(AudioCapture, RecordsItsSourceForTheRequestedFrames) {
    const auto path = test_support::scratch_dir("capture_frames") / "beeper.wav";
    AudioCapture capture = capture_at(44'100);
    auto started = capture.start(path, 1, 1, "48k", 100, 3);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_TRUE(started->active);
    EXPECT_EQ(started->end_frame, 100u);

    // One frame of mono sound at 50 frames per second: 44100 / 50 = 882 samples.
    const std::vector<float> frame(882, 0.5f);
    for (std::uint32_t counter = 101; counter <= 103; ++counter) {
        // If this write were recorded too, the sample count below would be twice 3 * 882.
        capture.write_source(2, frame);  // not the recorded source
        capture.write_source(1, frame);
        capture.end_frame(counter);
    }
    // No finish call was made: the third end_frame reached the requested count and closed the
    // capture.
    EXPECT_FALSE(capture.active());
    const CaptureStatus& status = *capture.status();
    EXPECT_EQ(status.executed_frames, 3u);
    EXPECT_EQ(status.sample_frames, 3u * 882);
    EXPECT_EQ(status.end_frame, 103u);
    EXPECT_EQ(status.reason, "frame_limit");
    EXPECT_EQ(status.error, std::nullopt);
    const auto bytes = test_support::read_file(path);
    // 56 + 2646 * 4 = 10640 bytes, with no padding after the samples.
    EXPECT_EQ(bytes.size(), 56u + 3 * 882 * 4);
    EXPECT_EQ(u32_at(bytes, 44), 3u * 882);
}

TEST(AudioCapture, ZeroFramesFinishesAtOnceWithAnEmptyFile) {
    const auto path = test_support::scratch_dir("capture_zero") / "zero.wav";
    AudioCapture capture = capture_at(48'000);
    auto started = capture.start(path, 0, 2, "next", 7, 0);
    ASSERT_TRUE(started);
    // The status returned by start is already final, so a caller must not assume that a successful
    // start means a running capture.
    EXPECT_FALSE(started->active);
    EXPECT_EQ(started->reason, "frame_limit");
    EXPECT_EQ(std::filesystem::file_size(path), 56u);
}

TEST(AudioCapture, StartRefusalsLeaveEverythingAsItWas) {
    const auto dir = test_support::scratch_dir("capture_refusals");
    test_support::write_text(dir / "exists.wav", "keep me");
    struct Case {
        const char* what;
        std::uint32_t rate, frames;
        std::filesystem::path path;
        const char* error;
    };
    // The numeric cases sit one step outside the accepted ranges: 10001 frames against 10000, and
    // rates 0 and 192001 against 1..192000.
    const Case cases[] = {
        {"frame budget", 44'100, 10'001, dir / "a.wav", "audio frame budget exceeds 10000"},
        {"rate 0", 0, 10, dir / "b.wav", "audio capture sample rate must be 1..192000"},
        {"rate too high", 192'001, 10, dir / "c.wav", "audio capture sample rate must be 1..192000"},
        {"path not UTF-8", 44'100, 10, dir / "\xff\xfe.wav", "path contains invalid UTF-8 characters"},
        {"existing file", 44'100, 10, dir / "exists.wav", "File exists"},
        {"missing folder", 44'100, 10, dir / "none" / "d.wav", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so the null status afterwards shows that the refused start
        // recorded nothing.
        AudioCapture capture = capture_at(c.rate);
        auto started = capture.start(c.path, 0, 1, "48k", 0, c.frames);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().to_string(), c.error);
        EXPECT_EQ(capture.status(), nullptr);
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "exists.wav"), 7u);
    // The braces stand for the end iterator. One entry means that only exists.wav is there and no
    // refused start created a file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    AudioCapture capture = capture_at(44'100);
    ASSERT_TRUE(capture.start(dir / "first.wav", 0, 1, "48k", 0, 5));
    // Being refused while another capture runs must not disturb that capture, so its activity and
    // path are checked afterwards.
    auto second = capture.start(dir / "second.wav", 0, 1, "48k", 0, 5);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "audio capture already active");
    EXPECT_TRUE(capture.active());
    EXPECT_EQ(capture.status()->path, dir / "first.wav");
}

TEST(AudioCapture, FinishKeepsTheLastStatusUntilTheNextStart) {
    const auto dir = test_support::scratch_dir("capture_finish");
    AudioCapture capture = capture_at(44'100);
    // Finishing before any start does nothing and does not create a status.
    capture.finish("nothing running");
    EXPECT_EQ(capture.status(), nullptr);
    ASSERT_TRUE(capture.start(dir / "one.wav", 2, 1, "128k", 0, 50));
    capture.finish("audio_reconfigured");
    EXPECT_FALSE(capture.active());
    EXPECT_EQ(capture.status()->reason, "audio_reconfigured");
    // A second finish must not overwrite the first reason, or the real cause of the end would be
    // lost.
    capture.finish("again");
    EXPECT_EQ(capture.status()->reason, "audio_reconfigured");

    // The new rate takes effect with the next start, which also clears the old reason.
    capture.set_sample_rate(48'000);
    auto next = capture.start(dir / "two.wav", 2, 1, "128k", 0, 50);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sample_rate, 48'000u);
    EXPECT_EQ(next->reason, std::nullopt);
}

TEST(AudioCapture, StatusJsonHasItsKeysInOrder) {
    CaptureStatus status;
    status.path = "/tmp/out.wav";
    status.machine = "plus3";
    status.source = 2;
    status.sample_rate = 44'100;
    status.channels = 1;
    status.sample_format = "float32_le";
    status.source_stage = "source_output";
    status.start_frame = 10;
    status.end_frame = 12;
    status.requested_frames = 5;
    status.executed_frames = 2;
    status.sample_frames = 1763;
    status.active = true;
    auto json = AudioCapture::status_json(status);
    ASSERT_TRUE(json);
    // Keys come out in alphabetical order, not in the order of the assignments above. The unset
    // reason and error become null, and source 2 is written by name. The whole text is compared,
    // so a new key means a new expectation.
    EXPECT_EQ(json->dump(),
              R"({"active":true,"channels":1,"end_frame":12,"error":null,"executed_frames":2,"machine":"plus3",)"
              R"("path":"/tmp/out.wav","reason":null,"requested_frames":5,"sample_format":"float32_le",)"
              R"("sample_frames":1763,"sample_rate":44100,"source":"ay","source_stage":"source_output",)"
              R"("start_frame":10})");
    const char* names[] = {"mixed", "beeper", "ay", "dac"};
    for (std::uint8_t source = 0; source < 4; ++source) EXPECT_EQ(audio_source_name(source), names[source]);

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The conversion must
    // return an error instead of JSON.
    status.path = "/tmp/\xc3\x28.wav";
    auto bad = AudioCapture::status_json(status);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "path contains invalid UTF-8 characters");
}

// A file-size limit stands in for a full disk.
class FileSizeLimit {
public:
    // The signal is ignored first because its default action ends the process. With it ignored, a
    // write past the limit fails with an ordinary error. The limit covers the whole process, so
    // keep the object's scope small.
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Copying the old limits leaves the hard limit alone, which is what lets the destructor
        // raise the soft one again without privileges.
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order, so the old signal handler is not back in place while the low limit
    // still holds.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST(AudioCapture, WriteErrorEndsTheCaptureWithAConsistentHeader) {
    const auto path = test_support::scratch_dir("capture_error") / "full.wav";
    AudioCapture capture = capture_at(44'100);
    const std::vector<float> frame(882, 0.25f);
    {
        // Room for the header and 3000 samples. Three frames take 2646, so the fourth is cut after
        // 354 of its 882 samples, and those must still be counted.
        FileSizeLimit limit(56 + 3000 * 4);
        ASSERT_TRUE(capture.start(path, 0, 1, "48k", 0, 100));
        // The error is expected to clear active and end the loop long before the 100 requested
        // frames.
        for (std::uint32_t counter = 1; capture.active() && counter <= 100; ++counter) {
            capture.write_source(0, frame);
            capture.end_frame(counter);
        }
    }
    const CaptureStatus& status = *capture.status();
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.reason, "recording_error");
    EXPECT_EQ(status.error, "File too large");
    EXPECT_EQ(status.sample_frames, 3000u);
    const auto bytes = test_support::read_file(path);
    ASSERT_EQ(bytes.size(), 56u + 3000 * 4);
    // A RIFF size leaves out its own first 8 bytes: 12056 - 8 = 12048, which is 12000 bytes of
    // samples plus 48.
    EXPECT_EQ(u32_at(bytes, 4), 3000u * 4 + 48);
    EXPECT_EQ(u32_at(bytes, 44), 3000u);
    EXPECT_EQ(u32_at(bytes, 52), 3000u * 4);
}

}  // namespace
}  // namespace capture
