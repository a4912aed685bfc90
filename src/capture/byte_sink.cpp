#include "capture/byte_sink.hpp"

#include <vector>

#include "capture/file_output.hpp"
#include "common/fd.hpp"
#include "common/output_file.hpp"

namespace capture {

namespace {

// Bytes are appended with plain writes, so that a pipe or terminal written in
// place takes them; only a rewrite needs a file that can seek.
class FileSink final : public ByteSink {
public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit FileSink(common::OutputFile file) : file_(std::move(file)) { buffer_.reserve(kBufferSize); }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    common::Result<void> write(std::span<const std::uint8_t> bytes) override {
        if (buffer_.size() + bytes.size() > kBufferSize) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
        if (bytes.size() >= kBufferSize) return common::write_all(file_.fd(), bytes);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }

    common::Result<void> flush() override {
        // Bytes that failed to go out are dropped; the file is partial either way.
        auto written = common::write_all(file_.fd(), buffer_);
        buffer_.clear();
        return written;
    }

    common::Result<void> rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (auto flushed = flush(); !flushed) return flushed;
        // At an offset, leaving the end where the next append goes.
        return write_all_at(file_.fd(), bytes, offset);
    }

    common::Result<void> commit() override {
        if (auto flushed = flush(); !flushed) return flushed;
        return file_.commit();
    }

private:
    common::OutputFile file_;
    std::vector<std::uint8_t> buffer_;
};

common::Result<std::unique_ptr<ByteSink>> open_sink(const std::filesystem::path& path,
                                                    common::OutputFile::Sync sync) {
    auto file = common::OutputFile::open(path, common::OutputFile::Existing::replace, sync);
    if (!file) return file.take_error();
    return std::unique_ptr<ByteSink>(std::make_unique<FileSink>(std::move(*file)));
}

}  // namespace

common::Result<std::unique_ptr<ByteSink>> open_file_sink(const std::filesystem::path& path) {
    return open_sink(path, common::OutputFile::Sync::always);
}

common::Result<std::unique_ptr<ByteSink>> open_file_sink_synced_when_replacing(const std::filesystem::path& path) {
    return open_sink(path, common::OutputFile::Sync::when_replacing);
}

}  // namespace capture
