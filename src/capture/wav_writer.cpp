/*
 * Streams interleaved float samples into a WAVE file. `append` packs them into buffer_, and a full
 * buffer goes out through flush_errno, which also patches the header sizes; `finalise` flushes the
 * rest and commits the file. A write error sets failed_, cuts the counters back to whole frames
 * and leaves `finalise` to truncate the file to match. finalised_ closes the writer after either
 * `finalise` or `discard`.
 */
#include "capture/wav_writer.hpp"

#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "capture/file_output.hpp"

namespace capture {

namespace {

// WAVE fields are little-endian: 0x1234 goes out as 0x34, 0x12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

// Testing `frames` by itself first keeps the sum from wrapping for the 32-bit count `append`
// passes. In stereo the last total that fits is 536870905 frames, or 1073741810 samples.
bool WavWriter::append_fits(std::uint64_t frames_written, std::uint64_t frames, std::uint16_t channels) {
    constexpr std::uint64_t u32_max = 0xFFFFFFFF;
    return frames <= u32_max && frames_written + frames <= u32_max &&
           (frames_written + frames) * channels < kSampleLimit;
}

WavWriter::WavWriter(common::OutputFile file, std::uint16_t channels) : file_(std::move(file)), channels_(channels) {
    // `append` flushes before the buffer would pass this size, and clearing keeps the capacity, so
    // samples cause no reallocation.
    buffer_.reserve(kBufferSize);
}

// Relies on a moved-from file_ reporting that it is closed; otherwise the old writer's destructor
// would finalise it.
WavWriter::WavWriter(WavWriter&& other) noexcept = default;

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        // The recording held so far is finished before its file is replaced, with errors dropped
        // as in the destructor.
        if (file_.is_open()) (void)finalise();
        file_ = std::move(other.file_);
        buffer_ = std::move(other.buffer_);
        file_end_ = other.file_end_;
        frames_written_ = other.frames_written_;
        channels_ = other.channels_;
        finalised_ = other.finalised_;
        failed_ = other.failed_;
    }
    return *this;
}

WavWriter::~WavWriter() {
    if (file_.is_open()) (void)finalise();
}

common::Result<WavWriter> WavWriter::start(common::Result<common::OutputFile> file, std::uint32_t sample_rate,
                                           std::uint16_t channels) {
    if (!file) return file.take_error();
    WavWriter writer(std::move(*file), channels);
    if (auto header = writer.write_header(sample_rate, channels); !header) return header.take_error();
    return writer;
}

common::Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                            std::uint16_t channels) {
    return start(common::OutputFile::open(path), sample_rate, channels);
}

common::Result<WavWriter> WavWriter::create_new(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                std::uint16_t channels) {
    return start(common::OutputFile::open(path, common::OutputFile::Existing::refuse), sample_rate, channels);
}

// Lays out 56 bytes with zeros for the three sizes that write_sizes_errno patches later: RIFF at
// offset 4, the frame count at 44 and the data size at 52. For 2 channels at 48000 Hz the block is
// 8 bytes and the byte rate 384000.
common::Result<void> WavWriter::write_header(std::uint32_t sample_rate, std::uint16_t channels) {
    const auto block_align = static_cast<std::uint16_t>(channels * 4);
    put_tag(buffer_, "RIFF");
    put_u32(buffer_, 0);
    put_tag(buffer_, "WAVE");
    put_tag(buffer_, "fmt ");
    put_u32(buffer_, 16);
    put_u16(buffer_, 3);  // IEEE float
    put_u16(buffer_, channels);
    put_u32(buffer_, sample_rate);
    put_u32(buffer_, static_cast<std::uint32_t>(sample_rate * block_align));
    put_u16(buffer_, block_align);
    put_u16(buffer_, 32);
    put_tag(buffer_, "fact");
    put_u32(buffer_, 4);
    put_u32(buffer_, 0);
    put_tag(buffer_, "data");
    put_u32(buffer_, 0);
    return flush();
}

int WavWriter::write_sizes_errno(std::uint32_t frames) {
    // append_fits keeps this product within 32 bits. The RIFF size leaves out its own first 8
    // bytes, so it adds 48 of the 56 header bytes: 100 stereo frames give 800 and 848.
    const std::uint32_t data_size = frames * channels_ * 4;
    for (const auto& [offset, value] : {std::pair<std::uint64_t, std::uint32_t>{4, data_size + 48},
                                        {44, frames},
                                        {52, data_size}}) {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        // A copy, so that patching the header does not touch file_end_.
        std::uint64_t at = offset;
        if (const int error = write_all_at_errno(file_.fd(), bytes, at); error != 0) return error;
    }
    return 0;
}

