#include "capture/byte_sink.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "capture/file_output.hpp"

namespace capture {

namespace {

class FileSink final : public ByteSink {
public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
    ~FileSink() override {
        (void)flush();
        ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    common::Result<void> write(std::span<const std::uint8_t> bytes) override {
        if (buffer_.size() + bytes.size() > kBufferSize) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
        if (bytes.size() >= kBufferSize) return write_all_at(fd_, bytes, file_end_);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }

    common::Result<void> flush() override {
        // Bytes that failed to go out are dropped; the file is partial either way.
        auto written = write_all_at(fd_, buffer_, file_end_);
        buffer_.clear();
        return written;
    }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t file_end_ = 0;
};

}  // namespace

common::Result<std::unique_ptr<ByteSink>> open_file_sink(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return common::errno_error();
    return std::unique_ptr<ByteSink>(std::make_unique<FileSink>(fd));
}

}  // namespace capture
