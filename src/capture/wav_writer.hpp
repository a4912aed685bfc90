#pragma once
// 32-bit float WAVE files written while the sound is produced: a 56-byte
// header (fmt, fact, data), the samples through an 8 KiB buffer, and the
// sizes patched in at every flush of the buffer, so that the file is a
// playable prefix at any time. The recording goes to a common::OutputFile and
// replaces the file at its path only when it is finalised.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/output_file.hpp"
#include "common/result.hpp"

namespace capture {

class WavWriter {
public:
    static constexpr std::uint64_t kHeaderSize = 56;
    static constexpr std::size_t kBufferSize = 8192;
    // Total samples stay below this, so the RIFF size fits 32 bits.
    static constexpr std::uint64_t kSampleLimit = 0x3FFFFFF4;

    // Opens the recording for `path`, replacing any file there when it is
    // finalised. Errors are the system's.
    static common::Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                            std::uint16_t channels);

    // The same for a `path` that must not exist yet, neither now nor when the
    // recording is finalised. Errors are the system's.
    static common::Result<WavWriter> create_new(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                std::uint16_t channels);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Finalises (errors ignored); an unfinalised recording leaves the path as it was.
    ~WavWriter();

    // Appends whole frames of interleaved samples. A write error stops the
    // recording: the frame count keeps the whole frames that reached the file
    // and later appends are refused without writing anything.
    common::Result<void> write_samples(std::span<const float> samples);
    // The same without the error; allocates nothing.
    void write_samples_ignoring_errors(std::span<const float> samples);

    // Writes out the buffer and patches the sizes; a stopped recording is
    // first cut back to its whole frames. Then the file is synced and put in
    // place of the path. A failure to write leaves the writer open so that a
    // later call or the drop tries again.
    common::Result<void> finalise();
    // Drops the recording: the path stays as it was.
    void discard();

    std::uint32_t frames_written() const { return frames_written_; }
    std::uint16_t channels() const { return channels_; }
    bool finalised() const { return finalised_; }
    // Whether a write error stopped the recording.
    bool stopped() const { return failed_; }

    // Whether `frames` more frames fit after `frames_written` frames.
    static bool append_fits(std::uint64_t frames_written, std::uint64_t frames, std::uint16_t channels);

private:
    WavWriter(common::OutputFile file, std::uint16_t channels);
    static common::Result<WavWriter> start(common::Result<common::OutputFile> file, std::uint32_t sample_rate,
                                           std::uint16_t channels);

    enum class Append { Written, Refused, Stopped, TooLong, WriteFailed };
    // The append itself; on WriteFailed `error` holds the system's errno.
    Append append(std::span<const float> samples, int& error);

    common::Result<void> write_header(std::uint32_t sample_rate, std::uint16_t channels);
    common::Result<void> flush();
    // Writes out the buffer and the sizes of the whole frames in the file; 0 or the errno value.
    int flush_errno();
    int write_sizes_errno(std::uint32_t frames);
    void stop_after_write_error();

    common::OutputFile file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t file_end_ = 0;  // file offset where the buffer's bytes go
    std::uint32_t frames_written_ = 0;
    std::uint16_t channels_ = 0;
    bool finalised_ = false;
    bool failed_ = false;  // a write failed; nothing more is appended
};

}  // namespace capture