// The buffer is emptied even when the write fails, so its bytes are not tried again; callers
// follow an error with stop_after_write_error.
int WavWriter::flush_errno() {
    const int error = write_all_at_errno(file_.fd(), buffer_, file_end_);
    buffer_.clear();
    if (error != 0) return error;
    const std::uint64_t frame_bytes = std::uint64_t{channels_} * 4;
    // A full buffer can end inside a frame. With 6 channels a frame is 24 bytes, so the first 8192
    // bytes hold 341 whole frames and 8 bytes of the next, and the header says 341 until more
    // arrives.
    const std::uint64_t frames = frame_bytes != 0 ? (file_end_ - kHeaderSize) / frame_bytes : 0;
    return write_sizes_errno(static_cast<std::uint32_t>(frames));
}

common::Result<void> WavWriter::flush() {
    if (const int error = flush_errno(); error != 0) return common::errno_error(error);
    return {};
}

void WavWriter::stop_after_write_error() {
    // Only whole frames that reached the file count; finalising cuts the
    // file back to them.
    const std::uint64_t frame_bytes = std::uint64_t{channels_} * 4;
    // file_end_ may still lie within the header if that write failed, which counts as no frames.
    // In stereo an end at 1003 gives 118 frames and moves file_end_ back to 1000.
    const std::uint64_t frames =
        frame_bytes != 0 && file_end_ > kHeaderSize ? (file_end_ - kHeaderSize) / frame_bytes : 0;
    frames_written_ = static_cast<std::uint32_t>(frames);
    file_end_ = kHeaderSize + frames * frame_bytes;
    buffer_.clear();
    failed_ = true;
}

// All checks come before the first sample is buffered, so a refused or too long span leaves the
// recording unchanged.
WavWriter::Append WavWriter::append(std::span<const float> samples, int& error) {
    if (failed_) return Append::Stopped;
    // The test for zero channels has to come first, as the remainder would otherwise divide by
    // zero.
    if (channels_ == 0 || finalised_ || samples.size() % channels_ != 0) return Append::Refused;
    const std::uint64_t frames = samples.size() / channels_;
    if (!append_fits(frames_written_, frames, channels_)) return Append::TooLong;
    for (const float sample : samples) {
        // The flush waits until the next sample does not fit: 2048 samples fill the buffer and the
        // 2049th sends them out.
        if (buffer_.size() + 4 > kBufferSize) {
            error = flush_errno();
            if (error != 0) {
                stop_after_write_error();
                return Append::WriteFailed;
            }
        }
        put_u32(buffer_, std::bit_cast<std::uint32_t>(sample));
    }
    // Counted only once the whole span is buffered; after a failed flush stop_after_write_error
    // has set the count instead.
    frames_written_ += static_cast<std::uint32_t>(frames);
    return Append::Written;
}

common::Result<void> WavWriter::write_samples(std::span<const float> samples) {
    int error = 0;
    switch (append(samples, error)) {
    case Append::Written: return {};
    case Append::Stopped: return common::Error("recording stopped after a write error");
    case Append::Refused: return common::Error("recording closed or partial audio frame");
    case Append::TooLong: return common::Error("WAVE sample count exceeds RIFF capacity");
    case Append::WriteFailed: break;
    }
    return common::errno_error(error);
}

void WavWriter::write_samples_ignoring_errors(std::span<const float> samples) {
    int error = 0;
    (void)append(samples, error);
}

void WavWriter::discard() {
    file_.discard();
    // Makes later appends refused and a later `finalise` return success without touching the file.
    finalised_ = true;
}

common::Result<void> WavWriter::finalise() {
    if (finalised_) return {};
    if (!failed_) {
        if (auto flushed = flush(); !flushed) {
            // From here on failed_ is set, so a later call skips the flush and goes on with
            // truncating and committing the whole frames.
            stop_after_write_error();
            return flushed;
        }
    }
    // Only a stopped recording is truncated, which removes the partial frame its last write may
    // have left.
    if (failed_ && ::ftruncate(file_.fd(), static_cast<off_t>(file_end_)) != 0) return common::errno_error();
    const std::uint64_t samples = std::uint64_t{frames_written_} * channels_;
    const std::uint64_t data_size = samples * 4;
    // 0xFFFFFFCF is the 32-bit maximum less the 48 header bytes that the RIFF size includes.
    if (samples > 0x3FFFFFFF || data_size > 0xFFFFFFCF) return common::Error("WAVE exceeds RIFF capacity");
    // After a stop the header may still hold the sizes of an earlier flush, so they are written
    // again from frames_written_.
    if (const int error = write_sizes_errno(frames_written_); error != 0) return common::errno_error(error);
    finalised_ = true;
    return file_.commit();
}

}  // namespace capture
